// Inside the Windows layer only: its settings read from the environment, and the generation through
// which a cache notices ReloadSettings.
#pragma once

#include <cstdint>
#include <string>

#include "platform_settings.h"

namespace platform {

// The value of the environment variable, or the default when it is unset.
std::string Setting(const char* name, const std::string& defaultValue = std::string());

// Incremented by ReloadSettings; a cache compares it with the generation it was filled at.
uint64_t SettingsGeneration();

}  // namespace platform
