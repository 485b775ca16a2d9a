// The runtime backend the build links (KIV_RUNTIME_BACKEND, one folder below runtime/: Mono's on
// every system so far). A backend defines, in its folder and nowhere else:
// - DefaultRuntimeBackend() below: the RuntimeBackend (runtime/Hosting.h) that binds the runtime
//   and hands out its host (ICLRRuntimeHost, ICLRControl, IRuntimeHostOptions), its version and
//   its identity manager; the hosting entry points use it unless a test installed another;
// - OpenAssemblyReader (runtime/AssemblyReader.h): the metadata the packer reads;
// - ReadAheadOfTimeFacts, BoundRuntimeVersion, CompileAheadOfTime and RunAheadOfTimeCompiler
//   (runtime/AheadOfTime.h): its ahead-of-time images, or failures that say it has none;
// - the C functions the managed side calls by name (managed/Native.cs: kiv_served_image,
//   kiv_load_assembly), which the executable exports.
#pragma once

#include "runtime/Hosting.h"

namespace kiv {

// Lives until the process ends.
RuntimeBackend& DefaultRuntimeBackend();

}  // namespace kiv
