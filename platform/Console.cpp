// Placeholder until the real implementation lands; answers failure everywhere.
#include "platform/Console.h"

void AllocateDebugConsole() {}
bool AddConsoleControlHandler(ConsoleControlHandler) { return false; }
void RemoveConsoleControlHandler(ConsoleControlHandler) {}
void ShowWaitCursor() {}
