/*
 * Drives whole launches through RunLoader with a faked runtime and recorded message boxes, and
 * checks the exit code, the boxes and what became of the runtime host. The runtime is bound before
 * the command line is read, so a failed bind gives the same report for whatever was typed. Once it
 * is bound, the command line can still end the launch, and the host must then be let go unstarted.
 * The teardown test goes without RunLoader and builds by hand the state that Teardown reads from
 * ProcessState.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "core/ProcessState.h"
#include "launcher/RunSequence.h"
#include "runtime/Hosting.h"
#include "tests/launcher/ExpectedScreens.h"
#include "tests/launcher/LauncherTest.h"
#include "tests/support/FakeRuntime.h"

using namespace kiv;

namespace {

using RunSequenceTest = LauncherTest;

std::string Describe(const std::vector<std::string>& args) {
    std::string text = "args:";
    for (const std::string& a : args)
        text += " [" + a + "]";
    return text;
}

TEST_F(RunSequenceTest, AnUnboundRuntimeEndsEveryLaunchBeforeTheCommandLine) {
    // The first row fails the bind itself. In the second the bind reports S_OK but hands out no
    // host, which has to end the launch too, with 0x8000ffff in place of the successful result.
    const struct {
        HRESULT bindResult;
        bool handOutHost;
        std::string report;
    } failures[] = {
        {HRESULT_MOD_NOT_FOUND, false,
         "Error:\tUnable to load the CLR\n\t\n\t0x8007007e The library was not found\n"},
        {S_OK, false, "Error:\tUnable to load the CLR\n\t\n\t0x8000ffff Unexpected failure\n"},
    };
    const std::vector<std::string> commandLines[] = {
        {"-h"}, {"-d", "-v"}, {"-i"}, {"-d", "-u"}, {"-d", "Tool.kiv"}, {},
    };
    for (const auto& failure : failures) {
        for (const auto& args : commandLines) {
            SCOPED_TRACE(Describe(args) + " bind result " + std::to_string(failure.bindResult));
            ResetSettings();
            dialogs.boxes.clear();
            FakeRuntime backend;
            backend.bindResult = failure.bindResult;
            backend.handOutHost = failure.handOutHost;
            std::vector<std::string> all = {"kivloader"};
            all.insert(all.end(), args.begin(), args.end());

            EXPECT_EQ(RunLoader(static_cast<int>(all.size()), Argv(all)), 1);
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].caption, "Error");
            EXPECT_EQ(dialogs.boxes[0].text, failure.report);
            // Three of the command lines hold -d, so a true value here would mean the options were
            // read despite the failed bind.
            EXPECT_FALSE(ProcessState.isDebug);
        }
    }
}

TEST_F(RunSequenceTest, CommandLineVerdictsEndTheLaunchAndReleaseTheRuntime) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::size_t boxes;
    } cases[] = {
        {{"-h"}, 2, 1},
        {{"-v", "Tool.kiv"}, 2, 1},
        {{"-x", "Tool.kiv"}, 1, 2},
        {{}, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        ResetSettings();
        dialogs.boxes.clear();
        FakeRuntime backend;
        std::vector<std::string> all = {"kivloader"};
        all.insert(all.end(), c.args.begin(), c.args.end());

        EXPECT_EQ(RunLoader(static_cast<int>(all.size()), Argv(all)), c.exitCode);
        EXPECT_EQ(backend.StartupFlags(),
                  std::vector<std::uint32_t>{STARTUP_CONCURRENT_GC |
                                             STARTUP_LOADER_OPTIMIZATION_SINGLE_DOMAIN});
        EXPECT_EQ(backend.host.refs.Value(), 0u) << "the runtime host is released";
        EXPECT_EQ(backend.host.calls, 0) << "the runtime is neither configured nor started";
        EXPECT_EQ(dialogs.boxes.size(), c.boxes);
    }
}

TEST_F(RunSequenceTest, TeardownReleasesOnceAndMayRunAgain) {
    ProcessState.isDebug = true;
    LaunchState launch;
    launch.settings.Parameters = SafeArrayCreateVectorOfBstr(0, 2);
    ProcessState.runningLaunch = &launch;
    // Installed first, since otherwise finding the default action below would prove nothing.
    ASSERT_TRUE(AddConsoleControlHandler(ConsoleControlHandler));

    // The second pass meets a null Parameters and a handler already removed, and must leave both
    // as they are.
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        Teardown();
        EXPECT_EQ(launch.settings.Parameters, nullptr);
#ifndef _WIN32
        struct sigaction current;
        ASSERT_EQ(sigaction(SIGINT, nullptr, &current), 0);
        EXPECT_EQ(current.sa_handler, SIG_DFL) << "the control handler is gone";
#endif
    }
    // launch ends with this test, so the shared pointer to it must not stay.
    ProcessState.runningLaunch = nullptr;
}

}  // namespace
