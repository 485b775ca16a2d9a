/*
 * Writes zip archives with minizip, and reads and writes whole files as raw bytes without newline
 * translation. WriteZip opens, fills and closes the entries one after another, in the order given.
 * The archive becomes complete when zipClose writes the central directory, so that result is
 * checked as well.
 */
#include "tests/support/ZipBuilder.h"

#include <minizip/zip.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kiv {

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        throw std::runtime_error("cannot create zip " + path);
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        // Method 0 stores the bytes uncompressed.
        const int method = entry.deflate ? Z_DEFLATED : 0;
        bool written = zipOpenNewFileInZip(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                           nullptr, method, Z_DEFAULT_COMPRESSION) == ZIP_OK &&
                       zipWriteInFileInZip(zip, entry.data.data(),
                                           static_cast<unsigned>(entry.data.size())) == ZIP_OK;
        // The zeros follow the entry's data in pieces of at most 1 MiB: 2.5 MiB goes out as 1, 1
        // and 0.5, so a huge entry needs no buffer of its own size.
        static const std::vector<char> zeros(1u << 20);
        for (std::uint64_t left = entry.zeros; written && left > 0;) {
            const auto piece = static_cast<unsigned>(std::min<std::uint64_t>(left, zeros.size()));
            written = zipWriteInFileInZip(zip, zeros.data(), piece) == ZIP_OK;
            left -= piece;
        }
        if (!written || zipCloseFileInZip(zip) != ZIP_OK) {
            // The zip handle has no destructor, so it must be closed by hand before the throw.
            zipClose(zip, nullptr);
            throw std::runtime_error("cannot write entry " + entry.name + " to " + path);
        }
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        throw std::runtime_error("cannot close zip " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace kiv
