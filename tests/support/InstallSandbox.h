// What the tests of -i and -u share (the installer's and the launcher's): a sandbox of the environment the installer reads, a runtime
// that reports a chosen version, and a way to act as an ordinary user when the tests run as root.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/FakeDialogs.h"
#include "tests/support/FakeRuntime.h"
#include "tests/support/TempDir.h"

namespace kiv {

// Sets environment variables for its lifetime (nullopt removes one) and restores them afterwards.
class ScopedEnvironment {
  public:
    void Set(const std::string& name, std::optional<std::string> value);
    ~ScopedEnvironment();

  private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// While alive, a process running as root acts as the user "nobody", so that folders without write
// permission refuse it as they refuse anyone else. Does nothing for an ordinary user.
class ActAsOrdinaryUser {
  public:
    ActAsOrdinaryUser();
    ~ActAsOrdinaryUser();
    ActAsOrdinaryUser(const ActAsOrdinaryUser&) = delete;
    ActAsOrdinaryUser& operator=(const ActAsOrdinaryUser&) = delete;

  private:
    bool m_switched = false;
};

// A temporary folder that every user may enter, with the installer's settings pointing into it:
// KIV_RUNTIME_ROOT=<folder>/runtime/, XDG_DATA_HOME=<folder>/data, XDG_CONFIG_HOME=<folder>/config,
// HOME=<folder>/home. Launch settings are reset to a normal (not debug) run of "kivloader".
class InstallSandbox {
  public:
    InstallSandbox();
    ~InstallSandbox();

    const TempDir& Folder() const { return m_folder; }
    std::string RuntimeRoot() const { return m_folder / "runtime/"; }
    std::string PolicyFile() const { return RuntimeRoot() + "v4.0.30319/CONFIG/security.config"; }
    std::string DataHome() const { return m_folder / "data"; }
    std::string ConfigHome() const { return m_folder / "config"; }

    ScopedEnvironment environment;
    FakeRuntime runtime;  // reports its `version` from GetCORVersion, or fails when it is empty
    FakeDialogs dialogs;

  private:
    TempDir m_folder;
};

// Every file below `folder` (relative names, sorted), to see what an operation left behind.
std::vector<std::string> FilesBelow(const std::string& folder);

}  // namespace kiv
