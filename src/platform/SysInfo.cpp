// System information: the OS record, processor, metrics, users, tokens, processes, memory, executables.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "ErrorsInternal.h"
#include "HandlesInternal.h"
#include "MessagesInternal.h"
#include "ModulesInternal.h"
#include "PathsInternal.h"
#include "ProcessesInternal.h"
#include "RegistryInternal.h"
#include "SecurityInternal.h"
#include "SettingsInternal.h"
#include "StringsInternal.h"
#include "windows.h"

namespace platform {
namespace {

// The Windows version the layer reports, parsed from TARVO_OS.
struct OsRecord {
  // These defaults hold together only while TARVO_OS is empty. Once it has text, the service pack
  // and the product come from that text alone, and are empty and 0 when it has no sp or edition
  // field.
  DWORD major = 6, minor = 1, build = 7601;
  std::wstring servicePack = L"Service Pack 1";
  DWORD product = 0x30;  // Professional
  int bits = 64;
  BYTE productType = VER_NT_WORKSTATION;
  WORD suite = 0;
  bool r2 = false;
};

// Names match exactly, case included. Anything else is read as a number in C notation, so "0x30"
// and "48" both give 48, and an unknown word gives 0.
DWORD EditionNumber(const std::string& edition) {
  static const struct {
    const char* name;
    DWORD number;
  } kEditions[] = {{"Ultimate", 1},          {"HomeBasic", 2},         {"HomePremium", 3},
                   {"Enterprise", 4},        {"Business", 6},          {"StandardServer", 7},
                   {"Datacenter", 8},        {"SmallBusiness", 9},     {"EnterpriseServer", 10},
                   {"Starter", 11},          {"DatacenterCore", 12},   {"StandardServerCore", 13},
                   {"EnterpriseServerCore", 14}, {"WebServer", 17},    {"Professional", 0x30},
                   {"Home", 0x65}};
  for (const auto& e : kEditions)
    if (edition == e.name) return e.number;
  return static_cast<DWORD>(std::strtoul(edition.c_str(), nullptr, 0));
}

// The setting reads "major.minor.build;key=value;...". For example
// "6.3.9600;edition=StandardServer;r2=1" gives version 6.3, build 9600, product 7, a server type
// and no service pack. It is parsed again on each call.
OsRecord ReadOsRecord() {
  OsRecord r;
  std::string text = Setting("TARVO_OS");
  if (text.empty()) return r;
  size_t semi = text.find(';');
  std::string version = text.substr(0, semi);
  unsigned major = 0, minor = 0, build = 0;
  // Two numbers are enough, and a build left out then becomes 0, not the default. With fewer than
  // two the default version stays, while the fields after it still count.
  if (std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &build) >= 2) {
    r.major = major;
    r.minor = minor;
    r.build = build;
  }
  r.servicePack.clear();
  std::string edition;
  bool typeGiven = false;
  // semi stands on the semicolon before the field to read. After the last field next is npos,
  // which ends the loop.
  while (semi != std::string::npos) {
    size_t next = text.find(';', semi + 1);
    std::string field = text.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1);
    semi = next;
    size_t eq = field.find('=');
    // A field without "=" is skipped, and so is an unknown key further down. The split is at the
    // first "=", so a value may contain more of them.
    if (eq == std::string::npos) continue;
    std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    if (key == "sp") r.servicePack = Utf8ToWide(value.data(), value.size());
    else if (key == "edition") edition = value;
    else if (key == "bits") r.bits = std::atoi(value.c_str());
    else if (key == "suite") r.suite = static_cast<WORD>(std::strtoul(value.c_str(), nullptr, 0));
    else if (key == "r2") r.r2 = value == "1";
    else if (key == "type") {
      typeGiven = true;
      r.productType = value == "server" ? VER_NT_SERVER : VER_NT_WORKSTATION;
    }
  }
  r.product = EditionNumber(edition);
  // Decided after the loop, so an explicit type wins wherever it stands among the fields.
  // Otherwise the edition's name tells: "WebServer" and "DatacenterCore" are servers,
  // "Professional" is a workstation.
  if (!typeGiven && (edition.find("Server") != std::string::npos || edition.find("Datacenter") == 0))
    r.productType = VER_NT_SERVER;
  // These bits are added to those of a suite field, so a given mask can gain bits here but not
  // lose them.
  if (edition == "Home") r.suite |= VER_SUITE_PERSONAL;
  if (edition == "Enterprise" || edition == "EnterpriseServer") r.suite |= VER_SUITE_ENTERPRISE;
  if (edition == "Datacenter") r.suite |= VER_SUITE_DATACENTER;
  return r;
}

// room counts the terminator and must be at least 1, as room - 1 would wrap at 0. With room 128,
// at most 127 characters are kept.
void CopyInfoText(const std::wstring& text, WCHAR* out, size_t room) {
  size_t n = std::min(text.size(), room - 1);
  std::wmemcpy(out, text.data(), n);
  out[n] = 0;
}

// Serves both version structures. The caller must have set the size field to exactly the size of
// the structure its pointer type names; any other size fails before a field is written.
template <class Info>
BOOL FillVersion(Info* info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(Info)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  OsRecord r = ReadOsRecord();
  info->dwMajorVersion = r.major;
  info->dwMinorVersion = r.minor;
  info->dwBuildNumber = r.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  CopyInfoText(r.servicePack, info->szCSDVersion, 128);
  // The smaller structure lacks the fields below, so this has to be decided at compile time for
  // the template to build for both.
  if constexpr (sizeof(Info) == sizeof(OSVERSIONINFOEXW)) {
    unsigned spMajor = 0;
    // "Service Pack 1" gives 1. Text of another form, or none, leaves spMajor at 0.
    std::swscanf(r.servicePack.c_str(), L"Service Pack %u", &spMajor);
    info->wServicePackMajor = static_cast<WORD>(spMajor);
    info->wServicePackMinor = 0;
    info->wSuiteMask = r.suite;
    info->wProductType = r.productType;
    info->wReserved = 0;
  }
  return TRUE;
}

// Fields not set here stay 0 from the memset. The processor count is of those online now, so it
// can differ between calls.
void FillSystemInfo(LPSYSTEM_INFO info, WORD architecture) {
  std::memset(info, 0, sizeof *info);
  info->wProcessorArchitecture = architecture;
  info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  info->dwNumberOfProcessors = static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN));
  info->dwAllocationGranularity = 65536;
}

// size is in characters. A null or short buffer gets the room needed, terminator included,
// whatever the flag says; only after a copy does the flag matter. For "root" a short buffer
// reports 5, and a copy reports 5 with the flag and 4 without.
BOOL CopyOutName(const std::wstring& name, LPWSTR buffer, LPDWORD size, bool sizeIncludesTerminator) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::wmemcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size() + (sizeIncludesTerminator ? 1 : 0));
  return TRUE;
}

// Holds no state: what is asked of a token is answered from the process at that moment. Its kind
// is the general Other, so the token functions recognise it by its C++ type.
struct TokenObject : HandleObject {
  HandleKind Kind() const override { return HandleKind::Other; }
};

// The "Vm..." line of /proc/<pid>/status in bytes, or 0.
SIZE_T StatusBytes(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t len = std::strlen(field);
  while (std::getline(in, line)) {
    // The colon check keeps a field from matching a longer one that starts with the same letters.
    // The kernel gives the value in kB, so "VmRSS:  2048 kB" becomes 2097152; strtoull skips the
    // blanks and stops before the unit.
    if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':')
      return static_cast<SIZE_T>(std::strtoull(line.c_str() + len + 1, nullptr, 10)) * 1024;
  }
  return 0;
}

// A cb larger than the basic structure is accepted, but only the basic structure is filled. Each
// figure reads the status file anew, so they may stem from slightly different moments.
BOOL WINAPI GetProcessMemoryInfoImpl(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD cb) {
  pid_t pid = ProcessIdOfHandle(process);
  if (!pid || !counters || cb < sizeof(PROCESS_MEMORY_COUNTERS)) {
    SetLastError(pid ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::memset(counters, 0, sizeof *counters);
  counters->cb = sizeof *counters;
  counters->WorkingSetSize = StatusBytes(pid, "VmRSS");
  counters->PeakWorkingSetSize = StatusBytes(pid, "VmHWM");
  counters->PagefileUsage = StatusBytes(pid, "VmData");
  // The peak is given as the current value, so it can fall again between calls.
  counters->PeakPagefileUsage = counters->PagefileUsage;
  // No resident memory means that the status file could not be read or has no such line, as for a
  // process that has ended. The structure has been written to by then.
  if (counters->WorkingSetSize == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// The constructor of the global object registers the function during static initialisation, so
// RegisterBuiltinProc has to work before main starts.
struct RegisterPsapi {
  RegisterPsapi() {
    RegisterBuiltinProc("psapi.dll", "GetProcessMemoryInfo", reinterpret_cast<FARPROC>(&GetProcessMemoryInfoImpl));
  }
} g_registerPsapi;

// Shared by all threads. The mode is only remembered, so that SetErrorMode can return the previous
// one.
std::atomic<UINT> g_errorMode{0};
// How many CoInitialize calls of this thread are still open.
thread_local int t_comDepth = 0;

}  // namespace
}  // namespace platform

using namespace platform;

BOOL GetVersionExW(LPOSVERSIONINFOW info) { return FillVersion(info); }
BOOL GetVersionExW(LPOSVERSIONINFOEXW info) { return FillVersion(info); }

BOOL GetProductInfo(DWORD osMajor, DWORD, DWORD, DWORD, PDWORD productType) {
  if (!productType) return FALSE;
  // Below major version 6 the answer is product 0 and failure. The other version arguments are
  // ignored, and from 6 on the product is the one in the OS record.
  if (osMajor < 6) {
    *productType = 0;
    return FALSE;
  }
  *productType = ReadOsRecord().product;
  return TRUE;
}

// Together with GetSystemInfo and IsWow64Process this presents the caller as a 32-bit program:
// with bits at 64 the native processor is AMD64, GetSystemInfo still says Intel, and
// IsWow64Process says TRUE. Change the three together.
void GetNativeSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  int bits = ReadOsRecord().bits;
  FillSystemInfo(info, bits == 64 ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL);
}

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (info) FillSystemInfo(info, PROCESSOR_ARCHITECTURE_INTEL);
}

BOOL IsWow64Process(HANDLE, PBOOL wow64) {
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *wow64 = ReadOsRecord().bits == 64 ? TRUE : FALSE;
  return TRUE;
}

// UiMetric is asked first and its answer wins; the switch only sees what it declines. An unknown
// index gives 0.
int GetSystemMetrics(int index) {
  int value = 0;
  if (platform::UiMetric(index, value)) return value;
  switch (index) {
    case SM_CMONITORS: return 1;
    case SM_SERVERR2: return ReadOsRecord().r2 ? 1 : 0;
    default: return 0;
  }
}

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
  std::string name = EffectiveUserName();
  return CopyOutName(Utf8ToWide(name.data(), name.size()), buffer, size, true);
}

// The order matters: the domain is cut off first, then the length is limited, then the case is
// raised. "buildserver-eu-west-3.lan" becomes "BUILDSERVER-EU-".
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  std::wstring name = Utf8ToWide(host, std::strlen(host));
  if (auto dot = name.find(L'.'); dot != std::wstring::npos) name.resize(dot);
  if (name.size() > 15) name.resize(15);
  for (auto& ch : name) ch = UpperChar(ch);
  return CopyOutName(name, buffer, size, false);
}

// Only the calling process's own token can be opened, and the requested access is ignored. Each
// call inserts a new handle.
BOOL OpenProcessToken(HANDLE process, DWORD, PHANDLE token) {
  if (!token || process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = InsertHandle(std::make_shared<TokenObject>());
  return TRUE;
}

namespace {
// The privileges LookupPrivilegeValueW knows; the local id is the index plus one.
constexpr const wchar_t* kPrivilegeNames[] = {L"SeBackupPrivilege",   L"SeRestorePrivilege",
                                              L"SeChangeNotifyPrivilege", L"SeShutdownPrivilege",
                                              L"SeSecurityPrivilege", L"SeDebugPrivilege"};
// Bounds both the lookup and the check of ids in AdjustTokenPrivileges. Ids are positions, so a
// name added at the end leaves the others' ids alone.
constexpr DWORD kPrivilegeCount = sizeof(kPrivilegeNames) / sizeof(kPrivilegeNames[0]);
}  // namespace

BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid) {
  if (!name || !luid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (systemName && systemName[0]) {
    SetLastError(1722);  // RPC_S_SERVER_UNAVAILABLE: no remote systems here
    return FALSE;
  }
  for (DWORD i = 0; i < kPrivilegeCount; ++i)
    if (platform::NamesEqualIgnoringCase(name, kPrivilegeNames[i])) {
      // Ids start at 1, so SeShutdownPrivilege, at index 3, gets 4. A zeroed LUID is therefore no
      // privilege, and AdjustTokenPrivileges refuses it.
      luid->LowPart = i + 1;
      luid->HighPart = 0;
      return TRUE;
    }
  SetLastError(ERROR_NO_SUCH_PRIVILEGE);
  return FALSE;
}

// Checks the request but records no change to any privilege, and does not fill in the previous
// state.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD,
                           PTOKEN_PRIVILEGES, PDWORD returnLength) {
  // The cast gives null both for a handle that is not found and for one of another type.
  if (!std::dynamic_pointer_cast<TokenObject>(LookupHandle(token))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // With disableAll the list is not looked at, so newState may be null.
  if (!disableAll) {
    if (!newState) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
      const LUID& luid = newState->Privileges[i].Luid;
      if (luid.HighPart != 0 || luid.LowPart == 0 || luid.LowPart > kPrivilegeCount) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return FALSE;
      }
    }
  }
  if (returnLength) *returnLength = 0;
  // The call returns TRUE in both cases; only the last error tells the caller whether the
  // privileges are held.
  SetLastError(IsProcessElevated() ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD length,
                         PDWORD returnLength) {
  if (!std::dynamic_pointer_cast<TokenObject>(LookupHandle(token))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The size is reported before the buffer is checked, so a first call with a null buffer fails
  // but tells how much room to provide.
  auto give = [&](const void* data, DWORD size) -> BOOL {
    if (returnLength) *returnLength = size;
    if (!info || length < size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(info, data, size);
    return TRUE;
  };
  bool elevated = IsProcessElevated();
  switch (infoClass) {
    case TokenElevationType: {
      DWORD type = elevated ? TokenElevationTypeFull : TokenElevationTypeLimited;
      return give(&type, sizeof type);
    }
    case TokenElevation: {
      TOKEN_ELEVATION e{elevated ? 1u : 0u};
      return give(&e, sizeof e);
    }
    case TokenUser: {
      // TOKEN_USER {SID_AND_ATTRIBUTES {PSID, DWORD}} followed by the SID it points to.
      struct Layout {
        PSID sid;
        DWORD attributes;
        SID value;
      } layout{};
      // Builds a SID from the effective user id: uid 1000 gives S-1-22-1-1000. The authority is a
      // six-byte big-endian number, so its value goes in the last byte.
      layout.value.Revision = 1;
      layout.value.SubAuthorityCount = 2;
      layout.value.IdentifierAuthority[5] = 22;
      layout.value.SubAuthority[0] = 1;
      layout.value.SubAuthority[1] = static_cast<DWORD>(geteuid());
      if (!give(&layout, sizeof layout)) return FALSE;
      // The pointer can be set only after the copy, as it must lead to the SID in the caller's
      // buffer, not to the local one. It goes stale if the caller moves the bytes elsewhere.
      auto* out = static_cast<Layout*>(info);
      out->sid = &out->value;
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (!status) return;
  struct sysinfo si{};
  sysinfo(&si);
  std::memset(status, 0, sizeof *status);
  status->dwLength = sizeof *status;
  // sysinfo counts in units of mem_unit bytes. The cast comes first so that the product is
  // computed as SIZE_T.
  status->dwTotalPhys = static_cast<SIZE_T>(si.totalram) * si.mem_unit;
  status->dwAvailPhys = static_cast<SIZE_T>(si.freeram) * si.mem_unit;
  // The page file figures include physical memory, so dwTotalPhys and dwAvailPhys must be set
  // before them. 8 GiB of memory and 2 GiB of swap give a total of 10 GiB.
  status->dwTotalPageFile = static_cast<SIZE_T>(si.totalswap) * si.mem_unit + status->dwTotalPhys;
  status->dwAvailPageFile = static_cast<SIZE_T>(si.freeswap) * si.mem_unit + status->dwAvailPhys;
  // Both address space figures are one constant, not a measurement.
  status->dwTotalVirtual = 0x7FFE0000;
  status->dwAvailVirtual = 0x7FFE0000;
  // Guards the division when sysinfo gave nothing. With 2 of 8 GiB available the load is 100 - 25
  // = 75.
  if (status->dwTotalPhys)
    status->dwMemoryLoad = static_cast<DWORD>(100 - (status->dwAvailPhys * 100) / status->dwTotalPhys);
}

// Goes by the file's header, not its extension: first ELF, then PE. Whatever fits neither ends in
// ERROR_BAD_EXE_FORMAT.
BOOL GetBinaryTypeW(LPCWSTR applicationName, LPDWORD binaryType) {
  std::string posix;
  if (!applicationName || !binaryType || !ToPosixPath(applicationName, posix)) return FALSE;
  std::ifstream in(posix, std::ios::binary);
  if (!in) {
    SetLastErrorFromErrno(ENOENT, &posix);
    return FALSE;
  }
  unsigned char head[64] = {0};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // The fifth byte of an ELF file is its class, 1 for 32-bit and 2 for 64-bit, so five bytes are
  // enough here.
  if (in.gcount() >= 5 && std::memcmp(head, "\x7f" "ELF", 4) == 0 && (head[4] == 1 || head[4] == 2)) {
    *binaryType = head[4] == 2 ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;
    return TRUE;
  }
  // All 64 bytes are needed, as the offset of the PE header is in the last four, lowest byte
  // first. The top byte is made unsigned before its shift, because a value from 0x80 up would
  // overflow an int.
  if (in.gcount() == 64 && head[0] == 'M' && head[1] == 'Z') {
    uint32_t peOffset = head[0x3C] | (head[0x3D] << 8) | (head[0x3E] << 16) | (static_cast<uint32_t>(head[0x3F]) << 24);
    unsigned char pe[6] = {0};
    in.clear();
    in.seekg(peOffset);
    in.read(reinterpret_cast<char*>(pe), sizeof pe);
    // An offset beyond the end of the file gives a short read and so fails this test.
    if (in.gcount() == 6 && std::memcmp(pe, "PE\0\0", 4) == 0) {
      uint16_t machine = static_cast<uint16_t>(pe[4] | (pe[5] << 8));
      // The PE machine codes of x64 and Itanium; the one below is i386. Any other machine is
      // refused as a bad format.
      if (machine == 0x8664 || machine == 0x0200) {
        *binaryType = SCS_64BIT_BINARY;
        return TRUE;
      }
      if (machine == 0x014C) {
        *binaryType = SCS_32BIT_BINARY;
        return TRUE;
      }
    }
  }
  SetLastError(ERROR_BAD_EXE_FORMAT);
  return FALSE;
}

// The result has two meanings: the length without the terminator after a copy, or the room needed
// with it when the buffer is null or short. A path of 10 characters gives 10 or 11.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  std::string folder = Setting("TARVO_WINDOWS_DIR", MachineStateFolder() + "/windows");
  std::wstring win = ToWindowsPath(folder);
  if (win.empty()) return 0;
  if (!buffer || size < win.size() + 1) return static_cast<UINT>(win.size() + 1);
  std::wmemcpy(buffer, win.c_str(), win.size() + 1);
  return static_cast<UINT>(win.size());
}

UINT SetErrorMode(UINT mode) { return g_errorMode.exchange(mode); }

// Only a thread's outermost call gets S_OK; nested ones get S_FALSE but count too, so each needs
// its own CoUninitialize.
HRESULT CoInitialize(LPVOID) { return t_comDepth++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // A surplus call is ignored. Below 0 the count would make the thread's next first CoInitialize
  // return S_FALSE.
  if (t_comDepth > 0) --t_comDepth;
}

void CoFreeUnusedLibraries() {}
