// Placeholder until the real implementation lands; answers failure everywhere.
#include "launcher/Diagnostics.h"

void TraceDebug(const char*, ...) {}
void ConsoleLine(const char*, ...) {}
int ReportError(HRESULT, const char*, ...) { return 1; }
void WaitForEnter() {}
std::string HResultText(HRESULT) { return {}; }
