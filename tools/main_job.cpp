// The agent's main job until the program exists: one line through the core log, then the log's path.
#include <cstdio>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "windows.h"

int main() {
  LogFile log;
  wchar_t temp[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, temp);
  std::wstring path = std::wstring(temp, n) + L"TarvoClient.log";
  log.SetFile(path, 26214400);
  LogClient(L"XXX").Info(L"Tarvo Desktop Agent: core runtime started");
  std::printf("%s\n", _W2S(path).c_str());
  return 0;
}
