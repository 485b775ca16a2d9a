// The configuration reader on arbitrary configurations. The first byte picks where the
// configuration lies: beside the archive, or inside it (then the reader copies it to a temporary
// file). Either way it is published in both shared blocks and read for its private folders, and
// releasing it leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "archive/Archive.h"
#include "config/AppConfig.h"
#include "core/LaunchSettings.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const std::string folder = kiv::fuzz::ScratchFolder() + "/";
    static const std::string beside = folder + "Tool.exe.config";
    static const std::string archivePath = folder + "Tool.kiv";
    const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool inside = data[0] & 1;

    std::error_code ignored;
    std::filesystem::remove(beside, ignored);
    if (inside)
        kiv::fuzz::WriteScratchFile(
            archivePath, kiv::fuzz::StoredZip({{"Tool.exe.config", content}, {"Tool.exe", "MZ"}}));
    else
        kiv::fuzz::WriteScratchFile(beside, content);
    std::unique_ptr<kiv::ZipArchive> archive = inside ? kiv::OpenArchive(archivePath) : nullptr;
    KIV_FUZZ_CHECK(!inside || archive != nullptr);

    kiv::LaunchSettingsRecord settings;
    settings.BaseFilePath = folder;
    settings.AssemblyName = "Tool, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
    std::string temporary;
    {
        kiv::AppConfiguration config;
        const kiv::Status status =
            kiv::ProcessAppConfig(archive.get(), settings, "Tool.exe.config", false, config);
        KIV_FUZZ_CHECK(config.AppConfigIsTemporary == inside);
        if (status.IsOk()) {
            KIV_FUZZ_CHECK(config.AppConfigNameBlock && config.AppConfigNameBlock->IsCreated());
            KIV_FUZZ_CHECK(config.AppConfigContentBlock &&
                           config.AppConfigContentBlock->IsCreated());
            for (const std::string& path : config.PrivatePaths)
                KIV_FUZZ_CHECK(path.find(';') == std::string::npos);
        }
        if (inside)
            temporary = config.AppConfigPath;
    }
    // The configuration's temporary copy goes with it.
    KIV_FUZZ_CHECK(temporary.empty() || !std::filesystem::exists(temporary, ignored));
    return 0;
}
