// The host control: hands the runtime the host's managers and keeps the default domain's manager.
//
// Threads: the runtime may call it on any thread. Reference counts are atomic; the first domain
// manager is kept with an atomic exchange, so of two racing reports exactly one is kept.
#pragma once

#include <atomic>

#include "platform/Com.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "runtime/Hosting.h"
#include "runtime/ILoaderManager.h"

namespace kiv {

// The managers a host control hands the runtime; any of them may be absent.
struct HostManagers {
    IUnknown* Memory = nullptr;
    IUnknown* Task = nullptr;
    IUnknown* Threadpool = nullptr;
    IUnknown* IoCompletion = nullptr;
    IUnknown* Sync = nullptr;
    IUnknown* Assembly = nullptr;
    IUnknown* GC = nullptr;
    IUnknown* Security = nullptr;
};

class CHostControl : public ComObject<IHostControl, IID_IHostControl> {
  public:
    // Each manager given gets a reference added, held until destruction. Count starts at 0.
    explicit CHostControl(const HostManagers& managers = {});

    // The manager held for `riid`, with a reference added, obtained through the manager's own
    // QueryInterface; E_NOINTERFACE and null when none is held.
    HRESULT GetHostManager(REFIID riid, void** ppObject) override;
    // Keeps the first manager reported, as ILoaderManager; later reports change nothing and
    // answer S_OK. A first manager without ILoaderManager is a programming error (asserted).
    HRESULT SetAppDomainManager(std::uint32_t dwAppDomainID,
                                IUnknown* pUnkAppDomainManager) override;
    ~CHostControl() override;

    // The default domain's manager with a reference added (the caller releases it), or null.
    ILoaderManager* GetDomainManagerForDefaultDomain();

  private:
    std::atomic<ILoaderManager*> m_pDefaultDomainDomainManager{nullptr};
    // In the order of HostManagers: memory, task, thread-pool, I/O completion, synchronisation,
    // assembly, garbage-collection, security.
    ComPtr<IUnknown> m_managers[8];
};

}  // namespace kiv
