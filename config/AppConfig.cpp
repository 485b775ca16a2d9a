// Placeholder until the real implementation lands; answers failure everywhere.
#include "config/AppConfig.h"

#include "launcher/Diagnostics.h"

std::string AppConfigPath;
std::unique_ptr<unsigned char[]> AppConfigContent;
std::uint32_t AppConfigLength = 0;
bool AppConfigIsTemporary = false;
std::vector<std::string> PrivatePaths;
SharedBlock* AppConfigNameBlock = nullptr;
SharedBlock* AppConfigContentBlock = nullptr;
int ProcessAppConfig() { return ReportError(E_NOTIMPL, "ProcessAppConfig"); }
void SplitList(const std::string&, const std::string&, std::vector<std::string>&, bool, bool) {}
void ReleaseAppConfig() {}
