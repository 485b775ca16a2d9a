#include "platform/Leftovers.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/windows/Win32.h"

namespace kiv {

namespace {

// The same fixed table as elsewhere, so that removal during a console event reads it without
// locks or allocations: a slot's `state` says whether its name may be read (Held), is being
// written or removed (Busy), or is free.
enum SlotState : int { Free = 0, Busy = 1, Held = 2 };

struct Slot {
    std::atomic<int> state{Free};
    LeftoverKind kind = LeftoverKind::File;
    char name[256] = {};
};

Slot slots[32];
std::mutex noting;  // serialises Note and Forget among themselves

bool SameName(const Slot& slot, LeftoverKind kind, std::string_view name) {
    return slot.kind == kind && std::strlen(slot.name) == name.size() &&
           std::memcmp(slot.name, name.data(), name.size()) == 0;
}

// A named file mapping goes with its last handle, whatever ends the process, so only files need
// removing.
void RemoveName(LeftoverKind kind, const char* name) {
    if (kind == LeftoverKind::File)
        DeleteFileW(Widen(name).c_str());
}

// Ctrl+C, Ctrl+Break, the console closing, log-off and shutdown end the process unless a handler
// takes them; the handler added last runs first, so the debug console's handler still sees them.
BOOL WINAPI OnTerminationEvent(DWORD) {
    RemoveNotedLeftovers();
    return FALSE;
}

}  // namespace

bool NoteLeftover(LeftoverKind kind, std::string_view name) {
    if (name.empty() || name.size() >= sizeof slots[0].name ||
        name.find('\0') != std::string_view::npos)
        return false;
    const std::lock_guard<std::mutex> lock(noting);
    for (Slot& slot : slots) {
        int expected = Free;
        if (!slot.state.compare_exchange_strong(expected, Busy))
            continue;
        slot.kind = kind;
        std::memcpy(slot.name, name.data(), name.size());
        slot.name[name.size()] = '\0';
        slot.state.store(Held, std::memory_order_release);
        return true;
    }
    return false;
}

void ForgetLeftover(LeftoverKind kind, std::string_view name) {
    const std::lock_guard<std::mutex> lock(noting);
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) != Held || !SameName(slot, kind, name))
            continue;
        int expected = Held;
        if (slot.state.compare_exchange_strong(expected, Busy))
            slot.state.store(Free, std::memory_order_release);
    }
}

bool IsNotedLeftover(LeftoverKind kind, std::string_view name) {
    const std::lock_guard<std::mutex> lock(noting);
    for (const Slot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == Held && SameName(slot, kind, name))
            return true;
    return false;
}

void RemoveNotedLeftovers() {
    for (Slot& slot : slots) {
        int expected = Held;
        if (!slot.state.compare_exchange_strong(expected, Busy))
            continue;
        RemoveName(slot.kind, slot.name);
        slot.state.store(Free, std::memory_order_release);
    }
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
