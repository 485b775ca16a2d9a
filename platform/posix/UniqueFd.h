// Owner of one file descriptor: closed when the owner goes or is given another, unless it was
// released first. For the POSIX implementations only; nothing outside platform/posix/ sees it.
//
// An owner belongs to one thread at a time, like any other value. Closing keeps errno as it was,
// so a failure just read can still be reported after the descriptor went; its own result is
// ignored, as nothing can be done about it then. Code that must know whether the close worked (it
// is where a write to a full disk may fail) takes the descriptor with Release() and closes it
// itself.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kiv {

class UniqueFd {
  public:
    UniqueFd() = default;
    // Takes over `fd`; a negative value means none.
    explicit UniqueFd(int fd) : m_fd(fd) {}

    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    ~UniqueFd() { Reset(); }

    // The descriptor, still owned here; -1 when none.
    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }

    // Gives the descriptor up without closing it; the caller owns it from now on.
    int Release() { return std::exchange(m_fd, -1); }

    // Closes what is held and takes over `fd` (none by default).
    void Reset(int fd = -1) {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0 && old != fd) {
            const int savedErrno = errno;
            ::close(old);
            errno = savedErrno;
        }
    }

  private:
    int m_fd = -1;
};

}  // namespace kiv
