#include "platform/TempFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/UniqueFd.h"

namespace kiv {

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder && *folder ? folder : "/tmp";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::FILE* CreateTemporaryFile(const std::string& folder, const std::string& prefix,
                               std::string* path, std::error_code* error) {
    const std::string pattern = folder + "/" + prefix + "XXXXXX";
    std::string name = pattern;
    *path = pattern;
    // mkstemp creates with O_EXCL and mode 0600.
    UniqueFd descriptor(mkstemp(name.data()));
    if (!descriptor.IsValid()) {
        *error = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    std::FILE* file = fdopen(descriptor.Get(), "wb");
    if (!file) {
        *error = std::error_code(errno, std::generic_category());
        descriptor.Reset();
        unlink(name.c_str());
        return nullptr;
    }
    // The stream owns the descriptor now and closes it with itself.
    descriptor.Release();
    *path = name;
    error->clear();
    return file;
}

}  // namespace kiv
