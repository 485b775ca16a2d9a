// Placeholder until the real implementation lands; answers failure everywhere.
#include "host/AssemblyManager.h"

CAssemblyManager::CAssemblyManager(ZipArchive* zf) : m_zf(zf) {}
CAssemblyManager::~CAssemblyManager() = default;
HRESULT CAssemblyManager::QueryInterface(REFIID, void**) { return E_NOINTERFACE; }
std::uint32_t CAssemblyManager::AddRef() { return m_cRef.Increment(); }
std::uint32_t CAssemblyManager::Release() { return m_cRef.Decrement(); }
HRESULT CAssemblyManager::GetNonHostStoreAssemblies(ICLRAssemblyReferenceList**) { return E_FAIL; }
HRESULT CAssemblyManager::GetAssemblyStore(IHostAssemblyStore**) { return E_FAIL; }
