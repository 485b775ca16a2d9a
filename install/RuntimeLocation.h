// Where the bound runtime keeps its machine-wide security policy file.
#pragma once

#include <string>

#include "core/Status.h"

namespace kiv {

// The folder in which the runtime versions are installed: KIV_RUNTIME_ROOT exactly as given when it
// is set and not empty, else DefaultRuntimeRoot() (see UserDirs.h). False, with
// `root` emptied, when neither can be had.
bool ReadInstallRoot(std::string* root);

// The version of the bound runtime, read from the hosting library's text
// "v<major>.<minor>.<build>". False, with the three numbers untouched, when the library gives no
// version or a text of another form.
bool GetRuntimeVersion(int* major, int* minor, int* build);

// Forms the policy file's path "<root>v<major>.<minor>.<build>/CONFIG/security.config" (with '\'
// on Windows) into `path`
// and traces the runtime's location, the compression library's version, the runtime's version and
// the path. When no file is there yet, the runtime's default machine policy is written first (not
// for a root that could not be read: a relative path would land in the current folder). A failure
// when the runtime's version cannot be had; then `path` is empty.
Status LocatePolicyFile(std::string* path);

}  // namespace kiv
