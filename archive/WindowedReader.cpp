/*
 * Serves small reads from a 64 KiB copy of the file's bytes, which is refilled from the wanted
 * offset on whenever a range is not wholly inside it. A refill reuses the same buffer, so it
 * overwrites what earlier View pointers show.
 */
#include "archive/WindowedReader.h"

#include <algorithm>
#include <cstring>

namespace kiv {

std::int64_t WindowedReader::Fill(std::uint64_t offset) {
    if (!window_)
        window_.reset(new unsigned char[kWindowSize]);
    const std::int64_t read = file_.ReadAt(offset, window_.get(), kWindowSize);
    windowStart_ = offset;
    // After a failed read the window counts as empty, so its stale bytes are not served.
    windowLength_ = read < 0 ? 0 : static_cast<std::uint64_t>(read);
    return read;
}

const unsigned char* WindowedReader::ViewAfterFill(std::uint64_t offset, std::size_t length) {
    // The length is tested first, so a range that is too large leaves the window as it was.
    if (length > kWindowSize || Fill(offset) < static_cast<std::int64_t>(length))
        return nullptr;
    return window_.get();
}

std::int64_t WindowedReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) {
    if (length >= kWindowSize)
        return file_.ReadAt(offset, buffer, length);
    if (offset < windowStart_ || offset - windowStart_ + length > windowLength_) {
        if (Fill(offset) < 0)
            return -1;
    }
    // Here the window starts at or before `offset` and either holds the whole range or was just
    // filled from `offset` on.
    const std::uint64_t skip = offset - windowStart_;
    const std::uint64_t count = std::min<std::uint64_t>(length, windowLength_ - skip);
    if (count > 0)
        std::memcpy(buffer, window_.get() + skip, count);
    return static_cast<std::int64_t>(count);
}

}  // namespace kiv
