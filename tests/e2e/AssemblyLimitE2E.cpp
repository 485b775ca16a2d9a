// Assembly entries above the size limit (KIV_MAX_ASSEMBLY_SIZE, default 256 MiB inflated) are
// refused on their recorded size, before anything is inflated: the load fails as for a missing
// assembly, quickly and without the memory the entry claims.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/CSharp.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

std::string Manifest(const std::string& name) {
    return "<KIVLoader><Start Assembly=\"" + name + "\" Type=\"" + name + "\"/></KIVLoader>";
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class AssemblyLimitE2E : public testing::Test {
  protected:
    void SetUp() override { m_sandbox.InstallLoader(); }

    // Runs `archive` with KIV_MAX_ASSEMBLY_SIZE set to `limit` (nothing: unset); in debug mode
    // the loader's wait for Enter gets one.
    ProcessResult Run(const std::vector<std::string>& args,
                      const std::optional<std::string>& limit) const {
        ProcessOptions options;
        options.environment["KIV_MAX_ASSEMBLY_SIZE"] = limit;
        options.input = "\n";
        options.timeoutSeconds = 60;
        return m_sandbox.Run(args, options);
    }

    LoaderSandbox m_sandbox;
};

TEST_F(AssemblyLimitE2E, ProgramAboveTheSetLimitIsNotFound) {
    // A real program of more than 64 KiB: a resource of 100 KB carried inside it.
    const std::string resource = m_sandbox.Folder() / "filler.bin";
    WriteFile(resource, std::string(100000, 'x'));
    CSharpBuild program;
    program.sources = {"static class Big { static int Main() { return 6; } }"};
    program.output = m_sandbox.Folder() / "Big.exe";
    program.extraArguments = {"-resource:" + resource};
    CompileCSharp(program);
    WriteZip(m_sandbox.Work() + "/Big.kiv",
             {{"Big.kiv.manifest", Manifest("Big")}, {"Big.exe", ReadFile(program.output)}});

    const struct {
        std::optional<std::string> limit;
        int exitCode;
        const char* why;
    } cases[] = {
        {"65536", 1, "the program is larger"},
        {std::nullopt, 6, "the default is far above the program"},
        {"200000", 6, "the program is smaller"},
        {"64K", 6, "not a number of bytes: ignored"},
        {"0", 6, "not a limit: ignored"},
    };
    for (const auto& c : cases) {
        const ProcessResult run = Run({"Big.kiv"}, c.limit);
        SCOPED_TRACE("limit " + c.limit.value_or("unset") + ": " + c.why + "\n" + Describe(run));
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(Contains(run.err, "FileNotFoundException"), c.exitCode == 1);
    }
    const ProcessResult traced = Run({"-d", "Big.kiv"}, "65536");
    EXPECT_TRUE(Contains(traced.out,
                         "Probing found: (Big.exe)\n"
                         "Assembly (Big.exe) is larger than the limit of 65536 bytes\n"))
        << Describe(traced);
}

TEST_F(AssemblyLimitE2E, InflatingBombIsRefusedAtOnceUnderTheDefaultLimit) {
    // 300 MiB of zeros, about 300 KB deflated: plausible for deflate, so only the limit stops it.
    WriteZip(m_sandbox.Work() + "/Bomb.kiv",
             {{"Bomb.kiv.manifest", Manifest("Bomb")}, {"Bomb.exe", "", true, 300u << 20}});
    for (const bool debug : {false, true}) {
        std::vector<std::string> args = {"Bomb.kiv"};
        if (debug)
            args.insert(args.begin(), "-d");
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult run = Run(args, std::nullopt);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        SCOPED_TRACE(std::string(debug ? "-d" : "normal") + "\n" + Describe(run));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_LT(seconds.count(), 5.0);
        if (!kLoaderSanitized) {  // the memory of a sanitizer build is the sanitizer's
            EXPECT_LT(run.peakResidentKib, 100 * 1024);
        }
        if (debug) {
            EXPECT_TRUE(Contains(run.out,
                                 "Assembly (Bomb.exe) is larger than the limit of "
                                 "268435456 bytes\n"));
        } else {
            EXPECT_TRUE(Contains(run.err, "FileNotFoundException"));
        }
    }
}

}  // namespace
