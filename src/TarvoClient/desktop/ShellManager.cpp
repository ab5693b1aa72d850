// The shell manager's engine, the program runner and the shell extension's copies, registration and
// overlay identifiers.
#include "desktop/ShellManager.h"

#include <cwchar>
#include <set>
#include <vector>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/PlatformSupport.h"
#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "Core/TextFile.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "win_version.h"

namespace {

const wchar_t kOverlayKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\ShellIconOverlayIdentifiers";
// The six leading spaces are part of each name: they sort these keys ahead of names that start
// with a letter, and the place in that order decides which overlays Explorer shows. The names are
// compared exactly, so they must match the registered keys character for character.
const wchar_t* const kOwnOverlays[] = {L"      00_TarvoGreenCheck", L"      01_TarvoRedLock", L"      02_TarvoBlueLock",
                                       L"      03_TarvoBusyIcon", L"      04_TarvoError"};
// Explorer shows the overlays of the first identifiers only.
constexpr int kShownOverlays = 11;

LogClient& She() {
  static LogClient log(L"SHE");
  return log;
}

bool DesktopIntegrationOff() {
  CBrandLoader* brand = Brand();
  return brand && brand->HasFeature(featureDisableDesktopIntegration);
}

// The bitness of Windows decides, not that of this process, because Explorer loads the extension.
// The source, the versioned copies and the registration check all build on this one name.
std::wstring ExtensionFileName() { return Is64BitWindows() ? L"Shellhalo64.DLL" : L"Shellhalo32.DLL"; }

std::wstring ConfigFolder() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings ? settings->GetConfigFolder() : std::wstring();
}

RegistryLocation DiLocation() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings ? settings->GetRegistryLocation(L"DI") : RegistryLocation();
}

bool ReadDiValue(const std::wstring& name, std::wstring& text) {
  PlatformSupport* platform = PlatformSupport::m_pSingleton;
  return platform && platform->ReadString(DiLocation(), name, text);
}

void WriteDiValue(const std::wstring& name, const std::wstring& text) {
  if (PlatformSupport* platform = PlatformSupport::m_pSingleton) platform->WriteString(DiLocation(), name, text);
}

void DeleteDiValue(const std::wstring& name) {
  if (PlatformSupport* platform = PlatformSupport::m_pSingleton) platform->DeleteValue(DiLocation(), name);
}

// This text serves twice: DI_DestinationName puts it in front of the file name and Register stores
// it as "Version", from which DI_RegisteredName rebuilds the path later. Both must keep the same
// form, or the old copy is no longer found.
std::wstring AgentVersion() { return _S2W(GetVersionString()); }

// regsvr32 of the system folder: an elevated step names its program by full path.
std::wstring Regsvr32Path() {
  wchar_t folder[MAX_PATH] = {};
  UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  std::wstring windows = length && length < MAX_PATH ? std::wstring(folder, length) : std::wstring(L"C:\\Windows");
  return RemoveTrailingBackslash(windows) + L"\\System32\\regsvr32.exe";
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// "X:\..." or "\\server\...": a path that names its folder, not one the system looks up.
bool IsFullPath(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return true;
  return path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
}

bool IsOwnOverlay(const std::wstring& name) {
  for (const wchar_t* own : kOwnOverlays)
    if (name == own) return true;
  return false;
}

// The set keeps the names in UTF-16 order, and AreOverlayIconsVisible counts places in that order.
// A key that cannot be opened or listed gives an empty set, so the registration then counts as
// missing.
std::set<std::wstring, Utf16Less> OverlayIdentifiers() {
  std::set<std::wstring, Utf16Less> names;
  CRegistryKey key(3, kOverlayKey, Is64BitWindows());
  std::vector<std::wstring> found;
  if (key.IsOpen() && key.EnumSubKeys(found)) names.insert(found.begin(), found.end());
  return names;
}

// The copy that could not replace dest waits beside it and takes its place at the next restart; the
// program folder keeps its file.
void StageCopyForRestart(const std::wstring& source, const std::wstring& dest) {
  She().Info(L"copy will complete upon reboot");
  const std::wstring staged = dest + L".pending";
  if (!CopyFileW(source.c_str(), staged.c_str(), FALSE) ||
      !MoveFileExW(staged.c_str(), dest.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
    She().Info(L"MoveFileEx reported error: " + std::to_wstring(GetLastError()));
  }
  // After the restart the copy is in place and PrepareShellExtensionInstall finds nothing to copy;
  // this mark is what makes it register the file then. "Version" is left as it is until Register,
  // so the old copy remains known for unregistering. If the staging failed, the versions still
  // differ and the next call copies again.
  WriteDiValue(L"diInstallActive", L"1");
}

void Register(InstallHelperCommands& commands, const std::wstring& dest) {
  // Read before "Version" is overwritten below, since the old path is built from that value.
  const std::wstring old = DI_RegisteredName();
  She().Info(L"DI registration completed.");
  WriteDiValue(L"Version", AgentVersion());
  DeleteDiValue(L"diInstallActive");
  // The old copy is unregistered first, so that its removal cannot undo the new registration. Both
  // commands are only appended here; the stored values above have already changed by the time they
  // run.
  if (!old.empty()) AddInstallHelperCommand(commands, Regsvr32Path(), L"/u /s " + Quoted(old));
  AddInstallHelperCommand(commands, Regsvr32Path(), L"/s " + Quoted(dest));
}

}  // namespace

CMyShellManager::CMyShellManager() : CTarvoEngine(nullptr, L"CMyShellManager") {}

bool IsShellExtensionRegistration(const std::wstring& program, const std::wstring& arguments) {
  auto same = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  };
  if (!same(program, Regsvr32Path())) return false;
  std::wstring target;
  for (const wchar_t* prefix : {L"/s \"", L"/u /s \""}) {
    const std::wstring start = prefix;
    // At least one character must stand between the quotes: /s "" has 5 characters, one more than
    // the prefix, and is passed over, while /s "a" has 6 and gives a. Without a match target stays
    // empty and fails the backslash test below.
    if (arguments.size() > start.size() + 1 && arguments.compare(0, start.size(), start) == 0 && arguments.back() == L'"')
      target = arguments.substr(start.size(), arguments.size() - start.size() - 1);
  }
  // One of the extension's own files: directly in the program folder or the configuration folder, by a
  // name without quotes or parent steps.
  if (target.find_first_of(L"\"/") != std::wstring::npos || target.find(L'\\') == std::wstring::npos ||
      target.find(L"..") != std::wstring::npos)
    return false;
  const size_t slash = target.rfind(L'\\');
  const std::wstring folder = target.substr(0, slash), name = target.substr(slash + 1);
  const std::wstring suffix = ExtensionFileName();
  // A suffix is compared because the copies carry a version in front, as in
  // 4.3.0.55.Shellhalo64.DLL. The length is tested first, or the unsigned subtraction would wrap.
  if (name.size() < suffix.size() || !same(name.substr(name.size() - suffix.size()), suffix)) return false;
  // The folder cut from the target has no trailing backslash, so the two allowed ones lose theirs.
  // An empty allowed folder is skipped: it would otherwise equal the empty folder of a target such
  // as \name.
  for (const std::wstring& own : {RemoveTrailingBackslash(GetModuleFolder()), RemoveTrailingBackslash(ConfigFolder())})
    if (!own.empty() && same(folder, own)) return true;
  return false;
}

void AddInstallHelperCommand(InstallHelperCommands& commands, const std::wstring& program,
                             const std::wstring& arguments) {
  InstallHelperCommand command;
  command.program = program;
  command.arguments = arguments;
  commands.push_back(command);
  LogClient(L"INS").Info(L"InstallHelp: " + program + L" " + arguments);
}

bool ReportShellExecuteError(INT_PTR code) {
  Check(g_IsClient(), "g_IsClient()", __LINE__, __FILE__);
  if (code > 32) return true;
  static const struct {
    INT_PTR code;
    const wchar_t* text;
  } kTexts[] = {
      {2, L"The specified file was not found."},
      {3, L"The specified path was not found. "},
      {5, L"The operating system denied access to the specified file. "},
      {8, L"There was not enough memory to complete the operation. "},
      {11, L"The associated .exe file is invalid. "},
      {26, L"A sharing violation occurred. "},
      {27, L"The file name association is incomplete or invalid. "},
      {28, L"The DDE transaction could not be completed because the request timed out. "},
      {29, L"The DDE transaction failed. "},
      {30, L"The Dynamic Data Exchange (DDE) transaction could not be completed because other DDE transactions "
           L"were being processed. "},
      {31, L"There is no application associated with this file type."},
      {32, L"The specified DLL was not found. "},
  };
  std::wstring text;
  for (const auto& entry : kTexts)
    if (entry.code == code) text = entry.text;
  LogClient(L"Mfr").Trace(L"ShellExecute/Open returns " + std::to_wstring(code) + L"  " + text);
  return false;
}

bool ShellExecuteProgram(bool elevate, const std::wstring& program, const std::wstring& parameters, bool wait,
                         int show) {
  // A process that is already elevated needs no "runas", since the program inherits its rights.
  // The full-path rule below goes by elevate and therefore holds in that case as well.
  const bool runas = elevate && !IsElevated();
  if (program.find(L'\\') != std::wstring::npos)
    Check(FileExistsLong(program), "FileExists(_appPath)", __LINE__, __FILE__);
  She().Info(std::wstring(L"Attempting ") + (runas ? L"elevate " : L"") + L"shell execute: " + program + L" " +
             parameters);
  // What runs with the administrator's rights is never looked up by name.
  if (elevate && !IsFullPath(program)) {
    She().Info(L"refused: an elevated program needs its full path: \"" + program + L"\"");
    return false;
  }
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = (wait ? SEE_MASK_NOCLOSEPROCESS : 0);
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!(settings && settings->IsDebug())) info.fMask |= SEE_MASK_FLAG_NO_UI;
  info.lpVerb = runas ? L"runas" : L"open";
  // A path beyond the classic limit runs in its extended-length form, whole.
  const std::wstring file = program.size() >= MAX_PATH ? MakeLongPath(program) : program;
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = show;
  ShellExecuteExW(&info);
  // Success is read from hInstApp, which keeps ShellExecute's rule: above 32 the program started,
  // otherwise the value is an error code for ReportShellExecuteError.
  const INT_PTR instance = reinterpret_cast<INT_PTR>(info.hInstApp);
  if (instance <= 32) {
    if (info.hProcess) CloseHandle(info.hProcess);
    return ReportShellExecuteError(instance);
  }
  if (!wait) return true;
  // The shell can succeed without giving a process, for instance when a running program takes over
  // the request. The exit code is then unknown, which counts as failure.
  if (!info.hProcess) {
    She().Info(L"GetExitCodeProcess failed");
    return false;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = static_cast<DWORD>(-1);
  const BOOL read = GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  if (read && code == 0) {
    She().Info(program + L" RAN OK");
    return true;
  }
  // An exit code of -1 cannot be told from the preset value and is logged like a failed query; the
  // result is false either way. The signed form makes 0xC0000005 appear as -1073741819.
  if (read && code != static_cast<DWORD>(-1)) {
    She().Info(program + L" failed with error code: " + std::to_wstring(static_cast<int32_t>(code)));
  } else {
    She().Info(L"GetExitCodeProcess failed");
  }
  return false;
}

std::wstring GetFileVersionString(const std::wstring& file) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (!size) return L"";
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(file.c_str(), handle, size, block.data())) return L"";
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4) return L"";
  auto bytes = static_cast<const unsigned char*>(value);
  wchar_t path[64];
  // The bytes 09 04 B0 04 are low byte first and give the words 0409 and 04b0, so the path becomes
  // \StringFileInfo\040904b0\FileVersion.
  swprintf(path, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", bytes[0] | (bytes[1] << 8),
           bytes[2] | (bytes[3] << 8));
  if (!VerQueryValueW(block.data(), path, &value, &length) || !value) return L"";
  // value points into block, so the text is copied into the returned string before block goes.
  return static_cast<const wchar_t*>(value);
}

// Compares text, not numbers. A file that is missing or has no version gives empty text, so a
// missing copy differs from a source that has a version.
bool FilesHaveSameVersion(const std::wstring& a, const std::wstring& b) {
  return GetFileVersionString(a) == GetFileVersionString(b);
}

std::wstring DI_SourceName() { return GetModuleFolder() + ExtensionFileName(); }

std::wstring DI_DestinationName() { return ConfigFolder() + L"\\" + AgentVersion() + L"." + ExtensionFileName(); }

std::wstring DI_RegisteredName() {
  std::wstring version;
  if (!ReadDiValue(L"Version", version) || version.empty()) return L"";
  return ConfigFolder() + L"\\" + version + L"." + ExtensionFileName();
}

void PrepareShellExtensionInstall(InstallHelperCommands& commands, bool force) {
  Check(g_IsClient(), "g_IsClient()", __LINE__, __FILE__);
  if (DesktopIntegrationOff()) return;
  const bool missing = IsOverlayRegistrationMissing();
  const std::wstring source = DI_SourceName();
  if (!FileExistsLong(source)) {
    She().Info(L"missing: " + source);
    return;
  }
  const std::wstring version = GetFileVersionString(source);
  She().Info(L"Version " + source + L"  " + version);
  std::wstring stored;
  // The stored text is AgentVersion while version comes from the file, so this exit is reached
  // only when the extension carries the same version text as the agent.
  if (!force && !missing && ReadDiValue(L"Version", stored) && stored == version) {
    She().Info(L"Versions OK");
    return;
  }
  const std::wstring dest = DI_DestinationName();
  const bool copyRequired = !FilesHaveSameVersion(source, dest);
  std::wstring active;
  const bool installActive = ReadDiValue(L"diInstallActive", active) && active == L"1";
  if (installActive) She().Info(L"continuing installation....");
  if (copyRequired) She().Info(L"Copy required");
  if (missing) She().Info(L"Registration Missing");
  if (copyRequired) {
    // CopyFileW cannot overwrite a copy that Explorer has loaded. Returning without Register keeps
    // the commands from naming a file that is not in place yet.
    if (!CopyFileW(source.c_str(), dest.c_str(), FALSE)) {
      StageCopyForRestart(source, dest);
      return;
    }
    // The copy registered before goes at the next restart, unless it is the copy just made.
    const std::wstring old = DI_RegisteredName();
    // This must come before Register, which overwrites the version the old path is built from.
    // Without the comparison a copy of the same name would be deleted at the restart.
    if (!old.empty() && !EqualsNoCase(old, dest)) {
      Check(0 != MoveFileExW(old.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT),
            "0 != MoveFileEx( _W2T(oldDiName), 0, MOVEFILE_DELAY_UNTIL_REBOOT )", __LINE__, __FILE__);
    }
    She().Info(L"direct copy OK");
    Register(commands, dest);
    return;
  }
  // The right copy is already there. It is registered when an earlier installation was left open
  // for the restart, when the caller insists or when no own overlay is found; otherwise nothing is
  // queued.
  if (installActive || force || missing) Register(commands, dest);
}

void RemoveOldShellExtensions() {
  Check(g_IsClient(), "g_IsClient()", __LINE__, __FILE__);
  if (DesktopIntegrationOff()) return;
  const std::wstring source = DI_SourceName();
  if (!FileExistsLong(source)) {
    She().Info(L"missing: " + source);
    return;
  }
  const std::wstring version = GetFileVersionString(source);
  She().Info(L"Version " + source + L"  " + version);
  const std::wstring folder = ConfigFolder();
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileLong(folder + L"\\*." + ExtensionFileName(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) found.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  // The names are collected first, so that no file is deleted while the folder is still being
  // listed.
  for (const std::wstring& name : found) {
    const std::wstring path = folder + L"\\" + name;
    if (GetFileVersionString(path) == version) continue;
    She().Info(L"Removing old shell extension: " + path);
    DeleteFileLong(path);
  }
}

bool UnregisterShellExtensionFile(const std::wstring& path) {
  if (path.empty() || !FileExistsLong(path)) return false;
  const std::wstring parameters = L"/u /s " + Quoted(path);
  // The first try runs with the rights the process has, which spares the user a prompt when they
  // suffice. In an already elevated process the second try is a plain repeat.
  if (ShellExecuteProgram(false, Regsvr32Path(), parameters, true, SW_SHOWNORMAL)) return true;
  return ShellExecuteProgram(true, Regsvr32Path(), parameters, true, SW_SHOWNORMAL);
}

void UnregisterShellExtension() {
  UnregisterShellExtensionFile(DI_RegisteredName());
  Check(0 != MoveFileExW(DI_DestinationName().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT),
        "0 != MoveFileEx( _W2T(DI_DestinationName()), 0, MOVEFILE_DELAY_UNTIL_REBOOT )", __LINE__, __FILE__);
}

bool IsOverlayRegistrationMissing() {
  if (DesktopIntegrationOff()) return false;
  for (const std::wstring& name : OverlayIdentifiers())
    if (IsOwnOverlay(name)) return false;
  return true;
}

bool AreOverlayIconsVisible() {
  if (DesktopIntegrationOff()) return true;
  const auto names = OverlayIdentifiers();
  if (names.size() < static_cast<size_t>(kShownOverlays)) return true;
  std::set<std::wstring> left(std::begin(kOwnOverlays), std::end(kOwnOverlays));
  int counter = 0;
  for (const std::wstring& name : names) {
    // erase gives 1 for an own name, and left is empty once the fifth has been met. With own names
    // at places 0 to 4 the answer comes at counter 4; if the last one stands at counter 11, the
    // twelfth place, it is too late and the result is false.
    if (left.erase(name) && left.empty() && counter < kShownOverlays) return true;
    ++counter;
  }
  return false;
}
