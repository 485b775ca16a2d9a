#include "host/CLRIdentityManager.h"

#include "host/HostAssert.h"

namespace kiv {

CCLRIdentityManager::CCLRIdentityManager() {
    void* proc = nullptr;
    // The result code adds nothing: a missing entry point is caught when it is used.
    GetRealProcAddress("GetCLRIdentityManager", &proc);
    m_pIdentityManagerProc = reinterpret_cast<GetCLRIdentityManagerProc>(proc);
}

CCLRIdentityManager::~CCLRIdentityManager() = default;

ICLRAssemblyIdentityManager* CCLRIdentityManager::GetIdentityManager() {
    KIV_ASSERT(m_pIdentityManagerProc != nullptr, "CLRIdentityManager");
    IUnknown* manager = nullptr;
    const HRESULT hr = m_pIdentityManagerProc(IID_ICLRAssemblyIdentityManager, &manager);
    KIV_ASSERT(SUCCEEDED(hr), "CLRIdentityManager");
    KIV_ASSERT(manager != nullptr, "CLRIdentityManager");
    // The entry point hands out the interface that was asked for.
    return static_cast<ICLRAssemblyIdentityManager*>(manager);
}

}  // namespace kiv
