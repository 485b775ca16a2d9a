// The running program's own file, the system it runs on, and running another program to its end.
#pragma once

#include <string>
#include <vector>

namespace kiv {

// The full path of the running program's file. False, with the system's description of the error
// in `error`, when the system cannot tell it.
bool GetModuleFileName(std::string* path, std::string* error = nullptr);

// The operating system's name in capitals, as the version screen shows it ("LINUX", "WINDOWS").
const char* OperatingSystemName();

// The lines of the loader's help text (--help) that hold only on this system: the variables that
// decide how boxes are shown and where the manual pages are. Each line ends in a line feed; empty
// where there is nothing to add.
const char* SystemHelpText();

// The full path of the executable `name` in the first folder of PATH that holds one (the
// system's usual folders when PATH is unset), or empty. Only absolute folders count: an empty or
// relative PATH entry would find a program in whatever folder is current, the archive's among
// them.
std::string FindProgram(const std::string& name);

// Runs `argv[0]` (searched as FindProgram searches when it has no '/') with the arguments `argv`, never through a
// shell, with standard input, output and error on the null device, and waits for it to end.
// Answers its exit status, or -1 when it could not be started or did not end normally.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace kiv
