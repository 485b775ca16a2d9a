// The current user's base folders for data and configuration, as the desktop's base directory
// rules give them (on Windows: the user's local and roaming application data folders).
#pragma once

#include <string>

namespace kiv {

// $XDG_DATA_HOME, else $HOME/.local/share; $XDG_CONFIG_HOME, else $HOME/.config. A variable that
// is unset, empty or not an absolute path counts as unset. Empty when neither can be had. No
// trailing '/'.
std::string UserDataHome();
std::string UserConfigHome();

// Where the runtime versions are installed when KIV_RUNTIME_ROOT does not say: on Windows the
// runtime's own root (the registry's InstallRoot, else "%SystemRoot%\Microsoft.NET\Framework64\"),
// elsewhere "<user data folder>/kiv-loader/runtime/". Ends with the separator; empty when it
// cannot be had.
std::string DefaultRuntimeRoot();

// The runtime root of a system-wide installation: "<prefix>/share/kiv-loader/runtime/" when the
// running program is "<prefix>/bin/<program>", where the package (or `cmake --install`) puts a
// policy that already holds the loader's code group. Empty when the program lies elsewhere (a
// build tree, a copy) and on Windows, where a user's -i is the only installation.
std::string MachineRuntimeRoot();

}  // namespace kiv
