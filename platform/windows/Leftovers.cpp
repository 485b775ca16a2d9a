#include "platform/Leftovers.h"

#include <mutex>

#include "platform/LeftoverRemoval.h"
#include "platform/windows/Win32.h"

namespace kiv {

namespace {

// Ctrl+C, Ctrl+Break, the console closing, log-off and shutdown end the process unless a handler
// takes them; the handler added last runs first, so the debug console's handler still sees them.
BOOL WINAPI OnTerminationEvent(DWORD) {
    RemoveNotedLeftovers();
    return FALSE;
}

}  // namespace

long LeftoverOwnerId() {
    return static_cast<long>(GetCurrentProcessId());
}

// A named file mapping goes with its last handle, whatever ends the process, so only files need
// removing.
void RemoveLeftoverName(LeftoverKind kind, const char* name) {
    if (kind == LeftoverKind::File)
        DeleteFileW(Widen(name).c_str());
}

void RemoveLeftoversOnTermination() {
    static std::once_flag installed;
    std::call_once(installed, [] { SetConsoleCtrlHandler(OnTerminationEvent, TRUE); });
}

bool ProcessHasEnded(long pid) {
    if (pid <= 0)
        return false;
    const UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                           static_cast<DWORD>(pid)));
    if (!process.IsValid())
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process; denied: it exists
    return WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0;
}

}  // namespace kiv
