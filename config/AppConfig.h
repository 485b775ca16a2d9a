// The application's configuration: found beside the archive or copied out of it, published in the
// shared blocks for the managed side, and read for its private probing directories.
//
// Threads: everything here is written on the main thread before the runtime starts; afterwards
// PrivatePaths is only read (by probing, on the runtime's threads).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/SharedBlock.h"

// The configuration file handed to the runtime, or empty.
extern std::string AppConfigPath;
// The bytes published in the content block and their number.
extern std::unique_ptr<unsigned char[]> AppConfigContent;
extern std::uint32_t AppConfigLength;
// True once AppConfigPath names a temporary copy that teardown deletes.
extern bool AppConfigIsTemporary;
// The private probing directories, in the order privatePath names them. They are only ever used
// as prefixes of archive entry names.
extern std::vector<std::string> PrivatePaths;
// The two published blocks (name block, content block); closed by teardown.
extern std::unique_ptr<SharedBlock> AppConfigNameBlock;
extern std::unique_ptr<SharedBlock> AppConfigContentBlock;

// Finds the configuration named by AppConfig (config/Manifest.h) beside the archive, or copies the
// archive's entry of that name to a new temporary file, publishes both shared blocks and fills
// PrivatePaths from the configuration's privatePath. Reads Archive and LaunchSettings
// (BaseFilePath, AssemblyName). Returns 0 to go on, else the result of the error report (1);
// whatever was set up before a failure stays for ReleaseAppConfig. A second call first releases
// what the first set up.
int ProcessAppConfig();

// Appends the pieces of `text` between occurrences of `delimiter` ("," when empty) to `list`:
// non-empty pieces (trimmed of blank, tab, LF, VT, FF and CR when `trim` is set, and kept even if
// that leaves them empty), empty pieces only when `keepEmpty` is set; an empty remainder after the
// last delimiter is never appended.
void SplitList(const std::string& text, const std::string& delimiter,
               std::vector<std::string>& list, bool keepEmpty, bool trim);

// Teardown's share: closes the name block then the content block, frees the content, deletes the
// temporary copy if it still exists. Safe to call any number of times, also from an exit handler.
void ReleaseAppConfig();
