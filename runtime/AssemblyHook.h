// The bridge between the runtime's assembly loading and the host's assembly store: every
// assembly the runtime is about to load (corlib aside) is first asked of the store, and what the
// store supplies is loaded from memory.
//
// Threads: the runtime calls the hook on any of its threads, several at once, and again on the
// same thread from inside a load (the AssemblyLoad event runs managed handlers that load more).
// Store calls are made one at a time under a lock that is waited for in GC-safe mode and held
// only around the store call itself, never across a call into the runtime.
#pragma once

#include <mutex>
#include <string>

#include "platform/ComPtr.h"
#include "runtime/Hosting.h"
#include "runtime/MonoBinding.h"

class AssemblyHook {
  public:
    // Images from the archive are named "<archivePath>/<entry name>" (the archive's absolute
    // path); images from an unnamed stream (the loader's own managed part) are named
    // "<programPath>/<simple name>.dll", programPath being the launcher executable's path.
    // A name below a file, not a folder, keeps the runtime from finding anything "beside" such an
    // image on disk (native libraries, AOT images).
    AssemblyHook(const MonoApi& mono, std::string archivePath, std::string programPath);
    AssemblyHook(const AssemblyHook&) = delete;
    AssemblyHook& operator=(const AssemblyHook&) = delete;

    // Installs the preload hooks, the normal one and the reflection-only one, ahead of every hook
    // installed before (the runtime asks the newest first). The runtime keeps them (and this
    // object) until the process ends. Call once the runtime is initialised: its initialisation
    // installs hooks of its own, which would otherwise come first.
    void Install();

    // The store to ask (a reference is added); null sends every request to the runtime's own
    // search. Set before the runtime loads anything but corlib.
    void SetStore(IHostAssemblyStore* store);

    // One request: the assembly the store supplied, loaded, or null to let the runtime search
    // on its own (corlib, no store, the store's refusal, an image that cannot be loaded, a
    // request for an image this thread is loading already).
    MonoAssembly* Load(MonoAssemblyName* name, bool refonly);

    // The name the image of a served stream goes by: a stream named with an absolute path keeps
    // it; another name is an archive entry (its '\' separators become '/'); an unnamed stream is
    // named after the requested simple name below the program.
    std::string ImageName(const std::string& streamName, const std::string& simpleName) const;

  private:
    // Asks the store; on success `bytes` holds the whole image and `streamName` its stream's name.
    HRESULT Provide(const std::u16string& identity, std::uint32_t domainId, std::string& bytes,
                    std::string& streamName);

    const MonoApi& m_mono;
    const std::string m_archivePath;
    const std::string m_programPath;
    std::mutex m_storeLock;  // one store call at a time
    ComPtr<IHostAssemblyStore> m_store;
};
