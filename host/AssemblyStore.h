// The assembly store: answers the runtime's requests for assemblies and modules from the archive
// and, for the loader's own managed part, from the executable's resource.
//
// Threads: the runtime calls it on any thread; each request's probing and reading run under one
// lock, because the archive handle keeps a current entry.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/Com.h"
#include "runtime/Hosting.h"

class ZipArchive;

// The host context written into every assembly answer.
constexpr std::uint64_t ASSEMBLY_LOAD_CONTEXT = 42;
// The resource id of the loader's managed part.
constexpr int LoaderAssemblyResourceId = 121;

class CAssemblyStore : public IHostAssemblyStore {
public:
    // `zf` must be the open archive. Count starts at 0.
    explicit CAssemblyStore(ZipArchive* zf);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    HRESULT ProvideAssembly(AssemblyBindInfo* pBindInfo, std::uint64_t* pAssemblyId,
                            std::uint64_t* pContext, IStream** ppStmAssemblyImage,
                            IStream** ppStmPDB) override;
    HRESULT ProvideModule(ModuleBindInfo* pBindInfo, std::uint32_t* pdwModuleId,
                          IStream** ppStmModuleImage, IStream** ppStmPDB) override;
    virtual ~CAssemblyStore();

private:
    RefCount m_cRef;
    ZipArchive* m_zf;
    std::mutex m_lock;  // one request at a time on the archive handle
};
