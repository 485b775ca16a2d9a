// Start-up benchmark: pairs of commands run alternated (each pair in turn order) in one
// invocation, so that both meet the same machine. For each pair it prints the median wall time and
// the median peak resident memory of both sides with their spread (lowest and highest), the ratios
// of the medians, and the median of the ratios of neighbouring runs.
//
//   startup_bench [--runs N] [--only hello|tool|entries|libraries|files]
//
// The pairs:
//   hello      kivloader hello.kiv                 against  mono hello.exe
//   tool       kivloader monop.kiv System.Object   against  mono monop.exe System.Object
//              (the framework's monop.exe, a real tool of several hundred KB)
//   entries    hello world in a 20,000-entry archive  against  the same in a 2-entry archive
//   libraries  a program loading 200 small libraries from its archive  against  the same files
//              on disk under mono
//   files      a program reading 1,000 small data files from its archive (seen as its folder)
//              against  the same files on disk under mono; and the same program reading none,
//              so that the difference of the two pairs is the cost of the reads
//
// The loader runs in a sandbox of its own (install root, XDG folders) in which it was installed
// with -i first, so nothing outside the sandbox changes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Sample {
    double seconds;
    long maxRssKiB;
};

std::string Joined(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& a : argv)
        command += a + " ";
    return command;
}

// Runs argv with the given extra environment, output discarded; returns wall time and peak RSS.
Sample RunOnce(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "r", stdin))
            _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("benchmark command failed: " + Joined(argv));
    return {seconds, usage.ru_maxrss};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Shell(const std::string& command, const char* what) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error(std::string(what) + " failed: " + command);
}

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A zip archive `archive` of the files `names` below `folder` (as they are named there).
// Packs `names` (relative to `folder`) into the archive `archive` in the folder's subfolder
// "shipped", alone as a user receives it, and answers its path. The loose files beside it would
// be read by the runtime (it takes an image's time stamp from the file its name names), which a
// packed program never has.
fs::path Pack(const fs::path& folder, const std::string& archive,
              const std::vector<std::string>& names) {
    std::ofstream list(folder / "files.txt");
    for (const std::string& name : names)
        list << name << "\n";
    list.close();
    fs::create_directories(folder / "shipped");
    Shell("cd " + Quoted(folder) + " && " KIV_CMAKE " -E tar cf " + Quoted("shipped/" + archive) +
              " --format=zip --files-from=files.txt",
          "packing");
    return folder / "shipped" / archive;
}

void Compile(const fs::path& folder, const std::string& arguments) {
    Shell("cd " + Quoted(folder) + " && " KIV_MCS " -nologo " + arguments, "mcs");
}

// The full display name of the assembly at `path`, as the runtime reads it.
std::string DisplayName(const fs::path& work, const fs::path& path) {
    std::ofstream(work / "namer.cs")
        << "class N { static void Main(string[] a) { System.Console.Write("
           "System.Reflection.AssemblyName.GetAssemblyName(a[0]).FullName); } }\n";
    Compile(work, "-out:namer.exe namer.cs");
    const std::string out = (work / "name.txt").string();
    Shell("mono " + Quoted(work / "namer.exe") + " " + Quoted(path) + " > " + Quoted(out), "namer");
    std::ifstream in(out);
    std::string name;
    std::getline(in, name);
    return name;
}

struct Side {
    std::vector<double> time, rss;
};

void PrintSide(const char* label, const Side& side) {
    std::printf("  %-10s time %7.1f ms (%.1f .. %.1f)   peak memory %6.0f KiB (%.0f .. %.0f)\n",
                label, Median(side.time) * 1000,
                *std::min_element(side.time.begin(), side.time.end()) * 1000,
                *std::max_element(side.time.begin(), side.time.end()) * 1000, Median(side.rss),
                *std::min_element(side.rss.begin(), side.rss.end()),
                *std::max_element(side.rss.begin(), side.rss.end()));
}

// Runs the pair `runs` times alternated and prints the figures.
void Compare(const char* name, const char* labelA, const std::vector<std::string>& a,
             const char* labelB, const std::vector<std::string>& b,
             const std::vector<std::string>& env, int runs) {
    RunOnce(a, env);  // warm the file cache for both
    RunOnce(b, env);
    Side sideA, sideB;
    std::vector<double> pairTime, pairRss;
    for (int i = 0; i < runs; ++i) {
        // Which command runs first alternates too: a run can leave the machine warmer or busier
        // for the one after it.
        Sample sa, sb;
        if (i % 2 == 0) {
            sa = RunOnce(a, env);
            sb = RunOnce(b, env);
        } else {
            sb = RunOnce(b, env);
            sa = RunOnce(a, env);
        }
        sideA.time.push_back(sa.seconds);
        sideA.rss.push_back(static_cast<double>(sa.maxRssKiB));
        sideB.time.push_back(sb.seconds);
        sideB.rss.push_back(static_cast<double>(sb.maxRssKiB));
        // Neighbouring runs meet the same machine: on a shared machine whose speed changes from
        // one moment to the next, their ratio is steadier than a ratio of medians.
        pairTime.push_back(sa.seconds / sb.seconds);
        pairRss.push_back(static_cast<double>(sa.maxRssKiB) / static_cast<double>(sb.maxRssKiB));
    }
    std::printf("%s (%d runs each, alternated)\n", name, runs);
    PrintSide(labelA, sideA);
    PrintSide(labelB, sideB);
    std::printf("  ratio %s/%s: time %.3f (paired %.3f), peak memory %.3f (paired %.3f)\n\n",
                labelA, labelB, Median(sideA.time) / Median(sideB.time), Median(pairTime),
                Median(sideA.rss) / Median(sideB.rss), Median(pairRss));
    std::fflush(stdout);
}

void WriteHello(const fs::path& folder) {
    std::ofstream(folder / "hello.cs") << "class Hello { static int Main(string[] args) {\n"
                                          "  System.Console.WriteLine(\"Hello, world!\");\n"
                                          "  return 0; } }\n";
    Compile(folder, "-out:hello.exe hello.cs");
}

void Manifest(const fs::path& folder, const std::string& archiveName, const std::string& assembly,
              const std::string& type) {
    std::ofstream(folder / (archiveName + ".manifest"))
        << "<KIVLoader><Start Assembly=\"" << assembly << "\" Type=\"" << type
        << "\"/></KIVLoader>\n";
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 21;
    std::string only;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    const auto wanted = [&only](const char* name) { return only.empty() || only == name; };

    char pattern[] = "/tmp/kivbench.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::fprintf(stderr, "startup_bench: mkdtemp failed\n");
        return 1;
    }
    const fs::path dir = pattern;
    int result = 0;
    try {
        for (const char* sub :
             {"runtime", "data", "config", "hello", "tool", "entries", "libs", "files"})
            fs::create_directories(dir / sub);
        const std::string d = dir.string();
        const std::vector<std::string> env = {
            "KIV_RUNTIME_ROOT=" + d + "/runtime/", "XDG_DATA_HOME=" + d + "/data",
            "XDG_CONFIG_HOME=" + d + "/config", "DISPLAY=", "WAYLAND_DISPLAY="};
        const std::string loader = KIV_LOADER_PATH;
        const pid_t pid = fork();
        if (pid == 0) {
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            if (!std::freopen("/dev/null", "w", stderr))
                _exit(127);
            execl(loader.c_str(), loader.c_str(), "-i", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 10)
            throw std::runtime_error("kivloader -i failed");

        if (wanted("hello")) {
            const fs::path f = dir / "hello";
            WriteHello(f);
            Manifest(f, "hello.kiv", "hello", "Hello");
            const fs::path archive = Pack(f, "hello.kiv", {"hello.kiv.manifest", "hello.exe"});
            Compare("hello world", "kivloader", {loader, archive.string()}, "mono",
                    {"mono", (f / "hello.exe").string()}, env, runs);
        }

        const fs::path monop = "/usr/lib/mono/4.5/monop.exe";
        if (wanted("tool") && fs::exists(monop)) {
            const fs::path f = dir / "tool";
            fs::copy_file(monop, f / "monop.exe");
            Manifest(f, "monop.kiv", DisplayName(f, f / "monop.exe"), "MonoP");
            const fs::path archive = Pack(f, "monop.kiv", {"monop.kiv.manifest", "monop.exe"});
            Compare("a real tool (monop.exe System.Object)", "kivloader",
                    {loader, archive.string(), "System.Object"}, "mono",
                    {"mono", (f / "monop.exe").string(), "System.Object"}, env, runs);
            // The same tool packed with its entries stored: served without inflating.
            fs::create_directories(f / "stored");
            Shell(
                "cd " + Quoted(f) + " && " + Quoted(KIV_PACK_PATH) +
                    " create -0 monop.exe -x shipped -x files.txt -o stored/monop.kiv > /dev/null",
                "kivpack");
            Compare("a real tool, entries stored (kivpack -0)", "kivloader",
                    {loader, (f / "stored/monop.kiv").string(), "System.Object"}, "mono",
                    {"mono", (f / "monop.exe").string(), "System.Object"}, env, runs);
        }

        if (wanted("entries")) {
            const fs::path f = dir / "entries";
            WriteHello(f);
            Manifest(f, "big.kiv", "hello", "Hello");
            Manifest(f, "small.kiv", "hello", "Hello");
            std::vector<std::string> names = {"big.kiv.manifest", "hello.exe"};
            fs::create_directories(f / "data");
            for (int i = 0; i < 19998; ++i) {
                const std::string name =
                    "data/d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".txt";
                fs::create_directories((f / name).parent_path());
                std::ofstream(f / name) << i;
                names.push_back(name);
            }
            const fs::path big = Pack(f, "big.kiv", names);
            const fs::path small = Pack(f, "small.kiv", {"small.kiv.manifest", "hello.exe"});
            Compare("hello world in a 20,000-entry archive", "20000", {loader, big.string()}, "2",
                    {loader, small.string()}, env, runs);
        }

        if (wanted("libraries")) {
            const fs::path f = dir / "libs";
            // 200 small libraries made in one run of the runtime rather than 200 compiler runs.
            std::ofstream(f / "make.cs")
                << "using System; using System.Reflection; using System.Reflection.Emit;\n"
                   "class M { static void Main() { for (int i = 0; i < 200; i++) {\n"
                   "  string n = \"Lib\" + i;\n"
                   "  AssemblyBuilder a = AppDomain.CurrentDomain.DefineDynamicAssembly(\n"
                   "    new AssemblyName(n), AssemblyBuilderAccess.Save);\n"
                   "  ModuleBuilder m = a.DefineDynamicModule(n, n + \".dll\");\n"
                   "  m.DefineType(n + \".Item\", TypeAttributes.Public).CreateType();\n"
                   "  a.Save(n + \".dll\"); } } }\n";
            std::ofstream(f / "load.cs")
                << "using System.Reflection;\n"
                   "class Load { static int Main() { int n = 0; for (int i = 0; i < 200; i++)\n"
                   "  n += Assembly.Load(\"Lib\" + i).GetType(\"Lib\" + i + \".Item\") != null ? 1 "
                   ": 0;\n"
                   "  return n == 200 ? 0 : 1; } }\n";
            Compile(f, "-out:make.exe make.cs");
            Compile(f, "-out:load.exe load.cs");
            Shell("cd " + Quoted(f) + " && mono make.exe", "making the libraries");
            Manifest(f, "load.kiv", "load", "Load");
            std::vector<std::string> names = {"load.kiv.manifest", "load.exe"};
            for (int i = 0; i < 200; ++i)
                names.push_back("Lib" + std::to_string(i) + ".dll");
            const fs::path archive = Pack(f, "load.kiv", names);
            Compare("200 libraries loaded", "kivloader", {loader, archive.string()}, "mono",
                    {"mono", (f / "load.exe").string()}, env, runs);
        }

        if (wanted("files")) {
            const fs::path f = dir / "files";
            std::ofstream(f / "read.cs")
                << "using System; using System.IO;\n"
                   "class Read { static int Main(string[] a) { long n = 0;\n"
                   "  string b = AppDomain.CurrentDomain.BaseDirectory;\n"
                   "  for (int i = 0; i < int.Parse(a[0]); i++)\n"
                   "    n += File.ReadAllBytes(b + \"data/f\" + i + \".txt\").Length;\n"
                   "  return n == int.Parse(a[0]) * 1024L ? 0 : 1; } }\n";
            Compile(f, "-out:read.exe read.cs");
            Manifest(f, "read.kiv", "read", "Read");
            std::vector<std::string> names = {"read.kiv.manifest", "read.exe"};
            fs::create_directories(f / "data");
            for (int i = 0; i < 1000; ++i) {
                const std::string name = "data/f" + std::to_string(i) + ".txt";
                std::ofstream(f / name) << std::string(1024, static_cast<char>('a' + i % 26));
                names.push_back(name);
            }
            const fs::path archive = Pack(f, "read.kiv", names);
            Compare("1,000 files of 1 KiB read", "kivloader", {loader, archive.string(), "1000"},
                    "mono", {"mono", (f / "read.exe").string(), "1000"}, env, runs);
            Compare("the same program reading none", "kivloader", {loader, archive.string(), "0"},
                    "mono", {"mono", (f / "read.exe").string(), "0"}, env, runs);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_bench: %s\n", e.what());
        result = 1;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return result;
}
