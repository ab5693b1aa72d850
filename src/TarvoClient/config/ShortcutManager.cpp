/*
 * Ties each shortcut's .lnk file to a boolean record in the configuration through one shared text,
 * the shortcut's name. The create functions work out the name, test the switch and the record,
 * write the file through the shell link and then set the record; the remove functions delete the
 * file and drop the record. Names are worked out afresh on each call from the string table, the
 * brand and the deployment, so a removal finds a file and its record only while these give the
 * same text as at creation.
 */
#include "config/ShortcutManager.h"

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/LocalizedMessage.h"
#include "config/TarvoClientSettings.h"
#include "shlobj.h"
#include "win_module.h"
#include "win_shelllink.h"
#include "windows.h"

namespace {

// The leading backslash joins it to a target whose own trailing one was removed: "C:\Work\"
// becomes "C:\Work" and then "C:\Work\ProjectIcon.ico".
const wchar_t kIconName[] = L"\\ProjectIcon.ico";

std::wstring FolderOf(int csidl) {
  WCHAR path[MAX_PATH] = {0};
  // Only S_OK counts. S_FALSE, which the shell gives for a valid folder that does not exist, also
  // answers an empty path.
  if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return std::wstring();
  return path;
}

// A known folder through shell32 as the system offers it: false where the library or the function is
// missing, or the folder is not known.
bool KnownFolder(const KNOWNFOLDERID& id, std::wstring& path) {
  HMODULE shell32 = LoadLibraryW(L"Shell32.dll");
  if (!shell32) return false;
  // Looked up at run time, because a direct import would keep the program from loading where
  // shell32 lacks this export.
  auto proc = reinterpret_cast<SHGetKnownFolderPathProc>(GetProcAddress(shell32, "SHGetKnownFolderPath"));
  if (!proc) return false;
  PWSTR found = nullptr;
  const bool ok = proc(id, 0, nullptr, &found) == S_OK && found != nullptr;
  if (ok) path = found;
  // The shell allocates the text and the caller has to free it, also after a failed call;
  // CoTaskMemFree accepts null.
  CoTaskMemFree(found);
  return ok;
}

// CreateShortcut and DeleteShortcut both build the path here, which is why a deletion finds the
// file that was written.
std::wstring ShortcutFile(const std::wstring& folder, const std::wstring& name) {
  return folder + L"\\" + name + L".lnk";
}

// The location is not part of the key: "Files" gives "Files.lnk" for the desktop and for Links
// alike.
std::wstring RecordKey(const std::wstring& name) { return name + L".lnk"; }

std::wstring NamedText(const wchar_t* name) {
  CLocalizedMessage message(L"ui.shortcut");
  CBrandLoader* brand = Brand();
  // The brand or its text may be missing; the name is then built with an empty service name, since
  // a wstring must not be made from null.
  const wchar_t* service = brand ? brand->GetString(stringServiceName) : nullptr;
  message.SetParam(L"servicename", std::wstring(service ? service : L""));
  return ReplaceAll(message.GetText(std::wstring(name)), L"&&", L"&");
}

std::wstring DeploymentSuffix() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  const std::wstring deployment = settings ? settings->GetDeploymentString() : std::wstring();
  // GetDeploymentString already answers "live" as empty. Another deployment such as "beta" gives "
  // (beta)", which keeps its projects files and records apart from the live ones.
  if (deployment.empty() || deployment == L"live" || deployment == L"vip") return std::wstring();
  return L" (" + deployment + L")";
}

}  // namespace

bool GetShortcutFolder(ShortcutLocation location, std::wstring& path) {
  switch (location) {
    case ShortcutLocation::Startup: path = FolderOf(CSIDL_STARTUP); return true;
    case ShortcutLocation::Desktop: path = FolderOf(CSIDL_DESKTOPDIRECTORY); return true;
    case ShortcutLocation::Programs: path = FolderOf(CSIDL_PROGRAMS); return true;
    case ShortcutLocation::CommonPrograms: path = FolderOf(CSIDL_COMMON_PROGRAMS); return true;
    case ShortcutLocation::Links: return KnownFolder(FOLDERID_Links, path);
    case ShortcutLocation::SendTo: return KnownFolder(FOLDERID_SendTo, path);
  }
  return false;
}

bool CreateShortcut(ShortcutLocation location, const std::wstring& name, const std::wstring& target,
                    const std::wstring& arguments, const std::wstring& icon) {
  CBrandLoader* brand = Brand();
  // The callers see only true and so record the shortcut as well, although no file exists.
  if (brand && brand->HasFeature(featurePortableConfiguration)) return true;
  std::wstring folder;
  if (!GetShortcutFolder(location, folder)) {
    Check(false, "FALSE", __LINE__, __FILE__);
    return false;
  }
  const std::wstring file = ShortcutFile(folder, name);
  IShellLinkW* link = nullptr;
  // Creating the link, asking for its file interface and saving decide the result; what the
  // setters and Resolve return is not looked at.
  HRESULT result = CreateShellLink(&link);
  if (SUCCEEDED(result)) {
    link->SetPath(target.c_str());
    link->SetArguments(arguments.c_str());
    link->SetDescription(name.c_str());
    link->SetIconLocation(icon.empty() ? target.c_str() : icon.c_str(), 0);
    link->SetShowCmd(SW_SHOWNORMAL);
    // A target that is not there yet (a projects folder the engine makes later) still gets its shortcut.
    link->Resolve(nullptr, SLR_NO_UI | SLR_UPDATE);
    IPersistFile* persist = nullptr;
    result = link->QueryPersistFile(&persist);
    if (SUCCEEDED(result)) {
      result = persist->Save(file.c_str(), TRUE);
      persist->Release();
    }
    link->Release();
  }
  if (LogLevelEnabled(5))
    LogClient(L"CFG").Trace(L"Create Shortcut (" + file + L") returned: " + ToHexWString(static_cast<uint32_t>(result)));
  return SUCCEEDED(result);
}

void DeleteShortcut(ShortcutLocation location, const std::wstring& name) {
  std::wstring folder;
  if (!GetShortcutFolder(location, folder)) return;
  // The outcome is ignored, so callers may delete a name without first testing whether its file
  // exists.
  DeleteFileLong(ShortcutFile(folder, name));
}

bool AreShortcutsEnabled(CClientConfiguration& configuration) {
  // An absent key means enabled. HasValue comes first because GetBool alone would answer the
  // store's default for it.
  return configuration.HasValue(L"shc.enable") ? configuration.GetBool(L"shc.enable") : true;
}

bool IsShortcutRecorded(CClientConfiguration& configuration, const std::wstring& name) {
  const std::wstring key = RecordKey(name);
  return configuration.HasValue(key) && configuration.GetBool(key);
}

void RecordShortcut(CClientConfiguration& configuration, const std::wstring& name) {
  // SetBool alone would wait for the next maintenance tick to be published; Commit publishes the
  // values at once.
  configuration.SetBool(RecordKey(name), true);
  configuration.Commit();
}

void ForgetShortcut(CClientConfiguration& configuration, const std::wstring& name) {
  // Remove also deletes the registry value. RemoveValue would leave it there, and the shortcut
  // would count as recorded again after the next binding.
  configuration.Remove(RecordKey(name));
  configuration.Commit();
}

std::wstring OnlineShortcutName() { return NamedText(L"online"); }
std::wstring AgentShortcutName() { return NamedText(L"agent"); }
std::wstring ProjectsShortcutName() { return NamedText(L"projects") + DeploymentSuffix(); }
std::wstring OldProjectsShortcutName() {
  CBrandLoader* brand = Brand();
  // Uses fixed English words instead of the string table, so the language in use does not change
  // which old file is looked for.
  return L"My " + (brand ? brand->GetShortProductName(true) : std::wstring()) + L" Projects" + DeploymentSuffix();
}

void CreateOnlineShortcut(CClientConfiguration& configuration) {
  const std::wstring name = OnlineShortcutName();
  if (!AreShortcutsEnabled(configuration) || IsShortcutRecorded(configuration, name)) return;
  // Only a shortcut that was made is recorded: a failed one is tried again at the next start.
  if (CreateShortcut(ShortcutLocation::Desktop, name, GetModulePath(), L"-uri autologin", L""))
    RecordShortcut(configuration, name);
}

void CreateAgentShortcut(CClientConfiguration& configuration) {
  const std::wstring name = AgentShortcutName();
  if (!AreShortcutsEnabled(configuration) || IsShortcutRecorded(configuration, name) || !IsVuqBrand()) return;
  if (CreateShortcut(ShortcutLocation::Desktop, name, GetModulePath(), L"-uri open", L""))
    RecordShortcut(configuration, name);
}

void CreateProjectsShortcuts(CClientConfiguration& configuration, const std::wstring& folder) {
  std::wstring target = folder.empty() ? configuration.GetProjectsFolderPath() : folder;
  if (!target.empty() && target.back() == L'\\') target.pop_back();
  const std::wstring old = OldProjectsShortcutName();
  // The old names go on every call, even when shortcuts are switched off or already recorded, so
  // that they do not stay beside the new name.
  DeleteShortcut(ShortcutLocation::Links, old);
  DeleteShortcut(ShortcutLocation::Desktop, old);
  const std::wstring name = ProjectsShortcutName();
  const std::wstring icon = target + kIconName;
  if (AreShortcutsEnabled(configuration) && !IsShortcutRecorded(configuration, name)) {
    if (CreateShortcut(ShortcutLocation::Desktop, name, target, L"", icon)) RecordShortcut(configuration, name);
  }
  // Being outside the condition, this one follows a changed folder at once. A recorded desktop
  // shortcut keeps its target until its record is forgotten.
  CreateShortcut(ShortcutLocation::Links, name, target, L"", icon);
}

void RemoveOnlineShortcut(CClientConfiguration& configuration) {
  const std::wstring name = OnlineShortcutName();
  DeleteShortcut(ShortcutLocation::Desktop, name);
  ForgetShortcut(configuration, name);
}

void RemoveAgentShortcut(CClientConfiguration& configuration) {
  const std::wstring name = AgentShortcutName();
  DeleteShortcut(ShortcutLocation::Desktop, name);
  ForgetShortcut(configuration, name);
}

// Clears the old and the current name in both folders. One ForgetShortcut is enough, as the record
// key holds no folder.
void RemoveProjectsShortcuts(CClientConfiguration& configuration) {
  const std::wstring old = OldProjectsShortcutName();
  const std::wstring name = ProjectsShortcutName();
  DeleteShortcut(ShortcutLocation::Desktop, old);
  DeleteShortcut(ShortcutLocation::Links, old);
  DeleteShortcut(ShortcutLocation::Desktop, name);
  DeleteShortcut(ShortcutLocation::Links, name);
  ForgetShortcut(configuration, name);
}

// Neither "shc.enable" nor the brand is tested here, so shortcuts made under other settings are
// removed too.
void RemoveAllShortcuts(CClientConfiguration& configuration) {
  RemoveOnlineShortcut(configuration);
  RemoveAgentShortcut(configuration);
  RemoveProjectsShortcuts(configuration);
}
