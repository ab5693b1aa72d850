// Stands in for the Windows shell folders (SHGetFolderPathW, SHGetSpecialFolderPathW, SHGetKnownFolderPath,
// SHCreateDirectoryExW): each folder is an XDG directory, answered in Windows form through the reverse drive
// mapping; a folder no mapped root holds gives E_FAIL. A folder is answered whether or not it exists; only
// the create flag makes it.
//
// The folders ($HOME, $XDG_CONFIG_HOME, $XDG_DATA_HOME and $XDG_DATA_DIRS as the XDG base directories define
// them; the user folders are XDG_*_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else the usual name under $HOME):
//
//   CSIDL_DESKTOP (0)             XDG_DESKTOP_DIR, else $HOME/Desktop
//   CSIDL_PROGRAMS (2)            $XDG_DATA_HOME/applications (the user's menu entries)
//   CSIDL_PERSONAL (5)            XDG_DOCUMENTS_DIR, else $HOME/Documents
//   CSIDL_STARTUP (7)             $XDG_CONFIG_HOME/autostart
//   CSIDL_MYMUSIC (13)            XDG_MUSIC_DIR, else $HOME/Music
//   CSIDL_MYVIDEO (14)            XDG_VIDEOS_DIR, else $HOME/Videos
//   CSIDL_DESKTOPDIRECTORY (16)   XDG_DESKTOP_DIR, else $HOME/Desktop
//   CSIDL_COMMON_PROGRAMS (23)    <first of $XDG_DATA_DIRS, else /usr/local/share>/applications
//   CSIDL_APPDATA (26)            $XDG_CONFIG_HOME, else $HOME/.config
//   CSIDL_LOCAL_APPDATA (28)      $XDG_DATA_HOME, else $HOME/.local/share
//   CSIDL_COMMON_APPDATA (35)     <machine state>/programdata
//   CSIDL_WINDOWS (36)            the folder GetWindowsDirectoryW answers
//   CSIDL_PROGRAM_FILES (38)      /opt (add-on programs)
//   CSIDL_MYPICTURES (39)         XDG_PICTURES_DIR, else $HOME/Pictures
//   CSIDL_PROFILE (40)            $HOME
//   FOLDERID_Links                $XDG_DATA_HOME/tarvo/Links (desktop bookmarks are a list, not a folder)
//   FOLDERID_SendTo               $XDG_DATA_HOME/tarvo/SendTo (no desktop counterpart: kept, not shown)
//
// A user-dirs.dirs value counts in the forms "$HOME/..." and "/..."; a relative XDG_* variable is ignored.
#pragma once

#include "win_sysinfo.h"

typedef struct HWND__* HWND;

constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PROGRAMS = 0x0002;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_STARTUP = 0x0007;
constexpr int CSIDL_MYMUSIC = 0x000D;
constexpr int CSIDL_MYVIDEO = 0x000E;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_WINDOWS = 0x0024;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_PROFILE = 0x0028;
// Or-ed into the folder number: make the folder (and its missing parents) when it is not there.
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr int CSIDL_FLAG_MASK = 0xFF00;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// The folder's Windows path into path (MAX_PATH characters): S_OK; E_INVALIDARG for a folder number outside
// the table (or a null path); E_FAIL when the folder is unknown (no $HOME), lies outside every mapped root,
// is MAX_PATH characters or longer, or cannot be made with CSIDL_FLAG_CREATE. path is empty on failure.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
// The same folder as SHGetFolderPathW; create makes it. TRUE on success.
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create);

typedef GUID KNOWNFOLDERID;
typedef const GUID& REFKNOWNFOLDERID;
inline constexpr KNOWNFOLDERID FOLDERID_Links = {0xBFB9D5E0, 0xC6A9, 0x404C, {0xB2, 0xB2, 0xAE, 0x6D, 0xB6, 0xAF, 0x49, 0x68}};
inline constexpr KNOWNFOLDERID FOLDERID_SendTo = {0x8983036C, 0x27C0, 0x404B, {0x8F, 0x08, 0x10, 0x2D, 0x10, 0xDC, 0xFD, 0x74}};
constexpr DWORD KF_FLAG_CREATE = 0x00008000;

// The known folder's Windows path in a string the caller frees with CoTaskMemFree (also set, to null, on
// failure): S_OK; E_INVALIDARG for another folder id or a null out pointer; E_FAIL as SHGetFolderPathW.
// KF_FLAG_CREATE makes the folder. Also reached as "shell32.dll"'s "SHGetKnownFolderPath".
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);
typedef HRESULT(WINAPI* SHGetKnownFolderPathProc)(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);

// The COM task allocator (malloc and free here): what SHGetKnownFolderPath's answer is freed with.
LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID block);

// Makes every missing level. Relative path 161, an existing folder 183, a file in the way 80.
int SHCreateDirectoryExW(HWND owner, LPCWSTR path, const SECURITY_ATTRIBUTES* security);
