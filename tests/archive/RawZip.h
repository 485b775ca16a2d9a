// Writes ZIP archives byte by byte, for archives no ordinary writer produces: names with any
// bytes, recorded sizes, checksums and methods that differ from the data, encrypted flags and
// zip64 size fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

struct RawEntry {
    std::string name = {};     // any bytes, zero bytes included
    std::string content = {};  // what the entry should hold
    bool deflate = false;
    // Everything below records something other than the truth when set.
    std::optional<std::string> body = {};            // the bytes written as the entry's data
    std::optional<std::uint32_t> crc = {};           // recorded checksum
    std::optional<std::uint64_t> recordedSize = {};  // recorded uncompressed size
    std::optional<std::uint16_t> method = {};        // recorded compression method
    std::uint16_t flags = 0;                         // general purpose flags
    bool zip64Size = false;  // uncompressed size as 0xFFFFFFFF plus a zip64 extra field
    // The central record's sizes and local header offset as 0xFFFFFFFF, their values in its
    // zip64 extra field (the local header keeps its sizes); `zip64Disk` adds the starting disk
    // there too (the record's field 0xFFFF); `zip64Fields` writes only that many of the values.
    bool zip64 = false;
    std::optional<std::uint32_t> zip64Disk = {};
    int zip64Fields = 4;
};

// The archive's bytes; local and central records agree with each other. With `zip64End` the
// directory's count, size and place are in a zip64 end record (with its locator), and the end
// record holds 0xFFFF and 0xFFFFFFFF instead.
std::string BuildRawZip(const std::vector<RawEntry>& entries, bool zip64End = false);

// Raw deflate (no zlib header) of `data`.
std::string RawDeflate(const std::string& data);

}  // namespace kiv
