// The archive's entries as the files and folders they would be if the archive were unpacked into
// its folder: what the path view shows of it (platform/PathView.h).
//
// Only names that stay inside the folder are shown: relative names ('/' and '\' alike) whose parts
// are neither empty, "." nor "..", with no drive letter ("C:") in front and no zero byte; an entry
// named with a '/' at its end is a folder, and every folder above an entry is implied. Names are
// matched as the archive matches them (letters A-Z folded); of several entries with one name the
// first in the archive's directory wins, as it does for a lookup.
//
// Threads: any number of calls at once; the index of names is built on the first call that needs
// it, not before, so a launch that asks nothing of the view pays nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/PathView.h"

namespace kiv {

class ZipArchive;

// The largest entry the view reads (a file a program opens); a larger one reads as damaged.
inline constexpr std::uint64_t kMaxViewedEntrySize = 256u << 20;

// Whether the stored entry name `name` is shown by the view (see above).
bool IsVisibleEntryName(std::string_view name);

class ArchiveFolderView final : public PathViewSource {
  public:
    // `archive` must stay open for as long as the view is used. Entries of more than `maxSize`
    // bytes are not read, nor assemblies (names ending in .dll or .exe, any letter case) of more
    // than `maxAssemblySize`: the runtime, refused an assembly by name, looks for its file next.
    ArchiveFolderView(ZipArchive* archive, std::uint64_t maxSize, std::uint64_t maxAssemblySize);
    ArchiveFolderView(const ArchiveFolderView&) = delete;
    ArchiveFolderView& operator=(const ArchiveFolderView&) = delete;

    // A lookup in the archive's own index of names: costs the same in any archive.
    bool FindFile(std::string_view relative, std::uint64_t* size) override;
    // The first question about folders walks the archive's directory once for them.
    bool IsFolder(std::string_view relative) override;
    // The first listing walks the directory once more for every folder's content.
    bool List(std::string_view relative, std::vector<Child>* children) override;
    // A failure is traced in debug mode with the entry's name and why.
    bool Read(std::string_view relative, std::unique_ptr<unsigned char[]>* bytes,
              std::size_t* size) override;

  private:
    // The visible entry a lookup of `relative` finds: its stored name and size.
    bool FindEntry(std::string_view relative, std::string* stored, std::uint64_t* size);
    void IndexFolders();
    void IndexContents();

    ZipArchive* m_archive;
    std::uint64_t m_maxSize;
    std::uint64_t m_maxAssemblySize;
    std::once_flag m_foldersIndexed;
    std::unordered_set<std::string> m_folders;  // folded; "" is the root
    std::once_flag m_contentsIndexed;
    // Folded folder -> its children as the first entry spells them.
    std::unordered_map<std::string, std::vector<Child>> m_contents;
};

}  // namespace kiv
