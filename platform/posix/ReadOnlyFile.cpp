#include "platform/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/UniqueFd.h"

namespace kiv {

namespace {

std::int64_t ModifiedAt(const struct stat& status) {
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

}  // namespace

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path, std::string* error) {
    // Non-blocking, so a FIFO cannot hold the open up; the type is checked on what was opened.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (!fd.IsValid() || ::fstat(fd.Get(), &status) != 0) {
        if (error)
            *error = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        if (error)
            *error = S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
        return nullptr;
    }
    return std::unique_ptr<ReadOnlyFile>(new ReadOnlyFile(
        fd.Release(), static_cast<std::uint64_t>(status.st_size), ModifiedAt(status)));
}

bool ReadOnlyFile::ChangedSinceOpened(std::uint64_t* sizeNow) const {
    struct stat status {};
    if (::fstat(static_cast<int>(m_handle), &status) != 0)
        return false;
    if (sizeNow)
        *sizeNow = static_cast<std::uint64_t>(status.st_size);
    return static_cast<std::uint64_t>(status.st_size) != m_size || ModifiedAt(status) != m_modified;
}

ReadOnlyFile::~ReadOnlyFile() {
    const UniqueFd closed(static_cast<int>(m_handle));
}

std::int64_t ReadOnlyFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t length,
                                  std::string* error) const {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(static_cast<int>(m_handle), out + done, length - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = std::strerror(errno);
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

}  // namespace kiv
