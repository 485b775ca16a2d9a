// Helpers of the configuration tests: reading shared blocks back the way the managed reader does,
// capturing what the diagnostic channel writes, fault-injecting shared memory, running a step in a
// child process, and the launch state the steps read.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "archive/Archive.h"
#include "config/AppConfig.h"
#include "config/Manifest.h"
#include "core/Diagnostics.h"
#include "core/LaunchSettings.h"
#include "platform/SharedMemory.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

namespace kiv {

// The whole object this process publishes as `fixedName` (ProcessSharedMemoryName), opened by name;
// nothing when it does not exist.
std::optional<std::string> ReadSharedObject(const std::string& fixedName);
// Whether an object of the process `pid` exists under `fixedName`: "<fixedName>.<pid>" or
// "<fixedName>.<pid>.<anything>".
bool SharedObjectExists(const std::string& fixedName, pid_t pid);
// The mode bits (0777) of the object, or -1.
int SharedObjectMode(const std::string& fixedName);

// A block's bytes as the layout has them: 4-byte little-endian length, payload, zero byte.
std::string BlockBytes(const std::string& payload);

// What ReportError shows for `message`: a tab after each line feed.
std::string Reported(std::string message);

// The real shared memory with failures injected: the n-th Create or Map call (counted from 1,
// 0 = never) fails with `error`. Records the sizes asked for and keeps the balance of what it made
// and released. Installs itself for its lifetime.
class FaultySharedMemory : public SharedMemory {
  public:
    FaultySharedMemory();
    ~FaultySharedMemory() override;
    std::error_code Create(const std::string& name, std::uint64_t size,
                           SharedMemoryHandle* handle) override;
    std::error_code Map(SharedMemoryHandle handle, std::size_t length, void** address) override;
    void Unmap(void* address, std::size_t length) override;
    void Close(SharedMemoryHandle handle) override;
    void Unlink(const std::string& name) override;

    int failCreateAt = 0;
    bool failEveryCreate = false;  // every Create fails with `error`
    int failMapAt = 0;
    std::errc error{};
    std::vector<std::uint64_t> createSizes;
    int mapCalls = 0;
    int creates = 0, maps = 0, unmaps = 0, closes = 0, unlinks = 0;

  private:
    SharedMemory& m_real;
};

// The launch state of one test: a fresh folder with an archive the test writes, launch settings
// reset, the steps' values as members, TMPDIR pointing at a folder of its own,
// and the debug flag as asked. Everything is restored afterwards.
class LaunchFixture {
  public:
    explicit LaunchFixture(bool debug = true);
    ~LaunchFixture();

    // What the steps read and fill, as the run sequence holds it.
    LaunchSettingsRecord settings;
    ManifestValues manifest;
    AppConfiguration config;
    // The archive UseArchive opened, or null.
    ZipArchive* Archive() const { return m_archive.get(); }
    // The steps on this launch's archive and values, a failure reported as the run sequence
    // reports it: 0, or the report's result (1).
    int ProcessManifest() {
        return ReportFailure(kiv::ProcessManifest(Archive(), settings, manifest));
    }
    int ProcessAppConfig() {
        return ReportFailure(
            kiv::ProcessAppConfig(Archive(), settings, manifest.AppConfig, false, config));
    }

    // Writes the archive "<folder>/<name>" with `entries`, opens it as Archive() and sets the
    // launch settings for it (BaseFilePath "<folder>/").
    // With `damage`, the first byte of the first occurrence of that text in the written archive
    // is changed, so that the stored entry holding it fails its checksum.
    void UseArchive(const std::string& name, const std::vector<ZipEntry>& entries,
                    const std::string& damage = "");

    const TempDir& Folder() const { return m_folder; }
    const TempDir& Temp() const { return m_temp; }
    // The names in the temporary folder.
    std::vector<std::string> TempFiles() const;

  private:
    TempDir m_folder;
    TempDir m_temp;
    std::optional<std::string> m_savedTmpDir;
    decltype(OpenArchive(std::string())) m_archive;
};

// Captures what the process writes to standard output between construction and Text().
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    std::string Text();

  private:
    bool m_active = true;
};

struct ChildRun {
    pid_t pid = -1;
    int exitCode = -1;  // 128 + signal when killed
    std::string out;    // what the child wrote to standard output
};

// Runs `body` in a forked child, which ends with exit(body()), so that exit handlers run as at a
// real process exit.
ChildRun RunInChild(const std::function<int()>& body);

}  // namespace kiv
