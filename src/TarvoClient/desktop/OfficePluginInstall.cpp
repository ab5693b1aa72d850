// The Office add-in's registration with RegAsm, its add-in keys and the install-helper commands that
// install and remove it.
#include "desktop/OfficePluginInstall.h"

#include <set>
#include <vector>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "desktop/ShellManager.h"
#include "windows.h"

const wchar_t kOfficeAddinClassId[] = L"{3EA6A749-9EC9-43A1-84AF-A97258E098F8}";

namespace {

// Both this path and the class path below are relative to the root given by kRootMachine; every
// CRegistryKey in the code below is opened under it.
const wchar_t kOfficeKey[] = L"SOFTWARE\\Microsoft\\Office";
const wchar_t kClassesKey[] = L"SOFTWARE\\Classes\\CLSID";
const wchar_t kAddinName[] = L"Ledgerwick.Connect";
const wchar_t kFriendlyName[] = L"Ledgerwick";
const wchar_t* const kOfficeApps[] = {L"Excel", L"PowerPoint", L"Word"};
// RegAsm's folder: .NET Framework 4.
constexpr int kDotNet4 = 5;
constexpr int kRootMachine = 3;

LogClient& Xxx() {
  static LogClient log(L"XXX");
  return log;
}

// For L"Word" this gives "SOFTWARE\Microsoft\Office\Word\Addins\Ledgerwick.Connect".
// WriteOfficeAddinKeys and IsOfficePluginRegistered both build their path here, so the key that is
// written is also the one looked for.
std::wstring AddinKeyPath(const wchar_t* app) {
  return std::wstring(kOfficeKey) + L"\\" + app + L"\\Addins\\" + kAddinName;
}

// A key that exists but has no sub-keys counts as absent, just like one that cannot be opened.
// Callers rely on this to tell a filled Office or class key from an empty leftover.
bool HasSubKey(const std::wstring& path, bool view64) {
  CRegistryKey key(kRootMachine, path, view64);
  std::set<std::wstring> names;
  return key.IsOpen() && key.GetSubKeyNames(names) && !names.empty();
}

// The default (32-bit) view, then the 64-bit view on 64-bit Windows.
std::vector<bool> RegistryViews() {
  std::vector<bool> views = {false};
  if (Is64BitWindows()) views.push_back(true);
  return views;
}

// The views whose Office key has a sub-key: where an Office is installed.
std::vector<bool> OfficeViews() {
  std::vector<bool> views;
  for (bool view64 : RegistryViews())
    if (HasSubKey(kOfficeKey, view64)) views.push_back(view64);
  return views;
}

}  // namespace

std::wstring OfficeAddinFile(bool x64) {
  return GetModuleFolder() + (x64 ? L"x64\\Ledgerwick.DLL" : L"Win32\\Ledgerwick.DLL");
}

void QueueOfficePluginInstall(InstallHelperCommands& commands, bool force) {
  // The x64 file stands for both builds here, even where Office is 32-bit, so the two DLLs have to
  // be shipped with the same version.
  const std::wstring installedVersion = GetFileVersionString(OfficeAddinFile(true));
  Check(installedVersion.length() > 0, "installedVersion.length() > 0", __LINE__, __FILE__);
  CClientConfiguration* configuration = g_Settings();
  const std::wstring recorded = configuration ? configuration->GetOfficePluginVersion() : std::wstring();
  // Without a configuration the recorded version is empty, which differs from a file version such
  // as "2.1" and so makes the install needed.
  const bool needed = IsOfficeAddinClassMissing() || force || installedVersion != recorded;
  const int code = GetOfficeVersionCode();
  // Codes 4 to 7 are the ones InstallOfficePlugin accepts; for another code the queued command
  // could only fail.
  if (!needed || code < 4 || code > 7) return;
  // The version is recorded by the command once RegAsm registered the add-in: a failed run is queued
  // again next time.
  AddInstallHelperCommand(commands, GetModulePath(), L"installPlugin");
}

void QueueOfficePluginUninstall(InstallHelperCommands& commands) {
  AddInstallHelperCommand(commands, GetModulePath(), L"uninstallPlugin");
}

// The steps run from the cheapest test to the lasting change: Office version, .NET, RegAsm, add-in
// keys. Each early return sets failure and leaves the add-in keys unwritten.
bool InstallOfficePlugin(std::wstring& failure) {
  switch (GetOfficeVersionCode()) {
    case 4: Xxx().Info(L"MS Office 2007 Detected"); break;
    case 5: Xxx().Info(L"MS Office 2010 Detected"); break;
    case 6: Xxx().Info(L"MS Office 2013 Detected"); break;
    case 7: Xxx().Info(L"NEW (post 2010) Office Detected"); break;
    default:
      failure = L"old (pre-2007) version of office installed -- plugin not supported";
      Xxx().Info(failure);
      return false;
  }
  // Office's width, not that of Windows, picks both the DLL and the RegAsm: 32-bit Office on
  // 64-bit Windows gets the Win32 build and the 32-bit RegAsm.
  const bool x64 = IsOffice64Bit();
  Xxx().Info(L"64-bit office? " + BoolToWString(x64));
  std::wstring dotNetVersion;
  if (!IsDotNetInstalled(kDotNet4, dotNetVersion)) {
    failure = L".NET 4.0 needs to be installed prior to installing this plug-in to Microsoft Office.  :)";
    MessageBoxW(nullptr, failure.c_str(), ShownProductName(true).c_str(), MB_OK);
    return false;
  }
  Xxx().Info(L".net 4 detected");
  // Office is told to load the add-in only once RegAsm registered its class.
  if (!RegisterAssembly(OfficeAddinFile(x64), L"/codebase", x64)) {
    failure = L"The Office add-in was not registered: RegAsm failed";
    return false;
  }
  return WriteOfficeAddinKeys();
}

// The RegAsm results are not looked at: the keys are erased below even when an unregistration
// reported failure.
bool UninstallOfficePlugin() {
  if (Is64BitWindows()) UnregisterAssembly(OfficeAddinFile(true), L"", true);
  UnregisterAssembly(OfficeAddinFile(false), L"", false);
  for (bool view64 : RegistryViews()) {
    if (HasSubKey(kOfficeKey, view64)) {
      for (const wchar_t* app : kOfficeApps) {
        // The parent "Addins" key is opened because EraseKey is given the name of the child to
        // remove.
        CRegistryKey addins(kRootMachine, std::wstring(kOfficeKey) + L"\\" + app + L"\\Addins", view64);
        addins.EraseKey(kAddinName);
      }
    }
    // This lies outside the Office test, so a class key is also removed from a view that has no
    // Office.
    CRegistryKey classes(kRootMachine, kClassesKey, view64);
    classes.EraseKey(kOfficeAddinClassId);
  }
  return true;
}

// With Office in both views this writes 2 x 3 = 6 keys; with Office in neither it writes nothing
// and still returns true.
bool WriteOfficeAddinKeys() {
  for (bool view64 : OfficeViews()) {
    for (const wchar_t* app : kOfficeApps) {
      CRegistryKey key(kRootMachine, AddinKeyPath(app), view64);
      key.SetValue(std::wstring(L"Ledgerwick v1.0"), L"Description");
      key.SetValue(std::wstring(kFriendlyName), L"FriendlyName");
      // LoadBehavior 3 tells Office to load the add-in at startup and keep it connected.
      key.SetValue(static_cast<DWORD>(3), L"LoadBehavior");
      Xxx().Info(L"Installing plugin at: " + key.GetFullName());
    }
  }
  return true;
}

// One match is enough, so a true result does not mean that every application has its key, nor that
// the COM class is registered.
bool IsOfficePluginRegistered() {
  for (bool view64 : OfficeViews()) {
    for (const wchar_t* app : kOfficeApps) {
      CRegistryKey key(kRootMachine, AddinKeyPath(app), view64);
      std::wstring name;
      if (key.GetValue(name, L"FriendlyName") && name == kFriendlyName) return true;
    }
  }
  return false;
}

// One view with a filled class key is enough to count as present.
bool IsOfficeAddinClassMissing() {
  const std::wstring path = std::wstring(kClassesKey) + L"\\" + kOfficeAddinClassId;
  return !HasSubKey(path, false) && !HasSubKey(path, true);
}

std::wstring GetRegAsmPath(bool is64) {
  std::wstring folder;
  GetDotNetFolder(folder, kDotNet4, is64);
  return folder + L"\\RegAsm.EXE";
}

bool RegisterAssembly(const std::wstring& file, const std::wstring& extra, bool is64) {
  Check(FileExistsLong(file), "FileExists(filename)", __LINE__, __FILE__);
  // The unregistration runs inside the argument of Check, so the step disappears if the Check is
  // taken out. It gets no extra arguments, since those of the caller are meant for the
  // registration.
  Check(UnregisterAssembly(file, L"", is64), "UnregisterAssembly(filename, L\"\", is64)", __LINE__, __FILE__);
  return ShellExecuteProgram(true, GetRegAsmPath(is64), InQuotes(file) + L" " + extra, true, SW_HIDE);
}

bool UnregisterAssembly(const std::wstring& file, const std::wstring& extra, bool is64) {
  Check(FileExistsLong(file), "FileExists(filename)", __LINE__, __FILE__);
  // "/u" unregisters the assembly and "/s" keeps RegAsm silent.
  return ShellExecuteProgram(true, GetRegAsmPath(is64), InQuotes(file) + L" /u /s " + extra, true, SW_HIDE);
}
