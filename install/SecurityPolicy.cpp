#include "install/SecurityPolicy.h"

#include <memory>

#include "BuildInfo.h"
#include "core/Diagnostics.h"
#include "install/RuntimeLocation.h"
#include "platform/ComError.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

constexpr char16_t kAllCodePath[] =
    u"/configuration/mscorlib/security/policy/PolicyLevel/CodeGroup[@Name='All_Code']";
constexpr char16_t kPolicyLevelPath[] = u"/configuration/mscorlib/security/policy/PolicyLevel";
constexpr char16_t kGroupPath[] = u"CodeGroup[@Name='KIVLoader']";

// Spelled as the system's own text is; keep it.
constexpr char kVersionUnreadable[] = "Unable to accquire PolicyLevel xml version attribute";

// A name for a backup is taken only when no file of that name exists, so two changing runs within
// one minute keep both backups: the documented name first, then the same with ".1", ".2" and so on.
constexpr int kMaxBackupsPerMinute = 1000;

// Writes the backup of `loadedText`; 0, or 1 after a reported failure.
int WriteBackup(const std::string& policyPath, const std::u16string& loadedText,
                const LocalClock& clock) {
    const std::tm now = clock();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", &now);
    const std::string first = policyPath + ".KIVLoader.backup." + stamp;
    const std::string content = Utf16ToAnsi(loadedText);
    std::string name, error;
    for (int attempt = 0; attempt < kMaxBackupsPerMinute; ++attempt) {
        name = attempt == 0 ? first : first + "." + std::to_string(attempt);
        switch (CreateNewFile(name, content, 0666, &error)) {
            case NewFileResult::Created:
                return 0;
            case NewFileResult::Failed:
                return ReportError(0, "Unable to create security.config backup xml (%s)\n%s",
                                   name.c_str(), error.c_str());
            case NewFileResult::Exists:
                break;
        }
    }
    return ReportError(0, "Unable to create security.config backup xml (%s)\n%s", name.c_str(),
                       "File exists");
}

// Steps from loading the policy to saving it. COM errors leave through the caller's boundary.
int EditPolicy(XmlDocument& document, const std::string& path, int mode,
               const std::string& programFileName, const LocalClock& clock) {
    document.SetAsync(false);
    // Whitespace-only text is dropped while parsing, so that the saved file is laid out afresh
    // instead of mixing the old indentation with new elements on one line.
    document.SetPreserveWhiteSpace(false);
    document.Load(path);
    XmlNode root = document.DocumentElement();
    document.SetProperty(u"SelectionLanguage", u"XPath");
    // The text as loaded goes into the backup, which only a change writes. Serialising the whole
    // policy costs about as much as parsing it, so the check on every start skips it.
    std::u16string loadedText;
    if (mode == Add || mode == Remove)
        loadedText = document.Xml();
    int changes = 0;

    XmlNode allCode = root.SelectSingleNode(kAllCodePath);
    if (!allCode)
        return ReportError(0, "Error finding CAS CodeGroup (All_Code)");
    XmlNode group = allCode.SelectSingleNode(kGroupPath);

    switch (mode) {
        case Check:
            if (!group) {
                const char* program = programFileName.c_str();
                // Spelled as the system's own text is; keep it.
                return ReportError(0,
                                   "KIVLoader CodeGroup not found!\nInstall %s first by using -i "
                                   "command line parameter.\nUse %s -h for more infos.",
                                   program, program);
            }
            return 0;
        case Add:
            if (!group) {
                group = document.CreateElement(u"CodeGroup");
                if (!group)
                    return ReportError(0, "Unable to create CAS CodeGroup (KIVLoader)");
                allCode.AppendChild(group);
                ++changes;
            }
            break;
        case Remove:
            if (group) {
                allCode.RemoveChild(group);
                TraceDebug("KIVLoader CodeGroup removed from security.config\n");
                ++changes;
            }
            break;
        default:
            if (!group)
                return ReportError(0, "Error processing CAS CodeGroup (KIVLoader)");
            return 0;
    }

    if (mode == Add) {
        XmlNode level = root.SelectSingleNode(kPolicyLevelPath);
        if (!level)
            return ReportError(0, "Error finding PolicyLevel xml node");
        if (!level.IsElement())
            return ReportError(0, "Error finding PolicyLevel xml attributes");
        XmlNode versionAttribute = level.GetAttribute(u"version");
        if (!versionAttribute)
            return ReportError(0, "%s", kVersionUnreadable);
        std::string version;
        try {
            version = Utf16ToAnsi(versionAttribute.Text());
        } catch (const ComError& e) {
            return ReportError(e.Code(), "%s", kVersionUnreadable);
        }

        // Spelled as the system's own text is; keep it.
        const std::string description =
            std::string("KIVLoader StrongName membership CodeGroup created by KIVLoader. See ") +
            kProductUrl + " for more infos.";
        const std::pair<const char*, std::string> groupAttributes[] = {
            {"class", "UnionCodeGroup"},        {"version", version},
            {"PermissionSetName", "FullTrust"}, {"Name", "KIVLoader"},
            {"Description", description},
        };
        for (const auto& [name, value] : groupAttributes) {
            const int result = EnsureAttribute(group, name, value);
            if (result < 0)
                return 1;
            changes += result;
        }

        XmlNode condition = group.SelectSingleNode(u"IMembershipCondition");
        if (!condition) {
            condition = document.CreateElement(u"IMembershipCondition");
            if (!condition)
                return ReportError(0, "Unable to create IMembershipCondition XML node");
            group.AppendChild(condition);
            ++changes;
        }
        const std::pair<const char*, std::string> conditionAttributes[] = {
            {"class", "StrongNameMembershipCondition"},
            {"version", version},
            {"PublicKeyBlob", kManagedPublicKeyBlob},
        };
        for (const auto& [name, value] : conditionAttributes) {
            const int result = EnsureAttribute(condition, name, value);
            if (result < 0)
                return 1;
            changes += result;
        }
    }

    if (changes == 0)
        return 0;

    if (WriteBackup(path, loadedText, clock) != 0)
        return 1;
    try {
        document.Save(path);
    } catch (const ComError& e) {
        // Spelled as the system's own text is; keep it.
        return ReportError(e.Code(), "Error saveing security.config xml");
    }
    if (mode == Add)
        TraceDebug("KIVLoader CodeGroup added to security.config\n");
    TraceDebug("Backup of original security.config created\n");
    return 0;
}

}  // namespace

std::tm SystemLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

int UpdateSecurityPolicy(int mode, const std::string& programFileName) {
    return UpdateSecurityPolicy(mode, programFileName, &SystemLocalTime);
}

int UpdateSecurityPolicy(int mode, const std::string& programFileName, const LocalClock& clock) {
    std::string path;
    if (!LocatePolicyFile(&path))
        return 1;

    std::unique_ptr<XmlDocument> document;
    const HRESULT hr = XmlDocument::Create(&document);
    if (FAILED(hr))
        return ReportError(hr, "Msxml2.DOMDocument");

    try {
        return EditPolicy(*document, path, mode, programFileName, clock);
    } catch (const ComError& e) {
        return ReportError(e.Code(), "COM Exception while parsing security.config (%s) XML  %s",
                           path.c_str(), e.Description().c_str());
    } catch (...) {
        return ReportError(0, "Unknown Exception while parsing security.config (%s) XML",
                           path.c_str());
    }
}

int EnsureAttribute(XmlNode node, const std::string& name, const std::string& value) {
    if (!node)
        return 0;
    // Node names are read for the messages only; a node without a readable name still fails.
    const auto nodeName = [&node]() {
        try {
            return Utf16ToAnsi(node.NodeName());
        } catch (const ComError&) {
            return std::string();
        }
    };
    if (!node.IsElement()) {
        // Spelled as the system's own text is; keep it.
        ReportError(0, "Unable to accquire xml attributes for node (%s)\n", nodeName().c_str());
        return -1;
    }

    const std::u16string wideName = AnsiToUtf16(name);
    const std::u16string wideValue = AnsiToUtf16(value);
    XmlNode attribute = node.GetAttribute(wideName);
    if (attribute) {
        std::string current;
        try {
            current = Utf16ToAnsi(attribute.Text());
        } catch (const ComError& e) {
            // Spelled as the system's own text is; keep it.
            ReportError(e.Code(), "Unable to accquire attribute value for attribute (%s)\n",
                        name.c_str());
            return -1;
        }
        if (current == value)
            return 0;
        try {
            attribute.SetText(wideValue);
        } catch (const ComError& e) {
            ReportError(e.Code(), "Unable to set attribute value for attribute (%s)\n",
                        name.c_str());
            return -1;
        }
        return 1;
    }
    try {
        node.SetAttribute(wideName, wideValue);
    } catch (const ComError& e) {
        ReportError(e.Code(), "Unable to add attribute to node (%s)\n", nodeName().c_str());
        return -1;
    }
    return 1;
}
