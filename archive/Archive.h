// The archive reader: one ZIP archive opened once and read entry by entry into memory.
//
// Names are matched as the archive's users expect: letters A-Z folded, '/' and '\' the same
// separator, every other byte as it is; names of 256 bytes or more are never found; of several
// matching entries the first in central-directory order wins.
//
// Threads: a handle keeps one current entry. A lookup followed by a read must not interleave with
// another lookup or read on the same handle; callers on several threads serialise themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// An open archive. Complete here so that callers can own one through std::unique_ptr.
class ZipArchive {
  public:
    virtual ~ZipArchive() = default;
};

// Entry bytes followed by one zero byte (size + 1 bytes, zero-filled before the read), owned by
// the caller.
using EntryBuffer = std::unique_ptr<unsigned char[]>;

// Opens `path` for reading. Null when the file cannot be opened or is not a readable ZIP archive.
std::unique_ptr<ZipArchive> OpenArchive(const std::string& path);

// The entry's uncompressed size as recorded (negative for entries of 2^31 bytes or more), or -1
// when absent. On success the entry is current.
std::int32_t GetArchiveEntrySize(ZipArchive* archive, const char* name);

// Reads the whole entry. Returns null when it is absent, cannot be opened, cannot be allocated or
// its data is damaged (checksum mismatch, inflate error, short read). `size` (optional) always
// receives the size (-1 when absent); `index` (optional) the entry's position in the central
// directory counted from 0, or 0 when nothing was read.
EntryBuffer ReadArchiveEntry(ZipArchive* archive, const char* name, std::int32_t* size,
                             std::int32_t* index);

// The launch's archive, opened by the run sequence and never closed.
extern ZipArchive* Archive;
