// The runtime's default machine security policy. The runtime we embed ships no policy file of its
// own, so this layer plays the runtime's installation and puts the default one in place.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

// The default machine policy: a complete XML document (a PolicyLevel with the usual named
// permission sets and the root code group "All_Code").
std::string_view DefaultMachinePolicy();

// When no file exists at `path`, creates the missing folders and writes the default machine
// policy there; the file appears complete or not at all. An existing file is never rewritten, also
// when it appears while this runs. Answers whether a file exists at `path` afterwards.
bool EnsureDefaultMachinePolicy(const std::string& path);

}  // namespace kiv
