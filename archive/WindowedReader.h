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
    explicit WindowedReader(const ReadOnlyFile& file) : m_file(file) {}
    WindowedReader(const WindowedReader&) = delete;
    WindowedReader& operator=(const WindowedReader&) = delete;

    std::uint64_t FileSize() const { return m_file.Size(); }

    // Reads up to `length` bytes at `offset`: the count read, fewer only where the file ends;
    // -1 on a read error.
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length);

    // Whether exactly `length` bytes could be read at `offset`.
    bool ReadExactly(std::uint64_t offset, void* buffer, std::size_t length) {
        return ReadAt(offset, buffer, length) == static_cast<std::int64_t>(length);
    }

    // The `length` bytes at `offset` where the window holds them, without a copy; valid until the
    // next read. Null when the file ends before them, on a read error, or for a range larger than
    // the window.
    const unsigned char* View(std::uint64_t offset, std::size_t length) {
        if (offset >= m_windowStart && offset - m_windowStart + length <= m_windowLength)
            return m_window.get() + (offset - m_windowStart);
        return ViewAfterFill(offset, length);
    }

    static constexpr std::size_t kWindowSize = 64 * 1024;

  private:
    const unsigned char* ViewAfterFill(std::uint64_t offset, std::size_t length);

    // Makes the window start at `offset`: the count of bytes it then holds, -1 on a read error.
    std::int64_t Fill(std::uint64_t offset);

    const ReadOnlyFile& m_file;
    std::unique_ptr<unsigned char[]> m_window;
    std::uint64_t m_windowStart = 0;
    std::uint64_t m_windowLength = 0;
};

}  // namespace kiv
