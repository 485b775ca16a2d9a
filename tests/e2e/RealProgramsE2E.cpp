// What real programs do, run from an archive and compared with the same files run unpacked under
// the runtime's own launcher: application domains, their evidence and their memory, resolve
// handlers of the program's own, library maps, the folder a program stands in and the folder it
// runs in, and which shipped assemblies bind to the references of a program built against others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/CSharp.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// One program with an entry type per scenario (the manifest picks the type). Paths are printed
// relative to the application base, so that a run from the archive and a run of the unpacked
// files print the same.
const char kRealSource[] = R"(
using System;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Security.Policy;

namespace Real
{
    public class Worker : MarshalByRefObject
    {
        public string Run()
        {
            return AppDomain.CurrentDomain.FriendlyName + ":" + Plug.Thing.Name();
        }

        public int LoadBig()
        {
            Assembly big = Assembly.Load("Big");
            using (Stream blob = big.GetManifestResourceStream("blob"))
                return (int)blob.Length;
        }
    }

    public static class Paths
    {
        public static string Relative(string path)
        {
            string root = AppDomain.CurrentDomain.BaseDirectory;
            return path != null && path.StartsWith(root) ? "<base>/" + path.Substring(root.Length) : path;
        }

        public static string Hex(byte[] bytes)
        {
            return BitConverter.ToString(bytes).Replace("-", "");
        }
    }

    public static class Domains
    {
        public static int Main(string[] args)
        {
            AppDomain second = AppDomain.CreateDomain("second");
            Worker worker = (Worker)second.CreateInstanceAndUnwrap(typeof(Worker).Assembly.FullName, "Real.Worker");
            Console.WriteLine("ran in " + worker.Run());
            AppDomain.Unload(second);

            // The default domain's evidence is the start assembly's, with the hash of its image.
            Console.WriteLine("hash " + Paths.Hex(HashOf(AppDomain.CurrentDomain.Evidence).SHA1));
            Console.WriteLine("library hash " + Paths.Hex(HashOf(typeof(Plug.Thing).Assembly.Evidence).SHA1));
            return 3;
        }

        static Hash HashOf(Evidence evidence)
        {
            System.Collections.IEnumerator host = evidence.GetHostEnumerator();
            while (host.MoveNext())
            {
                Hash hash = host.Current as Hash;
                if (hash != null)
                    return hash;
            }
            return null;
        }
    }

    public static class Memory
    {
        public static int Main(string[] args)
        {
            int loads = int.Parse(args[0]);
            long size = 0;
            for (int i = 0; i < loads; i++)
            {
                AppDomain domain = AppDomain.CreateDomain("load" + i);
                Worker worker = (Worker)domain.CreateInstanceAndUnwrap(typeof(Worker).Assembly.FullName, "Real.Worker");
                size = worker.LoadBig();
                AppDomain.Unload(domain);
            }
            foreach (string line in File.ReadAllLines("/proc/self/status"))
                if (line.StartsWith("VmHWM:"))
                    Console.WriteLine(line.Substring(6).Trim().Split(' ')[0]);
            return size > 0 ? 0 : 1;
        }
    }

    public static class Calls
    {
        public static int Main(string[] args)
        {
            AppDomain second = AppDomain.CreateDomain("second");
            Worker worker = (Worker)second.CreateInstanceAndUnwrap(typeof(Worker).Assembly.FullName, "Real.Worker");
            int calls = int.Parse(args[0]);
            for (int i = 0; i < calls; i++)
                worker.Run();
            return 0;
        }
    }

    public static class Resolve
    {
        public static int Main(string[] args)
        {
            AppDomain.CurrentDomain.AssemblyResolve += delegate(object sender, ResolveEventArgs e) {
                Console.WriteLine("asked for " + e.Name);
                string file = Path.Combine(AppDomain.CurrentDomain.BaseDirectory, "extra/" + e.Name.Split(',')[0] + ".dll");
                return File.Exists(file) ? Assembly.LoadFrom(file) : null;
            };
            Console.WriteLine("got " + Assembly.Load("Extra").GetName().Name);
            try
            {
                Assembly.Load("Missing");
            }
            catch (FileNotFoundException)
            {
                Console.WriteLine("Missing not found");
            }
            AssemblyName byCodeBase = new AssemblyName("Extra2");
            byCodeBase.CodeBase = Path.Combine(AppDomain.CurrentDomain.BaseDirectory, "extra/Extra2.dll");
            Console.WriteLine("code base " + Assembly.Load(byCodeBase).GetName().Name);
            return 0;
        }
    }

    public static class Native
    {
        [DllImport("kiv-main-mapped")]
        static extern int getpid();

        public static int Main(string[] args)
        {
            int pid = System.Diagnostics.Process.GetCurrentProcess().Id;
            Console.WriteLine("main map " + (getpid() == pid));
            try
            {
                Console.WriteLine("library map " + (Mapped.Calls.Pid() == pid));
            }
            catch (DllNotFoundException)
            {
                Console.WriteLine("library map missing");
            }
            return 0;
        }
    }

    public static class Beside
    {
        static void Main()
        {
            Assembly entry = Assembly.GetEntryAssembly();
            Console.WriteLine("location " + Paths.Relative(entry.Location));
            Console.WriteLine("code base " + Paths.Relative(new Uri(entry.CodeBase).LocalPath));
            Console.WriteLine("library " + Paths.Relative(typeof(Plug.Thing).Assembly.Location));
            Console.WriteLine("configuration " + Paths.Relative(AppDomain.CurrentDomain.SetupInformation.ConfigurationFile));
            Console.WriteLine("load from location " + object.ReferenceEquals(Assembly.LoadFrom(entry.Location), entry));

            string settings = Path.Combine(Path.GetDirectoryName(entry.Location), "settings.txt");
            File.WriteAllText(settings, "kept");
            Console.WriteLine("settings " + File.ReadAllText(settings));
            File.Delete(settings);
        }
    }

    public static class Folder
    {
        public static int Main(string[] args)
        {
            Console.WriteLine("folder " + Path.GetFileName(Environment.CurrentDirectory));
            Console.WriteLine("read " + (File.Exists(args[0]) ? File.ReadAllText(args[0]) : "nothing"));
            return 0;
        }
    }
}
)";

const char kRealName[] = "Real, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";

// The program's configuration: its private folder, and the start assembly's own library map.
const char kRealConfig[] = R"(<?xml version="1.0"?>
<configuration>
  <dllmap dll="kiv-main-mapped" target="libc.so.6"/>
  <runtime>
    <assemblyBinding xmlns="urn:schemas-microsoft-com:asm.v1">
      <probing privatePath="lib"/>
    </assemblyBinding>
  </runtime>
</configuration>
)";

const char kMappedConfig[] = R"(<configuration>
  <dllmap dll="kiv-mapped" target="libc.so.6"/>
</configuration>
)";

class RealProgramsE2E : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        m_folder = new TempDir;
        auto library = [](const std::string& name, const std::string& source,
                          std::vector<std::string> extra = {}) {
            CSharpBuild build;
            build.sources = {source};
            build.output = *m_folder / (name + ".dll");
            build.library = true;
            build.extraArguments = std::move(extra);
            CompileCSharp(build);
            return ReadFile(build.output);
        };
        m_files["Plug.dll"] = library("Plug",
                                      "namespace Plug { public static class Thing {"
                                      " public static string Name() { return \"plug\"; } } }");
        m_files["Mapped.dll"] = library(
            "Mapped",
            "namespace Mapped { public static class Calls {"
            " [System.Runtime.InteropServices.DllImport(\"kiv-mapped\")]"
            " static extern int getpid(); public static int Pid() { return getpid(); } } }");
        // A library of about 3 MB, as large as the real ones that showed the growth.
        std::string blob(3 << 20, '\0');
        for (std::size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<char>((i * 2654435761u) >> 13);
        WriteFile(*m_folder / "blob", blob);
        m_files["lib/Big.dll"] = library("Big", "namespace Big { public static class Item { } }",
                                         {"-resource:" + (*m_folder / "blob") + ",blob"});
        m_extra["extra/Extra.dll"] = library("Extra", "namespace Extra { public class A { } }");
        m_extra["extra/Extra2.dll"] = library("Extra2", "namespace Extra2 { public class A { } }");

        CSharpBuild real;
        real.sources = {kRealSource};
        real.output = *m_folder / "Real.exe";
        real.references = {*m_folder / "Plug.dll", *m_folder / "Mapped.dll"};
        real.extraArguments = {"-main:Real.Domains"};
        CompileCSharp(real);
        m_files["Real.exe"] = ReadFile(real.output);
        m_files["Real.exe.config"] = kRealConfig;
        m_files["Mapped.dll.config"] = kMappedConfig;
    }
    static void TearDownTestSuite() {
        delete m_folder;
        m_folder = nullptr;
    }

    void SetUp() override { m_sandbox.InstallLoader(); }

    // The program's files as an archive T.kiv in the work folder (with a manifest naming `type`
    // and `startAttributes`), less the entries named in `leaveOut`; the files that are not packed
    // (extra/) beside it.
    void WriteArchive(const std::string& type, const std::string& startAttributes = "",
                      const std::vector<std::string>& leaveOut = {}) const {
        std::vector<ZipEntry> entries = {
            {"T.kiv.manifest", "<KIVLoader><Start Assembly=\"" + std::string(kRealName) +
                                   "\" Type=\"" + type + "\" " + startAttributes +
                                   "/></KIVLoader>"}};
        for (const auto& [name, bytes] : m_files) {
            if (std::find(leaveOut.begin(), leaveOut.end(), name) == leaveOut.end())
                entries.push_back({name, bytes});
        }
        WriteZip(m_sandbox.Work() + "/T.kiv", entries);
        WriteFolder(m_sandbox.Work(), m_extra);
    }

    // The same files unpacked into `folder` (less those named in `leaveOut`).
    static void WriteUnpacked(const std::string& folder, const std::vector<std::string>& leaveOut) {
        std::filesystem::remove_all(folder);
        std::map<std::string, std::string> files = m_files;
        for (const std::string& name : leaveOut)
            files.erase(name);
        WriteFolder(folder, files);
        WriteFolder(folder, m_extra);
    }

    // The keys are paths below `folder`: for "lib/Big.dll" the folder lib is made first, and for
    // "Plug.dll" just `folder` itself. Files that exist are written again.
    static void WriteFolder(const std::string& folder,
                            const std::map<std::string, std::string>& files) {
        for (const auto& [name, bytes] : files) {
            std::filesystem::create_directories(
                std::filesystem::path(folder + "/" + name).parent_path());
            WriteFile(folder + "/" + name, bytes);
        }
    }

    ProcessResult RunLoader(const std::vector<std::string>& args,
                            ProcessOptions options = {}) const {
        options.timeoutSeconds = 120;
        return m_sandbox.Run(args, options);
    }

    // `type`'s Main run with `args` under the runtime's own launcher, the unpacked program's
    // folder being the current one.
    ProcessResult RunUnpacked(const std::string& type, const std::vector<std::string>& args,
                              const std::vector<std::string>& leaveOut) const {
        const std::string unpacked = m_sandbox.Folder() / "unpacked";
        WriteUnpacked(unpacked, leaveOut);
        // The runtime's launcher runs the type compiled as the entry point: recompile with this
        // one (same sources and references, so the same image apart from the entry point).
        CSharpBuild real;
        real.sources = {kRealSource};
        real.output = unpacked + "/Real.exe";
        real.references = {unpacked + "/Plug.dll", unpacked + "/Mapped.dll"};
        real.extraArguments = {"-main:" + type};
        CompileCSharp(real);
        std::vector<std::string> argv = {KIV_MONO, unpacked + "/Real.exe"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options;
        options.workingDirectory = unpacked;
        return RunProcess(argv, options);
    }

    LoaderSandbox m_sandbox;
    static inline TempDir* m_folder = nullptr;
    static inline std::map<std::string, std::string> m_files;  // what the archive holds
    static inline std::map<std::string, std::string> m_extra;  // files beside it
};

// Lines that name the start assembly's own image differ between the two runs only by its hash,
// which is of the image each run loaded (the unpacked one is compiled with its own entry point).
std::string WithoutStartHash(const std::string& out) {
    // "library hash " holds the same word, so a hit counts only at the start of a line. In "ran in
    // second:plug\nhash AB\nlibrary hash CD\n" the first hit is at 19, after a newline, and the
    // result keeps the library's hash: "hash <start image>\nlibrary hash CD\n". Real.Domains
    // prints the start assembly's hash first, which is why looking at the first hit is enough.
    const std::size_t at = out.find("hash ");
    if (at != 0 && (at == std::string::npos || out[at - 1] != '\n'))
        return out;
    // The hash line has to end in a newline, as WriteLine gives it; substr throws if none follows.
    const std::size_t end = out.find('\n', at);
    return out.substr(0, at) + "hash <start image>" + out.substr(end);
}

TEST_F(RealProgramsE2E, RunAsTheUnpackedProgramRuns) {
    // Each row is one entry type of Real.exe, with the arguments for its Main. The first member is
    // a string so that it can be joined into the manifest and the trace.
    const struct {
        std::string type;
        std::vector<std::string> args;
        // Compared with the start of the loader's output only, as Real.Domains goes on with two
        // hashes that cannot be written down here. The rest is covered by the comparison with the
        // unpacked run.
        std::string expected;  // what both runs print
        int exitCode;
        // The default lets the rows that leave nothing out end after the exit code.
        std::vector<std::string> leaveOut = {};  // files neither run has
    } cases[] = {
        {"Real.Domains", {}, "ran in second:plug\n", 3},
        {"Real.Resolve",
         {},
         "asked for Extra\ngot Extra\nasked for Missing\nMissing not found\nasked for Extra2\n"
         "code base Extra2\n",
         0},
        {"Real.Native", {}, "main map True\nlibrary map True\n", 0},
        // Without a configuration, the configuration file is named where the program's own
        // would be.
        {"Real.Beside",
         {},
         "location <base>/Real.exe\ncode base <base>/Real.exe\nlibrary <base>/Plug.dll\n"
         "configuration <base>/Real.exe.config\nload from location True\nsettings kept\n",
         0,
         {"Real.exe.config"}},
    };
    for (const auto& c : cases) {
        // Writes T.kiv over the archive of the row before, in the folder the loader's run starts
        // in, so the plain name "T.kiv" finds it.
        WriteArchive(c.type, "", c.leaveOut);
        std::vector<std::string> args = {"T.kiv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult loaded = RunLoader(args);
        const ProcessResult unpacked = RunUnpacked(c.type, c.args, c.leaveOut);
        SCOPED_TRACE(c.type + "\nkivloader: " + Describe(loaded) + "\nmono: " + Describe(unpacked));
        // Checking the literal text first means that two runs which fail alike do not pass as
        // equal.
        EXPECT_EQ(loaded.out.rfind(c.expected, 0), 0u);
        EXPECT_EQ(loaded.exitCode, c.exitCode);
        // The loader may add nothing of its own to standard error; what the runtime's launcher
        // writes there is not compared.
        EXPECT_EQ(loaded.err, "");
        // The start assembly's hash is masked on both sides because RunUnpacked compiles its own
        // image. The library's hash stays in, since both runs load the same bytes of Plug.dll.
        EXPECT_EQ(WithoutStartHash(loaded.out), WithoutStartHash(unpacked.out));
        EXPECT_EQ(loaded.exitCode, unpacked.exitCode);
    }
}

TEST_F(RealProgramsE2E, EvidenceHashesTheServedBytes) {
    WriteArchive("Real.Domains");
    const ProcessResult loaded = RunLoader({"T.kiv"});
    SCOPED_TRACE(Describe(loaded));
    // The hash of the image that was served: the one compiled with Real.Domains as its entry.
    const ProcessResult sha1 = RunProcess({"/usr/bin/sha1sum", *m_folder / "Real.exe"});
    const ProcessResult libSha1 = RunProcess({"/usr/bin/sha1sum", *m_folder / "Plug.dll"});
    auto upper = [](std::string hex) {
        hex = hex.substr(0, 40);
        for (char& ch : hex)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return hex;
    };
    EXPECT_NE(loaded.out.find("\nhash " + upper(sha1.out) + "\n"), std::string::npos);
    EXPECT_NE(loaded.out.find("\nlibrary hash " + upper(libSha1.out) + "\n"), std::string::npos);
}

// The archive keeps Real.exe.config, so the program's own map still works while the library's
// import finds no map. Real.Native catches the DllNotFoundException, which is why the exit code
// stays 0.
TEST_F(RealProgramsE2E, LibraryMapComesFromTheEntrysOwnConfiguration) {
    WriteArchive("Real.Native", "", {"Mapped.dll.config"});
    const ProcessResult loaded = RunLoader({"T.kiv"});
    SCOPED_TRACE(Describe(loaded));
    EXPECT_EQ(loaded.out, "main map True\nlibrary map missing\n");
    EXPECT_EQ(loaded.exitCode, 0);
}

// Each round of Real.Memory makes a domain, loads the 3 MB library in it and unloads the domain.
// If the images stayed in memory, 200 rounds would need some 600 MB more than one.
TEST_F(RealProgramsE2E, DomainsLoadingALargeLibraryKeepMemoryFlat) {
    if (kLoaderSanitized)
        GTEST_SKIP() << "the memory of a sanitizer build is the sanitizer's";
    WriteArchive("Real.Memory");
    // Real.Memory prints the peak resident size that the kernel keeps for the process, in kB, so a
    // high point in the middle of the run counts even if the memory was given back.
    auto peakKilobytes = [&](const std::string& loads) {
        const ProcessResult run = RunLoader({"T.kiv", loads});
        EXPECT_EQ(run.exitCode, 0) << Describe(run);
        // The zero in front turns empty output into 0 instead of an exception from stol, and the
        // check of `once` below then fails. It does not change a real figure: "05120" is read as
        // 5120 in base ten.
        return std::stol("0" + run.out);
    };
    const long once = peakKilobytes("1");
    const long often = peakKilobytes("200");
    // A measurement that failed reads as 0, and a difference of two zeros would pass the limit
    // below.
    EXPECT_GT(once, 0);
    // The limit is 10 MB for 199 more loads, room for about three copies of the library, so
    // keeping even a small share of them fails.
    EXPECT_LT(often - once, 10 * 1024)
        << "1 load: " << once << " kB, 200 loads: " << often << " kB";
}

TEST_F(RealProgramsE2E, CallsIntoAnotherDomainReuseTheLoadedImages) {
    // Each call into the second domain may make the runtime ask for the archive's assemblies
    // again; the answer is the image it already has, which it then keeps for that domain.
    WriteArchive("Real.Calls");
    // Counts how often the text " served again: " appears in the output of a run with -d, for the
    // given number of calls into the second domain.
    auto requests = [&](const std::string& calls) {
        ProcessOptions options;
        options.input = "\n";
        const ProcessResult run = RunLoader({"-d", "T.kiv", calls}, options);
        EXPECT_EQ(run.exitCode, 0) << Describe(run);
        int count = 0;
        // The search goes on one character after the last hit, so each hit is counted once and the
        // loop moves forward until nothing is found.
        for (std::size_t at = run.out.find(" served again: "); at != std::string::npos;
             at = run.out.find(" served again: ", at + 1))
            ++count;
        return count;
    };
    // The count for a few calls is the base line. It must be above 0: if the text no longer
    // appeared, the comparison below would be 0 with 0 and prove nothing.
    const int few = requests("5");
    EXPECT_GT(few, 0);
    // Ten times the calls with the same count means that the requests come from setting up the
    // domain and not from the calls made into it.
    EXPECT_EQ(requests("50"), few);
}

TEST_F(RealProgramsE2E, WorkingFolderOfTheManifest) {
    // The user stands in "caller", where the argument's file is; the archive's folder holds a
    // file of the same name.
    const std::string caller = m_sandbox.Folder() / "caller";
    std::filesystem::create_directories(caller);
    WriteFile(caller + "/input.txt", "the caller's");
    WriteFile(m_sandbox.Work() + "/input.txt", "the archive's");
    const struct {
        std::string attributes;
        std::string out;
    } cases[] = {
        {"", "folder work\nread the archive's\n"},
        {"WorkingFolder=\"Archive\"", "folder work\nread the archive's\n"},
        {"WorkingFolder=\"Caller\"", "folder caller\nread the caller's\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        WriteArchive("Real.Folder", c.attributes);
        ProcessOptions inCaller;
        inCaller.workingDirectory = caller;
        const ProcessResult run = RunLoader({"../work/T.kiv", "input.txt"}, inCaller);
        EXPECT_EQ(run.out, c.out) << Describe(run);
        EXPECT_EQ(run.exitCode, 0);
    }
}

// A program built against Lib 1.0.0.0 and the strong-named Signed 1.0.0.0, shipped with Lib
// 2.0.0.0 in its private folder, Signed 2.0.0.0 under the same key, and a French satellite of
// version 1.0.0.9 beside its own 1.0.0.0.
const char kBoundSource[] = R"(
using System;
using System.Globalization;
using System.IO;
using System.Reflection;
using System.Resources;
[assembly: AssemblyVersion("1.0.0.0")]

static class Bound
{
    static string Relative(string path)
    {
        string root = AppDomain.CurrentDomain.BaseDirectory;
        return path.StartsWith(root) ? "<base>/" + path.Substring(root.Length) : path;
    }

    // Compiled apart from Main, so that the reference is bound inside Main's try.
    [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
    static string SignedName()
    {
        return Signed.Item.Self().FullName;
    }

    static int Main(string[] args)
    {
        if (args[0] == "satellite")
        {
            ResourceManager texts = new ResourceManager("App.Strings", typeof(Bound).Assembly);
            Console.WriteLine("[fr] " + texts.GetString("Hello", new CultureInfo("fr")));
            Assembly satellite = typeof(Bound).Assembly.GetSatelliteAssembly(new CultureInfo("fr"));
            Console.WriteLine(satellite.FullName + " at " + Relative(satellite.Location));
        }
        else if (args[0] == "library")
        {
            Assembly lib = Lib.Item.Self();
            Console.WriteLine(lib.FullName + " at " + Relative(lib.Location));
        }
        else
        {
            try
            {
                Console.WriteLine(SignedName());
            }
            catch (FileNotFoundException e)
            {
                Console.WriteLine("not bound: " + e.FileName);
            }
        }
        return 0;
    }
}
)";

const char kBoundConfig[] = R"(<configuration>
  <runtime>
    <assemblyBinding xmlns="urn:schemas-microsoft-com:asm.v1">
      <probing privatePath="lib"/>
    </assemblyBinding>
  </runtime>
</configuration>
)";

class BindingE2E : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        m_folder = new TempDir;
        const TempDir& folder = *m_folder;
        GenerateStrongNameKey(folder / "key.snk");
        // Version `version` of library `name` (signed when `key`), built into `subfolder`.
        auto library = [&](const std::string& name, const std::string& version,
                           const std::string& subfolder, bool key) {
            std::filesystem::create_directories(folder / subfolder);
            CSharpBuild build;
            build.sources = {"[assembly: System.Reflection.AssemblyVersion(\"" + version +
                             "\")]\nnamespace " + name +
                             " { public static class Item { public static "
                             "System.Reflection.Assembly Self() { return typeof(Item).Assembly; "
                             "} } }"};
            build.output = folder / (subfolder + "/" + name + ".dll");
            build.library = true;
            build.keyFile = key ? folder / "key.snk" : "";
            CompileCSharp(build);
            return ReadFile(build.output);
        };
        library("Lib", "1.0.0.0", "built", false);
        library("Signed", "1.0.0.0", "built", true);
        m_files["lib/Lib.dll"] = library("Lib", "2.0.0.0", "shipped", false);
        m_files["Signed.dll"] = library("Signed", "2.0.0.0", "shipped", true);

        // The neutral texts in the program, the French ones in its satellite.
        CSharpBuild writer;
        writer.sources = {
            "class W { static void Main(string[] a) {"
            " using (var w = new System.Resources.ResourceWriter(a[0]))"
            " w.AddResource(\"Hello\", a[1]); } }"};
        writer.output = folder / "writer.exe";
        CompileCSharp(writer);
        for (const auto& [file, text] : {std::pair{"App.Strings.resources", "Hello"},
                                         std::pair{"App.Strings.fr.resources", "Bonjour"}}) {
            const ProcessResult written =
                RunProcess({KIV_MONO, writer.output, folder / file, text});
            ASSERT_EQ(written.exitCode, 0) << written.err;
        }
        CSharpBuild satellite;
        satellite.sources = {
            "[assembly: System.Reflection.AssemblyVersion(\"1.0.0.9\")]\n"
            "[assembly: System.Reflection.AssemblyCulture(\"fr\")]"};
        satellite.output = folder / "App.resources.dll";
        satellite.library = true;
        satellite.extraArguments = {"-resource:" + (folder / "App.Strings.fr.resources")};
        CompileCSharp(satellite);
        m_files["fr/App.resources.dll"] = ReadFile(satellite.output);

        CSharpBuild app;
        app.sources = {kBoundSource};
        app.output = folder / "App.exe";
        app.references = {folder / "built/Lib.dll", folder / "built/Signed.dll"};
        app.extraArguments = {"-resource:" + (folder / "App.Strings.resources")};
        CompileCSharp(app);
        m_files["App.exe"] = ReadFile(app.output);
        m_files["App.exe.config"] = kBoundConfig;
    }
    static void TearDownTestSuite() {
        delete m_folder;
        m_folder = nullptr;
    }

    void SetUp() override { m_sandbox.InstallLoader(); }

    LoaderSandbox m_sandbox;
    static inline TempDir* m_folder = nullptr;
    static inline std::map<std::string, std::string> m_files;
};

TEST_F(BindingE2E, ShippedAssembliesBindAsTheUnpackedProgramBindsThem) {
    std::vector<ZipEntry> entries = {
        {"T.kiv.manifest",
         "<KIVLoader><Start Assembly=\"App, Version=1.0.0.0, Culture=neutral, "
         "PublicKeyToken=null\" Type=\"Bound\"/></KIVLoader>"}};
    const std::string unpacked = m_sandbox.Folder() / "unpacked";
    for (const auto& [name, bytes] : m_files) {
        entries.push_back({name, bytes});
        std::filesystem::create_directories(
            std::filesystem::path(unpacked + "/" + name).parent_path());
        WriteFile(unpacked + "/" + name, bytes);
    }
    WriteZip(m_sandbox.Work() + "/T.kiv", entries);

    const struct {
        std::string scenario;
        std::string loaded;    // what the loader's run prints
        std::string unpacked;  // what the runtime's own launcher prints for the unpacked files
    } cases[] = {
        // A satellite of another version than its main assembly.
        {"satellite",
         "[fr] Bonjour\nApp.resources, Version=1.0.0.9, Culture=fr, PublicKeyToken=null at "
         "<base>/fr/App.resources.dll\n",
         "same"},
        // A library without a strong name of another version than referenced, in the private
        // folder: the request "Lib" finds the entry "lib/Lib.dll", which keeps its letter case.
        {"library",
         "Lib, Version=2.0.0.0, Culture=neutral, PublicKeyToken=null at <base>/lib/Lib.dll\n",
         "same"},
        // A strong name is bound exactly, where the runtime takes the file it finds.
        {"signed", "not bound: Signed, Version=1.0.0.0, Culture=neutral, PublicKeyToken=",
         "Signed, Version=2.0.0.0, Culture=neutral, PublicKeyToken="},
    };
    for (const auto& c : cases) {
        const ProcessResult loaded = m_sandbox.Run({"T.kiv", c.scenario});
        ProcessOptions inUnpacked;
        inUnpacked.workingDirectory = unpacked;
        const ProcessResult mono =
            RunProcess({KIV_MONO, unpacked + "/App.exe", c.scenario}, inUnpacked);
        SCOPED_TRACE(c.scenario + "\nkivloader: " + Describe(loaded) + "\nmono: " + Describe(mono));
        EXPECT_EQ(loaded.exitCode, 0);
        EXPECT_EQ(mono.exitCode, 0);
        EXPECT_EQ(loaded.err, "");
        EXPECT_EQ(loaded.out.rfind(c.loaded, 0), 0u);
        if (c.unpacked == "same")
            EXPECT_EQ(loaded.out, mono.out);
        else
            EXPECT_EQ(mono.out.rfind(c.unpacked, 0), 0u);
    }
}

}  // namespace
