// Stands in for the Toolhelp snapshots: processes, threads and a process's first module read from /proc.
// Differences from Windows: a snapshot holds the calling user's processes only (those whose /proc entry
// the user owns; root's snapshot holds root's), the first module is the process's executable
// (/proc/<pid>/exe, as a Windows path through the drive table; a path of MAX_PATH characters or more is
// not cut but fails), and the process entries carry only their id, parent id, thread count and file name.
#pragma once

#include "win_types.h"

constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
constexpr DWORD TH32CS_SNAPTHREAD = 0x00000004;
constexpr DWORD TH32CS_SNAPMODULE = 0x00000008;

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};

struct THREADENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ThreadID;
  DWORD th32OwnerProcessID;
  LONG tpBasePri;
  LONG tpDeltaPri;
  DWORD dwFlags;
};

struct MODULEENTRY32W {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HMODULE hModule;
  WCHAR szModule[256];
  WCHAR szExePath[MAX_PATH];
};

// A snapshot of the kinds asked for (processes and threads of the user; with TH32CS_SNAPMODULE the
// process's first module, processId 0 meaning this process). INVALID_HANDLE_VALUE with 5 for a process of
// another user or whose executable cannot be read, 87 for a process that is gone. Closed with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// The first and next entries, in /proc's order; FALSE with 18 (ERROR_NO_MORE_FILES) at the end, 24 for a
// dwSize that is not the structure's.
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Thread32First(HANDLE snapshot, THREADENTRY32* entry);
BOOL Thread32Next(HANDLE snapshot, THREADENTRY32* entry);
BOOL Module32FirstW(HANDLE snapshot, MODULEENTRY32W* entry);
BOOL Module32NextW(HANDLE snapshot, MODULEENTRY32W* entry);

#include <string>
#include <vector>

namespace platform {
// The names of the files directly in the folder that a process holds open, as the system's handle
// table would tell them: a file counts when a descriptor of a process (every process for root, the
// caller's own otherwise) refers to the same device and inode. The folder is opened without following
// a link, and links in it never count. False with the last error when the folder cannot be listed or
// the process table cannot be read; the names come in no particular order.
bool GetOpenFileNamesInFolder(const std::wstring& folder, std::vector<std::wstring>& names);
}  // namespace platform
