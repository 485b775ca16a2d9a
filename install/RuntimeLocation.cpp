/*
 * Works out where the bound runtime's machine policy file lies and sees to a default one before
 * the caller loads it. LocatePolicyFile takes the root folder from the environment or
 * DefaultRuntimeRoot, appends the version parsed from the hosting library's text, and hands the
 * finished path to EnsureDefaultMachinePolicy.
 */
#include "install/RuntimeLocation.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "core/Diagnostics.h"
#include "install/MachinePolicy.h"
#include "install/UserDirs.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "runtime/Hosting.h"

namespace kiv {

bool ReadInstallRoot(std::string* root) {
    if (const char* configured = std::getenv("KIV_RUNTIME_ROOT"); configured && *configured) {
        *root = configured;
        return true;
    }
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

Status LocatePolicyFile(std::string* path) {
    std::string root;
    const bool rootRead = ReadInstallRoot(&root);
    if (rootRead)
        TraceDebug("CLR Path: %s\n", root.c_str());
    path->clear();

    int major = 0, minor = 0, build = 0;
    if (!GetRuntimeVersion(&major, &minor, &build)) {
        // Spelled as the system's own text is; keep it.
        return Status::Failure(0, "Unable to accquire framework version");
    }
    TraceDebug("ZIP zLib Version: %s\n", zlibVersion());
    TraceDebug("CLR Version: %d.%d.%d\n", major, minor, build);
    const char* pattern = kPathSeparator == '/' ? "%sv%d.%d.%d/CONFIG/security.config"
                                                : "%sv%d.%d.%d\\CONFIG\\security.config";
    // Nothing is put between root and "v", so the root must end in a separator: "/rt/" with 4, 0,
    // 1 gives "/rt/v4.0.1/CONFIG/security.config". This first call only measures.
    const int length = std::snprintf(nullptr, 0, pattern, root.c_str(), major, minor, build);
    path->resize(static_cast<std::size_t>(length) + 1);
    std::snprintf(path->data(), path->size(), pattern, root.c_str(), major, minor, build);
    path->pop_back();
    TraceDebug("CLR Security: %s\n", path->c_str());

    // A missing file is no failure here: loading it is, and is reported there.
    if (rootRead)
        EnsureDefaultMachinePolicy(*path);
    return Status::Ok();
}

}  // namespace kiv
