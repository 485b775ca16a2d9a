// The manifest and configuration steps as the user meets them: kivloader run on archives built
// here, checked for its trace lines, its reports, its exit code, and that it leaves no temporary
// configuration copy and no shared-memory object behind, however the run ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/CSharp.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

const char kManifest[] = "<KIVLoader><Start Assembly=\"Shell\" Type=\"Shell.App\"/></KIVLoader>";

std::string Configuration(const std::string& privatePath) {
    return "<?xml version=\"1.0\"?>\n<configuration>\n  <runtime>\n"
           "    <assemblyBinding xmlns=\"urn:schemas-microsoft-com:asm.v1\">\n"
           "      <probing privatePath=\"" +
           privatePath + "\"/>\n    </assemblyBinding>\n  </runtime>\n</configuration>\n";
}

class ConfigE2E : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        m_shellFolder = new TempDir;
        CSharpBuild build;
        build.sources = {
            "namespace Shell { public static class App {"
            " static int Main(string[] args) { return 0; } } }"};
        build.output = *m_shellFolder / "Shell.dll";
        build.library = true;
        CompileCSharp(build);
        m_shellImage = ReadFile(build.output);
    }
    static void TearDownTestSuite() {
        delete m_shellFolder;
        m_shellFolder = nullptr;
    }

    void SetUp() override { m_sandbox.InstallLoader(); }

    // T.kiv in the sandbox's work folder: the manifest, the configuration and bin/Shell.dll,
    // with `replace` overriding entries of the same name.
    void WriteArchive(const std::vector<ZipEntry>& replace = {}) const {
        std::vector<ZipEntry> entries = {{"T.kiv.manifest", kManifest},
                                         {"Shell.exe.config", Configuration(" bin ; lib")},
                                         {"bin/Shell.dll", m_shellImage}};
        for (const ZipEntry& r : replace)
            for (ZipEntry& e : entries)
                if (e.name == r.name)
                    e = r;
        WriteZip(m_sandbox.Work() + "/T.kiv", entries);
    }

    using Run = LoaderSandbox::TrackedRun;

    // Runs kivloader in the sandbox after `shellSetup`, keeping its process id.
    Run RunLoader(const std::vector<std::string>& args, const std::string& shellSetup = "") const {
        return m_sandbox.RunTracked(args, {}, shellSetup);
    }

    void ExpectNothingLeft(const Run& run) const { m_sandbox.ExpectNothingLeft(run); }

    static std::string Lines(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }

    LoaderSandbox m_sandbox;
    static inline TempDir* m_shellFolder = nullptr;
    static inline std::string m_shellImage;
};

// The configuration inside the archive is handed to the runtime where it would lie unpacked, and
// read from there through the archive: nothing is copied out of it.
TEST_F(ConfigE2E, ArchivedConfigurationIsReadWhereItWouldLieUnpacked) {
    WriteArchive();
    const Run run = RunLoader({"-d", "T.kiv"});
    const std::string& out = run.result.out;
    EXPECT_NE(out.find(Lines({"MFT Manifest: T.kiv.manifest",
                              "MFT StartAssembly: Shell, Version=0.0.0.0, Culture=neutral, "
                              "PublicKeyToken=null",
                              "MFT StartType: Shell.App", "MFT AppConfig: Shell.exe.config",
                              "MFT AppConfig: Checking \"Shell.exe.config\"",
                              "MFT AppConfig: Using \"Shell.exe.config\"",
                              "MFT privatePath: bin ; lib"})),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(m_sandbox.TempHome()), std::string::npos) << out;
    // Once the runtime starts, the managed side must find both blocks under this process's names.
    EXPECT_EQ(out.find("InitializeNewDomain Exception"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(m_sandbox.Work() + "/Shell.exe.config"));
    ExpectNothingLeft(run);
}

TEST_F(ConfigE2E, ConfigurationBesideTheArchiveWins) {
    WriteArchive();
    WriteFile(m_sandbox.Work() + "/Shell.exe.config", Configuration("beside"));
    // The archive named without a folder, and with a relative one (the loader changes into it).
    const struct {
        const char* archive;
        const char* path;
    } cases[] = {{"T.kiv", "Shell.exe.config"}, {"../work/T.kiv", "./Shell.exe.config"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const Run run = RunLoader({"-d", c.archive});
        const std::string& out = run.result.out;
        EXPECT_NE(out.find(Lines({"MFT AppConfig: Checking \"" + std::string(c.path) + "\"",
                                  "MFT AppConfig: Using \"" + std::string(c.path) + "\"",
                                  "MFT privatePath: beside"})),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find(m_sandbox.TempHome()), std::string::npos) << out;
        ExpectNothingLeft(run);
    }
}

// The configuration's name and bytes reach the program's domain as they are, also where the
// archive's folder is not plain ASCII (the names travel as text between the two sides), holds a
// line feed (which separates the names there) or the percent signs of its escapes.
TEST_F(ConfigE2E, TheDomainGetsTheConfigurationNamedAsItIs) {
    TempDir build;
    CSharpBuild program;
    program.sources = {
        "using System; using System.Configuration;"
        "namespace Shell { public static class App { static int Main() {"
        " Console.WriteLine(\"file \" + "
        "AppDomain.CurrentDomain.SetupInformation.ConfigurationFile);"
        " Console.WriteLine(\"value \" + ConfigurationManager.AppSettings[\"greeting\"]);"
        " return 0; } } }"};
    program.output = build / "Shell.dll";
    program.library = true;
    program.references = {"System.Configuration.dll"};
    CompileCSharp(program);
    const std::string config =
        "<?xml version=\"1.0\"?>\n<configuration><appSettings>"
        "<add key=\"greeting\" value=\"Gr\xC3\xBC\xC3\x9F dich\"/></appSettings></configuration>\n";
    for (const std::string folder :
         {"plain", "Gr\xC3\xBC\xC3\x9F", "line\nfeed", "100% %25 %0A %0a %"}) {
        SCOPED_TRACE(folder);
        const std::string where = m_sandbox.Work() + "/" + folder;
        std::filesystem::create_directories(where);
        WriteZip(where + "/T.kiv",
                 {{"T.kiv.manifest", kManifest}, {"Shell.dll", ReadFile(program.output)}});
        WriteFile(where + "/Shell.exe.config", config);
        ProcessOptions options;
        options.environment["LC_ALL"] = "C.UTF-8";
        const Run run = m_sandbox.RunTracked({where + "/T.kiv"}, options);
        EXPECT_EQ(run.result.out,
                  "file " + where + "/Shell.exe.config\nvalue Gr\xC3\xBC\xC3\x9F dich\n");
        EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
        ExpectNothingLeft(run);
    }
}

struct FailureCase {
    const char* what;
    std::vector<ZipEntry> replace;
    bool configurationFolderBeside;
    std::string shellSetup;
    std::vector<std::string> expected;  // pieces of the report ("" + TempHome: see below)
};

TEST_F(ConfigE2E, FailingStepsReportStopAndLeaveNothingBehind) {
    const FailureCase cases[] = {
        {"ill-formed manifest",
         {{"T.kiv.manifest", "<KIVLoader><Start Assembly=\"Shell\">"}},
         false,
         "",
         {"COM Exception while parsing manifest (T.kiv.manifest) XML  Start-end tags mismatch "
          "(line 1, column 35)"}},
        {"empty manifest",
         {{"T.kiv.manifest", ""}},
         false,
         "",
         {"COM Exception while parsing manifest (T.kiv.manifest) XML  The document has no root "
          "element"}},
        {"configuration beside the archive is a folder",
         {},
         true,
         "",
         {"Error reading existing app.config file (Shell.exe.config)", "Is a directory"}},
        {"ill-formed configuration in the archive",
         {{"Shell.exe.config", "<configuration><runtime>"}},
         false,
         "",
         // The entry is named as the archive's.
         {"COM Exception while parsing app.config (T.kiv!Shell.exe.config) XML  Start-end tags "
          "mismatch (line 1, column 24)"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteArchive(c.replace);
        const std::string beside = m_sandbox.Work() + "/Shell.exe.config";
        std::filesystem::remove_all(beside);
        if (c.configurationFolderBeside)
            std::filesystem::create_directory(beside);

        const Run run = RunLoader({"-d", "T.kiv"}, c.shellSetup);
        EXPECT_EQ(run.result.exitCode, 1) << run.result.out << run.result.err;
        for (std::string piece : c.expected) {
            if (const std::size_t at = piece.find("@TMP@"); at != std::string::npos)
                piece.replace(at, 5, m_sandbox.TempHome());
            EXPECT_NE(run.result.out.find(piece), std::string::npos)
                << "expected: " << piece << "\n"
                << run.result.out;
        }
        // Where the parser says why, its code would only repeat it.
        EXPECT_EQ(run.result.out.find("0x80004003"), std::string::npos) << run.result.out;
        ExpectNothingLeft(run);
        std::filesystem::remove_all(beside);
    }
}

}  // namespace
