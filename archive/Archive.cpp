#include "archive/Archive.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/CentralDirectory.h"
#include "archive/EntryIndex.h"
#include "archive/WindowedReader.h"
#include "platform/Environment.h"
#include "platform/ReadOnlyFile.h"

namespace kiv {

namespace {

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

// minizip reads the archive through this stream: a position over the shared windowed reader.
class MinizipStream {
  public:
    explicit MinizipStream(WindowedReader& reader) : reader_(reader) {}

    // minizip's table of file functions; the stream is handed back to every call.
    zlib_filefunc64_def Functions() {
        zlib_filefunc64_def functions{};
        functions.zopen64_file = [](voidpf opaque, const void*, int) -> voidpf { return opaque; };
        functions.zread_file = [](voidpf, voidpf stream, void* buffer, uLong size) -> uLong {
            return static_cast<MinizipStream*>(stream)->Read(buffer, size);
        };
        functions.zwrite_file = [](voidpf, voidpf, const void*, uLong) -> uLong { return 0; };
        functions.ztell64_file = [](voidpf, voidpf stream) -> ZPOS64_T {
            return static_cast<MinizipStream*>(stream)->position_;
        };
        functions.zseek64_file = [](voidpf, voidpf stream, ZPOS64_T offset, int origin) -> long {
            return static_cast<MinizipStream*>(stream)->Seek(offset, origin);
        };
        // The file belongs to the archive object, which outlives the handle.
        functions.zclose_file = [](voidpf, voidpf) -> int { return 0; };
        functions.zerror_file = [](voidpf, voidpf stream) -> int {
            return static_cast<MinizipStream*>(stream)->failed_ ? 1 : 0;
        };
        functions.opaque = this;
        return functions;
    }

  private:
    uLong Read(void* buffer, uLong size) {
        // minizip reads its records a few bytes at a time: those come straight from the window.
        if (size <= 64) {
            if (const unsigned char* bytes = reader_.View(position_, size)) {
                std::memcpy(buffer, bytes, size);
                position_ += size;
                return size;
            }
        }
        const std::int64_t read = reader_.ReadAt(position_, buffer, size);
        if (read < 0) {
            failed_ = true;
            return 0;
        }
        position_ += static_cast<std::uint64_t>(read);
        return static_cast<uLong>(read);
    }

    long Seek(ZPOS64_T offset, int origin) {
        switch (origin) {
            case ZLIB_FILEFUNC_SEEK_SET:
                position_ = offset;
                return 0;
            case ZLIB_FILEFUNC_SEEK_CUR:
                position_ += offset;
                return 0;
            case ZLIB_FILEFUNC_SEEK_END:
                position_ = reader_.FileSize() + offset;
                return 0;
            default:
                return -1;
        }
    }

    WindowedReader& reader_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

// What minizip's directory record of an entry says.
struct IndexedEntry {
    // The record's place in the directory (from the archive proper's start) and its number.
    std::uint64_t position = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t compressedSize = 0;
    std::uint32_t number = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
};

// minizip's own view of the entry numbered `number` whose record is at `position`: its values,
// and its stored name into `name` when one is asked for (only names the index can hold are read
// whole). Moves the handle's current entry there.
bool ReadRecord(unzFile handle, std::uint64_t position, std::uint32_t number, IndexedEntry* entry,
                std::string* name) {
    unz64_file_pos at{position, number};
    char stored[kMaxEntryNameLength + 1];
    unz_file_info64 info{};
    if (unzGoToFilePos64(handle, &at) != UNZ_OK ||
        unzGetCurrentFileInfo64(handle, &info, stored, sizeof stored, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
        return false;
    }
    *entry = IndexedEntry{position,
                          info.uncompressed_size,
                          info.compressed_size,
                          number,
                          static_cast<std::uint16_t>(info.compression_method),
                          static_cast<std::uint16_t>(info.flag)};
    if (name) {
        if (info.size_filename > kMaxEntryNameLength)
            return false;
        name->assign(stored, info.size_filename);
    }
    return true;
}

}  // namespace

// One entry of the whole directory, as listed and as read.
struct ListedEntry {
    ArchiveEntryInfo shown;
    IndexedEntry entry;
};

struct ZipArchive::State {
    // Guards the handle's current entry; callers serialise too, this only keeps a misuse from
    // mixing two reads.
    std::mutex handleLock;
    std::unique_ptr<ReadOnlyFile> file;
    std::unique_ptr<WindowedReader> reader;
    std::unique_ptr<MinizipStream> stream;
    // Declared last: closed first, while the reader it reads through is still there.
    UnzHandle handle;
    // Folded name -> first entry in central-directory order with that name.
    EntryIndex entries;
    // Reads an indexed entry's stored name for the index, through the handle.
    EntryIndex::NameReader nameOf;
    // The bytes before the archive proper, when the index was built from the directory's bytes:
    // lookups then read the records themselves. Else they ask minizip.
    std::optional<std::uint64_t> leadingBytes;
    std::string spill;
    // The archive file's size when it was opened: no entry's data can be larger.
    std::uint64_t fileSize = 0;
    // Every entry in directory order, duplicates and long names included: walked once, under
    // handleLock, when first asked for; the launch itself never needs it.
    std::unique_ptr<std::vector<ListedEntry>> listed;

    // The whole directory through minizip, up to where a record cannot be read. The caller holds
    // handleLock.
    const std::vector<ListedEntry>& Listed();

    // The first entry matching `name`, as minizip reads its record, and (optional) its name as
    // stored into `stored`. The caller holds handleLock: the handle's current entry moves.
    std::optional<IndexedEntry> Find(const char* name, std::string* stored = nullptr);
};

std::optional<IndexedEntry> ZipArchive::State::Find(const char* name, std::string* stored) {
    if (!name)
        return std::nullopt;
    // The candidate read last is the one the index confirms, if any: its values are kept.
    IndexedEntry read;
    std::string readName;
    const EntryIndex::NameReader confirm =
        [this, &read, &readName](std::uint32_t number) -> std::optional<std::string> {
        const std::uint64_t position = entries.PositionOf(number);
        if (!leadingBytes) {
            if (!ReadRecord(handle.get(), position, number, &read, &readName))
                return std::nullopt;
            return readName;
        }
        DirectoryRecord record;
        if (!ReadDirectoryRecord(*reader, *leadingBytes, position, &record, &spill))
            return std::nullopt;
        read = IndexedEntry{position, record.uncompressedSize, record.compressedSize,
                            number,   record.method,           record.flags};
        readName.assign(record.name);
        return readName;
    };
    const std::optional<std::uint32_t> number = entries.Find(name, confirm);
    if (!number || read.number != *number)
        return std::nullopt;
    if (stored)
        *stored = std::move(readName);
    return read;
}

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::~ZipArchive() = default;

namespace {

// Whether minizip's view of its current entry has the values the index read from the record (and
// the stored `name`, when one is given).
bool SameEntry(unzFile handle, const IndexedEntry& entry,
               std::optional<std::string_view> name = std::nullopt) {
    char stored[kMaxEntryNameLength + 1];
    unz_file_info64 info{};
    return unzGetCurrentFileInfo64(handle, &info, stored, sizeof stored, nullptr, 0, nullptr, 0) ==
               UNZ_OK &&
           info.uncompressed_size == entry.uncompressedSize &&
           info.compressed_size == entry.compressedSize &&
           info.compression_method == entry.method && info.flag == entry.flags &&
           (!name || (info.size_filename == name->size() &&
                      name->substr(0, kMaxEntryNameLength) ==
                          std::string_view(stored, std::min(name->size(), kMaxEntryNameLength))));
}

// The index from one pass over the directory's bytes. False when minizip does not see the same
// directory (another count, another first record): the index is then minizip's to build.
bool IndexFromDirectory(unzFile handle, WindowedReader& reader, EntryIndex& index,
                        const EntryIndex::NameReader& nameOf,
                        std::optional<std::uint64_t>* leadingBytes) {
    const std::optional<DirectoryLocation> location = LocateCentralDirectory(reader);
    unz_global_info64 global{};
    if (!location || unzGetGlobalInfo64(handle, &global) != UNZ_OK ||
        global.number_entry != location->entries) {
        return false;
    }
    // Every record takes more than its fixed part: a count no file of this size could hold is no
    // reason to reserve room.
    index.Reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(location->entries, reader.FileSize() / 46)));
    DirectoryWalker walker(reader, *location);
    const DirectoryRecord* record = walker.Next();
    if (!record) {
        // No first record here: there must be none for minizip either.
        return location->entries == 0 || unzGoToFirstFile(handle) != UNZ_OK;
    }
    {
        // minizip reads through the same window, which the record's name points into.
        const std::string name(record->name);
        const IndexedEntry entry{record->position,       record->uncompressedSize,
                                 record->compressedSize, 0,
                                 record->method,         record->flags};
        unz64_file_pos position{};
        if (unzGoToFirstFile(handle) != UNZ_OK || unzGetFilePos64(handle, &position) != UNZ_OK ||
            position.pos_in_zip_directory != entry.position || position.num_of_file != 0 ||
            !SameEntry(handle, entry, name)) {
            return false;
        }
        index.Add(name, 0, record->position, nameOf);
    }
    while ((record = walker.Next()))
        index.Add(record->name, static_cast<std::uint32_t>(record->number), record->position,
                  nameOf);
    *leadingBytes = location->leadingBytes;
    return true;
}

// Every record of the directory as minizip walks it, in order, up to where one cannot be read:
// `visit` gets minizip's values of it, its name (cut at the index's limit) and its place.
template <typename Visit>
void ForEachMinizipRecord(unzFile handle, Visit visit) {
    char name[kMaxEntryNameLength + 1];
    for (int step = unzGoToFirstFile(handle); step == UNZ_OK; step = unzGoToNextFile(handle)) {
        unz_file_info64 info{};
        unz64_file_pos position{};
        if (unzGetCurrentFileInfo64(handle, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
                UNZ_OK ||
            unzGetFilePos64(handle, &position) != UNZ_OK) {
            break;
        }
        const IndexedEntry entry{position.pos_in_zip_directory,
                                 info.uncompressed_size,
                                 info.compressed_size,
                                 static_cast<std::uint32_t>(position.num_of_file),
                                 static_cast<std::uint16_t>(info.compression_method),
                                 static_cast<std::uint16_t>(info.flag)};
        visit(
            info,
            std::string_view(name, std::min<std::size_t>(info.size_filename, kMaxEntryNameLength)),
            entry);
    }
}

// The index through minizip, entry by entry: slow for large archives, but minizip's own view.
void IndexThroughMinizip(unzFile handle, EntryIndex& index, const EntryIndex::NameReader& nameOf) {
    // Gathered first: confirming a name moves minizip away from the entry the walk is at.
    std::vector<std::pair<std::string, IndexedEntry>> found;
    ForEachMinizipRecord(handle, [&found](const unz_file_info64& info, std::string_view name,
                                          const IndexedEntry& entry) {
        if (info.size_filename <= kMaxEntryNameLength)
            found.emplace_back(std::string(name), entry);
    });
    for (const auto& [name, entry] : found)
        index.Add(name, entry.number, entry.position, nameOf);
}

}  // namespace

std::unique_ptr<ZipArchive> OpenArchive(const std::string& path) {
    auto state = std::make_unique<ZipArchive::State>();
    state->file = ReadOnlyFile::Open(path);
    if (!state->file)
        return nullptr;
    state->fileSize = state->file->Size();
    state->reader = std::make_unique<WindowedReader>(*state->file);
    state->stream = std::make_unique<MinizipStream>(*state->reader);
    zlib_filefunc64_def functions = state->stream->Functions();
    UnzHandle handle(unzOpen2_64(path.c_str(), &functions));
    if (!handle)
        return nullptr;
    ZipArchive::State* held = state.get();
    state->nameOf = [held, raw = handle.get()](std::uint32_t number) -> std::optional<std::string> {
        IndexedEntry entry;
        std::string name;
        if (!ReadRecord(raw, held->entries.PositionOf(number), number, &entry, &name))
            return std::nullopt;
        return name;
    };
    if (!IndexFromDirectory(handle.get(), *state->reader, state->entries, state->nameOf,
                            &state->leadingBytes)) {
        state->entries.Clear();
        IndexThroughMinizip(handle.get(), state->entries, state->nameOf);
    }
    state->handle = std::move(handle);
    return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(state)));
}

std::string WhyNoArchive(const std::string& path) {
    std::string error;
    const std::unique_ptr<ReadOnlyFile> file = ReadOnlyFile::Open(path, &error);
    if (!file)
        return error;
    if (file->Size() == 0)
        return "the file is empty, not a ZIP archive";
    WindowedReader reader(*file);
    // The end record is the last thing a writer writes and the first thing a reader looks for.
    static constexpr unsigned char kEndSignature[] = {'P', 'K', 5, 6};
    static constexpr unsigned char kEntrySignature[] = {'P', 'K', 3, 4};
    const std::uint64_t tail = std::min<std::uint64_t>(file->Size(), 0xFFFF + 22);
    std::string last(tail, '\0');
    const bool endRecord =
        reader.ReadExactly(file->Size() - tail, last.data(), last.size()) &&
        last.find(reinterpret_cast<const char*>(kEndSignature), 0, 4) != std::string::npos;
    unsigned char first[4] = {};
    const bool startsAsZip =
        reader.ReadExactly(0, first, sizeof first) && std::equal(first, first + 4, kEntrySignature);
    if (!endRecord) {
        return startsAsZip ? "damaged: it starts as a ZIP archive but ends before its central "
                             "directory (the file is cut short)"
                           : "not a ZIP archive (it has no ZIP end record)";
    }
    if (!LocateCentralDirectory(reader))
        return "damaged: its end record names a central directory the file does not hold (the "
               "file is cut short, or its end was overwritten)";
    return "damaged: its central directory cannot be read";
}

std::int32_t GetArchiveEntrySize(ZipArchive* archive, const char* name) {
    if (!archive)
        return -1;
    const std::lock_guard<std::mutex> lock(archive->state_->handleLock);
    const std::optional<IndexedEntry> entry = archive->state_->Find(name);
    return entry ? ToEntrySize(entry->uncompressedSize) : -1;
}

bool FindArchiveEntry(ZipArchive* archive, const char* name, std::string* storedName,
                      std::uint64_t* size) {
    if (!archive)
        return false;
    const std::lock_guard<std::mutex> lock(archive->state_->handleLock);
    const std::optional<IndexedEntry> entry = archive->state_->Find(name, storedName);
    if (!entry)
        return false;
    if (size)
        *size = entry->uncompressedSize;
    return true;
}

std::optional<std::string> GetArchiveEntryName(ZipArchive* archive, const char* name) {
    std::string stored;
    if (!FindArchiveEntry(archive, name, &stored, nullptr))
        return std::nullopt;
    return stored;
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

// How `file` was changed since it was opened, or empty.
std::string ChangeOf(const ReadOnlyFile& file) {
    std::uint64_t sizeNow = 0;
    if (!file.ChangedSinceOpened(&sizeNow))
        return {};
    if (sizeNow < file.Size())
        return "the archive shrank from " + std::to_string(file.Size()) + " to " +
               std::to_string(sizeNow) + " bytes while the program ran";
    return "the archive was changed while the program ran";
}

// Why an entry of `file` could not be read, where the damage lies in what the archive says of it.
// An archive written to while the program ran is named as that, whatever the read then met.
std::string ReadFailure(const ReadOnlyFile& file, const char* damage) {
    std::string change = ChangeOf(file);
    return change.empty() ? damage : change;
}

// Reads the entry whole. Null when any part of its data is missing or wrong; `why` (optional)
// then says what.
EntryBuffer ReadEntry(unzFile handle, const ReadOnlyFile& file, const IndexedEntry& entry,
                      std::int32_t size, std::string* why) {
    const auto fail = [why](std::string reason) -> EntryBuffer {
        if (why)
            *why = std::move(reason);
        return nullptr;
    };
    if ((entry.flags & kEncryptedFlag) != 0)
        return fail("encrypted");
    if (entry.method != kMethodStored && entry.method != kMethodDeflated)
        return fail("compressed with an unsupported method (" + std::to_string(entry.method) + ")");
    if (!SizesPlausible(entry, file.Size()))
        return fail(ReadFailure(file, "damaged (its recorded sizes cannot be true)"));
    unz64_file_pos position{entry.position, entry.number};
    if (unzGoToFilePos64(handle, &position) != UNZ_OK || !SameEntry(handle, entry) ||
        unzOpenCurrentFile(handle) != UNZ_OK) {
        return fail(ReadFailure(file, "damaged (its local header is missing or wrong)"));
    }

    // Every byte but the closing zero is written by the read, or the buffer goes.
    EntryBuffer buffer(new (std::nothrow) unsigned char[static_cast<std::size_t>(size) + 1]);
    bool complete = false;
    if (buffer) {
        buffer[static_cast<std::size_t>(size)] = 0;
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
    if (!buffer)
        return fail("too large for the memory left");
    if (!complete)
        return fail(ReadFailure(file, "damaged (its data is cut short or does not inflate)"));
    if (closed != UNZ_OK)
        return fail(ReadFailure(file, "damaged (checksum)"));
    return buffer;
}

}  // namespace

EntryBuffer ReadArchiveEntry(ZipArchive* archive, const char* name, std::int32_t* size,
                             std::int32_t* index, std::string* why) {
    std::unique_lock<std::mutex> lock;
    std::optional<IndexedEntry> entry;
    if (archive) {
        lock = std::unique_lock<std::mutex>(archive->state_->handleLock);
        entry = archive->state_->Find(name);
    }
    const std::int32_t entrySize = entry ? ToEntrySize(entry->uncompressedSize) : -1;
    EntryBuffer buffer;
    std::int32_t entryIndex = 0;
    if (entrySize >= 0) {
        buffer = ReadEntry(archive->state_->handle.get(), *archive->state_->file, *entry, entrySize,
                           why);
        if (buffer)
            entryIndex = static_cast<std::int32_t>(entry->number);
    }
    if (size)
        *size = entrySize;
    if (index)
        *index = entryIndex;
    return buffer;
}

const std::vector<ListedEntry>& ZipArchive::State::Listed() {
    if (listed)
        return *listed;
    auto all = std::make_unique<std::vector<ListedEntry>>();
    ForEachMinizipRecord(handle.get(), [&all](const unz_file_info64& info, std::string_view name,
                                              const IndexedEntry& entry) {
        ArchiveEntryInfo shown;
        shown.Name = std::string(name);
        shown.Size = info.uncompressed_size;
        shown.PackedSize = info.compressed_size;
        shown.Crc = static_cast<std::uint32_t>(info.crc);
        shown.Method = static_cast<std::uint32_t>(info.compression_method);
        shown.Encrypted = (info.flag & kEncryptedFlag) != 0;
        all->push_back({std::move(shown), entry});
    });
    listed = std::move(all);
    return *listed;
}

std::vector<ArchiveEntryInfo> ListArchiveEntries(ZipArchive* archive) {
    std::vector<ArchiveEntryInfo> list;
    if (!archive)
        return list;
    const std::lock_guard<std::mutex> lock(archive->state_->handleLock);
    for (const ListedEntry& listed : archive->state_->Listed())
        list.push_back(listed.shown);
    return list;
}

void ForEachArchiveEntry(
    ZipArchive* archive,
    const std::function<void(std::string_view name, std::uint64_t size)>& visit) {
    if (!archive)
        return;
    ZipArchive::State& state = *archive->state_;
    const std::lock_guard<std::mutex> lock(state.handleLock);
    if (state.leadingBytes) {
        if (const std::optional<DirectoryLocation> location =
                LocateCentralDirectory(*state.reader)) {
            DirectoryWalker walker(*state.reader, *location);
            while (const DirectoryRecord* record = walker.Next())
                visit(record->name, record->uncompressedSize);
            return;
        }
    }
    for (const ListedEntry& listed : state.Listed())
        visit(listed.shown.Name, listed.shown.Size);
}

EntryBuffer ReadArchiveEntryAt(ZipArchive* archive, std::size_t position, std::int32_t* size,
                               std::string* why) {
    if (size)
        *size = -1;
    if (!archive)
        return nullptr;
    const std::lock_guard<std::mutex> lock(archive->state_->handleLock);
    const std::vector<ListedEntry>& listed = archive->state_->Listed();
    if (position >= listed.size())
        return nullptr;
    const IndexedEntry& entry = listed[position].entry;
    const std::int32_t entrySize = ToEntrySize(entry.uncompressedSize);
    if (size)
        *size = entrySize;
    if (entrySize < 0)
        return nullptr;
    return ReadEntry(archive->state_->handle.get(), *archive->state_->file, entry, entrySize, why);
}

std::string ArchiveChange(ZipArchive* archive) {
    return archive ? ChangeOf(*archive->state_->file) : std::string();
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
                               name.c_str(), static_cast<unsigned long long>(limit))
            .WithMoreInDetails();
    }
    std::string why;
    *bytes = ReadArchiveEntry(archive, name.c_str(), size, nullptr, &why);
    // There but unreadable: taking it for absent would hide the damage behind a fallback.
    if (!*bytes && *size != -1) {
        return Status::Failure(0, "Unable to read the archive entry \"%s\": %s\n", name.c_str(),
                               why.empty() ? "damaged" : why.c_str())
            .WithMoreInDetails();
    }
    return Status::Ok();
}

std::uint64_t ParseMaxAssemblySize(std::string_view value) {
    std::uint64_t limit = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, limit);
    if (error != std::errc() || stop != end || limit == 0)
        return kDefaultMaxAssemblySize;
    return limit;
}

std::uint64_t MaxAssemblySize() {
    static const std::uint64_t limit =
        ParseMaxAssemblySize(GetEnvironmentValue("KIV_MAX_ASSEMBLY_SIZE").value_or(std::string()));
    return limit;
}

}  // namespace kiv
