// Installation as the user meets it: the policy check on a normal start, -i, -i again, -u, with
// the desktop's own tools asked about the file association.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

std::vector<std::string> Backups(const LoaderSandbox& sandbox) {
    std::vector<std::string> names;
    const auto folder = std::filesystem::path(sandbox.PolicyFile()).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("security.config.KIVLoader.backup."))
            names.push_back(entry.path().filename().string());
    return names;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// xdg-mime's answer in the sandbox's desktop, without its trailing line feed.
std::string XdgMime(const LoaderSandbox& sandbox, const std::vector<std::string>& query) {
    std::vector<std::string> argv = {"/usr/bin/xdg-mime", "query"};
    argv.insert(argv.end(), query.begin(), query.end());
    ProcessOptions options;
    options.environment = {
        {"XDG_DATA_HOME", sandbox.DataHome()},      {"XDG_CONFIG_HOME", sandbox.ConfigHome()},
        {"HOME", sandbox.Folder().Path()},          {"XDG_CURRENT_DESKTOP", std::nullopt},
        {"DESKTOP_SESSION", std::nullopt},          {"KDE_FULL_SESSION", std::nullopt},
        {"GNOME_DESKTOP_SESSION_ID", std::nullopt}, {"DISPLAY", std::nullopt},
    };
    std::string out = RunProcess(argv, options).out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Takes the sandbox's install lock as another loader's -i would hold it: the descriptor (closing
// it lets go), or -1.
int HoldInstallLock(const LoaderSandbox& sandbox) {
    const std::string folder = sandbox.DataHome() + "/kiv-loader";
    std::filesystem::create_directories(folder);
    const int lock = open((folder + "/install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0 && flock(lock, LOCK_EX) != 0) {
        close(lock);
        return -1;
    }
    return lock;
}

TEST(InstallE2E, CheckInstallAgainAndUninstall) {
    LoaderSandbox sandbox;
    const std::string policy = sandbox.PolicyFile();

    // A normal start before -i: the runtime's default policy appears, without the loader's group.
    ProcessResult run = sandbox.Run({"x.kiv"});
    EXPECT_EQ(run.exitCode, 1);
    std::string said = run.out + run.err;
    EXPECT_NE(said.find("KIVLoader CodeGroup not found!"), std::string::npos) << said;
    EXPECT_NE(said.find("Install kivloader first by using -i command line parameter."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Use kivloader -h for more infos."), std::string::npos) << said;
    EXPECT_GE(Count(said, "kivloader"), 2u);
    ASSERT_TRUE(std::filesystem::exists(policy));
    const std::string defaultPolicy = ReadFile(policy);
    EXPECT_NE(defaultPolicy.find("Name=\"All_Code\""), std::string::npos);
    EXPECT_EQ(defaultPolicy.find("KIVLoader"), std::string::npos);
    EXPECT_TRUE(Backups(sandbox).empty());

    // -d -i: the group under All_Code, one backup, and the association with -d.
    run = sandbox.Run({"-d", "-i"});
    EXPECT_EQ(run.exitCode, 10) << run.out << run.err;
    const std::string installed = ReadFile(policy);
    const std::size_t allCode = installed.find("Name=\"All_Code\"");
    const std::size_t group = installed.find(
        "<CodeGroup class=\"UnionCodeGroup\" version=\"1\" PermissionSetName=\"FullTrust\" "
        "Name=\"KIVLoader\" Description=\"KIVLoader StrongName membership CodeGroup created by "
        "KIVLoader. See ");
    ASSERT_NE(group, std::string::npos) << installed;
    EXPECT_LT(allCode, group);
    const std::string conditionStart =
        "<IMembershipCondition class=\"StrongNameMembershipCondition\" version=\"1\" "
        "PublicKeyBlob=\"";
    const std::size_t condition = installed.find(conditionStart, group);
    ASSERT_NE(condition, std::string::npos) << installed;
    const std::size_t blobStart = condition + conditionStart.size();
    const std::string blob =
        installed.substr(blobStart, installed.find('"', blobStart) - blobStart);
    EXPECT_EQ(blob.size(), 320u) << blob;
    EXPECT_EQ(blob.find_first_not_of("0123456789ABCDEF"), std::string::npos) << blob;
    // The group closes right after its condition and All_Code right after the group.
    EXPECT_NE(installed.find("/>\n            </CodeGroup>\n          </CodeGroup>\n          "
                             "<FullTrustAssemblies>",
                             condition),
              std::string::npos)
        << installed;
    ASSERT_EQ(Backups(sandbox).size(), 1u);
    EXPECT_NE(run.out.find("KIVLoader CodeGroup added to security.config"), std::string::npos)
        << run.out;

    WriteZip(sandbox.Work() + "/Some App.kiv", {{"Some App.dll", "MZ"}});
    EXPECT_EQ(XdgMime(sandbox, {"filetype", sandbox.Work() + "/Some App.kiv"}),
              "application/x-kiv");
    EXPECT_EQ(XdgMime(sandbox, {"default", "application/x-kiv"}), "KIV.Loader.1.desktop");
    const std::string entry = ReadFile(sandbox.DataHome() + "/applications/KIV.Loader.1.desktop");
    EXPECT_NE(entry.find("\nExec=\"" + LoaderSandbox::LoaderPath() + "\" -d %f\n"),
              std::string::npos)
        << entry;

    // -i again: the group is complete, nothing changes.
    run = sandbox.Run({"-i"});
    EXPECT_EQ(run.exitCode, 10) << run.out << run.err;
    EXPECT_EQ(ReadFile(policy), installed);
    EXPECT_EQ(Backups(sandbox).size(), 1u);

    // Now a normal start passes the check and goes on to the archive.
    run = sandbox.Run({"missing.kiv"});
    EXPECT_EQ(run.exitCode, 1);
    said = run.out + run.err;
    EXPECT_NE(said.find("Unable to open Archive \"missing.kiv\""), std::string::npos) << said;
    EXPECT_EQ(said.find("KIVLoader CodeGroup not found!"), std::string::npos) << said;

    // -u: the group and the association are gone, everything else stays.
    run = sandbox.Run({"-u"});
    EXPECT_EQ(run.exitCode, 11) << run.out << run.err;
    const std::string removed = ReadFile(policy);
    EXPECT_EQ(removed.find("KIVLoader"), std::string::npos) << removed;
    for (const char* name : {"All_Code", "My_Computer_Zone", "LocalIntranet_Zone", "Internet_Zone",
                             "Restricted_Zone", "Trusted_Zone"})
        EXPECT_NE(removed.find("Name=\"" + std::string(name) + "\""), std::string::npos) << name;
    EXPECT_EQ(Backups(sandbox).size(), 2u);
    EXPECT_FALSE(
        std::filesystem::exists(sandbox.DataHome() + "/applications/KIV.Loader.1.desktop"));
    EXPECT_NE(XdgMime(sandbox, {"default", "application/x-kiv"}), "KIV.Loader.1.desktop");
    EXPECT_NE(XdgMime(sandbox, {"filetype", sandbox.Work() + "/Some App.kiv"}),
              "application/x-kiv");
}

// -i and -u change the association and the code group together: while another loader of the user
// is at it (here: the test holds its lock), a second one waits and changes nothing.
TEST(InstallE2E, InstallationsOfOneUserDoNotInterleave) {
    LoaderSandbox sandbox;
    const int lock = HoldInstallLock(sandbox);
    ASSERT_GE(lock, 0);

    std::future<ProcessResult> install =
        std::async(std::launch::async, [&sandbox] { return sandbox.Run({"-i"}); });
    EXPECT_EQ(install.wait_for(std::chrono::seconds(2)), std::future_status::timeout)
        << "the second installation waits";
    EXPECT_FALSE(
        std::filesystem::exists(sandbox.DataHome() + "/applications/KIV.Loader.1.desktop"));

    close(lock);
    const ProcessResult done = install.get();
    EXPECT_EQ(done.exitCode, 10) << done.out << done.err;
    EXPECT_TRUE(std::filesystem::exists(sandbox.DataHome() + "/applications/KIV.Loader.1.desktop"));
}

// A loader that holds the lock for longer than any -i or -u takes (hung, or its box never
// closed) does not keep the next one waiting for ever: that one gives up after its wait, says why,
// ends as a failed -i ends and changes nothing.
TEST(InstallE2E, AnInstallationWaitingTooLongGivesUpAndSaysWhy) {
    LoaderSandbox sandbox;
    const std::string folder = sandbox.DataHome() + "/kiv-loader";
    const int lock = HoldInstallLock(sandbox);
    ASSERT_GE(lock, 0);

    // Both at once: each waits on its own.
    const auto start = std::chrono::steady_clock::now();
    auto run = [&sandbox](const char* option) {
        ProcessOptions options;
        options.timeoutSeconds = 90;
        return sandbox.Run({option}, options);
    };
    std::future<ProcessResult> install = std::async(std::launch::async, run, "-i");
    std::future<ProcessResult> remove = std::async(std::launch::async, run, "-u");
    for (std::future<ProcessResult>* waiting : {&install, &remove}) {
        const ProcessResult done = waiting->get();
        SCOPED_TRACE(done.out + done.err);
        EXPECT_FALSE(done.timedOut);
        EXPECT_EQ(done.exitCode, 1);
        EXPECT_NE(done.err.find("Another installation or removal (-i or -u) of this user still "
                                "holds its lock (" +
                                folder + "/install.lock) after a wait of 30 seconds"),
                  std::string::npos);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(std::filesystem::exists(sandbox.DataHome() + "/applications"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.PolicyFile()));
    close(lock);
}

}  // namespace
