// What -i and -u share on every system: the extension's name and the lock that keeps one user's
// installations apart. The association itself is the system's (RegisterFileType,
// UnregisterFileType).
#include <filesystem>
#include <system_error>

#include "install/FileAssociation.h"
#include "install/UserDirs.h"
#include "platform/FileSystem.h"

namespace kiv {

std::string ExtensionName(const std::string& extension) {
    // Drops one leading dot only: ".kiv" gives "kiv", "." gives an empty name, and "..kiv" gives
    // ".kiv", which passes because dots are allowed below.
    std::string name = !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
    if (name.empty())
        return {};
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '_' || c == '.';
        if (!allowed)
            return {};
    }
    return name;
}

Status LockInstallation(std::chrono::milliseconds wait) {
    const std::string data = UserDataHome();
    if (data.empty())
        return Status::Ok();
    const std::filesystem::path folder = std::filesystem::path(data) / "kiv-loader";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string lock = (folder / "install.lock").string();
    if (HoldLockUntilExit(lock, wait) != LockResult::Busy)
        return Status::Ok();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    return Status::Failure(0,
                           "Another installation or removal (-i or -u) of this user still holds "
                           "its lock (%s) after a wait of %lld seconds: try again once it has "
                           "ended\n",
                           lock.c_str(), static_cast<long long>(seconds));
}

}  // namespace kiv
