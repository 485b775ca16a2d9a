// What the managed domain manager calls in the launcher: on every start the runtime's internal
// calls, registered by RegisterInternalCalls; on its rarer paths [DllImport("__Internal")]
// functions that the executable exports.
#pragma once

#include <cstdint>

#include "runtime/mono/MonoBinding.h"

namespace kiv {

// Registers the calls below that the runtime makes itself ([MethodImpl(InternalCall)] on
// KIVLoader.Launcher): managed objects pass as they are, so a call needs no marshalling and no GC
// handles. Called once, after the runtime has initialised and before the domain manager runs.
void RegisterInternalCalls(const MonoApi& mono);

// KIVLoader.Launcher.ExecMain(Type type, string[] args, out int entered, out int returnsValue,
// out Exception exception): runs an application's Main so that the runtime sees a real program
// start (Assembly.GetEntryAssembly() is the start assembly, a void Main gives
// Environment.ExitCode, the command-line arguments are the program's).
// `type`'s Main is the only static method of that name the type declares, or of several the first
// of: non-public Main(string[]), public Main(string[]), non-public Main(), public Main(). `args`
// is the string[] to pass (null for none). When that Main takes no parameter or exactly one, a
// string[] (not by reference), it runs on the calling thread: *entered is 1, *returnsValue 1
// unless Main is void, and the result is what mono_runtime_exec_main gives (Main's int, or
// Environment.ExitCode for a void Main; -1 after an exception), and *exception receives an
// exception that escaped Main, else null. Otherwise (no such Main, or one taking anything else)
// nothing runs: *entered is 0 and the result is 0.
std::int32_t ExecMainCall(MonoReflectionType* type, MonoArray* args, std::int32_t* entered,
                          std::int32_t* returnsValue, MonoObject** exception);

// KIVLoader.Launcher.SharedBlock(string name, out int failure, out int detail): a copy of the
// payload of the shared block `name` that this process published (platform/SharedMemory.h names
// it after the process), mapped only while it is copied. A block is a 32-bit length N, then N
// bytes of payload. Null when it cannot be read, with *failure saying why: 1 the block cannot be
// opened or mapped (*detail is the errno), 2 it is shorter than its length word and one byte, or
// than the payload its length names, 3 its length is negative (*detail is the length).
MonoArray* SharedBlockCall(MonoString* name, std::int32_t* failure, std::int32_t* detail);

extern "C" {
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
