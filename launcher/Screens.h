// The usage and version screens. Both name the loader by LaunchSettings.ProgramFileName.
#pragma once

#include <string>

// The screens' texts.
std::string UsageText();
std::string VersionText();

// Debug mode: write the text to standard output. Otherwise: the message box "Usage" or "Version"
// with the information icon, which returns when the user closed it.
void ShowUsage();
void ShowVersion();
