#include "platform/Console.h"

#include <atomic>
#include <cstdio>

#include "platform/Leftovers.h"
#include "platform/windows/Win32.h"

namespace kiv {

namespace {

std::atomic<ConsoleHandlerRoutine> currentHandler{nullptr};

// The system calls this on a thread of its own for each console event. An event the launcher's
// handler does not take ends the process by the system's default action; what the process holds
// goes first (platform/Leftovers.h).
BOOL WINAPI OnConsoleEvent(DWORD event) {
    const ConsoleHandlerRoutine handler = currentHandler.load();
    if (handler && handler(static_cast<int>(event)))
        return TRUE;
    RemoveNotedLeftovers();
    return FALSE;
}

bool HasUsableHandle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void AllocateDebugConsole() {
    // A launcher started from a console, or with its output redirected, already has its console;
    // one started without any (from the file manager) gets a new one, and the C library's streams
    // are pointed at it.
    if (HasUsableHandle(STD_OUTPUT_HANDLE) && HasUsableHandle(STD_ERROR_HANDLE))
        return;
    if (!AllocConsole())
        return;
    std::FILE* reopened = nullptr;
    _wfreopen_s(&reopened, L"CONIN$", L"r", stdin);
    _wfreopen_s(&reopened, L"CONOUT$", L"w", stdout);
    _wfreopen_s(&reopened, L"CONOUT$", L"w", stderr);
}

bool AddConsoleControlHandler(ConsoleHandlerRoutine handler) {
    if (!handler)
        return false;
    if (currentHandler.load())
        return currentHandler.load() == handler;
    currentHandler.store(handler);
    if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
        currentHandler.store(nullptr);
        return false;
    }
    return true;
}

void RemoveConsoleControlHandler(ConsoleHandlerRoutine handler) {
    if (!handler || currentHandler.load() != handler)
        return;
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    currentHandler.store(nullptr);
}

bool OpenClosedStandardDescriptors() {
    // Nothing to do: a Windows file handle is never given the number of a missing standard
    // handle, and the C library keeps descriptors 0-2 for the standard streams even when the
    // process has none, so no file of ours can take their place. A program without a console
    // writes nowhere, as under the runtime's own launcher.
    return true;
}

void ShowWaitCursor() {
    SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
}

}  // namespace kiv
