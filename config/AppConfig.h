// The application's configuration: found beside the archive or copied out of it, published in the
// shared blocks for the managed side, and read for its private probing directories.
//
// Threads: everything here is written on the main thread before the runtime starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/SharedBlock.h"
#include "core/Status.h"

namespace kiv {

class ZipArchive;
struct LaunchSettingsRecord;

// The largest application configuration read, beside the archive or in it; real ones stay far
// below it.
inline constexpr std::uint64_t kMaxAppConfigSize = 16u << 20;

// The application's configuration as ProcessAppConfig prepared it for the runtime. It owns what it
// published: the temporary copy of a configuration that came from inside the archive and both
// shared blocks, which Release and the destructor remove.
struct AppConfiguration {
    // The configuration file handed to the runtime, or empty.
    std::string AppConfigPath;
    // The bytes published in the content block and their number.
    std::unique_ptr<unsigned char[]> AppConfigContent;
    std::uint32_t AppConfigLength = 0;
    // True once AppConfigPath names a temporary copy that Release deletes.
    bool AppConfigIsTemporary = false;
    // The private probing directories, in the order privatePath names them. They are only ever
    // used as prefixes of archive entry names.
    std::vector<std::string> PrivatePaths;
    // The two published blocks (name block, content block).
    std::unique_ptr<SharedBlock> AppConfigNameBlock;
    std::unique_ptr<SharedBlock> AppConfigContentBlock;

    AppConfiguration() = default;
    AppConfiguration(const AppConfiguration&) = delete;
    AppConfiguration& operator=(const AppConfiguration&) = delete;
    ~AppConfiguration() { Release(); }

    // Teardown's share: closes the name block then the content block, frees the content, deletes
    // the temporary copy if it still exists. Safe to call any number of times, also from an exit
    // handler.
    void Release();
};

// Finds the configuration named `appConfig` beside the archive, else takes the archive's entry of
// that name (an entry that exists but cannot be read is a failure), publishes both shared blocks
// and fills PrivatePaths from the configuration's privatePath, all into `config`. An entry is
// handed to the runtime under its name beside the archive when `entriesShownBeside` (the archive
// will be seen as its unpacked folder, so a program that saves its configuration writes a real
// file there, which wins on the next start), else through a new temporary copy. Reads `archive` (null: none) and `settings`
// (BaseFilePath, AssemblyName). A failure says what the report is to show; whatever was set up
// before it stays for Release. A second call first releases what the first set up.
Status ProcessAppConfig(ZipArchive* archive, const LaunchSettingsRecord& settings,
                        const std::string& appConfig, bool entriesShownBeside,
                        AppConfiguration& config);

// The private probing directories that the configuration `bytes` (the content of the file or
// entry `name`, as the report of a failure names it: "Tool.kiv!Tool.exe.config" for an entry)
// names in its privatePath, parsed and split as ProcessAppConfig does, into `paths`
// (emptied first). A document that does not parse is the failure ProcessAppConfig reports for it.
Status ReadPrivatePaths(const std::string& bytes, const std::string& name,
                        std::vector<std::string>* paths);

// Removes what launches that ended without releasing their configuration (killed) left behind:
// their shared blocks and their temporary copies in the temporary folder. What running launches
// hold stays. Call before this launch prepares its own. Answers how many objects and files went.
int RemoveAbandonedConfigurations();

// Appends the pieces of `text` between occurrences of `delimiter` ("," when empty) to `list`:
// non-empty pieces (trimmed of blank, tab, LF, VT, FF and CR when `trim` is set, and kept even if
// that leaves them empty), empty pieces only when `keepEmpty` is set; an empty remainder after the
// last delimiter is never appended.
void SplitList(const std::string& text, const std::string& delimiter,
               std::vector<std::string>& list, bool keepEmpty, bool trim);

}  // namespace kiv
