/*
 * Picks the registry that callers reach: the installed one, or the system's when the pointer is
 * null.
 */
#include "platform/Registry.h"

#include <atomic>

namespace kiv {

namespace {

std::atomic<Registry*> installed{nullptr};

}  // namespace

Registry& Registry::Current() {
    Registry* registry = installed.load();
    return registry ? *registry : System();
}

void Registry::Install(Registry* registry) {
    installed.store(registry);
}

}  // namespace kiv
