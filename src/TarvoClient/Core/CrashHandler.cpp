/*
 * Turns an unhandled exception into a minidump file through the debug help library, which is
 * loaded only when a dump is due. The global object installs the filter as it is constructed. The
 * dump folder and the choice of full dumps live in file-wide variables, which WriteMiniDump reads
 * at the time of the dump, so a change affects later dumps only.
 */
#include "CrashHandler.h"

#include <ctime>
#include <cwchar>
#include <string>

#include "FileTools.h"
#include "LongPath.h"
#include "ProgramVersion.h"
#include "windows.h"

namespace {

wchar_t s_dumpFolder[260] = L"C:\\";
bool s_fullDumps = false;

LONG WINAPI UnhandledExceptionFilter(EXCEPTION_POINTERS* exceptionPointers) {
  WriteMiniDump(exceptionPointers);
  // Continuing the search leaves the fault to the system's usual handling once the dump is
  // written.
  return EXCEPTION_CONTINUE_SEARCH;
}

HMODULE LoadDumpLibrary() {
  wchar_t program[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH);
  // A result of MAX_PATH means the path was cut short, so no folder is taken from it.
  if (n > 0 && n < MAX_PATH) {
    std::wstring path(program, n);
    size_t slash = path.find_last_of(L'\\');
    if (slash != std::wstring::npos) {
      // The full path makes a copy beside the program win over the one the library search would
      // find.
      path = path.substr(0, slash + 1) + L"dbghelp.dll";
      if (HMODULE beside = LoadLibraryW(path.c_str())) return beside;
    }
  }
  return LoadLibraryW(L"dbghelp.dll");
}

}  // namespace

CrashHandler g_CrashHandler;

CrashHandler::CrashHandler() {
  platform::SetCrashReportVersion(kProgramVersionText);
  Install();
}

CrashHandler::~CrashHandler() { Uninstall(); }

void CrashHandler::Install() { m_previous = SetUnhandledExceptionFilter(UnhandledExceptionFilter); }

void CrashHandler::Uninstall() {
  if (m_previous) SetUnhandledExceptionFilter(m_previous);
}

void CrashHandler::EnableFullDumps() { s_fullDumps = true; }

void CrashHandler::SetDumpFolder(const wchar_t* folder) {
  std::wcsncpy(s_dumpFolder, folder, 259);
  // wcsncpy adds no terminator when the folder fills all 259 characters, so the last element is
  // set here.
  s_dumpFolder[259] = 0;
}

void WriteMiniDump(EXCEPTION_POINTERS* exceptionPointers) {
  HMODULE library = LoadDumpLibrary();  // never unloaded
  if (!library) return;
  auto writeDump = reinterpret_cast<MINIDUMPWRITEDUMP>(GetProcAddress(library, "MiniDumpWriteDump"));
  if (!writeDump) return;

  // Reports made within one second share a name, and CREATE_ALWAYS lets the later one replace the
  // earlier.
  std::wstring name = std::to_wstring(static_cast<uint32_t>(std::time(nullptr))) + L"-" +
                      std::to_wstring(kProgramBuildNumber);
  std::wstring path = s_dumpFolder;
  AppendPath(path, name);
  path += L".dmp";

  // The report holds the process's memory: its owner's alone.
  HANDLE file = CreateOwnerOnlyFile(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return;

  MINIDUMP_TYPE type = s_fullDumps ? static_cast<MINIDUMP_TYPE>(MiniDumpWithFullMemory | MiniDumpWithHandleData |
                                                                MiniDumpWithUnloadedModules |
                                                                MiniDumpWithFullMemoryInfo | MiniDumpWithThreadInfo)
                                   : MiniDumpNormal;
  // The thread id is the caller's, which is the faulting thread when the filter calls; FALSE says
  // the pointers are addresses in this process.
  MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), exceptionPointers, FALSE};
  writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, type, exceptionPointers ? &info : nullptr, nullptr,
            nullptr);
  CloseHandle(file);
}
