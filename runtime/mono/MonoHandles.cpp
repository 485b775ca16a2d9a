/*
 * Keeps one process-wide flag, set once Mono initialises and cleared after cleanup.
 */
#include "runtime/mono/MonoHandles.h"

#include <atomic>

namespace kiv {

namespace {
// While false, GcHandle::Reset drops its handle without calling Mono.
std::atomic<bool> running{false};
}  // namespace

bool MonoRuntimeRunning() {
    return running.load();
}

void SetMonoRuntimeRunning(bool value) {
    running.store(value);
}

}  // namespace kiv
