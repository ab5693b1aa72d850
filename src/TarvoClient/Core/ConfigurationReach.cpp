/*
 * Passes configuration questions to the object installed in an atomic pointer, with plain defaults
 * while there is none, and builds temporary file names.
 */
#include "Core/ConfigurationReach.h"

#include <atomic>
#include <cstdint>
#include <ctime>

#include "windows.h"

namespace {
std::atomic<IConfigurationReach*> g_reach{nullptr};
volatile LONG s_tempCounter = 0;
}  // namespace

IConfigurationReach* SetConfigurationReach(IConfigurationReach* reach) { return g_reach.exchange(reach); }

std::wstring ConfiguredDataFolder() {
  // Loaded once, so the null check and the call use the same pointer even if another thread swaps
  // it meanwhile.
  IConfigurationReach* reach = g_reach.load();
  return reach ? reach->GetDataFolder() : std::wstring();
}

bool ConfiguredDeveloperDebug() {
  IConfigurationReach* reach = g_reach.load();
  return reach && reach->IsDeveloperDebug();
}

std::wstring ConfiguredUIString(const std::wstring& key, const std::wstring& defaultText) {
  IConfigurationReach* reach = g_reach.load();
  return reach ? reach->GetUIString(key, defaultText) : defaultText;
}

std::wstring MakeTempFileNameIn(const std::wstring& folder, const std::wstring& name, const std::wstring& extension) {
  // The atomic increment keeps names apart that threads make within the same second.
  LONG n = InterlockedIncrement(&s_tempCounter);
  int32_t t = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
  return folder + L"\\~" + std::to_wstring(t) + L"-" + std::to_wstring(n) + L"-" + name + L"." + extension;
}
