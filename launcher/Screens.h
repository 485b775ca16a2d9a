// The usage and version screens. Both name the loader by `programFileName`, its own file name.
#pragma once

#include <string>

namespace kiv {

// The screens' texts.
std::string UsageText(const std::string& programFileName);
std::string VersionText(const std::string& programFileName);

// The texts of the GNU requests, for standard output: --help (usage, options, settings, exit
// codes, where to read more) and --version (the name and the version on one line).
std::string HelpText(const std::string& programFileName);
std::string VersionLine();

// Debug mode: write the text to standard output. Otherwise: the message box "Usage" or "Version"
// with the information icon, which returns when the user closed it.
void ShowUsage(const std::string& programFileName);
void ShowVersion(const std::string& programFileName);

}  // namespace kiv
