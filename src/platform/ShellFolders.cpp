// The shell folders over the XDG directories, and shell folder creation.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "ErrorsInternal.h"
#include "ModulesInternal.h"
#include "PathsInternal.h"
#include "ShellInternal.h"
#include "SettingsInternal.h"
#include "StateFolders.h"
#include "windows.h"

namespace platform {
namespace {

// An environment folder as the XDG base directories take it: only an absolute path counts.
std::string AbsoluteSetting(const char* name) {
  std::string value = Setting(name);
  return (!value.empty() && value[0] == '/') ? value : std::string();
}

std::string Home() { return AbsoluteSetting("HOME"); }

// An XDG base directory, else its default under $HOME (empty without a home).
std::string BaseFolder(const char* name, const char* underHome) {
  std::string folder = AbsoluteSetting(name);
  if (folder.empty() && !Home().empty()) folder = Home() + underHome;
  return folder;
}

std::string ConfigHome() { return BaseFolder("XDG_CONFIG_HOME", "/.config"); }
std::string DataHome() { return BaseFolder("XDG_DATA_HOME", "/.local/share"); }

// The first absolute entry of $XDG_DATA_DIRS, else its first default.
std::string FirstDataDir() {
  std::string dirs = Setting("XDG_DATA_DIRS");
  size_t start = 0;
  while (start < dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start && dirs[start] == '/') return dirs.substr(start, end - start);
    start = end + 1;
  }
  return "/usr/local/share";
}

// The value of `KEY="..."` in a user-dirs.dirs line, unquoted and unescaped; false for another line.
bool UserDirValue(const std::string& line, const std::string& key, std::string& value) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line.compare(at, key.size(), key) != 0) return false;
  at += key.size();
  if (at + 1 >= line.size() || line[at] != '=' || line[at + 1] != '"') return false;
  value.clear();
  for (size_t i = at + 2; i < line.size(); ++i) {
    if (line[i] == '"') return true;
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return false;  // no closing quote
}

// A user folder: XDG_<key>_DIR from user-dirs.dirs (the last valid line wins, as when the file is sourced),
// else the default name under $HOME.
std::string UserFolder(const char* key, const char* defaultName) {
  std::string home = Home();
  if (home.empty()) return std::string();
  std::string folder = home + "/" + defaultName;
  std::ifstream file(ConfigHome() + "/user-dirs.dirs");
  std::string line, value, name = std::string("XDG_") + key + "_DIR";
  while (std::getline(file, line)) {
    if (!UserDirValue(line, name, value)) continue;
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0)
      folder = home + value.substr(5);
    else if (!value.empty() && value[0] == '/')
      folder = value;
  }
  return folder;
}

std::string Joined(const std::string& folder, const char* name) {
  return folder.empty() ? std::string() : folder + name;
}

// The POSIX folder of a folder number; false for a number outside the table.
bool PosixShellFolder(int folder, std::string& posix) {
  switch (folder) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: posix = UserFolder("DESKTOP", "Desktop"); return true;
    case CSIDL_PROGRAMS: posix = Joined(DataHome(), "/applications"); return true;
    case CSIDL_PERSONAL: posix = UserFolder("DOCUMENTS", "Documents"); return true;
    case CSIDL_STARTUP: posix = Joined(ConfigHome(), "/autostart"); return true;
    case CSIDL_MYMUSIC: posix = UserFolder("MUSIC", "Music"); return true;
    case CSIDL_MYVIDEO: posix = UserFolder("VIDEOS", "Videos"); return true;
    case CSIDL_COMMON_PROGRAMS: posix = FirstDataDir() + "/applications"; return true;
    case CSIDL_APPDATA: posix = ConfigHome(); return true;
    case CSIDL_LOCAL_APPDATA: posix = DataHome(); return true;
    case CSIDL_COMMON_APPDATA: posix = MachineStateFolder() + "/programdata"; return true;
    case CSIDL_PROGRAM_FILES: posix = "/opt"; return true;
    case CSIDL_MYPICTURES: posix = UserFolder("PICTURES", "Pictures"); return true;
    case CSIDL_PROFILE: posix = Home(); return true;
    default: return false;
  }
}

// The Windows folder of a folder number; false for a number outside the table. Empty when the folder is
// unknown or no mapped root holds it.
bool WindowsShellFolder(int folder, std::wstring& win) {
  win.clear();
  if (folder == CSIDL_WINDOWS) {
    // One answer for the Windows folder, whichever way it is asked for.
    WCHAR buffer[MAX_PATH];
    UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) win.assign(buffer, length);
    return true;
  }
  std::string posix;
  if (!PosixShellFolder(folder, posix)) return false;
  if (!posix.empty()) win = ToWindowsPath(posix);
  return true;
}

// The shell folders every user has are private to the user, as the XDG directories are made.
bool IsCommonFolder(int folder) {
  return folder == CSIDL_COMMON_PROGRAMS || folder == CSIDL_COMMON_APPDATA || folder == CSIDL_WINDOWS ||
         folder == CSIDL_PROGRAM_FILES;
}

// Makes the folder through its Windows path, so that only a folder the system code can reach is made.
bool MakeShellFolder(const std::wstring& win, bool common) {
  std::string posix;
  if (!ToPosixPath(win, posix, PathIntent::CreateDirectory)) return false;
  if (!MakeFolders(posix, common ? 0755 : 0700)) {
    SetLastErrorFromErrno(errno, &posix);
    return false;
  }
  return true;
}

// The folder's Windows path, made when asked for: S_OK, E_INVALIDARG or E_FAIL.
HRESULT ResolveShellFolder(int folder, bool create, std::wstring& win) {
  if (!WindowsShellFolder(folder, win)) return E_INVALIDARG;
  if (win.empty() || win.size() >= MAX_PATH) return E_FAIL;
  if (create && !MakeShellFolder(win, IsCommonFolder(folder))) return E_FAIL;
  return S_OK;
}

// The known folders, as their own paths under the layer's data folder.
const char* KnownFolderName(REFKNOWNFOLDERID id) {
  if (std::memcmp(&id, &FOLDERID_Links, sizeof(GUID)) == 0) return "/tarvo/Links";
  if (std::memcmp(&id, &FOLDERID_SendTo, sizeof(GUID)) == 0) return "/tarvo/SendTo";
  return nullptr;
}

struct RegisterShell32 {
  RegisterShell32() {
    RegisterBuiltinProc("shell32.dll", "SHGetKnownFolderPath", reinterpret_cast<FARPROC>(&SHGetKnownFolderPath));
  }
} g_registerShell32;

}  // namespace

std::string XdgDataHome() { return DataHome(); }
std::string XdgConfigHome() { return ConfigHome(); }
}  // namespace platform

using namespace platform;

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  std::wstring win;
  HRESULT result = ResolveShellFolder(folder & ~CSIDL_FLAG_MASK, (folder & CSIDL_FLAG_CREATE) != 0, win);
  if (result == S_OK) std::wmemcpy(path, win.c_str(), win.size() + 1);
  return result;
}

BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create) {
  return SHGetFolderPathW(owner, folder | (create ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT, path) == S_OK
             ? TRUE
             : FALSE;
}

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE, PWSTR* path) {
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  const char* name = KnownFolderName(id);
  if (!name) return E_INVALIDARG;
  std::string data = DataHome();
  std::wstring win = data.empty() ? std::wstring() : ToWindowsPath(data + name);
  if (win.empty() || win.size() >= MAX_PATH) return E_FAIL;
  if ((flags & KF_FLAG_CREATE) && !MakeShellFolder(win, false)) return E_FAIL;
  auto* copy = static_cast<PWSTR>(CoTaskMemAlloc((win.size() + 1) * sizeof(WCHAR)));
  if (!copy) return E_FAIL;
  std::wmemcpy(copy, win.c_str(), win.size() + 1);
  *path = copy;
  return S_OK;
}

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(LPVOID block) { std::free(block); }

int SHCreateDirectoryExW(HWND, LPCWSTR path, const SECURITY_ATTRIBUTES*) {
  if (!path || !path[0] || !((path[1] == L':' && path[2] == L'\\') || (path[0] == L'\\' && path[1] == L'\\')))
    return ERROR_BAD_PATHNAME;
  std::string posix;
  if (!ToPosixPath(path, posix, PathIntent::CreateDirectory)) return static_cast<int>(GetLastError());
  struct stat st;
  if (stat(posix.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
  // Walk up to the first existing level; a file in the way stops the creation.
  std::string probe = posix;
  while (true) {
    auto slash = probe.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    probe.resize(slash);
    if (stat(probe.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ERROR_FILE_EXISTS;
      break;
    }
  }
  if (!MakeFolders(posix, 0755)) return static_cast<int>(ErrorFromErrno(errno, &posix));
  return ERROR_SUCCESS;
}
