// An archive beyond 4 GiB, laid out as Info-ZIP's zip lays it out: a 5 GiB data entry first, the
// program and a packed file after it, so that their records give their places in zip64 fields.
// The loader runs the program from it, the program reads the packed file, and kivpack lists the
// real sizes and verifies what the loader can read. The data is a hole in the file: the archive
// takes no room on a file system that keeps files sparse.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/CSharp.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

const char kBigSource[] = R"(
using System;
using System.IO;

static class Big
{
    static int Main()
    {
        Console.WriteLine("after: " + File.ReadAllText("after.txt"));
        return 5;
    }
}
)";

TEST(Zip64E2E, EntriesBeyondFourGiBAreRunListedAndVerified) {
    LoaderSandbox sandbox;
    sandbox.InstallLoader();
    CSharpBuild program;
    program.sources = {kBigSource};
    program.output = sandbox.Folder() / "Big.exe";
    CompileCSharp(program);
    constexpr std::uint64_t kData = std::uint64_t{5} << 30;
    const std::string archive = sandbox.Work() + "/Big.kiv";
    WriteStoredZip64(archive,
                     {{"data.bin", "", false, kData},
                      {"Big.exe", ReadFile(program.output), false},
                      {"Big.kiv.manifest",
                       "<KIVLoader><Start Assembly=\"Big\" Type=\"Big\"/></KIVLoader>", false},
                      {"after.txt", "packed after the data", false}});

    // Info-ZIP's own reader sees the archive as written.
    const ProcessResult unzip = RunProcess({"/usr/bin/unzip", "-l", archive});
    ASSERT_EQ(unzip.exitCode, 0) << unzip.out << unzip.err;
    ASSERT_NE(unzip.out.find(std::to_string(kData) + "  "), std::string::npos) << unzip.out;

    const ProcessResult run = sandbox.Run({"Big.kiv"});
    EXPECT_EQ(run.exitCode, 5) << Describe(run);
    EXPECT_EQ(run.out, "after: packed after the data\n") << Describe(run);

    const ProcessResult list = RunProcess({KIV_PACK_PATH, "list", archive}, sandbox.Options());
    EXPECT_EQ(list.exitCode, 0) << Describe(list);
    for (const std::string& line : {std::string("  5368709120   5368709120  data.bin\n"),
                                    std::string("Big.exe  [start]  Big, Version=0.0.0.0"),
                                    std::string("Big.kiv.manifest  [manifest]\n"),
                                    std::string("          21           21  after.txt\n")})
        EXPECT_NE(list.out.find(line), std::string::npos) << line << "\nin:\n" << list.out;

    // Everything the loader reads is readable; the data entry is more than it reads of a packed
    // file, which verify says instead of reading 5 GiB.
    const ProcessResult verify = RunProcess({KIV_PACK_PATH, "verify", archive}, sandbox.Options());
    EXPECT_EQ(verify.exitCode, 1) << Describe(verify);
    EXPECT_NE(verify.out.find("FAIL  data.bin: 5368709120 bytes, more than the loader reads of a "
                              "packed file (268435456 bytes)\n"),
              std::string::npos)
        << verify.out;
    EXPECT_NE(verify.out.find("ok    Big.exe: start assembly Big"), std::string::npos)
        << verify.out;
    EXPECT_NE(verify.out.find("Big.kiv: 1 problem found"), std::string::npos) << verify.out;
}

}  // namespace
