// A .kiv archive opened as the loader opens it: its manifest read by the loader's own code, its
// configuration's private folders, and where probing finds the start assembly. Shared by
// `kivpack list` and `kivpack verify`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/ArchiveNames.h"
#include "config/Manifest.h"
#include "core/LaunchSettings.h"
#include "core/Status.h"

namespace kiv {

struct KivArchive {
    std::string Path;
    std::unique_ptr<ZipArchive> Zip;
    std::vector<ArchiveEntryInfo> Entries;
    // The manifest's values as the loader takes them (its defaults where it has none).
    LaunchSettingsRecord Settings;
    ManifestValues Manifest;
    bool ManifestFound = false;
    Status ManifestStatus = Status::Ok();  // a failure: the loader would stop with it
    // The configuration entry (Manifest.AppConfig) when the archive holds it.
    bool ConfigFound = false;
    Status ConfigStatus = Status::Ok();  // unreadable or malformed
    std::vector<std::string> PrivatePaths;
    // The entry probing finds for the start assembly.
    std::optional<std::string> StartEntry;
    // The archive's comment (its ZIP end record's): what kivpack create left out, and why.
    std::string Comment;
};

// Opens `path` and reads what a launch reads before the runtime starts. Fails, naming the file,
// only when it is missing or no ZIP archive at all; everything else is in the record.
Status OpenKivArchive(const std::string& path, KivArchive* kiv);

// Whether an entry name ends in ".dll" or ".exe" (letter case ignored).
bool LooksLikeAssembly(const std::string& entry);

}  // namespace kiv
