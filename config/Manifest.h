// The archive's manifest: which assembly and type hold the entry point and which configuration
// file the application uses.
#pragma once

#include <string>

// The configuration file's name (default "<BaseFile>.exe.config"); read by ProcessAppConfig.
extern std::string AppConfig;
// The manifest entry tried last.
extern std::string ManifestName;

// Fills LaunchSettings.AssemblyName (in its long display-name form), LaunchSettings.TypeName,
// LaunchSettings.KeepCallerFolder (the Start element's WorkingFolder: "Archive", the default, or
// "Caller") and AppConfig from the defaults and the manifest in Archive.
// Returns 0 to go on, else the result of the error report (1).
int ProcessManifest();
