// New temporary files under names nobody else holds.
#pragma once

#include <cstdio>
#include <string>

// The folder for temporary files: $TMPDIR when set and not empty, else "/tmp"; without a
// trailing '/'.
std::string TemporaryFolder();

// Creates a new file "<folder>/<prefix>XXXXXX" (the X's replaced to make a name that did not
// exist), readable and writable by its owner only, and opens it for binary writing. On success
// `path` receives its name and the caller owns the stream (fclose) and the file. On failure the
// result is null, `path` receives the pattern, `error` the errno value, and no file remains.
std::FILE* CreateTemporaryFile(const std::string& folder, const std::string& prefix,
                               std::string* path, int* error);
