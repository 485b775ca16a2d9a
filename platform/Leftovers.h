// What this process makes that must not outlive it (named shared-memory objects, temporary files),
// and how it goes when the process is ended from outside.
//
// A normal exit releases everything through its owners and the exit handlers. A termination
// signal (SIGTERM, SIGHUP, SIGINT on POSIX systems) would end the process without either: once
// RemoveLeftoversOnTermination has run, such a signal first removes every name still noted here
// and then ends the process by the same signal, so whoever waits for it sees the signal as before.
// Nothing survives a kill that cannot be caught (SIGKILL); the next launch removes those
// leftovers (RemoveAbandonedSharedMemory, RemoveAbandonedTemporaryFiles), which is why every such
// name carries the id of the process that made it.
//
// Threads: Note and Forget may be called from any thread; the removal runs in a signal handler and
// so only removes names, nothing else.
#pragma once

#include <string_view>

namespace kiv {

enum class LeftoverKind { SharedMemory, File };

// Notes that this process holds `name` (a shared-memory object's name as created, or a file's
// path) until it forgets it. Answers false when the name cannot be noted (longer than 255 bytes,
// or 32 names already noted); such a name is then only removed by a later launch.
bool NoteLeftover(LeftoverKind kind, std::string_view name);
// Forgets `name`; to be called just before the owner removes it. Unknown names are ignored.
void ForgetLeftover(LeftoverKind kind, std::string_view name);
// Whether `name` is noted as held by this process.
bool IsNotedLeftover(LeftoverKind kind, std::string_view name);

// Removes every name this process noted (async-signal-safe) and forgets it. A child made by fork
// removes nothing its parent noted.
void RemoveNotedLeftovers();

// From now on SIGTERM, SIGHUP and SIGINT remove the noted names and then end the process by the
// same signal. Only signals whose action is still the default are taken (one that is ignored, as
// under nohup, stays ignored; one that the debug console or the runtime claimed stays theirs).
// Main thread; calling it again does nothing more.
void RemoveLeftoversOnTermination();

// The id of this process, which the names of what it leaves behind carry.
long CurrentProcessId();

// Whether the process `pid` has ended (no such process exists). False for ids that cannot be
// processes (0, negative) and for processes that exist but belong to someone else.
bool ProcessHasEnded(long pid);

}  // namespace kiv
