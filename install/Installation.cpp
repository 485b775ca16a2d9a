// What -i and -u do, the same on every system: the association itself is the system's
// (RegisterFileType, UnregisterFileType).
#include <filesystem>
#include <system_error>

#include "core/ProcessState.h"
#include "install/FileAssociation.h"
#include "install/UserDirs.h"
#include "platform/ComError.h"
#include "platform/Dialogs.h"
#include "platform/FileSystem.h"
#include "platform/Programs.h"

namespace kiv {

namespace {

constexpr char kProgramId[] = "KIV.Loader.1";

}  // namespace

std::string ExtensionName(const std::string& extension) {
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

Status InstallFileAssociation(bool listenerEnabled) {
    std::string options =
        std::string(ProcessState.isDebug ? "-d " : "") + (listenerEnabled ? "-l " : "");
    std::string programPath;
    if (!GetModuleFileName(&programPath))
        return Status::Failure(E_FAIL, "GetModuleFileName");
    std::string error;
    if (RegisterFileType(".kiv", kProgramId, programPath, options, &error)) {
        // Spelled as the system's own text is; keep it.
        std::string text = "KIV Load installed ";
        if (ProcessState.isDebug)
            text += "\n(with Debugging turned on)";
        Dialogs::Current().MessageBox(text, "Info", BoxIcon::Information);
    } else {
        Dialogs::Current().MessageBox(
            "Unable to install KIV Loader" + (error.empty() ? "" : "\n" + error), "Error",
            BoxIcon::Error);
    }
    return Status::Ok();
}

void UninstallFileAssociation() {
    UnregisterFileType(".kiv");
    Dialogs::Current().MessageBox("KIV Loader uninstalled", "Info", BoxIcon::Information);
}

}  // namespace kiv
