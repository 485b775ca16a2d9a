#include "config/AppConfig.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "archive/Archive.h"
#include "config/Manifest.h"
#include "config/XmlDocument.h"
#include "core/Diagnostics.h"
#include "core/LaunchSettings.h"
#include "identity/AssemblyIdentity.h"
#include "identity/Probing.h"
#include "platform/Ascii.h"
#include "platform/ComError.h"
#include "platform/FileSystem.h"
#include "platform/TempFile.h"
#include "platform/Text.h"

namespace kiv {

namespace {

// The temporary copies are "<folder>/kiv.<process id>.XXXXXX".
constexpr char kTemporaryCopyPrefix[] = "kiv";

constexpr char kPrivatePathXPath[] =
    "/configuration/runtime/asm:assemblyBinding/asm:probing/@privatePath";

std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Closes `file` and answers the errno value of the first failure of the close itself (0 when it
// went well): data still buffered is written here, so the close can be where a disk turns out
// to be full.
int CloseFile(File& file) {
    const int result = std::fclose(file.release());
    return result == 0 ? 0 : (errno != 0 ? errno : EIO);
}

Status ReadError(const AppConfiguration& config, const std::string& message) {
    return Status::Failure(0, "Error reading existing app.config file (%s)\n%s",
                           config.AppConfigPath.c_str(), message.c_str());
}

// The same text ReadLimitedEntry gives for an entry, for the file beside the archive.
Status TooLarge(const std::string& name) {
    return Status::Failure(0, "Configuration (%s) is larger than the limit of %llu bytes\n",
                           name.c_str(), static_cast<unsigned long long>(kMaxAppConfigSize));
}

Status WriteError(const AppConfiguration& config, const std::string& message) {
    return Status::Failure(0, "Error writing temp app.config file (%s)\n%s",
                           config.AppConfigPath.c_str(), message.c_str());
}

// The file beside the archive, published with one zero byte after it.
Status ReadConfigFile(AppConfiguration& config) {
    std::string bytes, error;
    switch (ReadRegularFile(config.AppConfigPath, kMaxAppConfigSize, &bytes, &error)) {
        case ReadResult::Read:
            break;
        case ReadResult::TooLarge:
            return TooLarge(config.AppConfigPath);
        case ReadResult::Failed:
            return ReadError(config, error);
    }
    const std::uint32_t length = static_cast<std::uint32_t>(bytes.size()) + 1;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[length]());
    if (!buffer)
        return Status::Failure(0, "Error reading existing app.config file (%s)\nmalloc error",
                               config.AppConfigPath.c_str());
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    config.AppConfigContent = std::move(buffer);
    config.AppConfigLength = length;
    return Status::Ok();
}

// Copies the archive's entry (already in config.AppConfigContent) to a new file of its own.
Status WriteTemporaryCopy(AppConfiguration& config) {
    std::error_code created;
    File file(CreateTemporaryFile(TemporaryFolder(), kTemporaryCopyPrefix, &config.AppConfigPath,
                                  &created));
    if (!file)
        return WriteError(config, created.message());
    // From here on teardown owns the file, so it goes whatever ends the process.
    config.AppConfigIsTemporary = true;

    int error = 0;
    errno = 0;
    if (config.AppConfigLength > 0 &&
        std::fwrite(config.AppConfigContent.get(), 1, config.AppConfigLength, file.get()) !=
            config.AppConfigLength)
        error = errno != 0 ? errno : EIO;
    errno = 0;
    const int closeError = CloseFile(file);
    if (error == 0)
        error = closeError;
    if (error != 0) {
        // A partial copy would hand the runtime a configuration cut short: remove it now.
        RemoveTemporaryFile(config.AppConfigPath);
        config.AppConfigIsTemporary = false;
        return WriteError(config, ErrorText(error));
    }
    return Status::Ok();
}

// The file name (base name and extension) of the entry that holds the start assembly. Entry
// names from probing separate folders with '\', archives may use '/': both count here.
std::string ApplicationName(ZipArchive* archive, const std::string& assemblyName,
                            const std::vector<std::string>& privatePaths) {
    AssemblyIdentity identity;
    ParseDisplayName(identity, assemblyName.c_str());
    const std::optional<std::string> entry =
        archive ? ProbeArchive(archive, identity, privatePaths, {".dll", ".exe"}) : std::nullopt;
    ClearAssemblyIdentity(identity);
    if (!entry)
        return {};

    const std::size_t separator = entry->find_last_of("\\/");
    const std::string_view name = separator == std::string::npos
                                      ? std::string_view(*entry)
                                      : std::string_view(*entry).substr(separator + 1);
    const std::size_t dot = name.rfind('.');
    const std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    std::string result(base);
    if (!base.empty() && !extension.empty())
        result += '.';
    result += extension;
    return result;
}

// `text` as a field of the name block, whose line feed ends the first field: a line feed within
// it (a folder's name may hold one) is written "%0A", and so '%' itself "%25". The domain manager
// undoes both; a text without either is written as it is.
std::string NameBlockField(std::string_view text) {
    std::string field;
    field.reserve(text.size());
    for (const char c : text) {
        if (c == '\n')
            field += "%0A";
        else if (c == '%')
            field += "%25";
        else
            field += c;
    }
    return field;
}

// The privatePath of the loaded `document`, split into `paths`.
void SelectPrivatePath(XmlDocument& document, std::vector<std::string>& paths) {
    const XmlNode root = document.DocumentElement();
    if (!root)
        throw ComError(E_POINTER, document.LoadError());
    document.SetProperty(u"SelectionLanguage", u"XPath");
    document.SetProperty(u"SelectionNamespaces", u"xmlns:asm='urn:schemas-microsoft-com:asm.v1'");
    const XmlNode node = root.SelectSingleNode(AnsiToUtf16(kPrivatePathXPath));
    if (!node)
        return;
    std::string value;
    try {
        value = Utf16ToAnsi(node.Text());
    } catch (const ComError&) {
        return;  // an unreadable value counts as none
    }
    const std::string_view trimmed = TrimAscii(value);
    if (trimmed.empty())
        return;
    const std::string privatePath(trimmed);
    TraceDebug("MFT privatePath: %s\n", privatePath.c_str());
    SplitList(privatePath, ";", paths, false, true);
}

void ReadPrivatePath(XmlDocument& document, AppConfiguration& config) {
    document.SetAsync(false);
    // A failed load shows as the missing root element.
    document.Load(config.AppConfigPath, kMaxAppConfigSize);
    SelectPrivatePath(document, config.PrivatePaths);
}

}  // namespace

void SplitList(const std::string& text, const std::string& delimiter,
               std::vector<std::string>& list, bool keepEmpty, bool trim) {
    const std::string_view separator = delimiter.empty() ? std::string_view(",") : delimiter;
    std::string_view rest = text;
    for (std::size_t at = rest.find(separator); at != std::string_view::npos;
         at = rest.find(separator)) {
        const std::string_view piece = rest.substr(0, at);
        if (!piece.empty())
            list.emplace_back(trim ? TrimAscii(piece) : piece);
        else if (keepEmpty)
            list.emplace_back();
        rest.remove_prefix(at + separator.size());
    }
    if (!rest.empty())
        list.emplace_back(trim ? TrimAscii(rest) : rest);
}

namespace {

// The configuration beside the archive, else the archive's entry (kept in memory, and copied to
// a temporary file unless the entries are shown beside the archive), into `config`; `fromEntry`
// tells which. Without either, AppConfigPath is empty.
Status FindConfiguration(ZipArchive* archive, const std::string& appConfig, bool entriesShownBeside,
                         AppConfiguration& config, bool* fromEntry) {
    *fromEntry = false;
    std::error_code ignored;
    if (!config.AppConfigPath.empty() && std::filesystem::exists(config.AppConfigPath, ignored))
        return ReadConfigFile(config);
    EntryBuffer entry;
    std::int32_t size = -1;
    if (Status read =
            ReadLimitedEntry(archive, appConfig, kMaxAppConfigSize, "Configuration", &entry, &size);
        !read.IsOk())
        return read;
    if (!entry) {
        TraceDebug("MFT AppConfig: WARNING - No AppConfig found!\n");
        config.AppConfigPath.clear();
        config.AppConfigLength = 0;
        return Status::Ok();
    }
    config.AppConfigContent = std::move(entry);
    config.AppConfigLength = static_cast<std::uint32_t>(size);
    *fromEntry = true;
    return entriesShownBeside ? Status::Ok() : WriteTemporaryCopy(config);
}

// The two shared blocks the managed side reads: the application's name with the configuration's
// path, and the configuration's bytes.
Status PublishConfiguration(ZipArchive* archive, const LaunchSettingsRecord& settings,
                            AppConfiguration& config) {
    const std::string names =
        NameBlockField(ApplicationName(archive, settings.AssemblyName, config.PrivatePaths)) +
        "\n" + NameBlockField(config.AppConfigPath);
    config.AppConfigNameBlock = CreateSharedBlock(
        kAppConfigNameBlockName, static_cast<std::uint32_t>(names.size()), names.data());
    if (!config.AppConfigNameBlock || !config.AppConfigNameBlock->IsCreated())
        return Status::Failure(0, "MFT AppConfigName: Unable to store in shared memory");
    config.AppConfigContentBlock = CreateSharedBlock(
        kAppConfigContentBlockName, config.AppConfigLength, config.AppConfigContent.get());
    if (!config.AppConfigContentBlock || !config.AppConfigContentBlock->IsCreated())
        return Status::Failure(0, "MFT AppConfigContent: Unable to store in shared memory");
    return Status::Ok();
}

// The configuration's private folders into config.PrivatePaths.
Status ReadConfigurationsPrivatePaths(const LaunchSettingsRecord& settings,
                                      const std::string& appConfig, bool fromEntry,
                                      AppConfiguration& config) {
    TraceDebug("MFT AppConfig: Using \"%s\"\n", config.AppConfigPath.c_str());
    // A configuration from the archive is reported as its entry ("Tool.kiv!Tool.exe.config"):
    // a temporary copy is gone by the time anyone reads the report, and the name beside the
    // archive would point at a file that does not exist.
    const std::string parsed =
        fromEntry ? settings.ArchiveName + "!" + appConfig : config.AppConfigPath;
    // Not on disk until the archive is seen as its folder: read from the entry's bytes.
    if (fromEntry && !config.AppConfigIsTemporary) {
        return ReadPrivatePaths(
            std::string(reinterpret_cast<const char*>(config.AppConfigContent.get()),
                        config.AppConfigLength),
            parsed, &config.PrivatePaths);
    }
    return WithXmlDocument("app.config", parsed, [&](XmlDocument& document) {
        ReadPrivatePath(document, config);
        return Status::Ok();
    });
}

}  // namespace

Status ProcessAppConfig(ZipArchive* archive, const LaunchSettingsRecord& settings,
                        const std::string& appConfig, bool entriesShownBeside,
                        AppConfiguration& config) {
    config.Release();
    config.PrivatePaths.clear();

    // The command line has already made the archive's folder the current directory, so a
    // relative folder in front of the name would be applied a second time: "./" stands for it.
    const std::string& folder = settings.BaseFilePath;
    config.AppConfigPath = (folder.empty() || IsAbsolutePath(folder) ? folder : "./") + appConfig;
    config.AppConfigIsTemporary = false;
    config.AppConfigLength = 0;
    config.AppConfigContent.reset();
    TraceDebug("MFT AppConfig: Checking \"%s\"\n", config.AppConfigPath.c_str());

    bool fromEntry = false;
    if (Status found =
            FindConfiguration(archive, appConfig, entriesShownBeside, config, &fromEntry);
        !found.IsOk())
        return found;
    if (Status published = PublishConfiguration(archive, settings, config); !published.IsOk())
        return published;
    if (config.AppConfigPath.empty())
        return Status::Ok();
    return ReadConfigurationsPrivatePaths(settings, appConfig, fromEntry, config);
}

Status ReadPrivatePaths(const std::string& bytes, const std::string& name,
                        std::vector<std::string>* paths) {
    paths->clear();
    return WithXmlDocument("app.config", name, [&](XmlDocument& document) {
        document.SetAsync(false);
        document.LoadBytes(bytes);
        SelectPrivatePath(document, *paths);
        return Status::Ok();
    });
}

int RemoveAbandonedConfigurations() {
    return RemoveAbandonedSharedBlocks() +
           RemoveAbandonedTemporaryFiles(TemporaryFolder(), kTemporaryCopyPrefix);
}

void AppConfiguration::Release() {
    CloseSharedBlock(AppConfigNameBlock.get());
    CloseSharedBlock(AppConfigContentBlock.get());
    AppConfigContent.reset();
    if (AppConfigIsTemporary) {
        RemoveTemporaryFile(AppConfigPath);
        AppConfigIsTemporary = false;
    }
}

}  // namespace kiv
