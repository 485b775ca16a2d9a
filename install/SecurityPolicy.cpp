#include "install/SecurityPolicy.h"

#include <memory>

#include "BuildInfo.h"
#include "core/Diagnostics.h"
#include "install/MachinePolicy.h"
#include "install/RuntimeLocation.h"
#include "platform/ComError.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace kiv {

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

// Writes the backup of `loadedText`.
Status WriteBackup(const std::string& policyPath, const std::u16string& loadedText,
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
                return Status::Ok();
            case NewFileResult::Failed:
                return Status::Failure(0, "Unable to create security.config backup xml (%s)\n%s",
                                       name.c_str(), error.c_str());
            case NewFileResult::Exists:
                break;
        }
    }
    return Status::Failure(0, "Unable to create security.config backup xml (%s)\n%s", name.c_str(),
                           "File exists");
}

// Gives the group the attributes and the membership condition the table of the code group lists,
// counting every element created and attribute added or changed in `changes`.
Status CompleteGroup(XmlDocument& document, XmlNode root, XmlNode group, int* changes) {
    XmlNode level = root.SelectSingleNode(kPolicyLevelPath);
    if (!level)
        return Status::Failure(0, "Error finding PolicyLevel xml node");
    if (!level.IsElement())
        return Status::Failure(0, "Error finding PolicyLevel xml attributes");
    XmlNode versionAttribute = level.GetAttribute(u"version");
    if (!versionAttribute)
        return Status::Failure(0, "%s", kVersionUnreadable);
    std::string version;
    try {
        version = Utf16ToAnsi(versionAttribute.Text());
    } catch (const ComError& e) {
        return Status::Failure(e.Code(), "%s", kVersionUnreadable);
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
        bool changed = false;
        if (Status ensured = EnsureAttribute(group, name, value, &changed); !ensured.IsOk())
            return ensured;
        *changes += changed ? 1 : 0;
    }

    XmlNode condition = group.SelectSingleNode(u"IMembershipCondition");
    if (!condition) {
        condition = document.CreateElement(u"IMembershipCondition");
        if (!condition)
            return Status::Failure(0, "Unable to create IMembershipCondition XML node");
        group.AppendChild(condition);
        ++*changes;
    }
    const std::pair<const char*, std::string> conditionAttributes[] = {
        {"class", "StrongNameMembershipCondition"},
        {"version", version},
        {"PublicKeyBlob", kManagedPublicKeyBlob},
    };
    for (const auto& [name, value] : conditionAttributes) {
        bool changed = false;
        if (Status ensured = EnsureAttribute(condition, name, value, &changed); !ensured.IsOk())
            return ensured;
        *changes += changed ? 1 : 0;
    }
    return Status::Ok();
}

// Does what `mode` asks of the loaded document in memory, counting the changes in `changes`.
Status ApplyMode(XmlDocument& document, PolicyMode mode, const std::string& programFileName,
                 int* changes) {
    XmlNode root = document.DocumentElement();
    XmlNode allCode = root.SelectSingleNode(kAllCodePath);
    if (!allCode)
        return Status::Failure(0, "Error finding CAS CodeGroup (All_Code)");
    XmlNode group = allCode.SelectSingleNode(kGroupPath);

    switch (mode) {
        case PolicyMode::Check:
            if (!group) {
                const char* program = programFileName.c_str();
                // Spelled as the system's own text is; keep it.
                return Status::Failure(
                    0,
                    "KIVLoader CodeGroup not found!\nInstall %s first by using -i "
                    "command line parameter.\nUse %s -h for more infos.",
                    program, program);
            }
            return Status::Ok();
        case PolicyMode::Add:
            if (!group) {
                group = document.CreateElement(u"CodeGroup");
                if (!group)
                    return Status::Failure(0, "Unable to create CAS CodeGroup (KIVLoader)");
                allCode.AppendChild(group);
                ++*changes;
            }
            return CompleteGroup(document, root, group, changes);
        case PolicyMode::Remove:
            if (group) {
                allCode.RemoveChild(group);
                TraceDebug("KIVLoader CodeGroup removed from security.config\n");
                ++*changes;
            }
            return Status::Ok();
    }
    if (!group)
        return Status::Failure(0, "Error processing CAS CodeGroup (KIVLoader)");
    return Status::Ok();
}

// Steps from loading the policy to saving it. COM errors leave through the caller's boundary.
Status EditPolicy(XmlDocument& document, const std::string& path, PolicyMode mode,
                  const std::string& programFileName, const LocalClock& clock) {
    document.SetAsync(false);
    // Whitespace-only text is dropped while parsing, so that the saved file is laid out afresh
    // instead of mixing the old indentation with new elements on one line.
    document.SetPreserveWhiteSpace(false);
    document.Load(path);
    document.SetProperty(u"SelectionLanguage", u"XPath");
    // The text as loaded goes into the backup, which only a change writes. Serialising the whole
    // policy costs about as much as parsing it, so the check on every start skips it.
    std::u16string loadedText;
    if (mode == PolicyMode::Add || mode == PolicyMode::Remove)
        loadedText = document.Xml();

    int changes = 0;
    if (Status applied = ApplyMode(document, mode, programFileName, &changes); !applied.IsOk())
        return applied;
    if (changes == 0)
        return Status::Ok();

    if (Status backup = WriteBackup(path, loadedText, clock); !backup.IsOk())
        return backup;
    try {
        document.Save(path);
    } catch (const ComError& e) {
        // Spelled as the system's own text is; keep it.
        return Status::Failure(e.Code(), "Error saveing security.config xml");
    }
    if (mode == PolicyMode::Add)
        TraceDebug("KIVLoader CodeGroup added to security.config\n");
    TraceDebug("Backup of original security.config created\n");
    return Status::Ok();
}

}  // namespace

std::tm SystemLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

Status UpdateSecurityPolicy(PolicyMode mode, const std::string& programFileName) {
    return UpdateSecurityPolicy(mode, programFileName, &SystemLocalTime);
}

Status UpdateSecurityPolicy(PolicyMode mode, const std::string& programFileName,
                            const LocalClock& clock) {
    std::string path;
    const PolicyUse use = mode == PolicyMode::Check ? PolicyUse::Check : PolicyUse::Change;
    if (Status located = LocatePolicyFile(use, &path); !located.IsOk())
        return located;

    std::unique_ptr<XmlDocument> document;
    const HRESULT hr = XmlDocument::Create(&document);
    if (FAILED(hr))
        return Status::Failure(hr, "Msxml2.DOMDocument");

    try {
        return EditPolicy(*document, path, mode, programFileName, clock);
    } catch (const ComError& e) {
        return XmlFailure("security.config", path, e);
    } catch (...) {
        return Status::Failure(0, "Unknown Exception while parsing security.config (%s) XML",
                               path.c_str());
    }
}

Status WriteMachinePolicy(const std::string& path) {
    std::unique_ptr<XmlDocument> document;
    const HRESULT hr = XmlDocument::Create(&document);
    if (FAILED(hr))
        return Status::Failure(hr, "Msxml2.DOMDocument");
    try {
        document->SetPreserveWhiteSpace(false);
        document->LoadXml(AnsiToUtf16(std::string(DefaultMachinePolicy())));
        document->SetProperty(u"SelectionLanguage", u"XPath");
        int changes = 0;
        if (Status applied = ApplyMode(*document, PolicyMode::Add, "", &changes); !applied.IsOk())
            return applied;
        document->Save(path);
    } catch (const ComError& e) {
        return Status::Failure(e.Code(), "Unable to write the machine-wide policy (%s)  %s",
                               path.c_str(), e.Description().c_str());
    }
    return Status::Ok();
}

Status EnsureAttribute(XmlNode node, const std::string& name, const std::string& value,
                       bool* changed) {
    if (changed)
        *changed = false;
    if (!node)
        return Status::Ok();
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
        return Status::Failure(0, "Unable to accquire xml attributes for node (%s)\n",
                               nodeName().c_str());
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
            return Status::Failure(
                e.Code(), "Unable to accquire attribute value for attribute (%s)\n", name.c_str());
        }
        if (current == value)
            return Status::Ok();
        try {
            attribute.SetText(wideValue);
        } catch (const ComError& e) {
            return Status::Failure(e.Code(), "Unable to set attribute value for attribute (%s)\n",
                                   name.c_str());
        }
        if (changed)
            *changed = true;
        return Status::Ok();
    }
    try {
        node.SetAttribute(wideName, wideValue);
    } catch (const ComError& e) {
        return Status::Failure(e.Code(), "Unable to add attribute to node (%s)\n",
                               nodeName().c_str());
    }
    if (changed)
        *changed = true;
    return Status::Ok();
}

}  // namespace kiv
