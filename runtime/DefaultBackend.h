// The runtime backend the build links (Mono on Linux). The hosting entry points use it unless a
// test installed another backend.
#pragma once

#include "runtime/Hosting.h"

namespace kiv {

// Lives until the process ends.
RuntimeBackend& DefaultRuntimeBackend();

}  // namespace kiv
