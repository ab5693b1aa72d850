// Inside the Windows layer only: where the layer keeps its state (registry databases, key files,
// pending moves) for the machine and for the calling user, and its runtime folder.
#pragma once

#include <string>

namespace platform {

// The folder of the machine's state (TARVO_STATE_DIR, else /var/lib/tarvo) and of the user's state
// (TARVO_STATE_DIR/users/<name>, else $XDG_STATE_HOME/tarvo).
std::string MachineStateFolder();
std::string UserStateFolder();
// The layer's runtime folder (TARVO_RUNTIME_DIR, else /run/tarvo where /run is writable, else
// /tmp/tarvo-runtime): pipes, lock files and the services' control sockets.
std::string RuntimeFolder();
// The calling user's login name (from the effective uid).
std::string EffectiveUserName();
// mkdir -p with the given mode for the folders it makes; false when the folder is not there afterwards.
bool MakeFolders(const std::string& path, unsigned mode);

}  // namespace platform
