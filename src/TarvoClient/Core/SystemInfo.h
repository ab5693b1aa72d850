// What kind of machine the agent runs on: Windows version and edition, 64-bit system, elevation, .NET
// runtimes, the Office generation, process memory, system error texts, and the start-up report of these
// facts. Everything reads the live system (nothing is cached but the process-status library's handle);
// every function may be called from any thread and answers false, 0 or empty text when a call fails.
#pragma once

#include <cstdint>
#include <string>

#include "windows.h"

// Exact: the running version is major.minor; otherwise it is at least major.minor.
bool CheckOSVersion(DWORD major, DWORD minor, bool exact);
// "Win7,Ultimate,Service Pack 1,7601,64bit"; empty when the version cannot be read.
std::wstring GetOSDescription();
bool Is64BitWindows();
// Whether the process's token is a full (elevated) one.
bool HasFullToken();
// Systems before user account control, a full elevation token, or "EnableLUA" 0.
bool IsElevated();
// Index 0 = 1.0, 1 = 1.1, 2 = 2.0, 3 = 3.0, 4 = 3.5, 5 = 4 Client, 6 = 4 Full. The out text gets the
// runtime version of the index (unchanged for an index outside 0 to 6).
bool IsDotNetInstalled(int versionIndex, std::wstring& versionText);
// <Windows>\Microsoft.NET\Framework[64]\<version> when installed, else empty; also stored in folder.
std::wstring GetDotNetFolder(std::wstring& folder, int versionIndex, bool is64);
// Office generation (0 none, 1 = 7 ... 7 = 13 or 14, 8 = 15, 9 = 16 and later) and its version code.
int GetOfficeVersion();
int GetOfficeVersionCode();
int OfficeGenerationFromMajor(int major);
int OfficeVersionCodeFromGeneration(int generation);
bool IsOffice64Bit();
// The server path of a LocalServer32 value: between leading quotes, else up to the first blank.
std::wstring ServerPathFromCommand(const std::wstring& command);
// Working set and physical memory in bytes.
bool GetProcessMemoryUse(DWORD processId, uint64_t& workingSet, uint64_t& physicalMemory);
// The system's message text of an error code in the user's default language, as FormatMessageW gives it
// (usually ending in CR LF); empty when the system has none. ignoreInserts passes
// FORMAT_MESSAGE_IGNORE_INSERTS, so "%1" and the like stay as they are.
std::wstring FormatSystemMessage(DWORD code, bool ignoreInserts = false);
void LogSystemInfo();
void LogSystemMetric(const std::wstring& name, int index);

// Brackets COM use on one thread.
class CComScope {
 public:
  CComScope() { CoInitialize(nullptr); }
  ~CComScope() { CoUninitialize(); }
  CComScope(const CComScope&) = delete;
  CComScope& operator=(const CComScope&) = delete;
};
