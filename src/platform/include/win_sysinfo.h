// Stands in for the Windows system information (version, edition, processor, metrics, memory, users,
// tokens, volumes, COM apartments): the Windows version comes from the OS record TARVO_OS
// ("major.minor.build;sp=;edition=;bits=;type=;suite=", default 6.1.7601 Service Pack 1 Professional 64-bit),
// the rest from /proc, uname, sysinfo, getpwuid, gethostname, statvfs and /proc/self/mountinfo.
#pragma once

#include "win_types.h"

typedef BOOL* PBOOL;
constexpr DWORD ERROR_BAD_LENGTH = 24;

// ---------------------------------------------------------------------------------------------------
// Version and edition

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
typedef OSVERSIONINFOW* LPOSVERSIONINFOW;
typedef OSVERSIONINFOEXW* LPOSVERSIONINFOEXW;

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
constexpr BYTE VER_NT_SERVER = 3;
constexpr WORD VER_SUITE_ENTERPRISE = 0x0002;
constexpr WORD VER_SUITE_DATACENTER = 0x0080;
constexpr WORD VER_SUITE_PERSONAL = 0x0200;
constexpr WORD VER_SUITE_BLADE = 0x0400;
constexpr WORD VER_SUITE_STORAGE_SERVER = 0x2000;
constexpr WORD VER_SUITE_COMPUTE_SERVER = 0x4000;
constexpr WORD VER_SUITE_WH_SERVER = 0x8000;

// Fills the plain or the extended record from the OS record; dwOSVersionInfoSize must name the record's
// size (else 87).
BOOL GetVersionExW(LPOSVERSIONINFOW info);
BOOL GetVersionExW(LPOSVERSIONINFOEXW info);
// The edition of the OS record as a product type (Ultimate 1, HomeBasic 2, HomePremium 3, Enterprise 4,
// Business 6, Starter 11, Professional 0x30 ...; a number is taken as it is); FALSE before version 6.
BOOL GetProductInfo(DWORD osMajor, DWORD osMinor, DWORD spMajor, DWORD spMinor, PDWORD productType);

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
typedef SYSTEM_INFO* LPSYSTEM_INFO;
// The machine's architecture as the OS record says (bits=64: AMD64, bits=32: INTEL).
void GetNativeSystemInfo(LPSYSTEM_INFO info);
// As seen by the agent, a 32-bit program: always INTEL.
void GetSystemInfo(LPSYSTEM_INFO info);
// TRUE on a 64-bit OS record.
BOOL IsWow64Process(HANDLE process, PBOOL wow64);

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_XVIRTUALSCREEN = 76;
constexpr int SM_YVIRTUALSCREEN = 77;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;
constexpr int SM_CLEANBOOT = 67;
constexpr int SM_SLOWMACHINE = 73;
constexpr int SM_CMONITORS = 80;
constexpr int SM_SERVERR2 = 89;
constexpr int SM_SHUTTINGDOWN = 0x2000;
// Clean boot 0, monitors 1, slow machine 0, shutting down 0, Server 2003 R2 from the record's "r2=1".
// On the user interface's thread of a program with one: the primary screen's size, the virtual screen
// (every screen's rectangle joined) and the window frame's and caption's sizes of its style. Other
// indexes, and those on other threads or without a user interface, 0.
int GetSystemMetrics(int index);

// ---------------------------------------------------------------------------------------------------
// Users, computer, tokens

// The effective user's login name; a short buffer gives 122 and the size needed (terminator included).
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);
// The host name upper-cased, at most 15 characters.
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);

constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenElevationType = 18, TokenElevation = 20 };
enum TOKEN_ELEVATION_TYPE { TokenElevationTypeDefault = 1, TokenElevationTypeFull, TokenElevationTypeLimited };
struct TOKEN_ELEVATION {
  DWORD TokenIsElevated;
};
// A query token of the process (only the current process). Closed with CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
// TokenElevationType: full (2) when elevated, else limited (3); TokenElevation: 1 or 0; TokenUser: a
// TOKEN_USER whose SID is S-1-22-1-<uid>. A short buffer gives 122 and the size.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD length,
                         PDWORD returnLength);

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
typedef LUID* PLUID;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
typedef TOKEN_PRIVILEGES* PTOKEN_PRIVILEGES;
// The local id of a privilege by name ("SeBackupPrivilege", "SeRestorePrivilege",
// "SeChangeNotifyPrivilege", "SeShutdownPrivilege", "SeSecurityPrivilege", "SeDebugPrivilege"); only the
// local system (null or empty system name, else 1722); an unknown name gives 1313.
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid);
// Changes nothing (no capabilities are granted or dropped): TRUE, with the last error 0 when the process
// is elevated and 1300 (ERROR_NOT_ALL_ASSIGNED) otherwise. Not a token handle: 6; an unknown privilege
// id: 1313. The previous state is not reported (its length is 0).
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, PDWORD returnLength);

// ---------------------------------------------------------------------------------------------------
// Processes, memory, executables

constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
// A query handle on a running process by id (87 when there is none); closed with CloseHandle.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);

struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
};
typedef MEMORYSTATUS* LPMEMORYSTATUS;
// From sysinfo(2).
void GlobalMemoryStatus(LPMEMORYSTATUS status);

// What "psapi.dll"'s GetProcessMemoryInfo (reached through GetProcAddress) fills: sizes from /proc/<pid>.
struct PROCESS_MEMORY_COUNTERS {
  DWORD cb;
  DWORD PageFaultCount;
  SIZE_T PeakWorkingSetSize;
  SIZE_T WorkingSetSize;
  SIZE_T QuotaPeakPagedPoolUsage;
  SIZE_T QuotaPagedPoolUsage;
  SIZE_T QuotaPeakNonPagedPoolUsage;
  SIZE_T QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage;
  SIZE_T PeakPagefileUsage;
};
typedef PROCESS_MEMORY_COUNTERS* PPROCESS_MEMORY_COUNTERS;
typedef BOOL(WINAPI* GetProcessMemoryInfoProc)(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD cb);

constexpr DWORD SCS_32BIT_BINARY = 0;
constexpr DWORD SCS_64BIT_BINARY = 6;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
// 64-bit ELF or PE: 6; 32-bit: 0; anything else FALSE with 193 (2 or 3 when missing).
BOOL GetBinaryTypeW(LPCWSTR applicationName, LPDWORD binaryType);

// TARVO_WINDOWS_DIR (default <machine state>/windows) in Windows form.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);

constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
// Recorded only; returns the previous mode.
UINT SetErrorMode(UINT mode);

// ---------------------------------------------------------------------------------------------------
// Volumes

// Needs a root "X:\" (else 123); label, serial and file-system name from the drive's settings, else
// the mapped folder's file system ("NTFS" for local POSIX file systems). The flags are case-preserving
// and case-sensitive search, with FILE_READ_ONLY_VOLUME when the folder's file system is mounted
// read-only. A missing drive gives 3.
constexpr DWORD FILE_READ_ONLY_VOLUME = 0x00080000;
BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize);
// The root of the drive or share that holds the path ("C:\", "\\srv\share\"; "\\?\C:\" and
// "\\?\UNC\srv\share\" for the extended forms), whether or not the path exists; a find pattern in
// the last component is allowed. Fails with 3 for an unmapped drive, 53 for a share without
// TARVO_UNC_ROOT, 123 for characters no name holds, 206 for a buffer too short.
BOOL GetVolumePathNameW(LPCWSTR fileName, LPWSTR volumePathName, DWORD bufferLength);
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
// The mapped drives' roots ("C:\" NUL "D:\" NUL ... NUL) when they fit into size characters with the
// final NUL: their length without it; else the size the buffer needs (nothing written); 0 for none.
DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer);
// The drive's type setting, else remote for network file systems, fixed otherwise; unmapped: 1.
UINT GetDriveTypeW(LPCWSTR rootPathName);
// The volume of a folder (null: the current folder's): the bytes free to the caller, its size and its
// free bytes, each out pointer optional. The drive's free= setting stands for both free counts. A
// file gives 267; an unmapped drive 3, a missing folder 2 or 3.
BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);

// ---------------------------------------------------------------------------------------------------
// Results of COM and the shell (the shell folders are in win_shellfolder.h), COM apartments

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

// S_OK the first time on a thread, S_FALSE after; CoUninitialize undoes one call.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();
// Unloads the in-process COM servers nobody uses any more; no COM server is ever loaded here, so
// there is nothing to unload.
void CoFreeUnusedLibraries();
