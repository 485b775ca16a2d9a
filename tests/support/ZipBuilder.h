// Builds ZIP archives for tests, entry by entry, in central-directory order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

struct ZipEntry {
    std::string name;     // stored exactly as given ('/' or '\' as the test wants)
    std::string data;     // bytes
    bool deflate = true;  // false: stored
    // That many zero bytes after `data`, written piece by piece: a large entry (an inflation
    // bomb) that the test never holds in memory.
    std::uint64_t zeros = 0;
};

// Writes `entries` in order into a new archive at `path`. Throws std::runtime_error on failure.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

// Writes `entries` stored, never deflated, in zip64 form wherever a value does not fit its 32-bit
// field (a size or a local header's place beyond 4 GiB), as Info-ZIP's zip writes such an
// archive: the zip64 field of a record holds what its record could not, and a zip64 end record
// with its locator comes before the end record. The `zeros` of an entry are left as a hole in
// the file, so that an archive of several GiB takes neither room nor time where the file system
// keeps files sparse. Throws std::runtime_error on failure.
void WriteStoredZip64(const std::string& path, const std::vector<ZipEntry>& entries);

// Reads a whole file / writes a whole file (binary). Throw std::runtime_error on failure.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

}  // namespace kiv
