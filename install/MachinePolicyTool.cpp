// kiv_machine_policy ROOT: writes the machine-wide policy a system-wide installation ships, the
// runtime's default machine policy holding the loader's code group, below the runtime root ROOT
// (ROOT/v<version>/CONFIG/security.config for the runtime the loader binds). Run by the build.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "install/RuntimeLocation.h"
#include "install/SecurityPolicy.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    if (root.back() != '/')
        root += '/';
    std::string path;
    if (!kiv::PolicyFileBelow(root, &path)) {
        std::fprintf(stderr, "%s: the runtime's version cannot be had\n", argv[0]);
        return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], path.c_str(), error.message().c_str());
        return 1;
    }
    const kiv::Status written = kiv::WriteMachinePolicy(path);
    if (!written.IsOk()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], written.Message().c_str());
        return 1;
    }
    return 0;
}
