#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace {

class PosixSharedMemory final : public SharedMemory {
  public:
    int Create(const std::string& name, std::uint64_t size, int* descriptor) override {
        if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            return EFBIG;
        // O_EXCL: a name that already exists belongs to someone else; never write into it.
        int fd;
        do {
            fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return errno;
        // Reserving the storage now turns a full /dev/shm into an error here instead of a
        // SIGBUS on the first write through a mapping.
        int error = 0;
        if (ftruncate(fd, static_cast<off_t>(size)) != 0)
            error = errno;
        else
            error = posix_fallocate(fd, 0, static_cast<off_t>(size));
        if (error != 0) {
            shm_unlink(name.c_str());
            close(fd);
            return error;
        }
        *descriptor = fd;
        return 0;
    }

    int Map(int descriptor, std::size_t length, void** address) override {
        void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        if (mapped == MAP_FAILED)
            return errno;
        *address = mapped;
        return 0;
    }

    void Unmap(void* address, std::size_t length) override { munmap(address, length); }
    void Close(int descriptor) override { close(descriptor); }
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

void* MapPublishedBlock(std::string_view fixedName, std::uint64_t* size, int* error) {
    *size = 0;
    *error = 0;
    const int descriptor = shm_open(ProcessSharedMemoryName(fixedName).c_str(), O_RDWR, 0);
    if (descriptor < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat status;
    void* view = MAP_FAILED;
    if (fstat(descriptor, &status) != 0) {
        *error = errno;
    } else if (status.st_size <= 0) {
        *error = EINVAL;
    } else {
        view = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ | PROT_WRITE,
                    MAP_SHARED, descriptor, 0);
        if (view == MAP_FAILED)
            *error = errno;
    }
    // The mapping keeps the memory; the descriptor is not needed for it.
    close(descriptor);
    if (view == MAP_FAILED)
        return nullptr;
    *size = static_cast<std::uint64_t>(status.st_size);
    return view;
}
