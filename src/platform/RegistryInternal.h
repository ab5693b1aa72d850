// Inside the Windows layer only: lets a layer facility that acts for the system (the service control
// manager keeping its table in HKLM) write machine keys after it has checked its own caller's rights.
#pragma once

#include <string>

#include "StateFolders.h"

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


}  // namespace platform
