#include "archive/ArchiveView.h"

#include <utility>

#include "archive/Archive.h"
#include "archive/EntryIndex.h"
#include "core/Diagnostics.h"
#include "platform/Ascii.h"

namespace kiv {

namespace {

// Folds as the archive's lookup does, so "Lib\A.dll" and "lib/a.dll" give one key; bytes outside
// A-Z stay as they are, whatever the locale.
char FoldByte(char c) {
    if (c == '\\')
        return '/';
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        c = FoldByte(c);
    return folded;
}

// Looks for '/' only, so backslashes must have been replaced before; the result points into
// `path`.
std::string_view LastPart(std::string_view path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// "a/b/c" gives "a/b" and "a" gives the empty root, which is what ends the upward loops below.
std::string_view FolderOf(std::string_view path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
}

}  // namespace

bool IsVisibleEntryName(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return false;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    // A folder's entry ends with its separator; every other part must be a real name.
    std::string_view rest = name;
    // Just one separator goes: "a//" still leaves an empty part and is refused, and so is "/"
    // alone.
    if (rest.back() == '/' || rest.back() == '\\')
        rest.remove_suffix(1);
    while (true) {
        std::size_t cut = 0;
        while (cut < rest.size() && rest[cut] != '/' && rest[cut] != '\\')
            ++cut;
        const std::string_view part = rest.substr(0, cut);
        if (part.empty() || part == "." || part == "..")
            return false;
        // Must come before the removal below, which would otherwise step past the end.
        if (cut == rest.size())
            return true;
        rest.remove_prefix(cut + 1);
    }
}

ArchiveFolderView::ArchiveFolderView(ZipArchive* archive, std::uint64_t maxSize,
                                     std::uint64_t maxAssemblySize)
    : m_archive(archive), m_maxSize(maxSize), m_maxAssemblySize(maxAssemblySize) {}

namespace {

// A visible stored name with '/' as its separator and without the '/' that ends a folder's entry.
std::string Spelled(std::string_view stored, bool* folder) {
    // Expects a name that passed IsVisibleEntryName: back() needs at least one byte.
    std::string spelled(stored);
    for (char& c : spelled) {
        if (c == '\\')
            c = '/';
    }
    *folder = spelled.back() == '/';
    if (*folder)
        spelled.pop_back();
    return spelled;
}

// What the runtime would load as an assembly from the view.
bool IsAssemblyName(std::string_view stored) {
    // Without this the subtraction below would wrap for short names.
    if (stored.size() < 4)
        return false;
    const std::string_view extension = stored.substr(stored.size() - 4);
    return EqualsIgnoringAsciiCase(extension, ".dll") || EqualsIgnoringAsciiCase(extension, ".exe");
}

}  // namespace

bool ArchiveFolderView::FindEntry(std::string_view relative, std::string* stored,
                                  std::uint64_t* size) {
    if (relative.empty() || relative.size() > kMaxEntryNameLength)
        return false;
    const std::string name(relative);
    return FindArchiveEntry(m_archive, name.c_str(), stored, size) && IsVisibleEntryName(*stored) &&
           stored->back() != '/' && stored->back() != '\\';
}

bool ArchiveFolderView::FindFile(std::string_view relative, std::uint64_t* size) {
    std::string stored;
    return FindEntry(relative, &stored, size);
}

void ArchiveFolderView::IndexFolders() {
    m_folders.insert("");
    // Names come grouped by folder: a folder already added is not folded again.
    std::string last;
    ForEachArchiveEntry(m_archive, [this, &last](std::string_view stored, std::uint64_t) {
        if (stored.size() > kMaxEntryNameLength || !IsVisibleEntryName(stored))
            return;
        bool folder = false;
        const std::string spelled = Spelled(stored, &folder);
        std::string_view place = folder ? std::string_view(spelled) : FolderOf(spelled);
        if (place == last)
            return;
        last = std::string(place);
        for (std::string folded = Folded(place); !folded.empty();
             folded.resize(FolderOf(folded).size())) {
            if (!m_folders.insert(folded).second)
                break;  // and so are the folders above it
        }
    });
}

bool ArchiveFolderView::IsFolder(std::string_view relative) {
    std::call_once(m_foldersIndexed, [this] { IndexFolders(); });
    return m_folders.count(Folded(relative)) != 0;
}

void ArchiveFolderView::IndexContents() {
    std::unordered_set<std::string> seen;  // folded places already shown
    ForEachArchiveEntry(m_archive, [this, &seen](std::string_view stored, std::uint64_t) {
        if (stored.size() > kMaxEntryNameLength || !IsVisibleEntryName(stored))
            return;
        bool folder = false;
        std::string spelled = Spelled(stored, &folder);
        // Each place once, with its first spelling; the folders above it first.
        bool isFolder = folder;
        for (std::string_view place = spelled; !place.empty(); place = FolderOf(place)) {
            if (!seen.insert(Folded(place)).second)
                break;
            m_contents[Folded(FolderOf(place))].push_back({std::string(LastPart(place)), isFolder});
            isFolder = true;
        }
    });
}

bool ArchiveFolderView::List(std::string_view relative, std::vector<Child>* children) {
    if (!IsFolder(relative))
        return false;
    std::call_once(m_contentsIndexed, [this] { IndexContents(); });
    const auto found = m_contents.find(Folded(relative));
    if (found == m_contents.end())
        children->clear();
    else
        *children = found->second;
    return true;
}

bool ArchiveFolderView::Read(std::string_view relative, std::unique_ptr<unsigned char[]>* bytes,
                             std::size_t* size) {
    std::string stored;
    if (!FindEntry(relative, &stored, nullptr))
        return false;
    const std::uint64_t limit = IsAssemblyName(stored) ? m_maxAssemblySize : m_maxSize;
    EntryBuffer entry;
    std::int32_t read = -1;
    if (Status outcome =
            ReadLimitedEntry(m_archive, stored, limit, "The archive entry", &entry, &read);
        !outcome.IsOk()) {
        TraceDebug("KIV %s", outcome.Message().c_str());
        return false;
    }
    *bytes = std::move(entry);
    *size = static_cast<std::size_t>(read);
    return true;
}

}  // namespace kiv
