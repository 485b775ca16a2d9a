#include "pack/KivArchive.h"

#include <algorithm>
#include <filesystem>

#include "config/AppConfig.h"
#include "identity/AssemblyIdentity.h"
#include "identity/Probing.h"
#include "launcher/CommandLine.h"
#include "platform/Ascii.h"

namespace kiv {

Status OpenKivArchive(const std::string& path, KivArchive* kiv) {
    kiv->Path = path;
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return Status::Failure(0, "%s: no such file", path.c_str());
    kiv->Zip = OpenArchive(path);
    if (!kiv->Zip)
        return Status::Failure(0, "%s: not a ZIP archive, or too damaged to read", path.c_str());
    kiv->Entries = ListArchiveEntries(kiv->Zip.get());

    // Named as the loader's command line names the archive.
    const PathParts parts = SplitPath(path);
    kiv->Settings.ArchiveFileName = path;
    kiv->Settings.BaseFilePath = parts.folder;
    kiv->Settings.BaseFile = parts.baseName;
    kiv->Settings.BaseFileExtension = parts.extension;
    kiv->Settings.ArchiveName = FileNameOf(path);
    kiv->ManifestStatus = ProcessManifest(kiv->Zip.get(), kiv->Settings, kiv->Manifest);
    kiv->ManifestFound =
        GetArchiveEntrySize(kiv->Zip.get(), kiv->Manifest.ManifestName.c_str()) >= 0;

    EntryBuffer config;
    std::int32_t size = -1;
    kiv->ConfigStatus = ReadLimitedEntry(kiv->Zip.get(), kiv->Manifest.AppConfig, kMaxAppConfigSize,
                                         "Configuration", &config, &size);
    kiv->ConfigFound = config != nullptr;
    if (config) {
        kiv->ConfigStatus =
            ReadPrivatePaths(std::string(reinterpret_cast<const char*>(config.get()),
                                         static_cast<std::size_t>(size)),
                             kiv->Manifest.AppConfig, &kiv->PrivatePaths);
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

bool SameEntryName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] == '\\' ? '/' : ToUpperAscii(a[i]);
        const char y = b[i] == '\\' ? '/' : ToUpperAscii(b[i]);
        if (x != y)
            return false;
    }
    return true;
}

bool LooksLikeAssembly(const std::string& entry) {
    if (entry.size() < 4)
        return false;
    const std::string_view extension = std::string_view(entry).substr(entry.size() - 4);
    return EqualsIgnoringAsciiCase(extension, ".dll") || EqualsIgnoringAsciiCase(extension, ".exe");
}

}  // namespace kiv
