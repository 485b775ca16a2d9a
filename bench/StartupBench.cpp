// Start-up benchmark: pairs of commands run alternated (each pair in turn order) in one
// invocation, so that both meet the same machine. For each pair it prints, for both sides, the
// median wall time, CPU time (user and system, all threads) and peak resident memory with their
// spread (lowest and highest), the ratios of the medians and the median of the ratios of
// neighbouring runs; and, for the programs written here, the private dirty memory (Private_Dirty
// summed over /proc/<pid>/smaps) while the program waits at the end of Main, measured in runs of
// their own.
//
//   startup_bench [--runs N] [--cpus LIST] [--only hello|tool|aot|entries|libraries|files]
//
// --cpus pins the benchmark and everything it runs to those processors (as taskset -c does:
// "12-14", "3,5"), so that both sides of a pair share them.
//
// The pairs:
//   hello      kivloader hello.kiv                 against  mono hello.exe
//   tool       kivloader monop.kiv System.Object   against  mono monop.exe System.Object
//              (the framework's monop.exe, a real tool of several hundred KB), packed deflated,
//              and again with its entries stored by kivpack -0
//   aot        the same tool, and ilasm.exe assembling a small .il file, packed by kivpack --aot
//              (their own ahead-of-time code in the archive) against plain mono with Debian's
//              ahead-of-time code of mscorlib
//   entries    hello world in a 20,000-entry archive  against  the same in a 2-entry archive
//   libraries  a program loading 200 small libraries from its archive  against  the same files
//              on disk under mono
//   files      a program reading 1,000 small data files from its archive (seen as its folder)
//              against  the same files on disk under mono; and the same program reading none,
//              so that the difference of the two pairs is the cost of the reads
//
// The loader runs in a sandbox of its own (install root, XDG folders) in which it was installed
// with -i first, so nothing outside the sandbox changes.
#include <sched.h>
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
    double seconds;     // wall time
    double cpuSeconds;  // user and system time of the process and its threads
    long maxRssKiB;
};

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

std::string Joined(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& a : argv)
        command += a + " ";
    return command;
}

// In a child process: runs argv with the given extra environment in its place.
[[noreturn]] void Exec(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    for (const std::string& e : env)
        putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Runs argv with the given extra environment, output discarded; returns wall time, CPU time and
// peak RSS.
Sample RunOnce(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "r", stdin))
            _exit(127);
        Exec(argv, env);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("benchmark command failed: " + Joined(argv));
    return {seconds, Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss};
}

// Private_Dirty of every mapping of the process `pid`, in KiB.
long PrivateDirtyKiB(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    long total = 0;
    std::string line;
    while (std::getline(smaps, line)) {
        if (line.rfind("Private_Dirty:", 0) == 0)
            total += std::atol(line.c_str() + 14);
    }
    return total;
}

// Runs argv, which prints "ready" on a line of its own at the end of Main and then waits for a
// line on its standard input; answers the process's private dirty memory at that moment, in KiB.
long PrivateDirtyAtEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int input[2], output[2];
    if (pipe(input) != 0 || pipe(output) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        close(input[1]);
        close(output[0]);
        Exec(argv, env);
    }
    close(input[0]);
    close(output[1]);
    std::string seen;
    char buffer[4096];
    long dirty = -1;
    for (;;) {
        const ssize_t n = read(output[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("ready\n") != std::string::npos) {
            dirty = PrivateDirtyKiB(pid);
            break;
        }
    }
    if (write(input[1], "\n", 1) != 1)
        dirty = -1;
    close(input[1]);
    while (read(output[0], buffer, sizeof buffer) > 0) {
    }
    close(output[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (dirty < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("memory run failed: " + Joined(argv));
    return dirty;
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
    std::vector<double> time, cpu, rss, dirty;
};

double Lowest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

double Highest(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

void PrintSide(const char* label, const Side& side) {
    std::printf("  %-10s wall %7.1f ms (%.1f .. %.1f)   cpu %7.1f ms (%.1f .. %.1f)\n", label,
                Median(side.time) * 1000, Lowest(side.time) * 1000, Highest(side.time) * 1000,
                Median(side.cpu) * 1000, Lowest(side.cpu) * 1000, Highest(side.cpu) * 1000);
    std::printf("  %-10s peak memory %6.0f KiB (%.0f .. %.0f)", "", Median(side.rss),
                Lowest(side.rss), Highest(side.rss));
    if (!side.dirty.empty())
        std::printf("   private dirty %6.0f KiB (%.0f .. %.0f)", Median(side.dirty),
                    Lowest(side.dirty), Highest(side.dirty));
    std::printf("\n");
}

// The ratio of the medians and, in brackets, the median of the ratios of neighbouring runs with
// their spread.
void PrintRatio(const char* what, const std::vector<double>& a, const std::vector<double>& b,
                const std::vector<double>& paired) {
    std::printf("    %-14s %.3f (paired %.3f, %.3f .. %.3f)\n", what, Median(a) / Median(b),
                Median(paired), Lowest(paired), Highest(paired));
}

// A command of a pair: what it runs for the time, and what it runs for its private dirty memory
// (a variant that waits at the end of Main; empty when there is none).
struct Command {
    std::vector<std::string> argv;
    std::vector<std::string> waiting;
};

// Runs the pair `runs` times alternated and prints the figures.
void Compare(const char* name, const char* labelA, const Command& a, const char* labelB,
             const Command& b, const std::vector<std::string>& env, int runs) {
    RunOnce(a.argv, env);  // warm the file cache for both
    RunOnce(b.argv, env);
    Side sideA, sideB;
    std::vector<double> pairTime, pairCpu, pairRss, pairDirty;
    for (int i = 0; i < runs; ++i) {
        // Which command runs first alternates too: a run can leave the machine warmer or busier
        // for the one after it.
        Sample sa, sb;
        if (i % 2 == 0) {
            sa = RunOnce(a.argv, env);
            sb = RunOnce(b.argv, env);
        } else {
            sb = RunOnce(b.argv, env);
            sa = RunOnce(a.argv, env);
        }
        sideA.time.push_back(sa.seconds);
        sideA.cpu.push_back(sa.cpuSeconds);
        sideA.rss.push_back(static_cast<double>(sa.maxRssKiB));
        sideB.time.push_back(sb.seconds);
        sideB.cpu.push_back(sb.cpuSeconds);
        sideB.rss.push_back(static_cast<double>(sb.maxRssKiB));
        // Neighbouring runs meet the same machine: on a shared machine whose speed changes from
        // one moment to the next, their ratio is steadier than a ratio of medians.
        pairTime.push_back(sa.seconds / sb.seconds);
        pairCpu.push_back(sa.cpuSeconds / sb.cpuSeconds);
        pairRss.push_back(static_cast<double>(sa.maxRssKiB) / static_cast<double>(sb.maxRssKiB));
    }
    // Private dirty memory is steady from run to run: a few runs of its own, alternated too.
    if (!a.waiting.empty() && !b.waiting.empty()) {
        for (int i = 0; i < std::min(runs, 5); ++i) {
            const double da = static_cast<double>(PrivateDirtyAtEnd(a.waiting, env));
            const double db = static_cast<double>(PrivateDirtyAtEnd(b.waiting, env));
            sideA.dirty.push_back(da);
            sideB.dirty.push_back(db);
            pairDirty.push_back(da / db);
        }
    }
    std::printf("%s (%d runs each, alternated)\n", name, runs);
    PrintSide(labelA, sideA);
    PrintSide(labelB, sideB);
    std::printf("  ratio %s/%s:\n", labelA, labelB);
    PrintRatio("wall time", sideA.time, sideB.time, pairTime);
    PrintRatio("cpu time", sideA.cpu, sideB.cpu, pairCpu);
    PrintRatio("peak memory", sideA.rss, sideB.rss, pairRss);
    if (!pairDirty.empty())
        PrintRatio("private dirty", sideA.dirty, sideB.dirty, pairDirty);
    std::printf("\n");
    std::fflush(stdout);
}

// Pins this process, and so everything it starts, to the processors in `list` ("12-14", "3,5").
bool PinTo(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos)
            end = list.size();
        const std::string part = list.substr(at, end - at);
        const std::size_t dash = part.find('-');
        const int first = std::atoi(part.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
        if (part.empty() || first < 0 || last < first || last >= CPU_SETSIZE)
            return false;
        for (int cpu = first; cpu <= last; ++cpu)
            CPU_SET(cpu, &set);
        at = end + 1;
    }
    return CPU_COUNT(&set) > 0 && sched_setaffinity(0, sizeof set, &set) == 0;
}

// The end of a Main written here: with the argument --wait, it says "ready" and waits for a line
// on its standard input, while its private dirty memory is read.
constexpr char kWaitAtEnd[] =
    "  if (args.Length > 0 && args[args.Length - 1] == \"--wait\") {\n"
    "    System.Console.WriteLine(\"ready\"); System.Console.ReadLine(); }\n";

void WriteHello(const fs::path& folder) {
    std::ofstream(folder / "hello.cs") << "class Hello { static int Main(string[] args) {\n"
                                          "  System.Console.WriteLine(\"Hello, world!\");\n"
                                       << kWaitAtEnd << "  return 0; } }\n";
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
        if (std::strcmp(argv[i], "--cpus") == 0 && !PinTo(argv[i + 1])) {
            std::fprintf(stderr, "startup_bench: cannot pin to the processors %s\n", argv[i + 1]);
            return 2;
        }
    }
    const auto wanted = [&only](const char* name) { return only.empty() || only == name; };

    // A program written moments ago (a fresh build) has its pages still dirty in the file cache,
    // where they count as its private dirty memory until the system writes them back.
    sync();
    char pattern[] = "/tmp/kivbench.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::fprintf(stderr, "startup_bench: mkdtemp failed\n");
        return 1;
    }
    const fs::path dir = pattern;
    int result = 0;
    try {
        for (const char* sub :
             {"runtime", "data", "config", "hello", "tool", "aot", "entries", "libs", "files"})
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
            const Command packed = {{loader, archive.string()},
                                    {loader, archive.string(), "--wait"}};
            const Command plain = {{"mono", (f / "hello.exe").string()},
                                   {"mono", (f / "hello.exe").string(), "--wait"}};
            Compare("hello world", "kivloader", packed, "mono", plain, env, runs);
        }

        const fs::path monop = "/usr/lib/mono/4.5/monop.exe";
        if (wanted("tool") && fs::exists(monop)) {
            const fs::path f = dir / "tool";
            fs::copy_file(monop, f / "monop.exe");
            Manifest(f, "monop.kiv", DisplayName(f, f / "monop.exe"), "MonoP");
            const fs::path archive = Pack(f, "monop.kiv", {"monop.kiv.manifest", "monop.exe"});
            const Command plain = {{"mono", (f / "monop.exe").string(), "System.Object"}, {}};
            Compare("a real tool (monop.exe System.Object)", "kivloader",
                    {{loader, archive.string(), "System.Object"}, {}}, "mono", plain, env, runs);
            // The same tool packed with its entries stored: served without inflating.
            fs::create_directories(f / "stored");
            Shell(
                "cd " + Quoted(f) + " && " + Quoted(KIV_PACK_PATH) +
                    " create -0 monop.exe -x shipped -x files.txt -o stored/monop.kiv > /dev/null",
                "kivpack");
            Compare("a real tool, entries stored (kivpack -0)", "kivloader",
                    {{loader, (f / "stored/monop.kiv").string(), "System.Object"}, {}}, "mono",
                    plain, env, runs);
        }

        // The tools packed with their own ahead-of-time code, against mono, which has Debian's
        // ahead-of-time code of mscorlib (as the loader has) and compiles the tool's code as it
        // runs.
        const fs::path ilasm = "/usr/lib/mono/4.5/ilasm.exe";
        if (wanted("aot") && fs::exists(monop) && fs::exists(ilasm)) {
            const fs::path f = dir / "aot";
            for (const fs::path& tool : {monop, ilasm}) {
                const std::string name = tool.filename().string();
                const std::string base = tool.stem().string();
                fs::create_directories(f / base / "shipped");
                fs::copy_file(tool, f / base / name);
                Shell("cd " + Quoted(f / base) + " && " + Quoted(KIV_PACK_PATH) +
                          " create --aot -w Caller " + name + " -x shipped -o shipped/" + base +
                          ".kiv > /dev/null",
                      "kivpack --aot");
            }
            std::ofstream(f / "small.il")
                << ".assembly extern mscorlib {}\n.assembly Small {}\n"
                   ".class public Small.Program extends [mscorlib]System.Object {\n"
                   "  .method public static int32 Main() {\n    .entrypoint\n"
                   "    ldstr \"small\"\n"
                   "    call void [mscorlib]System.Console::WriteLine(string)\n"
                   "    ldc.i4.0\n    ret\n  }\n}\n";
            const std::string il = (f / "small.il").string();
            const std::string output = "/output:" + (f / "small.exe").string();
            Compare("monop.exe packed with --aot", "kivloader",
                    {{loader, (f / "monop/shipped/monop.kiv").string(), "System.Object"}, {}},
                    "mono", {{"mono", (f / "monop/monop.exe").string(), "System.Object"}, {}}, env,
                    runs);
            Compare("ilasm.exe packed with --aot (a small .il file)", "kivloader",
                    {{loader, (f / "ilasm/shipped/ilasm.kiv").string(), "/quiet", output, il}, {}},
                    "mono", {{"mono", (f / "ilasm/ilasm.exe").string(), "/quiet", output, il}, {}},
                    env, runs);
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
            Compare("hello world in a 20,000-entry archive", "20000",
                    {{loader, big.string()}, {loader, big.string(), "--wait"}}, "2",
                    {{loader, small.string()}, {loader, small.string(), "--wait"}}, env, runs);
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
                   "class Load { static int Main(string[] args) { int n = 0;\n"
                   "  for (int i = 0; i < 200; i++)\n"
                   "    n += Assembly.Load(\"Lib\" + i).GetType(\"Lib\" + i + \".Item\") != null ? "
                   "1 "
                   ": 0;\n"
                << kWaitAtEnd << "  return n == 200 ? 0 : 1; } }\n";
            Compile(f, "-out:make.exe make.cs");
            Compile(f, "-out:load.exe load.cs");
            Shell("cd " + Quoted(f) + " && mono make.exe", "making the libraries");
            Manifest(f, "load.kiv", "load", "Load");
            std::vector<std::string> names = {"load.kiv.manifest", "load.exe"};
            for (int i = 0; i < 200; ++i)
                names.push_back("Lib" + std::to_string(i) + ".dll");
            const fs::path archive = Pack(f, "load.kiv", names);
            Compare("200 libraries loaded", "kivloader",
                    {{loader, archive.string()}, {loader, archive.string(), "--wait"}}, "mono",
                    {{"mono", (f / "load.exe").string()},
                     {"mono", (f / "load.exe").string(), "--wait"}},
                    env, runs);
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
            Compare("1,000 files of 1 KiB read", "kivloader",
                    {{loader, archive.string(), "1000"}, {}}, "mono",
                    {{"mono", (f / "read.exe").string(), "1000"}, {}}, env, runs);
            Compare("the same program reading none", "kivloader",
                    {{loader, archive.string(), "0"}, {}}, "mono",
                    {{"mono", (f / "read.exe").string(), "0"}, {}}, env, runs);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_bench: %s\n", e.what());
        result = 1;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return result;
}
