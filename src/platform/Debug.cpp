#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "SettingsInternal.h"
#include "StringsInternal.h"
#include "win_debug.h"
#include "win_string.h"

namespace {

// The setting is read once per settings generation: the log passes each of its lines here at its
// trace level, and a look through the environment for each would cost more than the line's own work.
// The generation the answer belongs to is kept beside it in one word (its lowest bit the answer).
std::atomic<uint64_t> g_debugOutput{0};

bool DebugOutputOn() {
  const uint64_t generation = platform::SettingsGeneration();
  const uint64_t known = g_debugOutput.load(std::memory_order_relaxed);
  if (known >> 1 == generation) return (known & 1) != 0;
  const bool on = platform::Setting("TARVO_DEBUG_OUTPUT") == "1";
  g_debugOutput.store(generation << 1 | (on ? 1 : 0), std::memory_order_relaxed);
  return on;
}

}  // namespace

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr || !DebugOutputOn()) return;
  std::string narrow = platform::WideToUtf8(text, std::wcslen(text));
  std::fputs(narrow.c_str(), stderr);
}

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr || !DebugOutputOn()) return;
  std::fputs(text, stderr);
}
