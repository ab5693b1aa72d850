// What the shell's parts share inside the layer.
#pragma once

#include <string>

namespace platform {

// $XDG_DATA_HOME, else $HOME/.local/share; empty without a home.
std::string XdgDataHome();
// The path with every byte but letters, digits, "-._~" and "/" percent-encoded (URIs, trash info).
std::string PercentEncodedPath(const std::string& posix);

}  // namespace platform
