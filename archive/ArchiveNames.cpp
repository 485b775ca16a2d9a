#include "archive/ArchiveNames.h"

#include <cwchar>

#include "core/LaunchSettings.h"
#include "platform/FileSystem.h"

namespace kiv {

PathParts SplitPath(const std::string& path) {
    // Walk character by character, so that a byte inside a multibyte character never counts as
    // a separator or a dot.
    std::size_t lastSeparator = std::string::npos;
    std::size_t lastDot = std::string::npos;
    std::mbstate_t state{};
    std::size_t position = 0;
    while (position < path.size()) {
        std::size_t n = std::mbrlen(path.data() + position, path.size() - position, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
            state = std::mbstate_t{};
            n = 1;
        }
        if (n == 1 && IsPathSeparator(path[position]))
            lastSeparator = position;
        if (n == 1 && path[position] == '.')
            lastDot = position;
        position += n;
    }

    PathParts parts;
    const std::size_t nameStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
    parts.folder = path.substr(0, nameStart);
    if (lastDot != std::string::npos && lastDot >= nameStart) {
        parts.baseName = path.substr(nameStart, lastDot - nameStart);
        parts.extension = path.substr(lastDot + 1);
    } else {
        parts.baseName = path.substr(nameStart);
    }
    return parts;
}

std::string FileNameOf(const std::string& path) {
    // Joining base name and extension with the dot only when both exist would turn ".kiv" into
    // "kiv" and "Tool." into "Tool": other files. The name as it stands is the same join otherwise.
    return path.substr(SplitPath(path).folder.size());
}

void NameArchive(const std::string& archiveArgument, LaunchSettingsRecord& settings) {
    PathParts parts = SplitPath(archiveArgument);
    settings.ArchiveFileName = archiveArgument;
    settings.ArchiveName = archiveArgument.substr(parts.folder.size());
    settings.BaseFilePath = std::move(parts.folder);
    settings.BaseFile = std::move(parts.baseName);
    settings.BaseFileExtension = std::move(parts.extension);
}

std::string NamedManifestOf(const std::string& archiveName) {
    return archiveName + ".manifest";
}

std::string DefaultAppConfigOf(const std::string& assemblyName) {
    return assemblyName + ".exe.config";
}

std::string FoldedEntryName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        c = FoldEntryNameByte(c);
    return folded;
}

bool SameEntryName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldEntryNameByte(a[i]) != FoldEntryNameByte(b[i]))
            return false;
    }
    return true;
}

}  // namespace kiv
