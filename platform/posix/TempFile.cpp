/*
 * Creates, removes and sweeps up temporary files whose names carry the creator's process id.
 * Creation notes each file as a leftover and RemoveTemporaryFile drops the note.
 * RemoveAbandonedTemporaryFiles relies on both the id and the notes to tell files still in use
 * from those of ended processes.
 */
#include "platform/TempFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/Leftovers.h"
#include "platform/posix/UniqueFd.h"

namespace kiv {

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder && *folder ? folder : "/tmp";
    // Callers append "/" themselves, so "/var/tmp//" becomes "/var/tmp"; the size test keeps a
    // lone "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::FILE* CreateTemporaryFile(const std::string& folder, const std::string& prefix,
                               std::string* path, std::error_code* error) {
    const std::string pattern = folder + "/" + prefix + "." + std::to_string(getpid()) + ".XXXXXX";
    // mkstemp overwrites the X's in place, so it needs a writable copy. Until creation succeeds,
    // *path holds the pattern, which gives a failure message something to name.
    std::string name = pattern;
    *path = pattern;
    // mkstemp creates with O_EXCL and mode 0600.
    UniqueFd descriptor(mkstemp(name.data()));
    if (!descriptor.IsValid()) {
        *error = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    std::FILE* file = fdopen(descriptor.Get(), "wb");
    if (!file) {
        *error = std::error_code(errno, std::generic_category());
        // The error is stored before this cleanup, since closing and unlinking may change errno.
        descriptor.Reset();
        unlink(name.c_str());
        return nullptr;
    }
    // The stream owns the descriptor now and closes it with itself.
    descriptor.Release();
    NoteLeftover(LeftoverKind::File, name);
    *path = name;
    error->clear();
    return file;
}

// A file that is already gone counts as removed, so a repeated call succeeds.
bool RemoveTemporaryFile(const std::string& path, std::error_code* error) {
    // Removed first, forgotten then, as shared-memory names are (see there).
    const bool gone = unlink(path.c_str()) == 0 || errno == ENOENT;
    // Saved at once, because the next call may overwrite errno.
    const int reason = errno;
    ForgetLeftover(LeftoverKind::File, path);
    if (error)
        *error = gone ? std::error_code() : std::error_code(reason, std::generic_category());
    return gone;
}

namespace {

struct DirCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};

}  // namespace

int RemoveAbandonedTemporaryFiles(const std::string& folder, const std::string& prefix) {
    const std::unique_ptr<DIR, DirCloser> listing(opendir(folder.c_str()));
    if (!listing || prefix.empty())
        return 0;
    const std::string start = prefix + ".";
    const long self = getpid();
    int removed = 0;
    while (const dirent* entry = readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (name.substr(0, start.size()) != start)
            continue;
        const long pid = TemporaryFileProcessId(name.substr(start.size()));
        if (pid <= 0)
            continue;
        const std::string path = folder + "/" + std::string(name);
        // Process ids are reused: a file with our own id that we never noted comes from an earlier
        // process and may go, while a noted one is ours and stays. For other ids, the process must
        // have ended.
        if (pid == self ? IsNotedLeftover(LeftoverKind::File, path) : !ProcessHasEnded(pid))
            continue;
        struct stat status;
        // Symbolic links are not followed, so a link fails the regular-file test; files of other
        // users are left alone too.
        if (fstatat(dirfd(listing.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_uid != geteuid())
            continue;
        if (unlinkat(dirfd(listing.get()), entry->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace kiv
