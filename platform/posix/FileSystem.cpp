#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/posix/UniqueFd.h"

namespace kiv {

namespace {

bool Fail(std::string* error, int code) {
    if (error)
        *error = std::strerror(code);
    return false;
}

// A file written aside in the target's folder; removed again unless Keep() was called.
class TempFile {
  public:
    explicit TempFile(const std::string& target) {
        const std::size_t slash = target.rfind('/');
        m_folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        m_path = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." +
                 base + ".XXXXXX";
        m_fd.Reset(::mkostemp(m_path.data(), O_CLOEXEC));
        if (!m_fd.IsValid())
            m_path.clear();
    }
    ~TempFile() {
        m_fd.Reset();
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool IsOpen() const { return m_fd.IsValid(); }
    const std::string& Path() const { return m_path; }
    const std::string& Folder() const { return m_folder; }
    int Descriptor() const { return m_fd.Get(); }

    // Writes everything, flushes it to the disk and closes the file. errno tells a failure.
    bool Finish(std::string_view bytes) {
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd.Get(), p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        if (::fsync(m_fd.Get()) != 0)
            return false;
        // The result of this close is part of the write's, so it is not left to the owner.
        return ::close(m_fd.Release()) == 0;
    }
    // The file now lives under another name (or was linked there): nothing to remove.
    void Forget() { m_path.clear(); }

  private:
    std::string m_folder;
    std::string m_path;
    UniqueFd m_fd;
};

mode_t CurrentUmask() {
    // The installer runs on the main thread before anything else starts, so reading the mask by
    // setting it and putting it back cannot race.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Makes a rename or link in `folder` durable; a folder that cannot be synced is no failure of the
// write itself, which has already taken place.
void SyncFolder(const std::string& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.IsValid())
        ::fsync(fd.Get());
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error) {
    std::string target = path;
    struct stat st;
    bool exists = false;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char resolved[PATH_MAX];
            if (!::realpath(path.c_str(), resolved))
                return Fail(error, errno);
            target = resolved;
            if (::stat(target.c_str(), &st) != 0)
                return Fail(error, errno);
        }
        if (!S_ISREG(st.st_mode))
            return Fail(error, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        // Renaming over a file only needs the folder to be writable; a file we could not write
        // into must not be replaced behind its owner's back.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return Fail(error, errno);
        exists = true;
    } else if (errno != ENOENT) {
        return Fail(error, errno);
    }

    TempFile temp(target);
    if (!temp.IsOpen())
        return Fail(error, errno);
    if (exists) {
        if (::fchmod(temp.Descriptor(), st.st_mode & 07777) != 0)
            return Fail(error, errno);
        // Only a privileged process may give the file away; otherwise it stays ours.
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            (void)!::fchown(temp.Descriptor(), st.st_uid, st.st_gid);
    } else if (::fchmod(temp.Descriptor(), 0666 & ~CurrentUmask()) != 0) {
        return Fail(error, errno);
    }
    if (!temp.Finish(bytes))
        return Fail(error, errno);
    if (::rename(temp.Path().c_str(), target.c_str()) != 0)
        return Fail(error, errno);
    temp.Forget();
    SyncFolder(temp.Folder());
    return true;
}

NewFileResult CreateNewFile(const std::string& path, std::string_view bytes, unsigned mode,
                            std::string* error) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return NewFileResult::Exists;
    TempFile temp(path);
    if (!temp.IsOpen()) {
        Fail(error, errno);
        return NewFileResult::Failed;
    }
    if (::fchmod(temp.Descriptor(), static_cast<mode_t>(mode) & 07777 & ~CurrentUmask()) != 0 ||
        !temp.Finish(bytes)) {
        Fail(error, errno);
        return NewFileResult::Failed;
    }
    // link() never replaces an existing name, so a file that appeared since the check above wins.
    if (::link(temp.Path().c_str(), path.c_str()) != 0) {
        int code = errno;
        if (code == EPERM || code == ENOTSUP || code == EOPNOTSUPP || code == ENOSYS) {
            // File systems without hard links: the same promise through an exclusive rename.
            if (::renameat2(AT_FDCWD, temp.Path().c_str(), AT_FDCWD, path.c_str(),
                            RENAME_NOREPLACE) == 0) {
                temp.Forget();
                SyncFolder(temp.Folder());
                return NewFileResult::Created;
            }
            code = errno;
        }
        if (code == EEXIST)
            return NewFileResult::Exists;
        Fail(error, code);
        return NewFileResult::Failed;
    }
    SyncFolder(temp.Folder());
    return NewFileResult::Created;
}

bool ListFiles(const std::string& folder, std::vector<std::string>* names, std::string* error) {
    UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor.IsValid())
        return Fail(error, errno);
    DIR* listing = ::fdopendir(descriptor.Get());
    if (!listing)
        return Fail(error, errno);
    descriptor.Release();  // the listing owns it now
    std::vector<std::string> found;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        struct stat info;
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            found.emplace_back(entry->d_name);
        errno = 0;
    }
    const int failure = errno;
    ::closedir(listing);
    if (failure != 0)
        return Fail(error, failure);
    *names = std::move(found);
    return true;
}

bool RemoveFile(const std::string& path, std::string* error) {
    if (::unlink(path.c_str()) == 0)
        return true;
    // unlink answers EISDIR on Linux for a folder, EPERM elsewhere.
    return Fail(error, errno);
}

std::string CurrentDirectory() {
    // Folders nest deeper than any fixed buffer; grow until the path fits.
    std::string buffer(4096, '\0');
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()))
            return buffer.c_str();
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool ChangeDirectory(const std::string& path, std::string* error) {
    if (chdir(path.c_str()) == 0)
        return true;
    if (error)
        *error = std::strerror(errno);
    return false;
}

}  // namespace kiv

namespace kiv {

LockResult HoldLockUntilExit(const std::string& path, std::chrono::milliseconds wait,
                             std::string* error) {
    // Never closed once locked: the lock is the process's until it ends.
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (!fd.IsValid()) {
        Fail(error, errno);
        return LockResult::Failed;
    }
    // Tried again and again rather than waited for in one call: a wait in flock could only be
    // cut short by a signal, and the process's signals are not this function's to take.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
            fd.Release();
            return LockResult::Held;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            Fail(error, errno);
            return LockResult::Failed;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return LockResult::Busy;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(50)));
    }
}

}  // namespace kiv
