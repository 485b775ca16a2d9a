/*
 * Drives the launch step that finds an application configuration, publishes its name and content
 * in two shared-memory blocks and extracts the private paths. A typical test builds an archive in
 * a LaunchFixture, sets the launch state through StartAssembly, runs ProcessAppConfig and compares
 * traces, blocks, paths and temporary files. The failure table serves two tests: one checks the
 * reports and the blocks left in this process, the other reuses some of its arrangements in a
 * child process to check the cleanup at exit. A result of 0 lets the launch go on, 1 stops it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "config/AppConfig.h"
#include "config/Manifest.h"
#include "core/LaunchSettings.h"
#include "tests/config/ConfigTestSupport.h"

using namespace kiv;

namespace {

const std::string kNameBlock = kAppConfigNameBlockName;
const std::string kContentBlock = kAppConfigContentBlockName;

// The path goes into the attribute unescaped, which lets the entity test pass references such as
// &x; through it. That test also relies on the line feed after the XML declaration, behind which
// it inserts its DOCTYPE.
std::string ConfigWithPrivatePath(const std::string& privatePath) {
    return "<?xml version=\"1.0\"?>\n<configuration><runtime>"
           "<assemblyBinding xmlns=\"urn:schemas-microsoft-com:asm.v1\">"
           "<probing privatePath=\"" +
           privatePath + "\"/></assemblyBinding></runtime></configuration>\n";
}

// The launch state as the manifest step leaves it for an archive Tools.kiv.
void StartAssembly(LaunchFixture& launch, const std::string& simpleName) {
    launch.settings.AssemblyName =
        simpleName + ", Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
    // The name ends in .exe.config even where the archive holds only a .dll: Tools.dll is
    // configured by Tools.exe.config.
    launch.manifest.AppConfig = simpleName + ".exe.config";
}

// The candidate is traced whether or not a file is there. The path in Using is the one finally
// read, so for an archive entry the two differ.
std::string Checking(const std::string& path) {
    return "MFT AppConfig: Checking \"" + path + "\"\n";
}
std::string Using(const std::string& path) {
    return "MFT AppConfig: Using \"" + path + "\"\n";
}

TEST(AppConfig, FileBesideTheArchiveWins) {
    LaunchFixture launch;
    launch.UseArchive("Tools.kiv", {{"Tools.dll", "MZ"},
                                    {"Tools.exe.config", ConfigWithPrivatePath("fromArchive")}});
    StartAssembly(launch, "Tools");
    // The archive has a configuration too, with another private path, so `lib` in the trace and in
    // PrivatePaths shows which of the two was read.
    const std::string beside = launch.Folder() / "Tools.exe.config";
    const std::string text = ConfigWithPrivatePath("lib");
    WriteFile(beside, text);

    StdoutCapture capture;
    ASSERT_EQ(launch.ProcessAppConfig(), 0);
    EXPECT_EQ(capture.Text(), Checking(beside) + Using(beside) + "MFT privatePath: lib\n");
    EXPECT_EQ(launch.config.AppConfigPath, beside);
    EXPECT_FALSE(launch.config.AppConfigIsTemporary);
    EXPECT_TRUE(launch.TempFiles().empty());
    // Text from a file beside the archive is published with one zero byte added, and
    // AppConfigLength counts that byte.
    const std::string published = text + std::string(1, '\0');
    EXPECT_EQ(launch.config.AppConfigLength, published.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(launch.config.AppConfigContent.get()),
                          launch.config.AppConfigLength),
              published);
    EXPECT_EQ(ReadSharedObject(kNameBlock), BlockBytes("Tools.dll\n" + beside));
    EXPECT_EQ(ReadSharedObject(kContentBlock), BlockBytes(published));
    EXPECT_EQ(launch.config.PrivatePaths, std::vector<std::string>{"lib"});
}

// The command line has made the archive's folder the current directory; a relative folder in
// the archive argument must not be applied a second time.
TEST(AppConfig, RelativeArchiveFolderMeansTheCurrentDirectory) {
    LaunchFixture launch;
    launch.UseArchive("Tools.kiv", {{"Tools.dll", "MZ"}});
    StartAssembly(launch, "Tools");
    // A step that applied this folder would look for apps/Tools.exe.config below the current
    // directory, where nothing was written. The expected path starts with ./ instead.
    launch.settings.BaseFilePath = "apps/";
    WriteFile(launch.Folder() / "Tools.exe.config", ConfigWithPrivatePath("lib"));
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(launch.Folder().Path());

    StdoutCapture capture;
    // The result and the traces are kept and the old directory is restored before anything is
    // checked. An ASSERT at this point would return early and leave later tests in the fixture's
    // folder.
    const int result = launch.ProcessAppConfig();
    const std::string traces = capture.Text();
    std::filesystem::current_path(saved);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(traces, Checking("./Tools.exe.config") + Using("./Tools.exe.config") +
                          "MFT privatePath: lib\n");
    EXPECT_EQ(ReadSharedObject(kNameBlock), BlockBytes("Tools.dll\n./Tools.exe.config"));
}

// The name block's line feed separates the application name from the path: one in the path (a
// folder may be named so) is escaped, and so are the escape's percent signs.
TEST(AppConfig, NameBlockEscapesLineFeedsAndPercentSigns) {
    LaunchFixture launch;
    launch.UseArchive("Tools.kiv", {{"Tools.dll", "MZ"}});
    StartAssembly(launch, "Tools");
    // Holds a real line feed, a lone percent sign and the literal text %0A. Escaping turns them
    // into %0A, %25 and %250A, so a reader of the block can still tell the real line feed from the
    // literal text.
    const std::string folder = launch.Folder() / "line\nfeed 100% %0A";
    std::filesystem::create_directories(folder);
    launch.settings.BaseFilePath = folder + "/";
    WriteFile(folder + "/Tools.exe.config", ConfigWithPrivatePath("lib"));

    StdoutCapture capture;
    ASSERT_EQ(launch.ProcessAppConfig(), 0);
    // Only the name block carries the escaped form; the path kept in the configuration is the real
    // one.
    EXPECT_EQ(launch.config.AppConfigPath, folder + "/Tools.exe.config");
    EXPECT_EQ(ReadSharedObject(kNameBlock),
              BlockBytes("Tools.dll\n" + launch.Folder() / "line%0Afeed 100%25 %250A" +
                         "/Tools.exe.config"));
}

TEST(AppConfig, ArchiveEntryIsCopiedToATemporaryFileThatTeardownDeletes) {
    LaunchFixture launch;
    // The value is trimmed as a whole before it is traced, which gives `bin ; lib;;x`. Splitting
    // that at the semicolons, dropping the empty piece and trimming the others gives bin, lib and
    // x.
    const std::string entry = ConfigWithPrivatePath(" bin ; lib;;x ");
    launch.UseArchive("Tools.kiv", {{"Tools.exe", "MZ"}, {"Tools.exe.config", entry}});
    StartAssembly(launch, "Tools");

    StdoutCapture capture;
    ASSERT_EQ(launch.ProcessAppConfig(), 0);
    const std::string traces = capture.Text();
    const std::vector<std::string> files = launch.TempFiles();
    ASSERT_EQ(files.size(), 1u);
    // "kiv.<process id>.XXXXXX": the id lets a later launch tell a leftover of a killed one.
    const std::string prefix = "kiv." + std::to_string(getpid()) + ".";
    EXPECT_EQ(files[0].rfind(prefix, 0), 0u) << files[0];
    // The last six characters differ from run to run, so only their number can be checked.
    EXPECT_EQ(files[0].size(), prefix.size() + 6) << files[0];
    const std::string copy = launch.Temp() / files[0];
    EXPECT_EQ(launch.config.AppConfigPath, copy);
    EXPECT_TRUE(launch.config.AppConfigIsTemporary);
    EXPECT_EQ(ReadFile(copy), entry);
    struct stat info {};
    ASSERT_EQ(stat(copy.c_str(), &info), 0);
    // Only the owner may read or write the copy, since a temporary folder is often shared between
    // users.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(traces, Checking(launch.Folder() / "Tools.exe.config") + Using(copy) +
                          "MFT privatePath: bin ; lib;;x\n");
    // No zero byte is added to an archive entry, unlike to a file beside the archive.
    EXPECT_EQ(launch.config.AppConfigLength, entry.size());
    EXPECT_EQ(ReadSharedObject(kNameBlock), BlockBytes("Tools.exe\n" + copy));
    EXPECT_EQ(ReadSharedObject(kContentBlock), BlockBytes(entry));
    EXPECT_EQ(launch.config.PrivatePaths, (std::vector<std::string>{"bin", "lib", "x"}));

    // One call has to delete the temporary file, remove both blocks and drop the content pointer.
    // The blocks are looked up by this process's id because the step ran in it.
    launch.config.Release();
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_FALSE(SharedObjectExists(kNameBlock, getpid()));
    EXPECT_FALSE(SharedObjectExists(kContentBlock, getpid()));
    EXPECT_EQ(launch.config.AppConfigContent, nullptr);
    launch.config.Release();  // a second teardown finds nothing to do
    EXPECT_FALSE(launch.config.AppConfigIsTemporary);
}

// A missing configuration is no error: the step returns 0 and still publishes both blocks. The
// name block keeps its line feed with nothing behind it, and with nothing before it either when
// the start assembly is not in the archive.
TEST(AppConfig, WithoutConfigurationPublishesEmptyBlocks) {
    struct {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string baseFilePath;  // "*" = the archive's folder
        std::string appConfig;
        std::string nameText;
    } const cases[] = {
        {"assembly found", {{"Tools.dll", "MZ"}}, "*", "Tools.exe.config", "Tools.dll\n"},
        {"assembly not found", {{"Other.dll", "MZ"}}, "*", "Tools.exe.config", "\n"},
        {"empty names: no candidate path", {{"Tools.dll", "MZ"}}, "", "", "Tools.dll\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchFixture launch;
        launch.UseArchive("Tools.kiv", c.entries);
        StartAssembly(launch, "Tools");
        // Replaces the name StartAssembly has just set, so it has to come after that call.
        launch.manifest.AppConfig = c.appConfig;
        if (c.baseFilePath != "*")
            launch.settings.BaseFilePath = c.baseFilePath;
        // In the last case both parts are empty, and the empty candidate is still traced as
        // checked.
        const std::string candidate = launch.settings.BaseFilePath + launch.manifest.AppConfig;

        StdoutCapture capture;
        ASSERT_EQ(launch.ProcessAppConfig(), 0);
        EXPECT_EQ(capture.Text(),
                  Checking(candidate) + "MFT AppConfig: WARNING - No AppConfig found!\n");
        EXPECT_EQ(launch.config.AppConfigPath, "");
        EXPECT_EQ(launch.config.AppConfigLength, 0u);
        EXPECT_EQ(ReadSharedObject(kNameBlock), BlockBytes(c.nameText));
        // The empty content block exists and reads back as five zero bytes.
        EXPECT_EQ(ReadSharedObject(kContentBlock), std::string(5, '\0'));
        EXPECT_TRUE(launch.config.PrivatePaths.empty());
        EXPECT_TRUE(launch.TempFiles().empty());
    }
}

// Empty pieces are dropped before the trimming, blank ones are not: in `a; ;b` the middle piece is
// a space, survives the split and is trimmed to an empty entry, while `;;` leaves nothing to keep.
// Elements match by namespace and not by prefix, so asm:probing counts like an unprefixed one, and
// the first in the document wins. A missing or foreign namespace on the way down means no paths,
// without an error.
TEST(AppConfig, PrivatePathSelection) {
    struct {
        const char* what;
        std::string config;
        std::vector<std::string> paths;
        std::string trace;  // the privatePath line, or empty
    } const cases[] = {
        {"pieces trimmed, empty ones dropped",
         ConfigWithPrivatePath(" bin ; lib;;x "),
         {"bin", "lib", "x"},
         "MFT privatePath: bin ; lib;;x\n"},
        {"a blank piece stays as an empty entry",
         ConfigWithPrivatePath("a; ;b"),
         {"a", "", "b"},
         "MFT privatePath: a; ;b\n"},
        {"blanks only", ConfigWithPrivatePath("   "), {}, ""},
        {"empty", ConfigWithPrivatePath(""), {}, ""},
        {"upward and absolute pieces are kept as entry prefixes",
         ConfigWithPrivatePath("../up;/abs"),
         {"../up", "/abs"},
         "MFT privatePath: ../up;/abs\n"},
        {"first probing element in document order",
         "<configuration><runtime><asm:assemblyBinding "
         "xmlns:asm=\"urn:schemas-microsoft-com:asm.v1\"><asm:probing privatePath=\"one\"/>"
         "</asm:assemblyBinding><assemblyBinding xmlns=\"urn:schemas-microsoft-com:asm.v1\">"
         "<probing privatePath=\"two\"/></assemblyBinding></runtime></configuration>",
         {"one"},
         "MFT privatePath: one\n"},
        {"assemblyBinding outside the asm.v1 namespace",
         "<configuration><runtime><assemblyBinding><probing privatePath=\"bin\"/>"
         "</assemblyBinding></runtime></configuration>",
         {},
         ""},
        {"configuration inside a namespace",
         "<configuration xmlns=\"urn:other\"><runtime><assemblyBinding "
         "xmlns=\"urn:schemas-microsoft-com:asm.v1\"><probing privatePath=\"bin\"/>"
         "</assemblyBinding></runtime></configuration>",
         {},
         ""},
        {"no probing element", "<configuration><appSettings/></configuration>", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchFixture launch;
        launch.UseArchive("Tools.kiv", {{"Tools.dll", "MZ"}});
        StartAssembly(launch, "Tools");
        const std::string beside = launch.Folder() / "Tools.exe.config";
        WriteFile(beside, c.config);
        StdoutCapture capture;
        ASSERT_EQ(launch.ProcessAppConfig(), 0);
        // The whole output is compared, so an empty `trace` also demands that no privatePath line
        // was printed.
        EXPECT_EQ(capture.Text(), Checking(beside) + Using(beside) + c.trace);
        EXPECT_EQ(launch.config.PrivatePaths, c.paths);
    }
}

// The published name is the last path component of the entry found: Tools/Tools.dll and
// de/Tools.dll both give Tools.dll. The first case stores the .exe first to show that the
// archive's order does not decide. An assembly that is only in bin is not found, which leaves the
// name empty but does not fail the step.
TEST(AppConfig, ApplicationNameIsTheFileNameOfTheStartAssemblysEntry) {
    struct {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string assemblyName;
        std::string applicationName;
    } const cases[] = {
        {".dll before .exe", {{"Tools.exe", "MZ"}, {"Tools.dll", "MZ"}}, "Tools", "Tools.dll"},
        {"only .exe", {{"Tools.exe", "MZ"}}, "Tools", "Tools.exe"},
        {"own folder, stored with '/'", {{"Tools/Tools.dll", "MZ"}}, "Tools", "Tools.dll"},
        {"own folder, stored with '\\'", {{"Tools\\Tools.dll", "MZ"}}, "Tools", "Tools.dll"},
        {"culture folder",
         {{"de/Tools.dll", "MZ"}},
         "Tools, Version=1.0.0.0, Culture=de, PublicKeyToken=null",
         "Tools.dll"},
        {"only in a private directory", {{"bin/Tools.dll", "MZ"}}, "Tools", ""},
        {"dotted simple name", {{"My.Tools.exe", "MZ"}}, "My.Tools", "My.Tools.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchFixture launch;
        launch.UseArchive("Tools.kiv", c.entries);
        // Set directly and not through StartAssembly, because one case needs a culture in the full
        // name and the others pass a bare simple name.
        launch.settings.AssemblyName = c.assemblyName;
        launch.manifest.AppConfig = "Tools.exe.config";
        ASSERT_EQ(launch.ProcessAppConfig(), 0);
        EXPECT_EQ(ReadSharedObject(kNameBlock), BlockBytes(c.applicationName + "\n"));
    }
}

// One way for the step to fail. `arrange` runs once the default archive and launch state are in
// place, so it can change either. `message` is a function because most expected texts contain the
// fixture's folders, which are known only at run time.
struct FailureCase {
    const char* what;
    std::function<void(LaunchFixture&, FaultySharedMemory&)> arrange;
    std::function<std::string(const LaunchFixture&)> message;  // as given to the report
    const char* code;                                          // "0x..." or null
    // The name block is published before the content block, so a count is enough to say which of
    // them exist after the failure.
    int blocksPublished;                                       // 0 none, 1 the name block, 2 both
};

// NothingStaysBehindAfterTheProcessEnds picks entries 0, 3, 6 and 10 by index, so a new case
// belongs at the end: one inserted earlier would silently change what that test arranges. The
// default archive holds a well-formed `<c/>` as its configuration, so a bad file beside the
// archive has to stop the launch and not fall back to the entry.
const FailureCase kFailures[] = {
    {"configuration path names a directory",
     [](LaunchFixture& launch, FaultySharedMemory&) {
         std::filesystem::create_directory(launch.Folder() / "Tools.exe.config");
     },
     [](const LaunchFixture& launch) {
         return "Error reading existing app.config file (" +
                (launch.Folder() / "Tools.exe.config") + ")\nIs a directory";
     },
     nullptr, 0},
    {"configuration path names a FIFO",
     [](LaunchFixture& launch, FaultySharedMemory&) {
         // Opening a FIFO for reading normally blocks until a writer comes, and none does here: a
         // step that opened it that way would hang and never report.
         mkfifo((launch.Folder() / "Tools.exe.config").c_str(), 0600);
     },
     [](const LaunchFixture& launch) {
         return "Error reading existing app.config file (" +
                (launch.Folder() / "Tools.exe.config") + ")\nNot a regular file";
     },
     nullptr, 0},
    {"empty AppConfig: the archive's folder itself",
     [](LaunchFixture& launch, FaultySharedMemory&) { launch.manifest.AppConfig.clear(); },
     [](const LaunchFixture& launch) {
         // Without a file name the candidate is the base folder with its trailing slash. That path
         // exists, so it is an error, whereas an entirely empty candidate counts as no
         // configuration.
         return "Error reading existing app.config file (" + launch.Folder().Path() +
                "/)\nIs a directory";
     },
     nullptr, 0},
    {"temporary folder missing",
     [](LaunchFixture& launch, FaultySharedMemory&) {
         setenv("TMPDIR", (launch.Temp() / "missing").c_str(), 1);
     },
     [](const LaunchFixture& launch) {
         // The X characters appear unchanged in the report because no file was created from the
         // template.
         return "Error writing temp app.config file (" + (launch.Temp() / "missing/kiv.") +
                std::to_string(getpid()) + ".XXXXXX" + ")\nNo such file or directory";
     },
     nullptr, 0},
    {"name block not created",
     [](LaunchFixture&, FaultySharedMemory& memory) {
         // The first creation is the name block's, so neither block may exist afterwards.
         memory.failCreateAt = 1;
         memory.error = std::errc::permission_denied;
     },
     [](const LaunchFixture&) {
         return std::string("MFT AppConfigName: Unable to store in shared memory");
     },
     nullptr, 0},
    {"name block view not mapped",
     [](LaunchFixture&, FaultySharedMemory& memory) {
         // Only a mapping fails here, yet the expected count is still 0: a name block that could
         // not be mapped has to be gone before any teardown.
         memory.failMapAt = 2;
         memory.error = std::errc::not_enough_memory;
     },
     [](const LaunchFixture&) {
         return std::string("MFT AppConfigName: Unable to store in shared memory");
     },
     nullptr, 0},
    {"content block not created",
     [](LaunchFixture&, FaultySharedMemory& memory) {
         // The second creation is the content block's. The name block published before it stays
         // until Release.
         memory.failCreateAt = 2;
         memory.error = std::errc::no_space_on_device;
     },
     [](const LaunchFixture&) {
         return std::string("MFT AppConfigContent: Unable to store in shared memory");
     },
     nullptr, 1},
    {"ill-formed configuration beside the archive",
     [](LaunchFixture& launch, FaultySharedMemory&) {
         // Parsing comes after publishing, so both blocks already exist when the text is refused.
         // The count of 2 in this and the other parse cases rests on that order.
         WriteFile(launch.Folder() / "Tools.exe.config", "<configuration><runtime>");
     },
     [](const LaunchFixture& launch) {
         return "COM Exception while parsing app.config (" +
                (launch.Folder() / "Tools.exe.config") + ") XML  ";
     },
     nullptr, 2},
    {"empty configuration beside the archive",
     [](LaunchFixture& launch, FaultySharedMemory&) {
         WriteFile(launch.Folder() / "Tools.exe.config", "");
     },
     [](const LaunchFixture& launch) {
         return "COM Exception while parsing app.config (" +
                (launch.Folder() / "Tools.exe.config") + ") XML  ";
     },
     nullptr, 2},
    {"entity reference in the configuration: never expanded, the file is refused",
     [](LaunchFixture& launch, FaultySharedMemory&) {
         WriteFile(launch.Folder() / "secret.txt", "SECRET");
         std::string config = ConfigWithPrivatePath("&x;;&y;");
         // A DOCTYPE has to stand between the XML declaration and the root element, hence the
         // place behind the first line feed. The entity x would pull in a file and y is internal
         // text; the test searches the output for both values, so either one showing up fails it.
         config.insert(config.find('\n') + 1,
                       "<!DOCTYPE configuration [<!ENTITY x SYSTEM \"file://" +
                           (launch.Folder() / "secret.txt") + "\"><!ENTITY y \"INTERNAL\">]>\n");
         WriteFile(launch.Folder() / "Tools.exe.config", config);
     },
     [](const LaunchFixture& launch) {
         return "COM Exception while parsing app.config (" +
                (launch.Folder() / "Tools.exe.config") + ") XML  ";
     },
     nullptr, 2},
    {"ill-formed configuration in the archive",
     [](LaunchFixture& launch, FaultySharedMemory&) {
         // Nothing lies beside the archive in this case, so the text reaches the parser through a
         // temporary copy.
         launch.UseArchive("Tools.kiv", {{"Tools.dll", "MZ"}, {"Tools.exe.config", "<a><b></a>"}});
     },
     // The temporary copy is gone when the report is read: the archive's entry is named.
     [](const LaunchFixture&) {
         // Column 9 is the `a` of the closing tag: `<a><b>` fills columns 1 to 6 and `</` columns
         // 7 and 8.
         return std::string(
             "COM Exception while parsing app.config (Tools.kiv!Tools.exe.config) XML  Start-end "
             "tags mismatch (line 1, column 9)");
     },
     nullptr, 2},
};

TEST(AppConfig, FailuresAreReportedOnceAndStopTheLaunch) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.what);
        LaunchFixture launch;
        launch.UseArchive("Tools.kiv", {{"Tools.dll", "MZ"}, {"Tools.exe.config", "<c/>"}});
        StartAssembly(launch, "Tools");
        FaultySharedMemory memory;
        c.arrange(launch, memory);

        StdoutCapture capture;
        const int result = launch.ProcessAppConfig();
        const std::string out = capture.Text();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
        EXPECT_EQ(out.find("INTERNAL"), std::string::npos) << out;
        const std::string message = Reported(c.message(launch));
        EXPECT_NE(out.find(message), std::string::npos) << "expected: " << message << "\n" << out;
        // A reason says more than the code of a failed parse, which is left out then.
        EXPECT_EQ(out.find("0x80004003"), std::string::npos) << out;
        if (c.code) {
            EXPECT_NE(out.find(c.code), std::string::npos) << out;
        }
        // Checked before Release, while whatever the failed step left is still there. The checks
        // after it show that the teardown also clears a half-finished state, such as a name block
        // without its content block.
        EXPECT_EQ(SharedObjectExists(kNameBlock, getpid()), c.blocksPublished >= 1);
        EXPECT_EQ(SharedObjectExists(kContentBlock, getpid()), c.blocksPublished >= 2);
        EXPECT_TRUE(launch.config.PrivatePaths.empty());
        launch.config.Release();
        EXPECT_TRUE(launch.TempFiles().empty());
        EXPECT_FALSE(SharedObjectExists(kNameBlock, getpid()));
    }
}

// A configuration entry that is there but fails its checksum is reported, not taken for none.
TEST(AppConfig, AnEntryThatCannotBeReadIsReported) {
    LaunchFixture launch;
    launch.UseArchive(
        "Tools.kiv",
        {{"Tools.dll", "MZ"}, {"Tools.exe.config", ConfigWithPrivatePath("lib"), false}},
        "privatePath");
    StartAssembly(launch, "Tools");
    StdoutCapture capture;
    EXPECT_EQ(launch.ProcessAppConfig(), 1);
    const std::string out = capture.Text();
    EXPECT_NE(out.find(Reported("Unable to read the archive entry \"Tools.exe.config\"")),
              std::string::npos)
        << out;
    // The entry is read before anything is published, so this failure leaves neither a temporary
    // copy nor a name block, even without a call to Release.
    EXPECT_TRUE(launch.TempFiles().empty());
    EXPECT_FALSE(SharedObjectExists(kNameBlock, getpid()));
    EXPECT_TRUE(launch.config.PrivatePaths.empty());
}

TEST(AppConfig, AConfigurationBeyondItsLimitIsReportedBeforeItIsRead) {
    // The tags add 15 + 16 bytes to a filling of exactly the limit, so the text is 31 bytes too
    // long but well-formed, and only its size can be the reason for refusing it.
    const std::string huge =
        "<configuration>" + std::string(kMaxAppConfigSize, ' ') + "</configuration>";
    const struct {
        const char* what;
        bool beside;
    } cases[] = {{"in the archive", false}, {"beside the archive", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchFixture launch;
        // For the oversized file beside the archive the entry is a small valid one, so a step that
        // fell back to it would return 0 and fail the test.
        launch.UseArchive("Tools.kiv",
                          {{"Tools.dll", "MZ"}, {"Tools.exe.config", c.beside ? "<c/>" : huge}});
        if (c.beside)
            WriteFile(launch.Folder() / "Tools.exe.config", huge);
        StartAssembly(launch, "Tools");
        StdoutCapture capture;
        EXPECT_EQ(launch.ProcessAppConfig(), 1);
        const std::string out = capture.Text();
        // The report names a file by its full path but an archive entry by its name alone.
        const std::string name =
            c.beside ? launch.Folder() / "Tools.exe.config" : std::string("Tools.exe.config");
        EXPECT_NE(out.find(Reported("Configuration (" + name + ") is larger than the limit of " +
                                    std::to_string(kMaxAppConfigSize) + " bytes")),
                  std::string::npos)
            << out.substr(0, 2000);
        EXPECT_TRUE(launch.TempFiles().empty());
    }
}

// A temporary copy that cannot be written completely (here: the file size limit stands in for a
// disk that fills up) is reported and removed by the step itself, before any teardown.
TEST(AppConfig, WriteFailureRemovesThePartialCopy) {
    LaunchFixture launch;
    // The private path alone is 256 KiB, four times the file size limit set below, so the copy is
    // certain to break off partway.
    const std::string entry = ConfigWithPrivatePath(std::string(256 * 1024, 'x'));
    launch.UseArchive("Tools.kiv", {{"Tools.dll", "MZ"}, {"Tools.exe.config", entry}});
    StartAssembly(launch, "Tools");
    // Runs in a child because the limit cannot be taken back: the hard value is lowered along with
    // the soft one, and an unprivileged process may not raise it again.
    const ChildRun child = RunInChild([&launch] {
        // By default SIGXFSZ ends the process at the limit. When it is ignored, the write fails
        // with EFBIG, the reason expected in the report.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        return launch
            .ProcessAppConfig();  // no teardown registered: whatever stays was left by the step
    });
    EXPECT_EQ(child.exitCode, 1) << child.out;
    EXPECT_NE(child.out.find(
                  Reported("Error writing temp app.config file (" + launch.Temp().Path() + "/kiv")),
              std::string::npos)
        << child.out;
    EXPECT_NE(child.out.find(std::strerror(EFBIG)), std::string::npos) << child.out;
    EXPECT_TRUE(launch.TempFiles().empty());
    EXPECT_FALSE(SharedObjectExists(kNameBlock, child.pid));
}

// Whatever ends the process (a failed step, or exit() called from deep inside after a successful
// one), the exit-time teardown leaves no temporary copy and no shared-memory object behind.
TEST(AppConfig, NothingStaysBehindAfterTheProcessEnds) {
    struct {
        const char* what;
        std::function<void(LaunchFixture&, FaultySharedMemory&)> arrange;
        int exitCode;
    } const cases[] = {
        {"success, then exit from deep inside", [](LaunchFixture&, FaultySharedMemory&) {}, 7},
        {"reading error", kFailures[0].arrange, 1},
        {"temporary file error", kFailures[3].arrange, 1},
        {"content block error", kFailures[6].arrange, 1},
        {"parse error of the temporary copy", kFailures[10].arrange, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchFixture launch(false);
        launch.UseArchive("Tools.kiv",
                          {{"Tools.dll", "MZ"}, {"Tools.exe.config", ConfigWithPrivatePath("b")}});
        StartAssembly(launch, "Tools");
        FaultySharedMemory memory;
        c.arrange(launch, memory);
        const int exitCode = c.exitCode;
        const ChildRun child = RunInChild([&launch, exitCode] {
            // std::atexit takes a plain function, so its lambda cannot capture `launch`; the
            // static pointer hands it the configuration.
            static AppConfiguration* published = nullptr;
            published = &launch.config;
            // Registered before the step runs, so that it covers an exit at any later point.
            // std::exit does not unwind the stack, so destructors of local objects would not do
            // this work.
            std::atexit([] { published->Release(); });
            const int result = launch.ProcessAppConfig();
            if (result == 0) {
                // 100 matches no expected exit code. A launch that made no temporary copy or name
                // block therefore fails the test and cannot pass for want of anything to clean up.
                if (!launch.config.AppConfigIsTemporary ||
                    !launch.config.AppConfigNameBlock->IsCreated())
                    return 100;
                std::exit(exitCode);
            }
            return result;
        });
        EXPECT_EQ(child.exitCode, c.exitCode) << child.out;
        EXPECT_TRUE(launch.TempFiles().empty());
        // The step ran in the child, so its blocks are looked up by the child's process id and not
        // by this one's.
        EXPECT_FALSE(SharedObjectExists(kNameBlock, child.pid));
        EXPECT_FALSE(SharedObjectExists(kContentBlock, child.pid));
    }
}

}  // namespace
