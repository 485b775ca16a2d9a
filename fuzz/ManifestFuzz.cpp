// The manifest reader on arbitrary manifests inside a well-formed archive. The first byte picks
// the entry's name (the archive's own manifest or the fallback); the rest is the manifest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/Archive.h"
#include "config/Manifest.h"
#include "core/LaunchSettings.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const std::string path = kiv::fuzz::ScratchFolder() + "/Tool.kiv";
    const std::string_view manifest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* entryName = (data[0] & 1) ? "KIV.manifest" : "Tool.kiv.manifest";
    kiv::fuzz::WriteScratchFile(path, kiv::fuzz::StoredZip({{entryName, manifest}}));
    const std::unique_ptr<kiv::ZipArchive> archive = kiv::OpenArchive(path);
    KIV_FUZZ_CHECK(archive != nullptr);

    kiv::LaunchSettingsRecord settings;
    settings.BaseFile = "Tool";
    settings.ArchiveName = "Tool.kiv";
    kiv::ManifestValues values;
    const kiv::Status status = kiv::ProcessManifest(archive.get(), settings, values);
    if (status.IsOk()) {
        // The manifest that was read is the one named, and the start assembly leaves in its
        // long form, which the formatter cuts below 1024 bytes.
        KIV_FUZZ_CHECK(values.ManifestName == entryName);
        KIV_FUZZ_CHECK(settings.AssemblyName.size() < 1024);
    }
    return 0;
}
