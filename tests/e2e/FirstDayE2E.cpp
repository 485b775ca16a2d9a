// A new user's first day: the loader installed system-wide starts archives before anyone ran -i,
// also without a home folder; a policy shipped beside an archive never decides; an archive renamed
// after a download still runs (and one of an older packer says it was renamed); a packed
// command-line tool works in the folder it was started in.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/CSharp.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

namespace fs = std::filesystem;

const char kGreeter[] = R"(
class Greeter
{
    static int Main(string[] args)
    {
        System.Console.WriteLine("Hello, " + string.Join(" ", args) + " in " +
                                 System.Environment.CurrentDirectory);
        return 4;
    }
}
)";

// The environment of a user whose home folder is `home` (none: no home folder at all) and who never
// set anything of the loader's.
ProcessOptions NewUser(const std::optional<std::string>& home, const std::string& folder) {
    ProcessOptions options;
    options.environment = {
        {"KIV_RUNTIME_ROOT", std::nullopt}, {"HOME", home},
        {"XDG_DATA_HOME", std::nullopt},    {"XDG_CONFIG_HOME", std::nullopt},
        {"DISPLAY", std::nullopt},          {"WAYLAND_DISPLAY", std::nullopt},
    };
    options.workingDirectory = folder;
    return options;
}

class FirstDayE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        m_app = m_sandbox.Folder() / "app";
        fs::create_directories(m_app);
        CSharpBuild greeter;
        greeter.sources = {kGreeter};
        greeter.output = m_app + "/Greeter.exe";
        CompileCSharp(greeter);
    }

    // Packs the greeter with `packer` and no option, as a user would, into `archive`.
    void Pack(const std::string& packer, const std::string& archive,
              std::vector<std::string> options = {}) const {
        std::vector<std::string> argv = {packer, "create"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {m_app + "/Greeter.exe", "-o", archive});
        const ProcessResult packed = RunProcess(argv, m_sandbox.Options());
        ASSERT_EQ(packed.exitCode, 0) << Describe(packed);
    }

    LoaderSandbox m_sandbox;
    std::string m_app;
};

// `cmake --install` of this build into a prefix of the test's own: the same files the package
// installs below /usr.
TEST_F(FirstDayE2E, AnInstalledLoaderStartsArchivesBeforeAnyoneRanInstall) {
    const std::string prefix = m_sandbox.Folder() / "prefix";
    const ProcessResult installed =
        RunProcess({KIV_CMAKE_COMMAND, "--install", KIV_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(installed.exitCode, 0) << Describe(installed);
    const std::string loader = prefix + "/bin/kivloader";
    const std::string downloads = m_sandbox.Folder() / "downloads";
    fs::create_directories(downloads);
    Pack(prefix + "/bin/kivpack", downloads + "/Greeter.kiv");
    // Saved a second time by a browser.
    fs::copy_file(downloads + "/Greeter.kiv", downloads + "/Greeter (1).kiv");

    const std::string home = m_sandbox.Folder() / "home";
    fs::create_directories(home);
    const struct {
        const char* what;
        std::optional<std::string> home;
        std::string archive;
    } cases[] = {
        {"a new user", home, "Greeter.kiv"},
        {"no home folder at all", std::nullopt, "Greeter.kiv"},
        {"a renamed archive", home, "Greeter (1).kiv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult run =
            RunProcess({loader, downloads + "/" + c.archive, "a", "b"}, NewUser(c.home, home));
        EXPECT_EQ(run.exitCode, 4) << Describe(run);
        EXPECT_EQ(run.out, "Hello, a b in " + home + "\n") << Describe(run);
        EXPECT_EQ(run.err, "");
    }
    // Nothing was written for the user: the machine-wide policy was only read.
    EXPECT_FALSE(fs::exists(home + "/.local")) << "the start wrote below the home folder";

    // -i makes the user's own policy, -u takes the loader's group out of it again: that user then
    // has a policy of their own without the group, and the check says what to do.
    for (const char* option : {"-i", "-u"}) {
        const ProcessResult changed = RunProcess({loader, option}, NewUser(home, home));
        EXPECT_EQ(changed.exitCode, option[1] == 'i' ? 10 : 11) << Describe(changed);
    }
    const std::string own =
        home + "/.local/share/kiv-loader/runtime/v4.0.30319/CONFIG/security.config";
    EXPECT_TRUE(fs::exists(own));
    const ProcessResult removed =
        RunProcess({loader, downloads + "/Greeter.kiv"}, NewUser(home, home));
    EXPECT_EQ(removed.exitCode, 1);
    EXPECT_NE(removed.err.find("KIVLoader CodeGroup not found!"), std::string::npos)
        << Describe(removed);

    // The machine-wide policy is what the build wrote: no run of a user changed it.
    const std::string shipped = "/share/kiv-loader/runtime/v4.0.30319/CONFIG/security.config";
    EXPECT_EQ(ReadFile(prefix + shipped), ReadFile(std::string(KIV_BUILD_DIR) + shipped));
}

// Whoever sends an archive can put any file beside it, and the loader starts in the archive's
// folder: a policy there is never read, whatever else is missing.
TEST_F(FirstDayE2E, APolicyBesideTheArchiveNeverDecides) {
    const std::string folder = m_sandbox.Folder() / "received";
    fs::create_directories(folder + "/v4.0.30319/CONFIG");
    Pack(KIV_PACK_PATH, folder + "/Greeter.kiv");
    const std::string planted = folder + "/v4.0.30319/CONFIG/security.config";
    fs::copy_file(
        std::string(KIV_BUILD_DIR) + "/share/kiv-loader/runtime/v4.0.30319/CONFIG/security.config",
        planted);
    const std::string text = ReadFile(planted);

    // The build's loader has no machine-wide policy beside it; this user has no home folder.
    ProcessResult run =
        RunProcess({m_sandbox.LoaderPath(), "Greeter.kiv"}, NewUser(std::nullopt, folder));
    EXPECT_EQ(run.exitCode, 1) << Describe(run);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(
        run.err.find("No folder for the security policy: neither HOME nor XDG_DATA_HOME names "
                     "an absolute folder."),
        std::string::npos)
        << Describe(run);

    // A relative root would be the archive's folder too.
    ProcessOptions relative = NewUser(std::nullopt, folder);
    relative.environment["KIV_RUNTIME_ROOT"] = "./";
    run = RunProcess({m_sandbox.LoaderPath(), "Greeter.kiv"}, relative);
    EXPECT_EQ(run.exitCode, 1) << Describe(run);
    EXPECT_NE(run.err.find("KIV_RUNTIME_ROOT must name an absolute folder, not \"./\"."),
              std::string::npos)
        << Describe(run);
    EXPECT_EQ(ReadFile(planted), text);
}

// An archive whose manifest is named after the archive (as packers wrote them before) no longer
// finds it once renamed: the report says so and what to do.
TEST_F(FirstDayE2E, ARenamedArchiveOfTheOldNamingSaysItWasRenamed) {
    m_sandbox.InstallLoader();
    Pack(KIV_PACK_PATH, m_sandbox.Work() + "/Greeter.kiv");
    const std::string manifest =
        RunProcess({"/usr/bin/unzip", "-p", m_sandbox.Work() + "/Greeter.kiv", "KIV.manifest"}).out;
    ASSERT_NE(manifest.find("Assembly="), std::string::npos) << manifest;
    WriteZip(m_sandbox.Work() + "/Old.kiv",
             {{"Old.kiv.manifest", manifest}, {"Greeter.exe", ReadFile(m_app + "/Greeter.exe")}});
    ProcessResult run = m_sandbox.Run({"Old.kiv"});
    ASSERT_EQ(run.exitCode, 4) << Describe(run);

    fs::rename(m_sandbox.Work() + "/Old.kiv", m_sandbox.Work() + "/Old (2).kiv");
    run = m_sandbox.Run({"Old (2).kiv"});
    EXPECT_EQ(run.exitCode, 1) << Describe(run);
    EXPECT_EQ(run.err,
              "[Error]\nError:\tNo manifest found in archive \"Old (2).kiv\": it holds "
              "\"Old.kiv.manifest\", so it was probably renamed from \"Old.kiv\".\n\tRename it "
              "back to \"Old.kiv\", or pack it again with kivpack, whose archives keep working "
              "under any name.\n");
    // kivpack verify says the same.
    const ProcessResult verified = RunProcess(
        {KIV_PACK_PATH, "verify", m_sandbox.Work() + "/Old (2).kiv"}, m_sandbox.Options());
    EXPECT_EQ(verified.exitCode, 1);
    EXPECT_NE(verified.out.find("it holds \"Old.kiv.manifest\", so it was probably renamed"),
              std::string::npos)
        << Describe(verified);
}

// kivpack's archives run where they were started, as the program does under mono; -w Archive
// keeps the archive's folder for programs that want it.
TEST_F(FirstDayE2E, APackedProgramRunsInTheCallersFolderUnlessPackedOtherwise) {
    m_sandbox.InstallLoader();
    const std::string elsewhere = m_sandbox.Folder() / "elsewhere";
    fs::create_directories(elsewhere);
    Pack(KIV_PACK_PATH, m_sandbox.Work() + "/Caller.kiv");
    Pack(KIV_PACK_PATH, m_sandbox.Work() + "/Archive.kiv", {"-w", "Archive"});
    ProcessOptions inElsewhere;
    inElsewhere.workingDirectory = elsewhere;
    for (const auto& [archive, folder] :
         {std::pair{"Caller.kiv", elsewhere}, std::pair{"Archive.kiv", m_sandbox.Work()}}) {
        SCOPED_TRACE(archive);
        const ProcessResult run =
            m_sandbox.Run({m_sandbox.Work() + "/" + archive, "x"}, inElsewhere);
        EXPECT_EQ(run.exitCode, 4) << Describe(run);
        EXPECT_EQ(run.out, "Hello, x in " + folder + "\n");
    }
}

}  // namespace
