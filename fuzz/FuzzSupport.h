// What the fuzz targets share: a private scratch folder, a small in-memory ZIP writer for
// well-formed archives around the bytes under test, quiet message boxes, and a check that stops
// the run with a report when a stated property of the code under test does not hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv::fuzz {

// A folder of this process's own below the temporary folder, made on first use and removed with
// everything in it when the process ends normally. Without a trailing separator.
const std::string& ScratchFolder();

// Writes `bytes` to the file `path`, replacing it. Aborts the run when that fails: every later
// step would then test the file system, not the code.
void WriteScratchFile(const std::string& path, std::string_view bytes);

struct StoredEntry {
    std::string name;
    std::string_view data;
};

// A ZIP archive holding `entries` uncompressed, in order, as any packer writes them.
std::string StoredZip(const std::vector<StoredEntry>& entries);

// Makes the message boxes of the code under test disappear for the rest of the process (a report
// per input would otherwise cost more than the input's work).
void SilenceDialogs();

// Stops the run (and so marks the input as a finding) when `condition` is false.
#define KIV_FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::kiv::fuzz::CheckFailed(#condition, __FILE__, __LINE__))
[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

}  // namespace kiv::fuzz
