/*
 * Builds the command line and environment of each loader run and afterwards looks for what the
 * run's process left. Run and RunTracked both go through Options, so the same folders under one
 * temporary directory apply to both. The result of RunTracked feeds ExpectNothingLeft, which needs
 * the process id to pick out the run's blocks in /dev/shm, a folder shared with other processes.
 * InstallLoader has to come before normal starts.
 */
#include "tests/e2e/LoaderRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace kiv {

LoaderSandbox::LoaderSandbox() {
    for (const std::string& dir : {RuntimeRoot(), DataHome(), ConfigHome(), TempHome(), Work()})
        std::filesystem::create_directories(dir);
}

std::string LoaderSandbox::LoaderPath() {
    return KIV_LOADER_PATH;
}

std::string LoaderSandbox::PolicyFile() const {
    return RuntimeRoot() + "v4.0.30319/CONFIG/security.config";
}

ProcessOptions LoaderSandbox::Options(ProcessOptions extra) const {
    ProcessOptions options;
    options.environment = {
        {"KIV_RUNTIME_ROOT", RuntimeRoot()}, {"XDG_DATA_HOME", DataHome()},
        {"XDG_CONFIG_HOME", ConfigHome()},   {"TMPDIR", TempHome()},
        {"DISPLAY", std::nullopt},           {"WAYLAND_DISPLAY", std::nullopt},
        {"HOME", m_folder.Path()},
    };
    // Applied after the defaults, so a caller's entry replaces the sandbox's entry of the same
    // name, while names the caller omits keep theirs.
    for (auto& [name, value] : extra.environment)
        options.environment[name] = value;
    options.workingDirectory = extra.workingDirectory.empty() ? Work() : extra.workingDirectory;
    options.input = extra.input;
    options.timeoutSeconds = extra.timeoutSeconds;
    return options;
}

ProcessResult LoaderSandbox::Run(const std::vector<std::string>& args, ProcessOptions extra) const {
    std::vector<std::string> argv = {LoaderPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, Options(std::move(extra)));
}

LoaderSandbox::TrackedRun LoaderSandbox::RunTracked(const std::vector<std::string>& args,
                                                    ProcessOptions extra,
                                                    const std::string& shellSetup) const {
    // The word "sh" becomes $0, so "$@" starts at the loader's path and arguments with spaces stay
    // whole. shellSetup is joined directly to the echo, so it must end in a separator such as "&&
    // ".
    std::vector<std::string> argv = {"/bin/sh", "-c", shellSetup + "echo $$; exec \"$@\"", "sh",
                                     LoaderPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    TrackedRun run;
    run.result = RunProcess(argv, Options(std::move(extra)));
    const std::size_t end = run.result.out.find('\n');
    // Without a newline the pid stays 0, which ExpectNothingLeft rejects.
    if (end != std::string::npos) {
        run.pid = std::stol(run.result.out.substr(0, end));
        run.result.out.erase(0, end + 1);
    }
    return run;
}

void LoaderSandbox::ExpectNothingLeft(const TrackedRun& run) const {
    ASSERT_GT(run.pid, 0);
    for (const auto& entry : std::filesystem::directory_iterator(TempHome()))
        ADD_FAILURE() << "left behind: " << entry.path();
    for (const std::string& block : BlocksOf(run.pid))
        ADD_FAILURE() << "left behind: /dev/shm/" << block;
    const std::string runtimeBlock = "/dev/shm/mono." + std::to_string(run.pid);
    if (std::filesystem::exists(runtimeBlock))
        ADD_FAILURE() << "left behind: " << runtimeBlock;
}

std::vector<std::string> LoaderSandbox::BlocksOf(long pid) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename();
        for (const char* block : {"KIVLoader|app.config.name.", "KIVLoader|app.config.content."}) {
            const std::string prefix = block + std::to_string(pid);
            // The dot keeps ids apart: for pid 12, names ending in ".12" or ".12.ab" count, one
            // ending in ".123" does not.
            if (name == prefix || name.rfind(prefix + ".", 0) == 0)
                names.push_back(name);
        }
    }
    return names;
}

void LoaderSandbox::InstallLoader() const {
    const ProcessResult result = Run({"-i"});
    if (result.exitCode != 10)
        throw std::runtime_error("kivloader -i failed: " + result.out + result.err);
}

}  // namespace kiv
