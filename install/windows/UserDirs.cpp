#include "install/UserDirs.h"

#include <cctype>
#include <optional>

#include "platform/Environment.h"
#include "platform/Registry.h"

namespace kiv {

namespace {

// "C:\..." or "\\server\...": a folder that does not depend on the current drive or folder.
bool IsAbsolute(const std::string& path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    // "C:kiv" fails here for want of the separator: it would depend on the current folder of drive
    // C.
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        separator(path[2]))
        return true;
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::string AbsoluteVariable(const char* name) {
    const std::optional<std::string> value = GetEnvironmentValue(name);
    return value && IsAbsolute(*value) ? *value : std::string();
}

std::string WithoutTrailingSeparators(std::string folder) {
    // Three characters always stay, so "C:\" is not cut to "C:", which means that drive's current
    // folder.
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

}  // namespace

std::string UserDataHome() {
    return WithoutTrailingSeparators(AbsoluteVariable("LOCALAPPDATA"));
}

std::string UserConfigHome() {
    return WithoutTrailingSeparators(AbsoluteVariable("APPDATA"));
}

std::string DefaultRuntimeRoot() {
    std::string root;
    if (!Registry::Current().GetText(RegistryRoot::LocalMachine,
                                     "SOFTWARE\\Microsoft\\.NETFramework", "InstallRoot", &root) ||
        !IsAbsolute(root)) {
        const std::string system = AbsoluteVariable("SystemRoot");
        if (system.empty())
            return {};
        root = WithoutTrailingSeparators(system) + "\\Microsoft.NET\\Framework64\\";
    }
    // back() needs a non-empty string: root either passed IsAbsolute or was built by the fallback
    // just above.
    if (root.back() != '\\' && root.back() != '/')
        root.push_back('\\');
    return root;
}

std::string MachineRuntimeRoot() {
    return {};
}

}  // namespace kiv
