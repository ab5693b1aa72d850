#include "app/StartupCommandConsole.h"

#include <atomic>
#include <cstdio>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/TextFile.h"
#include "config/BrandLoader.h"
#include "windows.h"

namespace {

// Whether the console's last line is still open: the command lines start with their line break and
// leave their line open for the next one.
std::atomic<bool> s_lineOpen{false};

void Write(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (!text.empty()) s_lineOpen = text.back() != '\n';
}

}  // namespace

void PrintLine(const std::wstring& text) {
  Write("\n" + _W2S(text));
  LogClient("CMD").Info(text);
}

void PrintMessageLine(const std::wstring& text) {
  Write((s_lineOpen ? "\n" : "") + _W2S(text) + "\n");
  std::fflush(stdout);
}

void PrintSection(const std::wstring& title) {
  Write("\n\n------------------------\n" + _W2S(title) + "\n------------------------");
  LogClient("CMD").Info(L"Starting command:" + title);
}

void PrintBanner(const std::wstring& title) {
  Write(_W2S(ShownProductName(false)) + "\n" + GetVersionText() + "\n" + GetDateText() + "\n" + _W2S(title) + "\n");
}

void WaitForEnter() {
  Write("\n\n--- press [Enter] to close ---\n");
  std::getchar();
}
