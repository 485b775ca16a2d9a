/*
 * Creates uniquely named temporary files, deletes them, and sweeps up those that ended processes
 * left behind. The link between creation and sweep is the name, folder\prefix.pid.random: the
 * sweep reads the process id back out of it to decide whether the file still has an owner.
 * Creation notes the path as a leftover and removal drops that note, so a sweep in the same
 * process can tell its live files from stale ones carrying a reused id.
 */
#include "platform/TempFile.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/Leftovers.h"
#include "platform/windows/Win32.h"

namespace kiv {

std::string TemporaryFolder() {
    // TMP, then TEMP, then the user's profile folder, as the system decides.
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    // On success n excludes the terminator; when the buffer is too small it is the size needed,
    // which the upper bound rejects. Either failure yields the current folder.
    std::string path = n > 0 && n <= MAX_PATH + 1 ? Narrow(std::wstring_view(buffer, n)) : ".";
    // Callers append their own separator. Stopping at three characters keeps a drive root whole:
    // "C:\Temp\" becomes "C:\Temp", but "C:\" stays.
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    return path;
}

namespace {

constexpr char kNameCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

std::string RandomPart() {
    unsigned char bytes[6];
    if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        const auto seed = GetTickCount64() ^ reinterpret_cast<std::uintptr_t>(bytes);
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (i * 8));
    }
    std::string part;
    // The sizeof counts the terminating zero, hence the minus one: 36 characters, so byte 200
    // gives index 20, 'u'.
    for (const unsigned char b : bytes)
        part.push_back(kNameCharacters[b % (sizeof kNameCharacters - 1)]);
    return part;
}

}  // namespace

std::FILE* CreateTemporaryFile(const std::string& folder, const std::string& prefix,
                               std::string* path, std::error_code* error) {
    const std::string start =
        folder + "\\" + prefix + "." + std::to_string(GetCurrentProcessId()) + ".";
    *path = start + "XXXXXX";
    // CREATE_NEW never opens a file that exists. The folder's rights decide who else may read
    // it: the user's own temporary folder lets nobody else in.
    UniqueHandle file;
    std::string name;
    for (int attempt = 0; attempt < 32 && !file.IsValid(); ++attempt) {
        name = start + RandomPart();
        file.Reset(CreateFileW(Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr));
        // Only a name collision is worth another draw; other errors, such as a missing folder,
        // would repeat.
        if (!file.IsValid() && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (!file.IsValid()) {
        *error = SystemErrorCode(GetLastError());
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file.Get()), _O_BINARY);
    if (descriptor < 0) {
        *error = std::make_error_code(std::errc::too_many_files_open);
        // The handle was opened without delete sharing, so it must be closed before the file can
        // be deleted.
        file.Reset();
        DeleteFileW(Widen(name).c_str());
        return nullptr;
    }
    // The descriptor owns the handle now, and the stream the descriptor.
    file.Release();
    std::FILE* stream = _fdopen(descriptor, "wb");
    if (!stream) {
        *error = std::make_error_code(std::errc::too_many_files_open);
        _close(descriptor);
        DeleteFileW(Widen(name).c_str());
        return nullptr;
    }
    NoteLeftover(LeftoverKind::File, name);
    *path = name;
    error->clear();
    return stream;
}

bool RemoveTemporaryFile(const std::string& path, std::error_code* error) {
    const bool gone = DeleteFileW(Widen(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
                      GetLastError() == ERROR_PATH_NOT_FOUND;
    // Read before ForgetLeftover, which may change the thread's last error.
    const DWORD reason = GetLastError();
    ForgetLeftover(LeftoverKind::File, path);
    if (error)
        *error = gone ? std::error_code() : SystemErrorCode(reason);
    return gone;
}

namespace {

struct FindCloser {
    void operator()(HANDLE search) const { FindClose(search); }
};

}  // namespace

// The temporary folder is the user's own on Windows, so every file there of the right name is
// this user's.
int RemoveAbandonedTemporaryFiles(const std::string& folder, const std::string& prefix) {
    if (prefix.empty())
        return 0;
    const std::string start = prefix + ".";
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(Widen(folder + "\\" + start + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    // A search handle needs FindClose, not the CloseHandle that UniqueHandle would call.
    const std::unique_ptr<void, FindCloser> closer(search);
    const long self = static_cast<long>(GetCurrentProcessId());
    int removed = 0;
    do {
        // In this do-while, continue still evaluates the condition, so the search advances.
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const std::string name = Narrow(found.cFileName);
        // The system's matching ignores case and may also match short names, so the prefix is
        // compared again exactly.
        if (name.substr(0, start.size()) != start)
            continue;
        const long pid = TemporaryFileProcessId(std::string_view(name).substr(start.size()));
        if (pid <= 0)
            continue;
        const std::string path = folder + "\\" + name;
        // Under our own id, an unnoted file comes from an earlier process that had the same id,
        // and may go.
        if (pid == self ? IsNotedLeftover(LeftoverKind::File, path) : !ProcessHasEnded(pid))
            continue;
        if (DeleteFileW(Widen(path).c_str()))
            ++removed;
    } while (FindNextFileW(search, &found));
    return removed;
}

}  // namespace kiv
