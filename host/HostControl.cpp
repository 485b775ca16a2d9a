#include "host/HostControl.h"

#include "core/Diagnostics.h"
#include "host/HostAssert.h"

namespace kiv {

namespace {

IUnknown* Hold(IUnknown* manager) {
    if (manager)
        manager->AddRef();
    return manager;
}

void Drop(IUnknown*& manager) {
    if (manager)
        manager->Release();
    manager = nullptr;
}

struct ManagerRow {
    const IID* iid;
    IUnknown* CHostControl::*field;
    const char* trace;
};

}  // namespace

CHostControl::CHostControl(IUnknown* pMemoryManager, IUnknown* pTaskManager,
                           IUnknown* pThreadpoolManager, IUnknown* pIoCompletionManager,
                           IUnknown* pSyncManager, IUnknown* pAssemblyManager, IUnknown* pGCManager,
                           IUnknown* pSecurityManager)
    : m_pMemoryManager(Hold(pMemoryManager)),
      m_pTaskManager(Hold(pTaskManager)),
      m_pThreadpoolManager(Hold(pThreadpoolManager)),
      m_pIoCompletionManager(Hold(pIoCompletionManager)),
      m_pSyncManager(Hold(pSyncManager)),
      m_pGCManager(Hold(pGCManager)),
      m_pAssemblyManager(Hold(pAssemblyManager)),
      m_pSecurityManager(Hold(pSecurityManager)) {
    ConsoleLine("CTOR-1 CHostControl\n");
}

CHostControl::~CHostControl() {
    ConsoleLine("DTOR CHostControl\n");
    Drop(m_pMemoryManager);
    Drop(m_pTaskManager);
    Drop(m_pThreadpoolManager);
    Drop(m_pIoCompletionManager);
    Drop(m_pSyncManager);
    Drop(m_pGCManager);
    Drop(m_pAssemblyManager);
    Drop(m_pSecurityManager);
    if (ILoaderManager* kept = m_pDefaultDomainDomainManager.exchange(nullptr))
        kept->Release();
}

HRESULT CHostControl::GetHostManager(REFIID riid, void** ppObject) {
    ConsoleLine("CHostControl::GetHostManager\n");
    if (!ppObject)
        return E_POINTER;
    static constexpr ManagerRow rows[] = {
        {&IID_IHostMemoryManager, &CHostControl::m_pMemoryManager,
         "HostControl returning a custom Memory Manager\n"},
        {&IID_IHostTaskManager, &CHostControl::m_pTaskManager,
         "HostControl returning a custom Task Manager\n"},
        {&IID_IHostThreadpoolManager, &CHostControl::m_pThreadpoolManager,
         "HostControl returning a custom Threadpool Manager\n"},
        {&IID_IHostIoCompletionManager, &CHostControl::m_pIoCompletionManager,
         "HostControl returning a custom IoCompletion Manager\n"},
        {&IID_IHostSyncManager, &CHostControl::m_pSyncManager,
         "HostControl returning a custom Sync Manager\n"},
        {&IID_IHostAssemblyManager, &CHostControl::m_pAssemblyManager,
         "HostControl returning a custom Assembly Manager\n"},
        {&IID_IHostGCManager, &CHostControl::m_pGCManager,
         "HostControl returning a custom GC Manager\n"},
        {&IID_IHostSecurityManager, &CHostControl::m_pSecurityManager,
         "HostControl returning a custom Security Manager\n"},
    };
    for (const ManagerRow& row : rows) {
        IUnknown* manager = this->*row.field;
        if (*row.iid != riid || !manager)
            continue;
        // The field holds the manager as IUnknown; its own QueryInterface gives the pointer of the
        // interface asked for, with the reference the caller receives.
        if (SUCCEEDED(manager->QueryInterface(riid, ppObject)) && *ppObject) {
            ConsoleLine("%s", row.trace);
            return S_OK;
        }
    }
    *ppObject = nullptr;
    return E_NOINTERFACE;
}

HRESULT CHostControl::SetAppDomainManager(std::uint32_t /*dwAppDomainID*/,
                                          IUnknown* pUnkAppDomainManager) {
    ConsoleLine("CHostControl::SetAppDomainManager\n");
    if (m_pDefaultDomainDomainManager.load() != nullptr)
        return S_OK;

    KIV_ASSERT(pUnkAppDomainManager != nullptr, "HostControl");
    ILoaderManager* loaderManager = nullptr;
    const HRESULT hr = pUnkAppDomainManager->QueryInterface(
        IID_ILoaderManager, reinterpret_cast<void**>(&loaderManager));
    KIV_ASSERT(SUCCEEDED(hr), "HostControl");
    KIV_ASSERT(loaderManager != nullptr, "HostControl");

    ILoaderManager* none = nullptr;
    if (!m_pDefaultDomainDomainManager.compare_exchange_strong(none, loaderManager)) {
        // Another domain's report got in first; it stays the one kept.
        loaderManager->Release();
        return S_OK;
    }
    ConsoleLine("DefaultAppDomain ID saved\n");
    return hr;
}

ILoaderManager* CHostControl::GetDomainManagerForDefaultDomain() {
    ConsoleLine("CHostControl::GetDomainManagerForDefaultDomain\n");
    ILoaderManager* kept = m_pDefaultDomainDomainManager.load();
    if (kept)
        kept->AddRef();
    return kept;
}

}  // namespace kiv
