// The system's own pictures: the message icons that LoadIconW gives for a null module when the program
// has no icon of that number (IDI_INFORMATION and its siblings), and the shell's image list of small
// and large icons for drives, folders, special folders, computers, the network and shares, which
// SHGetFileInfoW answers indexes of. Each picture is the desktop's icon theme's, by its freedesktop
// name, or a drawing of the layer's own when the theme has none. UI thread only.
#pragma once

#include "win_commctrl.h"
#include "win_shellfolder.h"

constexpr UINT IDI_APPLICATION_ID = 32512;
constexpr UINT IDI_ERROR_ID = 32513;        // IDI_HAND
constexpr UINT IDI_QUESTION_ID = 32514;
constexpr UINT IDI_WARNING_ID = 32515;      // IDI_EXCLAMATION
constexpr UINT IDI_INFORMATION_ID = 32516;  // IDI_ASTERISK
constexpr UINT IDI_WINLOGO_ID = 32517;
constexpr UINT IDI_SHIELD_ID = 32518;

constexpr int CSIDL_DRIVES = 0x0011;
constexpr int CSIDL_NETWORK = 0x0012;

struct SHFILEINFOW {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  WCHAR szDisplayName[MAX_PATH];
  WCHAR szTypeName[80];
};

constexpr UINT SHGFI_LARGEICON = 0x0000;
constexpr UINT SHGFI_SMALLICON = 0x0001;
constexpr UINT SHGFI_PIDL = 0x0008;
constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x0010;
constexpr UINT SHGFI_ICON = 0x0100;
constexpr UINT SHGFI_DISPLAYNAME = 0x0200;
constexpr UINT SHGFI_SYSICONINDEX = 0x4000;

// A shell item named by its special-folder number, freed with ILFree (or CoTaskMemFree).
typedef struct _ITEMIDLIST ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;

// The shell item of the special folder (CSIDL_DESKTOP, CSIDL_PERSONAL, CSIDL_MYMUSIC, CSIDL_MYVIDEO,
// CSIDL_MYPICTURES, CSIDL_DRIVES, CSIDL_NETWORK): S_OK; E_INVALIDARG for another number.
HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* item);
void ILFree(LPITEMIDLIST item);

// What the shell shows for the path (or, with SHGFI_PIDL, the shell item that path points to):
// - SHGFI_SYSICONINDEX: iIcon is the index of its picture in the system image list (small with
//   SHGFI_SMALLICON, else large), and the answer is that list (owned by the layer, never destroyed);
// - SHGFI_ICON: hIcon is a copy of the picture, which the caller destroys (DestroyIcon);
// - SHGFI_DISPLAYNAME: the name the shell shows (a folder's last component, a drive's letter).
// A drive root's picture follows its kind (fixed, removable, optical, network), "\\server" is a
// computer, "\\server\share" a share, the user's special folders have theirs, a folder (or, with
// SHGFI_USEFILEATTRIBUTES, attributes that say directory) a folder, anything else a file. Without
// SHGFI_SYSICONINDEX the answer is non-zero on success; 0 for an empty path or a path that is not there.
DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags);

namespace platform::ui {
// The system's message icon (IDI_INFORMATION_ID ...; 32 x 32), null for another number. LoadIconW with
// a null module answers it when the program has no icon of that number.
HICON LoadSystemIcon(UINT id);
}  // namespace platform::ui
