// The loader's code group in the runtime's machine security policy file.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "config/XmlDocument.h"

enum PolicyMode { Check = 0, Add = 1, Remove = 2 };

// The local time that names a backup of the policy file.
using LocalClock = std::function<std::tm()>;
std::tm SystemLocalTime();

// 0 when the policy holds what the mode asks for (also when nothing had to change), 1 when the run
// failed; every failure has been reported before it returns. Check only reads. Add and Remove
// write the policy file only after a backup of the text they loaded exists beside it, named
// "<policy>.KIVLoader.backup.<YYYYMMDD-HHMM>" from `clock` (".1", ".2"... appended when a backup
// of that minute exists already, which is never overwritten); the file is replaced in one step, so
// after any failure it is byte for byte as it was. `programFileName` is the loader's own file
// name, which the report of a missing code group tells the user to run. Main thread only.
int UpdateSecurityPolicy(int mode, const std::string& programFileName);
int UpdateSecurityPolicy(int mode, const std::string& programFileName, const LocalClock& clock);

// Gives the element `node` the attribute `name` with `value` (both in the process's charset),
// added after its existing attributes or replacing a different value. 1 when it added or replaced,
// 0 when the value was already exactly this one (or there is no node), -1 after a reported
// failure.
int EnsureAttribute(XmlNode node, const std::string& name, const std::string& value);
