// The view takes the place of the C library's path functions for the whole process: functions of
// the same names defined in the executable come first for every library loaded into it (the
// executable exports them), and each of them forwards to the C library's own, found as the next
// definition. Only a call that the C library answers with "no such file" below the view's folder
// is then answered from the view, so what exists on disk always wins and a call outside the folder
// costs one test more. A program's own files, its plugins scanned and loaded by path and native
// libraries all go through these few functions, whichever layer above (the runtime's file streams,
// its Unix helper library, a native library's fopen) makes the call.
//
// Fortified builds turn some of these names into inline wrappers, and large-file builds rename
// them; this file defines the functions themselves, so neither may apply here.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include "platform/PathView.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>

#include "platform/ElfImage.h"
#include "platform/posix/UniqueFd.h"

// The C library's names defined here, as the C library declares them (some are declared by no
// header any more, or only for some builds).
extern "C" {
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
int __xstat(int version, const char* path, struct stat* status);
int __lxstat(int version, const char* path, struct stat* status);
int __fxstatat(int version, int dirfd, const char* path, struct stat* status, int flags);
int __xstat64(int version, const char* path, struct stat64* status);
int __lxstat64(int version, const char* path, struct stat64* status);
int __fxstatat64(int version, int dirfd, const char* path, struct stat64* status, int flags);
char* __realpath_chk(const char* path, char* resolved, size_t resolvedLength);
}

// On this system the large-file variants are the same functions under a second name, with the
// same structures.
static_assert(sizeof(struct stat) == sizeof(struct stat64));
static_assert(sizeof(struct dirent) == sizeof(struct dirent64));
static_assert(sizeof(off_t) == sizeof(off64_t));
static_assert(sizeof(glob_t) == sizeof(glob64_t));

namespace kiv {

namespace {

// The C library's definition of `name`: the next one after the executable's.
template <typename Function>
Function* NextDefinition(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}
#define KIV_REAL(name)                                                                \
    ([]() {                                                                           \
        static auto* const function = ::kiv::NextDefinition<decltype(::name)>(#name); \
        return function;                                                              \
    }())

struct View {
    std::string folder;      // as shown, made normal, no separator at the end ("" for the root)
    std::string realFolder;  // the same folder's canonical path
    PathViewSource* source = nullptr;
    struct stat times {};  // owner and times of the file the view comes from
};

std::atomic<View*> shownView{nullptr};

// The view's own work on a thread goes straight to the C library.
using InsideView = DiskOnlyScope;

// The view to consult after the C library found nothing, or null.
View* ConsultedView() {
    return DiskOnlyOnThisThread() ? nullptr : shownView.load(std::memory_order_acquire);
}

// Restores errno when it goes out of scope, unless told to keep the new one.
class SavedErrno {
  public:
    SavedErrno() : m_saved(errno) {}
    ~SavedErrno() {
        if (m_restore)
            errno = m_saved;
    }
    void Keep() { m_restore = false; }

  private:
    int m_saved;
    bool m_restore = true;
};

// `path` made normal with '.' and '..' taken away as written: "/a/./b/../c" is "/a/c".
std::string NormalPath(const std::string& path) {
    std::string out;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part(path.data() + at, end - at);
        if (part == "..") {
            const std::size_t cut = out.rfind('/');
            out.resize(cut == std::string::npos ? 0 : cut);
        } else if (!part.empty() && part != ".") {
            out += '/';
            out.append(part);
        }
        at = end + 1;
    }
    return out;
}

// The place below the view's folder that `path` (relative to `dirfd`) names, in the form the
// source takes; false when it lies elsewhere or cannot be told.
bool PlaceInView(const View& view, int dirfd, const char* path, std::string* relative) {
    if (!path || !*path)
        return false;
    std::string full;
    if (path[0] == '/') {
        full = path;
    } else {
        char base[PATH_MAX];
        if (dirfd == AT_FDCWD) {
            if (!getcwd(base, sizeof base))
                return false;
            full = base;
        } else {
            char link[32];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            const ssize_t length = KIV_REAL(readlink)(link, base, sizeof base);
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof base)
                return false;
            full.assign(base, static_cast<std::size_t>(length));
        }
        full += '/';
        full += path;
    }
    full = NormalPath(full);
    for (const std::string* folder : {&view.folder, &view.realFolder}) {
        if (full.size() < folder->size() || full.compare(0, folder->size(), *folder) != 0)
            continue;
        if (full.size() == folder->size()) {
            relative->clear();
            return true;
        }
        if (full[folder->size()] == '/') {
            *relative = full.substr(folder->size() + 1);
            return true;
        }
    }
    return false;
}

enum class Kind { None, File, Folder };

// What `relative` is in the view. A question about files alone (`filesOnly`) is cheaper: the
// folders need an index of every name.
Kind FindInView(View& view, const std::string& relative, std::uint64_t* size,
                bool filesOnly = false) {
    const InsideView inside;
    *size = 0;
    const std::size_t cut = relative.rfind('/');
    if (HiddenFromViewOnThisThread(cut == std::string::npos
                                       ? std::string_view(relative)
                                       : std::string_view(relative).substr(cut + 1)))
        return Kind::None;
    if (view.source->FindFile(relative, size))
        return Kind::File;
    return !filesOnly && view.source->IsFolder(relative) ? Kind::Folder : Kind::None;
}

// A number that stays the same for the same place; never 0, which means "deleted" to some readers.
ino_t InodeOf(const std::string& relative) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const char c : relative)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<ino_t>(hash | 1);
}

void FillStatus(const View& view, const std::string& relative, Kind kind, std::uint64_t size,
                struct stat* status) {
    std::memset(status, 0, sizeof *status);
    const bool folder = kind == Kind::Folder;
    status->st_dev = view.times.st_dev;
    status->st_ino = InodeOf(relative);
    status->st_mode = folder ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    status->st_nlink = folder ? 2 : 1;
    status->st_uid = view.times.st_uid;
    status->st_gid = view.times.st_gid;
    status->st_size = static_cast<off_t>(size);
    status->st_blksize = 4096;
    status->st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
    status->st_atim = view.times.st_mtim;
    status->st_mtim = view.times.st_mtim;
    status->st_ctim = view.times.st_ctim;
}

// The status of a place the C library did not find: from the view, or ENOENT as before.
int StatusFromView(int dirfd, const char* path, struct stat* status) {
    View* view = ConsultedView();
    std::string relative;
    std::uint64_t size = 0;
    SavedErrno saved;
    if (!view || !PlaceInView(*view, dirfd, path, &relative))
        return -1;
    const Kind kind = FindInView(*view, relative, &size);
    if (kind == Kind::None)
        return -1;
    FillStatus(*view, relative, kind, size, status);
    return 0;
}

int StatusAt(int dirfd, const char* path, struct stat* status, int flags) {
    const int result = KIV_REAL(fstatat)(dirfd, path, status, flags);
    if (result == 0 || errno != ENOENT)
        return result;
    return StatusFromView(dirfd, path, status);
}

// ---- Opening ---------------------------------------------------------------------------------

bool WriteAll(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size < (1u << 30) ? size : (1u << 30));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A sealed read-only memory file of `bytes` (`size` of them), positioned at its start, with the
// view's times; the descriptor keeps O_CLOEXEC unless `flags` lacks it. -1 on failure.
int MemoryFileOf(const View& view, const unsigned char* bytes, std::size_t size, int flags) {
    UniqueFd memory(memfd_create("kiv-view", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!memory.IsValid() || !WriteAll(memory.Get(), bytes, size))
        return -1;
    // Read-only with the view's times, for whoever asks the descriptor itself (fstat), and sealed,
    // so that nobody changes what other opens of the same file would see.
    fchmod(memory.Get(), 0444);
    const struct timespec times[2] = {view.times.st_mtim, view.times.st_mtim};
    futimens(memory.Get(), times);
    fcntl(memory.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    // The descriptor is the memory file's own: each open has its offset, and the seals keep it
    // read-only.
    if (!(flags & O_CLOEXEC))
        fcntl(memory.Get(), F_SETFD, 0);
    lseek(memory.Get(), 0, SEEK_SET);
    return memory.Release();
}

// The view's bytes of `relative`; false (errno EIO) when the source cannot read them.
bool ReadViewed(View& view, const std::string& relative, std::unique_ptr<unsigned char[]>* bytes,
                std::size_t* size) {
    const InsideView inside;
    if (!view.source->Read(relative, bytes, size)) {
        errno = EIO;
        return false;
    }
    return true;
}

// A new descriptor of an anonymous memory file holding the view's file `relative`, sealed against
// any change; -1 with errno EIO when its bytes cannot be read.
int OpenViewedBytes(View& view, const std::string& relative, int flags) {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    if (!ReadViewed(view, relative, &bytes, &size))
        return -1;
    return MemoryFileOf(view, bytes.get(), size, flags);
}

// Makes the folders between the view's folder and the file `relative` that exist only in the view.
bool MakeFoldersOnDisk(const View& view, const std::string& relative) {
    std::size_t at = 0;
    while ((at = relative.find('/', at)) != std::string::npos) {
        const std::string folder = view.folder + "/" + relative.substr(0, at);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        ++at;
    }
    return true;
}

// Puts the view's bytes of `relative` on disk as a new file, unless one exists by now.
bool CopyToDisk(View& view, const std::string& relative) {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    {
        const InsideView inside;
        if (!view.source->Read(relative, &bytes, &size)) {
            errno = EIO;
            return false;
        }
    }
    const std::string path = view.folder + "/" + relative;
    UniqueFd fd(
        KIV_REAL(openat)(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.IsValid())
        return errno == EEXIST;
    if (!WriteAll(fd.Get(), bytes.get(), size)) {
        const int failure = errno;
        unlink(path.c_str());
        errno = failure;
        return false;
    }
    return true;
}

bool Writes(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
}

// An open of a place the C library did not find (or, for a write, found only partly).
int OpenFromView(View& view, int dirfd, const char* path, int flags, mode_t mode) {
    std::string relative;
    std::uint64_t size = 0;
    if (!PlaceInView(view, dirfd, path, &relative)) {
        errno = ENOENT;
        return -1;
    }
    // Folders matter only to a write (as the place of a new file) or a status; reads ask no more.
    const Kind kind = FindInView(view, relative, &size, !(flags & O_CREAT));
    if (kind == Kind::None) {
        // A new file in a folder that exists only in the view: the folders first.
        const std::size_t cut = relative.rfind('/');
        if (!(flags & O_CREAT) || cut == std::string::npos ||
            FindInView(view, relative.substr(0, cut), &size) != Kind::Folder) {
            errno = ENOENT;
            return -1;
        }
        if (!MakeFoldersOnDisk(view, relative))
            return -1;
        return KIV_REAL(openat)(dirfd, path, flags, mode);
    }
    if (kind == Kind::Folder) {
        // A folder of the view has no descriptor; it is listed through opendir.
        errno = Writes(flags) ? EISDIR : ENOTSUP;
        return -1;
    }
    if (flags & O_DIRECTORY) {
        errno = ENOTDIR;
        return -1;
    }
    if ((flags & O_CREAT) && (flags & O_EXCL)) {
        errno = EEXIST;
        return -1;
    }
    if (!Writes(flags))
        return OpenViewedBytes(view, relative, flags);
    // A write goes to disk: the folders first, then the bytes that an update keeps.
    if (!MakeFoldersOnDisk(view, relative))
        return -1;
    if (!(flags & O_TRUNC) && !CopyToDisk(view, relative))
        return -1;
    return KIV_REAL(openat)(dirfd, path, flags | O_CREAT, (flags & O_CREAT) ? mode : 0666);
}

int OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
    View* view = ConsultedView();
    // A creating write would make an empty file where the view has one, so it looks first.
    if (view && (flags & O_CREAT)) {
        struct stat status;
        std::string relative;
        std::uint64_t size = 0;
        if (KIV_REAL(fstatat)(dirfd, path, &status, 0) != 0 && errno == ENOENT &&
            PlaceInView(*view, dirfd, path, &relative) &&
            FindInView(*view, relative, &size, true) == Kind::File)
            return OpenFromView(*view, dirfd, path, flags, mode);
    }
    const int fd = KIV_REAL(openat)(dirfd, path, flags, mode);
    if (fd >= 0 || errno != ENOENT || !view)
        return fd;
    return OpenFromView(*view, dirfd, path, flags, mode);
}

mode_t ModeArgument(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// The open flags of an fopen mode ("r", "w+", "ab", "re", "wx", ...).
int FlagsOfMode(const char* mode) {
    int flags = 0;
    switch (mode[0]) {
        case 'r':
            flags = O_RDONLY;
            break;
        case 'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            return -1;
    }
    for (const char* c = mode + 1; *c && *c != ','; ++c) {
        if (*c == '+')
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        else if (*c == 'e')
            flags |= O_CLOEXEC;
        else if (*c == 'x')
            flags |= O_EXCL;
    }
    return flags;
}

// fopen through OpenAt, so that a file of the view opens as any other.
FILE* OpenStream(const char* path, const char* mode) {
    const int flags = FlagsOfMode(mode);
    if (flags < 0 || !path) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = OpenAt(AT_FDCWD, path, flags, 0666);
    if (fd < 0)
        return nullptr;
    FILE* stream = fdopen(fd, mode);
    if (!stream) {
        const int failure = errno;
        close(fd);
        errno = failure;
    }
    return stream;
}

// ---- Folders ---------------------------------------------------------------------------------

// A folder listed with the view's names: what is on disk first, then what only the view has.
struct ViewFolder {
    std::vector<struct dirent64> entries;
    std::size_t next = 0;
    DIR* onDisk = nullptr;  // kept for dirfd; null for a folder that exists only in the view
};

std::mutex foldersLock;
std::unordered_set<const void*> viewFolders;
std::atomic<int> viewFolderCount{0};

ViewFolder* AsViewFolder(DIR* dir) {
    if (viewFolderCount.load(std::memory_order_acquire) == 0 || !dir)
        return nullptr;
    const std::lock_guard<std::mutex> lock(foldersLock);
    return viewFolders.count(dir) ? reinterpret_cast<ViewFolder*>(dir) : nullptr;
}

void AddEntry(ViewFolder& folder, const std::string& relative, const char* name,
              unsigned char type) {
    struct dirent64 entry {};
    if (std::strlen(name) >= sizeof entry.d_name)
        return;
    entry.d_ino = InodeOf(relative + "/" + name);
    entry.d_off = static_cast<off64_t>(folder.entries.size() + 1);
    entry.d_reclen = sizeof entry;
    entry.d_type = type;
    std::strcpy(entry.d_name, name);
    folder.entries.push_back(entry);
}

// The view's listing of `relative` merged into `onDisk` (null: the view's alone), as a DIR the
// folder functions here know; null when the view has no such folder.
DIR* OpenViewFolder(View& view, const std::string& relative, DIR* onDisk) {
    std::vector<PathViewSource::Child> children;
    {
        const InsideView inside;
        if (!view.source->List(relative, &children))
            return nullptr;
    }
    auto folder = std::make_unique<ViewFolder>();
    std::unordered_set<std::string> seen;
    if (onDisk) {
        while (const struct dirent64* entry = KIV_REAL(readdir64)(onDisk)) {
            seen.insert(entry->d_name);
            folder->entries.push_back(*entry);
            folder->entries.back().d_off = static_cast<off64_t>(folder->entries.size());
        }
    } else {
        AddEntry(*folder, relative, ".", DT_DIR);
        AddEntry(*folder, relative, "..", DT_DIR);
    }
    for (const PathViewSource::Child& child : children) {
        if (seen.insert(child.name).second)
            AddEntry(*folder, relative, child.name.c_str(), child.isFolder ? DT_DIR : DT_REG);
    }
    folder->onDisk = onDisk;
    DIR* dir = reinterpret_cast<DIR*>(folder.release());
    const std::lock_guard<std::mutex> lock(foldersLock);
    viewFolders.insert(dir);
    viewFolderCount.fetch_add(1, std::memory_order_release);
    return dir;
}

DIR* OpenFolder(const char* path) {
    DIR* onDisk = KIV_REAL(opendir)(path);
    View* view = ConsultedView();
    if (!view || (!onDisk && errno != ENOENT))
        return onDisk;
    SavedErrno saved;
    std::string relative;
    if (!PlaceInView(*view, AT_FDCWD, path, &relative))
        return onDisk;
    DIR* merged = OpenViewFolder(*view, relative, onDisk);
    if (merged && onDisk)
        KIV_REAL(rewinddir)(onDisk);
    return merged ? merged : onDisk;
}

struct dirent64* ReadFolder(DIR* dir) {
    if (ViewFolder* folder = AsViewFolder(dir)) {
        if (folder->next >= folder->entries.size())
            return nullptr;
        return &folder->entries[folder->next++];
    }
    return KIV_REAL(readdir64)(dir);
}

int CloseFolder(DIR* dir) {
    ViewFolder* folder = AsViewFolder(dir);
    if (!folder)
        return KIV_REAL(closedir)(dir);
    {
        const std::lock_guard<std::mutex> lock(foldersLock);
        viewFolders.erase(dir);
        viewFolderCount.fetch_sub(1, std::memory_order_release);
    }
    DIR* onDisk = folder->onDisk;
    delete folder;
    return onDisk ? KIV_REAL(closedir)(onDisk) : 0;
}

int ScanFolder(const char* path, struct dirent64*** list, int (*filter)(const struct dirent64*),
               int (*compare)(const struct dirent64**, const struct dirent64**)) {
    DIR* dir = OpenFolder(path);
    if (!dir)
        return -1;
    std::vector<struct dirent64*> kept;
    bool failed = false;
    while (const struct dirent64* entry = ReadFolder(dir)) {
        if (filter && !filter(entry))
            continue;
        auto* copy = static_cast<struct dirent64*>(std::malloc(sizeof *entry));
        if (!copy) {
            failed = true;
            break;
        }
        std::memcpy(copy, entry, sizeof *entry);
        kept.push_back(copy);
    }
    CloseFolder(dir);
    auto* array = failed ? nullptr
                         : static_cast<struct dirent64**>(
                               std::malloc((kept.size() + 1) * sizeof(struct dirent64*)));
    if (!array) {
        for (struct dirent64* entry : kept)
            std::free(entry);
        errno = ENOMEM;
        return -1;
    }
    std::copy(kept.begin(), kept.end(), array);
    if (compare)
        std::qsort(array, kept.size(), sizeof *array,
                   reinterpret_cast<int (*)(const void*, const void*)>(compare));
    *list = array;
    return static_cast<int>(kept.size());
}

// ---- Canonical paths, native libraries --------------------------------------------------------

// The canonical path of a place the C library did not find, when the view has it.
bool CanonicalFromView(const char* path, std::string* canonical) {
    View* view = ConsultedView();
    std::string relative;
    std::uint64_t size = 0;
    SavedErrno saved;
    if (!view || !PlaceInView(*view, AT_FDCWD, path, &relative) ||
        FindInView(*view, relative, &size) == Kind::None)
        return false;
    *canonical = relative.empty() ? view->realFolder : view->realFolder + "/" + relative;
    if (canonical->empty())
        *canonical = "/";
    return true;
}

char* CanonicalPath(const char* path, char* resolved) {
    char* result = KIV_REAL(realpath)(path, resolved);
    if (result || errno != ENOENT)
        return result;
    std::string canonical;
    if (!CanonicalFromView(path, &canonical))
        return nullptr;
    if (canonical.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (!resolved)
        return strdup(canonical.c_str());
    std::memcpy(resolved, canonical.c_str(), canonical.size() + 1);
    return resolved;
}

// Native libraries of the view stay loaded under the name of their memory file, whose descriptor
// stays open so that a second load of the same place gets the same library.
std::mutex librariesLock;
std::map<std::string, std::string> loadedLibraries;

void* LoadLibraryFromView(const char* file, int mode) {
    View* view = ConsultedView();
    std::string relative;
    std::uint64_t size = 0;
    if (!view || (mode & RTLD_NOLOAD) || !std::strchr(file, '/') ||
        !PlaceInView(*view, AT_FDCWD, file, &relative))
        return nullptr;
    struct stat status;
    if (KIV_REAL(fstatat)(AT_FDCWD, file, &status, 0) == 0 || errno != ENOENT ||
        FindInView(*view, relative, &size, true) != Kind::File)
        return nullptr;
    const std::lock_guard<std::mutex> lock(librariesLock);
    auto known = loadedLibraries.find(relative);
    if (known == loadedLibraries.end()) {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t bytesSize = 0;
        if (!ReadViewed(*view, relative, &bytes, &bytesSize))
            return nullptr;
        // The dynamic linker maps what the headers say: a library cut short would end the
        // process at its first touch of a page past the end. Refused without mapping anything,
        // the dynamic linker's own report of the path on disk stands as the call's error.
        if (!ElfImage(bytes.get(), bytesSize).Loadable())
            return KIV_REAL(dlopen)(file, mode);
        const int fd = MemoryFileOf(*view, bytes.get(), bytesSize, 0);
        if (fd < 0)
            return nullptr;
        char name[32];
        std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
        known = loadedLibraries.emplace(relative, name).first;
    }
    return KIV_REAL(dlopen)(known->second.c_str(), mode);
}

// The name the view loaded the library `path` under, or empty when it loaded none there.
std::string ViewLibraryName(const char* path) {
    View* view = ConsultedView();
    std::string relative;
    if (!view || !PlaceInView(*view, AT_FDCWD, path, &relative))
        return {};
    const std::lock_guard<std::mutex> lock(librariesLock);
    const auto known = loadedLibraries.find(relative);
    return known == loadedLibraries.end() ? std::string() : known->second;
}

// Functions of the C library that the view answers, for runtimes that bind them by name.
constexpr const char* kFunctionNames[] = {
    "open",     "open64",    "openat",   "openat64", "creat",      "creat64",   "fopen",
    "fopen64",  "stat",      "stat64",   "lstat",    "lstat64",    "fstatat",   "fstatat64",
    "access",   "faccessat", "opendir",  "readdir",  "readdir64",  "readdir_r", "readdir64_r",
    "closedir", "rewinddir", "realpath", "readlink", "readlinkat", "mkdir",     nullptr};

}  // namespace

const char* const* PathViewFunctionNames() {
    return kFunctionNames;
}

bool PathViewAvailable() {
    return true;
}

bool LibraryLoaded(const std::string& path) {
    std::string name = path;
    void* handle = KIV_REAL(dlopen)(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle && !(name = ViewLibraryName(path.c_str())).empty())
        handle = KIV_REAL(dlopen)(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

bool ShowPathView(const std::string& folder, const std::string& timesFrom, PathViewSource* source,
                  std::string* error) {
    auto view = std::make_unique<View>();
    view->folder = NormalPath(folder);
    char canonical[PATH_MAX];
    if (!source || folder.empty() || folder[0] != '/' ||
        !KIV_REAL(realpath)(folder.c_str(), canonical) ||
        KIV_REAL(fstatat)(AT_FDCWD, timesFrom.c_str(), &view->times, 0) != 0) {
        if (error)
            *error = std::strerror(source && !folder.empty() && folder[0] == '/' ? errno : EINVAL);
        return false;
    }
    view->realFolder = NormalPath(canonical);
    view->source = source;
    View* expected = nullptr;
    if (!shownView.compare_exchange_strong(expected, view.get(), std::memory_order_acq_rel)) {
        if (error)
            *error = "a view is shown already";
        return false;
    }
    view.release();  // shown until the process ends
    return true;
}

}  // namespace kiv

// ---- The C library's names ------------------------------------------------------------------
// Every definition below keeps the C library's behaviour for everything the view does not show.

using kiv::OpenAt;

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = kiv::ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenAt(AT_FDCWD, path, flags, mode);
}

// The large-file names are the same functions here.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = kiv::ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenAt(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

int __open_2(const char* path, int flags) {
    return OpenAt(AT_FDCWD, path, flags, 0);
}
int __open64_2(const char* path, int flags) {
    return OpenAt(AT_FDCWD, path, flags, 0);
}
int __openat_2(int dirfd, const char* path, int flags) {
    return OpenAt(dirfd, path, flags, 0);
}
int __openat64_2(int dirfd, const char* path, int flags) {
    return OpenAt(dirfd, path, flags, 0);
}

int creat(const char* path, mode_t mode) {
    return OpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
    return OpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

FILE* fopen(const char* path, const char* mode) {
    if (!kiv::ConsultedView())
        return KIV_REAL(fopen)(path, mode);
    return kiv::OpenStream(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    return fopen(path, mode);
}

FILE* freopen(const char* path, const char* mode, FILE* stream) {
    if (!path || !kiv::ConsultedView())
        return KIV_REAL(freopen)(path, mode, stream);
    const int flags = kiv::FlagsOfMode(mode);
    const int fd = flags < 0 ? -1 : OpenAt(AT_FDCWD, path, flags, 0666);
    if (fd < 0) {
        std::fclose(stream);
        return nullptr;
    }
    // The stream takes the opened file over through its name; a new truncation changes nothing.
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    FILE* result = KIV_REAL(freopen)(name, mode, stream);
    const int failure = errno;
    close(fd);
    errno = failure;
    return result;
}
FILE* freopen64(const char* path, const char* mode, FILE* stream) {
    return freopen(path, mode, stream);
}

int stat(const char* path, struct stat* status) {
    return kiv::StatusAt(AT_FDCWD, path, status, 0);
}
int lstat(const char* path, struct stat* status) {
    return kiv::StatusAt(AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW);
}
int fstatat(int dirfd, const char* path, struct stat* status, int flags) {
    return kiv::StatusAt(dirfd, path, status, flags);
}
int stat64(const char* path, struct stat64* status) {
    return kiv::StatusAt(AT_FDCWD, path, reinterpret_cast<struct stat*>(status), 0);
}
int lstat64(const char* path, struct stat64* status) {
    return kiv::StatusAt(AT_FDCWD, path, reinterpret_cast<struct stat*>(status),
                         AT_SYMLINK_NOFOLLOW);
}
int fstatat64(int dirfd, const char* path, struct stat64* status, int flags) {
    return kiv::StatusAt(dirfd, path, reinterpret_cast<struct stat*>(status), flags);
}
// The entry points of programs built for C libraries before 2.33; the version is that of the
// structure, which has one layout here.
int __xstat(int, const char* path, struct stat* status) {
    return kiv::StatusAt(AT_FDCWD, path, status, 0);
}
int __lxstat(int, const char* path, struct stat* status) {
    return kiv::StatusAt(AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW);
}
int __fxstatat(int, int dirfd, const char* path, struct stat* status, int flags) {
    return kiv::StatusAt(dirfd, path, status, flags);
}
int __xstat64(int, const char* path, struct stat64* status) {
    return stat64(path, status);
}
int __lxstat64(int, const char* path, struct stat64* status) {
    return lstat64(path, status);
}
int __fxstatat64(int, int dirfd, const char* path, struct stat64* status, int flags) {
    return fstatat64(dirfd, path, status, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* status) {
    const int result = KIV_REAL(statx)(dirfd, path, flags, mask, status);
    if (result == 0 || errno != ENOENT)
        return result;
    struct stat viewed;
    if (kiv::StatusFromView(dirfd, path, &viewed) != 0)
        return -1;
    std::memset(status, 0, sizeof *status);
    status->stx_mask = STATX_BASIC_STATS;
    status->stx_blksize = static_cast<std::uint32_t>(viewed.st_blksize);
    status->stx_nlink = static_cast<std::uint32_t>(viewed.st_nlink);
    status->stx_uid = viewed.st_uid;
    status->stx_gid = viewed.st_gid;
    status->stx_mode = static_cast<std::uint16_t>(viewed.st_mode);
    status->stx_ino = viewed.st_ino;
    status->stx_size = static_cast<std::uint64_t>(viewed.st_size);
    status->stx_blocks = static_cast<std::uint64_t>(viewed.st_blocks);
    for (struct statx_timestamp* time :
         {&status->stx_atime, &status->stx_mtime, &status->stx_ctime}) {
        time->tv_sec = viewed.st_mtim.tv_sec;
        time->tv_nsec = static_cast<std::uint32_t>(viewed.st_mtim.tv_nsec);
    }
    status->stx_dev_major = major(viewed.st_dev);
    status->stx_dev_minor = minor(viewed.st_dev);
    return 0;
}

int faccessat(int dirfd, const char* path, int mode, int flags) {
    const int result = KIV_REAL(faccessat)(dirfd, path, mode, flags);
    if (result == 0 || errno != ENOENT)
        return result;
    struct stat viewed;
    if (kiv::StatusFromView(dirfd, path, &viewed) != 0)
        return -1;
    // Read-only files and searchable folders; a write would make a real file, so it may be done
    // where the view's folder may be written.
    if ((mode & X_OK) && !S_ISDIR(viewed.st_mode)) {
        errno = EACCES;
        return -1;
    }
    if (mode & W_OK) {
        const kiv::View* view = kiv::shownView.load(std::memory_order_acquire);
        return KIV_REAL(faccessat)(AT_FDCWD, view->folder.empty() ? "/" : view->folder.c_str(),
                                   W_OK, flags & AT_EACCESS);
    }
    return 0;
}
int access(const char* path, int mode) {
    return faccessat(AT_FDCWD, path, mode, 0);
}
int euidaccess(const char* path, int mode) {
    return faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}
int eaccess(const char* path, int mode) {
    return faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}

ssize_t readlinkat(int dirfd, const char* path, char* buffer, size_t size) {
    const ssize_t result = KIV_REAL(readlinkat)(dirfd, path, buffer, size);
    if (result >= 0 || errno != ENOENT)
        return result;
    struct stat viewed;
    if (kiv::StatusFromView(dirfd, path, &viewed) != 0)
        return -1;
    errno = EINVAL;  // it exists, and is no symbolic link
    return -1;
}
ssize_t readlink(const char* path, char* buffer, size_t size) {
    return readlinkat(AT_FDCWD, path, buffer, size);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    const int result = KIV_REAL(mkdirat)(dirfd, path, mode);
    if (result == 0 || errno != ENOENT)
        return result;
    // Below a folder that exists only in the view, the folders above are made first.
    kiv::View* view = kiv::ConsultedView();
    std::string relative;
    std::uint64_t size = 0;
    kiv::SavedErrno saved;
    if (!view || !kiv::PlaceInView(*view, dirfd, path, &relative))
        return -1;
    const std::size_t cut = relative.rfind('/');
    if (cut == std::string::npos ||
        kiv::FindInView(*view, relative.substr(0, cut), &size) != kiv::Kind::Folder ||
        !kiv::MakeFoldersOnDisk(*view, relative))
        return -1;
    saved.Keep();
    return KIV_REAL(mkdirat)(dirfd, path, mode);
}
int mkdir(const char* path, mode_t mode) {
    return mkdirat(AT_FDCWD, path, mode);
}

char* realpath(const char* path, char* resolved) {
    return kiv::CanonicalPath(path, resolved);
}
char* __realpath_chk(const char* path, char* resolved, size_t) {
    return kiv::CanonicalPath(path, resolved);
}
char* canonicalize_file_name(const char* path) {
    return kiv::CanonicalPath(path, nullptr);
}

DIR* opendir(const char* path) {
    return kiv::OpenFolder(path);
}
struct dirent* readdir(DIR* dir) {
    return reinterpret_cast<struct dirent*>(kiv::ReadFolder(dir));
}
struct dirent64* readdir64(DIR* dir) {
    return kiv::ReadFolder(dir);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
int readdir64_r(DIR* dir, struct dirent64* entry, struct dirent64** result) {
    if (!kiv::AsViewFolder(dir))
        return KIV_REAL(readdir64_r)(dir, entry, result);
    const struct dirent64* next = kiv::ReadFolder(dir);
    if (next)
        std::memcpy(entry, next, sizeof *entry);
    *result = next ? entry : nullptr;
    return 0;
}
int readdir_r(DIR* dir, struct dirent* entry, struct dirent** result) {
    return readdir64_r(dir, reinterpret_cast<struct dirent64*>(entry),
                       reinterpret_cast<struct dirent64**>(result));
}
#pragma GCC diagnostic pop

int closedir(DIR* dir) {
    return kiv::CloseFolder(dir);
}
void rewinddir(DIR* dir) {
    if (kiv::ViewFolder* folder = kiv::AsViewFolder(dir))
        folder->next = 0;
    else
        KIV_REAL(rewinddir)(dir);
}
long telldir(DIR* dir) {
    if (kiv::ViewFolder* folder = kiv::AsViewFolder(dir))
        return static_cast<long>(folder->next);
    return KIV_REAL(telldir)(dir);
}
void seekdir(DIR* dir, long position) {
    if (kiv::ViewFolder* folder = kiv::AsViewFolder(dir))
        folder->next =
            std::min(static_cast<std::size_t>(position < 0 ? 0 : position), folder->entries.size());
    else
        KIV_REAL(seekdir)(dir, position);
}
int dirfd(DIR* dir) {
    if (kiv::ViewFolder* folder = kiv::AsViewFolder(dir)) {
        if (folder->onDisk)
            return KIV_REAL(dirfd)(folder->onDisk);
        errno = ENOTSUP;
        return -1;
    }
    return KIV_REAL(dirfd)(dir);
}

int scandir64(const char* path, struct dirent64*** list, int (*filter)(const struct dirent64*),
              int (*compare)(const struct dirent64**, const struct dirent64**)) {
    if (!kiv::ConsultedView())
        return KIV_REAL(scandir64)(path, list, filter, compare);
    return kiv::ScanFolder(path, list, filter, compare);
}
int scandir(const char* path, struct dirent*** list, int (*filter)(const struct dirent*),
            int (*compare)(const struct dirent**, const struct dirent**)) {
    return scandir64(
        path, reinterpret_cast<struct dirent64***>(list),
        reinterpret_cast<int (*)(const struct dirent64*)>(filter),
        reinterpret_cast<int (*)(const struct dirent64**, const struct dirent64**)>(compare));
}

// glob reads folders through functions of its own; it is handed these.
int glob(const char* pattern, int flags, int (*onError)(const char*, int), glob_t* result) {
    if (kiv::ConsultedView() && !(flags & GLOB_ALTDIRFUNC)) {
        flags |= GLOB_ALTDIRFUNC;
        result->gl_opendir = [](const char* path) -> void* { return opendir(path); };
        result->gl_readdir = [](void* dir) { return readdir(static_cast<DIR*>(dir)); };
        result->gl_closedir = [](void* dir) { closedir(static_cast<DIR*>(dir)); };
        result->gl_stat = stat;
        result->gl_lstat = lstat;
    }
    return KIV_REAL(glob)(pattern, flags, onError, result);
}
// Here glob64 is glob under a second name, its structure glob_t's twin.
int glob64(const char* pattern, int flags, int (*onError)(const char*, int), glob64_t* result) {
    return glob(pattern, flags, onError, reinterpret_cast<glob_t*>(result));
}

void* dlopen(const char* file, int mode) {
    void* handle = KIV_REAL(dlopen)(file, mode);
    if (handle || !file)
        return handle;
    const int failure = errno;
    handle = kiv::LoadLibraryFromView(file, mode);
    if (!handle)
        errno = failure;
    return handle;
}

}  // extern "C"
