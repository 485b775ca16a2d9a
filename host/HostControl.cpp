// Placeholder until the real implementation lands; answers failure everywhere.
#include "host/HostControl.h"

CHostControl::CHostControl(IUnknown*, IUnknown*, IUnknown*, IUnknown*, IUnknown*, IUnknown*,
                           IUnknown*, IUnknown*) {}
CHostControl::~CHostControl() = default;
HRESULT CHostControl::QueryInterface(REFIID, void**) { return E_NOINTERFACE; }
std::uint32_t CHostControl::AddRef() { return m_cRef.Increment(); }
std::uint32_t CHostControl::Release() { return m_cRef.Decrement(); }
HRESULT CHostControl::GetHostManager(REFIID, void**) { return E_NOINTERFACE; }
HRESULT CHostControl::SetAppDomainManager(std::uint32_t, IUnknown*) { return E_NOINTERFACE; }
ILoaderManager* CHostControl::GetDomainManagerForDefaultDomain() { return nullptr; }
