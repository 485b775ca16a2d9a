// create: what goes into the archive and where, the same bytes for the same input, the leading line
// of an executable archive, and bad input refused with nothing written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "archive/Archive.h"
#include "pack/PackCreate.h"
#include "pack/PackList.h"
#include "tests/pack/PackFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

namespace fs = std::filesystem;

// The smallest set of options for the shared test program; callers change the fields they are
// about before planning or creating.
CreateOptions ToolOptions(const std::string& output) {
    CreateOptions options;
    options.Program = Fixture().Program;
    options.Output = output;
    return options;
}

// Gives the names directly inside the folder, not those further down. The order is whatever the
// directory iterator yields, so the result is good for comparing with an empty list or a single
// name; more names would need sorting.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(PackCreate, PacksTheProgramWhereTheLoaderLooks) {
    TempDir out;
    ArchivePlan plan;
    const Status planned = PlanArchive(SharedReader(), ToolOptions(out / "Tool.kiv"), &plan);
    ASSERT_TRUE(planned.IsOk()) << planned.Message();
    EXPECT_EQ(plan.ManifestName, "KIV.manifest");  // under any name of the archive
    EXPECT_EQ(plan.Assembly, kToolIdentity);
    EXPECT_EQ(plan.Type, "Tools.Program");
    EXPECT_EQ(plan.AppConfig, "");  // Tool.exe.config is the loader's default
    EXPECT_EQ(plan.StartEntry, "Tool.exe");
    std::vector<std::string> entries;
    for (const PlannedFile& file : plan.Files)
        entries.push_back(file.Entry);
    // The configuration first, then by name; the program's folder as it is (the sources the
    // compiler left there too), the satellite also where probing looks first for its culture.
    EXPECT_EQ(entries, (std::vector<std::string>{"Tool.exe.config", "Tool.exe", "Tool.src0.cs",
                                                 "de/Util.resources.dll", "lib/Util.dll",
                                                 "lib/Util.src0.cs", "lib/de/Util.resources.dll",
                                                 "lib/de/Util.resources.src0.cs"}));
    EXPECT_TRUE(plan.Warnings.empty());
    EXPECT_TRUE(plan.FolderPacked);
    EXPECT_EQ(plan.Folder, Fixture().App);
    EXPECT_TRUE(plan.LeftOut.empty());
    EXPECT_EQ(ManifestText(plan),
              "<KIVLoader>\n  <Start Assembly=\"Tool, Version=1.2.3.4, Culture=neutral, "
              "PublicKeyToken=null\"\n         Type=\"Tools.Program\"\n         "
              "WorkingFolder=\"Caller\" />\n</KIVLoader>\n");
}

TEST(PackCreate, TakesOptionsAndExtraPaths) {
    TempDir work;
    fs::create_directories(work / "extra/deep");
    WriteFile(work / "extra/deep/a.txt", "a");
    WriteFile(work / "extra/b.txt", "b");
    // This stands exactly where the new archive will go, inside a folder that is to be packed. It
    // must not be packed into itself, and below it shows up neither among the entries nor among
    // the items left out.
    WriteFile(work / "extra/Tool.kiv", "an earlier archive");
    // It probes plugins while the program's library lies in lib, which brings about both the extra
    // copy of Util.dll in the root and the warning at the end.
    WriteFile(work / "other.config",
              "<configuration><runtime><assemblyBinding xmlns=\"urn:schemas-microsoft-com:asm.v1\">"
              "<probing privatePath=\"plugins\" /></assemblyBinding></runtime></configuration>");
    CreateOptions options = ToolOptions(work / "extra/Tool.kiv");
    options.Type = "Tools.Hidden";
    options.Config = work / "other.config";
    // Entries from an extra folder keep the folder's own name in front: extra/deep/a.txt, not
    // deep/a.txt.
    options.Paths = {work / "extra"};
    // Exclusions are matched against names in the archive, from its root. So de takes out
    // de/Util.resources.dll with the folder but leaves lib/de/Util.resources.dll in.
    options.Exclude = {"de", "extra/b.txt"};
    options.WorkingFolder = "Caller";
    ArchivePlan plan;
    const Status planned = PlanArchive(SharedReader(), options, &plan);
    ASSERT_TRUE(planned.IsOk()) << planned.Message();
    EXPECT_EQ(plan.Type, "Tools.Hidden");
    EXPECT_EQ(plan.AppConfig, "other.config");
    std::vector<std::string> entries;
    for (const PlannedFile& file : plan.Files)
        entries.push_back(file.Entry);
    // Not where probing looks (the configuration names plugins, not lib): the library also goes
    // to the archive's root. The configuration that --config replaces stays out.
    EXPECT_EQ(entries, (std::vector<std::string>{"other.config", "Tool.exe", "Tool.src0.cs",
                                                 "Util.dll", "extra/deep/a.txt", "lib/Util.dll",
                                                 "lib/Util.src0.cs", "lib/de/Util.resources.dll",
                                                 "lib/de/Util.resources.src0.cs"}));
    std::vector<std::string> leftOut;
    for (const LeftOutItem& item : plan.LeftOut)
        leftOut.push_back(item.What + ": " + item.Reason);
    EXPECT_EQ(leftOut, (std::vector<std::string>{"Tool.exe.config: replaced by the configuration " +
                                                     work / "other.config" + " (--config)",
                                                 "de/Util.resources.dll: excluded by -x de",
                                                 "extra/b.txt: excluded by -x extra/b.txt"}));
    EXPECT_NE(ManifestText(plan).find("AppConfig=\"other.config\""), std::string::npos);
    EXPECT_NE(ManifestText(plan).find("WorkingFolder=\"Caller\""), std::string::npos);
    EXPECT_EQ(plan.Warnings, std::vector<std::string>{"the configuration names the private folder "
                                                      "plugins, but nothing goes into it"});
}

// Which folders are a program's own (packed whole) and which are shared (only what the program
// references is packed).
TEST(PackCreate, TellsAProgramsFolderFromASharedOne) {
    TempDir onPath;
    // Copied into a string at once, because the pointer from getenv may not outlive the setenv
    // that follows.
    const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
    // The temporary folder joins PATH so that one row can meet the PATH rule. /usr/bin is on it as
    // well, yet its row expects the system folder's reason: that rule comes first.
    setenv("PATH", ("/usr/bin:relative:" + onPath.Path()).c_str(), 1);
    // An empty reason marks a program's own folder. The rules reach to different depths: the
    // framework's folder counts with what lies below it, such as /usr/lib/mono/4.5, while /usr/lib
    // is a system folder only by itself, so /usr/lib/gendarme is a program's own.
    // /usr/lib/x86_64-linux-gnu behaves the same way: shared itself, but not gbrainy in it.
    const struct {
        std::string folder;
        std::string reason;
    } cases[] = {
        {"/usr/lib/mono/4.5", "the installed framework's folder (/usr/lib/mono)"},
        {"/usr/lib/mono/gac/Mono.Simd/4.0.0.0__0738eb9f132ed756",
         "the installed framework's folder (/usr/lib/mono)"},
        {"/usr/lib/mono", "the installed framework's folder (/usr/lib/mono)"},
        {"/usr/lib/cli/gtk-sharp-3", "Debian's folder of shared CLI libraries"},
        {"/usr/bin", "a system folder"},
        {"/usr/lib", "a system folder"},
        {"/usr/lib/x86_64-linux-gnu", "a system folder"},
        {"/", "a system folder"},
        {"/tmp", "a system folder"},
        {onPath.Path(), "a folder of programs on PATH"},
        {"/usr/lib/gendarme", ""},
        {"/usr/lib/x86_64-linux-gnu/gbrainy", ""},
        {"/opt/tool", ""},
        {Fixture().App, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(SharedFolderReason(c.folder, "/usr/lib/mono"), c.reason);
    }
    // The environment belongs to the whole process, so later tests would see the changed PATH.
    setenv("PATH", savedPath.c_str(), 1);
}

// Below the program's folder, what the framework provides stays out and is named with the reason;
// so do the archive being written into the folder and a file in the place of its manifest.
TEST(PackCreate, LeavesOutTheFrameworksFilesAndSaysWhy) {
    const std::string simd = "/usr/lib/mono/gac/Mono.Simd/4.0.0.0__0738eb9f132ed756/Mono.Simd.dll";
    if (!fs::exists(simd))
        GTEST_SKIP() << simd << " is not installed";
    TempDir app;
    fs::copy_file(Fixture().Program, app / "Tool.exe");
    fs::create_directories(app / "lib");
    fs::copy_file(Fixture().Util, app / "lib/Util.dll");
    WriteFile(app / "Tool.exe.config", ReadFile(Fixture().Config));
    fs::create_directory_symlink("/usr/lib/mono/4.5", app / "framework");
    fs::create_symlink(simd, app / "Mono.Simd.dll");
    fs::create_symlink(app / "nowhere", app / "dangling.txt");
    WriteFile(app / "Tool.kiv", "an earlier archive");
    WriteFile(app / "KIV.manifest", "<KIVLoader/>");
    WriteFile(app / "Tool.kiv.manifest", "<KIVLoader/>");
    CreateOptions options;
    options.Program = app / "Tool.exe";
    options.Output = app / "Tool.kiv";
    ArchivePlan plan;
    const Status planned = PlanArchive(SharedReader(), options, &plan);
    ASSERT_TRUE(planned.IsOk()) << planned.Message();
    std::vector<std::string> entries, leftOut;
    for (const PlannedFile& file : plan.Files)
        entries.push_back(file.Entry);
    for (const LeftOutItem& item : plan.LeftOut)
        leftOut.push_back(item.What + ": " + item.Reason);
    EXPECT_EQ(entries, (std::vector<std::string>{"Tool.exe.config", "Tool.exe", "lib/Util.dll"}));
    EXPECT_EQ(leftOut,
              (std::vector<std::string>{
                  "Mono.Simd.dll: the installed framework's own file (a link to " + simd + ")",
                  "Tool.kiv: the archive being written", "dangling.txt: a link to nothing",
                  "framework: the installed framework's own file (a link to "
                  "/usr/lib/mono/4.5)",
                  "KIV.manifest: the manifest kivpack writes takes this entry",
                  "Tool.kiv.manifest: the loader would read it in place of the manifest kivpack "
                  "writes"}));
}

TEST(PackCreate, SameInputGivesTheSameBytes) {
    TempDir out;
    ArchivePlan plan;
    ASSERT_TRUE(CreateArchive(SharedReader(), ToolOptions(out / "a.kiv"), &plan).IsOk());
    ASSERT_TRUE(CreateArchive(SharedReader(), ToolOptions(out / "b.kiv"), &plan).IsOk());
    fs::create_directories(out / "x");
    fs::create_directories(out / "y");
    ASSERT_TRUE(CreateArchive(SharedReader(), ToolOptions(out / "x/Tool.kiv"), &plan).IsOk());
    ASSERT_TRUE(CreateArchive(SharedReader(), ToolOptions(out / "y/Tool.kiv"), &plan).IsOk());
    EXPECT_EQ(ReadFile(out / "x/Tool.kiv"), ReadFile(out / "y/Tool.kiv"));
    // The manifest's name does not follow the archive's.
    EXPECT_EQ(ReadFile(out / "a.kiv"), ReadFile(out / "b.kiv"));

    fs::create_directories(out / "z");
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    const Status dated = CreateArchive(SharedReader(), ToolOptions(out / "z/Tool.kiv"), &plan);
    unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_TRUE(dated.IsOk()) << dated.Message();
    EXPECT_NE(ReadFile(out / "z/Tool.kiv"), ReadFile(out / "x/Tool.kiv"));
}

TEST(PackCreate, ExecutableArchiveStartsWithTheLoaderLineAndStaysReadable) {
    TempDir out;
    CreateOptions options = ToolOptions(out / "Tool.kiv");
    options.Executable = true;
    ArchivePlan plan;
    ASSERT_TRUE(CreateArchive(SharedReader(), options, &plan).IsOk());
    const std::string bytes = ReadFile(out / "Tool.kiv");
    // The line has to be the very first bytes of the file, or the system would not hand the file
    // to the loader when it is run.
    EXPECT_EQ(bytes.rfind("#!/usr/bin/env kivloader\n", 0), 0u);
    const fs::perms mode = fs::status(out / "Tool.kiv").permissions();
    EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none);
    EXPECT_NE(mode & fs::perms::others_exec, fs::perms::none);
    // The loader's reader finds the entries behind the leading line.
    const std::unique_ptr<ZipArchive> archive = OpenArchive(out / "Tool.kiv");
    ASSERT_TRUE(archive);
    std::int32_t size = -1;
    const EntryBuffer program = ReadArchiveEntry(archive.get(), "Tool.exe", &size, nullptr);
    ASSERT_TRUE(program);
    // Built from pointer and length, because an assembly holds zero bytes that would end a C
    // string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(program.get()), size),
              ReadFile(Fixture().Program));
    // Nothing but the archive may be left, so a temporary file forgotten in this folder would be
    // caught here.
    EXPECT_EQ(FilesIn(out.Path()), std::vector<std::string>{"Tool.kiv"});
}

TEST(PackCreate, RefusesBadInputAndWritesNothing) {
    // Each row has one thing wrong and leaves the other fields at what works. The message is a
    // part to look for, not the whole text. For the unwritable target it stops before the path,
    // which lies in a temporary folder made later, inside the loop; missingFolder adds a check for
    // that path.
    const struct {
        const char* what;
        std::string program;
        std::string type;
        std::string extra;
        bool missingFolder;
        std::string message;
    } cases[] = {
        {"missing program", Fixture().Root + "/nope.exe", "", "", false,
         Fixture().Root + "/nope.exe: no such file"},
        {"not an assembly", Fixture().NotAnAssembly, "", "", false,
         Fixture().NotAnAssembly + " is not an assembly"},
        {"no entry point", Fixture().Library, "", "", false,
         Fixture().Library + " has no entry point: it is a library, not a program"},
        {"type without Main", Fixture().Program, "Tools.NoMain", "", false,
         "the loader cannot run it: the type Tools.NoMain declares no static method named Main"},
        {"Main the loader cannot call", Fixture().Program, "Tools.BadMain", "", false,
         "the loader cannot run it: its static Main takes parameters other than one string[] or "
         "none"},
        {"missing extra path", Fixture().Program, "", Fixture().Root + "/absent", false,
         Fixture().Root + "/absent: no such file or folder"},
        {"unwritable target", Fixture().Program, "", "", true, "Unable to write "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        CreateOptions options;
        options.Program = c.program;
        options.Type = c.type;
        if (!c.extra.empty())
            options.Paths = {c.extra};
        // None of the folders in no/such/folder exist. Creating them would count as something
        // written, which the check at the end of the loop catches.
        options.Output = c.missingFolder ? out / "no/such/folder/Tool.kiv" : out / "Tool.kiv";
        ArchivePlan plan;
        const Status created = CreateArchive(SharedReader(), options, &plan);
        ASSERT_FALSE(created.IsOk());
        EXPECT_NE(created.Message().find(c.message), std::string::npos) << created.Message();
        if (c.missingFolder) {
            EXPECT_NE(created.Message().find(options.Output), std::string::npos)
                << created.Message();
        }
        EXPECT_TRUE(FilesIn(out.Path()).empty());
    }
}

TEST(PackList, ShowsManifestEntriesAndIdentities) {
    TempDir out;
    ArchivePlan plan;
    CreateOptions options = ToolOptions(out / "Tool.kiv");
    options.Exclude = {"Tool.src0.cs"};
    ASSERT_TRUE(CreateArchive(SharedReader(), options, &plan).IsOk());
    std::string text;
    const Status listed = ListArchive(SharedReader(), out / "Tool.kiv", &text);
    ASSERT_TRUE(listed.IsOk()) << listed.Message();
    for (const std::string& expected :
         {std::string("Manifest:    KIV.manifest\n"),
          std::string("Assembly:    ") + kToolIdentity + "\n",
          std::string("Type:        Tools.Program\n"),
          std::string("AppConfig:   Tool.exe.config\n"),
          std::string("  Tool.exe  [start]  ") + kToolIdentity + "\n",
          std::string("  Tool.exe.config  [configuration]\n"),
          std::string("  lib/Util.dll  ") + kUtilIdentity + "\n",
          std::string("  de/Util.resources.dll  Util.resources, Version=1.0.0.0, Culture=de, "
                      "PublicKeyToken=null\n"),
          std::string("  lib/de/Util.resources.dll  Util.resources, Version=1.0.0.0, Culture=de, "
                      "PublicKeyToken=null\n"),
          std::string("  8 entries\n\nLeft out by kivpack create:\n"
                      "  Tool.src0.cs: excluded by -x Tool.src0.cs\n")}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
    }
}

TEST(PackList, RefusesWhatIsNoArchive) {
    TempDir out;
    WriteFile(out / "text.kiv", "just some text, no ZIP at all");
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {out / "text.kiv", out / "text.kiv: not a ZIP archive (it has no ZIP end record)"},
        {out / "absent.kiv", out / "absent.kiv: no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text;
        const Status listed = ListArchive(SharedReader(), c.path, &text);
        ASSERT_FALSE(listed.IsOk());
        EXPECT_EQ(listed.Message(), c.message);
    }
}

}  // namespace
