#include "tests/e2e/LoaderRun.h"

#include <filesystem>
#include <stdexcept>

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

ProcessResult LoaderSandbox::Run(const std::vector<std::string>& args, ProcessOptions extra) const {
    std::vector<std::string> argv = {LoaderPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.environment = {
        {"KIV_RUNTIME_ROOT", RuntimeRoot()},
        {"XDG_DATA_HOME", DataHome()},
        {"XDG_CONFIG_HOME", ConfigHome()},
        {"TMPDIR", TempHome()},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"HOME", folder_.Path()},
    };
    for (auto& [name, value] : extra.environment)
        options.environment[name] = value;
    options.workingDirectory = extra.workingDirectory.empty() ? Work() : extra.workingDirectory;
    options.input = extra.input;
    options.timeoutSeconds = extra.timeoutSeconds;
    return RunProcess(argv, options);
}

void LoaderSandbox::InstallLoader() const {
    const ProcessResult result = Run({"-i"});
    if (result.exitCode != 10)
        throw std::runtime_error("kivloader -i failed: " + result.out + result.err);
}
