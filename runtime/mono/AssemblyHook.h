// The bridge between the runtime's assembly loading and the host's assembly store: every
// assembly the runtime is about to load (corlib aside) is first asked of the store, and what the
// store supplies is loaded from memory.
//
// Each served image is read from the store and decoded once per process: its bytes stay with the
// hook for good (in the store's stream itself when the stream shows them), the runtime's image is
// made over them without a copy, and a later request for
// the same identity (from another application domain, say) is answered without asking the store
// again: with the image the runtime still has, else with a new image over the same bytes. Memory
// therefore stays flat however often domains load an image.
//
// Threads: the runtime calls the hook on any of its threads, several at once, and again on the
// same thread from inside a load (the AssemblyLoad event runs managed handlers that load more).
// Store calls are made one at a time under a lock that is waited for in GC-safe mode and held
// only around the store call itself, never across a call into the runtime. The served images are
// kept under a lock of their own that is never held across a call into the runtime or the store.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ComPtr.h"
#include "runtime/Hosting.h"
#include "runtime/mono/MonoBinding.h"

namespace kiv {

class AssemblyHook {
  public:
    // Images from the archive are named "<applicationBase>/<entry name>": the path the entry
    // would have if the archive were unpacked into its folder (the application base), which is
    // what a program sees as the assembly's Location. Images from an unnamed stream (the loader's
    // own managed part) are named "<programPath>/<simple name>.dll", programPath being the
    // launcher executable's path.
    AssemblyHook(const MonoApi& mono, std::string applicationBase, std::string programPath);
    AssemblyHook(const AssemblyHook&) = delete;
    AssemblyHook& operator=(const AssemblyHook&) = delete;

    // Installs the preload hooks, the normal one and the reflection-only one, ahead of every hook
    // installed before (the runtime asks the newest first), and makes this hook the one
    // Installed() gives. The runtime keeps them (and this object) until the process ends. Call
    // once the runtime is initialised: its initialisation installs hooks of its own, which would
    // otherwise come first.
    void Install();

    // The installed hook, or null before Install. Any thread.
    static AssemblyHook* Installed();

    // The store to ask (a reference is added); null sends every request to the runtime's own
    // search. Set before the runtime loads anything but corlib. When the store also answers
    // IHostAssemblyConfigStore, an image's own configuration (its library maps) is taken from it.
    void SetStore(IHostAssemblyStore* store);

    // One request: the assembly the store supplied, loaded, or null to let the runtime search
    // on its own (corlib, no store, the store's refusal, an image that cannot be loaded, a
    // request for an image this thread is loading already).
    MonoAssembly* Load(MonoAssemblyName* name, bool refonly);

    // The name the image of a served stream goes by: a stream named with an absolute path keeps
    // it; another name is an archive entry (its '\' separators become '/') below the application
    // base; an unnamed stream is named after the requested simple name below the program. On
    // Windows every '/' of that name is a '\', as in the names the runtime gives files' images.
    std::string ImageName(const std::string& streamName, const std::string& simpleName) const;

    // Keeps the bytes `stream` shows (`size` of them at `data`) as the image named `imageName`,
    // as serving it would, unless bytes are kept under that name already. True when these are the
    // bytes kept under the name, so that an image opened over them under it stays good.
    bool KeepShownBytes(const std::string& imageName, IStream* stream, const char* data,
                        std::size_t size);

    // The bytes the hook keeps as the image named `imageName` (as the runtime reports the
    // image's file name). They stay valid until the process ends. False when the hook keeps no
    // such image.
    bool ServedImage(const std::string& imageName, const char** data, std::size_t* size) const;

  private:
    // ImageName with '/' separators on every system.
    std::string JoinedImageName(const std::string& streamName, const std::string& simpleName) const;

    // An image's bytes as the hook keeps them: in place in the store's stream when the stream
    // shows them (IStreamBuffer), else a copy. Never freed.
    struct ImageBytes {
        ComPtr<IStream> stream;
        std::string copy;
        const char* data = nullptr;
        std::size_t size = 0;
    };

    // What the store gave for one identity.
    struct Served {
        std::shared_ptr<const ImageBytes> bytes;
        std::string imageName;
        std::string guid;  // the image's module id, once it has been loaded
    };

    // Asks the store; on success `bytes` holds the whole image, `streamName` its stream's name and
    // `config` the image's own configuration file (empty when there is none).
    HRESULT Provide(const std::u16string& identity, std::uint32_t domainId, ImageBytes& bytes,
                    std::string& streamName, std::string& config);
    // A request not served before: asks the store and keeps the image in `served` (`config`: its
    // own configuration). False when the store supplied nothing; a strong name it refused is then
    // hidden from the archive's view on this thread.
    bool ServeNew(const std::string& requested, const char* simpleName, Served& served,
                  std::string& config);
    // Loads the served image: `image` when the identity check opened it already, else one made
    // over the kept bytes; checks that what got loaded satisfies `requested`. Null when it fails.
    MonoAssembly* LoadServed(MonoImage* image, const Served& served, std::string config,
                             const std::string& requested, bool refonly);
    // The identity's image served before, if any.
    bool Remembered(const std::string& identity, Served& served) const;
    // Keeps `bytes` as the image named `imageName` (or the bytes kept under that name already).
    std::shared_ptr<const ImageBytes> Keep(const std::string& imageName, ImageBytes bytes);
    void Remember(const std::string& identity, const Served& served);
    // The assembly of the image served before, when the runtime still has that image loaded:
    // taken as it is (no second image is made over the bytes) and made known to the current
    // domain. Null when the runtime no longer has it.
    MonoAssembly* Reuse(const Served& served, bool refonly);
    // Hands the runtime the image's own configuration, so that its library maps apply.
    void ApplyImageConfig(MonoImage* image, std::string config);

    const MonoApi& m_mono;
    const std::string m_applicationBase;  // made normal, without a trailing '/' (but the root)
    const std::string m_programPath;
    std::mutex m_storeLock;  // one store call at a time
    ComPtr<IHostAssemblyStore> m_store;
    ComPtr<IHostAssemblyConfigStore> m_configStore;

    mutable std::mutex m_servedLock;
    std::map<std::string, Served> m_byIdentity;
    std::map<std::string, std::shared_ptr<const ImageBytes>> m_byImageName;
};

}  // namespace kiv
