// New temporary files under names nobody else holds.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace kiv {

// The folder for temporary files as the system names it (on POSIX systems $TMPDIR when set and not
// empty, else "/tmp"; on Windows GetTempPath's: %TMP%, %TEMP%, ...); without a trailing separator.
std::string TemporaryFolder();

// Creates a new file "<folder>/<prefix>.<process id>.XXXXXX" (the X's replaced to make a name that
// did not exist), readable and writable by its owner only, and opens it for binary writing. On
// success `path` receives its name and the caller owns the stream (fclose) and the file, which it
// deletes with RemoveTemporaryFile; until then a termination signal deletes it too
// (platform/Leftovers.h). On failure the result is null, `path` receives the pattern, `error` the
// reason, and no file remains; on success `error` is emptied.
std::FILE* CreateTemporaryFile(const std::string& folder, const std::string& prefix,
                               std::string* path, std::error_code* error);

// Deletes a file that CreateTemporaryFile made. Answers whether it is gone now (true also when it
// was gone already); on failure `error` (optional) receives the reason.
bool RemoveTemporaryFile(const std::string& path, std::error_code* error = nullptr);

// Deletes what processes that ended without deleting their temporary files (killed, say) left in
// `folder`: the regular files "<prefix>.<process id>.XXXXXX" of this user whose process has ended,
// or that carry this process's id without being a file this process holds (an earlier process
// with the same id made them). Files of running processes and of other users stay. Answers how
// many were deleted.
int RemoveAbandonedTemporaryFiles(const std::string& folder, const std::string& prefix);

// The process id a temporary file's name carries: `rest` is what follows "<prefix>." in a name
// CreateTemporaryFile made ("<process id>.XXXXXX"); -1 for anything else.
long TemporaryFileProcessId(std::string_view rest);

}  // namespace kiv
