#include "tests/config/ConfigTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "archive/Archive.h"
#include "config/AppConfig.h"
#include "config/Manifest.h"
#include "core/LaunchSettings.h"
#include "core/ProcessState.h"

namespace kiv {

namespace {

std::string ObjectName(const std::string& fixedName) {
    return ProcessSharedMemoryName(fixedName);
}

}  // namespace

std::optional<std::string> ReadSharedObject(const std::string& fixedName) {
    const int fd = shm_open(ObjectName(fixedName).c_str(), O_RDONLY, 0);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::string bytes;
    // mmap rejects a length of zero, so an empty object skips the mapping and yields an empty
    // string. Only a failed open gives nullopt; a failed fstat or mmap also ends as an empty
    // string.
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
        void* view = mmap(nullptr, info.st_size, PROT_READ, MAP_SHARED, fd, 0);
        if (view != MAP_FAILED) {
            bytes.assign(static_cast<const char*>(view), info.st_size);
            munmap(view, info.st_size);
        }
    }
    close(fd);
    return bytes;
}

bool SharedObjectExists(const std::string& fixedName, pid_t pid) {
    const std::string prefix = fixedName + "." + std::to_string(pid);
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename();
        // The dot keeps one pid from matching a longer one: for pid 12, "x.12" and "x.12.a" match
        // but "x.123" does not.
        if (name == prefix || name.rfind(prefix + ".", 0) == 0)
            return true;
    }
    return false;
}

int SharedObjectMode(const std::string& fixedName) {
    const int fd = shm_open(ObjectName(fixedName).c_str(), O_RDONLY, 0);
    if (fd < 0)
        return -1;
    struct stat info {};
    const int mode = fstat(fd, &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
    close(fd);
    return mode;
}

std::string BlockBytes(const std::string& payload) {
    const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
    std::string bytes;
    // Lowest byte first: a payload of 300 bytes (0x12C) gives 2C 01 00 00. The length leaves out
    // the closing zero byte.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>(n >> shift));
    bytes += payload;
    bytes.push_back('\0');
    return bytes;
}

std::string Reported(std::string message) {
    // The search resumes two places on, past the line feed and the new tab. "a\n\nb" becomes
    // "a\n\t\n\tb", and a line feed at the very end gets its tab too.
    for (std::size_t at = message.find('\n'); at != std::string::npos;
         at = message.find('\n', at + 2))
        message.insert(at + 1, "\t");
    return message;
}

// ---- FaultySharedMemory -------------------------------------------------------------------------

FaultySharedMemory::FaultySharedMemory() : m_real(SharedMemory::Current()) {
    SharedMemory::Install(this);
}
FaultySharedMemory::~FaultySharedMemory() {
    SharedMemory::Install(nullptr);
}

std::error_code FaultySharedMemory::Create(const std::string& name, std::uint64_t size,
                                           SharedMemoryHandle* handle) {
    createSizes.push_back(size);
    if (static_cast<int>(createSizes.size()) == failCreateAt || failEveryCreate)
        return std::make_error_code(error);
    const std::error_code result = m_real.Create(name, size, handle);
    if (!result)
        ++creates;
    return result;
}

std::error_code FaultySharedMemory::Map(SharedMemoryHandle handle, std::size_t length,
                                        void** address) {
    if (++mapCalls == failMapAt)
        return std::make_error_code(error);
    const std::error_code result = m_real.Map(handle, length, address);
    if (!result)
        ++maps;
    return result;
}

void FaultySharedMemory::Unmap(void* address, std::size_t length) {
    ++unmaps;
    m_real.Unmap(address, length);
}
void FaultySharedMemory::Close(SharedMemoryHandle handle) {
    ++closes;
    m_real.Close(handle);
}
void FaultySharedMemory::Unlink(const std::string& name) {
    ++unlinks;
    m_real.Unlink(name);
}

// ---- LaunchFixture ------------------------------------------------------------------------------

LaunchFixture::LaunchFixture(bool debug) {
    if (const char* saved = std::getenv("TMPDIR"))
        m_savedTmpDir = saved;
    setenv("TMPDIR", m_temp.Path().c_str(), 1);
    ProcessState.isDebug = debug;
}

LaunchFixture::~LaunchFixture() {
    config.Release();
    ProcessState.isDebug = false;
    if (m_savedTmpDir)
        setenv("TMPDIR", m_savedTmpDir->c_str(), 1);
    else
        unsetenv("TMPDIR");
}

void LaunchFixture::UseArchive(const std::string& name, const std::vector<ZipEntry>& entries,
                               const std::string& damage) {
    const std::string path = m_folder / name;
    WriteZip(path, entries);
    if (!damage.empty()) {
        std::string bytes = ReadFile(path);
        const std::size_t at = bytes.find(damage);
        if (at == std::string::npos)
            throw std::runtime_error("nothing to damage in " + path);
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        WriteFile(path, bytes);
    }
    m_archive = OpenArchive(path);
    if (!m_archive)
        throw std::runtime_error("cannot open the test archive " + path);
    const std::size_t dot = name.rfind('.');
    settings.ArchiveFileName = path;
    settings.BaseFilePath = m_folder.Path() + "/";
    settings.BaseFile = dot == std::string::npos ? name : name.substr(0, dot);
    settings.BaseFileExtension = dot == std::string::npos ? "" : name.substr(dot + 1);
    settings.ArchiveName = name;
}

std::vector<std::string> LaunchFixture::TempFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_temp.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- StdoutCapture ------------------------------------------------------------------------------

StdoutCapture::StdoutCapture() {
    // Pushes out text buffered earlier, which would otherwise land in the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
}

StdoutCapture::~StdoutCapture() {
    if (m_active)
        testing::internal::GetCapturedStdout();
}

std::string StdoutCapture::Text() {
    std::fflush(stdout);
    m_active = false;
    return testing::internal::GetCapturedStdout();
}

// ---- RunInChild ---------------------------------------------------------------------------------

ChildRun RunInChild(const std::function<int()>& body) {
    // Unflushed stdio buffers would be copied by fork and written twice, once by each process.
    std::fflush(nullptr);
    int channel[2];
    if (pipe(channel) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(channel[0]);
        dup2(channel[1], STDOUT_FILENO);
        close(channel[1]);
        const int code = body();
        std::fflush(nullptr);
        std::exit(code);
    }
    // While the parent holds a write end, read never reports end of file and the loop below would
    // hang.
    close(channel[1]);
    ChildRun run;
    run.pid = pid;
    char buffer[4096];
    // Drained before waitpid: a child that writes more than the pipe holds would block, and
    // waiting for it first would deadlock.
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        run.out.append(buffer, got);
    }
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The error report waits for Enter in debug mode; with no input it returns at once.

}  // namespace kiv

int main(int argc, char** argv) {
    // Exit code 2 tells this failure from failed tests, for which RUN_ALL_TESTS returns 1.
    if (!std::freopen("/dev/null", "r", stdin))
        return 2;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
