// A regular file opened once for reads at any offset.
//
// Reads do not share a position, so one open file can serve callers that seek about without a
// system call per seek. The file is the one that was opened: renaming or replacing the path
// afterwards changes nothing for the reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kiv {

class ReadOnlyFile {
  public:
    // Opens `path` for reading. Null when it cannot be opened or is not a regular file (a FIFO, a
    // device, a folder), without blocking on it either way; `error` (optional) then receives the
    // system's description of the reason ("Is a directory" for a folder, "Not a regular file" for
    // the others that are none).
    static std::unique_ptr<ReadOnlyFile> Open(const std::string& path,
                                              std::string* error = nullptr);

    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // The size the file had when it was opened.
    std::uint64_t Size() const { return m_size; }

    // Whether the file that was opened has been written to since: its size or its modification
    // time differ now. `sizeNow` (optional) receives its size now. False also when the system
    // cannot tell.
    bool ChangedSinceOpened(std::uint64_t* sizeNow = nullptr) const;

    // Reads up to `length` bytes at `offset` into `buffer`. The count read, fewer than asked only
    // where the file ends; -1 on a read error, whose description goes into `error` when given.
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length,
                        std::string* error = nullptr) const;

  private:
    ReadOnlyFile(std::intptr_t handle, std::uint64_t size, std::int64_t modified)
        : m_handle(handle), m_size(size), m_modified(modified) {}

    std::intptr_t m_handle;
    std::uint64_t m_size;
    std::int64_t m_modified;  // in the system's units
};

}  // namespace kiv
