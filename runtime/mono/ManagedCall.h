// Calling managed code from native code, and moving texts and string arrays across.
//
// Everything here must run inside a GcUnsafeRegion (runtime/MonoHandles.h) on a thread the
// runtime knows. Texts cross in UTF-8 (platform/Text.h converts).
#pragma once

#include <string>
#include <string_view>

#include "platform/Com.h"
#include "runtime/mono/MonoBinding.h"

namespace kiv {

// What a managed call gave: its result (null for a void method) or the exception it threw.
struct ManagedResult {
    MonoObject* value = nullptr;
    MonoObject* exception = nullptr;
};

// Invokes `method` on `self` (null for a static method) with `args` as mono_runtime_invoke takes
// them. Flushes the native standard output first: managed code writes to the descriptor directly,
// so what native code buffered must come out before it.
ManagedResult InvokeManaged(const MonoApi& mono, MonoMethod* method, void* self, void** args);

// The implementation that `self` gives for method `name` with `parameters` parameters declared on
// `declaring` (a class or an interface `self` implements). Null when there is none.
MonoMethod* VirtualMethod(const MonoApi& mono, MonoObject* self, MonoClass* declaring,
                          const char* name, int parameters);

// Whether a method of `signature` takes what a program's entry point may take: nothing, or exactly
// one parameter, a string[] passed by value. False for a null signature.
bool TakesProgramArguments(const MonoApi& mono, MonoMethodSignature* signature);

// The exception's own ToString() (called as a virtual method). When that throws as well, the
// exception's class name.
std::string ExceptionText(const MonoApi& mono, MonoObject* exception);
// The exception's HResult when it is a failure code, else E_FAIL: always a failure.
HRESULT ExceptionResult(const MonoApi& mono, MonoObject* exception);

// A new managed string holding `text`.
MonoString* NewManagedString(const MonoApi& mono, MonoDomain* domain, std::u16string_view text);
// A new string[] with the elements of `array` in order (a null element is the empty string; a null
// array gives an empty one). Null when the runtime cannot allocate it.
MonoArray* NewStringArray(const MonoApi& mono, MonoDomain* domain, const SAFEARRAY* array);
// The text of a managed string as UTF-8; the empty text for null.
std::string ManagedStringToUtf8(const MonoApi& mono, MonoString* text);

}  // namespace kiv
