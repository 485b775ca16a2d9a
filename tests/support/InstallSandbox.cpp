#include "tests/support/InstallSandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/ProcessState.h"

namespace kiv {

void ScopedEnvironment::Set(const std::string& name, std::optional<std::string> value) {
    if (!m_saved.contains(name)) {
        const char* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : m_saved) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

ActAsOrdinaryUser::ActAsOrdinaryUser() {
    if (geteuid() != 0)
        return;
    constexpr uid_t kNobody = 65534;
    if (setegid(kNobody) != 0 || seteuid(kNobody) != 0) {
        ADD_FAILURE() << "cannot act as an ordinary user";
        return;
    }
    m_switched = true;
}

ActAsOrdinaryUser::~ActAsOrdinaryUser() {
    if (!m_switched)
        return;
    if (seteuid(0) != 0 || setegid(0) != 0)
        std::abort();  // the rest of the run needs root back
}

InstallSandbox::InstallSandbox() {
    // mkdtemp makes the folder private; the ordinary user of ActAsOrdinaryUser must get in.
    chmod(m_folder.Path().c_str(), 0755);
    environment.Set("KIV_RUNTIME_ROOT", RuntimeRoot());
    environment.Set("XDG_DATA_HOME", DataHome());
    environment.Set("XDG_CONFIG_HOME", ConfigHome());
    environment.Set("HOME", m_folder / "home");
    ProcessState.isDebug = false;
}

InstallSandbox::~InstallSandbox() {
    ProcessState.isDebug = false;
}

std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    if (!std::filesystem::exists(folder, error))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (!entry.is_directory())
            files.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace kiv
