// Inside the Windows layer only: lets a layer facility that acts for the system (the service control
// manager keeping its table in HKLM) write machine keys after it has checked its own caller's rights.
#pragma once

#include <string>

namespace platform {

// While an object lives, registry calls of this thread treat machine roots as writable.
class ScopedSystemRegistryAccess {
 public:
  ScopedSystemRegistryAccess();
  ~ScopedSystemRegistryAccess();
  ScopedSystemRegistryAccess(const ScopedSystemRegistryAccess&) = delete;
  ScopedSystemRegistryAccess& operator=(const ScopedSystemRegistryAccess&) = delete;

 private:
  bool m_previous;
};

// The folder of the machine's state (TARVO_STATE_DIR, else /var/lib/tarvo) and of the user's registry.
std::string MachineStateFolder();
std::string UserStateFolder();
// The calling user's login name (from the effective uid).
std::string EffectiveUserName();
// mkdir -p with the given mode for the folders it makes; false when the folder is not there afterwards.
bool MakeFolders(const std::string& path, unsigned mode);

}  // namespace platform
