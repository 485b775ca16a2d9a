// -i and -u as the user meets them: one box for the outcome, and the code group and the
// association installed or removed together, also when something on the way fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ProcessState.h"
#include "install/FileAssociation.h"
#include "install/SecurityPolicy.h"
#include "launcher/Installing.h"
#include "tests/support/InstallSandbox.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// Where the sandbox's association lives.
std::string Package(const InstallSandbox& sandbox) {
    return sandbox.DataHome() + "/mime/packages/kiv-loader-kiv.xml";
}
std::string Entry(const InstallSandbox& sandbox) {
    return sandbox.DataHome() + "/applications/KIV.Loader.1.desktop";
}
std::string MimeApps(const InstallSandbox& sandbox) {
    return sandbox.ConfigHome() + "/mimeapps.list";
}

// What -i and -u change: the policy's bytes (empty when there is none), whether it holds the
// loader's group, whether the association is whole, and the association's files with their bytes.
struct Installed {
    std::string policy;
    bool group = false;
    bool association = false;
    std::vector<std::string> associationFiles;
};

Installed StateOf(const InstallSandbox& sandbox) {
    Installed state;
    std::error_code absent;
    if (std::filesystem::exists(sandbox.PolicyFile(), absent))
        state.policy = ReadFile(sandbox.PolicyFile());
    state.group = state.policy.find("Name=\"KIVLoader\"") != std::string::npos;
    const bool mimeApps =
        std::filesystem::exists(MimeApps(sandbox), absent) &&
        ReadFile(MimeApps(sandbox)).find("application/x-kiv=KIV.Loader.1") != std::string::npos;
    state.association = std::filesystem::exists(Package(sandbox), absent) &&
                        std::filesystem::exists(Entry(sandbox), absent) && mimeApps;
    for (const std::string& home : {sandbox.DataHome(), sandbox.ConfigHome()})
        for (const std::string& file : FilesBelow(home))
            if (file != "kiv-loader/install.lock")  // the lock of -i and -u, nothing installed
                state.associationFiles.push_back(home + "/" + file + ":\n" +
                                                 ReadFile(home + "/" + file));
    return state;
}

// Both installed in the sandbox's environment, as a successful -i leaves them.
void InstallBoth() {
    ASSERT_TRUE(UpdateSecurityPolicy(PolicyMode::Add, "kivloader").IsOk());
    ASSERT_TRUE(RegisterFileType(".kiv", kProgramId, "/opt/kiv/kivloader", ""));
}

// Lets the ordinary user of ActAsOrdinaryUser write the policy's folder and the policy, and
// reach every folder of the sandbox.
void OpenToEveryone(const InstallSandbox& sandbox) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.Folder().Path()))
        chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
}

TEST(Installing, AFailureOnTheWayIsShownOnceAndChangesNeitherPart) {
    const std::string damaged = "<configuration><mscorlib></configuration>";
    struct Case {
        const char* what;
        bool remove;  // -u on an installed loader, else -i on a fresh one
        std::function<void(InstallSandbox&)> prepare;
        bool asOrdinaryUser;
        std::string caption;
        std::string text;  // a part of the one box's text
    } cases[] = {
        {"-i, damaged policy", false,
         [&](InstallSandbox& s) {
             std::filesystem::create_directories(
                 std::filesystem::path(s.PolicyFile()).parent_path());
             WriteFile(s.PolicyFile(), damaged);
         },
         false, "Error", "COM Exception while parsing security.config"},
        {"-i, policy folder read-only", false,
         [](InstallSandbox& s) {
             ASSERT_FALSE(UpdateSecurityPolicy(PolicyMode::Check, "kivloader").IsOk())
                 << "no group yet, but the runtime's default policy is written";
             OpenToEveryone(s);
             chmod(std::filesystem::path(s.PolicyFile()).parent_path().c_str(), 0555);
         },
         true, "Error", "Unable to create security.config backup xml"},
        {"-i, association cannot be written", false,
         [](InstallSandbox& s) {
             // The runtime's default policy, as any start before -i leaves it.
             ASSERT_FALSE(UpdateSecurityPolicy(PolicyMode::Check, "kivloader").IsOk());
             WriteFile(s.Folder() / "file", "");
             s.environment.Set("XDG_DATA_HOME", s.Folder() / "file/data");
         },
         false, "Error", "Unable to install KIV Loader\nUnable to write "},
        {"-u, damaged policy", true,
         [&](InstallSandbox& s) {
             InstallBoth();
             WriteFile(s.PolicyFile(), damaged);
         },
         false, "Error", "COM Exception while parsing security.config"},
        {"-u, policy folder read-only", true,
         [](InstallSandbox& s) {
             InstallBoth();
             OpenToEveryone(s);
             chmod(std::filesystem::path(s.PolicyFile()).parent_path().c_str(), 0555);
         },
         true, "Error", "Unable to create security.config backup xml"},
        {"-u, association cannot be removed", true,
         [](InstallSandbox& s) {
             InstallBoth();
             OpenToEveryone(s);
             chmod((s.DataHome() + "/mime/packages").c_str(), 0555);
         },
         true, "Error",
         "Unable to uninstall KIV Loader\nUnable to remove " + std::string("PACKAGE") +
             ": Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallSandbox sandbox;
        c.prepare(sandbox);
        const Installed before = StateOf(sandbox);
        EXPECT_EQ(before.association, c.remove);
        sandbox.dialogs.boxes.clear();
        LaunchSettingsRecord settings;
        settings.ProgramFileName = "kivloader";
        Verdict verdict;
        {
            std::optional<ActAsOrdinaryUser> user;
            if (c.asOrdinaryUser)
                user.emplace();
            verdict = c.remove ? UninstallLoader(settings) : InstallLoader(settings);
        }
        OpenToEveryone(sandbox);  // so that the sandbox can go

        EXPECT_EQ(static_cast<int>(verdict), c.remove ? 11 : 10);
        ASSERT_EQ(sandbox.dialogs.boxes.size(), 1u);
        EXPECT_EQ(sandbox.dialogs.boxes[0].caption, c.caption);
        std::string text = c.text;
        if (const std::size_t at = text.find("PACKAGE"); at != std::string::npos)
            text.replace(at, 7, Package(sandbox));
        EXPECT_NE(sandbox.dialogs.boxes[0].text.find(text), std::string::npos)
            << sandbox.dialogs.boxes[0].text;
        // Both parts as they were, so they agree as they did: installed, or not.
        const Installed after = StateOf(sandbox);
        EXPECT_EQ(after.policy, before.policy);
        EXPECT_EQ(after.associationFiles, before.associationFiles);
    }
}

TEST(Installing, BothPartsChangeAndTheUserIsTold) {
    std::string self(4096, '\0');
    self.resize(static_cast<std::size_t>(readlink("/proc/self/exe", self.data(), self.size())));
    struct Case {
        bool debug, listener;
        std::string text;
        std::string exec;
    } cases[] = {
        {false, false, "KIV Load installed ", "Exec=\"" + self + "\" %f\n"},
        {true, false, "KIV Load installed \n(with Debugging turned on)",
         "Exec=\"" + self + "\" -d %f\n"},
        {false, true, "KIV Load installed ", "Exec=\"" + self + "\" -l %f\n"},
        {true, true, "KIV Load installed \n(with Debugging turned on)",
         "Exec=\"" + self + "\" -d -l %f\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        InstallSandbox sandbox;
        ProcessState.isDebug = c.debug;
        LaunchSettingsRecord settings;
        settings.ProgramFileName = "kivloader";
        settings.ListenerEnabled = c.listener;
        testing::internal::CaptureStdout();
        EXPECT_EQ(InstallLoader(settings), Verdict::Installed);
        testing::internal::GetCapturedStdout();
        ProcessState.isDebug = false;
        ASSERT_EQ(sandbox.dialogs.boxes.size(), 1u);
        EXPECT_EQ(sandbox.dialogs.boxes[0].text, c.text);
        EXPECT_EQ(sandbox.dialogs.boxes[0].caption, "Info");
        EXPECT_EQ(sandbox.dialogs.boxes[0].icon, BoxIcon::Information);
        const Installed state = StateOf(sandbox);
        EXPECT_TRUE(state.group);
        EXPECT_TRUE(state.association);
        EXPECT_NE(ReadFile(Entry(sandbox)).find(c.exec), std::string::npos);
    }

    // -u: also when nothing is installed, the user is told it is uninstalled.
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "-u after -i" : "-u without -i");
        InstallSandbox sandbox;
        if (installed)
            InstallBoth();
        LaunchSettingsRecord settings;
        settings.ProgramFileName = "kivloader";
        EXPECT_EQ(UninstallLoader(settings), Verdict::Removed);
        ASSERT_EQ(sandbox.dialogs.boxes.size(), 1u);
        EXPECT_EQ(sandbox.dialogs.boxes[0].text, "KIV Loader uninstalled");
        EXPECT_EQ(sandbox.dialogs.boxes[0].caption, "Info");
        const Installed state = StateOf(sandbox);
        EXPECT_FALSE(state.group);
        EXPECT_FALSE(state.association);
        EXPECT_FALSE(std::filesystem::exists(Entry(sandbox)));
        EXPECT_FALSE(std::filesystem::exists(Package(sandbox)));
    }
}

}  // namespace
