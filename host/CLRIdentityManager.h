// Access to the runtime's assembly identity manager, for one request at a time.
#pragma once

#include "runtime/Hosting.h"

namespace kiv {

class CCLRIdentityManager {
  public:
    // Looks up the runtime's GetCLRIdentityManager entry point once.
    CCLRIdentityManager();
    virtual ~CCLRIdentityManager();
    CCLRIdentityManager(const CCLRIdentityManager&) = delete;
    CCLRIdentityManager& operator=(const CCLRIdentityManager&) = delete;

    // A new identity manager reference, which the caller releases. The runtime must supply both
    // the entry point and the manager: their absence is asserted (the process aborts).
    ICLRAssemblyIdentityManager* GetIdentityManager();

  private:
    GetCLRIdentityManagerProc m_pIdentityManagerProc = nullptr;
};

}  // namespace kiv
