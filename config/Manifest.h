// The archive's manifest: which assembly and type hold the entry point and which configuration
// file the application uses.
#pragma once

#include <cstdint>
#include <string>

#include "archive/ArchiveNames.h"
#include "core/Status.h"

namespace kiv {

class ZipArchive;
struct LaunchSettingsRecord;

// The largest manifest read; a real one holds a few hundred bytes.
inline constexpr std::int32_t kMaxManifestSize = 1 << 20;

// What the manifest gives besides the start assembly and type.
struct ManifestValues {
    std::string AppConfig;     // the configuration file's name (default "<assembly>.exe.config")
    std::string ManifestName;  // the manifest entry tried last
};

// Fills settings.AssemblyName (in its long display-name form), settings.TypeName,
// settings.KeepCallerFolder (the Start element's WorkingFolder: "Archive", the default, or
// "Caller") and `manifest` from the defaults (which settings.BaseFile and ArchiveName give) and
// the manifest in `archive` (null: none); only an absent manifest entry takes the defaults, one
// that cannot be read is a failure. A failure says what the report is to show.
Status ProcessManifest(ZipArchive* archive, LaunchSettingsRecord& settings,
                       ManifestValues& manifest);

}  // namespace kiv
