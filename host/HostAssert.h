// Programming errors inside the host objects (a missing archive handle, a second store, a missing
// identity manager, a domain manager of the wrong kind). They are checked in every build type:
// going on would only turn them into a crash somewhere less obvious.
#pragma once

namespace kiv {

// Reports "Assertion failed" with the expression, the source unit and the line through the error
// report, then aborts the process. Never returns.
[[noreturn]] void HostAssertionFailed(const char* expression, const char* source, int line);

// `source` names the source unit ("AssemblyStore", "HostControl", ...).
#define KIV_ASSERT(condition, source) \
    ((condition) ? static_cast<void>(0) : HostAssertionFailed(#condition, source, __LINE__))

}  // namespace kiv
