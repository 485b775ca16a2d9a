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

// Reads a whole file / writes a whole file (binary). Throw std::runtime_error on failure.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

}  // namespace kiv
