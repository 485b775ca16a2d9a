#include "platform/SharedMemory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>

#include "platform/Leftovers.h"
#include "platform/posix/UniqueFd.h"

namespace kiv {

namespace {

std::error_code ErrnoCode(int value) {
    return {value, std::generic_category()};
}

// A handle made here holds a descriptor; that is the only kind this side ever hands out.
int DescriptorOf(SharedMemoryHandle handle) {
    return static_cast<int>(handle.Value());
}

class PosixSharedMemory final : public SharedMemory {
  public:
    std::error_code Create(const std::string& name, std::uint64_t size,
                           SharedMemoryHandle* handle) override {
        if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            return ErrnoCode(EFBIG);
        // O_EXCL: a name that already exists belongs to someone else; never write into it.
        UniqueFd fd;
        do {
            fd.Reset(shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600));
        } while (!fd.IsValid() && errno == EINTR);
        if (!fd.IsValid())
            return ErrnoCode(errno);
        // Reserving the storage now turns a full /dev/shm into an error here instead of a
        // SIGBUS on the first write through a mapping.
        int error = 0;
        if (ftruncate(fd.Get(), static_cast<off_t>(size)) != 0)
            error = errno;
        else
            error = posix_fallocate(fd.Get(), 0, static_cast<off_t>(size));
        if (error != 0) {
            shm_unlink(name.c_str());
            return ErrnoCode(error);
        }
        // From here the handle's owner closes it (SharedMemoryObject, through Close), and the name
        // goes with the process whatever ends it.
        NoteLeftover(LeftoverKind::SharedMemory, name);
        *handle = SharedMemoryHandle(fd.Release());
        return {};
    }

    std::error_code Map(SharedMemoryHandle handle, std::size_t length, void** address) override {
        void* mapped =
            mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, DescriptorOf(handle), 0);
        if (mapped == MAP_FAILED)
            return ErrnoCode(errno);
        *address = mapped;
        return {};
    }

    void Unmap(void* address, std::size_t length) override { munmap(address, length); }
    void Close(SharedMemoryHandle handle) override { close(DescriptorOf(handle)); }
    void Unlink(const std::string& name) override {
        // Removed first, forgotten then: a termination signal in between removes a name that is
        // gone already (and that nobody else can have made since), never leaves it behind.
        shm_unlink(name.c_str());
        ForgetLeftover(LeftoverKind::SharedMemory, name);
    }
};

}  // namespace

// Never destroyed: owners held in static storage release through it during process exit.
SharedMemory& SharedMemory::System() {
    static PosixSharedMemory* real = new PosixSharedMemory;
    return *real;
}

namespace {

// Where the system keeps the objects as files (Linux).
constexpr char kObjectFolder[] = "/dev/shm";

// This process's suffix: 64 random bits as 16 hexadecimal digits, drawn once. Without the
// system's random source (it never fails on a kernel this program runs on) the names would be
// predictable, so the process's time and address layout are mixed in as a last resort.
const std::string& ProcessSuffix() {
    static const std::string suffix = [] {
        unsigned long long value = 0;
        if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
            struct timespec now = {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            value = (static_cast<unsigned long long>(now.tv_nsec) << 20) ^
                    static_cast<unsigned long long>(now.tv_sec) ^
                    reinterpret_cast<std::uintptr_t>(&now);
        }
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", value);
        return std::string(text, 16);
    }();
    return suffix;
}

// The process id in "<pid>" or "<pid>.<suffix>" (what follows "<fixedName>."), or -1.
long ProcessIdOf(std::string_view rest) {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 9)
        return -1;
    if (digits < rest.size() && (rest[digits] != '.' || digits + 1 == rest.size()))
        return -1;
    return std::stol(std::string(rest.substr(0, digits)));
}

struct DirCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};

}  // namespace

std::string ProcessSharedMemoryName(std::string_view fixedName) {
    std::string name = "/";
    name += fixedName;
    name += '.';
    name += std::to_string(getpid());
    name += '.';
    name += ProcessSuffix();
    return name;
}

int RemoveAbandonedSharedMemory(std::string_view fixedName) {
    const std::unique_ptr<DIR, DirCloser> folder(opendir(kObjectFolder));
    if (!folder || fixedName.empty())
        return 0;
    const std::string prefix = std::string(fixedName) + ".";
    const std::string own = ProcessSharedMemoryName(fixedName);
    const long self = getpid();
    int removed = 0;
    while (const dirent* entry = readdir(folder.get())) {
        const std::string_view name(entry->d_name);
        if (name.substr(0, prefix.size()) != prefix)
            continue;
        const long pid = ProcessIdOf(name.substr(prefix.size()));
        if (pid <= 0)
            continue;
        const std::string objectName = "/" + std::string(name);
        if (pid == self ? objectName == own : !ProcessHasEnded(pid))
            continue;
        // Only this user's own objects: another user's are none of our business.
        struct stat status;
        if (fstatat(dirfd(folder.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_uid != geteuid())
            continue;
        if (shm_unlink(objectName.c_str()) == 0)
            ++removed;
    }
    return removed;
}

SharedMemoryView MapPublishedBlock(std::string_view fixedName, std::error_code* error) {
    error->clear();
    UniqueFd descriptor(shm_open(ProcessSharedMemoryName(fixedName).c_str(), O_RDWR, 0));
    if (!descriptor.IsValid()) {
        *error = ErrnoCode(errno);
        return {};
    }
    struct stat status;
    void* view = MAP_FAILED;
    if (fstat(descriptor.Get(), &status) != 0) {
        *error = ErrnoCode(errno);
    } else if (status.st_size <= 0) {
        *error = ErrnoCode(EINVAL);
    } else {
        view = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ | PROT_WRITE,
                    MAP_SHARED, descriptor.Get(), 0);
        if (view == MAP_FAILED)
            *error = ErrnoCode(errno);
    }
    // The mapping keeps the memory; the descriptor is not needed for it.
    descriptor.Reset();
    if (view == MAP_FAILED)
        return {};
    return SharedMemoryView(&SharedMemory::System(), view, static_cast<std::size_t>(status.st_size));
}

}  // namespace kiv
