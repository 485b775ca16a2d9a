// The assembly store: answers the runtime's requests for assemblies and modules from the archive
// and, for the loader's own managed part, from the executable's resource. Each answer is traced as
// console lines.
//
// Threads: the runtime calls it on any thread. Requests are served one at a time under one lock,
// because the archive handle keeps a current entry; the lock also keeps each request's trace lines
// together. The runtime's identity manager is called under that lock. A failure that leaves the
// host unable to answer (see host/AssemblyStreams.h) is answered as the request's failure and
// noted for the launcher's report.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Com.h"
#include "platform/ComObject.h"
#include "runtime/Hosting.h"

namespace kiv {

class ZipArchive;

// The host context written into every assembly answer.
constexpr std::uint64_t ASSEMBLY_LOAD_CONTEXT = 42;
// The resource id of the loader's managed part.
constexpr int LoaderAssemblyResourceId = 121;

class CAssemblyStore : public ComObject2<IHostAssemblyStore, IID_IHostAssemblyStore,
                                         IHostAssemblyConfigStore, IID_IHostAssemblyConfigStore> {
  public:
    // `zf` must be the open archive (asserted); it must outlive the store. `privatePaths`: the
    // application's private probing directories, in their order. Count starts at 0.
    CAssemblyStore(ZipArchive* zf, std::vector<std::string> privatePaths);

    // S_OK with the image (one reference for the caller), its id and the context 42 when the
    // image's binding identity satisfies lpPostPolicyIdentity (IdentitySatisfiesRequest in
    // identity/AssemblyIdentity.h: a strong name exactly, any other request whatever image
    // probing found; the loader's own part only its exact identity); else HRESULT_FILE_NOT_FOUND
    // with id 0, no image and context 42. A request redirected by administrator policy
    // (ePolicyLevel == ePolicyLevelAdmin) gets HRESULT_FILE_NOT_FOUND and no output at all.
    // The symbol stream (optional) is always null. E_POINTER, with nothing written, when the bind
    // information or a required output is missing.
    HRESULT ProvideAssembly(AssemblyBindInfo* pBindInfo, std::uint64_t* pAssemblyId,
                            std::uint64_t* pContext, IStream** ppStmAssemblyImage,
                            IStream** ppStmPDB) override;
    // S_OK with the image and its entry position as module id when probing finds the module (no
    // identity is checked); else HRESULT_FILE_NOT_FOUND with id 0 and no image. Symbols as above.
    HRESULT ProvideModule(ModuleBindInfo* pBindInfo, std::uint32_t* pdwModuleId,
                          IStream** ppStmModuleImage, IStream** ppStmPDB) override;
    // The archive entry "<imageName>.config" beside an entry the store served (imageName is the
    // served stream's name), traced as "Configuration found: (name)"; HRESULT_FILE_NOT_FOUND when
    // the archive holds no such entry or it cannot be read.
    HRESULT ProvideAssemblyConfig(const char* imageName, IStream** ppStmConfig) override;
    ~CAssemblyStore() override;

  private:
    ZipArchive* m_zf;
    const std::vector<std::string> m_privatePaths;
    // Recursive: should the runtime's identity manager ask the store for an assembly on the same
    // thread, the request is served instead of deadlocking; the archive is idle at that point.
    std::recursive_mutex m_lock;
};

}  // namespace kiv
