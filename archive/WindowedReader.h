// Reads of one archive file through a window of recent bytes.
//
// Walking a central directory means thousands of small reads at nearby offsets; through the
// window they cost memory copies rather than system calls. Reads as large as the window go to the
// file directly. A reader belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ReadOnlyFile.h"

namespace kiv {

class WindowedReader {
  public:
    explicit WindowedReader(const ReadOnlyFile& file) : file_(file) {}
    WindowedReader(const WindowedReader&) = delete;
    WindowedReader& operator=(const WindowedReader&) = delete;

    std::uint64_t FileSize() const { return file_.Size(); }

    // Reads up to `length` bytes at `offset`: the count read, fewer only where the file ends;
    // -1 on a read error.
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length);

    // Whether exactly `length` bytes could be read at `offset`.
    bool ReadExactly(std::uint64_t offset, void* buffer, std::size_t length) {
        return ReadAt(offset, buffer, length) == static_cast<std::int64_t>(length);
    }

  private:
    static constexpr std::size_t kWindowSize = 64 * 1024;

    const ReadOnlyFile& file_;
    std::unique_ptr<unsigned char[]> window_;
    std::uint64_t windowStart_ = 0;
    std::uint64_t windowLength_ = 0;
};

}  // namespace kiv
