/*
 * Collects facts about Windows from version calls, the registry and system libraries. The registry
 * helpers at the top open a key, read one value and close the key again, so no handle outlives a
 * call. .NET detection needs two sources to agree: the setup marks in the registry, then the
 * runtime loader in mscoree.dll. Office detection follows COM registrations under
 * HKEY_CLASSES_ROOT, from the application name to CurVer for the major version, and through CLSID
 * and LocalServer32 to the executable whose bitness is tested. The psapi.dll handle is the one
 * piece of state kept between calls.
 */
#include "SystemInfo.h"

#include <cstdlib>
#include <cwchar>

#include "LogFile.h"
#include "RegistryKey.h"

namespace {

// Ends in a backslash, so the subkey names are appended directly.
const wchar_t* kNdp = L"Software\\Microsoft\\NET Framework Setup\\NDP\\";
// Order matters: the searches below take the first application that gives an answer.
const wchar_t* kOfficeApps[] = {L"Word.Application", L"Excel.Application", L"Outlook.Application",
                                L"Access.Application", L"Powerpoint.Application"};

// A value longer than four bytes makes the query fail, and a shorter one is refused by the size
// test. The query writes straight into value, so its content means something only after true.
bool ReadDword(const std::wstring& path, const wchar_t* name, DWORD& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = sizeof value;
  LSTATUS r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && size == 4;
}

// A missing key, a missing value and a number other than 1 all count as not installed.
bool InstallIsOne(const std::wstring& path) {
  DWORD v = 0;
  return ReadDword(path, L"Install", v) && v == 1;
}

// The REG_SZ "Version" compared component by component with the minimum.
bool VersionAtLeast(const std::wstring& path, const int minimum[4]) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // Room for the 260 bytes offered to the query plus one zeroed element, so the text stays
  // terminated even if the stored data has no terminator.
  WCHAR text[260 / sizeof(WCHAR) + 1] = {0};
  DWORD size = 260, type = 0;
  LSTATUS r = RegQueryValueExW(key, L"Version", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) return false;
  int parts[4] = {0, 0, 0, 0};
  const wchar_t* p = text;
  for (int i = 0; i < 4 && *p; ++i) {
    parts[i] = static_cast<int>(std::wcstol(p, nullptr, 10));
    p = std::wcschr(p, L'.');
    if (!p) break;
    ++p;
  }
  // The first differing component decides. "3.5.30729.01" against 3.5.21022.8 is settled at 30729
  // > 21022, and the last component is not looked at.
  for (int i = 0; i < 4; ++i) {
    if (parts[i] != minimum[i]) return parts[i] > minimum[i];
  }
  return true;
}

// Whether the .NET loader confirms the runtime version; without "mscoree.dll" nothing is installed.
bool RuntimePresent(const std::wstring& version) {
  HMODULE mscoree = LoadLibraryW(L"mscoree.dll");
  if (!mscoree) return false;
  bool present = false;
  if (GetProcAddress(mscoree, "GetCORVersion") && GetProcAddress(mscoree, "CorBindToRuntime")) {
    typedef HRESULT(WINAPI * RequestedInfo)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD, LPWSTR, DWORD, DWORD*, LPWSTR,
                                           DWORD, DWORD*);
    typedef HRESULT(WINAPI * CorVersion)(LPWSTR, DWORD, DWORD*);
    if (auto info = reinterpret_cast<RequestedInfo>(GetProcAddress(mscoree, "GetRequestedRuntimeInfo"))) {
      WCHAR dir[260], ver[50];
      DWORD dirLen = 0, verLen = 0;
      // Keeps the system from showing a critical-error box during the query; the previous mode is
      // put back right after it.
      UINT old = SetErrorMode(SEM_FAILCRITICALERRORS);
      present = info(nullptr, version.c_str(), nullptr, 6, 0, dir, 260, &dirLen, ver, 50, &verLen) >= 0;
      SetErrorMode(old);
    } else if (version == L"v1.0.3705") {
      WCHAR ver[50];
      DWORD len = 0;
      // A loader without GetRequestedRuntimeInfo can confirm v1.0.3705 alone, by reporting it as
      // its own version; for other versions present stays false.
      auto cor = reinterpret_cast<CorVersion>(GetProcAddress(mscoree, "GetCORVersion"));
      present = cor(ver, 50, &len) >= 0 && std::wstring(ver) == L"v1.0.3705";
    }
  }
  // Has to come after the last use of the function pointers, which point into this library.
  FreeLibrary(mscoree);
  return present;
}

// Reads text from a key under HKEY_CLASSES_ROOT. A value of another type than REG_SZ gives an
// empty string, just as a missing key does.
std::wstring ReadDefault(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::wstring();
  WCHAR text[1024] = {0};
  // One element less than the buffer is offered, so the zeroed last element remains as terminator.
  DWORD size = sizeof text - sizeof(WCHAR), type = 0;
  LSTATUS r = RegQueryValueExW(key, L"", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) return std::wstring();
  // The registry's size normally counts the terminator too; cutting at the first NUL keeps it out
  // of the string.
  return std::wstring(text, wcsnlen(text, size / sizeof(WCHAR)));
}

// Takes the number after the last dot of CurVer: "Word.Application.16" gives 16. The callers read
// 0 as "not registered", which also covers a text without a dot or without digits after it.
int OfficeMajor(const wchar_t* app) {
  std::wstring curVer = ReadDefault(std::wstring(app) + L"\\CurVer");
  size_t dot = curVer.rfind(L'.');
  if (dot == std::wstring::npos) return 0;
  return static_cast<int>(std::wcstol(curVer.c_str() + dot + 1, nullptr, 10));
}

}  // namespace

// GetVersionExW may report a lower version than the real one: from Windows 8.1 on, a program whose
// manifest does not declare the newer system is told 6.2.
bool CheckOSVersion(DWORD major, DWORD minor, bool exact) {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(&info)) return false;
  if (exact) return info.dwMajorVersion == major && info.dwMinorVersion == minor;
  // The minor number counts only within the same major: 5.2 is met by 6.0 through the major alone,
  // while 6.1 is not met by 6.0.
  if (info.dwMajorVersion == major) return info.dwMinorVersion >= minor;
  return major < info.dwMajorVersion;
}

// Joins pieces that each bring their own comma: name, edition, service pack, build number, then
// the bitness for major 6 and later. Older systems therefore end in a comma, as in
// "WinXP,Home,Service Pack 3,2600,". A major above 6 has no name branch and yields just the later
// pieces, such as "19045,64bit".
std::wstring GetOSDescription() {
  OSVERSIONINFOEXW os{};
  os.dwOSVersionInfoSize = sizeof os;
  if (!GetVersionExW(&os)) return std::wstring();
  SYSTEM_INFO si{};
  // The native call describes the real processor even when a 32-bit process runs on 64-bit
  // Windows.
  GetNativeSystemInfo(&si);
  std::wstring text;
  if (os.dwPlatformId != VER_PLATFORM_WIN32_NT || os.dwMajorVersion <= 4) return text;
  bool workstation = os.wProductType == VER_NT_WORKSTATION;
  if (os.dwMajorVersion == 6) {
    if (os.dwMinorVersion == 0) text += workstation ? L"Vista," : L"Server2008,";
    if (os.dwMinorVersion == 1) text += workstation ? L"Win7," : L"Server2008R2,";
    // Stays 0 if the product query fails, which matches no table entry, so the edition is simply
    // left out.
    DWORD type = 0;
    GetProductInfo(os.dwMajorVersion, os.dwMinorVersion, 0, 0, &type);
    static const struct {
      DWORD type;
      const wchar_t* name;
    } kEditions[] = {{1, L"Ultimate,"},          {2, L"HomeBasic,"},           {3, L"HomePremium,"},
                     {4, L"Enterprise,"},        {6, L"Business,"},            {7, L"StandardServer,"},
                     {8, L"Datacenter,"},        {9, L"SmallBusiness,"},       {10, L"EnterpriseServer,"},
                     {11, L"Starter,"},          {12, L"DatacenterCore,"},     {13, L"StandardServerCore,"},
                     {14, L"EnterpriseServerCore,"}, {15, L"EnterpriseServerIA64,"}, {17, L"WebServer,"},
                     {18, L"ClusterServer,"},    {25, L"SmallBusinessPremium,"}};
    // An edition code that is not in the table adds nothing.
    for (const auto& e : kEditions)
      if (e.type == type) text += e.name;
  } else if (os.dwMajorVersion == 5 && os.dwMinorVersion == 2) {
    bool x64 = si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
    if (GetSystemMetrics(SM_SERVERR2) != 0) text += L"Server2003R2,";
    else if (os.wSuiteMask == VER_SUITE_STORAGE_SERVER) text += L"StorageServer2003,";
    else if (os.wSuiteMask == VER_SUITE_WH_SERVER) text += L"HomeServer,";
    else if (workstation && x64) text += L"XPPro64,";
    else text += L"Server2003,";
    // The workstation of this version, XP Professional x64, is already fully named above; the
    // suites below describe servers.
    if (!workstation) {
      if (si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64) {
        if (os.wSuiteMask & VER_SUITE_DATACENTER) text += L"DatacenterIA64,";
        else if (os.wSuiteMask & VER_SUITE_ENTERPRISE) text += L"EnterpriseIA64,";
      } else if (x64) {
        // Datacenter is tested before Enterprise, so a mask carrying both bits is named
        // Datacenter.
        if (os.wSuiteMask & VER_SUITE_DATACENTER) text += L"DatacenterX64,";
        else if (os.wSuiteMask & VER_SUITE_ENTERPRISE) text += L"EnterpriseX64,";
        else text += L"StandardX64,";
      } else if (os.wSuiteMask & VER_SUITE_COMPUTE_SERVER) text += L"ComputeCluster,";
      else if (os.wSuiteMask & VER_SUITE_DATACENTER) text += L"Datacenter,";
      else if (os.wSuiteMask & VER_SUITE_ENTERPRISE) text += L"Enterprise,";
      else if (os.wSuiteMask & VER_SUITE_BLADE) text += L"WebSuite,";
      else text += L"Standard,";
    }
  } else if (os.dwMajorVersion == 5 && os.dwMinorVersion == 1) {
    text += L"WinXP,";
    text += (os.wSuiteMask & VER_SUITE_PERSONAL) ? L"Home," : L"Professional,";
  } else if (os.dwMajorVersion == 5 && os.dwMinorVersion == 0) {
    text += L"Win2K,";
    if (workstation) text += L"Pro,";
    else if (os.wSuiteMask & VER_SUITE_DATACENTER) text += L"Datacenter,";
    else if (os.wSuiteMask & VER_SUITE_ENTERPRISE) text += L"Advanced,";
    else text += L"Server,";
  }
  // The service pack text is empty on a system without one, and then no stray comma is written.
  if (os.szCSDVersion[0]) text += std::wstring(os.szCSDVersion) + L",";
  text += std::to_wstring(os.dwBuildNumber) + L",";
  if (os.dwMajorVersion >= 6) {
    if (si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) text += L"64bit";
    else if (si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL) text += L"32bit";
  }
  return text;
}

// Asks for the native system, so a 32-bit process on 64-bit Windows gets true as well.
bool Is64BitWindows() {
  SYSTEM_INFO si{};
  GetNativeSystemInfo(&si);
  return si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}

// The full type exists only for a token split by user account control. With that control off,
// tokens have the default type and this gives false, which is why IsElevated looks at EnableLUA
// separately.
bool HasFullToken() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD type = 0, length = 0;
  bool full = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &length) &&
              type == TokenElevationTypeFull;
  CloseHandle(token);
  return full;
}

bool IsElevated() {
  OSVERSIONINFOW os{};
  os.dwOSVersionInfoSize = sizeof os;
  // Versions up to 5.2 (Server 2003) have no user account control, so there is no elevation to ask
  // about.
  if (GetVersionExW(&os) && (os.dwMajorVersion < 5 || (os.dwMajorVersion == 5 && os.dwMinorVersion <= 2)))
    return true;
  if (HasFullToken()) return true;
  CRegistryKey key(3, L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", false);
  int enableLua = 1;
  // Both parts are needed: an unreadable value counts as not elevated.
  return key.GetValue(enableLua, L"EnableLUA") && enableLua == 0;
}

// The registry marks are checked first, by index, and the loader is asked last. versionText is
// filled before either test, so for a valid index it is set even when the answer is false.
bool IsDotNetInstalled(int index, std::wstring& versionText) {
  // 2.0, 3.0 and 3.5 share one entry because the later two are libraries on top of the 2.0
  // runtime; both forms of 4 share theirs too.
  static const wchar_t* kVersions[] = {L"v1.0.3705",  L"v1.1.4322",  L"v2.0.50727", L"v2.0.50727",
                                       L"v2.0.50727", L"v4.0.30319", L"v4.0.30319"};
  if (index < 0 || index > 6) return false;
  versionText = kVersions[index];
  static const int k30[4] = {3, 0, 4506, 26}, k35[4] = {3, 5, 21022, 8}, k40[4] = {4, 0, 30319, 0};
  std::wstring ndp = kNdp;
  bool registry = false;
  switch (index) {
    case 0: {
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\.NETFramework\\Policy\\v1.0", 0, KEY_READ, &key) ==
          ERROR_SUCCESS) {
        BYTE data[260];
        DWORD size = sizeof data;
        // The existence of the value is enough here; its type and content are not examined.
        registry = RegQueryValueExW(key, L"3705", nullptr, nullptr, data, &size) == ERROR_SUCCESS;
        RegCloseKey(key);
      }
      break;
    }
    case 1: registry = InstallIsOne(ndp + L"v1.1.4322"); break;
    case 2: registry = InstallIsOne(ndp + L"v2.0.50727"); break;
    case 3:
    case 4: {
      DWORD ok = 0;
      // The versions build on each other: 3.0 also requires the mark of 2.0, and index 4 adds the
      // marks of 3.5 to both.
      registry = InstallIsOne(ndp + L"v2.0.50727") && ReadDword(ndp + L"v3.0\\Setup", L"InstallSuccess", ok) &&
                 ok == 1 && VersionAtLeast(ndp + L"v3.0\\Setup", k30);
      if (index == 4) registry = registry && InstallIsOne(ndp + L"v3.5") && VersionAtLeast(ndp + L"v3.5", k35);
      break;
    }
    // The minimum lets later 4.x releases pass, since they use the same key: "4.8.4084" wins at
    // the second component, 8 > 0.
    case 5: registry = InstallIsOne(ndp + L"v4\\Client") && VersionAtLeast(ndp + L"v4\\Client", k40); break;
    case 6: registry = InstallIsOne(ndp + L"v4\\Full") && VersionAtLeast(ndp + L"v4\\Full", k40); break;
  }
  // The loader is loaded and asked only if the registry already agrees.
  return registry && RuntimePresent(versionText);
}

// The folder is cleared first, so a failure leaves no old path behind. The path is composed, not
// looked up: neither its existence nor is64 is checked against the system.
std::wstring GetDotNetFolder(std::wstring& folder, int index, bool is64) {
  folder.clear();
  std::wstring version;
  if (!IsDotNetInstalled(index, version)) return folder;
  WCHAR windows[256] = {0};
  if (!GetWindowsDirectoryW(windows, 255)) return folder;
  folder = std::wstring(windows) + L"\\Microsoft.NET\\" + (is64 ? L"Framework64\\" : L"Framework\\") + version;
  return folder;
}

// Majors 7 to 12 map by subtracting 6, so 12 gives 6. 13 and 14 share 7, which moves 15 to 8, and
// everything from 16 on gives 9.
int OfficeGenerationFromMajor(int major) {
  if (major < 7) return 0;
  if (major <= 12) return major - 6;
  if (major <= 14) return 7;
  if (major == 15) return 8;
  return 9;
}

int OfficeVersionCodeFromGeneration(int generation) {
  switch (generation) {
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    case 7: return 5;
    case 8: return 6;
    case 9: return 7;
    default: return 0;
  }
}

// The first application with a non-zero major ends the search, so with mixed versions installed
// the earlier entry of the list decides.
int GetOfficeVersion() {
  for (const wchar_t* app : kOfficeApps) {
    int major = OfficeMajor(app);
    if (major) return OfficeGenerationFromMajor(major);
  }
  return 0;
}

// With Word 16 registered the chain is major 16, generation 9, code 7.
int GetOfficeVersionCode() { return OfficeVersionCodeFromGeneration(GetOfficeVersion()); }

std::wstring ServerPathFromCommand(const std::wstring& command) {
  if (!command.empty() && command[0] == L'"') {
    // The path starts at index 1, so its length is end - 1: in "C:\a b.exe" /x the closing quote
    // is at 11 and ten characters are taken. Without a closing quote the rest of the text is the
    // path.
    size_t end = command.find(L'"', 1);
    return command.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
  }
  return command.substr(0, command.find(L' '));
}

// Judges by the server executable of the first application for which the whole chain works; a
// broken registration or an unreadable file moves on to the next one. With no usable application
// the answer is false.
bool IsOffice64Bit() {
  for (const wchar_t* app : kOfficeApps) {
    if (!OfficeMajor(app)) continue;
    std::wstring clsid = ReadDefault(std::wstring(app) + L"\\CLSID");
    std::wstring server = ReadDefault(L"CLSID\\" + clsid + L"\\LocalServer32");
    if (clsid.empty() || server.empty()) continue;
    DWORD type = 0;
    if (GetBinaryTypeW(ServerPathFromCommand(server).c_str(), &type)) return type == SCS_64BIT_BINARY;
  }
  return false;
}

// True does not promise a working set: when the library is not available, or the process cannot be
// opened or queried, workingSet keeps the caller's value. Set it before the call.
bool GetProcessMemoryUse(DWORD processId, uint64_t& workingSet, uint64_t& physicalMemory) {
  MEMORYSTATUS status{};
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  physicalMemory = status.dwTotalPhys;
  // Loaded on the first call and kept, so later calls save the load.
  static HMODULE psapi = LoadLibraryA("psapi.dll");
  if (!psapi) return true;
  auto query = reinterpret_cast<GetProcessMemoryInfoProc>(GetProcAddress(psapi, "GetProcessMemoryInfo"));
  if (!query) {
    FreeLibrary(psapi);
    psapi = nullptr;
    return false;
  }
  // The memory query needs both of these access rights on the process.
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
  if (process) {
    PROCESS_MEMORY_COUNTERS counters{};
    if (query(process, &counters, sizeof counters)) workingSet = counters.WorkingSetSize;
    CloseHandle(process);
  }
  return true;
}

std::wstring FormatSystemMessage(DWORD code, bool ignoreInserts) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer,
  // which is why the address of text is passed in place of a buffer. LocalFree must release it,
  // after the copy into result.
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                      (ignoreInserts ? FORMAT_MESSAGE_IGNORE_INSERTS : 0);
  DWORD length = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring result = (length > 0 && text) ? std::wstring(text, length) : std::wstring();
  if (text) LocalFree(text);
  return result;
}

void LogSystemMetric(const std::wstring& name, int index) {
  // Testing the level first avoids reading the metric and building the text for nothing.
  if (LogLevelEnabled(3)) LogClient("COP").Info(name + L": " + std::to_wstring(GetSystemMetrics(index)));
}

// The level test here covers the two traced facts; LogSystemMetric does its own, so the metrics
// are passed on without a condition.
void LogSystemInfo() {
  if (LogLevelEnabled(5)) {
    LogClient log("COP");
    log.Trace(std::wstring(L"IsElevated: ") + (IsElevated() ? L"true" : L"false"));
    log.Trace(GetOSDescription());
  }
  LogSystemMetric(L"SM_CLEANBOOT", SM_CLEANBOOT);
  LogSystemMetric(L"SM_CMONITORS", SM_CMONITORS);
  LogSystemMetric(L"SM_SHUTTINGDOWN", SM_SHUTTINGDOWN);
  LogSystemMetric(L"SM_SLOWMACHINE", SM_SLOWMACHINE);
}
