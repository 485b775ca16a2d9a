#include "fuzz/FuzzSupport.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/Dialogs.h"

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

void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

}  // namespace

const std::string& ScratchFolder() {
    static const Scratch scratch;
    static const std::string path = scratch.folder.string();
    return path;
}

void WriteScratchFile(const std::string& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
        CheckFailed("the scratch file can be written", __FILE__, __LINE__);
}

std::string StoredZip(const std::vector<StoredEntry>& entries) {
    std::string archive;
    std::string directory;
    for (const StoredEntry& entry : entries) {
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                             static_cast<uInt>(entry.data.size())));
        const auto size = static_cast<std::uint32_t>(entry.data.size());
        const auto nameLength = static_cast<std::uint32_t>(entry.name.size());
        const auto offset = static_cast<std::uint32_t>(archive.size());

        Put32(archive, 0x04034b50);
        Put16(archive, 10);  // version needed
        Put16(archive, 0);   // flags
        Put16(archive, 0);   // stored
        Put32(archive, 0);   // time, date
        Put32(archive, crc);
        Put32(archive, size);
        Put32(archive, size);
        Put16(archive, nameLength);
        Put16(archive, 0);
        archive += entry.name;
        archive += entry.data;

        Put32(directory, 0x02014b50);
        Put16(directory, 20);  // made by
        Put16(directory, 10);
        Put16(directory, 0);
        Put16(directory, 0);
        Put32(directory, 0);
        Put32(directory, crc);
        Put32(directory, size);
        Put32(directory, size);
        Put16(directory, nameLength);
        Put16(directory, 0);  // extra
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, 0);  // external attributes
        Put32(directory, offset);
        directory += entry.name;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    Put32(archive, 0x06054b50);
    Put16(archive, 0);
    Put16(archive, 0);
    Put16(archive, static_cast<std::uint32_t>(entries.size()));
    Put16(archive, static_cast<std::uint32_t>(entries.size()));
    Put32(archive, static_cast<std::uint32_t>(directory.size()));
    Put32(archive, directoryOffset);
    Put16(archive, 0);
    return archive;
}

void SilenceDialogs() {
    static QuietDialogs quiet;
    Dialogs::Install(&quiet);
}

void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: does not hold: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kiv::fuzz
