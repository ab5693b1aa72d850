// The Windows layer's own settings: environment variables read on demand (tests point them into
// their temporary folder and call ReloadSettings so cached values are read again).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The value of the environment variable, or the default when it is unset.
std::string Setting(const char* name, const std::string& defaultValue = std::string());

// Tells every facility that caches a setting to read it again (drive roots, tick offset ...).
void ReloadSettings();

// Incremented by ReloadSettings; a cache compares it with the generation it was filled at.
uint64_t SettingsGeneration();

}  // namespace platform
