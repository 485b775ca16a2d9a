// Placeholder until the real implementation lands; answers failure everywhere.
#include "archive/Archive.h"

ZipArchive* Archive = nullptr;
std::unique_ptr<ZipArchive> OpenArchive(const std::string&) { return nullptr; }
std::int32_t GetArchiveEntrySize(ZipArchive*, const char*) { return -1; }
EntryBuffer ReadArchiveEntry(ZipArchive*, const char*, std::int32_t* size, std::int32_t* index) {
    if (size) *size = -1;
    if (index) *index = 0;
    return nullptr;
}
