// Writing a .kiv archive: one ZIP file through minizip's writer, reproducible byte for byte, and
// put into place in one step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Status.h"

namespace kiv {

// One entry to write: its name in the archive ('/' between folders) and its bytes.
struct PackEntry {
    std::string Name;
    std::string Bytes;
    bool Stored = false;  // written without compression, whatever the archive's level
};

struct ArchiveWriteOptions {
    // zlib's level, 0 (stored) to 9; an entry is stored when deflating would not make it smaller.
    int Level = 9;
    // The archive starts with the line "#!/usr/bin/env kivloader" and gets the run bits, so that
    // the system runs it with the loader.
    bool Executable = false;
    // The time stamp of every entry, in seconds since 1970 (UTC); before 1980 counts as
    // 1980-01-01, the earliest a ZIP entry can hold.
    std::int64_t Timestamp = 0;
    // The archive's comment (the ZIP end record's), empty for none; at most 65535 bytes.
    std::string Comment;
};

// The first line of an executable archive.
inline constexpr char kExecutablePrefix[] = "#!/usr/bin/env kivloader\n";

// The time stamp for reproducible archives: SOURCE_DATE_EPOCH when it is set (a number of seconds),
// else 0 (which ZIP records as 1980-01-01). A value that is not a number is a failure naming it.
Status ReproducibleTimestamp(std::int64_t* timestamp);

// Writes `entries`, in the order given, as the archive `target`. The archive is made as a new file
// beside the target and renamed over it when complete, so the target is either as it was or the
// complete new archive; after a failure no file of ours remains. The same entries and options give
// the same bytes. A failure names the target and the reason.
Status WriteArchive(const std::string& target, const std::vector<PackEntry>& entries,
                    const ArchiveWriteOptions& options);

}  // namespace kiv
