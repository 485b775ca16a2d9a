#include "archive/WindowedReader.h"

#include <algorithm>
#include <cstring>

namespace kiv {

std::int64_t WindowedReader::Fill(std::uint64_t offset) {
    if (!m_window)
        m_window.reset(new unsigned char[kWindowSize]);
    const std::int64_t read = m_file.ReadAt(offset, m_window.get(), kWindowSize);
    m_windowStart = offset;
    m_windowLength = read < 0 ? 0 : static_cast<std::uint64_t>(read);
    return read;
}

const unsigned char* WindowedReader::ViewAfterFill(std::uint64_t offset, std::size_t length) {
    if (length > kWindowSize || Fill(offset) < static_cast<std::int64_t>(length))
        return nullptr;
    return m_window.get();
}

std::int64_t WindowedReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) {
    if (length >= kWindowSize)
        return m_file.ReadAt(offset, buffer, length);
    if (offset < m_windowStart || offset - m_windowStart + length > m_windowLength) {
        if (Fill(offset) < 0)
            return -1;
    }
    // Here the window starts at or before `offset` and either holds the whole range or was just
    // filled from `offset` on.
    const std::uint64_t skip = offset - m_windowStart;
    const std::uint64_t count = std::min<std::uint64_t>(length, m_windowLength - skip);
    if (count > 0)
        std::memcpy(buffer, m_window.get() + skip, count);
    return static_cast<std::int64_t>(count);
}

}  // namespace kiv
