// Where the bound runtime keeps its machine-wide security policy file.
#pragma once

#include <string>

#include "core/Status.h"

namespace kiv {

// What a located policy is for: a check reads it, a change (-i, -u) edits it.
enum class PolicyUse { Check, Change };

// The folder in which the runtime versions are installed: KIV_RUNTIME_ROOT exactly as given when it
// is set and not empty, else DefaultRuntimeRoot() (see UserDirs.h). False, with
// `root` emptied, when neither can be had.
bool ReadInstallRoot(std::string* root);

// The version of the bound runtime, read from the hosting library's text
// "v<major>.<minor>.<build>". False, with the three numbers untouched, when the library gives no
// version or a text of another form.
bool GetRuntimeVersion(int* major, int* minor, int* build);

// The policy file below `root` for the bound runtime: "<root>v<major>.<minor>.<build>/CONFIG/
// security.config" (with '\' on Windows). False, with `path` empty, when the runtime's version
// cannot be had.
bool PolicyFileBelow(const std::string& root, std::string* path);

// Finds the policy file for `use` into `path` and traces the runtime's location, the compression
// library's version, the runtime's version and the path:
// - KIV_RUNTIME_ROOT, when set, names the root, for every use; it must be an absolute folder.
// - Otherwise the user's own root (DefaultRuntimeRoot). A check of a user who has no policy file
//   there reads the machine-wide policy below `machineRoot` (MachineRuntimeRoot() unless given)
//   when that exists, and so does a check when no user root can be had (no HOME, no
//   XDG_DATA_HOME). A change always works on the user's own policy, never on the machine-wide one.
// - A policy is never looked for relative to the current folder.
// When the chosen user's or configured file does not exist yet, the runtime's default machine
// policy is written there first. A failure, with `path` empty, when the runtime's version cannot
// be had, KIV_RUNTIME_ROOT is relative, or no policy can be had at all (no user root and, for a
// check, no machine-wide policy).
Status LocatePolicyFile(PolicyUse use, std::string* path);
Status LocatePolicyFile(PolicyUse use, const std::string& machineRoot, std::string* path);

}  // namespace kiv
