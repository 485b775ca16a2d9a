#include "platform/Leftovers.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/LeftoverRemoval.h"

namespace kiv {

namespace {

// A fixed table, so that the termination handler reads it without locks or allocations: a slot's
// `state` says whether its name may be read (Held), is being written or removed (Busy), or is
// free.
enum SlotState : int { Free = 0, Busy = 1, Held = 2 };

struct Slot {
    std::atomic<int> state{Free};
    LeftoverKind kind = LeftoverKind::File;
    long owner = 0;  // the process that noted it: a child made by fork inherits the table
    char name[256] = {};
};

Slot slots[32];
std::mutex noting;  // serialises Note and Forget among themselves (never taken by the handler)

bool SameName(const Slot& slot, LeftoverKind kind, std::string_view name) {
    return slot.kind == kind && slot.owner == LeftoverOwnerId() &&
           std::strlen(slot.name) == name.size() &&
           std::memcmp(slot.name, name.data(), name.size()) == 0;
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
        slot.owner = LeftoverOwnerId();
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

long CurrentProcessId() {
    return LeftoverOwnerId();
}

void RemoveNotedLeftovers() {
    const long self = LeftoverOwnerId();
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
        RemoveLeftoverName(slot.kind, slot.name);
        slot.state.store(Free, std::memory_order_release);
    }
}

}  // namespace kiv
