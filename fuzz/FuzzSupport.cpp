/*
 * Gives fuzz targets a folder on disk, archive bytes to put there and silent message boxes.
 * StoredZip builds an archive in memory, and WriteScratchFile puts such bytes into a file. When
 * the folder or the file cannot be made, CheckFailed ends the process.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/Dialogs.h"
#include "tests/archive/RawZip.h"

namespace kiv::fuzz {

namespace {

namespace fs = std::filesystem;

struct Scratch {
    fs::path folder;
    Scratch() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            folder = fs::temp_directory_path() / ("kiv-fuzz-" + std::to_string(random()));
            std::error_code error;
            // An existing folder yields false without an error, so a name already taken leads to
            // another random one.
            if (fs::create_directory(folder, error))
                return;
        }
        CheckFailed("a scratch folder can be created", __FILE__, __LINE__);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

class QuietDialogs : public Dialogs {
  public:
    void MessageBox(std::string_view, std::string_view, BoxIcon) override {}
};

}  // namespace

const std::string& ScratchFolder() {
    static const Scratch scratch;
    static const std::string path = scratch.folder.string();
    return path;
}

void WriteScratchFile(const std::string& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also catches a write that fails only now.
    file.close();
    if (!file)
        CheckFailed("the scratch file can be written", __FILE__, __LINE__);
}

std::string StoredZip(const std::vector<StoredEntry>& entries) {
    std::vector<RawEntry> raw;
    raw.reserve(entries.size());
    for (const StoredEntry& entry : entries)
        raw.push_back({.name = entry.name, .content = std::string(entry.data)});
    return BuildRawZip(raw);
}

void SilenceDialogs() {
    // Static because Install receives its address, which must outlive this call.
    static QuietDialogs quiet;
    Dialogs::Install(&quiet);
}

void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: does not hold: %s\n", file, line, condition);
    std::fflush(stderr);
    // abort runs no static destructors, so the scratch folder stays on disk.
    std::abort();
}

}  // namespace kiv::fuzz
