// Placeholder until the real implementation lands; answers failure everywhere.
#include "install/SecurityPolicy.h"

#include "launcher/Diagnostics.h"

int UpdateSecurityPolicy(int) { return ReportError(E_NOTIMPL, "UpdateSecurityPolicy"); }
