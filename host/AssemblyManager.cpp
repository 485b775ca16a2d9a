/*
 * Hands the runtime a store built over the archive and the private paths, and names no assemblies
 * outside it. The manager and the runtime each hold a reference to that store, so it can outlive
 * the manager.
 */
#include "host/AssemblyManager.h"

#include "core/Diagnostics.h"
#include "host/AssemblyStore.h"
#include "host/HostAssert.h"

namespace kiv {

CAssemblyManager::CAssemblyManager(ZipArchive* zf, std::vector<std::string> privatePaths)
    : m_zf(zf), m_privatePaths(std::move(privatePaths)) {
    ConsoleLine("CTOR-1 CAssemblyManager\n");
    KIV_ASSERT(m_zf != nullptr, "AssemblyManager");
}

CAssemblyManager::~CAssemblyManager() {
    ConsoleLine("DTOR CAssemblyManager\n");
    // Still null when GetAssemblyStore was never called.
    if (m_pAssemblyStore)
        m_pAssemblyStore->Release();
}

HRESULT CAssemblyManager::GetNonHostStoreAssemblies(ICLRAssemblyReferenceList** ppReferenceList) {
    ConsoleLine("CAssemblyManager::GetNonHostStoreAssemblies\n");
    if (!ppReferenceList)
        return E_POINTER;
    *ppReferenceList = nullptr;
    return S_OK;
}

HRESULT CAssemblyManager::GetAssemblyStore(IHostAssemblyStore** ppAssemblyStore) {
    ConsoleLine("CAssemblyManager::GetAssemblyStore\n");
    if (!ppAssemblyStore)
        return E_POINTER;
    // Another store would overwrite the pointer and lose the manager's reference to the first.
    KIV_ASSERT(m_pAssemblyStore == nullptr, "AssemblyManager");
    m_pAssemblyStore = new CAssemblyStore(m_zf, m_privatePaths);
    // One reference is the manager's, released in its destructor; the other goes to the caller.
    m_pAssemblyStore->AddRef();
    m_pAssemblyStore->AddRef();
    *ppAssemblyStore = m_pAssemblyStore;
    return S_OK;
}

}  // namespace kiv
