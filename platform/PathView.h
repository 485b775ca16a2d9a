// A read-only view of files that exist only in memory, laid over one folder of the file system for
// every caller inside this process: the program itself, the runtime and any native library it
// loads.
//
// A path below the folder that does not exist on disk, but names a file or folder of the view,
// behaves as if the view had been unpacked there: it opens for reading (each open has an offset of
// its own and may be mapped), it has a status (a regular read-only file of the view's size, or a
// folder, with the times of the file the view comes from), folders list the view's names merged
// with what is really on disk, a native library in the view loads, and its canonical path is
// itself. What exists on disk always wins. Opening such a path for writing works on disk: the
// missing folders are made, and a file opened for update without truncation gets the view's bytes
// first, so the real file then wins with the program's change.
//
// Nothing is ever written to disk but what the program writes; the bytes of an opened file live in
// an anonymous memory file that goes with its last descriptor.
//
// Not covered: child processes, changing the current folder into a folder that exists only in the
// view, and file-tree walks of the C library that open folders internally (nftw, fts); a native
// library that the dynamic linker must find by itself (a dependency of another) is looked for on
// disk only.
//
// Where the system offers no way to do this, ShowPathView fails and nothing changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// What the view shows. `relative` always names a place below the view's folder in a normal form:
// parts separated by '/', none of them empty, "." or "..", no separator at either end; "" is the
// folder itself. Every operation may be called on any thread, several at once, and must not
// itself open, list or examine paths below the view's folder.
class PathViewSource {
  public:
    virtual ~PathViewSource() = default;

    // Whether `relative` is a file of the view; its size goes into `size`.
    virtual bool FindFile(std::string_view relative, std::uint64_t* size) = 0;

    // Whether `relative` is a folder of the view ("" always is).
    virtual bool IsFolder(std::string_view relative) = 0;

    struct Child {
        std::string name;  // one part, as the view spells it
        bool isFolder = false;
    };
    // The files and folders directly in the view's folder `relative`; false when it is no folder of
    // the view.
    virtual bool List(std::string_view relative, std::vector<Child>* children) = 0;

    // The whole content of the file `relative` into `bytes` (`size` of them). False when it cannot
    // be read; the source says why where its owner learns of failures.
    virtual bool Read(std::string_view relative, std::unique_ptr<unsigned char[]>* bytes,
                      std::size_t* size) = 0;
};

// Whether this system can show a view at all.
bool PathViewAvailable();

// Lays `source` over the existing folder `folder` (an absolute path) until the process ends; its
// files get the owner and times of the file `timesFrom`. `source` must live as long. Call once,
// before the threads that use the view exist. False, with the reason in `error`, when the system
// cannot show a view or the folder is not there; nothing is shown then.
bool ShowPathView(const std::string& folder, const std::string& timesFrom, PathViewSource* source,
                  std::string* error);

// While one exists, the calling thread sees the disk alone, for work on files that it already
// holds in memory under their names (the runtime opens an image from memory under the path it
// would have on disk, and looks at that path, which must not read the same bytes once more).
class DiskOnlyScope {
  public:
    DiskOnlyScope();
    ~DiskOnlyScope();
    DiskOnlyScope(const DiskOnlyScope&) = delete;
    DiskOnlyScope& operator=(const DiskOnlyScope&) = delete;

  private:
    bool m_was;
};

// Whether a DiskOnlyScope exists on the calling thread.
bool DiskOnlyOnThisThread();

// Until the next call on the calling thread, the view shows that thread no file whose name (the
// last part of its path) is one of `fileNames` (letters A-Z folded); an empty list shows all again.
// For a runtime whose own search must not find in the view what its host refused to supply.
void HideFromViewOnThisThread(std::vector<std::string> fileNames);

// Whether the view hides `fileName` (one part of a path) from the calling thread.
bool HiddenFromViewOnThisThread(std::string_view fileName);

// Whether the native library at `path` (an absolute path: a file on disk, or one of the view that
// the view loaded) is loaded in this process now. Loads nothing. Always false where no view can
// be shown.
bool LibraryLoaded(const std::string& path);

// The names the view takes the place of in the C library, for a runtime that binds functions of
// the C library by name and would otherwise pass the view by (null-terminated list).
const char* const* PathViewFunctionNames();

}  // namespace kiv
