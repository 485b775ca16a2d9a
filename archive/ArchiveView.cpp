#include "archive/ArchiveView.h"

#include <utility>

#include "archive/Archive.h"
#include "core/Diagnostics.h"

namespace kiv {

namespace {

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

std::string_view LastPart(std::string_view path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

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
    if (rest.back() == '/' || rest.back() == '\\')
        rest.remove_suffix(1);
    while (true) {
        std::size_t cut = 0;
        while (cut < rest.size() && rest[cut] != '/' && rest[cut] != '\\')
            ++cut;
        const std::string_view part = rest.substr(0, cut);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (cut == rest.size())
            return true;
        rest.remove_prefix(cut + 1);
    }
}

ArchiveFolderView::ArchiveFolderView(ZipArchive* archive, std::uint64_t maxSize)
    : archive_(archive), maxSize_(maxSize) {}

ArchiveFolderView::Node* ArchiveFolderView::AddFolders(const std::string& folded,
                                                       const std::string& spelled) {
    const auto known = nodes_.find(folded);
    if (known != nodes_.end())
        return known->second.kind == Kind::Folder ? &known->second : nullptr;
    Node* parent = AddFolders(std::string(FolderOf(folded)), std::string(FolderOf(spelled)));
    if (!parent)
        return nullptr;  // a file of that name came first
    parent->children.push_back({std::string(LastPart(spelled)), true});
    Node& folder = nodes_[folded];  // references stay valid however the map grows
    folder.kind = Kind::Folder;
    folder.name = spelled;
    return &folder;
}

void ArchiveFolderView::BuildIndex() {
    nodes_[""].kind = Kind::Folder;
    const std::vector<ArchiveEntryInfo> entries = ListArchiveEntries(archive_);
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const ArchiveEntryInfo& entry = entries[position];
        if (!IsVisibleEntryName(entry.Name))
            continue;
        std::string spelled = entry.Name;
        for (char& c : spelled) {
            if (c == '\\')
                c = '/';
        }
        const bool folder = spelled.back() == '/';
        if (folder)
            spelled.pop_back();
        const std::string folded = Folded(spelled);
        if (folder) {
            AddFolders(folded, spelled);
            continue;
        }
        if (nodes_.count(folded))
            continue;  // the first entry of a name wins
        Node* parent = AddFolders(std::string(FolderOf(folded)), std::string(FolderOf(spelled)));
        if (!parent)
            continue;
        parent->children.push_back({std::string(LastPart(spelled)), false});
        Node& file = nodes_[folded];
        file.kind = Kind::File;
        file.position = position;
        file.size = entry.Size;
        file.name = std::move(spelled);
    }
}

const ArchiveFolderView::Node* ArchiveFolderView::NodeOf(std::string_view relative) {
    std::call_once(indexed_, [this] { BuildIndex(); });
    const auto found = nodes_.find(Folded(relative));
    return found == nodes_.end() ? nullptr : &found->second;
}

PathViewSource::Kind ArchiveFolderView::Find(std::string_view relative, std::uint64_t* size) {
    const Node* node = NodeOf(relative);
    if (!node)
        return Kind::None;
    *size = node->size;
    return node->kind;
}

bool ArchiveFolderView::List(std::string_view relative, std::vector<Child>* children) {
    const Node* node = NodeOf(relative);
    if (!node || node->kind != Kind::Folder)
        return false;
    *children = node->children;
    return true;
}

bool ArchiveFolderView::Read(std::string_view relative, std::unique_ptr<unsigned char[]>* bytes,
                             std::size_t* size) {
    const Node* node = NodeOf(relative);
    if (!node || node->kind != Kind::File)
        return false;
    if (node->size > maxSize_) {
        TraceDebug("KIV The archive entry \"%s\" is larger than the limit of %llu bytes\n",
                   node->name.c_str(), static_cast<unsigned long long>(maxSize_));
        return false;
    }
    std::int32_t read = -1;
    EntryBuffer entry = ReadArchiveEntryAt(archive_, node->position, &read);
    if (!entry) {
        TraceDebug("KIV Unable to read the archive entry \"%s\"\n", node->name.c_str());
        return false;
    }
    *bytes = std::move(entry);
    *size = static_cast<std::size_t>(read);
    return true;
}

}  // namespace kiv
