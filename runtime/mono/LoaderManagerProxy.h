// The launcher's ILoaderManager over the managed domain manager object: each interface method
// calls the managed object's implementation of KIVLoader.ILoaderManager.
#pragma once

#include "runtime/ILoaderManager.h"
#include "runtime/mono/MonoBinding.h"

namespace kiv {

// A new proxy with one reference for the caller, holding `manager` (an object implementing
// `loaderInterface`) through a GC handle. Call inside a GcUnsafeRegion. Null when out of memory.
//
// Configure and Run run on the calling thread, which must be one the runtime knows (the main
// thread that started it). A managed exception, or Run giving no result, is answered with a
// failure: the exception's HResult (E_FAIL when it has none) or E_UNEXPECTED; in debug mode the
// exception's text is traced. After the runtime has stopped every call answers
// HOST_E_CLRNOTAVAILABLE, and the last Release frees nothing of the runtime's.
ILoaderManager* CreateLoaderManagerProxy(const MonoApi& mono, MonoDomain* domain,
                                         MonoObject* manager, MonoClass* loaderInterface);

}  // namespace kiv
