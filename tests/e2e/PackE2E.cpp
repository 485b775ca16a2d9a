// kivpack as the user meets it: archives it creates run under kivloader exactly as the program runs
// under mono, an executable archive runs on its own, verify and list answer with their exit codes,
// and bad input is refused with a message naming the file and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/CSharp.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

namespace fs = std::filesystem;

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

class PackE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        sandbox_.InstallLoader();
        app_ = sandbox_.Folder() / "app";
        fs::create_directories(app_ + "/lib");
        CSharpBuild library;
        library.sources = {kLibrary};
        library.output = app_ + "/lib/Words.dll";
        library.library = true;
        CompileCSharp(library);
        CSharpBuild program;
        program.sources = {kProgram};
        program.output = app_ + "/Hello.exe";
        program.references = {library.output, "System.Configuration"};
        CompileCSharp(program);
        WriteFile(app_ + "/Hello.exe.config", kConfig);
    }

    ProcessResult Pack(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {PackPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, sandbox_.Options());
    }

    LoaderSandbox sandbox_;
    std::string app_;
};

TEST_F(PackE2E, PackedProgramRunsAsUnderMono) {
    const std::string archive = sandbox_.Work() + "/Hello.kiv";
    const ProcessResult created = Pack({"create", app_ + "/Hello.exe", "-o", archive});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    const ProcessResult verified = Pack({"verify", archive});
    EXPECT_EQ(verified.exitCode, 0) << verified.out;
    EXPECT_NE(verified.out.find(archive + ": no problems found\n"), std::string::npos)
        << verified.out;

    const ProcessResult loader = sandbox_.Run({archive, "a", "b c"});
    const ProcessResult mono =
        RunProcess({KIV_MONO, app_ + "/Hello.exe", "a", "b c"}, sandbox_.Options());
    EXPECT_EQ(loader.out, "Hello from lib\nargs: a|b c\n") << loader.err;
    EXPECT_EQ(loader.out, mono.out);
    EXPECT_EQ(loader.exitCode, 42);
    EXPECT_EQ(loader.exitCode, mono.exitCode);
}

TEST_F(PackE2E, ExecutableArchiveRunsOnItsOwn) {
    const std::string archive = sandbox_.Work() + "/Hello.kiv";
    const ProcessResult created =
        Pack({"create", "--executable", app_ + "/Hello.exe", "-o", archive});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    ProcessOptions options;
    // The archive's first line names the loader through env, which searches PATH.
    options.environment["PATH"] =
        fs::path(LoaderSandbox::LoaderPath()).parent_path().string() + ":/usr/bin:/bin";
    const ProcessResult run = RunProcess({"./Hello.kiv", "x", "y"}, sandbox_.Options(options));
    EXPECT_EQ(run.out, "Hello from lib\nargs: x|y\n") << run.err;
    EXPECT_EQ(run.exitCode, 42);
}

TEST_F(PackE2E, ExitCodesAndBadInput) {
    const std::string work = sandbox_.Work();
    WriteFile(work + "/text.exe", "not an assembly");
    WriteFile(work + "/text.kiv", "not an archive");
    WriteZip(work + "/empty-manifest.kiv", {{"empty-manifest.kiv.manifest", "<KIVLoader/>"}});
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // the start of standard error
        std::string out;  // found in standard output
    } cases[] = {
        {{"verify"}, 2, "kivpack: verify takes exactly one archive\n", ""},
        {{"frobnicate"}, 2, "kivpack: unknown command frobnicate\n", ""},
        {{"--version"}, 0, "", "kivpack 1.0\n"},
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
         "kivpack: " + work + "/text.kiv: not a ZIP archive, or too damaged to read\n",
         ""},
        {{"verify", work + "/text.kiv"},
         1,
         "kivpack: " + work + "/text.kiv: not a ZIP archive, or too damaged to read\n",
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
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    }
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
    CSharpBuild starts;
    starts.sources = {kStarts};
    starts.output = sandbox_.Folder() / "Starts.exe";
    starts.extraArguments = {"-main:Starts.Program"};
    CompileCSharp(starts);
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
        const std::string archive = sandbox_.Work() + "/Starts.kiv";
        WriteZip(archive, {{"Starts.kiv.manifest",
                            std::string("<KIVLoader><Start Assembly=\"Starts\" Type=\"") + c.type +
                                "\"/></KIVLoader>"},
                           {"Starts.exe", ReadFile(starts.output)}});
        const ProcessResult verified = Pack({"verify", archive});
        EXPECT_EQ(verified.exitCode, c.exitCode == 1 ? 1 : 0) << verified.out;
        EXPECT_NE(verified.out.find(c.verdict), std::string::npos) << verified.out;
        const ProcessResult run = sandbox_.Run({archive});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    }
}

TEST_F(PackE2E, DebianToolRunsAsUnderMono) {
    const std::string tool = "/usr/lib/mono/4.5/monop.exe";
    if (!fs::exists(tool))
        GTEST_SKIP() << tool << " is not installed";
    const std::string archive = sandbox_.Work() + "/monop.kiv";
    const ProcessResult created = Pack({"create", tool, "-o", archive});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    const ProcessResult verified = Pack({"verify", archive});
    EXPECT_EQ(verified.exitCode, 0) << verified.out;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"System.String"}, {"--no-such-option"}}) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> loaderArgs = {archive};
        loaderArgs.insert(loaderArgs.end(), args.begin(), args.end());
        std::vector<std::string> monoArgs = {KIV_MONO, tool};
        monoArgs.insert(monoArgs.end(), args.begin(), args.end());
        const ProcessResult loader = sandbox_.Run(loaderArgs);
        const ProcessResult mono = RunProcess(monoArgs, sandbox_.Options());
        EXPECT_FALSE(loader.out.empty());
        EXPECT_EQ(loader.out, mono.out);
        EXPECT_EQ(loader.exitCode, mono.exitCode);
    }
}

}  // namespace
