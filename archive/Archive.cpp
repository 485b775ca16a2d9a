#include "archive/Archive.h"

#include <zlib.h>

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

constexpr std::uint16_t kEncryptedFlag = 1;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = Z_DEFLATED;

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

// What the index keeps of an entry once its record was read: everything but the name.
using IndexedEntry = EntryRecord;

}  // namespace

// One entry of the whole directory, as listed and as read.
struct ListedEntry {
    ArchiveEntryInfo shown;
    IndexedEntry entry;
};

struct ZipArchive::State {
    // Guards the reader's window and the spill buffer: lookups and reads may come from several
    // threads.
    std::mutex handleLock;
    std::unique_ptr<ReadOnlyFile> file;
    std::unique_ptr<WindowedReader> reader;
    // Folded name -> first entry in central-directory order with that name.
    EntryIndex entries;
    // Where the directory is, and how many bytes precede the archive proper (every offset of the
    // archive counts after them).
    DirectoryLocation location;
    std::string spill;
    // Every entry in directory order, duplicates and long names included: walked once, under
    // handleLock, when first asked for; the launch itself never needs it.
    std::unique_ptr<std::vector<ListedEntry>> listed;

    // The whole directory, up to where a record cannot be read. The caller holds handleLock.
    const std::vector<ListedEntry>& Listed();

    // The first entry matching `name` and (optional) its name as stored into `stored`. The caller
    // holds handleLock.
    std::optional<IndexedEntry> Find(const char* name, std::string* stored = nullptr);

    // The stored name of the indexed entry `number`, for the index to confirm a candidate with;
    // `entry` (optional) receives its record. The caller holds handleLock.
    std::optional<std::string> NameOf(std::uint32_t number, IndexedEntry* entry = nullptr);
};

std::optional<std::string> ZipArchive::State::NameOf(std::uint32_t number, IndexedEntry* entry) {
    DirectoryRecord record;
    if (!ReadDirectoryRecord(*reader, location.leadingBytes, entries.PositionOf(number), &record,
                             &spill))
        return std::nullopt;
    record.number = number;
    if (entry)
        *entry = record;
    return std::string(record.name);
}

std::optional<IndexedEntry> ZipArchive::State::Find(const char* name, std::string* stored) {
    if (!name)
        return std::nullopt;
    // The candidate read last is the one the index confirms, if any: its values are kept.
    IndexedEntry read;
    std::string readName;
    const EntryIndex::NameReader confirm =
        [this, &read, &readName](std::uint32_t number) -> std::optional<std::string> {
        std::optional<std::string> name = NameOf(number, &read);
        if (name)
            readName = *name;
        return name;
    };
    const std::optional<std::uint32_t> number = entries.Find(name, confirm);
    if (!number || read.number != *number)
        return std::nullopt;
    if (stored)
        *stored = std::move(readName);
    return read;
}

ZipArchive::ZipArchive(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ZipArchive::~ZipArchive() = default;

std::unique_ptr<ZipArchive> OpenArchive(const std::string& path) {
    auto state = std::make_unique<ZipArchive::State>();
    state->file = ReadOnlyFile::Open(path);
    if (!state->file)
        return nullptr;
    state->reader = std::make_unique<WindowedReader>(*state->file);
    const std::optional<DirectoryLocation> location = LocateCentralDirectory(*state->reader);
    if (!location)
        return nullptr;
    state->location = *location;
    // Every record takes more than its fixed part: a count no file of this size could hold is no
    // reason to reserve room.
    state->entries.Reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(location->entries, state->reader->FileSize() / 46)));
    ZipArchive::State* held = state.get();
    const EntryIndex::NameReader nameOf = [held](std::uint32_t number) {
        return held->NameOf(number);
    };
    DirectoryWalker walker(*state->reader, *location);
    while (const DirectoryRecord* record = walker.Next())
        state->entries.Add(record->name, static_cast<std::uint32_t>(record->number),
                           record->position, nameOf);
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
    const std::lock_guard<std::mutex> lock(archive->m_state->handleLock);
    const std::optional<IndexedEntry> entry = archive->m_state->Find(name);
    return entry ? ToEntrySize(entry->uncompressedSize) : -1;
}

bool FindArchiveEntry(ZipArchive* archive, const char* name, std::string* storedName,
                      std::uint64_t* size) {
    if (!archive)
        return false;
    const std::lock_guard<std::mutex> lock(archive->m_state->handleLock);
    const std::optional<IndexedEntry> entry = archive->m_state->Find(name, storedName);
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

struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Inflates the raw deflate data of `packed` bytes at `at` into exactly `size` bytes at `out`.
// False when the data ends (or the stream does) before `size` bytes came out, or is damaged.
bool Inflate(WindowedReader& reader, std::uint64_t at, std::uint64_t packed, unsigned char* out,
             std::size_t size) {
    if (size == 0)
        return true;
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    const std::unique_ptr<z_stream, InflateEnd> end(&stream);
    // Large pieces go past the reader's window straight to the file.
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(packed, WindowedReader::kWindowSize));
    const std::unique_ptr<unsigned char[]> input(new (std::nothrow) unsigned char[chunk]);
    if (!input)
        return false;
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(size);
    std::uint64_t left = packed;
    for (;;) {
        if (stream.avail_in == 0 && left > 0) {
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk));
            if (!reader.ReadExactly(at, input.get(), piece))
                return false;
            at += piece;
            left -= piece;
            stream.next_in = input.get();
            stream.avail_in = static_cast<uInt>(piece);
        }
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (stream.avail_out == 0 || result == Z_STREAM_END)
            break;
        if (result == Z_BUF_ERROR && stream.avail_in == 0 && left == 0)
            break;  // the data ended
        if (result != Z_OK && result != Z_BUF_ERROR)
            return false;
    }
    return stream.avail_out == 0;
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

// Reads the entry whole, `size` bytes, and checks them against its checksum. Null when any part
// of its data is missing or wrong; `why` (optional) then says what.
EntryBuffer ReadEntry(const ReadOnlyFile& file, WindowedReader& reader, std::uint64_t leadingBytes,
                      const IndexedEntry& entry, std::int32_t size, std::string* why) {
    const auto fail = [why](std::string reason) -> EntryBuffer {
        if (why)
            *why = std::move(reason);
        return nullptr;
    };
    if ((entry.flags & kEncryptedFlag) != 0)
        return fail("encrypted");
    if (entry.disk != 0)
        return fail("on another disk of a split archive");
    if (entry.method != kMethodStored && entry.method != kMethodDeflated)
        return fail("compressed with an unsupported method (" + std::to_string(entry.method) + ")");
    if (!SizesPlausible(entry, reader.FileSize()))
        return fail(ReadFailure(file, "damaged (its recorded sizes cannot be true)"));
    const std::optional<std::uint64_t> data = LocateEntryData(reader, leadingBytes, entry);
    if (!data)
        return fail(ReadFailure(file, "damaged (its local header is missing or wrong)"));
    const auto length = static_cast<std::size_t>(size);
    // Every byte but the closing zero is written by the read, or the buffer goes.
    EntryBuffer buffer(new (std::nothrow) unsigned char[length + 1]);
    if (!buffer)
        return fail("too large for the memory left");
    buffer[length] = 0;
    const bool complete = entry.method == kMethodStored
                              ? reader.ReadExactly(*data, buffer.get(), length)
                              : Inflate(reader, *data, entry.compressedSize, buffer.get(), length);
    if (!complete)
        return fail(ReadFailure(file, "damaged (its data is cut short or does not inflate)"));
    if (crc32(0, buffer.get(), static_cast<uInt>(length)) != entry.crc)
        return fail(ReadFailure(file, "damaged (checksum)"));
    return buffer;
}

}  // namespace

EntryBuffer ReadArchiveEntry(ZipArchive* archive, const char* name, std::int32_t* size,
                             std::int32_t* index, std::string* why) {
    std::unique_lock<std::mutex> lock;
    std::optional<IndexedEntry> entry;
    if (archive) {
        lock = std::unique_lock<std::mutex>(archive->m_state->handleLock);
        entry = archive->m_state->Find(name);
    }
    const std::int32_t entrySize = entry ? ToEntrySize(entry->uncompressedSize) : -1;
    EntryBuffer buffer;
    std::int32_t entryIndex = 0;
    if (entrySize >= 0) {
        const ZipArchive::State& state = *archive->m_state;
        buffer = ReadEntry(*state.file, *state.reader, state.location.leadingBytes, *entry,
                           entrySize, why);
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
    DirectoryWalker walker(*reader, location);
    while (const DirectoryRecord* record = walker.Next()) {
        ArchiveEntryInfo shown;
        shown.Name = std::string(record->name.substr(0, kMaxEntryNameLength));
        shown.Size = record->uncompressedSize;
        shown.PackedSize = record->compressedSize;
        shown.Crc = record->crc;
        shown.Method = record->method;
        shown.Encrypted = (record->flags & kEncryptedFlag) != 0;
        all->push_back({std::move(shown), *record});
    }
    listed = std::move(all);
    return *listed;
}

std::vector<ArchiveEntryInfo> ListArchiveEntries(ZipArchive* archive) {
    std::vector<ArchiveEntryInfo> list;
    if (!archive)
        return list;
    const std::lock_guard<std::mutex> lock(archive->m_state->handleLock);
    for (const ListedEntry& listed : archive->m_state->Listed())
        list.push_back(listed.shown);
    return list;
}

void ForEachArchiveEntry(
    ZipArchive* archive,
    const std::function<void(std::string_view name, std::uint64_t size)>& visit) {
    if (!archive)
        return;
    ZipArchive::State& state = *archive->m_state;
    const std::lock_guard<std::mutex> lock(state.handleLock);
    DirectoryWalker walker(*state.reader, state.location);
    while (const DirectoryRecord* record = walker.Next())
        visit(record->name, record->uncompressedSize);
}

EntryBuffer ReadArchiveEntryAt(ZipArchive* archive, std::size_t position, std::int32_t* size,
                               std::string* why) {
    if (size)
        *size = -1;
    if (!archive)
        return nullptr;
    const std::lock_guard<std::mutex> lock(archive->m_state->handleLock);
    const std::vector<ListedEntry>& listed = archive->m_state->Listed();
    if (position >= listed.size())
        return nullptr;
    const IndexedEntry& entry = listed[position].entry;
    const std::int32_t entrySize = ToEntrySize(entry.uncompressedSize);
    if (size)
        *size = entrySize;
    if (entrySize < 0)
        return nullptr;
    const ZipArchive::State& state = *archive->m_state;
    return ReadEntry(*state.file, *state.reader, state.location.leadingBytes, entry, entrySize,
                     why);
}

std::string ArchiveChange(ZipArchive* archive) {
    return archive ? ChangeOf(*archive->m_state->file) : std::string();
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
