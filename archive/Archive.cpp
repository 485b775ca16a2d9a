#include "archive/Archive.h"

#include <zip.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Ascii.h"
#include "platform/FileSystem.h"

namespace kiv {

namespace {

// Names this long are refused by lookups, so entries stored under them are not indexed.
constexpr std::size_t kMaxNameLength = 255;

// Deflate cannot expand a compressed byte to more than about 1032 bytes; an entry claiming more
// is damaged or hostile, and must not make us allocate (and zero) its claimed size first.
constexpr std::uint64_t kMaxDeflateRatio = 1100;

constexpr std::uint32_t kCentralRecordSignature = 0x02014b50;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kCentralRecordSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxCommentLength = 0xFFFF;
constexpr std::uint16_t kEncryptedFlag = 1;
constexpr std::uint16_t kMethodAes = 99;

std::uint16_t Get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Get32(const unsigned char* p) {
    return Get16(p) | (static_cast<std::uint32_t>(Get16(p + 2)) << 16);
}
std::uint64_t Get64(const unsigned char* p) {
    return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}
void Put16(std::string& out, std::uint64_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint64_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, (value >> 16) & 0xFFFF);
}
void Put64(std::string& out, std::uint64_t value) {
    Put32(out, value & 0xFFFFFFFF);
    Put32(out, value >> 32);
}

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
    zip_uint64_t index;
    std::uint64_t uncompressedSize;
    std::uint64_t compressedSize;
    std::int32_t method;
    bool encrypted;
};

// What libzip is shown: the archive's bytes from `start` for `length` bytes (up to the central
// directory), followed by `tail` (the directory as walked and end records of our own). `start`
// skips data placed before the archive (a script line, a stub), whose presence leaves every
// recorded offset short by its length.
struct ArchiveView {
    ArchiveView() { zip_error_init(&error); }

    std::unique_ptr<RegularFile> file;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::string tail;
    std::uint64_t position = 0;
    zip_error_t error;

    std::uint64_t Size() const { return length + tail.size(); }

    zip_int64_t Read(void* data, zip_uint64_t want) {
        const std::uint64_t size = Size();
        if (position >= size)
            return 0;
        want = std::min<zip_uint64_t>(want, size - position);
        auto* out = static_cast<unsigned char*>(data);
        std::uint64_t done = 0;
        if (position < length) {
            const std::uint64_t part = std::min<std::uint64_t>(want, length - position);
            if (!file->ReadAt(start + position, out, part)) {
                zip_error_set(&error, ZIP_ER_READ, 0);
                return -1;
            }
            done = part;
        }
        if (done < want) {
            std::memcpy(out + done, tail.data() + (position + done - length), want - done);
            done = want;
        }
        position += done;
        return static_cast<zip_int64_t>(done);
    }

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
        auto* view = static_cast<ArchiveView*>(self);
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                view->position = 0;
                return 0;
            case ZIP_SOURCE_READ:
                return view->Read(data, length);
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = view->Size();
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(*st);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&view->error, data, length);
            case ZIP_SOURCE_SEEK: {
                const zip_int64_t to = zip_source_seek_compute_offset(
                    view->position, view->Size(), data, length, &view->error);
                if (to < 0)
                    return -1;
                view->position = static_cast<std::uint64_t>(to);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(view->position);
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                    ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                    ZIP_SOURCE_SUPPORTS, static_cast<zip_source_cmd_t>(-1));
            default:
                zip_error_set(&view->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

// Where the central directory is, as the end records say and as the file really holds it.
struct Directory {
    std::uint64_t position = 0;  // in the file
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    std::uint64_t leading = 0;  // bytes before the archive proper
};

// Finds the end record (the last one that fits in the file) and, when present, its zip64 form.
bool FindDirectory(const RegularFile& file, Directory& out) {
    const std::uint64_t fileSize = file.Size();
    if (fileSize < kEndRecordSize)
        return false;
    const std::uint64_t window =
        std::min<std::uint64_t>(fileSize, kEndRecordSize + kMaxCommentLength);
    std::vector<unsigned char> tail(window);
    const std::uint64_t tailStart = fileSize - window;
    if (!file.ReadAt(tailStart, tail.data(), tail.size()))
        return false;
    std::size_t at = window - kEndRecordSize + 1;
    const unsigned char* end = nullptr;
    while (at-- > 0) {
        if (Get32(&tail[at]) == kEndRecordSignature &&
            at + kEndRecordSize + Get16(&tail[at + 20]) <= window) {
            end = &tail[at];
            break;
        }
    }
    if (!end)
        return false;
    const std::uint64_t endPosition = tailStart + at;
    if (Get16(end + 4) != 0 || Get16(end + 6) != 0 || Get16(end + 8) != Get16(end + 10))
        return false;  // spanned archives are not read
    std::uint64_t entries = Get16(end + 10);
    std::uint64_t size = Get32(end + 12);
    std::uint64_t offset = Get32(end + 16);
    std::uint64_t directoryEnd = endPosition;

    unsigned char locator[kZip64LocatorSize];
    if (endPosition >= kZip64LocatorSize + kZip64EndRecordSize &&
        file.ReadAt(endPosition - kZip64LocatorSize, locator, sizeof locator) &&
        Get32(locator) == kZip64LocatorSignature) {
        // The locator's offset is short by any leading bytes; the record normally sits right
        // before the locator, which is where it is looked for when the offset misses.
        const std::uint64_t recorded = Get64(locator + 8);
        const std::uint64_t adjacent = endPosition - kZip64LocatorSize - kZip64EndRecordSize;
        unsigned char record[kZip64EndRecordSize];
        bool found = false;
        for (std::uint64_t candidate : {recorded, adjacent}) {
            if (candidate <= adjacent && file.ReadAt(candidate, record, sizeof record) &&
                Get32(record) == kZip64EndRecordSignature) {
                directoryEnd = candidate;
                found = true;
                break;
            }
        }
        if (!found)
            return false;
        if (Get32(record + 16) != 0 || Get32(record + 20) != 0 ||
            Get64(record + 24) != Get64(record + 32)) {
            return false;
        }
        entries = Get64(record + 32);
        size = Get64(record + 40);
        offset = Get64(record + 48);
    }
    if (size > directoryEnd || offset > directoryEnd - size)
        return false;
    out.position = directoryEnd - size;
    out.size = size;
    out.entries = entries;
    out.leading = out.position - offset;
    return true;
}

// The end records of an archive whose directory holds `entries` records of `size` bytes at
// `offset`, in the zip64 form only when the plain one cannot hold them.
std::string EndRecords(std::uint64_t entries, std::uint64_t size, std::uint64_t offset) {
    std::string out;
    const bool zip64 = entries >= 0xFFFF || size >= 0xFFFFFFFF || offset >= 0xFFFFFFFF;
    if (zip64) {
        const std::uint64_t recordOffset = offset + size;
        Put32(out, kZip64EndRecordSignature);
        Put64(out, kZip64EndRecordSize - 12);
        Put16(out, 45);
        Put16(out, 45);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, entries);
        Put64(out, entries);
        Put64(out, size);
        Put64(out, offset);
        Put32(out, kZip64LocatorSignature);
        Put32(out, 0);
        Put64(out, recordOffset);
        Put32(out, 1);
    }
    Put32(out, kEndRecordSignature);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, std::min<std::uint64_t>(entries, 0xFFFF));
    Put16(out, std::min<std::uint64_t>(entries, 0xFFFF));
    Put32(out, std::min<std::uint64_t>(size, 0xFFFFFFFF));
    Put32(out, std::min<std::uint64_t>(offset, 0xFFFFFFFF));
    Put16(out, 0);
    return out;
}

struct ZipCloser {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};

}  // namespace

struct ZipArchive::State {
    ~State() {
        zip.reset();  // before the view it reads through
        zip_error_fini(&view.error);
    }

    // Guards libzip's archive, which is not safe to use from two threads at once; callers
    // serialise too, this only keeps a misuse from mixing two reads.
    std::mutex handleLock;
    ArchiveView view;
    std::unique_ptr<zip_t, ZipCloser> zip;
    // Folded name -> first entry in central-directory order with that name.
    std::unordered_map<std::string, IndexedEntry> entries;

    // Index only: libzip is not touched.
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
    auto state = std::make_unique<ZipArchive::State>();
    ArchiveView& view = state->view;
    view.file = RegularFile::Open(path);
    if (!view.file)
        return nullptr;

    Directory directory;
    if (!FindDirectory(*view.file, directory))
        return nullptr;
    std::vector<unsigned char> records(directory.size);
    if (!view.file->ReadAt(directory.position, records.data(), records.size()))
        return nullptr;

    // One walk of the central directory, which both builds the index and finds where the records
    // stop being readable; entries from there on are absent. The names are taken as stored: libzip
    // ends a name at a zero byte, which would let such a name match by its prefix.
    struct Walked {
        std::string name;
        std::int32_t method;
        bool encrypted;
    };
    std::vector<Walked> walked;
    walked.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(directory.entries, 1u << 20)));
    std::size_t at = 0;
    while (walked.size() < directory.entries) {
        if (records.size() - at < kCentralRecordSize ||
            Get32(&records[at]) != kCentralRecordSignature) {
            break;
        }
        unsigned char* record = &records[at];
        const std::size_t nameLength = Get16(record + 28);
        const std::size_t recordSize =
            kCentralRecordSize + nameLength + Get16(record + 30) + Get16(record + 32);
        if (records.size() - at < recordSize)
            break;
        const std::uint16_t method = Get16(record + 10);
        walked.push_back(
            {std::string(reinterpret_cast<const char*>(record) + kCentralRecordSize, nameLength),
             method, (Get16(record + 8) & kEncryptedFlag) != 0});
        if (method == kMethodAes) {
            // libzip refuses the whole archive when such an entry lacks its AES extra field; the
            // entry is never read here either way, so libzip is shown a method it cannot read.
            record[10] = record[11] = 0xFF;
        }
        at += recordSize;
    }

    // libzip reads the records as walked, followed by end records that count only those: the
    // directory past a break, and any comment, are not shown to it.
    const std::uint64_t offset = directory.position - directory.leading;
    view.start = directory.leading;
    view.length = offset;
    view.tail.assign(reinterpret_cast<const char*>(records.data()), at);
    view.tail += EndRecords(walked.size(), at, offset);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&ArchiveView::Callback, &view, &error);
    zip_error_fini(&error);
    if (!source)
        return nullptr;
    zip_error_init(&error);
    state->zip.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!state->zip) {
        zip_source_free(source);
        return nullptr;
    }
    if (zip_get_num_entries(state->zip.get(), 0) != static_cast<zip_int64_t>(walked.size()))
        return nullptr;

    for (std::size_t i = 0; i < walked.size(); ++i) {
        // The key keeps the full stored length: a stored name holding a zero byte can never
        // equal a requested (zero-terminated) name.
        if (walked[i].name.size() > kMaxNameLength)
            continue;
        const auto [slot, inserted] = state->entries.try_emplace(FoldName(walked[i].name));
        if (!inserted)
            continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(state->zip.get(), i, ZIP_FL_ENC_RAW, &st) != 0 ||
            (st.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) !=
                (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) {
            return nullptr;
        }
        slot->second =
            IndexedEntry{i, st.size, st.comp_size, walked[i].method, walked[i].encrypted};
    }
    return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(state)));
}

std::int32_t GetArchiveEntrySize(ZipArchive* archive, const char* name) {
    if (!archive)
        return -1;
    const IndexedEntry* entry = archive->state_->Find(name);
    return entry ? ToEntrySize(entry->uncompressedSize) : -1;
}

namespace {

// Sizes the reader cannot believe: the entry is treated as unreadable before any allocation.
bool SizesPlausible(const IndexedEntry& entry, std::uint64_t archiveSize) {
    if (entry.compressedSize > archiveSize)
        return false;
    if (entry.method == ZIP_CM_STORE)
        return entry.uncompressedSize <= entry.compressedSize;
    if (entry.method == ZIP_CM_DEFLATE)
        return entry.uncompressedSize <= (entry.compressedSize + 1) * kMaxDeflateRatio;
    // Only what zlib inflates is read; other methods would need libzip's optional codecs, whose
    // presence differs between builds.
    return false;
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Reads the entry whole. Null when any part of its data is missing or wrong.
EntryBuffer ReadEntry(zip_t* zip, std::uint64_t archiveSize, const IndexedEntry& entry,
                      std::int32_t size) {
    if (entry.encrypted || !SizesPlausible(entry, archiveSize))
        return nullptr;
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(zip, entry.index, 0));
    if (!file)
        return nullptr;

    EntryBuffer buffer(new (std::nothrow) unsigned char[static_cast<std::size_t>(size) + 1]());
    if (!buffer)
        return nullptr;
    std::int32_t done = 0;
    while (done < size) {
        const zip_int64_t read =
            zip_fread(file.get(), buffer.get() + done, static_cast<zip_uint64_t>(size - done));
        if (read <= 0)
            return nullptr;  // inflate error, or data ended before the recorded size
        done += static_cast<std::int32_t>(read);
    }
    // libzip checks the checksum (and that the data ends here) only when a read reaches the end.
    unsigned char beyond;
    if (zip_fread(file.get(), &beyond, 1) != 0)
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
        ZipArchive::State& state = *archive->state_;
        const std::lock_guard<std::mutex> lock(state.handleLock);
        buffer = ReadEntry(state.zip.get(), state.view.Size(), *entry, entrySize);
        if (buffer)
            entryIndex = static_cast<std::int32_t>(entry->index);
    }
    if (size)
        *size = entrySize;
    if (index)
        *index = entryIndex;
    return buffer;
}

}  // namespace kiv
