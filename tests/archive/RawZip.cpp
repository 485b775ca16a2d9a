/*
 * Builds a ZIP archive in memory with control over individual recorded fields. Record settles what
 * an entry's headers say, taking an override where one is set and a value derived from the content
 * otherwise. BuildRawZip then appends each local header and its data to the output while
 * collecting the central records in a second string. That string goes behind the last entry, since
 * its records need the offsets at which the local headers began, and the end records then point
 * back at it.
 */
#include "tests/archive/RawZip.h"

#include <zlib.h>

#include <stdexcept>

namespace kiv {

namespace {

void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Low half first, as ZIP numbers are little-endian: 0x04034b50 comes out as the bytes 50 4B 03 04.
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
    std::string centralExtra;  // the central record's, with the zip64 values the entry asks for
};

// The central record's zip64 field: uncompressed size, compressed size, local header offset and
// starting disk, the first `fields` of them.
std::string Zip64Field(std::uint64_t size, std::uint64_t packed, std::uint64_t offset,
                       std::optional<std::uint32_t> disk, int fields) {
    std::string values;
    // A value takes 8 bytes, so the length so far divided by 8 counts the values written: with
    // `fields` 2 the offset meets 16 / 8 = 2 and is left out.
    for (const std::uint64_t value : {size, packed, offset})
        if (static_cast<int>(values.size()) / 8 < fields)
            Put64(values, value);
    // The disk takes 4 bytes and comes fourth, so a full field has 3 * 8 + 4 = 28 bytes of values.
    if (disk && fields > 3)
        Put32(values, *disk);
    std::string field;
    Put16(field, 0x0001);
    Put16(field, static_cast<std::uint32_t>(values.size()));
    return field + values;
}

Recorded Record(const RawEntry& entry) {
    Recorded r;
    r.body = entry.body ? *entry.body : entry.deflate ? RawDeflate(entry.content) : entry.content;
    // The checksum covers the uncompressed content even when `body` replaces the data, so
    // overriding the body alone can make the two disagree.
    r.crc = entry.crc ? *entry.crc
                      : static_cast<std::uint32_t>(
                            crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                  static_cast<uInt>(entry.content.size())));
    const std::uint64_t size = entry.recordedSize ? *entry.recordedSize : entry.content.size();
    r.method = entry.method ? *entry.method : entry.deflate ? Z_DEFLATED : 0;
    if (entry.zip64Size) {
        // The mark in the 32-bit field sends a reader to the extra field: id 0x0001, length 8,
        // then the 64-bit size.
        r.size32 = 0xFFFFFFFFu;
        Put16(r.extra, 0x0001);
        Put16(r.extra, 8);
        Put64(r.extra, size);
    } else {
        // Keeps the low 32 bits only: a recorded size of 0x100000005 becomes 5.
        r.size32 = static_cast<std::uint32_t>(size);
    }
    r.centralExtra = r.extra;
    return r;
}

}  // namespace

std::string RawDeflate(const std::string& data) {
    z_stream stream{};
    // Negative window bits make zlib leave out its header and trailer, the form in which ZIP
    // stores deflated data.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // The bound is the worst case for this stream, so a single deflate call with Z_FINISH has room
    // for everything; the unused tail is cut off afterwards.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Released before the result is checked, so that the throw below does not leak zlib's state.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

std::string BuildRawZip(const std::vector<RawEntry>& entries, bool zip64End) {
    std::string out;
    std::string directory;
    for (const RawEntry& entry : entries) {
        Recorded r = Record(entry);
        // Taken before this entry's header is appended: the central record must name the place
        // where the local header begins.
        const auto offset = static_cast<std::uint32_t>(out.size());
        if (entry.zip64) {
            const std::uint64_t size =
                entry.recordedSize ? *entry.recordedSize : entry.content.size();
            // Replaces the copy of the local extra field, so with both zip64 options set the two
            // headers carry different fields.
            r.centralExtra =
                Zip64Field(size, r.body.size(), offset, entry.zip64Disk, entry.zip64Fields);
        }
        // The first pass writes the local header, the second the central record, so the fields
        // they share come from the same lines and stay in step.
        for (std::string* header : {&out, &directory}) {
            const bool central = header == &directory;
            const bool wide = central && entry.zip64;
            const std::string& extra = central ? r.centralExtra : r.extra;
            Put32(*header, central ? 0x02014b50 : 0x04034b50);
            const std::uint32_t version = entry.zip64 || zip64End ? 45 : 20;
            if (central)
                Put16(*header, version);  // made by
            Put16(*header, version);      // needed to extract
            Put16(*header, entry.flags);
            Put16(*header, r.method);
            Put32(*header, 0);  // time and date
            Put32(*header, r.crc);
            Put32(*header, wide ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r.body.size()));
            Put32(*header, wide ? 0xFFFFFFFFu : r.size32);
            Put16(*header, static_cast<std::uint32_t>(entry.name.size()));
            Put16(*header, static_cast<std::uint32_t>(extra.size()));
            if (central) {
                Put16(*header, 0);                                     // comment length
                Put16(*header, wide && entry.zip64Disk ? 0xFFFF : 0);  // disk
                Put16(*header, 0);                                     // internal attributes
                Put32(*header, 0);                                     // external attributes
                Put32(*header, wide ? 0xFFFFFFFFu : offset);
            }
            *header += entry.name;
            *header += extra;
        }
        out += r.body;
    }
    const std::uint64_t directoryOffset = out.size();
    out += directory;
    if (zip64End) {
        const std::uint64_t endOffset = out.size();
        Put32(out, 0x06064b50);
        // 2 + 2 for the versions, 4 + 4 for the disks and 4 * 8 for the counts, size and offset.
        Put64(out, 44);  // the record's size after this field
        Put16(out, 45);
        Put16(out, 45);
        Put32(out, 0);  // this disk
        Put32(out, 0);  // the directory's disk
        Put64(out, entries.size());
        Put64(out, entries.size());
        Put64(out, directory.size());
        Put64(out, directoryOffset);
        Put32(out, 0x07064b50);
        Put32(out, 0);
        Put64(out, endOffset);
        Put32(out, 1);  // disks
    }
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    // The marks are written however small the archive is, so a reader has to go through the
    // locator to learn the real values.
    Put16(out, zip64End ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    Put16(out, zip64End ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    Put32(out, zip64End ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory.size()));
    Put32(out, zip64End ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directoryOffset));
    Put16(out, 0);
    return out;
}

}  // namespace kiv
