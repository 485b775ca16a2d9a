// New temporary files under names nobody else holds.
#pragma once

#include <cstdio>
#include <string>
#include <system_error>

namespace kiv {

// The folder for temporary files as the system names it (on POSIX systems $TMPDIR when set and not
// empty, else "/tmp"); without a trailing separator.
std::string TemporaryFolder();

// Creates a new file "<folder>/<prefix>XXXXXX" (the X's replaced to make a name that did not
// exist), readable and writable by its owner only, and opens it for binary writing. On success
// `path` receives its name and the caller owns the stream (fclose) and the file. On failure the
// result is null, `path` receives the pattern, `error` the reason, and no file remains; on success
// `error` is emptied.
std::FILE* CreateTemporaryFile(const std::string& folder, const std::string& prefix,
                               std::string* path, std::error_code* error);

}  // namespace kiv
