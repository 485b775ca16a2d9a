#include "host/HostControl.h"

#include <iterator>

#include "core/Diagnostics.h"
#include "host/HostAssert.h"

namespace kiv {

namespace {

struct ManagerRow {
    const IID* iid;
    const char* trace;
};

// By the order of HostManagers and CHostControl::m_managers.
constexpr ManagerRow kManagerRows[] = {
    {&IID_IHostMemoryManager, "HostControl returning a custom Memory Manager\n"},
    {&IID_IHostTaskManager, "HostControl returning a custom Task Manager\n"},
    {&IID_IHostThreadpoolManager, "HostControl returning a custom Threadpool Manager\n"},
    {&IID_IHostIoCompletionManager, "HostControl returning a custom IoCompletion Manager\n"},
    {&IID_IHostSyncManager, "HostControl returning a custom Sync Manager\n"},
    {&IID_IHostAssemblyManager, "HostControl returning a custom Assembly Manager\n"},
    {&IID_IHostGCManager, "HostControl returning a custom GC Manager\n"},
    {&IID_IHostSecurityManager, "HostControl returning a custom Security Manager\n"},
};

}  // namespace

CHostControl::CHostControl(const HostManagers& managers)
    : m_managers{ComPtr<IUnknown>(managers.Memory),     ComPtr<IUnknown>(managers.Task),
                 ComPtr<IUnknown>(managers.Threadpool), ComPtr<IUnknown>(managers.IoCompletion),
                 ComPtr<IUnknown>(managers.Sync),       ComPtr<IUnknown>(managers.Assembly),
                 ComPtr<IUnknown>(managers.GC),         ComPtr<IUnknown>(managers.Security)} {
    ConsoleLine("CTOR-1 CHostControl\n");
}

CHostControl::~CHostControl() {
    ConsoleLine("DTOR CHostControl\n");
    for (ComPtr<IUnknown>& manager : m_managers)
        manager.Reset();
    if (ILoaderManager* kept = m_pDefaultDomainDomainManager.exchange(nullptr))
        kept->Release();
}

HRESULT CHostControl::GetHostManager(REFIID riid, void** ppObject) {
    ConsoleLine("CHostControl::GetHostManager\n");
    if (!ppObject)
        return E_POINTER;
    for (std::size_t i = 0; i < std::size(kManagerRows); ++i) {
        const ManagerRow& row = kManagerRows[i];
        IUnknown* manager = m_managers[i].Get();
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
