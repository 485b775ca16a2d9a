#include "config/Manifest.h"

#include <optional>
#include <string_view>

#include "archive/Archive.h"
#include "archive/ArchiveNames.h"
#include "config/XmlDocument.h"
#include "core/Diagnostics.h"
#include "core/LaunchSettings.h"
#include "identity/AssemblyIdentity.h"
#include "platform/Ascii.h"
#include "platform/ComError.h"
#include "platform/Text.h"

namespace kiv {

namespace {

constexpr std::string_view kNamedManifestEnd = ".KIV.MANIFEST";

// The one "<name>.kiv.manifest" entry at the top of an archive that holds neither manifest the
// loader reads: the manifest of an archive made under another name, renamed since. Nothing when
// there is none, or several.
std::optional<std::string> ManifestOfAnotherName(ZipArchive* archive) {
    std::optional<std::string> found;
    int count = 0;
    if (!archive)
        return found;
    ForEachArchiveEntry(archive, [&](std::string_view name, std::uint64_t) {
        if (name.size() <= kNamedManifestEnd.size() ||
            name.find_first_of("/\\") != std::string_view::npos ||
            ToUpperAscii(name.substr(name.size() - kNamedManifestEnd.size())) != kNamedManifestEnd)
            return;
        if (++count == 1)
            found = std::string(name);
    });
    return count == 1 ? found : std::nullopt;
}

// The manifest entry `name` into `bytes`, which stays null when the archive has none.
Status ReadEntry(ZipArchive* archive, const std::string& name, EntryBuffer* bytes) {
    std::int32_t size = -1;
    return ReadLimitedEntry(archive, name, kMaxManifestSize, "Manifest", bytes, &size);
}

// The attribute's value, or nothing when it is absent or its text cannot be read: either way the
// field keeps its value from before.
std::optional<std::string> SelectText(const XmlNode& root, std::u16string_view xpath) {
    const XmlNode node = root.SelectSingleNode(xpath);
    if (!node)
        return std::nullopt;
    try {
        return Utf16ToAnsi(node.Text());
    } catch (const ComError&) {
        return std::nullopt;
    }
}

// The Start element's WorkingFolder: "Archive" (the default) runs the program in the archive's
// folder, "Caller" in the folder the loader was started in. Any other value is reported.
Status ApplyWorkingFolder(const std::string& value, const std::string& manifestName,
                          LaunchSettingsRecord& settings) {
    if (value == "Archive") {
        settings.KeepCallerFolder = false;
    } else if (value == "Caller") {
        settings.KeepCallerFolder = true;
    } else {
        return Status::Failure(0,
                               "Manifest (%s): WorkingFolder \"%s\" is neither \"Archive\" nor "
                               "\"Caller\"\n",
                               manifestName.c_str(), value.c_str());
    }
    TraceDebug("MFT WorkingFolder: %s\n", settings.KeepCallerFolder ? "Caller" : "Archive");
    return Status::Ok();
}

// Throws ComError for every failure of the XML library, E_POINTER when the text did not parse.
// `workingFolder` receives the WorkingFolder attribute when there is one.
void ApplyManifest(XmlDocument& document, std::u16string_view text, LaunchSettingsRecord& settings,
                   std::string& appConfig, std::optional<std::string>& workingFolder) {
    document.SetAsync(false);
    document.LoadXml(text);  // a failed parse shows as the missing root element
    const XmlNode root = document.DocumentElement();
    if (!root)
        throw ComError(E_POINTER, document.LoadError());
    document.SetProperty(u"SelectionLanguage", u"XPath");

    if (std::optional<std::string> assembly = SelectText(root, u"/KIVLoader/Start/@Assembly")) {
        settings.AssemblyName = *assembly;
        AssemblyIdentity identity;
        ParseDisplayName(identity, assembly->c_str());
        appConfig = DefaultAppConfigOf(identity.Name.value_or(""));
    }
    if (std::optional<std::string> type = SelectText(root, u"/KIVLoader/Start/@Type"))
        settings.TypeName = *type;
    if (std::optional<std::string> config = SelectText(root, u"/KIVLoader/Start/@AppConfig"))
        appConfig = *config;
    workingFolder = SelectText(root, u"/KIVLoader/Start/@WorkingFolder");
}

Status ParseManifest(const unsigned char* bytes, LaunchSettingsRecord& settings,
                     ManifestValues& manifest) {
    // Up to the first zero byte, in the process's charset: an encoding declared in the XML has
    // no say.
    const std::u16string text = AnsiToUtf16(reinterpret_cast<const char*>(bytes));

    std::optional<std::string> workingFolder;
    const Status parsed =
        WithXmlDocument("manifest", manifest.ManifestName, [&](XmlDocument& document) {
            ApplyManifest(document, text, settings, manifest.AppConfig, workingFolder);
            return Status::Ok();
        });
    if (!parsed.IsOk())
        return parsed;
    return workingFolder ? ApplyWorkingFolder(*workingFolder, manifest.ManifestName, settings)
                         : Status::Ok();
}

}  // namespace

Status ProcessManifest(ZipArchive* archive, LaunchSettingsRecord& settings,
                       ManifestValues& values) {
    settings.AssemblyName = settings.BaseFile;
    settings.TypeName = settings.BaseFile + ".Program";
    settings.KeepCallerFolder = false;
    values.AppConfig = DefaultAppConfigOf(settings.AssemblyName);
    values.ManifestName = NamedManifestOf(settings.ArchiveName);

    EntryBuffer manifest;
    if (Status read = ReadEntry(archive, values.ManifestName, &manifest); !read.IsOk())
        return read;
    if (!manifest) {
        values.ManifestName = kFallbackManifestName;
        if (Status read = ReadEntry(archive, values.ManifestName, &manifest); !read.IsOk())
            return read;
    }
    if (!manifest) {
        TraceDebug("MFT Manifest: WARNING - No manifest found in archive!\n");
        // The defaults come from the archive's own name, which no longer is the one it was made
        // under: they would name a start assembly and type that do not exist.
        if (const std::optional<std::string> other = ManifestOfAnotherName(archive)) {
            const std::string original =
                other->substr(0, other->size() - std::string_view(".manifest").size());
            return Status::Failure(
                0,
                "No manifest found in archive \"%s\": it holds \"%s\", so it was probably "
                "renamed from \"%s\".\nRename it back to \"%s\", or pack it again with "
                "kivpack, whose archives keep working under any name.",
                settings.ArchiveName.c_str(), other->c_str(), original.c_str(), original.c_str());
        }
    } else {
        TraceDebug("MFT Manifest: %s\n", values.ManifestName.c_str());
        if (Status parsed = ParseManifest(manifest.get(), settings, values); !parsed.IsOk())
            return parsed;
    }
    manifest.reset();

    // The canonical long form, cut as the fixed buffer of the display-name formatter cuts it.
    AssemblyIdentity identity;
    ParseDisplayName(identity, settings.AssemblyName.c_str());
    char canonical[1024] = "";
    FormatDisplayName(&identity, canonical, sizeof canonical, false, false);
    settings.AssemblyName = canonical;

    TraceDebug("MFT StartAssembly: %s\n", settings.AssemblyName.c_str());
    TraceDebug("MFT StartType: %s\n", settings.TypeName.c_str());
    TraceDebug("MFT AppConfig: %s\n", values.AppConfig.c_str());
    return Status::Ok();
}

}  // namespace kiv
