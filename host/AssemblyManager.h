// The assembly manager: tells the runtime that every assembly goes through the host's store.
#pragma once

#include "platform/Com.h"
#include "runtime/Hosting.h"

class ZipArchive;
class CAssemblyStore;

class CAssemblyManager : public IHostAssemblyManager {
public:
    // `zf` must be the open archive. Count starts at 0.
    explicit CAssemblyManager(ZipArchive* zf);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    HRESULT GetNonHostStoreAssemblies(ICLRAssemblyReferenceList** ppReferenceList) override;
    HRESULT GetAssemblyStore(IHostAssemblyStore** ppAssemblyStore) override;
    virtual ~CAssemblyManager();

private:
    RefCount m_cRef;
    ZipArchive* m_zf;
    CAssemblyStore* m_pAssemblyStore = nullptr;
};
