#include "app/StartupCommandConsole.h"

#include <cstdio>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/TextFile.h"
#include "config/BrandLoader.h"
#include "windows.h"

void PrintLine(const std::wstring& text) {
  std::printf("\n%s", _W2S(text).c_str());
  LogClient("CMD").Info(text);
}

void PrintMessageLine(const std::wstring& text) {
  std::printf("\n%s\n", _W2S(text).c_str());
  std::fflush(stdout);
}

void PrintSection(const std::wstring& title) {
  std::printf("\n\n------------------------\n%s\n------------------------", _W2S(title).c_str());
  LogClient("CMD").Info(L"Starting command:" + title);
}

void PrintBanner(const std::wstring& title) {
  CBrandLoader* brand = Brand();
  std::wstring product = brand ? brand->GetProductName(false) : std::wstring();
  std::printf("%s\n%s\n%s\n%s\n", _W2S(product).c_str(), GetVersionText().c_str(), GetDateText().c_str(),
              _W2S(title).c_str());
}

void WaitForEnter() {
  std::printf("\n\n--- press [Enter] to close ---\n");
  std::getchar();
}
