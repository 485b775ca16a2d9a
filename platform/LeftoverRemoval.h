// What each system gives the table of leftovers (Leftovers.cpp): both run inside a termination
// handler, so both are async-signal-safe and allocate nothing.
#pragma once

#include "platform/Leftovers.h"

namespace kiv {

// The id of the running process.
long LeftoverOwnerId();

// Removes the object or file `name` of `kind`; a failure is ignored.
void RemoveLeftoverName(LeftoverKind kind, const char* name);

}  // namespace kiv
