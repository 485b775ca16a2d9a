#include "platform/Leftovers.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace kiv {

namespace {

// A fixed table, so that the signal handler reads it without locks or allocations: a slot's
// `state` says whether its name may be read (Held), is being written or removed (Busy), or is
// free.
enum SlotState : int { Free = 0, Busy = 1, Held = 2 };

struct Slot {
    std::atomic<int> state{Free};
    LeftoverKind kind = LeftoverKind::File;
    pid_t owner = 0;  // the process that noted it: a child made by fork inherits the table
    char name[256] = {};
};

Slot slots[32];
std::mutex noting;  // serialises Note and Forget among themselves (never taken by the handler)

bool SameName(const Slot& slot, LeftoverKind kind, std::string_view name) {
    return slot.kind == kind && slot.owner == getpid() && std::strlen(slot.name) == name.size() &&
           std::memcmp(slot.name, name.data(), name.size()) == 0;
}

void RemoveName(LeftoverKind kind, const char* name) {
    if (kind == LeftoverKind::SharedMemory)
        shm_unlink(name);
    else
        unlink(name);
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};

void OnTerminationSignal(int signal) {
    const int savedErrno = errno;
    RemoveNotedLeftovers();
    // The handler was installed with SA_RESETHAND and SA_NODEFER: the action is the default again
    // and the signal is not blocked, so this ends the process by the signal.
    raise(signal);
    errno = savedErrno;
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
        slot.owner = getpid();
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
    const pid_t self = getpid();
    for (Slot& slot : slots) {
        int expected = Held;
        // Taking the slot first keeps a second signal, on another thread, from removing the same
        // name after its owner made a new one under it.
        if (!slot.state.compare_exchange_strong(expected, Busy))
            continue;
        if (slot.owner != self) {
            // The parent's, seen by a child between fork and exec: not the child's to remove.
            slot.state.store(Held, std::memory_order_release);
            continue;
        }
        RemoveName(slot.kind, slot.name);
        slot.state.store(Free, std::memory_order_release);
    }
}

void RemoveLeftoversOnTermination() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action = {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        for (const int signal : kTerminationSignals) {
            struct sigaction current;
            if (sigaction(signal, nullptr, &current) != 0)
                continue;
            if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
                continue;
            sigaction(signal, &action, nullptr);
        }
    });
}

bool ProcessHasEnded(long pid) {
    if (pid <= 0 || static_cast<pid_t>(pid) != pid)
        return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace kiv
