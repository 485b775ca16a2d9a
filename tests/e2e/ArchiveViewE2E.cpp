// A packed program sees its archive as if it were unpacked into the archive's folder: data files,
// plugin folders scanned and loaded by path, a native library, files it writes and its saved
// configuration; compared with the same files unpacked and run by the runtime's own launcher.
// And what an archive must never show: names that leave the folder, damaged entries as files.
#include <gtest/gtest.h>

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

// Paths are printed relative to the application base, so that both runs print the same.
const char kViewSource[] = R"(
using System;
using System.Configuration;
using System.Diagnostics;
using System.IO;
using System.IO.MemoryMappedFiles;
using System.Reflection;
using System.Runtime.InteropServices;

static class View
{
    static string Base { get { return AppDomain.CurrentDomain.BaseDirectory; } }

    static string Relative(string path)
    {
        return path.StartsWith(Base) ? "<base>/" + path.Substring(Base.Length) : path;
    }

    [DllImport("native/libviewtest.so")]
    static extern int view_answer();

    [DllImport("libc", EntryPoint = "open")]
    static extern int open_file(string path, int flags);

    [DllImport("libc", EntryPoint = "close")]
    static extern int close_file(int fd);

    static int Main(string[] args)
    {
        switch (args[0])
        {
        case "read":
            string data = Path.Combine(Base, "data/hello.txt");
            Console.WriteLine("exists " + File.Exists(data) + " " + Directory.Exists(Path.Combine(Base, "data")));
            Console.WriteLine("length " + new FileInfo(data).Length);
            Console.WriteLine("text " + File.ReadAllText(data).Trim());
            using (FileStream first = File.OpenRead(data))
            using (FileStream second = File.OpenRead(data))
            {
                first.Seek(6, SeekOrigin.Begin);
                Console.WriteLine("seek " + (char)first.ReadByte() + (char)second.ReadByte());
            }
            foreach (string entry in Sorted(Directory.GetFileSystemEntries(Path.Combine(Base, "data"))))
                Console.WriteLine("entry " + Relative(entry));
            Console.WriteLine("missing " + File.Exists(Path.Combine(Base, "data/none.txt")));
            return 0;
        case "plugins":
            // Each plugin by its path before anything loads it by name.
            foreach (string file in Sorted(Directory.GetFiles(Path.Combine(Base, "plugins"), "*.dll")))
            {
                Assembly plugin = Assembly.LoadFrom(file);
                Console.WriteLine("plugin " + plugin.GetName().Name + " at " + Relative(plugin.Location) + " says " +
                                  plugin.GetType("Plugin").GetMethod("Name").Invoke(null, null));
            }
            string other = Path.Combine(Base, "plugins/PlugB.dll");
            Console.WriteLine("name " + AssemblyName.GetAssemblyName(other).Name);
            Console.WriteLine("same by name " + object.ReferenceEquals(Assembly.Load("PlugA"), Assembly.LoadFrom(Path.Combine(Base, "plugins/PlugA.dll"))));
            Console.WriteLine("load file " + Assembly.LoadFile(other).GetName().Name);
            return 0;
        case "native":
            Console.WriteLine("native " + view_answer());
            int fd = open_file(Path.Combine(Base, "data/hello.txt"), 0);
            Console.WriteLine("libc open " + (fd >= 0) + " " + close_file(fd));
            return 0;
        case "write":
            string log = Path.Combine(Base, "data/log.txt");
            File.AppendAllText(log, "run\n");
            Console.WriteLine("log " + File.ReadAllText(log).Replace("\n", "|"));
            File.WriteAllText(Path.Combine(Base, "plugins/new.txt"), "new");
            Console.WriteLine("new " + File.ReadAllText(Path.Combine(Base, "plugins/new.txt")));
            Configuration config = ConfigurationManager.OpenExeConfiguration(ConfigurationUserLevel.None);
            KeyValueConfigurationElement runs = config.AppSettings.Settings["runs"];
            Console.WriteLine("runs " + (runs == null ? "none" : runs.Value));
            if (runs == null)
                config.AppSettings.Settings.Add("runs", "1");
            else
                runs.Value = (int.Parse(runs.Value) + 1).ToString();
            config.Save();
            return 0;
        case "truncated":
            // What the program mapped (a packed file, a native library) stays readable while
            // another process cuts the archive short; what it had not read yet fails to read.
            string archive = Path.Combine(Base, "View.kiv");
            using (MemoryMappedFile mapped = MemoryMappedFile.CreateFromFile(
                       Path.Combine(Base, "data/hello.txt"), FileMode.Open, null, 0, MemoryMappedFileAccess.Read))
            using (MemoryMappedViewAccessor bytes = mapped.CreateViewAccessor(0, 0, MemoryMappedFileAccess.Read))
            {
                Console.WriteLine("native " + view_answer() + " mapped " + (char)bytes.ReadByte(0));
                long half = new FileInfo(archive).Length / 2;
                Process.Start("/usr/bin/truncate", "-s " + half + " \"" + archive + "\"").WaitForExit();
                Console.WriteLine("cut " + (new FileInfo(archive).Length == half));
                Console.WriteLine("native " + view_answer() + " mapped " + (char)bytes.ReadByte(6));
            }
            try
            {
                File.ReadAllBytes(Path.Combine(Base, "late.bin"));
                Console.WriteLine("late.bin read");
            }
            catch (IOException)
            {
                // Not found (its record went with the directory) or not readable (its data did).
                Console.WriteLine("late.bin unreadable");
            }
            return 0;
        case "hostile":
            foreach (string entry in Sorted(Directory.GetFileSystemEntries(Base)))
                Console.WriteLine("entry " + Relative(entry));
            Console.WriteLine("outside " + File.Exists(Path.Combine(Base, "../outside.txt")));
            foreach (string name in new string[] { "damaged.txt", "bomb.bin" })
            {
                try
                {
                    File.ReadAllBytes(Path.Combine(Base, name));
                    Console.WriteLine(name + " read");
                }
                catch (IOException e)
                {
                    Console.WriteLine(name + " " + e.GetType().Name);
                }
            }
            foreach (string line in File.ReadAllLines("/proc/self/status"))
                if (line.StartsWith("VmHWM:"))
                    Console.WriteLine("peak below 100 MB " + (long.Parse(line.Substring(6).Trim().Split(' ')[0]) < 100 * 1024));
            return 0;
        }
        return 1;
    }

    static string[] Sorted(string[] items)
    {
        Array.Sort(items, StringComparer.Ordinal);
        return items;
    }
}
)";

const char kViewConfig[] = R"(<?xml version="1.0" encoding="utf-8"?>
<configuration>
  <appSettings>
    <add key="greeting" value="hello" />
  </appSettings>
</configuration>
)";

class ArchiveViewE2E : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        m_folder = new TempDir;
        auto plugin = [](const std::string& name) {
            CSharpBuild build;
            build.sources = {
                "public static class Plugin { public static string Name() { return \"" + name +
                "\"; } }"};
            build.output = *m_folder / (name + ".dll");
            build.library = true;
            CompileCSharp(build);
            return ReadFile(build.output);
        };
        m_files["plugins/PlugA.dll"] = plugin("PlugA");
        m_files["plugins/PlugB.dll"] = plugin("PlugB");
        CSharpBuild view;
        view.sources = {kViewSource};
        view.output = *m_folder / "View.exe";
        view.references = {"System.Configuration", "System.Core"};
        CompileCSharp(view);
        m_files["View.exe"] = ReadFile(view.output);
        m_files["View.exe.config"] = kViewConfig;
        m_files["data/hello.txt"] = "hello world\n";
        m_files["data/log.txt"] = "first\n";
        const std::string source = *m_folder / "view.c";
        WriteFile(source, "int view_answer(void) { return 42; }\n");
        const ProcessResult built = RunProcess(
            {"/usr/bin/cc", "-shared", "-fPIC", "-o", *m_folder / "libviewtest.so", source});
        if (built.exitCode != 0)
            throw std::runtime_error("cc: " + built.err);
        m_files["native/libviewtest.so"] = ReadFile(*m_folder / "libviewtest.so");
    }
    static void TearDownTestSuite() {
        delete m_folder;
        m_folder = nullptr;
    }

    void SetUp() override { m_sandbox.InstallLoader(); }

    // The program as View.kiv in a folder of its own, and unpacked into another.
    void WriteBoth(const std::map<std::string, std::string>& files) const {
        // The manifest names the assembly and type to start. It goes into the archive alone, since
        // the unpacked program is started by its path and needs none.
        std::vector<ZipEntry> entries = {
            {"View.kiv.manifest",
             "<KIVLoader><Start Assembly=\"View\" Type=\"View\"/></KIVLoader>"}};
        for (const auto& [name, bytes] : files)
            entries.push_back({name, bytes});
        std::filesystem::create_directories(Packed());
        // The archive is the only file put into the packed folder here, so the tests can tell from
        // that folder whether something was extracted.
        WriteZip(Packed() + "/View.kiv", entries);
        for (const auto& [name, bytes] : files) {
            // A name such as "data/hello.txt" needs its parent folder on disk, while in the
            // archive the entry's name is enough.
            std::filesystem::create_directories(
                std::filesystem::path(Unpacked() + "/" + name).parent_path());
            WriteFile(Unpacked() + "/" + name, bytes);
        }
    }

    std::string Packed() const { return m_sandbox.Work() + "/packed"; }
    std::string Unpacked() const { return m_sandbox.Work() + "/unpacked"; }

    ProcessResult RunPacked(const std::string& mode) const {
        return m_sandbox.Run({Packed() + "/View.kiv", mode});
    }
    ProcessResult RunUnpacked(const std::string& mode) const {
        ProcessOptions options;
        options.workingDirectory = Unpacked();
        return RunProcess({KIV_MONO, Unpacked() + "/View.exe", mode}, options);
    }

    LoaderSandbox m_sandbox;
    static inline TempDir* m_folder = nullptr;
    static inline std::map<std::string, std::string> m_files;
};

TEST_F(ArchiveViewE2E, PackedFilesReadAsUnpackedOnes) {
    WriteBoth(m_files);
    const struct {
        std::string mode;
        std::string expected;
    } cases[] = {
        {"read",
         "exists True True\nlength 12\ntext hello world\nseek wh\nentry <base>/data/hello.txt\n"
         "entry <base>/data/log.txt\nmissing False\n"},
        {"plugins",
         "plugin PlugA at <base>/plugins/PlugA.dll says PlugA\n"
         "plugin PlugB at <base>/plugins/PlugB.dll says PlugB\nname PlugB\nsame by name True\n"
         "load file PlugB\n"},
        {"native", "native 42\nlibc open True 0\n"},
        // Twice: what the first run wrote, its configuration included, is there for the second.
        {"write", "log first|run|\nnew new\nruns none\n"},
        {"write", "log first|run|run|\nnew new\nruns 1\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult packed = RunPacked(c.mode);
        const ProcessResult unpacked = RunUnpacked(c.mode);
        SCOPED_TRACE(c.mode + "\nkivloader: " + Describe(packed) + "\nmono: " + Describe(unpacked));
        EXPECT_EQ(packed.out, c.expected);
        EXPECT_EQ(packed.exitCode, 0);
        EXPECT_EQ(packed.out, unpacked.out);
        EXPECT_EQ(packed.err, unpacked.err);
    }
    // Written files are real files beside the archive; nothing else was extracted.
    EXPECT_EQ(ReadFile(Packed() + "/data/log.txt"), "first\nrun\nrun\n");
    EXPECT_NE(ReadFile(Packed() + "/View.exe.config").find("key=\"runs\" value=\"2\""),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Packed() + "/data/hello.txt"));
    EXPECT_FALSE(std::filesystem::exists(Packed() + "/plugins/PlugA.dll"));
    EXPECT_EQ(ReadFile(Packed() + "/plugins/new.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(Packed() + "/View.exe"));
}

// Nothing of the archive is mapped into the process: files the program mapped and native
// libraries it loaded from the archive live in memory of their own, so an archive that another
// process truncates under a running program never ends it with SIGBUS.
TEST_F(ArchiveViewE2E, AnArchiveCutShortWhileRunningNeverEndsTheProgram) {
    // The last entry, a megabyte that does not compress, lies mostly in the half that goes.
    std::map<std::string, std::string> files = m_files;
    std::string late(1u << 20, '\0');
    std::uint32_t state = 1;
    for (char& c : late)
        c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    files["late.bin"] = late;
    WriteBoth(files);
    const ProcessResult packed = RunPacked("truncated");
    SCOPED_TRACE(Describe(packed));
    EXPECT_EQ(packed.out,
              "native 42 mapped h\ncut True\nnative 42 mapped w\nlate.bin unreadable\n");
    EXPECT_EQ(packed.exitCode, 0);
}

TEST_F(ArchiveViewE2E, FilesOnDiskWinOverPackedOnes) {
    WriteBoth(m_files);
    std::filesystem::create_directories(Packed() + "/data");
    WriteFile(Packed() + "/data/hello.txt", "hello from disk\n");
    const ProcessResult packed = RunPacked("read");
    SCOPED_TRACE(Describe(packed));
    EXPECT_EQ(packed.out,
              "exists True True\nlength 16\ntext hello from disk\nseek fh\n"
              "entry <base>/data/hello.txt\nentry <base>/data/log.txt\nmissing False\n");
}

TEST_F(ArchiveViewE2E, NamesThatLeaveTheFolderAndDamagedEntriesAreNeverShown) {
    WriteBoth({{"View.exe", m_files["View.exe"]}});
    std::vector<ZipEntry> entries = {
        {"View.kiv.manifest", "<KIVLoader><Start Assembly=\"View\" Type=\"View\"/></KIVLoader>"},
        {"View.exe", m_files["View.exe"]},
        {"../outside.txt", "outside"},
        {"/tmp/absolute.txt", "absolute"},
        {"C:\\drive.txt", "drive"},
        {"inside/../sneaky.txt", "sneaky"},
        {"damaged.txt", std::string(4096, 'x'), false},
        // Inflates to more than the view reads: refused before anything is inflated.
        {"bomb.bin", "", true, (256u << 20) + 1},
    };
    WriteZip(Packed() + "/View.kiv", entries);
    // The stored entry's last bytes changed: its checksum no longer holds.
    std::string archive = ReadFile(Packed() + "/View.kiv");
    const std::size_t data = archive.find(std::string(4096, 'x'));
    ASSERT_NE(data, std::string::npos);
    archive[data + 4095] = 'y';
    WriteFile(Packed() + "/View.kiv", archive);

    const ProcessResult packed = RunPacked("hostile");
    SCOPED_TRACE(Describe(packed));
    EXPECT_EQ(packed.out.rfind(
                  "entry <base>/View.exe\nentry <base>/View.kiv\nentry <base>/View.kiv.manifest\n"
                  "entry <base>/bomb.bin\nentry <base>/damaged.txt\noutside False\n"
                  "damaged.txt IOException\nbomb.bin IOException\npeak below 100 MB ",
                  0),
              0u);
    if (!kLoaderSanitized) {  // the memory of a sanitizer build is the sanitizer's
        EXPECT_NE(packed.out.find("peak below 100 MB True\n"), std::string::npos);
    }
    EXPECT_EQ(packed.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(m_sandbox.Work() + "/outside.txt"));

    // In debug mode the failure names the entry.
    const ProcessResult traced = m_sandbox.Run({"-d", Packed() + "/View.kiv", "hostile"});
    EXPECT_NE(traced.out.find("Unable to read the archive entry \"damaged.txt\""),
              std::string::npos)
        << Describe(traced);
    EXPECT_NE(traced.out.find("The archive entry (bomb.bin) is larger than the limit of "
                              "268435456 bytes"),
              std::string::npos)
        << Describe(traced);
}

}  // namespace
