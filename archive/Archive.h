// The archive reader: one ZIP archive opened once and read entry by entry into memory.
//
// Names are matched as the archive's users expect: letters A-Z folded, '/' and '\' the same
// separator, every other byte as it is; names of 256 bytes or more, and stored names holding a zero
// byte, are never found; of several matching entries the first in central-directory order wins.
//
// Threads: a lookup followed by the read that depends on it must not interleave with another
// lookup or read on the same handle; callers on several threads serialise themselves (the assembly
// store does so for its probe-and-read pairs). The reader also guards every lookup and read with a
// lock of its own, so a misuse cannot mix two of them.
//
// Opening walks the central directory once into an index of name hashes; a lookup confirms its
// candidate against the record itself, so it costs the same in an archive of 20,000 entries as in
// one of two. Archives and entries beyond 4 GiB (zip64) are read as any other. Entries are read
// straight from the file: stored ones as they are, deflated ones through zlib's inflate, each
// checked against its checksum.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Status.h"

namespace kiv {

struct ArchiveEntryInfo;

// An open archive. Owns the file and an index of its entry names built when it was opened; the
// file is closed only when the object is destroyed.
class ZipArchive {
  public:
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

  private:
    struct State;
    explicit ZipArchive(std::unique_ptr<State> state);

    friend std::unique_ptr<ZipArchive> OpenArchive(const std::string& path);
    friend std::int32_t GetArchiveEntrySize(ZipArchive* archive, const char* name);
    friend std::optional<std::string> GetArchiveEntryName(ZipArchive* archive, const char* name);
    friend std::vector<ArchiveEntryInfo> ListArchiveEntries(ZipArchive* archive);
    friend bool FindArchiveEntry(ZipArchive* archive, const char* name, std::string* storedName,
                                 std::uint64_t* size);
    friend std::string ArchiveChange(ZipArchive* archive);
    friend void ForEachArchiveEntry(
        ZipArchive* archive,
        const std::function<void(std::string_view name, std::uint64_t size)>& visit);
    friend std::unique_ptr<unsigned char[]> ReadArchiveEntryAt(ZipArchive* archive,
                                                               std::size_t position,
                                                               std::int32_t* size,
                                                               std::string* why);
    friend std::unique_ptr<unsigned char[]> ReadArchiveEntry(ZipArchive* archive, const char* name,
                                                             std::int32_t* size,
                                                             std::int32_t* index, std::string* why);

    std::unique_ptr<State> m_state;
};

// Entry bytes followed by one zero byte (size + 1 bytes), owned by the caller.
using EntryBuffer = std::unique_ptr<unsigned char[]>;

// Opens the regular file `path` for reading. Null when it cannot be opened, is not a regular file
// or is not a readable ZIP archive. An archive whose central directory breaks off part-way stays
// open; the entries after the break are treated as absent.
std::unique_ptr<ZipArchive> OpenArchive(const std::string& path);

// Why OpenArchive(path) gives no archive, in words for the user after the path: the system's
// reason when the file cannot be opened ("No such file or directory", "Is a directory"), else
// that it is empty, not a ZIP archive, or damaged and where. Reads the file again: for the report
// of a failed open only.
std::string WhyNoArchive(const std::string& path);

// The entry's uncompressed size as recorded, or -1 when absent (also for a null archive or name).
// An entry of 2^31 bytes or more gives a negative size other than -1. Reads the entry's directory
// record, not its data.
std::int32_t GetArchiveEntrySize(ZipArchive* archive, const char* name);

// The name of the entry a lookup of `name` finds (the entry GetArchiveEntrySize and
// ReadArchiveEntry use), as the archive stores it: its own letter case and separators, where the
// lookup folds both. Nothing when the lookup finds no entry (also for a null archive or name).
// Reads the entry's directory record, not its data.
std::optional<std::string> GetArchiveEntryName(ZipArchive* archive, const char* name);

// Reads the whole entry. Returns null when it is absent, has a negative size, cannot be opened
// (unsupported method, encrypted, damaged header, recorded sizes that cannot be true), cannot be
// allocated or its data is damaged (checksum mismatch, inflate error, short read). `size`
// (optional) always receives the size (-1 when absent); `index` (optional) the entry's position
// in the central directory counted from 0 when a buffer is returned, otherwise 0. `why`
// (optional) receives, for an entry that is there but cannot be read, what is wrong, in words for
// the user: "damaged (checksum)", "compressed with an unsupported method (14)", "encrypted",
// "the archive shrank from 5000 to 1500 bytes while the program ran", ...
EntryBuffer ReadArchiveEntry(ZipArchive* archive, const char* name, std::int32_t* size,
                             std::int32_t* index, std::string* why = nullptr);

// One entry of the central directory as recorded.
struct ArchiveEntryInfo {
    std::string Name;              // as stored (cut at 255 bytes)
    std::uint64_t Size = 0;        // uncompressed
    std::uint64_t PackedSize = 0;  // compressed
    std::uint32_t Crc = 0;         // CRC-32 of the uncompressed bytes
    std::uint32_t Method = 0;      // 0 stored, 8 deflated, other values unsupported
    bool Encrypted = false;
};

// Every entry in central-directory order, also those a lookup never finds (a second entry of the
// same name, a name of 256 bytes or more); up to where the central directory breaks off. Empty for a
// null archive. Reads the directory (once, when first asked), not the entries' data.
std::vector<ArchiveEntryInfo> ListArchiveEntries(ZipArchive* archive);

// The stored name and the recorded uncompressed size of the entry a lookup of `name` finds (as
// GetArchiveEntrySize and ReadArchiveEntry find it). False when there is none (also for a null
// archive or name). Reads the entry's directory record, not its data.
bool FindArchiveEntry(ZipArchive* archive, const char* name, std::string* storedName,
                      std::uint64_t* size);

// Calls `visit` with the stored name (of any length; valid only during the call) and the recorded
// uncompressed size of every entry in central-directory order, up to where the directory breaks
// off, without keeping anything. `visit` must not use the archive.
void ForEachArchiveEntry(
    ZipArchive* archive,
    const std::function<void(std::string_view name, std::uint64_t size)>& visit);

// Reads the entry at `position` of ListArchiveEntries whole, checked as ReadArchiveEntry checks
// (sizes, method, checksum). Null when it cannot be read or there is no such position; `size`
// (optional) receives its recorded size, or -1 for no such position; `why` (optional) what is
// wrong with an entry that cannot be read, as ReadArchiveEntry says it.
EntryBuffer ReadArchiveEntryAt(ZipArchive* archive, std::size_t position, std::int32_t* size,
                               std::string* why = nullptr);

// How the archive's file was written to since it was opened ("the archive shrank from 5000 to
// 1500 bytes while the program ran"), or empty when it was not. Lookups then no longer find
// what the file no longer holds.
std::string ArchiveChange(ZipArchive* archive);

// Reads an entry the launch needs whole (a manifest, a configuration) into `bytes` and its size
// into `size`. Only an absent entry (or a null archive) leaves `bytes` null without a failure.
// Before anything is read, an entry claiming more than `limit` bytes is the failure "<what> (<name>)
// is larger than the limit of <limit> bytes"; one that is there but cannot be read (damaged,
// encrypted) is "Unable to read the archive entry "<name>": <what is wrong>" (see ReadArchiveEntry).
Status ReadLimitedEntry(ZipArchive* archive, const std::string& name, std::uint64_t limit,
                        const char* what, EntryBuffer* bytes, std::int32_t* size);

// The largest assembly entry (an image the runtime loads, or a .dll or .exe file read through the
// view) the loader reads, counted inflated, unless KIV_MAX_ASSEMBLY_SIZE sets another: far above
// any real assembly, far below a size that would make a launch crawl or exhaust memory. An archive
// of 1 MB may truly inflate to 1 GiB, so the ratio check of the reader alone does not bound it.
inline constexpr std::uint64_t kDefaultMaxAssemblySize = std::uint64_t{256} << 20;

// The limit a value of KIV_MAX_ASSEMBLY_SIZE (empty when unset) gives: a decimal number of bytes
// from 1 on. Anything else (empty, 0, a sign, spaces, any other character, more than 64 bits) is
// ignored: the default applies.
std::uint64_t ParseMaxAssemblySize(std::string_view value);

// The limit KIV_MAX_ASSEMBLY_SIZE gives, read on the first call and kept for the process: every
// reader of assemblies in one launch applies the same one.
std::uint64_t MaxAssemblySize();

}  // namespace kiv
