// The archive reader on arbitrary files: opening, the index, size lookups, whole reads and the
// limited read of a needed entry. Every name the input's central directory records is looked up,
// as given and as an equivalent spelling (other letter case, other separator), which must find
// the same entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/Archive.h"
#include "fuzz/FuzzSupport.h"

namespace {

using kiv::fuzz::ScratchFolder;

// The names recorded in central-directory headers anywhere in the bytes (as a reader that trusts
// nothing finds them); at most 64.
std::vector<std::string> RecordedNames(std::string_view bytes) {
    std::vector<std::string> names;
    for (std::size_t at = bytes.find("PK\1\2"); at != std::string_view::npos && names.size() < 64;
         at = bytes.find("PK\1\2", at + 1)) {
        if (at + 46 > bytes.size())
            break;
        const std::size_t length = static_cast<unsigned char>(bytes[at + 28]) |
                                   static_cast<unsigned char>(bytes[at + 29]) << 8;
        names.emplace_back(bytes.substr(at + 46, length));
    }
    return names;
}

// The same name for the reader: letters A-Z in the other case, '/' and '\' swapped.
std::string OtherSpelling(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == '/')
            c = '\\';
        else if (c == '\\')
            c = '/';
    }
    return name;
}

void CheckEntry(kiv::ZipArchive* archive, const std::string& name) {
    std::int32_t size = -2;
    std::int32_t index = -2;
    const kiv::EntryBuffer bytes = kiv::ReadArchiveEntry(archive, name.c_str(), &size, &index);
    KIV_FUZZ_CHECK(size == kiv::GetArchiveEntrySize(archive, name.c_str()));
    if (bytes) {
        KIV_FUZZ_CHECK(size >= 0 && index >= 0);
        KIV_FUZZ_CHECK(bytes[static_cast<std::size_t>(size)] == 0);
    } else {
        KIV_FUZZ_CHECK(index == 0);
    }

    const std::string other = OtherSpelling(name);
    std::int32_t otherSize = -2;
    std::int32_t otherIndex = -2;
    const kiv::EntryBuffer otherBytes =
        kiv::ReadArchiveEntry(archive, other.c_str(), &otherSize, &otherIndex);
    KIV_FUZZ_CHECK(otherSize == size && otherIndex == index && !otherBytes == !bytes);

    kiv::EntryBuffer limited;
    std::int32_t limitedSize = -2;
    const kiv::Status status =
        kiv::ReadLimitedEntry(archive, name, 1 << 16, "Entry", &limited, &limitedSize);
    if (status.IsOk() && limited)
        KIV_FUZZ_CHECK(limitedSize == size && limited[static_cast<std::size_t>(size)] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = ScratchFolder() + "/input.kiv";
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kiv::fuzz::WriteScratchFile(path, bytes);
    const std::unique_ptr<kiv::ZipArchive> archive = kiv::OpenArchive(path);
    if (!archive)
        return 0;
    for (const std::string& name : RecordedNames(bytes))
        CheckEntry(archive.get(), name);
    CheckEntry(archive.get(), "KIV.manifest");
    return 0;
}
