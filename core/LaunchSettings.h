// The record of one launch: what the command line and the manifest say. The run sequence owns it
// and hands it to the steps; filled on the main thread before the runtime starts and only read
// afterwards. (The debug flag is process-wide: core/ProcessState.h.)
#pragma once

#include <string>

#include "platform/Com.h"

namespace kiv {

struct LaunchSettingsRecord {
    bool ListenerEnabled = false;     // -l: only recorded into the file association's command
    std::string ProgramFileName;      // the loader's own file name (base name and extension)
    std::string ArchiveFileName;      // the archive argument exactly as given
    std::string BaseFilePath;         // its folder, up to and including the last '/', or empty
    std::string BaseFile;             // its base name: no folder, no extension
    std::string BaseFileExtension;    // its extension without the dot, or empty
    std::string ArchiveName;          // its file name as it stands after BaseFilePath
    SAFEARRAY* Parameters = nullptr;  // the application's arguments; destroyed by Teardown
    std::string AssemblyName;         // the start assembly (from the manifest)
    std::string TypeName;             // the start type (from the manifest)
    std::string CallerFolder;         // the current directory the loader was started in
    bool KeepCallerFolder = false;    // the program runs there (the manifest's WorkingFolder)
};

}  // namespace kiv
