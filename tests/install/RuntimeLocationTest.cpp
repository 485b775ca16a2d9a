#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "config/XmlDocument.h"
#include "core/Diagnostics.h"
#include "core/ProcessState.h"
#include "install/MachinePolicy.h"
#include "install/RuntimeLocation.h"
#include "install/SecurityPolicy.h"
#include "platform/FileSystem.h"
#include "tests/support/InstallSandbox.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

TEST(RuntimeLocation, FormsThePolicyPathAndTracesItsSteps) {
    InstallSandbox sandbox;
    const std::string tmp = sandbox.Folder().Path();
    const std::string zlib = std::string("ZIP zLib Version: ") + zlibVersion() + "\n";
    const std::string noFolder = "No folder for the security policy";
    const std::string noVersion = "Unable to accquire framework version";
    struct Case {
        const char* what;
        std::optional<std::string> runtimeRoot, dataHome, home;
        std::u16string version;
        std::string rootLine;      // empty: no root was read
        std::string expectedPath;  // empty: the location fails
        std::string versionLine;
        std::string failure;  // what the report of a failing location says
    } cases[] = {
        {"root as given", tmp + "/runtime/", tmp + "/data", tmp, u"v4.0.30319",
         "CLR Path: " + tmp + "/runtime/\n", tmp + "/runtime/v4.0.30319/CONFIG/security.config",
         "CLR Version: 4.0.30319\n", ""},
        {"root without trailing slash", tmp + "/rt", std::nullopt, std::nullopt, u"v2.0.50727",
         "CLR Path: " + tmp + "/rt\n", tmp + "/rtv2.0.50727/CONFIG/security.config",
         "CLR Version: 2.0.50727\n", ""},
        {"empty root counts as unset", "", tmp + "/data", tmp, u"v4.0.30319",
         "CLR Path: " + tmp + "/data/kiv-loader/runtime/\n",
         tmp + "/data/kiv-loader/runtime/v4.0.30319/CONFIG/security.config",
         "CLR Version: 4.0.30319\n", ""},
        {"data folder", std::nullopt, tmp + "/data", std::nullopt, u"v4.0.7",
         "CLR Path: " + tmp + "/data/kiv-loader/runtime/\n",
         tmp + "/data/kiv-loader/runtime/v4.0.7/CONFIG/security.config", "CLR Version: 4.0.7\n",
         ""},
        {"home", std::nullopt, "relative/is/ignored", tmp + "/home", u"v4.0.30319",
         "CLR Path: " + tmp + "/home/.local/share/kiv-loader/runtime/\n",
         tmp + "/home/.local/share/kiv-loader/runtime/v4.0.30319/CONFIG/security.config",
         "CLR Version: 4.0.30319\n", ""},
        // Never a policy in the current folder, which is the archive's.
        {"no root at all", std::nullopt, std::nullopt, std::nullopt, u"v4.0.30319", "", "",
         "CLR Version: 4.0.30319\n", noFolder},
        {"relative root", "runtime/", std::nullopt, std::nullopt, u"v4.0.30319",
         "CLR Path: runtime/\n", "", "CLR Version: 4.0.30319\n",
         "KIV_RUNTIME_ROOT must name an absolute folder, not \"runtime/\"."},
        {"no version", tmp + "/runtime/", std::nullopt, std::nullopt, u"",
         "CLR Path: " + tmp + "/runtime/\n", "", "", noVersion},
        {"version of another form", tmp + "/runtime/", std::nullopt, std::nullopt, u"4.0",
         "CLR Path: " + tmp + "/runtime/\n", "", "", noVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(tmp + "/runtime");
        std::filesystem::remove_all(tmp + "/data");
        sandbox.environment.Set("KIV_RUNTIME_ROOT", c.runtimeRoot);
        sandbox.environment.Set("XDG_DATA_HOME", c.dataHome);
        sandbox.environment.Set("HOME", c.home);
        sandbox.runtime.version = c.version;
        ProcessState.isDebug = true;

        for (const PolicyUse use : {PolicyUse::Check, PolicyUse::Change}) {
            std::string path = "stale";
            testing::internal::CaptureStdout();
            const Status status = LocatePolicyFile(use, "", &path);
            const bool located = ReportFailure(status) == 0;  // as the step that asked reports it
            const std::string out = testing::internal::GetCapturedStdout();

            if (c.expectedPath.empty()) {
                EXPECT_FALSE(located);
                EXPECT_EQ(path, "");
                EXPECT_EQ(out.rfind(c.rootLine, 0), 0u) << out;
                EXPECT_NE(out.find(c.failure), std::string::npos) << out;
                EXPECT_EQ(out.find("CLR Security"), std::string::npos) << out;
                if (c.failure == noVersion) {
                    EXPECT_EQ(out.find("ZIP zLib"), std::string::npos) << out;
                }
                continue;
            }
            EXPECT_TRUE(located);
            EXPECT_EQ(path, c.expectedPath);
            EXPECT_EQ(out,
                      c.rootLine + zlib + c.versionLine + "CLR Security: " + c.expectedPath + "\n");
            // The runtime's installation gets its default policy.
            EXPECT_TRUE(std::filesystem::exists(path));
        }
    }
    ProcessState.isDebug = false;
}

// A system-wide installation ships a policy holding the code group: a check reads it where the user
// has none of their own (also without any home folder), a change never touches it.
TEST(RuntimeLocation, ChecksReadTheMachineWidePolicyWhereTheUserHasNone) {
    InstallSandbox sandbox;
    const std::string tmp = sandbox.Folder().Path();
    const std::string machineRoot = tmp + "/usr/share/kiv-loader/runtime/";
    const std::string machine = machineRoot + "v4.0.30319/CONFIG/security.config";
    const std::string own = tmp + "/data/kiv-loader/runtime/v4.0.30319/CONFIG/security.config";
    std::filesystem::create_directories(std::filesystem::path(machine).parent_path());
    ASSERT_TRUE(WriteMachinePolicy(machine).IsOk());
    std::string machineText;
    ASSERT_TRUE(ReadWholeFile(machine, &machineText));
    sandbox.environment.Set("HOME", tmp + "/home");
    sandbox.environment.Set("XDG_DATA_HOME", tmp + "/data");

    struct Case {
        const char* what;
        bool configured, userHasPolicy, homeKnown, machineShipped;
        PolicyUse use;
        std::string expected;  // empty: no policy can be had
    } cases[] = {
        {"check, user has none", false, false, true, true, PolicyUse::Check, machine},
        {"check, user has one", false, true, true, true, PolicyUse::Check, own},
        {"check, no home folder", false, false, false, true, PolicyUse::Check, machine},
        {"check, nothing shipped", false, false, true, false, PolicyUse::Check, own},
        {"check, nothing shipped, no home", false, false, false, false, PolicyUse::Check, ""},
        {"check, root configured", true, false, true, true, PolicyUse::Check, sandbox.PolicyFile()},
        {"change, user has none", false, false, true, true, PolicyUse::Change, own},
        {"change, no home folder", false, false, false, true, PolicyUse::Change, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(tmp + "/data");
        std::filesystem::remove_all(sandbox.RuntimeRoot());
        if (c.userHasPolicy) {
            ASSERT_TRUE(EnsureDefaultMachinePolicy(own));
        }
        sandbox.environment.Set("KIV_RUNTIME_ROOT",
                                c.configured ? std::optional(sandbox.RuntimeRoot()) : std::nullopt);
        sandbox.environment.Set("HOME", c.homeKnown ? std::optional(tmp + "/home") : std::nullopt);
        sandbox.environment.Set("XDG_DATA_HOME",
                                c.homeKnown ? std::optional(tmp + "/data") : std::nullopt);

        std::string path;
        const Status status = LocatePolicyFile(c.use, c.machineShipped ? machineRoot : "", &path);
        EXPECT_EQ(path, c.expected);
        EXPECT_EQ(status.IsOk(), !c.expected.empty()) << status.Message();
        std::string after;
        ASSERT_TRUE(ReadWholeFile(machine, &after));
        EXPECT_EQ(after, machineText);  // never edited, never replaced
    }
}

TEST(RuntimeLocation, TracesNothingInNormalMode) {
    InstallSandbox sandbox;
    std::string path;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(LocatePolicyFile(PolicyUse::Check, "", &path).IsOk());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(path, sandbox.PolicyFile());
}

TEST(MachinePolicy, TheDefaultPolicyHasTheRootGroupAndTheUsualPermissionSets) {
    InstallSandbox sandbox;
    // None of the folders a, b and CONFIG exists yet, so the call has to make the whole chain.
    const std::string path = sandbox.Folder() / "a/b/CONFIG/security.config";
    ASSERT_TRUE(EnsureDefaultMachinePolicy(path));
    EXPECT_EQ(ReadFile(path), std::string(DefaultMachinePolicy()));

    std::unique_ptr<XmlDocument> doc;
    ASSERT_EQ(XmlDocument::Create(&doc), S_OK);
    ASSERT_TRUE(doc->Load(path));
    XmlNode level = doc->DocumentElement().SelectSingleNode(
        u"/configuration/mscorlib/security/policy/PolicyLevel");
    ASSERT_TRUE(level);
    EXPECT_EQ(level.GetAttribute(u"version").Text(), u"1");
    XmlNode allCode = level.SelectSingleNode(u"CodeGroup[@Name='All_Code']");
    ASSERT_TRUE(allCode);
    EXPECT_EQ(allCode.GetAttribute(u"class").Text(), u"UnionCodeGroup");
    EXPECT_EQ(allCode.GetAttribute(u"PermissionSetName").Text(), u"Nothing");
    EXPECT_TRUE(allCode.SelectSingleNode(u"IMembershipCondition[@class='AllMembershipCondition']"));
    // A path without slashes looks at direct children only. The loader's own group is not part of
    // the default policy; it gets there through PolicyMode::Add.
    EXPECT_FALSE(allCode.SelectSingleNode(u"CodeGroup[@Name='KIVLoader']"));
    for (const char16_t* name : {u"My_Computer_Zone", u"LocalIntranet_Zone", u"Internet_Zone",
                                 u"Restricted_Zone", u"Trusted_Zone"}) {
        SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
        EXPECT_TRUE(allCode.SelectSingleNode(u"CodeGroup[@Name='" + std::u16string(name) + u"']"));
    }
    for (const char16_t* name : {u"FullTrust", u"SkipVerification", u"Execution", u"Nothing",
                                 u"LocalIntranet", u"Internet", u"Everything"}) {
        SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
        EXPECT_TRUE(level.SelectSingleNode(u"NamedPermissionSets/PermissionSet[@Name='" +
                                           std::u16string(name) + u"']"));
    }
    // Every permission set and group names a class the level declares.
    EXPECT_FALSE(level.SelectSingleNode(u".//*[@class][not(@class = //SecurityClass/@Name)]"));
}

TEST(MachinePolicy, AnExistingFileIsNeverRewritten) {
    InstallSandbox sandbox;
    // Existence alone decides: even an empty file or one that is not XML stays byte for byte as it
    // was, and the call still reports success.
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {{"a policy", "<configuration/>"}, {"garbage", "not xml at all"}, {"empty", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = sandbox.Folder() / "security.config";
        WriteFile(path, c.content);
        EXPECT_TRUE(EnsureDefaultMachinePolicy(path));
        EXPECT_EQ(ReadFile(path), c.content);
    }
    // A folder that cannot be made: nothing is written, and the answer says so.
    WriteFile(sandbox.Folder() / "file", "x");
    // "file" is a regular file, so no folder can be made below it. The listing that follows shows
    // that the attempt left nothing behind.
    EXPECT_FALSE(EnsureDefaultMachinePolicy(sandbox.Folder() / "file/CONFIG/security.config"));
    EXPECT_EQ(FilesBelow(sandbox.Folder().Path()),
              (std::vector<std::string>{"file", "security.config"}));
}

}  // namespace
