// Runs build/kivloader in a sandbox of its own: fresh folders for the runtime install root (and so
// the security policy file), XDG data and config, and temporary files; no display.
#pragma once

#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace kiv {

// Whether kivloader was built with the sanitizers (KIV_SANITIZE): its memory figures then measure
// them (shadow memory, the quarantine that holds freed blocks back), not the loader.
#ifdef KIV_LOADER_SANITIZED
inline constexpr bool kLoaderSanitized = true;
#else
inline constexpr bool kLoaderSanitized = false;
#endif

class LoaderSandbox {
  public:
    LoaderSandbox();

    // Runs kivloader with `args` (argv[0] is added). `extra` overrides the sandbox's settings.
    ProcessResult Run(const std::vector<std::string>& args, ProcessOptions extra = {}) const;
    // A run whose process id is known, for checks of what the process left behind.
    struct TrackedRun {
        long pid = 0;
        ProcessResult result;
    };
    // Runs kivloader as Run does, through a shell that runs `shellSetup` (a ulimit, say), prints
    // the process id and execs the loader (which keeps the id); the id line is taken off `out`.
    TrackedRun RunTracked(const std::vector<std::string>& args, ProcessOptions extra = {},
                          const std::string& shellSetup = "") const;
    // Fails the test when the run's process left a file in TempHome() or a shared block: the
    // loader's, or the runtime's own "mono.<pid>".
    void ExpectNothingLeft(const TrackedRun& run) const;
    // The names in /dev/shm of the shared blocks of the process `pid` (with or without suffix).
    static std::vector<std::string> BlocksOf(long pid);

    // Runs "kivloader -i" once so that normal starts pass the security policy check.
    void InstallLoader() const;

    const TempDir& Folder() const { return m_folder; }
    std::string RuntimeRoot() const { return m_folder / "runtime/"; }  // ends with '/'
    std::string PolicyFile() const;  // RuntimeRoot() + "v4.0.30319/CONFIG/security.config"
    std::string DataHome() const { return m_folder / "data"; }
    std::string ConfigHome() const { return m_folder / "config"; }
    std::string TempHome() const { return m_folder / "tmp"; }
    std::string Work() const { return m_folder / "work"; }  // a folder for the test's archives

    static std::string LoaderPath();

    // The options of the sandbox's runs (its environment and working folder), for other programs
    // run in it: the packer, or an archive started on its own.
    ProcessOptions Options(ProcessOptions extra = {}) const;

  private:
    TempDir m_folder;
};

}  // namespace kiv
