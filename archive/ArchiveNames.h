// What names an archive and its parts, for the loader and the packer alike: the archive argument
// split into folder, base name and extension, the manifest and configuration names those give,
// and how entry names compare. Both programs take these from here, so what the packer predicts is
// what the loader does.
#pragma once

#include <string>
#include <string_view>

#include "platform/Ascii.h"

namespace kiv {

struct LaunchSettingsRecord;

struct PathParts {
    std::string folder;     // up to and including the last '/', or empty
    std::string baseName;   // the name without its extension
    std::string extension;  // after the name's last dot, without the dot, or empty
};

// Splits a path at its last '/' and at the last dot of the name after it. The search is aware of
// the multibyte characters of the locale's charset.
PathParts SplitPath(const std::string& path);

// The file name of a path: its base name, a dot and its extension; that is the name after the
// folder exactly as it stands, so ".kiv" stays ".kiv" and "Tool." stays "Tool.".
std::string FileNameOf(const std::string& path);

// Fills the archive's names in `settings` from the archive argument as given: ArchiveFileName,
// BaseFilePath, BaseFile, BaseFileExtension and ArchiveName.
void NameArchive(const std::string& archiveArgument, LaunchSettingsRecord& settings);

// The manifest entry read when the archive holds none named after itself ("<archive>.manifest"):
// a manifest under this name keeps working when the archive is renamed.
inline constexpr char kFallbackManifestName[] = "KIV.manifest";

// The manifest entry named after the archive's file name: "Tool.kiv.manifest" for "Tool.kiv".
std::string NamedManifestOf(const std::string& archiveName);

// The configuration a start assembly of this simple name uses when the manifest names none:
// "Tool.exe.config" for "Tool".
std::string DefaultAppConfigOf(const std::string& assemblyName);

// An entry name's byte as names compare: A-Z and a-z alike, '\' the same as '/'.
constexpr char FoldEntryNameByte(char c) {
    return c == '\\' ? '/' : ToUpperAscii(c);
}

// The entry name with every byte folded: two names match when their folded forms are equal.
std::string FoldedEntryName(std::string_view name);

// Whether two entry names name the same entry for the archive reader.
bool SameEntryName(std::string_view a, std::string_view b);

}  // namespace kiv
