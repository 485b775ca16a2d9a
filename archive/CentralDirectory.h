// The central directory of a ZIP archive, read straight from the file.
//
// The reader's index is built from here in one pass over the directory's bytes. The archive is
// still opened and read by minizip, which finds the directory in the same way (the last end
// record within the final 64 KiB, its zip64 form first, leading bytes before the archive
// allowed); the index checks that both agree before it relies on this walk.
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

struct DirectoryRecord {
    // Where the record starts, counted from the archive proper, and its place from 0.
    std::uint64_t position = 0;
    std::uint64_t number = 0;
    // The stored name, valid only during the visit.
    std::string_view name;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
};

// Finds the end record and reads where the directory lies. Empty when there is no readable end
// record, or its values contradict each other or the file's size.
std::optional<DirectoryLocation> LocateCentralDirectory(WindowedReader& reader);

// Reads the record at `position` (counted from the archive proper, after `leadingBytes`) into
// `record` (its name pointing into the reader's window, or into `spill` for a record larger than
// the window; valid until the next read). The record's length, or empty when it is not whole in
// the file or lacks its signature. `record->number` is left as it was.
std::optional<std::uint64_t> ReadDirectoryRecord(WindowedReader& reader, std::uint64_t leadingBytes,
                                                 std::uint64_t position, DirectoryRecord* record,
                                                 std::string* spill);

// The records in directory order, one at a time, each with its sizes (zip64 values resolved).
// The walk ends after the announced count, or before the first record that is not whole in the
// file or lacks its signature. Names of any length are given; the caller decides what to keep.
class DirectoryWalker {
  public:
    DirectoryWalker(WindowedReader& reader, const DirectoryLocation& location)
        : reader_(reader), location_(location), position_(location.start) {}

    // The next record, valid until the next call; null when the walk has ended.
    const DirectoryRecord* Next();

  private:
    WindowedReader& reader_;
    const DirectoryLocation location_;
    std::uint64_t position_;
    std::uint64_t number_ = 0;
    bool ended_ = false;
    DirectoryRecord record_;
    std::string spill_;  // a record larger than the reader's window
};

}  // namespace kiv
