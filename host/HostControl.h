// The host control: hands the runtime the host's managers and keeps the default domain's manager.
//
// Threads: the runtime may call it on any thread. Reference counts are atomic; the first domain
// manager is kept with an atomic exchange, so of two racing reports exactly one is kept.
#pragma once

#include <atomic>

#include "platform/Com.h"
#include "platform/ComObject.h"
#include "runtime/Hosting.h"
#include "runtime/ILoaderManager.h"

namespace kiv {

class CHostControl : public ComObject<IHostControl, IID_IHostControl> {
  public:
    // Managers in this order: memory, task, thread-pool, I/O completion, synchronisation, assembly,
    // garbage-collection, security. Each one given gets a reference added, held until destruction.
    // Count starts at 0.
    CHostControl(IUnknown* pMemoryManager, IUnknown* pTaskManager, IUnknown* pThreadpoolManager,
                 IUnknown* pIoCompletionManager, IUnknown* pSyncManager, IUnknown* pAssemblyManager,
                 IUnknown* pGCManager, IUnknown* pSecurityManager);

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
    IUnknown* m_pMemoryManager = nullptr;
    IUnknown* m_pTaskManager = nullptr;
    IUnknown* m_pThreadpoolManager = nullptr;
    IUnknown* m_pIoCompletionManager = nullptr;
    IUnknown* m_pSyncManager = nullptr;
    IUnknown* m_pGCManager = nullptr;
    IUnknown* m_pAssemblyManager = nullptr;
    IUnknown* m_pSecurityManager = nullptr;
};

}  // namespace kiv
