#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "BuildInfo.h"
#include "config/XmlDocument.h"
#include "core/Diagnostics.h"
#include "core/ProcessState.h"
#include "install/SecurityPolicy.h"
#include "platform/Text.h"
#include "tests/support/InstallSandbox.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// EnsureAttribute's outcome as a number: 1 changed, 0 unchanged, -1 failed (and reported).
int Ensure(XmlNode node, const std::string& name, const std::string& value) {
    bool changed = false;
    const Status status = EnsureAttribute(node, name, value, &changed);
    // Reporting also shows the failure, as a box in normal mode, and callers count those boxes.
    // The flag matters only when the call succeeded.
    if (ReportFailure(status) != 0)
        return -1;
    return changed ? 1 : 0;
}

// This has to equal the installer's text letter for letter. Otherwise Add would see a difference
// in kComplete, and the cases that expect no change would fail.
const std::string kDescription =
    std::string("KIVLoader StrongName membership CodeGroup created by KIVLoader. See ") +
    kProductUrl + " for more infos.";

// A policy whose root group holds `groups`.
std::string Policy(const std::string& groups,
                   const std::string& levelAttributes = " version=\"1\"") {
    // The root group already holds My_Computer_Zone, a group that the installer has to leave alone
    // and that kNested uses as a parent. The level attributes are pasted directly after the
    // element name, so a non-empty value must begin with a blank.
    return "<?xml version=\"1.0\"?>\n<configuration><mscorlib><security><policy><PolicyLevel" +
           levelAttributes +
           "><CodeGroup class=\"UnionCodeGroup\" version=\"1\" Name=\"All_Code\">"
           "<IMembershipCondition class=\"AllMembershipCondition\" version=\"1\"/>"
           "<CodeGroup class=\"UnionCodeGroup\" Name=\"My_Computer_Zone\"/>" +
           groups + "</CodeGroup></PolicyLevel></policy></security></mscorlib></configuration>\n";
}

std::string Group(const std::string& permissionSet, const std::string& description,
                  bool withCondition = true) {
    // The description goes into the XML unescaped, so it must not contain quotes or markup
    // characters. Without the condition the group has the right attributes but no child, which Add
    // must notice and complete.
    std::string group = "<CodeGroup class=\"UnionCodeGroup\" version=\"1\" PermissionSetName=\"" +
                        permissionSet + "\" Name=\"KIVLoader\" Description=\"" + description +
                        "\">";
    if (withCondition)
        group += std::string(
                     "<IMembershipCondition class=\"StrongNameMembershipCondition\" "
                     "version=\"1\" PublicKeyBlob=\"") +
                 kManagedPublicKeyBlob + "\"/>";
    return group + "</CodeGroup>";
}

const std::string kNoGroup = Policy("");
const std::string kComplete = Policy(Group("FullTrust", kDescription));
const std::string kOtherDescription = Policy(Group("FullTrust", "old text"));
const std::string kNoCondition = Policy(Group("FullTrust", kDescription, false));
// Differs from kComplete only in the letter case of the permission set, which counts as a
// different value.
const std::string kLowerCaseSet = Policy(Group("fulltrust", kDescription));
// Only the name is right here. It shows that Check goes by the name and does not look at the other
// attributes.
const std::string kOddGroup = Policy("<CodeGroup Name=\"KIVLoader\" class=\"Other\"/>");
// The 25 characters replaced are the whole of Name="My_Computer_Zone"/>: 5 for Name=, 18 for the
// quoted name and 2 for the end of the tag. The zone thus becomes an open element with a KIVLoader
// group inside, one level too deep to count.
const std::string kNested =
    Policy("").replace(Policy("").find("Name=\"My_Computer_Zone\"/>"), 25,
                       "Name=\"My_Computer_Zone\"><CodeGroup Name=\"KIVLoader\"/></CodeGroup>");
// Add copies the level's version to what it creates, so a level without one must make it fail.
const std::string kNoVersion = Policy("", "");
const std::string kNoAllCode =
    "<configuration><mscorlib><security><policy><PolicyLevel version=\"1\"><CodeGroup "
    "Name=\"Other\"/></PolicyLevel></policy></security></mscorlib></configuration>";
const std::string kMalformed = "<configuration><mscorlib></configuration>";

// std::tm counts years from 1900 and months from 0, so Minute(2024, 1, 31, 9, 5) stores 124, 0,
// 31, 9 and 5. The remaining fields stay zero.
constexpr std::tm Minute(int year, int month, int day, int hour, int minute) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    return time;
}
constexpr std::tm kNineOFive = Minute(2024, 1, 31, 9, 5);
std::tm FixedClock() {
    return kNineOFive;
}

// Everything in the policy's folder except the policy itself counts, so a stray temporary file
// would also upset the tests that compare the number or the names. The names come back sorted.
std::vector<std::string> Backups(const InstallSandbox& sandbox) {
    std::vector<std::string> names;
    for (const std::string& file :
         FilesBelow(std::filesystem::path(sandbox.PolicyFile()).parent_path()))
        if (file != "security.config")
            names.push_back(file);
    return names;
}

std::unique_ptr<XmlDocument> LoadPolicy(const std::string& path) {
    std::unique_ptr<XmlDocument> doc;
    // These are EXPECT checks because GoogleTest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_EQ(XmlDocument::Create(&doc), S_OK);
    EXPECT_TRUE(doc->Load(path)) << path;
    return doc;
}

std::string Attribute(const XmlNode& node, const char16_t* name) {
    XmlNode attribute = node.GetAttribute(name);
    // The marker keeps a missing attribute apart from one that is present but empty.
    return attribute ? Utf16ToAnsi(attribute.Text()) : "<absent>";
}

struct PolicyRun {
    int result;
    std::string out;
    std::vector<RecordedBox> boxes;
};

// Runs one update with the fixed clock and collects everything it showed. The failure is reported
// inside the capture, because in debug mode it goes to the console. Boxes of earlier runs are
// cleared first so that only this run's are counted, and debug mode is off again on return.
PolicyRun UpdatePolicy(InstallSandbox& sandbox, PolicyMode mode, bool debug) {
    ProcessState.isDebug = debug;
    sandbox.dialogs.boxes.clear();
    testing::internal::CaptureStdout();
    PolicyRun run;
    run.result = ReportFailure(UpdateSecurityPolicy(mode, "kivloader", &FixedClock));
    run.out = testing::internal::GetCapturedStdout();
    run.boxes = sandbox.dialogs.boxes;
    ProcessState.isDebug = false;
    return run;
}

// The location's four trace lines, then what the run itself traced.
std::string AfterLocation(const std::string& out) {
    // Cuts after the line that starts with "CLR Security: ", the last one the location traces.
    // Text without that line, such as the empty output of a normal run, comes back whole.
    const std::size_t at = out.find("CLR Security: ");
    return at == std::string::npos ? out : out.substr(out.find('\n', at) + 1);
}

TEST(SecurityPolicy, ModesOnSmallPolicies) {
    // The same text is expected whether Add creates the group or only corrects an existing one.
    const std::string added =
        "KIVLoader CodeGroup added to security.config\nBackup of original security.config "
        "created\n";
    const std::string removed =
        "KIVLoader CodeGroup removed from security.config\nBackup of original security.config "
        "created\n";
    // Only a group directly under All_Code counts. For kNested, Check therefore reports it
    // missing, Add makes another one and Remove finds nothing to do. Removing an absent group is a
    // success without a backup, just like adding a complete one. An unknown mode fails only when
    // the group is absent.
    struct Case {
        const char* what;
        PolicyMode mode;
        const std::string& policy;
        int result;
        bool changed;         // saved, with a backup of what was there
        std::string message;  // the reported failure, or the trace of a successful run
    } cases[] = {
        {"check, group absent", PolicyMode::Check, kNoGroup, 1, false,
         "KIVLoader CodeGroup not found!\n\tInstall kivloader first by using -i command line "
         "parameter.\n\tUse kivloader -h for more infos."},
        {"check, group present", PolicyMode::Check, kComplete, 0, false, ""},
        {"check, other attributes", PolicyMode::Check, kOddGroup, 0, false, ""},
        {"check, group nested deeper", PolicyMode::Check, kNested, 1, false,
         "KIVLoader CodeGroup not found!"},
        {"add, group absent", PolicyMode::Add, kNoGroup, 0, true, added},
        {"add, group complete", PolicyMode::Add, kComplete, 0, false, ""},
        {"add, other description", PolicyMode::Add, kOtherDescription, 0, true, added},
        {"add, no condition", PolicyMode::Add, kNoCondition, 0, true, added},
        {"add, letter case differs", PolicyMode::Add, kLowerCaseSet, 0, true, added},
        {"add, group nested deeper", PolicyMode::Add, kNested, 0, true, added},
        {"add, level without version", PolicyMode::Add, kNoVersion, 1, false,
         "Unable to accquire PolicyLevel xml version attribute"},
        {"remove, group present", PolicyMode::Remove, kComplete, 0, true, removed},
        {"remove, group absent", PolicyMode::Remove, kNoGroup, 0, false, ""},
        {"remove, group nested deeper", PolicyMode::Remove, kNested, 0, false, ""},
        {"check, no root group", PolicyMode::Check, kNoAllCode, 1, false,
         "Error finding CAS CodeGroup (All_Code)"},
        {"add, no root group", PolicyMode::Add, kNoAllCode, 1, false,
         "Error finding CAS CodeGroup (All_Code)"},
        {"remove, no root group", PolicyMode::Remove, kNoAllCode, 1, false,
         "Error finding CAS CodeGroup (All_Code)"},
        {"unknown mode, group absent", static_cast<PolicyMode>(7), kNoGroup, 1, false,
         "Error processing CAS CodeGroup (KIVLoader)"},
        {"unknown mode, group present", static_cast<PolicyMode>(7), kComplete, 0, false, ""},
    };
    for (const Case& c : cases) {
        for (bool debug : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (debug ? " (debug)" : ""));
            // Each combination gets its own sandbox; otherwise the debug run would start from the
            // policy that the normal run had already changed.
            InstallSandbox sandbox;
            // The policy has to be in place before the run, or the location step would put the
            // default policy there and the case would test that instead.
            std::filesystem::create_directories(
                std::filesystem::path(sandbox.PolicyFile()).parent_path());
            WriteFile(sandbox.PolicyFile(), c.policy);

            const PolicyRun run = UpdatePolicy(sandbox, c.mode, debug);
            EXPECT_EQ(run.result, c.result);
            const std::string after = ReadFile(sandbox.PolicyFile());
            EXPECT_EQ(after != c.policy, c.changed);
            const std::vector<std::string> backups = Backups(sandbox);
            // This must stop the test on a mismatch, because the first name is read right after
            // it.
            ASSERT_EQ(backups.size(), c.changed ? 1u : 0u);
            if (c.changed) {
                EXPECT_EQ(backups[0], "security.config.KIVLoader.backup.20240131-0905");
            }
            if (c.result != 0) {
                // A failure is reported once: a box in normal mode, console text in debug mode.
                const std::string report = debug ? run.out : run.boxes.at(0).text;
                // Only a part of the report is looked for, since the cases give just its
                // significant words.
                EXPECT_NE(report.find(c.message), std::string::npos) << report;
                EXPECT_EQ(run.boxes.size(), debug ? 0u : 1u);
                if (!debug) {
                    EXPECT_EQ(run.boxes[0].caption, "Error");
                }
            } else {
                EXPECT_TRUE(run.boxes.empty());
                // A successful run is compared in full: its own trace in debug mode, and no output
                // at all in normal mode.
                EXPECT_EQ(AfterLocation(run.out), debug ? c.message : "");
            }
        }
    }
}

TEST(SecurityPolicy, AddLeavesACompleteGroupDirectlyUnderAllCode) {
    // Four different starting points must lead to the same group: none at all, one without its
    // condition, one with an old description, and one nested too deep.
    for (const std::string* policy : {&kNoGroup, &kNoCondition, &kOtherDescription, &kNested}) {
        SCOPED_TRACE(*policy);
        InstallSandbox sandbox;
        std::filesystem::create_directories(
            std::filesystem::path(sandbox.PolicyFile()).parent_path());
        WriteFile(sandbox.PolicyFile(), *policy);
        ASSERT_EQ(UpdatePolicy(sandbox, PolicyMode::Add, false).result, 0);

        auto doc = LoadPolicy(sandbox.PolicyFile());
        XmlNode allCode = doc->DocumentElement().SelectSingleNode(
            u"/configuration/mscorlib/security/policy/PolicyLevel/CodeGroup[@Name='All_Code']");
        ASSERT_TRUE(allCode);
        // Takes the last group directly below All_Code. For kNested this must be a new sibling of
        // My_Computer_Zone, not the group inside it.
        XmlNode group = allCode.SelectSingleNode(u"CodeGroup[last()]");
        ASSERT_TRUE(group);
        EXPECT_EQ(Attribute(group, u"Name"), "KIVLoader") << "the group is the last child";
        EXPECT_EQ(Attribute(group, u"class"), "UnionCodeGroup");
        EXPECT_EQ(Attribute(group, u"version"), "1");
        EXPECT_EQ(Attribute(group, u"PermissionSetName"), "FullTrust");
        EXPECT_EQ(Attribute(group, u"Description"), kDescription);
        XmlNode condition = group.SelectSingleNode(u"*[last()]");
        ASSERT_TRUE(condition);
        EXPECT_EQ(condition.NodeName(), u"IMembershipCondition");
        EXPECT_EQ(Attribute(condition, u"class"), "StrongNameMembershipCondition");
        EXPECT_EQ(Attribute(condition, u"version"), "1");
        const std::string blob = Attribute(condition, u"PublicKeyBlob");
        // Two hexadecimal digits make a byte, so this is a blob of 160 bytes. The next check
        // allows upper-case digits only.
        EXPECT_EQ(blob.size(), 320u);
        EXPECT_EQ(blob.find_first_not_of("0123456789ABCDEF"), std::string::npos) << blob;
        EXPECT_TRUE(allCode.SelectSingleNode(u"CodeGroup[@Name='My_Computer_Zone']"));
    }
}

TEST(SecurityPolicy, AddWritesNewAttributesInOrderAndReplacesOnlyWhatDiffers) {
    InstallSandbox sandbox;
    std::filesystem::create_directories(std::filesystem::path(sandbox.PolicyFile()).parent_path());
    // The level has version 7 here to show that the number is copied from it and is not a fixed 1.
    // The group starts with an unknown attribute, an old description and a condition that has
    // nothing but its class.
    WriteFile(sandbox.PolicyFile(),
              Policy("<CodeGroup Extra=\"kept\" Name=\"KIVLoader\" Description=\"old\">"
                     "<IMembershipCondition class=\"StrongNameMembershipCondition\"/>"
                     "<Child/></CodeGroup>",
                     " version=\"7\""));
    ASSERT_EQ(UpdatePolicy(sandbox, PolicyMode::Add, false).result, 0);
    const std::string saved = ReadFile(sandbox.PolicyFile());
    // Attributes that exist keep their place, with Description replaced where it stands. The
    // missing ones follow in the order class, version, PermissionSetName.
    const std::string start =
        "<CodeGroup Extra=\"kept\" Name=\"KIVLoader\" Description=\"" + kDescription +
        "\" class=\"UnionCodeGroup\" version=\"7\" PermissionSetName=\"FullTrust\">";
    EXPECT_NE(saved.find(start), std::string::npos) << saved;
    const std::string condition =
        std::string(
            "<IMembershipCondition class=\"StrongNameMembershipCondition\" version=\"7\" "
            "PublicKeyBlob=\"") +
        kManagedPublicKeyBlob + "\"/>";
    EXPECT_NE(saved.find(condition), std::string::npos) << saved;
    EXPECT_NE(saved.find("<Child/>"), std::string::npos) << "other children are left alone";
}

TEST(SecurityPolicy, TheBackupHoldsTheLoadedTextAndSameMinuteBackupsAllSurvive) {
    InstallSandbox sandbox;
    const std::string policy = sandbox.PolicyFile();
    std::filesystem::create_directories(std::filesystem::path(policy).parent_path());
    WriteFile(policy, kNoGroup);

    std::tm now = kNineOFive;
    // The clock reads the variable by reference, so each step below can move the time before it
    // runs.
    const auto run = [&](PolicyMode mode) {
        ProcessState.isDebug = false;
        return ReportFailure(UpdateSecurityPolicy(mode, "kivloader", [&now] { return now; }));
    };
    // The first Add saves the policy without the group. The second finds nothing to change and
    // makes no backup. Remove and Add in the same minute then get the suffixes .1 and .2 instead
    // of overwriting the first backup, and a new minute starts again without a suffix.
    struct Step {
        PolicyMode mode;
        std::tm time;
        std::string newBackup;  // empty: nothing to change, no backup
        bool backupHasGroup;
    } steps[] = {
        {PolicyMode::Add, kNineOFive, "security.config.KIVLoader.backup.20240131-0905", false},
        {PolicyMode::Add, kNineOFive, "", false},
        {PolicyMode::Remove, kNineOFive, "security.config.KIVLoader.backup.20240131-0905.1", true},
        {PolicyMode::Add, kNineOFive, "security.config.KIVLoader.backup.20240131-0905.2", false},
        {PolicyMode::Remove, Minute(2024, 12, 1, 23, 59),
         "security.config.KIVLoader.backup.20241201-2359", true},
    };
    std::vector<std::string> expected;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.newBackup);
        now = step.time;
        const std::string before = ReadFile(policy);
        ASSERT_EQ(run(step.mode), 0);
        // The list grows from step to step, so the comparison also proves that no later run
        // removed or renamed an earlier backup.
        if (!step.newBackup.empty())
            expected.push_back(step.newBackup);
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(Backups(sandbox), expected);
        if (step.newBackup.empty()) {
            EXPECT_EQ(ReadFile(policy), before);
            continue;
        }
        const std::string backup =
            ReadFile(std::filesystem::path(policy).parent_path() / step.newBackup);
        // The loaded text, as the library serialised it: no byte order mark, no terminator.
        EXPECT_EQ(backup.rfind("<?xml version=\"1.0\"?>\n<configuration>", 0), 0u) << backup;
        EXPECT_EQ(backup.find('\0'), std::string::npos);
        EXPECT_EQ(backup.back(), '\n');
        // A backup shows the state before its step: without the group for Add, with it for Remove.
        EXPECT_EQ(backup.find("Name=\"KIVLoader\"") != std::string::npos, step.backupHasGroup);
        // ... and it reads back to the document that was there before the run.
        WriteFile(sandbox.Folder() / "before.xml", before);
        // Both files pass through the same load and serialisation, with white space dropped, so
        // that only the content of the documents is compared and not their layout.
        const auto serialised = [](const std::string& path) {
            std::unique_ptr<XmlDocument> doc;
            EXPECT_EQ(XmlDocument::Create(&doc), S_OK);
            doc->SetPreserveWhiteSpace(false);
            EXPECT_TRUE(doc->Load(path));
            return doc->Xml();
        };
        EXPECT_EQ(serialised(std::filesystem::path(policy).parent_path() / step.newBackup),
                  serialised(sandbox.Folder() / "before.xml"));
    }
}

// Each change leaves a backup, and only the newest five stay: by their time stamp and number (".10"
// after ".2"), the one just written always among them, also when a clock set back gives it the
// oldest name. Nothing else beside the policy is touched, however much it looks like a backup.
TEST(SecurityPolicy, OnlyTheNewestFiveBackupsStay) {
    namespace fs = std::filesystem;
    InstallSandbox sandbox;
    const std::string policy = sandbox.PolicyFile();
    const fs::path folder = fs::path(policy).parent_path();
    fs::create_directories(folder);
    WriteFile(policy, kNoGroup);
    const std::string backup = "security.config.KIVLoader.backup.";
    for (const char* stamp :
         {"20230101-0000", "20240131-0905", "20240131-0905.2", "20240131-0905.10", "20240131-0906",
          "20250101-0000", "20260101-0000"})
        WriteFile(folder / (backup + stamp), "old");
    const std::vector<std::string> foreign = {
        backup + "2024013-0905",
        backup + "20240131+0905",
        backup + "20240131-0905.01",
        backup + "20240131-0905.1000",
        backup + "20240131-0905.x",
        backup + "20200101-0000.bak",
        "other.config.KIVLoader.backup.20200101-0000",
        "security.config.KIVLoader.backup",
        "Security.config.KIVLoader.backup.20200101-0000",
    };
    for (const std::string& name : foreign)
        WriteFile(folder / name, "not ours");
    fs::create_directory(folder / (backup + "20100101-0000"));
#ifndef _WIN32
    WriteFile(sandbox.Folder() / "target", "elsewhere");
    fs::create_symlink(sandbox.Folder() / "target", folder / (backup + "20100101-0001"));
#endif

    const auto ours = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name != "security.config" && !entry.is_directory() && !entry.is_symlink() &&
                ReadFile(entry.path().string()) != "not ours")
                names.push_back(name.substr(backup.size()));
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const struct {
        PolicyMode mode;
        std::tm time;
        std::vector<std::string> left;
    } steps[] = {
        {PolicyMode::Add,
         Minute(2024, 6, 1, 12, 0),
         {"20240131-0905.10", "20240131-0906", "20240601-1200", "20250101-0000", "20260101-0000"}},
        {PolicyMode::Remove,
         Minute(2024, 6, 1, 12, 0),
         {"20240131-0906", "20240601-1200", "20240601-1200.1", "20250101-0000", "20260101-0000"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.left[2]);
        ASSERT_EQ(ReportFailure(
                      UpdateSecurityPolicy(step.mode, "kivloader", [&step] { return step.time; })),
                  0);
        EXPECT_EQ(ours(), step.left);
    }
    for (const std::string& name : foreign)
        EXPECT_EQ(ReadFile(folder / name), "not ours") << name;
    EXPECT_TRUE(fs::is_directory(folder / (backup + "20100101-0000")));
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(folder / (backup + "20100101-0001")));
    EXPECT_EQ(ReadFile(sandbox.Folder() / "target"), "elsewhere");
#endif
}

TEST(SecurityPolicy, EveryFailureLeavesThePolicyFileAsItWas) {
    struct Case {
        const char* what;
        PolicyMode mode;
        std::string policy;
        mode_t folderMode, fileMode;  // permissions while the run acts as an ordinary user
        std::string message;
        bool backupLeft;
    } cases[] = {
        {"policy folder not writable", PolicyMode::Add, kNoGroup, 0555, 0644,
         "Unable to create security.config backup xml (POLICY.KIVLoader.backup.20240131-0905)\n\t"
         "Permission denied",
         false},
        {"policy folder not writable, remove", PolicyMode::Remove, kComplete, 0555, 0644,
         "Unable to create security.config backup xml (POLICY.KIVLoader.backup.20240131-0905)",
         false},
        {"policy file not writable", PolicyMode::Add, kNoGroup, 0777, 0444,
         "Error saveing security.config xml", true},
        {"malformed policy", PolicyMode::Check, kMalformed, 0755, 0644,
         "COM Exception while parsing security.config (POLICY) XML  Start-end tags mismatch (line "
         "1, column ",
         false},
        {"malformed policy, add", PolicyMode::Add, kMalformed, 0755, 0644,
         "COM Exception while parsing security.config (POLICY) XML  Start-end tags mismatch (line "
         "1, column ",
         false},
        {"unreadable policy", PolicyMode::Add, kNoGroup, 0755, 0000,
         "COM Exception while parsing security.config (POLICY) XML  Unable to read the file: "
         "Permission denied",
         false},
        {"version missing after the group was made", PolicyMode::Add, kNoVersion, 0777, 0666,
         "Unable to accquire PolicyLevel xml version attribute", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallSandbox sandbox;
        const std::string policy = sandbox.PolicyFile();
        const std::string folder = std::filesystem::path(policy).parent_path();
        std::filesystem::create_directories(folder);
        for (std::filesystem::path up = folder; up != sandbox.Folder().Path();
             up = up.parent_path())
            chmod(up.c_str(), 0755);
        WriteFile(policy, c.policy);
        chmod(policy.c_str(), c.fileMode);
        chmod(folder.c_str(), c.folderMode);
        PolicyRun run;
        {
            ActAsOrdinaryUser user;
            run = UpdatePolicy(sandbox, c.mode, false);
        }
        chmod(folder.c_str(), 0755);
        chmod(policy.c_str(), 0644);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(ReadFile(policy), c.policy);
        ASSERT_EQ(run.boxes.size(), 1u);
        std::string message = c.message;
        for (std::size_t at; (at = message.find("POLICY")) != std::string::npos;)
            message.replace(at, 6, policy);
        EXPECT_NE(run.boxes[0].text.find(message), std::string::npos) << run.boxes[0].text;
        // Where the parser says why, its code would say nothing more.
        EXPECT_EQ(run.boxes[0].text.find("0x80004003"), std::string::npos) << run.boxes[0].text;
        EXPECT_EQ(Backups(sandbox).size(), c.backupLeft ? 1u : 0u);
        // Nothing half-written is left beside the policy.
        for (const std::string& file : FilesBelow(folder))
            EXPECT_EQ(file.find(".security.config."), std::string::npos) << file;
    }
}

TEST(SecurityPolicy, EnsureAttributeAddsReplacesOrKeeps) {
    // An attribute that exists is replaced in its place and a new one is added at the end.
    // Comparison is exact, so "FullTrust " with a trailing blank is changed. A missing attribute
    // differs from an empty one: setting "" on an element without it reports a change. Values are
    // given as plain text and escaped when the document is written.
    struct Case {
        const char* what;
        std::u16string element;
        std::string name, value;
        int result;
        std::string serialised;  // the element afterwards
    } cases[] = {
        {"added after the others", u"<g a='1' b='2'/>", "c", "3", 1,
         "<g a=\"1\" b=\"2\" c=\"3\"/>"},
        {"equal", u"<g a='1' b='2'/>", "b", "2", 0, "<g a=\"1\" b=\"2\"/>"},
        {"replaced in place", u"<g a='1' b='2'/>", "a", "one", 1, "<g a=\"one\" b=\"2\"/>"},
        {"letter case counts", u"<g s='fulltrust'/>", "s", "FullTrust", 1, "<g s=\"FullTrust\"/>"},
        {"blanks count", u"<g s='FullTrust '/>", "s", "FullTrust", 1, "<g s=\"FullTrust\"/>"},
        {"empty value", u"<g/>", "s", "", 1, "<g s=\"\"/>"},
        {"markup characters", u"<g/>", "d", "a<b&c\"", 1, "<g d=\"a&lt;b&amp;c&quot;\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallSandbox sandbox;
        std::unique_ptr<XmlDocument> doc;
        ASSERT_EQ(XmlDocument::Create(&doc), S_OK);
        ASSERT_TRUE(doc->LoadXml(c.element));
        EXPECT_EQ(Ensure(doc->DocumentElement(), c.name, c.value), c.result);
        // The serialised document gains an XML declaration and a final newline, although the
        // loaded text had neither, and single quotes come back as double ones.
        EXPECT_EQ(Utf16ToAnsi(doc->Xml()), "<?xml version=\"1.0\"?>\n" + c.serialised + "\n");
        EXPECT_TRUE(sandbox.dialogs.boxes.empty());
    }

    InstallSandbox sandbox;
    // An empty node gives "unchanged" and no report, so a caller cannot tell it from an attribute
    // that was already right.
    EXPECT_EQ(Ensure(XmlNode(), "a", "b"), 0) << "no node: nothing to do";
    EXPECT_TRUE(sandbox.dialogs.boxes.empty());

    // Only elements have attributes.
    std::unique_ptr<XmlDocument> doc;
    ASSERT_EQ(XmlDocument::Create(&doc), S_OK);
    ASSERT_TRUE(doc->LoadXml(u"<g version='1'/>"));
    // The target here is the attribute node itself, not the element that holds it. The call fails,
    // and the message names the node, "version".
    EXPECT_EQ(Ensure(doc->DocumentElement().GetAttribute(u"version"), "a", "b"), -1);
    ASSERT_EQ(sandbox.dialogs.boxes.size(), 1u);
    EXPECT_NE(sandbox.dialogs.boxes[0].text.find(
                  "Unable to accquire xml attributes for node (version)\n"),
              std::string::npos)
        << sandbox.dialogs.boxes[0].text;
}

}  // namespace
