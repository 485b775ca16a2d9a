#include "archive/Archive.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>

#include "platform/Ascii.h"

namespace kiv {

namespace {

// Names this long are refused by lookups, so entries stored under them are not indexed.
constexpr std::size_t kMaxNameLength = 255;

// Deflate cannot expand a compressed byte to more than about 1032 bytes; an entry claiming more
// is damaged or hostile, and must not make us allocate (and zero) its claimed size first.
constexpr std::uint64_t kMaxDeflateRatio = 1100;

constexpr unsigned long kEncryptedFlag = 1;
constexpr unsigned long kMethodStored = 0;
constexpr unsigned long kMethodDeflated = Z_DEFLATED;

struct UnzCloser {
    void operator()(void* handle) const { unzClose(handle); }
};
using UnzHandle = std::unique_ptr<void, UnzCloser>;

// Lookups fold A-Z and treat both separators as one; nothing else is folded.
std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        c = c == '\\' ? '/' : ToUpperAscii(c);
    }
    return folded;
}

// Sizes of 2^31 and more are negative; -1 stays reserved for "absent", and sizes beyond 32 bits
// must not wrap back into plausible positive values.
std::int32_t ToEntrySize(std::uint64_t size) {
    if (size <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return static_cast<std::int32_t>(size);
    }
    if (size < 0xFFFFFFFFull)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(size));
    return std::numeric_limits<std::int32_t>::min();
}

struct IndexedEntry {
    unz64_file_pos position;
    std::uint64_t uncompressedSize;
    std::uint64_t compressedSize;
    unsigned long method;
    unsigned long flags;
    std::uint32_t crc;
};

}  // namespace

struct ZipArchive::State {
    // Guards the handle's current entry; callers serialise too, this only keeps a misuse from
    // mixing two reads.
    std::mutex handleLock;
    UnzHandle handle;
    // Folded name -> first entry in central-directory order with that name.
    std::unordered_map<std::string, IndexedEntry> entries;
    // Every entry in central-directory order, with its stored name.
    std::vector<std::pair<std::string, IndexedEntry>> all;
    // The archive file's size when it was opened: no entry's data can be larger.
    std::uint64_t fileSize = 0;

    // Index only: neither the file nor the handle's current entry is touched.
    const IndexedEntry* Find(const char* name) const;
};

const IndexedEntry* ZipArchive::State::Find(const char* name) const {
    if (!name)
        return nullptr;
    const std::size_t length = std::strlen(name);
    if (length > kMaxNameLength)
        return nullptr;
    const auto found = entries.find(FoldName(std::string_view(name, length)));
    return found == entries.end() ? nullptr : &found->second;
}

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::~ZipArchive() = default;

std::unique_ptr<ZipArchive> OpenArchive(const std::string& path) {
    // minizip opens with fopen, which blocks on a FIFO and "succeeds" on devices.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return nullptr;

    UnzHandle handle(unzOpen64(path.c_str()));
    if (!handle)
        return nullptr;

    auto state = std::make_unique<ZipArchive::State>();
    state->fileSize = std::filesystem::file_size(path, error);
    if (error)
        return nullptr;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(handle.get(), &global) == UNZ_OK && global.number_entry > 0) {
        // One walk of the central directory; it stops where a record cannot be read, exactly as
        // a lookup scan would.
        char name[kMaxNameLength + 1];
        for (int step = unzGoToFirstFile(handle.get()); step == UNZ_OK;
             step = unzGoToNextFile(handle.get())) {
            unz_file_info64 info{};
            unz64_file_pos position{};
            if (unzGetCurrentFileInfo64(handle.get(), &info, name, sizeof name, nullptr, 0, nullptr,
                                        0) != UNZ_OK ||
                unzGetFilePos64(handle.get(), &position) != UNZ_OK) {
                break;
            }
            const IndexedEntry indexed{position,
                                       info.uncompressed_size,
                                       info.compressed_size,
                                       info.compression_method,
                                       info.flag,
                                       static_cast<std::uint32_t>(info.crc)};
            state->all.emplace_back(
                std::string(name, std::min<std::size_t>(info.size_filename, kMaxNameLength)),
                indexed);
            if (info.size_filename > kMaxNameLength)
                continue;
            // The key keeps the full stored length: a stored name holding a zero byte can never
            // equal a requested (zero-terminated) name, rather than matching by its prefix.
            const std::string_view stored(name, info.size_filename);
            state->entries.try_emplace(FoldName(stored), indexed);
        }
    }
    state->handle = std::move(handle);
    return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(state)));
}

std::int32_t GetArchiveEntrySize(ZipArchive* archive, const char* name) {
    if (!archive)
        return -1;
    const IndexedEntry* entry = archive->state_->Find(name);
    return entry ? ToEntrySize(entry->uncompressedSize) : -1;
}

namespace {

// Sizes the reader cannot believe, and methods it cannot check: the entry is treated as
// unreadable before any allocation. Its data must fit in the file; only stored and deflated
// entries are read (another method would come out raw, without its checksum checked).
bool SizesPlausible(const IndexedEntry& entry, std::uint64_t fileSize) {
    if (entry.compressedSize > fileSize)
        return false;
    if (entry.method == kMethodStored)
        return entry.uncompressedSize <= entry.compressedSize;
    if (entry.method == kMethodDeflated) {
        return entry.uncompressedSize <= (entry.compressedSize + 1) * kMaxDeflateRatio;
    }
    return false;
}

// Reads the entry whole. Null when any part of its data is missing or wrong.
EntryBuffer ReadEntry(unzFile handle, const IndexedEntry& entry, std::int32_t size,
                      std::uint64_t fileSize) {
    if ((entry.flags & kEncryptedFlag) != 0 || !SizesPlausible(entry, fileSize))
        return nullptr;
    unz64_file_pos position = entry.position;
    if (unzGoToFilePos64(handle, &position) != UNZ_OK || unzOpenCurrentFile(handle) != UNZ_OK)
        return nullptr;

    EntryBuffer buffer(new (std::nothrow) unsigned char[static_cast<std::size_t>(size) + 1]());
    bool complete = false;
    if (buffer) {
        std::int32_t done = 0;
        while (done < size) {
            const int read =
                unzReadCurrentFile(handle, buffer.get() + done, static_cast<unsigned>(size - done));
            if (read <= 0)
                break;  // inflate error, or data ended before the recorded size
            done += read;
        }
        complete = done == size;
    }
    // Reports the checksum mismatch once every recorded byte has been produced.
    const int closed = unzCloseCurrentFile(handle);
    if (!complete || closed != UNZ_OK)
        return nullptr;
    return buffer;
}

}  // namespace

EntryBuffer ReadArchiveEntry(ZipArchive* archive, const char* name, std::int32_t* size,
                             std::int32_t* index) {
    const IndexedEntry* entry = archive ? archive->state_->Find(name) : nullptr;
    const std::int32_t entrySize = entry ? ToEntrySize(entry->uncompressedSize) : -1;
    EntryBuffer buffer;
    std::int32_t entryIndex = 0;
    if (entrySize >= 0) {
        const std::lock_guard<std::mutex> lock(archive->state_->handleLock);
        buffer =
            ReadEntry(archive->state_->handle.get(), *entry, entrySize, archive->state_->fileSize);
        if (buffer)
            entryIndex = static_cast<std::int32_t>(entry->position.num_of_file);
    }
    if (size)
        *size = entrySize;
    if (index)
        *index = entryIndex;
    return buffer;
}

std::vector<ArchiveEntryInfo> ListArchiveEntries(ZipArchive* archive) {
    std::vector<ArchiveEntryInfo> list;
    if (!archive)
        return list;
    for (const auto& [name, entry] : archive->state_->all) {
        list.push_back({name, entry.uncompressedSize, entry.compressedSize, entry.crc,
                        static_cast<std::uint32_t>(entry.method),
                        (entry.flags & kEncryptedFlag) != 0});
    }
    return list;
}

EntryBuffer ReadArchiveEntryAt(ZipArchive* archive, std::size_t position, std::int32_t* size) {
    if (size)
        *size = -1;
    if (!archive || position >= archive->state_->all.size())
        return nullptr;
    const IndexedEntry& entry = archive->state_->all[position].second;
    const std::int32_t entrySize = ToEntrySize(entry.uncompressedSize);
    if (size)
        *size = entrySize;
    if (entrySize < 0)
        return nullptr;
    const std::lock_guard<std::mutex> lock(archive->state_->handleLock);
    return ReadEntry(archive->state_->handle.get(), entry, entrySize, archive->state_->fileSize);
}

Status ReadLimitedEntry(ZipArchive* archive, const std::string& name, std::uint64_t limit,
                        const char* what, EntryBuffer* bytes, std::int32_t* size) {
    bytes->reset();
    *size = -1;
    if (!archive)
        return Status::Ok();
    // A claimed size is no reason to allocate: checked before anything is read.
    const std::int32_t claimed = GetArchiveEntrySize(archive, name.c_str());
    if (claimed < -1 || (claimed > 0 && static_cast<std::uint64_t>(claimed) > limit)) {
        return Status::Failure(0, "%s (%s) is larger than the limit of %llu bytes\n", what,
                               name.c_str(), static_cast<unsigned long long>(limit));
    }
    *bytes = ReadArchiveEntry(archive, name.c_str(), size, nullptr);
    // There but unreadable: taking it for absent would hide the damage behind a fallback.
    if (!*bytes && *size != -1)
        return Status::Failure(0, "Unable to read the archive entry \"%s\"\n", name.c_str());
    return Status::Ok();
}

}  // namespace kiv
