#include "install/UserDirs.h"

#include <cstdlib>
#include <filesystem>

#include "BuildInfo.h"
#include "platform/Programs.h"

namespace kiv {

namespace {

std::string AbsoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

std::string BaseFolder(const char* variable, const char* belowHome) {
    std::string folder = AbsoluteVariable(variable);
    if (folder.empty()) {
        const std::string home = AbsoluteVariable("HOME");
        if (home.empty())
            return {};
        folder = home + belowHome;
    }
    // Stops at one character so that "/" survives; "/data//" becomes "/data".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

}  // namespace

std::string UserDataHome() {
    return BaseFolder("XDG_DATA_HOME", "/.local/share");
}
std::string UserConfigHome() {
    return BaseFolder("XDG_CONFIG_HOME", "/.config");
}

std::string DefaultRuntimeRoot() {
    const std::string data = UserDataHome();
    // Without this check an empty folder would give "/kiv-loader/runtime/", at the file system's
    // root.
    return data.empty() ? std::string() : data + "/kiv-loader/runtime/";
}

std::string MachineRuntimeRoot() {
    std::string program;
    if (!GetModuleFileName(&program))
        return {};
    const std::filesystem::path bin = std::filesystem::path(program).parent_path();
    if (bin.filename() != kInstallBinFolder)
        return {};
    return (bin.parent_path() / kInstallMachineRuntimeRoot).string() + "/";
}

}  // namespace kiv
