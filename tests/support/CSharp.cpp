/*
 * Builds test assemblies and strong-name keys by running the mcs and sn tools as child processes.
 * A compile first writes its source texts to files beside the output, then hands their paths to
 * the compiler. A nonzero exit code from either tool becomes an exception that carries what the
 * tool printed.
 */
#include "tests/support/CSharp.h"

#include <filesystem>
#include <stdexcept>

#include "tests/support/Process.h"
#include "tests/support/ZipBuilder.h"

namespace kiv {

void CompileCSharp(const CSharpBuild& build) {
    const std::filesystem::path out(build.output);
    std::vector<std::string> argv = {KIV_MCS, "-nologo", "-sdk:4.5",
                                     build.library ? "-target:library" : "-target:exe",
                                     "-out:" + build.output};
    for (const std::string& r : build.references)
        argv.push_back("-r:" + r);
    if (!build.keyFile.empty())
        argv.push_back("-keyfile:" + build.keyFile);
    for (const std::string& a : build.extraArguments)
        argv.push_back(a);
    int n = 0;
    for (const std::string& source : build.sources) {
        // With output "/t/app.exe" the second source goes to "/t/app.src1.cs".
        const std::string path =
            (out.parent_path() / (out.stem().string() + ".src" + std::to_string(n++) + ".cs"))
                .string();
        WriteFile(path, source);
        argv.push_back(path);
    }
    const ProcessResult result = RunProcess(argv);
    // A compiler killed by a signal ends up here too, as RunProcess reports 128 plus the signal
    // number.
    if (result.exitCode != 0)
        throw std::runtime_error("mcs failed for " + build.output + ":\n" + result.out +
                                 result.err);
}

void GenerateStrongNameKey(const std::string& path) {
    const ProcessResult result = RunProcess({KIV_SN, "-q", "-k", "1024", path});
    if (result.exitCode != 0)
        throw std::runtime_error("sn -k failed: " + result.out + result.err);
}

}  // namespace kiv
