// Placeholder until the real implementation lands; answers failure everywhere.
#include "config/Manifest.h"

#include "launcher/Diagnostics.h"

std::string AppConfig;
std::string ManifestName;
int ProcessManifest() { return ReportError(E_NOTIMPL, "ProcessManifest"); }
