// The assembly manager: tells the runtime that every assembly goes through the host's store, and
// creates that store.
//
// Threads: the runtime may call it on any thread; GetAssemblyStore is called once.
#pragma once

#include <string>
#include <vector>

#include "platform/Com.h"
#include "platform/ComObject.h"
#include "runtime/Hosting.h"

namespace kiv {

class ZipArchive;
class CAssemblyStore;

class CAssemblyManager : public ComObject<IHostAssemblyManager, IID_IHostAssemblyManager> {
  public:
    // `zf` must be the open archive (asserted); it must outlive the manager and its store.
    // Count starts at 0.
    // `privatePaths`: the application's private probing directories, handed on to the store.
    CAssemblyManager(ZipArchive* zf, std::vector<std::string> privatePaths);

    // No assemblies are loaded outside the store: stores null, S_OK.
    HRESULT GetNonHostStoreAssemblies(ICLRAssemblyReferenceList** ppReferenceList) override;
    // Creates the store, keeps one reference and hands out another. A second call is a
    // programming error (asserted).
    HRESULT GetAssemblyStore(IHostAssemblyStore** ppAssemblyStore) override;
    ~CAssemblyManager() override;

  private:
    ZipArchive* m_zf;
    std::vector<std::string> m_privatePaths;
    CAssemblyStore* m_pAssemblyStore = nullptr;
};

}  // namespace kiv
