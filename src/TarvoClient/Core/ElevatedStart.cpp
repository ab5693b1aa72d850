/*
 * Asks the shell to run a program elevated and passes the process handle on only to a caller that
 * wants it.
 */
#include "Core/ElevatedStart.h"

bool StartElevated(const std::wstring& program, const std::wstring& parameters, HANDLE* process) {
  if (process) *process = nullptr;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Without this flag the shell returns no process handle, so there is none to close.
  info.fMask = process ? SEE_MASK_NOCLOSEPROCESS : 0;
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  // The shell's success is an instance value above 32; below it nothing was started.
  if (!ShellExecuteExW(&info) || reinterpret_cast<INT_PTR>(info.hInstApp) <= 32) {
    if (info.hProcess) CloseHandle(info.hProcess);
    return false;
  }
  if (process) *process = info.hProcess;
  return true;
}
