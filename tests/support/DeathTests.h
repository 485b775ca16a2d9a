// What a death test sees of a process that a failed assertion ended with abort().
#pragma once

#include <gtest/gtest.h>

#include <csignal>

namespace kiv {

#ifdef _WIN32
// The C library's abort() ends the process with exit code 3 on Windows.
inline auto AbortedByAssertion() {
    return testing::ExitedWithCode(3);
}
#else
inline auto AbortedByAssertion() {
    return testing::KilledBySignal(SIGABRT);
}
#endif

}  // namespace kiv
