#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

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
        // From here the handle's owner closes it (SharedMemoryObject, through Close).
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
    void Unlink(const std::string& name) override { shm_unlink(name.c_str()); }
};

}  // namespace

// Never destroyed: owners held in static storage release through it during process exit.
SharedMemory& SharedMemory::System() {
    static PosixSharedMemory* real = new PosixSharedMemory;
    return *real;
}

std::string ProcessSharedMemoryName(std::string_view fixedName) {
    std::string name = "/";
    name += fixedName;
    name += '.';
    name += std::to_string(getpid());
    return name;
}

void* MapPublishedBlock(std::string_view fixedName, std::uint64_t* size, std::error_code* error) {
    *size = 0;
    error->clear();
    UniqueFd descriptor(shm_open(ProcessSharedMemoryName(fixedName).c_str(), O_RDWR, 0));
    if (!descriptor.IsValid()) {
        *error = ErrnoCode(errno);
        return nullptr;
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
        return nullptr;
    *size = static_cast<std::uint64_t>(status.st_size);
    return view;
}

}  // namespace kiv
