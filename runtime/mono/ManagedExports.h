// What the managed domain manager calls in the launcher ([DllImport("__Internal")]); the
// executable exports these. Only blittable arguments, so each call needs no marshalling.
#pragma once

#include <cstdint>

namespace kiv {

extern "C" {
// Runs an application's Main so that the runtime sees a real program start
// (Assembly.GetEntryAssembly() is the start assembly, a void Main gives Environment.ExitCode, the
// command-line arguments are the program's).
// `type` is the MonoType of the start type (RuntimeTypeHandle.Value); its Main is the only static
// method of that name the type declares, or of several the first of: non-public Main(string[]),
// public Main(string[]), non-public Main(), public Main(). `argsHandle` is a GC handle
// (GCHandle.ToIntPtr) of the string[] to pass, or 0 for none. When that Main takes no parameter or
// exactly one, a string[] (not by reference), it runs on the calling thread: *entered is 1,
// *returnsValue 1 unless Main is void, and the result is what mono_runtime_exec_main gives (Main's
// int, or Environment.ExitCode for a void Main; -1 after an exception), and *exceptionHandle
// receives a new GC handle of an exception that escaped Main (the caller frees it), else 0.
// Otherwise (no such Main, or one taking anything else) nothing runs: *entered is 0 and the
// result is 0.
std::int32_t kiv_exec_main(void* type, std::intptr_t argsHandle, std::int32_t* entered,
                           std::int32_t* returnsValue, std::intptr_t* exceptionHandle);

// Maps the whole shared block `fixedName` (ASCII, zero-terminated) that this process published
// (platform/SharedMemory.h names it after the process), shared, for reading and writing. The view
// stays mapped until the process ends. Gives its address and stores its size in *size; null with
// errno set when the block cannot be opened or mapped (then *size is 0).
void* kiv_map_shared_block(const char* fixedName, std::int64_t* size);

// The bytes the launcher served as the image named `location` (UTF-16, zero-terminated; an
// assembly's Location is its image's name): 1 with *data and *length set when the launcher's store
// served it (the bytes stay valid until the process ends), else 0 with both cleared.
std::int32_t kiv_served_image(const char16_t* location, const void** data, std::int32_t* length);

// Loads the assembly named `displayName` (UTF-16, zero-terminated) from the launcher's store, and
// only from there, without raising AppDomain.AssemblyResolve. Gives a new GC handle
// (GCHandle.ToIntPtr; the caller frees it) of the assembly's object in the current domain, or 0
// when the store does not serve it.
std::intptr_t kiv_load_assembly(const char16_t* displayName);
}

}  // namespace kiv
