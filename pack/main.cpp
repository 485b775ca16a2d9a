// kivpack: creates, lists and verifies .kiv archives with the loader's own libraries.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "pack/PackCommandLine.h"
#include "pack/PackList.h"
#include "pack/PackVerify.h"
#include "runtime/AheadOfTime.h"
#include "runtime/AssemblyReader.h"

namespace {

using namespace kiv;

// Sends the error to stderr, so stdout never carries it, and returns the exit code, so that a
// failing step in Run can end with a single return.
int Report(const Status& status) {
    std::fprintf(stderr, "kivpack: %s\n", status.Message().c_str());
    return kPackExitFailed;
}

int Run(const PackArguments& arguments) {
    std::unique_ptr<AssemblyReader> reader;
    if (Status opened = OpenAssemblyReader(&reader); !opened.IsOk())
        return Report(opened);
    switch (arguments.Command) {
        case PackCommand::Create: {
            ArchivePlan plan;
            if (arguments.Create.DryRun) {
                if (Status planned = PlanArchive(*reader, arguments.Create, &plan); !planned.IsOk())
                    return Report(planned);
                for (const std::string& warning : plan.Warnings)
                    std::fprintf(stderr, "kivpack: warning: %s\n", warning.c_str());
                std::printf("%s (dry run: nothing written)\n%s", arguments.Create.Output.c_str(),
                            PlanText(plan).c_str());
                if (arguments.Create.Aot)
                    std::printf(
                        "\nAhead-of-time code: each assembly's goes beside it "
                        "(<entry>.so), compiled as the archive is written\n");
                return kPackExitOk;
            }
            if (Status created = CreateArchive(*reader, arguments.Create, &plan); !created.IsOk())
                return Report(created);
            for (const std::string& warning : plan.Warnings)
                std::fprintf(stderr, "kivpack: warning: %s\n", warning.c_str());
            std::printf("%s: %zu entries, start %s in %s\n", arguments.Create.Output.c_str(),
                        plan.Files.size() + 1 + plan.AheadOfTimeImages, plan.Type.c_str(),
                        plan.Assembly.c_str());
            return kPackExitOk;
        }
        case PackCommand::List: {
            std::string text;
            if (Status listed = ListArchive(*reader, arguments.Archive, &text); !listed.IsOk())
                return Report(listed);
            std::fputs(text.c_str(), stdout);
            return kPackExitOk;
        }
        case PackCommand::Verify: {
            std::vector<Finding> findings;
            if (Status verified = VerifyArchive(*reader, arguments.Archive, &findings);
                !verified.IsOk())
                return Report(verified);
            std::size_t problems = 0;
            for (const Finding& finding : findings) {
                std::printf("%s\n", FormatFinding(finding).c_str());
                problems += finding.Ok ? 0 : 1;
            }
            if (problems == 0)
                std::printf("%s: no problems found\n", arguments.Archive.c_str());
            else
                std::printf("%s: %zu problem%s found\n", arguments.Archive.c_str(), problems,
                            problems == 1 ? "" : "s");
            return problems == 0 ? kPackExitOk : kPackExitFailed;
        }
        default:
            return kPackExitUsage;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // create --aot runs kivpack itself as the runtime's compiler, one process per assembly.
    if (!args.empty() && args.front() == kAheadOfTimeCompilerCommand)
        return RunAheadOfTimeCompiler(std::vector<std::string>(args.begin() + 1, args.end()));
    const PackArguments arguments = ParsePackArguments(args);
    switch (arguments.Command) {
        case PackCommand::Help:
            std::fputs(PackUsage().c_str(), stdout);
            return kPackExitOk;
        case PackCommand::Version:
            std::printf("kivpack %s\n", kLoaderVersion);
            return kPackExitOk;
        case PackCommand::Invalid:
            std::fprintf(stderr, "kivpack: %s\n\n%s", arguments.Error.c_str(), PackUsage().c_str());
            return kPackExitUsage;
        default:
            break;
    }
    const int code = Run(arguments);
    std::fflush(stdout);
    return code;
}
