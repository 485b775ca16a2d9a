// Start-up benchmark: the same hello-world application run as "kivloader hello.kiv" and as
// "mono hello.exe", alternated (each pair in turn order), in one invocation. Prints the median wall
// time and the median peak resident memory of each, their ratios (loader / mono), and the median of
// the ratios of neighbouring runs.
//
//   startup_bench [--runs N]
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
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Sample {
    double seconds;
    long maxRssKiB;
};

// Runs argv with the given extra environment, output discarded; returns wall time and peak RSS.
Sample RunOnce(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "r", stdin);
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command;
        for (const std::string& a : argv)
            command += a + " ";
        throw std::runtime_error("benchmark command failed: " + command);
    }
    return {seconds, usage.ru_maxrss};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Check(int rc, const char* what) {
    if (rc != 0)
        throw std::runtime_error(std::string(what) + " failed");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 21;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));

    try {
        char pattern[] = "/tmp/kivbench.XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        const fs::path dir = pattern;
        fs::create_directories(dir / "runtime");
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "config");
        std::ofstream(dir / "hello.cs") << "class Hello { static int Main(string[] args) {\n"
                                           "  System.Console.WriteLine(\"Hello, world!\");\n"
                                           "  return 0; } }\n";
        std::ofstream(dir / "hello.kiv.manifest")
            << "<KIVLoader><Start Assembly=\"hello\" Type=\"Hello\"/></KIVLoader>\n";
        const std::string d = dir.string();
        Check(
            std::system(("cd '" + d + "' && " KIV_MCS " -nologo -out:hello.exe hello.cs").c_str()),
            "mcs");
        Check(std::system(("cd '" + d +
                           "' && " KIV_CMAKE
                           " -E tar cf hello.kiv --format=zip hello.kiv.manifest hello.exe")
                              .c_str()),
              "packing hello.kiv");

        const std::vector<std::string> env = {
            "KIV_RUNTIME_ROOT=" + d + "/runtime/", "XDG_DATA_HOME=" + d + "/data",
            "XDG_CONFIG_HOME=" + d + "/config", "DISPLAY=", "WAYLAND_DISPLAY="};
        const std::string loader = KIV_LOADER_PATH;
        const pid_t pid = fork();
        if (pid == 0) {
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            std::freopen("/dev/null", "w", stderr);
            execl(loader.c_str(), loader.c_str(), "-i", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 10)
            throw std::runtime_error("kivloader -i failed");

        const std::vector<std::string> loaderCommand = {loader, d + "/hello.kiv"};
        const std::vector<std::string> monoCommand = {"mono", d + "/hello.exe"};
        RunOnce(loaderCommand, env);  // warm the file cache for both
        RunOnce(monoCommand, env);
        std::vector<double> loaderTime, monoTime, loaderRss, monoRss, pairTime, pairRss;
        for (int i = 0; i < runs; ++i) {
            // Which command runs first alternates too: a run can leave the machine warmer or
            // busier for the one after it.
            Sample a, b;
            if (i % 2 == 0) {
                a = RunOnce(loaderCommand, env);
                b = RunOnce(monoCommand, env);
            } else {
                b = RunOnce(monoCommand, env);
                a = RunOnce(loaderCommand, env);
            }
            loaderTime.push_back(a.seconds);
            loaderRss.push_back(static_cast<double>(a.maxRssKiB));
            monoTime.push_back(b.seconds);
            monoRss.push_back(static_cast<double>(b.maxRssKiB));
            // Neighbouring runs meet the same machine: on a shared machine whose speed changes
            // from one moment to the next, their ratio is steadier than a ratio of medians.
            pairTime.push_back(a.seconds / b.seconds);
            pairRss.push_back(static_cast<double>(a.maxRssKiB) / static_cast<double>(b.maxRssKiB));
        }
        fs::remove_all(dir);

        const double lt = Median(loaderTime), mt = Median(monoTime);
        const double lr = Median(loaderRss), mr = Median(monoRss);
        std::printf("runs (alternated):      %d each\n", runs);
        std::printf("median wall time:       kivloader %.1f ms, mono %.1f ms\n", lt * 1000,
                    mt * 1000);
        std::printf("median peak memory:     kivloader %.0f KiB, mono %.0f KiB\n", lr, mr);
        std::printf("time ratio (kiv/mono):  %.3f\n", lt / mt);
        std::printf("memory ratio (kiv/mono): %.3f\n", lr / mr);
        std::printf("paired ratios (median of kiv/mono per pair): time %.3f, memory %.3f\n",
                    Median(pairTime), Median(pairRss));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_bench: %s\n", e.what());
        return 1;
    }
}
