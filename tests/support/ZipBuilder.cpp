/*
 * Produces test archives in two ways and moves whole files in and out of strings. WriteZip hands
 * every entry to minizip, which does the compression, the checksums and the directory.
 * WriteStoredZip64 lays out the records itself: each entry's local header and data go to the file
 * at once, while its directory record collects in a string that is written after the last entry.
 * Put encodes the fields and ZerosCrc supplies the checksum of zeros that are never written. Calls
 * share nothing but constant blocks of zeros.
 */
#include "tests/support/ZipBuilder.h"

#include <minizip/zip.h>
#include <zlib.h>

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
        const int method = entry.deflate ? Z_DEFLATED : 0;
        bool written = zipOpenNewFileInZip(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                           nullptr, method, Z_DEFAULT_COMPRESSION) == ZIP_OK &&
                       zipWriteInFileInZip(zip, entry.data.data(),
                                           static_cast<unsigned>(entry.data.size())) == ZIP_OK;
        // One MiB of zeros, shared by all calls, bounds the memory whatever `zeros` says: 2.5 MiB
        // goes out as pieces of 1, 1 and 0.5 MiB. The loop ends at the first failed write.
        static const std::vector<char> zeros(1u << 20);
        for (std::uint64_t left = entry.zeros; written && left > 0;) {
            const auto piece = static_cast<unsigned>(std::min<std::uint64_t>(left, zeros.size()));
            written = zipWriteInFileInZip(zip, zeros.data(), piece) == ZIP_OK;
            left -= piece;
        }
        if (!written || zipCloseFileInZip(zip) != ZIP_OK) {
            // The throw skips the zipClose at the end, so the handle has to be released here.
            zipClose(zip, nullptr);
            throw std::runtime_error("cannot write entry " + entry.name + " to " + path);
        }
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        throw std::runtime_error("cannot close zip " + path);
}

namespace {

// Appends the low `bytes` bytes of `value`, lowest first, as ZIP fields are stored: Put(out,
// 0x0102, 4) appends 02 01 00 00. Higher bytes are dropped silently, so a caller must replace a
// value that does not fit.
void Put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The CRC-32 of `count` zero bytes, built from runs of a block's length doubled, without going
// over the bytes.
uLong ZerosCrc(std::uint64_t count) {
    static const std::vector<unsigned char> block(1u << 16);
    uLong crc = crc32(0, nullptr, 0);
    uLong run = crc32(0, block.data(), static_cast<uInt>(block.size()));  // of `length` zeros
    std::uint64_t length = block.size();
    // Binary decomposition of the number of whole blocks. For five blocks and 10 bytes, runs is
    // 101 in binary: one block is joined, the run of two is skipped, the run of four is joined,
    // and the 10 bytes follow below. A count of 0 gives the CRC of no data.
    for (std::uint64_t runs = count / block.size(); runs > 0; runs >>= 1) {
        if (runs & 1)
            crc = crc32_combine(crc, run, static_cast<z_off_t>(length));
        run = crc32_combine(run, run, static_cast<z_off_t>(length));
        length *= 2;
    }
    const auto rest = static_cast<uInt>(count % block.size());
    return crc32_combine(crc, crc32(0, block.data(), rest), static_cast<z_off_t>(rest));
}

}  // namespace

void WriteStoredZip64(const std::string& path, const std::vector<ZipEntry>& entries) {
    constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string directory;
    std::uint64_t at = 0;
    for (const ZipEntry& entry : entries) {
        const std::uint64_t size = entry.data.size() + entry.zeros;
        const uLong crc = crc32_combine(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                              static_cast<uInt>(entry.data.size())),
                                        ZerosCrc(entry.zeros), static_cast<z_off_t>(entry.zeros));
        // A size of exactly 0xFFFFFFFF counts as wide too, because that value in the 32-bit field
        // is the marker that sends a reader to the zip64 field.
        const bool wideSize = size >= kMax32;
        const bool wideOffset = at >= kMax32;
        std::string local;
        Put(local, 0x04034b50, 4);
        Put(local, 45, 2);
        Put(local, 0, 2);  // flags
        Put(local, 0, 2);  // stored
        Put(local, 0, 4);  // time and date
        Put(local, crc, 4);
        Put(local, wideSize ? kMax32 : size, 4);
        Put(local, wideSize ? kMax32 : size, 4);
        Put(local, entry.name.size(), 2);
        Put(local, wideSize ? 20 : 0, 2);
        local += entry.name;
        // The local field carries both sizes: 4 bytes of header and 16 of values make the 20
        // announced above.
        if (wideSize) {
            Put(local, 0x0001, 2);
            Put(local, 16, 2);
            Put(local, size, 8);
            Put(local, size, 8);
        }
        // The directory's zip64 field has no fixed layout: it holds just the values whose 32-bit
        // field is filled with the marker, sizes before offset. That makes 16 bytes for a wide
        // size, 8 for a wide offset, 24 for both.
        std::string zip64;
        if (wideSize) {
            Put(zip64, size, 8);
            Put(zip64, size, 8);
        }
        if (wideOffset)
            Put(zip64, at, 8);
        std::string extra;
        if (!zip64.empty()) {
            Put(extra, 0x0001, 2);
            Put(extra, zip64.size(), 2);
            extra += zip64;
        }
        Put(directory, 0x02014b50, 4);
        Put(directory, 45, 2);
        Put(directory, 45, 2);
        Put(directory, 0, 2);
        Put(directory, 0, 2);
        Put(directory, 0, 4);
        Put(directory, crc, 4);
        Put(directory, wideSize ? kMax32 : size, 4);
        Put(directory, wideSize ? kMax32 : size, 4);
        Put(directory, entry.name.size(), 2);
        Put(directory, extra.size(), 2);
        Put(directory, 0, 2);  // comment
        Put(directory, 0, 2);  // disk
        Put(directory, 0, 2);  // internal attributes
        Put(directory, 0, 4);  // external attributes
        Put(directory, wideOffset ? kMax32 : at, 4);
        directory += entry.name + extra;

        out.seekp(static_cast<std::streamoff>(at));
        out.write(local.data(), static_cast<std::streamsize>(local.size()));
        out.write(entry.data.data(), static_cast<std::streamsize>(entry.data.size()));
        // Counts the zeros although they were not written, so that the next seekp, for an entry or
        // the directory, jumps over them.
        at += local.size() + size;  // the zeros stay a hole
    }
    std::string end;
    const std::uint64_t zip64End = at + directory.size();
    Put(end, 0x06064b50, 4);
    // The length of the rest of this record, without the signature and this field: 2+2+4+4+8+8+8+8
    // = 44.
    Put(end, 44, 8);
    Put(end, 45, 2);
    Put(end, 45, 2);
    Put(end, 0, 4);
    Put(end, 0, 4);
    Put(end, entries.size(), 8);
    Put(end, entries.size(), 8);
    Put(end, directory.size(), 8);
    Put(end, at, 8);
    Put(end, 0x07064b50, 4);
    Put(end, 0, 4);
    Put(end, zip64End, 8);
    Put(end, 1, 4);
    Put(end, 0x06054b50, 4);
    Put(end, 0, 2);
    Put(end, 0, 2);
    Put(end, entries.size(), 2);
    Put(end, entries.size(), 2);
    Put(end, directory.size(), 4);
    Put(end, at >= kMax32 ? kMax32 : at, 4);
    Put(end, 0, 2);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(directory.data(), static_cast<std::streamsize>(directory.size()));
    out.write(end.data(), static_cast<std::streamsize>(end.size()));
    // A stream that failed to open or to write stays failed, so one check covers the steps before
    // it.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // An empty file gives an empty string, not an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace kiv
