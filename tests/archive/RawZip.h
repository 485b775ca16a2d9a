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
};

// The archive's bytes; local and central records agree with each other.
std::string BuildRawZip(const std::vector<RawEntry>& entries);

// Raw deflate (no zlib header) of `data`.
std::string RawDeflate(const std::string& data);

}  // namespace kiv
