#include <cstdio>
#include <cwchar>

#include "SettingsInternal.h"
#include "StringsInternal.h"
#include "win_debug.h"
#include "win_string.h"

namespace {
bool DebugOutputOn() { return platform::Setting("TARVO_DEBUG_OUTPUT") == "1"; }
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
