// kivpack as the user meets it: archives it creates run under kivloader exactly as the program runs
// under mono, an executable archive runs on its own, verify and list answer with their exit codes,
// and bad input is refused with a message naming the file and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "tests/e2e/LoaderRun.h"
#include "tests/support/CSharp.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

namespace fs = std::filesystem;

// Each part of the output depends on a different piece of the archive: the greeting on
// Hello.exe.config, the shelf name on lib/Words.dll. Joining with "|" shows where one argument
// ends, so "a" and "b c" print as "a|b c", and the exit code carries the argument count: two
// arguments give 42.
const char kProgram[] = R"(
using System;
using System.Configuration;
namespace Hello
{
    static class Program
    {
        static int Main(string[] args)
        {
            Console.WriteLine(ConfigurationManager.AppSettings["greeting"] + " " + Words.Shelf.Name);
            Console.WriteLine("args: " + string.Join("|", args));
            return 40 + args.Length;
        }
    }
}
)";

const char kLibrary[] = R"(
namespace Words { public static class Shelf { public static string Name { get { return "from lib"; } } } }
)";

// The probing element is what leads the runtime to lib/Words.dll; without it the library would be
// looked for beside the program and in folders named after the assembly, not in lib.
const char kConfig[] = R"(<configuration>
  <appSettings><add key="greeting" value="Hello" /></appSettings>
  <runtime>
    <assemblyBinding xmlns="urn:schemas-microsoft-com:asm.v1"><probing privatePath="lib" /></assemblyBinding>
  </runtime>
</configuration>
)";

std::string PackPath() {
    return KIV_PACK_PATH;
}

// Gives each test a sandbox of its own with the loader installed and a small program compiled into
// app/, outside the work folder where the archives go. The same loose files serve as input to
// kivpack and as the program mono runs for comparison.
class PackE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        m_sandbox.InstallLoader();
        m_app = m_sandbox.Folder() / "app";
        fs::create_directories(m_app + "/lib");
        CSharpBuild library;
        library.sources = {kLibrary};
        library.output = m_app + "/lib/Words.dll";
        library.library = true;
        // The library has to be compiled before the program, which references the finished file by
        // its path.
        CompileCSharp(library);
        CSharpBuild program;
        program.sources = {kProgram};
        program.output = m_app + "/Hello.exe";
        program.references = {library.output, "System.Configuration"};
        CompileCSharp(program);
        WriteFile(m_app + "/Hello.exe.config", kConfig);
    }

    // Runs kivpack with the sandbox's environment and working folder, the same that Run gives the
    // loader, so that packing, verifying and launching see the same settings.
    ProcessResult Pack(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {PackPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, m_sandbox.Options());
    }

    LoaderSandbox m_sandbox;
    std::string m_app;
};

TEST_F(PackE2E, PackedProgramRunsAsUnderMono) {
    const std::string archive = m_sandbox.Work() + "/Hello.kiv";
    const ProcessResult created = Pack({"create", m_app + "/Hello.exe", "-o", archive});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    const ProcessResult verified = Pack({"verify", archive});
    EXPECT_EQ(verified.exitCode, 0) << verified.out;
    EXPECT_NE(verified.out.find(archive + ": no problems found\n"), std::string::npos)
        << verified.out;

    const ProcessResult loader = m_sandbox.Run({archive, "a", "b c"});
    // Mono runs the loose program with the same arguments and sandbox options, so a difference in
    // output or exit code comes from running out of the archive. The output is also compared with
    // a literal text, because two runs that went wrong in the same way would still equal each
    // other.
    const ProcessResult mono =
        RunProcess({KIV_MONO, m_app + "/Hello.exe", "a", "b c"}, m_sandbox.Options());
    EXPECT_EQ(loader.out, "Hello from lib\nargs: a|b c\n") << loader.err;
    EXPECT_EQ(loader.out, mono.out);
    EXPECT_EQ(loader.exitCode, 42);
    EXPECT_EQ(loader.exitCode, mono.exitCode);
}

TEST_F(PackE2E, ExecutableArchiveRunsOnItsOwn) {
    const std::string archive = m_sandbox.Work() + "/Hello.kiv";
    const ProcessResult created =
        Pack({"create", "--executable", m_app + "/Hello.exe", "-o", archive});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    ProcessOptions options;
    // The archive's first line names the loader through env, which searches PATH.
    options.environment["PATH"] =
        fs::path(LoaderSandbox::LoaderPath()).parent_path().string() + ":/usr/bin:/bin";
    // The relative path works because Options falls back to Work() when no working folder is
    // given, and the archive was written there. Only PATH is overridden; the sandbox's other
    // variables stay in force, so the loader started through env finds the installation made in
    // SetUp.
    const ProcessResult run = RunProcess({"./Hello.kiv", "x", "y"}, m_sandbox.Options(options));
    EXPECT_EQ(run.out, "Hello from lib\nargs: x|y\n") << run.err;
    EXPECT_EQ(run.exitCode, 42);
}

// Pins the exit codes apart: 2 for a command line kivpack cannot make sense of, 1 for a bad or
// missing file or a finding of verify, 0 for a plain answer such as the version. A change to a
// message's wording has to be made in this table too.
TEST_F(PackE2E, ExitCodesAndBadInput) {
    const std::string work = m_sandbox.Work();
    WriteFile(work + "/text.exe", "not an assembly");
    WriteFile(work + "/text.kiv", "not an archive");
    // This is a valid ZIP whose manifest names no start assembly. The expected finding speaks of
    // an assembly called empty-manifest, so the name falls back to that of the archive.
    WriteZip(work + "/empty-manifest.kiv", {{"empty-manifest.kiv.manifest", "<KIVLoader/>"}});
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // the start of standard error
        std::string out;  // found in standard output
    } cases[] = {
        {{"verify"}, 2, "kivpack: verify takes exactly one archive\n", ""},
        {{"frobnicate"}, 2, "kivpack: unknown command frobnicate\n", ""},
        {{"--version"}, 0, "", std::string("kivpack ") + kLoaderVersion + "\n"},
        {{"-h"}, 0, "", "kivpack create [options] Program.exe [path...] -o Tool.kiv\n"},
        {{"create", work + "/text.exe", "-o", work + "/out.kiv"},
         1,
         "kivpack: " + work + "/text.exe is not an assembly",
         ""},
        {{"create", work + "/absent.exe", "-o", work + "/out.kiv"},
         1,
         "kivpack: " + work + "/absent.exe: no such file\n",
         ""},
        {{"list", work + "/text.kiv"},
         1,
         "kivpack: " + work + "/text.kiv: not a ZIP archive (it has no ZIP end record)\n",
         ""},
        {{"verify", work + "/text.kiv"},
         1,
         "kivpack: " + work + "/text.kiv: not a ZIP archive (it has no ZIP end record)\n",
         ""},
        {{"verify", work + "/empty-manifest.kiv"},
         1,
         "",
         "FAIL  empty-manifest.kiv.manifest: the start assembly empty-manifest, Version=0.0.0.0, "
         "Culture=neutral, "
         "PublicKeyToken=null is not in the archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const ProcessResult result = Pack(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        // Standard error must begin with the expected text, since rfind from position 0 can match
        // only there, while standard output may hold its text anywhere. Some expected texts stop
        // in mid-message, which leaves the rest of the line free to change.
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    }
    // Both create rows name this same output file, so one check after the loop covers them:
    // neither refused input may leave an archive behind.
    EXPECT_FALSE(fs::exists(work + "/out.kiv"));
}

// Types with every kind of Main; each runnable one ends with a code of its own.
const char kStarts[] = R"(
using System;
namespace Starts
{
    public static class Program { public static int Main(string[] args) { return 11; } }
    static class Several
    {
        public static int Main(string[] args) { return 21; }
        static int Main(string[] args, int extra) { return 22; }
        static int Main(int x) { return 23; }
        static int Main() { return 24; }
    }
    static class Hidden
    {
        static int Main(string[] args) { return 31; }
        public static int Main() { return 32; }
    }
    static class NoArgs { static int Main() { return 41; } }
    static class Outer { static class Inner { static void Main() { Environment.ExitCode = 51; } } }
    static class BadMain { static int Main(int count) { return 61; } }
    class Instance { public int Main(string[] args) { return 71; } }
    static class NoMain { public static int Run() { return 81; } }
}
)";

// What verify says of a start type is what the launch does: a clean verify, and the loader runs
// the Main verify named; a finding, and the loader stops with an error.
TEST_F(PackE2E, VerifyPredictsWhichMainTheLoaderRuns) {
    // Several types here have a usable Main, which the compiler rejects as ambiguous unless -main
    // picks one. That choice matters only for compiling; each archive's manifest names the type to
    // start.
    CSharpBuild starts;
    starts.sources = {kStarts};
    starts.output = m_sandbox.Folder() / "Starts.exe";
    starts.extraArguments = {"-main:Starts.Program"};
    CompileCSharp(starts);
    // The distinct return codes show which overload ran. Starts.Several gives 21, not 22, 23 or
    // 24, so the string[] form wins. Starts.Hidden gives 31 although its Main without parameters
    // is public, so the parameters count before the visibility. The lower-case row shows that the
    // type name is matched without regard to case, and "+" separates a nested type from its outer
    // one.
    const struct {
        const char* type;
        int exitCode;  // the Main's own code, or 1 when the loader cannot run it
        const char* verdict;
    } cases[] = {
        {"Starts.Program", 11, "runs public static Main(string[])"},
        {"starts.program", 11, "runs public static Main(string[])"},
        {"Starts.Several", 21, "runs public static Main(string[])"},
        {"Starts.Hidden", 31, "runs non-public static Main(string[])"},
        {"Starts.NoArgs", 41, "runs non-public static Main()"},
        {"Starts.Outer+Inner", 51, "runs non-public static Main()"},
        {"Starts.BadMain", 1, "its static Main takes parameters other than one string[] or none"},
        {"Starts.Instance", 1, "declares no static method named Main"},
        {"Starts.NoMain", 1, "declares no static method named Main"},
        {"Starts.Missing", 1, "the assembly defines no type Starts.Missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string archive = m_sandbox.Work() + "/Starts.kiv";
        // Every round writes the same archive path, replacing the previous manifest, so only the
        // start type differs between cases. The manifest entry is named after the archive file, so
        // renaming one means renaming the other.
        WriteZip(archive, {{"Starts.kiv.manifest",
                            std::string("<KIVLoader><Start Assembly=\"Starts\" Type=\"") + c.type +
                                "\"/></KIVLoader>"},
                           {"Starts.exe", ReadFile(starts.output)}});
        const ProcessResult verified = Pack({"verify", archive});
        // No Main in kStarts returns 1, so that value can stand for a launch that failed. Verify
        // must then exit with 1 as well, and with 0 for the other rows: Starts.NoArgs expects 0
        // from verify and 41 from the launch.
        EXPECT_EQ(verified.exitCode, c.exitCode == 1 ? 1 : 0) << verified.out;
        EXPECT_NE(verified.out.find(c.verdict), std::string::npos) << verified.out;
        const ProcessResult run = m_sandbox.Run({archive});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    }
}

// Repeats the comparison with mono on a program that was not built for these tests. It is skipped
// where the tool is not installed, as its absence says nothing about kivpack.
TEST_F(PackE2E, DebianToolRunsAsUnderMono) {
    const std::string tool = "/usr/lib/mono/4.5/monop.exe";
    if (!fs::exists(tool))
        GTEST_SKIP() << tool << " is not installed";
    const std::string archive = m_sandbox.Work() + "/monop.kiv";
    const ProcessResult created = Pack({"create", tool, "-o", archive});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    const ProcessResult verified = Pack({"verify", archive});
    EXPECT_EQ(verified.exitCode, 0) << verified.out;
    // One call is an ordinary lookup and the other an option the tool does not know, so its
    // handling of a bad argument is compared too.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"System.String"}, {"--no-such-option"}}) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> loaderArgs = {archive};
        loaderArgs.insert(loaderArgs.end(), args.begin(), args.end());
        std::vector<std::string> monoArgs = {KIV_MONO, tool};
        monoArgs.insert(monoArgs.end(), args.begin(), args.end());
        const ProcessResult loader = m_sandbox.Run(loaderArgs);
        const ProcessResult mono = RunProcess(monoArgs, m_sandbox.Options());
        // Guards the comparison below: if both runs printed nothing, their outputs would be equal
        // and the test would pass without showing anything.
        EXPECT_FALSE(loader.out.empty());
        EXPECT_EQ(loader.out, mono.out);
        EXPECT_EQ(loader.exitCode, mono.exitCode);
    }
}

// ---- The program's folder -----------------------------------------------------------------------

const char kSimd[] = "/usr/lib/mono/gac/Mono.Simd/4.0.0.0__0738eb9f132ed756/Mono.Simd.dll";
// SetUp copies Mono.Simd.dll into the program's folder but only links to this file. That
// difference decides what create does: the copy is packed as the program's own, the link is left
// out as the framework's file.
const char kPosix[] = "/usr/lib/mono/gac/Mono.Posix/4.0.0.0__0738eb9f132ed756/Mono.Posix.dll";

// Prints a word from its library, which calls into the native library its configuration maps,
// and whether the copy of a framework library it references is the one in its folder (as under
// mono, which looks into the program's folder before the framework).
const char kShop[] = R"(
using System;
static class Shop
{
    static int Main()
    {
        Console.WriteLine(Words.Shelf.Name + (Words.Shelf.Pid() > 0 ? ", native call made" : ""));
        var simd = typeof(Mono.Simd.Vector4f).Assembly;
        Console.WriteLine((simd.Location.StartsWith(AppDomain.CurrentDomain.BaseDirectory)
            ? "private " : "framework ") + System.IO.Path.GetFileName(simd.Location));
        return 5;
    }
}
)";

// No library called "words" is meant to exist; the import resolves only through the map in
// Words.dll.config, which sends it to libc.so.6, where getpid is found. A positive id therefore
// proves that the map was applied. The version is set explicitly because an expected finding of
// verify spells out Version=1.0.0.0.
const char kWords[] = R"(
[assembly: System.Reflection.AssemblyVersion("1.0.0.0")]
namespace Words
{
    public static class Shelf
    {
        public static string Name { get { return "from lib"; } }
        [System.Runtime.InteropServices.DllImport("words", EntryPoint = "getpid")]
        static extern int getpid();
        public static int Pid() { return getpid(); }
    }
}
)";

const char kWordsMap[] =
    R"(<configuration><dllmap dll="words" target="libc.so.6"/></configuration>)";

// The folder "unused" is named here but not created by SetUp, so that verify meets a private path
// missing from the archive and has to report it as harmless, not as a failure.
const char kShopConfig[] = R"(<configuration>
  <runtime>
    <assemblyBinding xmlns="urn:schemas-microsoft-com:asm.v1"><probing privatePath="lib;unused" /></assemblyBinding>
  </runtime>
</configuration>
)";

// A program in a folder of its own, with what such folders hold: a library with its library maps
// in lib/, a copy of a framework library, a plugin folder (a plugin and the helper beside it that
// only the plugin references), a data file, a satellite, and a link to a framework file.
class PackFolderE2E : public ::testing::Test {
  protected:
    // The order follows the references: Words.dll and the copy of Mono.Simd.dll must be in place
    // before Shop.exe is compiled against them, and Helper.dll before Greet.dll. A skip in the
    // loop leaves SetUp at once, and the test body is then not run.
    void SetUp() override {
        for (const char* needed : {kSimd, kPosix}) {
            if (!fs::exists(needed))
                GTEST_SKIP() << needed << " is not installed";
        }
        m_sandbox.InstallLoader();
        m_app = m_sandbox.Folder() / "shop";
        m_archive = m_sandbox.Work() + "/Shop.kiv";
        for (const char* folder : {"lib", "plugins", "data", "de"})
            fs::create_directories(m_app + "/" + folder);
        CSharpBuild words;
        words.sources = {kWords};
        words.output = m_app + "/lib/Words.dll";
        words.library = true;
        CompileCSharp(words);
        WriteFile(m_app + "/lib/Words.dll.config", kWordsMap);
        fs::copy_file(kSimd, m_app + "/Mono.Simd.dll");
        fs::create_symlink(kPosix, m_app + "/Mono.Posix.dll");
        CSharpBuild shop;
        shop.sources = {kShop};
        shop.output = m_app + "/Shop.exe";
        shop.references = {words.output, m_app + "/Mono.Simd.dll"};
        shop.extraArguments = {"-nowarn:618"};
        CompileCSharp(shop);
        WriteFile(m_app + "/Shop.exe.config", kShopConfig);
        // Shop.exe references neither the helper nor the plugin, so following its references would
        // miss both. They reach the archive only because the folder is packed whole.
        CSharpBuild helper;
        helper.sources = {"namespace Help { public static class H { public static int X = 1; } }"};
        helper.output = m_app + "/plugins/Helper.dll";
        helper.library = true;
        CompileCSharp(helper);
        CSharpBuild plugin;
        plugin.sources = {
            "namespace Greet { public static class G { public static int Y = Help.H.X; } }"};
        plugin.output = m_app + "/plugins/Greet.dll";
        plugin.library = true;
        plugin.references = {helper.output};
        CompileCSharp(plugin);
        // A satellite is recognised by its culture, its name "<program>.resources" and a folder
        // named after the culture, so these three have to agree: "de", Shop.resources.dll and de/.
        CSharpBuild satellite;
        satellite.sources = {"[assembly: System.Reflection.AssemblyCulture(\"de\")]"};
        satellite.output = m_app + "/de/Shop.resources.dll";
        satellite.library = true;
        CompileCSharp(satellite);
        WriteFile(m_app + "/data/words.txt", "apple\npear\n");
    }

    ProcessResult Pack(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {PackPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, m_sandbox.Options());
    }

    // Looks for each text on its own, so the order of the lines and any additional ones do not
    // matter. A missing text does not stop the loop, so one run shows every line that is absent.
    static void ExpectAll(const std::string& text, const std::vector<std::string>& expected) {
        for (const std::string& line : expected)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }

    LoaderSandbox m_sandbox;
    std::string m_app;
    std::string m_archive;
};

TEST_F(PackFolderE2E, DryRunShowsThePlanAndWritesNothing) {
    const ProcessResult planned = Pack({"create", "-n", m_app + "/Shop.exe", "-o", m_archive});
    ASSERT_EQ(planned.exitCode, 0) << planned.err;
    ExpectAll(planned.out,
              {m_archive + " (dry run: nothing written)\n",
               "Folder:      " + m_app + " (packed whole, as the program sees it)\n",
               "  Shop.exe  <- " + m_app + "/Shop.exe  [start]\n",
               "  Shop.exe.config  <- " + m_app + "/Shop.exe.config  [configuration]\n",
               "  Mono.Simd.dll  <- " + m_app + "/Mono.Simd.dll\n",
               "  lib/Words.dll  <- " + m_app + "/lib/Words.dll\n",
               "  lib/Words.dll.config  <- " + m_app + "/lib/Words.dll.config\n",
               "  plugins/Greet.dll  <- " + m_app + "/plugins/Greet.dll\n",
               "  plugins/Helper.dll  <- " + m_app + "/plugins/Helper.dll\n",
               "  data/words.txt  <- " + m_app + "/data/words.txt\n",
               "  de/Shop.resources.dll  <- " + m_app + "/de/Shop.resources.dll\n",
               "Left out (1):\n  Mono.Posix.dll: the installed framework's own file (a link to " +
                   std::string(kPosix) + ")\n"});
    // The program lives in shop/, outside the work folder, so an empty work folder shows that
    // neither the archive nor a partial file was written beside its intended place.
    EXPECT_TRUE(fs::is_empty(m_sandbox.Work()));
}

TEST_F(PackFolderE2E, ArchiveHoldsTheFolderAndRunsAsUnderMono) {
    // An assembly named on the command line brings its own configuration along.
    const std::string extras = m_sandbox.Folder() / "extras";
    fs::create_directories(extras);
    // The copy has a new file name but still carries the assembly name Helper, so the archive
    // holds that assembly twice. Verify is still expected to resolve the plugin's reference to the
    // one beside it in plugins/.
    fs::copy_file(m_app + "/plugins/Helper.dll", extras + "/Addon.dll");
    WriteFile(extras + "/Addon.dll.config", kWordsMap);
    const ProcessResult created = Pack({"create", m_app + "/Shop.exe", extras + "/Addon.dll", "-x",
                                        "data/words.txt", "-o", m_archive});
    ASSERT_EQ(created.exitCode, 0) << created.err;

    const ProcessResult listed = Pack({"list", m_archive});
    EXPECT_EQ(listed.exitCode, 0);
    // List is given nothing but the archive, so the files left out and the reasons for it must
    // have been recorded inside by create. Entries that stop after a comma or a version leave the
    // rest of the line unchecked.
    ExpectAll(listed.out, {"  Mono.Simd.dll  Mono.Simd, Version=4.0.0.0, Culture=neutral, "
                           "PublicKeyToken=0738eb9f132ed756\n",
                           "  plugins/Greet.dll  Greet, Version=0.0.0.0", "  Addon.dll.config\n",
                           "  lib/Words.dll.config\n", "  de/Shop.resources.dll  Shop.resources, ",
                           "\nLeft out by kivpack create:\n",
                           "  Mono.Posix.dll: the installed framework's own file (a link to " +
                               std::string(kPosix) + ")\n",
                           "  data/words.txt: excluded by -x data/words.txt\n"});

    const ProcessResult verified = Pack({"verify", m_archive});
    EXPECT_EQ(verified.exitCode, 0) << verified.out;
    // The "ok" lines matter as much as the final verdict: they show where each reference was
    // found. For Mono.Simd it must be the packed copy and not the framework's, which would also
    // satisfy the reference.
    ExpectAll(verified.out,
              {"ok    Shop.exe.config: the private folder \"unused\" it names is not in the "
               "archive; nothing needs it\n",
               "ok    lib/Words.dll.config: library map words -> libc.so.6: the system loads "
               "libc.so.6\n",
               "ok    plugins/Greet.dll: Helper, Version=0.0.0.0, Culture=neutral, "
               "PublicKeyToken=null: in the archive as plugins/Helper.dll, beside it",
               "ok    Shop.exe: Mono.Simd, Version=4.0.0.0, Culture=neutral, "
               "PublicKeyToken=0738eb9f132ed756: in the archive as Mono.Simd.dll\n",
               m_archive + ": no problems found\n"});

    // The program's own copy of the framework library is the one it gets, as under mono.
    const ProcessResult loader = m_sandbox.Run({m_archive});
    // Mono's output is checked against the literal text first, to establish that mono really picks
    // the private copy; only then is it a sound yardstick for the loader.
    const ProcessResult mono = RunProcess({KIV_MONO, m_app + "/Shop.exe"}, m_sandbox.Options());
    EXPECT_EQ(mono.out, "from lib, native call made\nprivate Mono.Simd.dll\n") << mono.err;
    EXPECT_EQ(loader.out, mono.out) << loader.err;
    EXPECT_EQ(loader.exitCode, 5);
}

// What verify fails, the launch fails on; what it passes, the launch does without.
TEST_F(PackFolderE2E, VerifyFailsWhatTheLaunchMisses) {
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string wordsMap;  // lib/Words.dll.config
        std::string finding;
    } cases[] = {
        {"nothing missing", {}, kWordsMap, m_archive + ": no problems found\n"},
        {"a private copy left out",
         {"-x", "lib/Words.dll"},
         kWordsMap,
         "FAIL  Shop.exe: Words, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null: missing "
         "from the archive and the installed framework\n"},
        {"the native library of a map missing",
         {},
         R"(<configuration><dllmap dll="words" target="libkiv-missing.so.3"/></configuration>)",
         "FAIL  lib/Words.dll.config: library map words -> libkiv-missing.so.3: the library is "
         "missing: neither beside lib/Words.dll in the archive nor found by the system's library "
         "search; a P/Invoke into words would fail\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew in each round because the last case changes the map and SetUp runs only
        // once per test. The archive from the round before is replaced by create.
        WriteFile(m_app + "/lib/Words.dll.config", c.wordsMap);
        std::vector<std::string> args = {"create", m_app + "/Shop.exe", "-o", m_archive};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult created = Pack(args);
        // Create is expected to succeed even when something the program needs is absent; reporting
        // that is left to verify.
        ASSERT_EQ(created.exitCode, 0) << created.err;
        const ProcessResult verified = Pack({"verify", m_archive});
        EXPECT_NE(verified.out.find(c.finding), std::string::npos) << verified.out;
        // True for the first row only: the second passes options and the third brings another map.
        // A clean archive must give 0 from verify and 5, the return value of Shop's Main, from the
        // launch; otherwise both give 1.
        const bool clean = c.options.empty() && c.wordsMap == kWordsMap;
        EXPECT_EQ(verified.exitCode, clean ? 0 : 1) << verified.out;
        const ProcessResult run = m_sandbox.Run({m_archive});
        EXPECT_EQ(run.exitCode, clean ? 5 : 1) << run.out << run.err;
    }
}

// What create plans for Debian's programs that live in folders of their own: the whole folder,
// with what they load at run time by name or by path.
TEST_F(PackE2E, DebianProgramFoldersArePackedWhole) {
    const struct {
        std::string program;
        std::vector<std::string> entries;
    } cases[] = {
        {"/usr/lib/x86_64-linux-gnu/gbrainy/gbrainy.exe",
         {"gbrainy.Games.dll", "gbrainy.Core.dll", "gbrainy.Core.dll.config",
          "gbrainy.exe.config"}},
        {"/usr/lib/gendarme/gendarme.exe",
         {"rules.xml", "Gendarme.Rules.Naming.dll", "Gendarme.Framework.dll", "Mono.Cecil.dll"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // A missing program counts as a failure here, not a skip, because the setup script is
        // expected to install it. The loop goes on so that the other program is still examined.
        if (!fs::exists(c.program)) {
            ADD_FAILURE() << c.program << " is not installed (scripts/setup.sh installs it)";
            continue;
        }
        const std::string folder = fs::path(c.program).parent_path().string();
        const ProcessResult planned =
            Pack({"create", "-n", c.program, "-o", m_sandbox.Work() + "/program.kiv"});
        ASSERT_EQ(planned.exitCode, 0) << planned.err;
        EXPECT_NE(planned.out.find("Folder:      " + folder +
                                   " (packed whole, as the program sees it)\n"),
                  std::string::npos)
            << planned.out;
        for (const std::string& entry : c.entries) {
            // The line break and indent before the name and the arrow after it make the whole
            // entry match: "gbrainy.Core.dll" is not satisfied by the line for
            // gbrainy.Core.dll.config, nor "rules.xml" by a file of that name in a subfolder.
            EXPECT_NE(planned.out.find("\n  " + entry + "  <- " + folder + "/" + entry),
                      std::string::npos)
                << entry << "\nin:\n"
                << planned.out;
        }
        EXPECT_FALSE(fs::exists(m_sandbox.Work() + "/program.kiv"));
    }
}

}  // namespace
