// The runtime's assembly identity manager: the binding identity of an assembly image, as the text
// the runtime itself gives the assembly's name ("Name, Version=1.0.0.0, Culture=neutral,
// PublicKeyToken=null"), so that the identity of an image and the identity the runtime asks for
// compare equal as exact texts.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/Hosting.h"
#include "runtime/mono/MonoBinding.h"

namespace kiv {

// The GetCLRIdentityManager entry point that GetRealProcAddress hands out: a new identity manager
// for `riid` IID_ICLRAssemblyIdentityManager or IID_IUnknown, with one reference for the caller.
// E_NOINTERFACE for other ids; HOST_E_CLRNOTAVAILABLE before the runtime was bound.
HRESULT GetCLRIdentityManager(REFIID riid, IUnknown** ppManager);

// Results of GetBindingIdentityFromStream besides S_OK (the text was written and
// *pcchBufferSize holds the characters written with the terminator):
//  - HRESULT_INSUFFICIENT_BUFFER: no buffer or one too small; *pcchBufferSize holds the size
//    needed (with the terminator);
//  - COR_E_BADIMAGEFORMAT: the bytes are no image the runtime can open;
//  - COR_E_ASSEMBLYEXPECTED: an image without an assembly manifest (a module);
//  - HOST_E_CLRNOTAVAILABLE: the runtime is not running (not yet started, or stopped);
//  - a failure of the stream itself.
// After a failure other than HRESULT_INSUFFICIENT_BUFFER, *pcchBufferSize is 0. The stream is read
// from its current position to its end. Any thread may call it: one the runtime does not know
// becomes the runtime's for the call.
//
// The manager reaches the bound runtime on its own (it holds no reference to anything).
//
// Each image is read once. While the assembly hook is installed, a check of a named stream read
// from its start, on a thread the runtime knows, opens the image as the hook serves it: under the
// name the hook gives that stream's image (AssemblyHook::ImageName), for execution, over the
// stream's own bytes, which the hook keeps as that image's from then on; unless an image of that
// name is loaded already or the hook keeps other bytes under it. The check keeps that image for
// the hook on the same thread, until TakeCheckedImage or the thread's next check; other checks
// open a reflection-only image and close it again.

// The image the last check on this thread kept, with its reference, when it was opened over
// `data` (`size` bytes) under `name`; null otherwise, and then the kept image (if any) is closed.
MonoImage* TakeCheckedImage(const MonoApi& mono, const char* data, std::size_t size,
                            const std::string& name);

}  // namespace kiv
