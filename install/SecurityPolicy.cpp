#include "install/SecurityPolicy.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

constexpr char kBackupInfix[] = ".KIVLoader.backup.";

// Writes the backup of `loadedText`; `written` gets its path.
Status WriteBackup(const std::string& policyPath, const std::u16string& loadedText,
                   const LocalClock& clock, std::string* written) {
    const std::tm now = clock();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", &now);
    const std::string first = policyPath + kBackupInfix + stamp;
    const std::string content = Utf16ToAnsi(loadedText);
    std::string name, error;
    for (int attempt = 0; attempt < kMaxBackupsPerMinute; ++attempt) {
        name = attempt == 0 ? first : first + "." + std::to_string(attempt);
        switch (CreateNewFile(name, content, 0666, &error)) {
            case NewFileResult::Created:
                *written = name;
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

// Every -i and -u that changes the policy leaves a backup; the newest kBackupsKept of them stay.
constexpr std::size_t kBackupsKept = 5;

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Where the backup file `name` of the policy file `policyName` stands among the others: its time
// stamp and its number (0 for the first of a minute). Nothing for a name that is not one of our
// backups, which is never touched.
std::optional<std::pair<std::string, int>> BackupOrder(std::string_view name,
                                                       const std::string& policyName) {
    const std::string prefix = policyName + kBackupInfix;
    if (name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    name.remove_prefix(prefix.size());
    constexpr std::size_t kStampLength = 13;  // YYYYMMDD-HHMM
    if (name.size() < kStampLength || name[8] != '-')
        return std::nullopt;
    for (std::size_t i = 0; i < kStampLength; ++i)
        if (i != 8 && !IsDigit(name[i]))
            return std::nullopt;
    const std::string stamp(name.substr(0, kStampLength));
    name.remove_prefix(kStampLength);
    if (name.empty())
        return std::pair(stamp, 0);
    // ".1" to ".999", as WriteBackup numbers them.
    if (name.size() < 2 || name.size() > 4 || name[0] != '.' || name[1] == '0')
        return std::nullopt;
    int number = 0;
    for (char c : name.substr(1)) {
        if (!IsDigit(c))
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return std::pair(stamp, number);
}

// Removes the oldest backups beside the policy file until kBackupsKept are left, the one just
// written (`kept`) among them whatever its name says (a clock set back gives it an older one). A
// backup that cannot be removed stays; the change of the policy has succeeded all the same.
void PruneBackups(const std::string& policyPath, const std::string& kept) {
    std::size_t nameStart = policyPath.size();
    while (nameStart > 0 && !IsPathSeparator(policyPath[nameStart - 1]))
        --nameStart;
    const std::string folder = policyPath.substr(0, nameStart);
    const std::string policyName = policyPath.substr(nameStart);
    std::vector<std::string> names;
    std::string error;
    if (!ListFiles(folder.empty() ? "." : folder, &names, &error)) {
        TraceDebug("Unable to list the security.config backups (%s)\n", error.c_str());
        return;
    }
    std::vector<std::pair<std::pair<std::string, int>, std::string>> others;
    for (const std::string& name : names) {
        if (folder + name == kept)
            continue;
        if (std::optional<std::pair<std::string, int>> order = BackupOrder(name, policyName))
            others.emplace_back(std::move(*order), name);
    }
    if (others.size() < kBackupsKept)
        return;
    std::sort(others.begin(), others.end());
    const std::size_t surplus = others.size() - (kBackupsKept - 1);
    for (std::size_t i = 0; i < surplus; ++i) {
        const std::string path = folder + others[i].second;
        if (RemoveFile(path, &error))
            TraceDebug("Old security.config backup removed (%s)\n", path.c_str());
        else
            TraceDebug("Unable to remove the security.config backup %s (%s)\n", path.c_str(),
                       error.c_str());
    }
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
                  const std::string& programFileName, const LocalClock& clock,
                  PolicyChange* change) {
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

    // The backup holds the text as parsed; an undo needs the very bytes.
    std::string previous;
    const bool undoable =
        change && ReadRegularFile(path, kMaxXmlFileSize, &previous) == ReadResult::Read;
    std::string backupPath;
    if (Status backup = WriteBackup(path, loadedText, clock, &backupPath); !backup.IsOk())
        return backup;
    try {
        document.Save(path);
    } catch (const ComError& e) {
        // Spelled as the system's own text is; keep it.
        return Status::Failure(e.Code(), "Error saveing security.config xml");
    }
    if (undoable)
        *change = PolicyChange{true, path, std::move(previous)};
    if (mode == PolicyMode::Add)
        TraceDebug("KIVLoader CodeGroup added to security.config\n");
    TraceDebug("Backup of original security.config created\n");
    PruneBackups(path, backupPath);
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
                            const LocalClock& clock, PolicyChange* change) {
    if (change)
        *change = PolicyChange();
    std::string path;
    const PolicyUse use = mode == PolicyMode::Check ? PolicyUse::Check : PolicyUse::Change;
    if (Status located = LocatePolicyFile(use, &path); !located.IsOk())
        return located;

    return WithXmlDocument("security.config", path, [&](XmlDocument& document) {
        return EditPolicy(document, path, mode, programFileName, clock, change);
    });
}

Status UndoPolicyChange(const PolicyChange& change) {
    if (!change.written)
        return Status::Ok();
    std::string error;
    if (!ReplaceFile(change.path, change.previous, &error))
        return Status::Failure(0, "Unable to restore security.config (%s)\n%s", change.path.c_str(),
                               error.c_str());
    TraceDebug("Original security.config restored\n");
    return Status::Ok();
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
