// Whole-file reads and writes that never leave a half-written file behind.
//
// Every operation answers whether it succeeded and, on failure, puts the system's description of
// the error ("Permission denied") into `error` when one is passed. None of them throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The separator the system writes between the folders of a path. Windows also takes '/'.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Whether `c` separates folders in the system's paths: '/', and on Windows '\\' as well.
constexpr bool IsPathSeparator(char c) {
    return c == '/' || c == kPathSeparator;
}

// Whether `path` names its place without the current folder: it starts with a separator, or on
// Windows with a drive letter and a separator ("C:\\apps").
constexpr bool IsAbsolutePath(std::string_view path) {
    if (!path.empty() && IsPathSeparator(path.front()))
        return true;
    return kPathSeparator != '/' && path.size() >= 3 && path[1] == ':' &&
           IsPathSeparator(path[2]) &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

enum class ReadResult { Read, TooLarge, Failed };

// Reads the regular file `path` whole into `bytes` when it holds at most `limit` bytes: how every
// file the loader takes in is read, so that none can hold a start up or make it grow without
// bound. Opening never waits (for a writer of a FIFO, say), and what was opened must be a regular
// file, also behind symbolic links: a folder fails with "Is a directory", anything else that is
// not a regular file (a FIFO, a socket, a device such as /dev/zero) with "Not a regular file". A
// file larger than `limit`, or one that grows past it while it is read, is `TooLarge` with "Larger
// than the limit of <limit> bytes"; no more than `limit` + 1 bytes of it are read. `bytes` is
// changed only on `Read`.
ReadResult ReadRegularFile(const std::string& path, std::uint64_t limit, std::string* bytes,
                           std::string* error = nullptr);

// ReadRegularFile without a limit, for the files a user names to be packed. True on `Read`.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error = nullptr);

// Gives `path` the content `bytes` in one step: the bytes go into a new file in the same folder,
// reach the disk, and that file then takes the place of the old one. Readers see the old or the
// new content, never a mixture. An existing file keeps its permission bits (and its owner where
// the process may set it); a new one gets 0666 less the umask. A symbolic link at `path` is
// followed and its target replaced. An existing file that the process may not write is refused
// ("Permission denied"), as writing into it would be. After a failure the old file is unchanged
// and nothing else is left in the folder.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error = nullptr);

enum class NewFileResult { Created, Exists, Failed };

// Creates `path` with the content `bytes` only when no file of that name exists; the complete file
// appears at once (written aside, then linked into place), so a concurrent reader never sees a
// part. `Exists` when the name was taken (also by a file that appeared meanwhile), which is then
// left alone. `mode` is the permission mode before the umask. After `Failed` nothing is left.
NewFileResult CreateNewFile(const std::string& path, std::string_view bytes, unsigned mode = 0666,
                            std::string* error = nullptr);

// The names of the regular files directly in `folder`, in no particular order: no folders, no
// symbolic links, nothing below its subfolders.
bool ListFiles(const std::string& folder, std::vector<std::string>* names,
               std::string* error = nullptr);

// Removes the file `path`; a symbolic link goes itself, never what it points to, and a folder is
// refused.
bool RemoveFile(const std::string& path, std::string* error = nullptr);

enum class LockResult { Held, Busy, Failed };

// Takes the exclusive lock of the file `path` (made, with mode 0600, when it does not exist) and
// keeps it until the process ends, when the system lets it go whatever ends the process. For work
// that must not interleave with the same work of another process. While another process holds
// the lock, waits for it at most `wait`: `Busy` when it is still held then. `Failed`, with the
// reason in `error`, when the file cannot be opened or locked at all. Only `Held` keeps anything.
LockResult HoldLockUntilExit(const std::string& path, std::chrono::milliseconds wait,
                             std::string* error = nullptr);

// The process's current directory, however deep; empty when the system cannot tell it (it was
// removed, say).
std::string CurrentDirectory();

// Makes `path` the process's current directory.
bool ChangeDirectory(const std::string& path, std::string* error = nullptr);

}  // namespace kiv
