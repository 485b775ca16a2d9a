// What the reports of a launch can add to the failure they describe: why the loader did not serve
// an assembly the program needed (the runtime itself only says that it was not found), and where
// to look for more. The store notes its refusals as they happen; a report that names an assembly
// (the managed side's "Managed Error", through the exports below) adds what was noted for it.
//
// Threads: every operation may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Status.h"

namespace kiv {

// Notes why the assembly of simple name `simpleName` (letter case ignored) was not served, in words
// for the user ("Archive entry "lib/Tool.dll": damaged (checksum)"). The first note for a name
// stays: later requests for it meet the same entry.
void NoteRefusedAssembly(std::string_view simpleName, std::string_view reason);

// The note for `simpleName`, if any.
std::optional<std::string> RefusalOf(std::string_view simpleName);

// Notes a failure that left the host unable to answer the runtime at all (a memory stream that
// cannot be made, the loader's own part without an identity): the host answers the runtime with
// the failure, and the launcher's step that the runtime then fails reports this one instead of its
// own. The first note stays: the later ones are its consequences.
void NoteHostFailure(const Status& failure);

// The note above, if any.
std::optional<Status> HostFailure();

// The line that tells the user where to read more about a failure of this archive's launch
// ("Run `kivpack verify Tool.kiv` or `kivloader -d Tool.kiv` for details."), set by the launcher
// once it knows the archive; empty before.
void SetDetailsHint(const std::string& archivePath);
std::string DetailsHint();

}  // namespace kiv

// For the managed side ([DllImport("__Internal")]): the note for the assembly `simpleName`, or null;
// and the details line (empty before the launcher set it). Both texts stay valid until the process
// ends.
extern "C" const char16_t* kiv_refusal_note(const char16_t* simpleName);
extern "C" const char16_t* kiv_details_hint();
