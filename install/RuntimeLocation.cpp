#include "install/RuntimeLocation.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>

#include "core/Diagnostics.h"
#include "install/MachinePolicy.h"
#include "install/UserDirs.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "runtime/Hosting.h"

namespace kiv {

namespace {

constexpr char kRuntimeRootVariable[] = "KIV_RUNTIME_ROOT";

// KIV_RUNTIME_ROOT, or empty when it is unset.
std::string ConfiguredRoot() {
    const char* configured = std::getenv(kRuntimeRootVariable);
    return configured ? configured : "";
}

bool IsFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

struct RuntimeVersion {
    int major = 0, minor = 0, build = 0;
};

std::string FormPolicyPath(const std::string& root, const RuntimeVersion& v) {
    const char* pattern = kPathSeparator == '/' ? "%sv%d.%d.%d/CONFIG/security.config"
                                                : "%sv%d.%d.%d\\CONFIG\\security.config";
    const int length = std::snprintf(nullptr, 0, pattern, root.c_str(), v.major, v.minor, v.build);
    std::string path(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(path.data(), path.size(), pattern, root.c_str(), v.major, v.minor, v.build);
    path.pop_back();
    return path;
}

}  // namespace

bool ReadInstallRoot(std::string* root) {
    *root = ConfiguredRoot();
    if (root->empty())
        *root = DefaultRuntimeRoot();
    return !root->empty();
}

bool GetRuntimeVersion(int* major, int* minor, int* build) {
    char16_t buffer[260] = {};
    std::uint32_t length = 0;
    if (FAILED(GetCORVersion(buffer, 260, &length)))
        return false;
    // Guarantees a terminator for the view below, which measures the text up to its first zero.
    buffer[259] = u'\0';
    const std::string text = Utf16ToAnsi(std::u16string_view(buffer));
    int values[3];
    // Text after the third number is ignored, while "v4.0" fills only two values and fails.
    if (std::sscanf(text.c_str(), "v%d.%d.%d", &values[0], &values[1], &values[2]) != 3)
        return false;
    *major = values[0];
    *minor = values[1];
    *build = values[2];
    return true;
}

bool PolicyFileBelow(const std::string& root, std::string* path) {
    path->clear();
    RuntimeVersion version;
    if (!GetRuntimeVersion(&version.major, &version.minor, &version.build))
        return false;
    *path = FormPolicyPath(root, version);
    return true;
}

namespace {

// LocatePolicyFile, asking `machineRoot` for the machine-wide root only when a check needs it.
Status Locate(PolicyUse use, const std::function<std::string()>& machineRoot, std::string* path) {
    std::string root;
    const bool rootRead = ReadInstallRoot(&root);
    const bool configured = !ConfiguredRoot().empty();
    if (rootRead)
        TraceDebug("CLR Path: %s\n", root.c_str());
    path->clear();

    RuntimeVersion version;
    if (!GetRuntimeVersion(&version.major, &version.minor, &version.build)) {
        // Spelled as the system's own text is; keep it.
        return Status::Failure(0, "Unable to accquire framework version");
    }
    TraceDebug("ZIP zLib Version: %s\n", zlibVersion());
    TraceDebug("CLR Version: %d.%d.%d\n", version.major, version.minor, version.build);
    // A relative root would be looked for in the current folder, the archive's: whoever sent the
    // archive could ship the policy beside it.
    if (configured && !IsAbsolutePath(root))
        return Status::Failure(0, "%s must name an absolute folder, not \"%s\".",
                               kRuntimeRootVariable, root.c_str());

    const std::string own = rootRead ? FormPolicyPath(root, version) : std::string();
    if (use == PolicyUse::Check && !configured && !IsFile(own)) {
        const std::string machineFolder = machineRoot();
        const std::string machine =
            machineFolder.empty() ? std::string() : FormPolicyPath(machineFolder, version);
        if (IsFile(machine)) {
            *path = machine;
            TraceDebug("CLR Security: %s\n", path->c_str());
            TraceDebug(
                "CLR Security: the user has no policy of their own (%s), so the machine-wide "
                "one is used\n",
                own.empty() ? "no home folder" : own.c_str());
            return Status::Ok();
        }
    }
    if (own.empty()) {
        return Status::Failure(0,
                               "No folder for the security policy: neither HOME nor XDG_DATA_HOME "
                               "names an absolute folder.\nSet HOME, or set %s to the runtime "
                               "root to use.",
                               kRuntimeRootVariable);
    }
    *path = own;
    TraceDebug("CLR Security: %s\n", path->c_str());
    // A missing file is no failure here: loading it is, and is reported there.
    EnsureDefaultMachinePolicy(*path);
    return Status::Ok();
}

}  // namespace

Status LocatePolicyFile(PolicyUse use, std::string* path) {
    return Locate(use, &MachineRuntimeRoot, path);
}

Status LocatePolicyFile(PolicyUse use, const std::string& machineRoot, std::string* path) {
    return Locate(
        use, [&machineRoot] { return machineRoot; }, path);
}

}  // namespace kiv
