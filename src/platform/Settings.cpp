/*
 * Settings come fresh from the environment; a reload only advances an atomic counter.
 */
#include <atomic>
#include <cstdlib>

#include "SettingsInternal.h"

namespace platform {
namespace {
std::atomic<uint64_t> g_generation{1};
}

std::string Setting(const char* name, const std::string& defaultValue) {
  const char* value = std::getenv(name);
  // A variable set but empty yields "", not the default.
  return value ? std::string(value) : defaultValue;
}

void ReloadSettings() { g_generation.fetch_add(1); }

uint64_t SettingsGeneration() { return g_generation.load(); }

}  // namespace platform
