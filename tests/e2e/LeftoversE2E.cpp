// Whatever ends a launch, nothing of it outlives it for long: a termination signal removes the
// shared blocks and the temporary configuration copy before the process ends by that signal; what
// a kill that cannot be caught leaves is removed by the next launch; and nothing an earlier
// process left under the id of the launching one blocks the launch or reaches it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/CSharp.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// Greet prints the configuration's greeting and the runtime's debug options as the program sees
// them; Signal sends its process the signal named by its first argument and then waits for ever;
// Crash makes the runtime crash in native code.
const char kEndsSource[] = R"(
using System;
using System.Configuration;
using System.Runtime.InteropServices;
using System.Threading;

namespace Ends
{
    static class Native
    {
        [DllImport("libc")] public static extern int getpid();
        [DllImport("libc")] public static extern int kill(int pid, int signal);
        [DllImport("libc")] public static extern IntPtr strlen(IntPtr text);
    }

    static class Greet
    {
        static int Main()
        {
            Console.WriteLine("greeting=" + ConfigurationManager.AppSettings["greeting"]);
            string options = Environment.GetEnvironmentVariable("MONO_DEBUG");
            if (options != null)
                Console.WriteLine("MONO_DEBUG=" + options);
            return 3;
        }
    }

    static class Signal
    {
        static int Main(string[] args)
        {
            Native.kill(Native.getpid(), int.Parse(args[0]));
            Thread.Sleep(Timeout.Infinite);
            return 0;
        }
    }

    static class Crash
    {
        static int Main()
        {
            Native.strlen(new IntPtr(8));
            return 0;
        }
    }
}
)";

std::string Configuration(const std::string& greeting) {
    return "<?xml version=\"1.0\"?>\n<configuration><appSettings><add key=\"greeting\" value=\"" +
           greeting + "\" /></appSettings></configuration>\n";
}

// A shared block's bytes: 4-byte little-endian length, payload, zero byte.
std::string BlockBytes(const std::string& payload) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>(payload.size() >> shift));
    return bytes + payload + std::string(1, '\0');
}

class LeftoversE2E : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        m_folder = new TempDir;
        CSharpBuild build;
        build.sources = {kEndsSource};
        build.output = *m_folder / "Ends.exe";
        build.references = {"System.Configuration"};
        build.extraArguments = {"-main:Ends.Greet"};
        CompileCSharp(build);
        m_image = ReadFile(build.output);
    }
    static void TearDownTestSuite() {
        delete m_folder;
        m_folder = nullptr;
    }

    void SetUp() override { m_sandbox.InstallLoader(); }

    // T.kiv in the work folder, starting `type`, with its configuration inside (so that a launch
    // makes a temporary copy as well as both blocks).
    void WriteArchive(const std::string& type) const {
        WriteZip(m_sandbox.Work() + "/T.kiv",
                 {{"T.kiv.manifest",
                   "<KIVLoader><Start Assembly=\"Ends\" Type=\"" + type + "\" /></KIVLoader>"},
                  {"Ends.exe", m_image},
                  {"Ends.exe.config", Configuration("inside")}});
    }

    using Run = LoaderSandbox::TrackedRun;

    Run RunLoader(const std::vector<std::string>& args, const std::string& shellSetup = "") const {
        ProcessOptions options;
        options.input = "\n";  // debug mode waits for Enter at the end
        options.timeoutSeconds = 60;
        return m_sandbox.RunTracked(args, options, shellSetup);
    }

    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_sandbox.TempHome()))
            names.push_back(entry.path().filename());
        return names;
    }

    LoaderSandbox m_sandbox;
    static inline TempDir* m_folder = nullptr;
    static inline std::string m_image;
};

TEST_F(LeftoversE2E, TerminationSignalsCleanUpAndEndTheLaunchBySignal) {
    WriteArchive("Ends.Signal");
    const struct {
        std::vector<std::string> args;
        int signal;
    } cases[] = {
        {{"T.kiv", "15"}, SIGTERM},
        {{"T.kiv", "1"}, SIGHUP},
        {{"T.kiv", "2"}, SIGINT},
        // The debug console does not handle a shutdown: its default action follows, after the
        // clean-up.
        {{"-d", "T.kiv", "15"}, SIGTERM},
    };
    for (const auto& c : cases) {
        const Run run = RunLoader(c.args);
        SCOPED_TRACE(c.args.front() + " signal " + std::to_string(c.signal) + "\n" +
                     Describe(run.result));
        EXPECT_FALSE(run.result.timedOut);
        EXPECT_EQ(run.result.exitCode, 128 + c.signal);
        m_sandbox.ExpectNothingLeft(run);
    }
}

TEST_F(LeftoversE2E, WhatAKilledLaunchLeftGoesWithTheNextLaunch) {
    WriteArchive("Ends.Signal");
    const Run killed = RunLoader({"T.kiv", "9"});
    ASSERT_EQ(killed.result.exitCode, 128 + SIGKILL) << Describe(killed.result);
    // SIGKILL cannot be caught: the blocks stayed (though any launch of this user, a test running
    // beside this one say, may have removed them now). The configuration was never copied out.
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});

    WriteArchive("Ends.Greet");
    const Run next = RunLoader({"T.kiv"});
    EXPECT_EQ(next.result.exitCode, 3) << Describe(next.result);
    EXPECT_EQ(next.result.out, "greeting=inside\n");
    m_sandbox.ExpectNothingLeft(killed);
    m_sandbox.ExpectNothingLeft(next);
}

TEST_F(LeftoversE2E, LeftoversUnderTheLaunchingProcessIdNeitherBlockNorFeedIt) {
    WriteArchive("Ends.Greet");
    // What a killed earlier process with the same id would have left (blocks under the names of
    // earlier versions and under another suffix, a configuration copy), pointing at a
    // configuration of its own.
    const std::string stale = m_sandbox.Work() + "/stale.config";
    WriteFile(stale, Configuration("stale"));
    WriteFile(m_sandbox.Work() + "/name.block", BlockBytes("Ends.exe\n" + stale));
    WriteFile(m_sandbox.Work() + "/content.block", BlockBytes(Configuration("stale")));
    const std::string setup =
        "cp name.block \"/dev/shm/KIVLoader|app.config.name.$$\" && "
        "cp content.block \"/dev/shm/KIVLoader|app.config.content.$$\" && "
        "cp name.block \"/dev/shm/KIVLoader|app.config.name.$$.0123456789abcdef\" && "
        "cp content.block \"/dev/shm/KIVLoader|app.config.content.$$.0123456789abcdef\" && "
        "cp stale.config \"$TMPDIR/kiv.$$.AbCdEf\" && ";
    const Run run = RunLoader({"T.kiv"}, setup);
    SCOPED_TRACE(Describe(run.result));
    EXPECT_EQ(run.result.exitCode, 3);
    EXPECT_EQ(run.result.out, "greeting=inside\n");
    EXPECT_EQ(run.result.err, "");
    m_sandbox.ExpectNothingLeft(run);
}

// After a crash the runtime writes no report into the archive's folder (the program's current
// folder) and no debugger command file into /tmp; the program and what it starts still see the
// runtime's debug options as the user set them.
TEST_F(LeftoversE2E, ARuntimeCrashWritesNoCrashFiles) {
    WriteArchive("Ends.Crash");
    ProcessOptions options;
    options.timeoutSeconds = 60;
    const Run crashed = m_sandbox.RunTracked({"T.kiv"}, options);
    SCOPED_TRACE(Describe(crashed.result));
    EXPECT_EQ(crashed.result.exitCode, 128 + SIGABRT);
    for (const auto& entry : std::filesystem::directory_iterator(m_sandbox.Work()))
        EXPECT_EQ(entry.path().filename().string().rfind("mono_crash", 0), std::string::npos)
            << entry.path();
    EXPECT_FALSE(std::filesystem::exists("/tmp/mono-gdb-commands." + std::to_string(crashed.pid)));

    WriteArchive("Ends.Greet");
    const struct {
        std::optional<std::string> options;
        std::string out;
    } cases[] = {
        {std::nullopt, "greeting=inside\n"},
        {"casts", "greeting=inside\nMONO_DEBUG=casts\n"},
    };
    for (const auto& c : cases) {
        ProcessOptions environment;
        environment.environment["MONO_DEBUG"] = c.options;
        environment.timeoutSeconds = 60;
        const Run next = m_sandbox.RunTracked({"T.kiv"}, environment);
        EXPECT_EQ(next.result.exitCode, 3) << Describe(next.result);
        EXPECT_EQ(next.result.out, c.out);
        // The crashed launch could not clean up; the next one removed what it left.
        m_sandbox.ExpectNothingLeft(crashed);
        m_sandbox.ExpectNothingLeft(next);
    }
}

}  // namespace
