// The loader's code group in the runtime's machine security policy file.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "config/XmlDocument.h"
#include "core/Status.h"

namespace kiv {

// What UpdateSecurityPolicy does with the loader's code group.
enum class PolicyMode { Check = 0, Add = 1, Remove = 2 };

// The local time that names a backup of the policy file.
using LocalClock = std::function<std::tm()>;
std::tm SystemLocalTime();

// What a change of the policy file replaced, so that a step after it that fails can put it back.
struct PolicyChange {
    bool written = false;  // the file was replaced; the fields below are set only then
    std::string path;      // the policy file
    std::string previous;  // its bytes before
};

// Ok when the policy holds what the mode asks for (also when nothing had to change); a failure
// says what the report is to show. Check only reads. Add and Remove
// write the policy file only after a backup of the text they loaded exists beside it, named
// "<policy>.KIVLoader.backup.<YYYYMMDD-HHMM>" from `clock` (".1", ".2"... appended when a backup
// of that minute exists already, which is never overwritten); the file is replaced in one step, so
// after any failure it is byte for byte as it was. `programFileName` is the loader's own file
// name, which the report of a missing code group tells the user to run. `change` (optional)
// learns whether the file was replaced and what it held; it says nothing was written after a
// failure. Main thread only.
Status UpdateSecurityPolicy(PolicyMode mode, const std::string& programFileName);
Status UpdateSecurityPolicy(PolicyMode mode, const std::string& programFileName,
                            const LocalClock& clock, PolicyChange* change = nullptr);

// Gives the policy file back the bytes it held before `change` (nothing to do when the change
// wrote nothing), in one step as UpdateSecurityPolicy writes it. The backup that change wrote
// stays. A failure names the file and the system's reason; the file is then as the change left it.
Status UndoPolicyChange(const PolicyChange& change);

// Writes to `path` the runtime's default machine policy with the loader's code group in it, as
// Add leaves it: the machine-wide policy a system-wide installation ships. No backup is made.
Status WriteMachinePolicy(const std::string& path);

// Gives the element `node` the attribute `name` with `value` (both in the process's charset),
// added after its existing attributes or replacing a different value. *changed (optional) tells
// whether it added or replaced; it stays false when the value was already exactly this one (or
// there is no node) and after a failure.
Status EnsureAttribute(XmlNode node, const std::string& name, const std::string& value,
                       bool* changed);

}  // namespace kiv
