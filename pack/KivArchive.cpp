#include "pack/KivArchive.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "archive/ArchiveNames.h"
#include "config/AppConfig.h"
#include "identity/AssemblyIdentity.h"
#include "identity/Probing.h"
#include "platform/Ascii.h"

namespace kiv {

namespace {

// The comment of the ZIP end record that closes the file `path`: the last record whose comment
// reaches exactly to the end of the file. Empty when there is none.
std::string ReadArchiveComment(const std::string& path) {
    // An end record is 22 fixed bytes plus a comment of at most 65535, so reading that much of the
    // file's tail is enough.
    constexpr std::size_t kEndRecordSize = 22;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return "";
    const std::streamoff size = file.tellg();
    const std::streamoff back = std::min<std::streamoff>(size, 0xFFFF + kEndRecordSize);
    std::string tail(static_cast<std::size_t>(back), '\0');
    file.seekg(size - back);
    if (!file.read(tail.data(), back))
        return "";
    // Searches backwards from the last place a whole record fits. A tail of exactly 22 bytes
    // checks index 0 only; a shorter one skips the loop.
    for (std::size_t i = tail.size() >= kEndRecordSize ? tail.size() - kEndRecordSize + 1 : 0;
         i-- > 0;) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(tail[at]); };
        if (byte(i) != 0x50 || byte(i + 1) != 0x4b || byte(i + 2) != 0x05 || byte(i + 3) != 0x06)
            continue;
        // The length is little-endian: bytes 05 01 mean 261. Requiring the comment to end with the
        // file rejects most chance signatures inside other data.
        const std::size_t length = byte(i + 20) | byte(i + 21) << 8;
        if (i + kEndRecordSize + length == tail.size())
            return tail.substr(i + kEndRecordSize, length);
    }
    return "";
}

}  // namespace

Status OpenKivArchive(const std::string& path, KivArchive* kiv) {
    kiv->Path = path;
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return Status::Failure(0, "%s: no such file", path.c_str());
    kiv->Zip = OpenArchive(path);
    if (!kiv->Zip)
        return Status::Failure(0, "%s: %s", path.c_str(), WhyNoArchive(path).c_str());
    kiv->Entries = ListArchiveEntries(kiv->Zip.get());
    kiv->Comment = ReadArchiveComment(path);

    // Named as the loader's command line names the archive.
    NameArchive(path, kiv->Settings);
    kiv->ManifestStatus = ProcessManifest(kiv->Zip.get(), kiv->Settings, kiv->Manifest);
    kiv->ManifestFound =
        GetArchiveEntrySize(kiv->Zip.get(), kiv->Manifest.ManifestName.c_str()) >= 0;

    EntryBuffer config;
    std::int32_t size = -1;
    kiv->ConfigStatus = ReadLimitedEntry(kiv->Zip.get(), kiv->Manifest.AppConfig, kMaxAppConfigSize,
                                         "Configuration", &config, &size);
    kiv->ConfigFound = config != nullptr;
    if (config) {
        kiv->ConfigStatus = ReadPrivatePaths(
            std::string(reinterpret_cast<const char*>(config.get()),
                        static_cast<std::size_t>(size)),
            kiv->Settings.ArchiveName + "!" + kiv->Manifest.AppConfig, &kiv->PrivatePaths);
    }

    AssemblyIdentity start;
    ParseDisplayName(start, kiv->Settings.AssemblyName.c_str());
    kiv->StartEntry = ProbeArchive(kiv->Zip.get(), start, kiv->PrivatePaths, {".dll", ".exe"});
    // Named as stored: probing's candidate may differ in letter case and separators.
    if (kiv->StartEntry) {
        for (const ArchiveEntryInfo& entry : kiv->Entries) {
            if (SameEntryName(entry.Name, *kiv->StartEntry)) {
                kiv->StartEntry = entry.Name;
                break;
            }
        }
    }
    return Status::Ok();
}

bool LooksLikeAssembly(const std::string& entry) {
    // Keeps size() - 4 below from wrapping around. A bare ".dll" passes.
    if (entry.size() < 4)
        return false;
    const std::string_view extension = std::string_view(entry).substr(entry.size() - 4);
    return EqualsIgnoringAsciiCase(extension, ".dll") || EqualsIgnoringAsciiCase(extension, ".exe");
}

}  // namespace kiv
