// The loader started with standard descriptors closed, as some service managers start programs:
// the program's console writes must go where they go under `mono`, never into a file the loader
// opened, and the program's exit code must come through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/CSharp.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

const char kStreamsSource[] = R"(
using System;

static class Streams
{
    static int Main()
    {
        Console.Out.WriteLine("to standard output");
        Console.Out.Flush();
        Console.Error.WriteLine("to standard error");
        Console.Error.Flush();
        return 7;
    }
}
)";

TEST(StandardStreamsE2E, ClosedDescriptorsAreTheNullDeviceAsUnderTheRuntime) {
    LoaderSandbox sandbox;
    sandbox.InstallLoader();
    const std::string work = sandbox.Work();
    CSharpBuild program;
    program.sources = {kStreamsSource};
    program.output = sandbox.Folder() / "Streams.exe";  // not beside the archive
    CompileCSharp(program);
    const std::string archive = work + "/Streams.kiv";
    WriteZip(archive, {{"Streams.kiv.manifest",
                        "<KIVLoader><Start Assembly=\"Streams\" Type=\"Streams\"/></KIVLoader>"},
                       {"Streams.exe", ReadFile(program.output)}});
    const std::string packed = ReadFile(archive);

    const struct {
        const char* name;
        std::string closing;  // shell redirections that close descriptors before the exec
        bool outOpen;
        bool errOpen;
    } cases[] = {
        {"stdout closed", "1>&-", false, true},
        {"stderr closed", "2>&-", true, false},
        {"stdin closed", "0<&-", true, true},
        {"all three closed", "0<&- 1>&- 2>&-", false, false},
    };
    for (const auto& c : cases) {
        // The program alone, then packed, each exec'd by a shell with the descriptors closed.
        auto run = [&](const std::vector<std::string>& command) {
            std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" " + c.closing, "sh"};
            argv.insert(argv.end(), command.begin(), command.end());
            return RunProcess(argv, sandbox.Options());
        };
        const ProcessResult mono = run({KIV_MONO, program.output});
        const ProcessResult loaded = run({LoaderSandbox::LoaderPath(), archive});
        SCOPED_TRACE(std::string(c.name) + "\nmono: " + Describe(mono) +
                     "\nkivloader: " + Describe(loaded));
        EXPECT_EQ(mono.exitCode, 7);
        EXPECT_EQ(loaded.exitCode, mono.exitCode);
        EXPECT_EQ(loaded.out, c.outOpen ? "to standard output\n" : "");
        EXPECT_EQ(loaded.err, c.errOpen ? "to standard error\n" : "");
        EXPECT_EQ(loaded.out, mono.out);
        EXPECT_EQ(loaded.err, mono.err);
        EXPECT_TRUE(ReadFile(archive) == packed) << "the archive was written to";
    }
}

}  // namespace
