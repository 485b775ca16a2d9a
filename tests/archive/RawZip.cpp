#include "tests/archive/RawZip.h"

#include <zlib.h>

#include <stdexcept>

namespace kiv {

namespace {

void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void Put64(std::string& out, std::uint64_t value) {
    Put32(out, static_cast<std::uint32_t>(value));
    Put32(out, static_cast<std::uint32_t>(value >> 32));
}

struct Recorded {
    std::string body;
    std::uint32_t crc;
    std::uint32_t size32;
    std::uint16_t method;
    std::string extra;
};

Recorded Record(const RawEntry& entry) {
    Recorded r;
    r.body = entry.body ? *entry.body : entry.deflate ? RawDeflate(entry.content) : entry.content;
    r.crc = entry.crc ? *entry.crc
                      : static_cast<std::uint32_t>(
                            crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                  static_cast<uInt>(entry.content.size())));
    const std::uint64_t size = entry.recordedSize ? *entry.recordedSize : entry.content.size();
    r.method = entry.method ? *entry.method : entry.deflate ? Z_DEFLATED : 0;
    if (entry.zip64Size) {
        r.size32 = 0xFFFFFFFFu;
        Put16(r.extra, 0x0001);
        Put16(r.extra, 8);
        Put64(r.extra, size);
    } else {
        r.size32 = static_cast<std::uint32_t>(size);
    }
    return r;
}

}  // namespace

std::string RawDeflate(const std::string& data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

std::string BuildRawZip(const std::vector<RawEntry>& entries) {
    std::string out;
    std::string directory;
    for (const RawEntry& entry : entries) {
        const Recorded r = Record(entry);
        const auto offset = static_cast<std::uint32_t>(out.size());
        for (std::string* header : {&out, &directory}) {
            const bool central = header == &directory;
            Put32(*header, central ? 0x02014b50 : 0x04034b50);
            if (central)
                Put16(*header, 20);  // made by
            Put16(*header, 20);      // needed to extract
            Put16(*header, entry.flags);
            Put16(*header, r.method);
            Put32(*header, 0);  // time and date
            Put32(*header, r.crc);
            Put32(*header, static_cast<std::uint32_t>(r.body.size()));
            Put32(*header, r.size32);
            Put16(*header, static_cast<std::uint32_t>(entry.name.size()));
            Put16(*header, static_cast<std::uint32_t>(r.extra.size()));
            if (central) {
                Put16(*header, 0);  // comment length
                Put16(*header, 0);  // disk
                Put16(*header, 0);  // internal attributes
                Put32(*header, 0);  // external attributes
                Put32(*header, offset);
            }
            *header += entry.name;
            *header += r.extra;
        }
        out += r.body;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
}

}  // namespace kiv
