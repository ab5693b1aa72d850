// What the shell's parts share inside the layer.
#pragma once

#include <string>

namespace platform {

// $XDG_DATA_HOME, else $HOME/.local/share; empty without a home.
std::string XdgDataHome();

}  // namespace platform
