// The current user's base folders for data and configuration, as the desktop's base directory
// rules give them.
#pragma once

#include <string>

namespace kiv {

// $XDG_DATA_HOME, else $HOME/.local/share; $XDG_CONFIG_HOME, else $HOME/.config. A variable that
// is unset, empty or not an absolute path counts as unset. Empty when neither can be had. No
// trailing '/'.
std::string UserDataHome();
std::string UserConfigHome();

}  // namespace kiv
