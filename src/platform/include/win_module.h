// Stands in for Windows modules: LoadLibraryW dlopens ELF objects built under their Windows names beside the
// executable (relative names are looked up only there); "kernel32.dll", "shell32.dll", "dbghelp.dll",
// "psapi.dll" and "iphlpapi.dll" are built in without loading; "mscoree.dll" is absent (ERROR_MOD_NOT_FOUND).
#pragma once

#include "win_types.h"

// A generic function pointer that system code casts to the entry point's real type.
typedef void(WINAPI* FARPROC)();

HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryA(LPCSTR fileName);
BOOL FreeLibrary(HMODULE module);
// The entry point, or null with ERROR_PROC_NOT_FOUND (also for ordinals).
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// The module's path in Windows form (null: the executable). A short buffer gets the truncated text
// and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
HMODULE GetModuleHandleW(LPCWSTR moduleName);
