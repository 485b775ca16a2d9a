// What the managed domain manager calls in the launcher ([DllImport("__Internal")]); the
// executable exports these. Only blittable arguments, so each call needs no marshalling.
#pragma once

#include <cstdint>

extern "C" {
// Runs an application's Main so that the runtime sees a real program start
// (Assembly.GetEntryAssembly() is the start assembly, a void Main gives Environment.ExitCode, the
// command-line arguments are the program's).
// `method` is the MonoMethod of Main (RuntimeMethodHandle.Value); `argsHandle` a GC handle
// (GCHandle.ToIntPtr) of the string[] to pass, or 0 for none. When Main takes exactly one
// parameter, a string[] (not by reference), it runs on the calling thread: *entered is 1 and the
// result is what mono_runtime_exec_main gives (Main's int, or Environment.ExitCode for a void
// Main; -1 after an exception), and *exceptionHandle receives a new GC handle of an exception that
// escaped Main (the caller frees it), else 0. Otherwise nothing runs: *entered is 0 and the result
// is 0.
std::int32_t kiv_exec_main(void* method, std::intptr_t argsHandle, std::int32_t* entered,
                           std::intptr_t* exceptionHandle);

// Maps the whole shared block `fixedName` (ASCII, zero-terminated) that this process published
// (platform/SharedMemory.h names it after the process), shared, for reading and writing. The view
// stays mapped until the process ends. Gives its address and stores its size in *size; null with
// errno set when the block cannot be opened or mapped (then *size is 0).
void* kiv_map_shared_block(const char* fixedName, std::int64_t* size);
}
