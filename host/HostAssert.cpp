#include "host/HostAssert.h"

#include <cstdlib>

#include "core/Diagnostics.h"

namespace kiv {

void HostAssertionFailed(const char* expression, const char* source, int line) {
    ReportError(0, "Assertion failed: %s\nSource: %s, line %d", expression, source, line);
    // abort, not exit: the state the error left behind is not fit for the exit handlers.
    std::abort();
}

}  // namespace kiv
