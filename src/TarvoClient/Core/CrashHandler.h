// Writes a crash report ("<seconds>-55.dmp" in the dump folder) when a fault reaches no handler. The
// process-wide instance installs the filter during static initialisation and removes it at exit.
#pragma once

#include "dbghelp.h"

class CrashHandler {
 public:
  CrashHandler();   // Install
  ~CrashHandler();  // Uninstall

  // Installs the unhandled-exception filter, remembering the one it replaces.
  void Install();
  // Puts the remembered filter back when there was one.
  void Uninstall();
  // Later reports are full reports (they still never hold memory contents).
  static void EnableFullDumps();
  // The folder of the reports (at most 259 characters); initially "C:\".
  static void SetDumpFolder(const wchar_t* folder);

 private:
  LPTOP_LEVEL_EXCEPTION_FILTER m_previous = nullptr;
};

// Writes one report for the exception (which may be null); every failure ends it silently.
void WriteMiniDump(EXCEPTION_POINTERS* exceptionPointers);
