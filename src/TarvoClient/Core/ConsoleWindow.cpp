#include "Core/ConsoleWindow.h"

#include <cstdio>

#include "Core/LogFile.h"
#include "windows.h"

void OpenCommandConsole(bool echoLog) {
  AllocConsole();
  // A stream that cannot be bound to the console keeps what it had, so output is never lost.
  _wfreopen(L"CONOUT$", L"w", stdout);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  _wfreopen(L"CONIN$", L"r", stdin);
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  LogFile* log = g_LogFile();
  if (echoLog && log) log->EnableConsole();
}
