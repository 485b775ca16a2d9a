// The central directory of a ZIP archive and its entries' local headers, read straight from the
// file.
//
// The end record is the last one within the final 64 KiB, its zip64 form first; bytes before the
// archive proper (a launcher line, a stub) are allowed and counted out of every offset. Values
// that do not fit their 32-bit fields (sizes, offsets beyond 4 GiB) come from the records' zip64
// fields, counts and the directory's place from the zip64 end record. Archives spread over several
// disks are not read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/WindowedReader.h"

namespace kiv {

struct DirectoryLocation {
    // Bytes before the archive proper (a launcher line, a self-extracting stub).
    std::uint64_t leadingBytes = 0;
    // Where the first record starts, counted from the archive proper, and the directory's size
    // as the end record gives it.
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    // The number of records the end record announces; 0xFFFF means "read until one fails", as
    // some writers put it there when the real count did not fit.
    std::uint64_t entries = 0;
};

// What a directory record says of its entry, zip64 values resolved: all that reading the entry's
// data needs.
struct EntryRecord {
    // Where the record starts, counted from the archive proper, and its place from 0.
    std::uint64_t position = 0;
    std::uint64_t number = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    // Where the entry's local header starts, counted from the archive proper.
    std::uint64_t localHeader = 0;
    // The disk the entry starts on; only entries on disk 0 are read.
    std::uint32_t disk = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t nameLength = 0;
};

struct DirectoryRecord : EntryRecord {
    // The stored name, valid only during the visit.
    std::string_view name;
};

// Finds the end record and reads where the directory lies. Empty when there is no readable end
// record, or its values contradict each other or the file's size.
std::optional<DirectoryLocation> LocateCentralDirectory(WindowedReader& reader);

// Reads the record at `position` (counted from the archive proper, after `leadingBytes`) into
// `record` (its name pointing into the reader's window, or into `spill` for a record larger than
// the window; valid until the next read). The record's length (its comment included), or empty
// when it lacks its signature or the file ends before its comment (which is never read).
// `record->number` is left as it was.
std::optional<std::uint64_t> ReadDirectoryRecord(WindowedReader& reader, std::uint64_t leadingBytes,
                                                 std::uint64_t position, DirectoryRecord* record,
                                                 std::string* spill);

// Where the data of `entry` starts in the file, as its local header places it. Empty when the
// header is not whole in the file or lacks its signature, when it contradicts the record (another
// method or name length; another checksum or size where it holds them rather than a data
// descriptor or a zip64 field), or when the data would not fit in the file.
std::optional<std::uint64_t> LocateEntryData(WindowedReader& reader, std::uint64_t leadingBytes,
                                             const EntryRecord& entry);

// The records in directory order, one at a time, each with its values (zip64 values resolved).
// The walk ends after the announced count, or before the first record ReadDirectoryRecord cannot
// read. Names of any length are given; the caller decides what to keep.
class DirectoryWalker {
  public:
    DirectoryWalker(WindowedReader& reader, const DirectoryLocation& location)
        : m_reader(reader), m_location(location), m_position(location.start) {}

    // The next record, valid until the next call; null when the walk has ended.
    const DirectoryRecord* Next();

  private:
    WindowedReader& m_reader;
    const DirectoryLocation m_location;
    std::uint64_t m_position;
    std::uint64_t m_number = 0;
    bool m_ended = false;
    DirectoryRecord m_record;
    std::string m_spill;  // a record larger than the reader's window
};

}  // namespace kiv
