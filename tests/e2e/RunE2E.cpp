// The launch as the user meets it once the runtime runs: kivloader started on archives built here,
// checked for what the packed program prints, the exit code it ends with, the trace in debug mode,
// and that nothing is left behind however the program ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/CSharp.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// One program with an entry type per scenario; the manifest picks the type.
const char kProbeSource[] = R"(
using System;
using System.Configuration;
using System.Reflection;
using System.Threading;

namespace Probe
{
    static class Echo
    {
        static int Main(string[] args)
        {
            Console.WriteLine("args=" + args.Length);
            foreach (string a in args)
                Console.WriteLine("[" + a + "]");
            int result;
            return args.Length > 0 && int.TryParse(args[0], out result) ? result : 0;
        }
    }

    static class Settings
    {
        static int Main(string[] args)
        {
            Console.WriteLine("greeting=" + ConfigurationManager.AppSettings["greeting"]);
            Console.WriteLine("library=" + Library.Shelf.Name);
            Console.WriteLine("location=" + typeof(Library.Shelf).Assembly.Location);
            Assembly texts = Assembly.Load("Texts, Version=0.0.0.0, Culture=de, PublicKeyToken=null");
            Console.WriteLine("culture=" + texts.GetType("Texts.Words").GetField("Hello").GetValue(null));
            return 0;
        }
    }

    static class Thrower
    {
        static int Main(string[] args)
        {
            throw new InvalidOperationException("boom from Main", new ArgumentException("inner problem"));
        }
    }

    static class PublicMain
    {
        public static int Main(string[] args) { return 5; }
    }

    static class NoParameters
    {
        static int Main() { return 5; }
    }

    static class NoParametersVoid
    {
        public static void Main()
        {
            Console.WriteLine("no parameters");
            Environment.ExitCode = 8;
        }
    }

    // Without a non-public Main(string[]), the public one comes first.
    static class PublicOverloads
    {
        static int Main() { return 3; }
        static int Main(int count) { return 5; }
        public static int Main(string[] args) { return 4; }
    }

    class InstanceMain
    {
        public int Main(string[] args) { return 5; }
    }

    static class WrongParameter
    {
        static int Main(object[] args) { return 5; }
    }

    static class Overloads
    {
        static int Main(int count) { return 5; }
        static int Main(string[] args) { Console.WriteLine("the string[] one"); return 6; }
        static int Main(string[] args, int count) { return 7; }
    }

    static class Exits
    {
        static int Main(string[] args)
        {
            Console.WriteLine("exiting");
            Environment.Exit(3);
            return 4;
        }
    }

    static class Entry
    {
        static void Main(string[] args)
        {
            Assembly entry = Assembly.GetEntryAssembly();
            Console.WriteLine("entry=" + (entry == null ? "null" : entry.GetName().Name));
            Console.WriteLine("command line=" + string.Join("|", Environment.GetCommandLineArgs()));
            if (args.Length > 0)
                Environment.ExitCode = 9;
        }
    }

    // The launcher's calls for the shared blocks, made as the domain manager makes them.
    static class Blocks
    {
        static void Main()
        {
            Assembly manager = null;
            foreach (Assembly a in AppDomain.CurrentDomain.GetAssemblies())
                if (a.GetName().Name == "KIVLoaderManager")
                    manager = a;
            MethodInfo call = manager.GetType("KIVLoader.Launcher", true)
                .GetMethod("SharedBlock", BindingFlags.Static | BindingFlags.NonPublic);
            foreach (string name in new[] { "KIVLoader|app.config.name", "KIVLoader|no.such.block", "" })
            {
                object[] arguments = { name, 0, 0 };
                byte[] payload = (byte[])call.Invoke(null, arguments);
                string first = payload == null ? "null"
                    : System.Text.Encoding.UTF8.GetString(payload).Split('\n')[0];
                Console.WriteLine("[" + name + "] failure=" + arguments[1] + " detail=" + arguments[2] +
                    " first line is the application name=" +
                    (first == AppDomain.CurrentDomain.SetupInformation.ApplicationName));
            }
        }
    }

    static class Broken
    {
        static int Main(string[] args)
        {
            Console.WriteLine("loading");
            Assembly.Load("Broken, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null");
            return 0;
        }
    }

    // Threads load the same libraries at once while another thread keeps the collector busy,
    // and an AssemblyLoad handler loads one library from inside the load of another.
    static class Threads
    {
        const int Libraries = 6;
        const int Workers = 12;
        static Assembly[,] seen = new Assembly[Workers, Libraries];
        static volatile bool loading = true;

        static int Main(string[] args)
        {
            AppDomain.CurrentDomain.AssemblyLoad += delegate(object sender, AssemblyLoadEventArgs e) {
                if (e.LoadedAssembly.GetName().Name == "Lib1")
                    Assembly.Load(Name(2));
            };
            Thread pressure = new Thread(delegate() {
                while (loading) {
                    byte[][] garbage = new byte[64][];
                    for (int i = 0; i < garbage.Length; i++)
                        garbage[i] = new byte[4096];
                    GC.Collect();
                }
            });
            pressure.Start();
            Thread[] workers = new Thread[Workers];
            for (int w = 0; w < Workers; w++) {
                int worker = w;
                workers[w] = new Thread(delegate() {
                    for (int k = 0; k < Libraries; k++) {
                        int lib = (k + worker) % Libraries + 1;
                        seen[worker, lib - 1] = Assembly.Load(Name(lib));
                    }
                });
            }
            foreach (Thread t in workers) t.Start();
            foreach (Thread t in workers) t.Join();
            loading = false;
            pressure.Join();

            int wrong = 0;
            for (int lib = 1; lib <= Libraries; lib++) {
                Assembly first = seen[0, lib - 1];
                int value = (int)first.GetType("Lib" + lib + ".Item").GetField("Value").GetValue(null);
                if (value != lib) wrong++;
                for (int w = 0; w < Workers; w++)
                    if (!object.ReferenceEquals(seen[w, lib - 1], first)) wrong++;
            }
            Console.WriteLine(wrong == 0 ? "threads ok" : "threads wrong " + wrong);
            return wrong;
        }

        static string Name(int lib)
        {
            return "Lib" + lib + ", Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
        }
    }
}
)";

const char kProbeName[] = "Probe, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";

// Both values are pasted in unescaped, so they must hold no quotes, ampersands or angle brackets.
// AppConfig is fixed, so every manifest made here points to Probe.exe.config.
std::string Manifest(const std::string& assembly, const std::string& type) {
    return "<KIVLoader><Start Assembly=\"" + assembly + "\" Type=\"" + type +
           "\" AppConfig=\"Probe.exe.config\"/></KIVLoader>";
}

// The greeting shows which copy of the configuration the program read, since Probe.Settings prints
// it. The probing element makes bin a private folder, and bin/Library.dll is found through it. The
// greeting is not escaped either.
std::string Configuration(const std::string& greeting) {
    return "<?xml version=\"1.0\"?>\n<configuration>\n"
           "  <appSettings><add key=\"greeting\" value=\"" +
           greeting +
           "\"/></appSettings>\n  <runtime>\n"
           "    <assemblyBinding xmlns=\"urn:schemas-microsoft-com:asm.v1\">\n"
           "      <probing privatePath=\"bin\"/>\n    </assemblyBinding>\n  </runtime>\n"
           "</configuration>\n";
}

class RunE2E : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        m_folder = new TempDir;
        auto library = [](const std::string& name, const std::string& source) {
            CSharpBuild build;
            build.sources = {source};
            build.output = *m_folder / (name + ".dll");
            build.library = true;
            CompileCSharp(build);
            return ReadFile(build.output);
        };
        m_images["Library"] =
            library("Library",
                    "namespace Library { public static class Shelf {"
                    " public static string Name { get { return \"shelf\"; } } } }");
        // The same assembly identity, built into another folder: a copy on disk beside the archive
        // that must not take the archive's place.
        std::filesystem::create_directories(*m_folder / "disk");
        m_images["LibraryOnDisk"] =
            library("disk/Library",
                    "namespace Library { public static class Shelf {"
                    " public static string Name { get { return \"disk\"; } } } }");
        m_images["Texts"] = library("Texts",
                                    "[assembly: System.Reflection.AssemblyCulture(\"de\")]\n"
                                    "namespace Texts { public static class Words {"
                                    " public static string Hello = \"Hallo\"; } }");
        for (int i = 1; i <= 6; ++i) {
            const std::string n = std::to_string(i);
            m_images["Lib" + n] = library("Lib" + n, "namespace Lib" + n +
                                                         " { public static class Item {"
                                                         " public static int Value = " +
                                                         n + "; } }");
        }
        CSharpBuild probe;
        probe.sources = {kProbeSource};
        probe.output = *m_folder / "Probe.exe";
        probe.references = {"System.Configuration", *m_folder / "Library.dll"};
        probe.extraArguments = {"-main:Probe.Echo"};
        CompileCSharp(probe);
        m_images["Probe"] = ReadFile(probe.output);
    }
    static void TearDownTestSuite() {
        delete m_folder;
        m_folder = nullptr;
    }

    void SetUp() override { m_sandbox.InstallLoader(); }

    // T.kiv in the work folder: a manifest naming `type` (in `assembly`), the program, its
    // configuration, its library in the private folder bin, a culture folder and six libraries.
    std::string WriteArchive(const std::string& type, const std::string& assembly = kProbeName,
                             const std::vector<ZipEntry>& extra = {}) const {
        std::vector<ZipEntry> entries = {
            {"T.kiv.manifest", Manifest(assembly, type)},
            {"Probe.exe", m_images.at("Probe")},
            {"Probe.exe.config", Configuration("inside")},
            {"bin/Library.dll", m_images.at("Library")},
            {"de/Texts.dll", m_images.at("Texts")},
        };
        for (int i = 1; i <= 6; ++i)
            entries.push_back(
                {"Lib" + std::to_string(i) + ".dll", m_images.at("Lib" + std::to_string(i))});
        entries.insert(entries.end(), extra.begin(), extra.end());
        const std::string path = m_sandbox.Work() + "/T.kiv";
        WriteZip(path, entries);
        return path;
    }

    using Run = LoaderSandbox::TrackedRun;

    // Runs kivloader in the sandbox, keeping its process id. In debug mode the loader waits for
    // Enter at the end: it gets one.
    Run RunLoader(const std::vector<std::string>& args) const {
        ProcessOptions options;
        options.input = "\n";
        options.timeoutSeconds = 60;
        return m_sandbox.RunTracked(args, options);
    }

    void ExpectNothingLeft(const Run& run) const { m_sandbox.ExpectNothingLeft(run); }

    LoaderSandbox m_sandbox;
    static inline TempDir* m_folder = nullptr;
    static inline std::map<std::string, std::string> m_images;
};

// Probe.Echo prints the argument count and each argument in brackets, then returns its first
// argument as a number, or 0 if there is none. One run therefore checks both directions, arguments
// in and exit code out.
TEST_F(RunE2E, ExitCodeAndArgumentsPassThrough) {
    WriteArchive("Probe.Echo");
    // The system keeps only the low eight bits of an exit status, so a Main returning -1 is seen
    // as 255. In the last case the leading 7 is the exit code and also the number of arguments.
    // The empty one must survive as [], and the final bytes are two non-ASCII characters in UTF-8.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    } cases[] = {
        {{}, 0, "args=0\n"},
        {{"42"}, 42, "args=1\n[42]\n"},
        {{"-1"}, 255, "args=1\n[-1]\n"},
        // Everything after the archive is the program's, options of the loader included.
        {{"7", "-d", "/v", "a b", "", "--", "\xc3\xbc\xe2\x82\xac"},
         7,
         "args=7\n[7]\n[-d]\n[/v]\n[a b]\n[]\n[--]\n[\xc3\xbc\xe2\x82\xac]\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"T.kiv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Run run = RunLoader(args);
        SCOPED_TRACE(Describe(run.result));
        // Without -d standard output carries exactly what the program wrote.
        EXPECT_EQ(run.result.out, c.out);
        EXPECT_EQ(run.result.exitCode, c.exitCode);
        // Compared with the empty string, so even a harmless warning from the loader or the
        // runtime on standard error fails the case.
        EXPECT_EQ(run.result.err, "");
        ExpectNothingLeft(run);
    }
}

// The trace gives the full 32-bit result of Main, before the system shortens it to an exit status:
// -1 appears as 0xFFFFFFFF here, although the process would end with 255.
TEST_F(RunE2E, DebugTraceShowsEveryRequestAndTheResult) {
    WriteArchive("Probe.Echo");
    const struct {
        const char* arg;
        const char* line;
    } cases[] = {
        {"42", "Return code from EntryPoint was (42, 0x2A)\n"},
        {"-1", "Return code from EntryPoint was (-1, 0xFFFFFFFF)\n"},
    };
    for (const auto& c : cases) {
        // The -d comes before the archive name and so belongs to the loader. The value after the
        // archive name is handed to the program.
        const Run run = RunLoader({"-d", "T.kiv", c.arg});
        SCOPED_TRACE(Describe(run.result));
        const std::string& out = run.result.out;
        // The loader's own part comes from the executable (id 121), the program from the archive
        // (entry 1), each request with its block and its probing result.
        for (const std::string& piece : std::vector<std::string>{
                 "CHostControl::GetHostManager\n", "CAssemblyManager::GetAssemblyStore\n",
                 "-------------------------------------------------------------\n<(       0) "
                 "KIVLoaderManager, V=1.0.0.0, C=neutral, P=",
                 ">(     121) KIVLoaderManager, V=1.0.0.0, C=neutral, P=",
                 "CHostControl::SetAppDomainManager\nDefaultAppDomain ID saved\n",
                 "<(       0) Probe, V=0.0.0.0, C=neutral, P=null\nProbing found: (Probe.exe)\n>(  "
                 " "
                 "    1) Probe, V=0.0.0.0, C=neutral, P=null\n*** MATCH ***\n",
                 std::string(c.line)}) {
            // Each piece is looked for by itself anywhere in the output, so this loop says nothing
            // about order. The comparisons below do that.
            EXPECT_NE(out.find(piece), std::string::npos) << piece;
        }
        // The program's output comes between the loader's lines, in order.
        const std::size_t printed = out.find("args=1\n[" + std::string(c.arg) + "]\n");
        // A text that is not found yields npos, the largest position there is. If the program's
        // output were missing, this check would still pass, but the next one would fail because
        // npos is less than nothing.
        EXPECT_LT(out.find("Probing found: (Probe.exe)"), printed);
        EXPECT_LT(printed, out.find(c.line));
        EXPECT_LT(out.find(c.line), out.find("Press Enter to continue."));
        ExpectNothingLeft(run);
    }
}

TEST_F(RunE2E, ConfigurationPrivateFolderAndCultureFolder) {
    const struct {
        const char* what;
        std::optional<std::string> beside;
        std::string greeting;
    } cases[] = {
        {"configuration from inside the archive", std::nullopt, "inside"},
        {"configuration beside the archive", Configuration("beside"), "beside"},
    };
    WriteArchive("Probe.Settings");
    std::filesystem::create_directories(m_sandbox.Work() + "/bin");
    for (const char* beside : {"/Library.dll", "/bin/Library.dll"})
        WriteFile(m_sandbox.Work() + beside, m_images.at("LibraryOnDisk"));
    for (const auto& c : cases) {
        std::filesystem::remove(m_sandbox.Work() + "/Probe.exe.config");
        if (c.beside)
            WriteFile(m_sandbox.Work() + "/Probe.exe.config", *c.beside);
        const Run run = RunLoader({"T.kiv"});
        SCOPED_TRACE(std::string(c.what) + "\n" + Describe(run.result));
        EXPECT_EQ(run.result.out, "greeting=" + c.greeting + "\nlibrary=shelf\nlocation=" +
                                      m_sandbox.Work() + "/bin/Library.dll\nculture=Hallo\n");
        EXPECT_EQ(run.result.exitCode, 0);
        ExpectNothingLeft(run);
    }
}

TEST_F(RunE2E, EntryPointRules) {
    const struct {
        const char* what;
        std::string type;
        int exitCode;
        std::vector<std::string> pieces;  // in debug mode's output
    } cases[] = {
        {"type name in another case", "probe.ECHO", 0, {"args=0\n"}},
        {"missing type",
         "Probe.Nothing",
         1,
         {"#Error:Run Exception executing entry point:\n", "TypeLoadException"}},
        {"public Main", "Probe.PublicMain", 5, {"Return code from EntryPoint was (5, 0x5)\n"}},
        {"Main without parameters", "Probe.NoParameters", 5, {}},
        {"void Main without parameters", "Probe.NoParametersVoid", 8, {"no parameters\n"}},
        {"Main with another parameter",
         "Probe.WrongParameter",
         1,
         {"#Error:Run Exception executing entry point:\n", "MissingMethodException"}},
        {"overloaded Main", "Probe.Overloads", 6, {"the string[] one\n"}},
        {"public and parameterless overloads", "Probe.PublicOverloads", 4, {}},
        {"instance Main",
         "Probe.InstanceMain",
         1,
         {"#Error:Run Exception executing entry point:\n", "MissingMethodException"}},
        {"exception in Main",
         "Probe.Thrower",
         1,
         // The program's own exception, as the runtime's launcher shows it.
         {"#Error:Run Exception executing entry point:\nSystem.InvalidOperationException: boom "
          "from Main ---> System.ArgumentException: inner problem\n",
          "  at Probe.Thrower.Main (System.String[] args)",
          "Return code from EntryPoint was (1, 0x1)\n"}},
    };
    for (const auto& c : cases) {
        WriteArchive(c.type);
        const Run run = RunLoader({"-d", "T.kiv"});
        SCOPED_TRACE(std::string(c.what) + "\n" + Describe(run.result));
        EXPECT_EQ(run.result.exitCode, c.exitCode);
        for (const std::string& piece : c.pieces)
            EXPECT_NE(run.result.out.find(piece), std::string::npos) << piece;
        // Neither the loader's frames nor the wrapper its call of Main would add.
        EXPECT_EQ(run.result.out.find("at KIVLoader."), std::string::npos);
        EXPECT_EQ(run.result.out.find("TargetInvocationException"), std::string::npos);
        ExpectNothingLeft(run);
    }
}

// The same failure as in EntryPointRules, but without -d. The report then goes to standard error
// under a heading, and standard output stays empty because the program threw before printing.
TEST_F(RunE2E, ManagedErrorWithoutDebugIsABoxOnStandardError) {
    WriteArchive("Probe.Thrower");
    const Run run = RunLoader({"T.kiv"});
    SCOPED_TRACE(Describe(run.result));
    EXPECT_EQ(run.result.exitCode, 1);
    EXPECT_EQ(run.result.out, "");
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with this heading. The exception details after it are left open.
    EXPECT_EQ(run.result.err.rfind("[Managed Error]\nRun Exception executing entry point:\n", 0),
              0u);
}

TEST_F(RunE2E, StartAssemblyIsBoundAsTheRuntimeBindsIt) {
    // Probing goes by name, ignoring case. Without a strong name the image found is taken
    // whatever its version or the letter case of its name, as the runtime takes the file it finds;
    // a strong name must be exactly the image's, or the image is refused and the run fails to
    // load its start assembly.
    const struct {
        const char* what;
        std::string assembly;
        std::string probed;
        bool runs;
    } cases[] = {
        {"another version", "Probe, Version=2.0.0.0, Culture=neutral, PublicKeyToken=null",
         "Probing found: (Probe.exe)\n>(       1) Probe, V=0.0.0.0, C=neutral, P=null\n", true},
        {"another letter case", "probe, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
         "Probing found: (probe.exe)\n>(       1) Probe, V=0.0.0.0, C=neutral, P=null\n", true},
        {"a strong name the image lacks",
         "Probe, Version=0.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef",
         "Probing found: (Probe.exe)\n>(       1) Probe, V=0.0.0.0, C=neutral, P=null\n", false},
    };
    for (const auto& c : cases) {
        WriteArchive("Probe.Echo", c.assembly);
        const Run run = RunLoader({"-d", "T.kiv"});
        SCOPED_TRACE(std::string(c.what) + "\n" + Describe(run.result));
        const std::string& out = run.result.out;
        if (c.runs) {
            EXPECT_EQ(run.result.exitCode, 0);
            EXPECT_NE(out.find(c.probed + "*** MATCH ***\n"), std::string::npos);
            EXPECT_NE(out.find("args=0\n"), std::string::npos);
        } else {
            EXPECT_EQ(run.result.exitCode, 1);
            EXPECT_NE(out.find(c.probed + "-----"), std::string::npos);
            EXPECT_EQ(out.find("args="), std::string::npos);
            EXPECT_NE(out.find("#Error:Run Exception executing entry point:\n"
                               "System.IO.FileNotFoundException"),
                      std::string::npos);
            // The report says why the entry found was not taken.
            EXPECT_NE(out.find("\nArchive entry \"Probe.exe\": holds Probe, Version=0.0.0.0, "
                               "Culture=neutral, PublicKeyToken=null, not the " +
                               c.assembly + " asked for\n"),
                      std::string::npos);
        }
        ExpectNothingLeft(run);
    }
}

// Environment.Exit does not return to Main, so the loader never gets a result from the entry point
// and must clean up on another path. The code 3 comes from Exit, where a normal return would have
// given 4.
TEST_F(RunE2E, ExitFromInsideTheProgramStillCleansUp) {
    WriteArchive("Probe.Exits");
    const Run run = RunLoader({"T.kiv"});
    SCOPED_TRACE(Describe(run.result));
    EXPECT_EQ(run.result.exitCode, 3);
    EXPECT_EQ(run.result.out, "exiting\n");
    ExpectNothingLeft(run);
}

TEST_F(RunE2E, ProgramSeesARealProgramStart) {
    WriteArchive("Probe.Entry");
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string commandLine;
    } cases[] = {
        {{}, 0, m_sandbox.Work() + "/Probe.exe"},
        {{"x", "y z"}, 9, m_sandbox.Work() + "/Probe.exe|x|y z"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"T.kiv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Run run = RunLoader(args);
        SCOPED_TRACE(Describe(run.result));
        EXPECT_EQ(run.result.out, "entry=Probe\ncommand line=" + c.commandLine + "\n");
        EXPECT_EQ(run.result.exitCode, c.exitCode);
    }
}

// Probe.Blocks finds the loaded manager assembly and calls its non-public SharedBlock by
// reflection. For the known block, the first line of the payload must equal the domain's
// application name. For the other two names the payload is null, which the program turns into the
// text "null", so the comparison gives False.
TEST_F(RunE2E, SharedBlocksReachTheManagerOrFailWithTheirReason) {
    WriteArchive("Probe.Blocks");
    const Run run = RunLoader({"T.kiv"});
    SCOPED_TRACE(Describe(run.result));
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.result.out,
              "[KIVLoader|app.config.name] failure=0 detail=0 first line is the application "
              "name=True\n"
              "[KIVLoader|no.such.block] failure=1 detail=2 first line is the application "
              "name=False\n"
              "[] failure=1 detail=2 first line is the application name=False\n");
}

TEST_F(RunE2E, ThreadsLoadAssembliesAtOnceUnderCollections) {
    WriteArchive("Probe.Threads");
    // A race may well stay hidden in one run, so ten fresh processes are started. In each, 12
    // threads load six libraries, every thread starting at a different offset: worker 7 begins
    // with Lib2, since (0 + 7) % 6 + 1 is 2.
    for (int round = 0; round < 10; ++round) {
        const Run run = RunLoader({"T.kiv"});
        SCOPED_TRACE("round " + std::to_string(round) + "\n" + Describe(run.result));
        // A deadlock shows up as a timeout. Stopping the test here saves waiting out the limit
        // again in the remaining rounds.
        ASSERT_FALSE(run.result.timedOut);
        EXPECT_EQ(run.result.out, "threads ok\n");
        // The program returns the number of wrong values and of references that differ between
        // threads. Zero means every thread received the same Assembly object for each library.
        EXPECT_EQ(run.result.exitCode, 0);
    }
}

TEST_F(RunE2E, EntryHoldingNoAssemblyIsNotServedAndTheReportSaysWhy) {
    // Probing finds the entry; it holds no assembly, so the store does not serve it and the load
    // fails in the program, whose report names the entry and what is wrong with it.
    WriteArchive("Probe.Broken", kProbeName, {{"Broken.dll", "this is not an assembly"}});
    const Run run = RunLoader({"T.kiv"});
    SCOPED_TRACE(Describe(run.result));
    ASSERT_FALSE(run.result.timedOut);
    EXPECT_EQ(run.result.exitCode, 1);
    EXPECT_EQ(run.result.out, "loading\n");
    EXPECT_NE(
        run.result.err.find("System.IO.FileNotFoundException: Could not load the file "
                            "'Broken, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null'"),
        std::string::npos);
    EXPECT_NE(run.result.err.find("\nArchive entry \"Broken.dll\": not a valid assembly\nRun "
                                  "`kivpack verify T.kiv` or `kivloader -d T.kiv` for details.\n"),
              std::string::npos);
    EXPECT_EQ(run.result.err.find("GetBindingIdentityFromStream"), std::string::npos);
    ExpectNothingLeft(run);
}

// A program nobody here wrote, packed as it ships: the loader must run it as the runtime's own
// launcher does.
TEST(RealProgramE2E, FrameworkToolRunsAsUnderTheRuntimesOwnLauncher) {
    // The path is that of a Mono installation. Where the tool is absent the test is skipped, not
    // failed.
    const std::string tool = "/usr/lib/mono/4.5/monop.exe";
    if (!std::filesystem::exists(tool))
        GTEST_SKIP() << tool << " is not installed";
    // This test does not use the fixture, so it needs its own sandbox and has to install the
    // loader itself.
    LoaderSandbox sandbox;
    sandbox.InstallLoader();
    const std::string work = sandbox.Work();
    std::filesystem::copy_file(tool, work + "/monop.exe");

    // The manifest names the program by its full display name, which the runtime tells.
    CSharpBuild namer;
    // Write is used instead of WriteLine, so the output is the bare name and can go straight into
    // the manifest's attribute without trimming.
    namer.sources = {
        "class N { static void Main(string[] a) { System.Console.Write("
        "System.Reflection.AssemblyName.GetAssemblyName(a[0]).FullName); } }"};
    namer.output = sandbox.Folder() / "name.exe";
    CompileCSharp(namer);
    const ProcessResult name = RunProcess({KIV_MONO, namer.output, work + "/monop.exe"});
    // Stops the test at once, because without the name the manifest below would be useless and
    // each comparison would fail for the wrong reason.
    ASSERT_EQ(name.exitCode, 0) << name.err;
    // This manifest has no AppConfig and the archive no configuration entry, so the launch is also
    // tried without one.
    WriteZip(work + "/monop.kiv",
             {{"monop.kiv.manifest",
               "<KIVLoader><Start Assembly=\"" + name.out + "\" Type=\"MonoP\"/></KIVLoader>"},
              {"monop.exe", ReadFile(work + "/monop.exe")}});

    // One type is looked up directly and one through an additional reference, whose leading dash
    // must reach the tool and not be read as a loader option. The last name is meant to match no
    // type, to compare the failure path as well.
    const std::vector<std::string> cases[] = {
        {"System.Object"},
        {"-r:System.Xml", "System.Xml.XmlReader"},
        {"NoSuch.Type"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> loaderArgs = {"monop.kiv"};
        loaderArgs.insert(loaderArgs.end(), args.begin(), args.end());
        std::vector<std::string> monoArgs = {KIV_MONO, work + "/monop.exe"};
        monoArgs.insert(monoArgs.end(), args.begin(), args.end());
        ProcessOptions inWork;
        // The runtime's own launcher runs in the work folder too, so a difference in the current
        // directory cannot be the cause of differing output.
        inWork.workingDirectory = work;
        const ProcessResult expected = RunProcess(monoArgs, inWork);
        const ProcessResult loaded = sandbox.Run(loaderArgs);
        SCOPED_TRACE(args.front() + "\nmono: " + Describe(expected) +
                     "\nkivloader: " + Describe(loaded));
        // Guards the comparison itself: two runs that both print nothing would be equal and prove
        // nothing.
        EXPECT_FALSE(expected.out.empty());
        EXPECT_EQ(loaded.out, expected.out);
        EXPECT_EQ(loaded.err, expected.err);
        EXPECT_EQ(loaded.exitCode, expected.exitCode);
    }
}

}  // namespace
