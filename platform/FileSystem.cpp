// The part of the file functions that is the same on every system: whole-file reads, on top of
// the checked open of ReadOnlyFile.
#include "platform/FileSystem.h"

#include <limits>
#include <memory>

#include "platform/ReadOnlyFile.h"

namespace kiv {

namespace {

ReadResult TooLarge(std::uint64_t limit, std::string* error) {
    if (error)
        *error = "Larger than the limit of " + std::to_string(limit) + " bytes";
    return ReadResult::TooLarge;
}

}  // namespace

ReadResult ReadRegularFile(const std::string& path, std::uint64_t limit, std::string* bytes,
                           std::string* error) {
    const std::unique_ptr<ReadOnlyFile> file = ReadOnlyFile::Open(path, error);
    if (!file)
        return ReadResult::Failed;
    if (file->Size() > limit)
        return TooLarge(limit, error);
    // Read to the end rather than to the size seen at the open: the file may have changed since,
    // and files the system makes up as they are read report no size at all.
    std::string content;
    content.reserve(static_cast<std::size_t>(file->Size()));
    constexpr std::size_t kChunk = 64 * 1024;
    for (;;) {
        const std::size_t done = content.size();
        // One byte past the limit tells a file that grew beyond it from one that ends there.
        const std::uint64_t room = limit - done;
        const std::size_t ask = room >= kChunk ? kChunk : static_cast<std::size_t>(room) + 1;
        content.resize(done + ask);
        const std::int64_t read = file->ReadAt(done, content.data() + done, ask, error);
        if (read < 0)
            return ReadResult::Failed;
        content.resize(done + static_cast<std::size_t>(read));
        if (content.size() > limit)
            return TooLarge(limit, error);
        if (read == 0)
            break;
    }
    *bytes = std::move(content);
    return ReadResult::Read;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
    return ReadRegularFile(path, std::numeric_limits<std::uint64_t>::max(), bytes, error) ==
           ReadResult::Read;
}

}  // namespace kiv
