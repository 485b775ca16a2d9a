#include "archive/CentralDirectory.h"

#include <algorithm>
#include <array>
#include <string>

namespace kiv {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kRecordSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// An end record sits at most a 16-bit comment length before the end of the file.
constexpr std::uint64_t kMaxSearchBack = 0xFFFF;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

// Put together from single bytes, so neither the host's byte order nor the alignment of `p`
// matters: 50 4B gives 0x4B50.
std::uint16_t Get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(Get16(p)) | static_cast<std::uint32_t>(Get16(p + 2)) << 16;
}
std::uint64_t Get64(const unsigned char* p) {
    return static_cast<std::uint64_t>(Get32(p)) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
}

// The position of the last `signature` whose four bytes start within the final 64 KiB.
std::optional<std::uint64_t> FindLast(WindowedReader& reader, std::uint32_t signature) {
    const std::uint64_t size = reader.FileSize();
    const std::uint64_t back = std::min(kMaxSearchBack, size);
    if (back < 4)
        return std::nullopt;
    // Within one window: the reader's own bytes, not a copy.
    static_assert(kMaxSearchBack <= WindowedReader::kWindowSize);
    const unsigned char* bytes = reader.View(size - back, back);
    if (!bytes)
        return std::nullopt;
    // Backwards, so the last match wins. With `back` = 10 the first `i` tried is 6, the last place
    // where four bytes still fit, and the loop ends after 0.
    for (std::size_t i = back - 4 + 1; i-- > 0;) {
        if (Get32(bytes + i) == signature)
            return size - back + i;
    }
    return std::nullopt;
}

// What both kinds of end record are reduced to. `endPosition` is where the record was found in the
// file; the other values are as stored, unchecked until LocateCentralDirectory compares them with
// it.
struct EndValues {
    std::uint64_t endPosition;
    std::uint64_t entries;
    std::uint64_t directorySize;
    std::uint64_t directoryOffset;
};

// The zip64 end record through its locator, when there is one.
std::optional<EndValues> ReadZip64End(WindowedReader& reader) {
    const std::optional<std::uint64_t> locator = FindLast(reader, kZip64LocatorSignature);
    std::array<unsigned char, kZip64LocatorSize> l{};
    if (!locator || !reader.ReadExactly(*locator, l.data(), l.size()))
        return std::nullopt;
    // One disk only.
    if (Get32(&l[4]) != 0 || Get32(&l[16]) != 1)
        return std::nullopt;
    // The locator counts from the archive proper: with bytes before it, the record is not where it
    // says but, as every writer puts it, right before the locator.
    std::array<unsigned char, kZip64EndSize> e{};
    std::uint64_t end = Get64(&l[8]);
    if (!reader.ReadExactly(end, e.data(), e.size()) || Get32(&e[0]) != kZip64EndSignature) {
        end = *locator - std::min<std::uint64_t>(*locator, kZip64EndSize);
        if (!reader.ReadExactly(end, e.data(), e.size()) || Get32(&e[0]) != kZip64EndSignature)
            return std::nullopt;
    }
    if (Get32(&e[16]) != 0 || Get32(&e[20]) != 0 || Get64(&e[24]) != Get64(&e[32]))
        return std::nullopt;
    return EndValues{end, Get64(&e[24]), Get64(&e[40]), Get64(&e[48])};
}

std::optional<EndValues> ReadEnd(WindowedReader& reader) {
    const std::optional<std::uint64_t> end = FindLast(reader, kEndSignature);
    std::array<unsigned char, kEndRecordSize> e{};
    if (!end || !reader.ReadExactly(*end, e.data(), e.size()))
        return std::nullopt;
    // Spanned archives are not read.
    if (Get16(&e[4]) != 0 || Get16(&e[6]) != 0 || Get16(&e[8]) != Get16(&e[10]))
        return std::nullopt;
    return EndValues{*end, Get16(&e[8]), Get32(&e[12]), Get32(&e[16])};
}

// The zip64 field among the record's `extra` bytes holds the values that did not fit, in this
// order; a value it lacks stays as recorded, which no entry can be read with.
void ApplyZip64Field(const unsigned char* extra, std::size_t extraLength, DirectoryRecord* record) {
    for (std::size_t i = 0; i + 4 <= extraLength;) {
        const std::uint16_t id = Get16(extra + i);
        const std::size_t size = Get16(extra + i + 2);
        const std::size_t dataEnd = std::min(i + 4 + size, extraLength);
        if (id == kZip64ExtraId) {
            std::size_t field = i + 4;
            for (std::uint64_t* value :
                 {&record->uncompressedSize, &record->compressedSize, &record->localHeader}) {
                if (*value == kMax32 && field + 8 <= dataEnd) {
                    *value = Get64(extra + field);
                    field += 8;
                }
            }
            if (record->disk == kMax16 && field + 4 <= dataEnd)
                record->disk = Get32(extra + field);
            return;
        }
        i += 4 + size;
    }
}

}  // namespace

std::optional<DirectoryLocation> LocateCentralDirectory(WindowedReader& reader) {
    std::optional<EndValues> end = ReadZip64End(reader);
    if (!end)
        end = ReadEnd(reader);
    // Compared by subtraction, as offset plus size could wrap with the 64-bit values of a zip64
    // record. Past this test the sum below cannot exceed `endPosition`.
    if (!end || end->directoryOffset > end->endPosition ||
        end->directorySize > end->endPosition - end->directoryOffset) {
        return std::nullopt;
    }
    DirectoryLocation location;
    // The directory is taken to end right where the end record starts, so any surplus lies before
    // the archive. An end record at 1000 with offset 700 and size 200 gives 100 leading bytes, and
    // the first record is at 800 in the file.
    location.leadingBytes = end->endPosition - (end->directoryOffset + end->directorySize);
    location.start = end->directoryOffset;
    location.size = end->directorySize;
    location.entries = end->entries;
    return location;
}

std::optional<std::uint64_t> ReadDirectoryRecord(WindowedReader& reader, std::uint64_t leadingBytes,
                                                 std::uint64_t position, DirectoryRecord* record,
                                                 std::string* spill) {
    const std::uint64_t at = leadingBytes + position;
    if (at < leadingBytes)
        return std::nullopt;
    const unsigned char* fixed = reader.View(at, kRecordSize);
    if (!fixed || Get32(fixed) != kRecordSignature)
        return std::nullopt;
    const std::size_t nameLength = Get16(fixed + 28);
    const std::size_t extraLength = Get16(fixed + 30);
    const std::size_t commentLength = Get16(fixed + 32);
    // The comment is skipped unread, as minizip skips it: only what comes before it must be in
    // the file.
    const std::size_t needed = kRecordSize + nameLength + extraLength;
    const std::size_t whole = needed + commentLength;
    record->flags = Get16(fixed + 8);
    record->method = Get16(fixed + 10);
    record->crc = Get32(fixed + 16);
    record->compressedSize = Get32(fixed + 20);
    record->uncompressedSize = Get32(fixed + 24);
    record->nameLength = static_cast<std::uint16_t>(nameLength);
    record->disk = Get16(fixed + 34);
    record->localHeader = Get32(fixed + 42);

    const unsigned char* bytes = reader.View(at, needed);
    if (!bytes) {
        if (needed <= WindowedReader::kWindowSize)
            return std::nullopt;  // the file ends within the record
        spill->resize(needed);
        if (!reader.ReadExactly(at, spill->data(), needed))
            return std::nullopt;
        bytes = reinterpret_cast<const unsigned char*>(spill->data());
    }
    record->position = position;
    record->name = std::string_view(reinterpret_cast<const char*>(bytes) + kRecordSize, nameLength);
    if (record->compressedSize == kMax32 || record->uncompressedSize == kMax32 ||
        record->localHeader == kMax32 || record->disk == kMax16)
        ApplyZip64Field(bytes + kRecordSize + nameLength, extraLength, record);
    return whole;
}

std::optional<std::uint64_t> LocateEntryData(WindowedReader& reader, std::uint64_t leadingBytes,
                                             const EntryRecord& entry) {
    const std::uint64_t at = leadingBytes + entry.localHeader;
    if (at < leadingBytes)
        return std::nullopt;
    const unsigned char* header = reader.View(at, kLocalHeaderSize);
    if (!header || Get32(header) != kLocalSignature)
        return std::nullopt;
    // The checks minizip makes of a local header, so that the same entries are readable.
    const std::uint16_t flags = Get16(header + 6);
    const std::uint32_t compressed = Get32(header + 18);
    const std::uint32_t uncompressed = Get32(header + 22);
    const bool described = (flags & kDataDescriptorFlag) != 0;
    if (Get16(header + 8) != entry.method || Get16(header + 26) != entry.nameLength ||
        (!described && Get32(header + 14) != entry.crc) ||
        (!described && compressed != kMax32 && compressed != entry.compressedSize) ||
        (!described && uncompressed != kMax32 && uncompressed != entry.uncompressedSize)) {
        return std::nullopt;
    }
    const std::uint64_t data = at + kLocalHeaderSize + entry.nameLength + Get16(header + 28);
    const std::uint64_t fileSize = reader.FileSize();
    if (data > fileSize || entry.compressedSize > fileSize - data)
        return std::nullopt;
    return data;
}

const DirectoryRecord* DirectoryWalker::Next() {
    const bool counted = m_location.entries != 0xFFFF;
    if (m_ended || (counted && m_number >= m_location.entries))
        return nullptr;
    const std::optional<std::uint64_t> whole =
        ReadDirectoryRecord(m_reader, m_location.leadingBytes, m_position, &m_record, &m_spill);
    if (!whole) {
        m_ended = true;
        return nullptr;
    }
    m_record.number = m_number;
    m_position += *whole;
    ++m_number;
    return &m_record;
}

}  // namespace kiv
