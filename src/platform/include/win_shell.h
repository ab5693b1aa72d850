// Stands in for the Windows shell's ShellExecuteW/ShellExecuteExW: "open", "explore" and "edit" of a
// document, folder or address go to the launcher (TARVO_LAUNCHER, default xdg-open) as argv, never
// through a shell; executables run directly; "runas" runs directly when elevated, else through the
// elevator (TARVO_ELEVATOR, else pkexec, else `sudo -n`), and fails with 1223 when there is none.
// "print" hands a file to the print spooler's command (TARVO_LP, default CUPS `lp`), as argv, and waits
// until the command has queued the job (60 s at most).
// `explorer.exe /select,"<path>"` shows the item in its folder: a configured launcher gets "--select" and
// the path, else the desktop's file manager is asked over D-Bus (FileManager1.ShowItems).
#pragma once

#include <string>
#include <vector>

#include "win_types.h"

typedef struct HWND__* HWND;

// Show states: recorded only, there are no windows behind them here.
#ifndef SW_HIDE
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10
#endif

constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_NOASYNC = 0x00000100;
constexpr ULONG SEE_MASK_FLAG_DDEWAIT = 0x00000100;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

// The failure results of ShellExecuteW and hInstApp; a result above 32 is success.
constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_SHARE = 26;
constexpr int SE_ERR_ASSOCINCOMPLETE = 27;
constexpr int SE_ERR_DDETIMEOUT = 28;
constexpr int SE_ERR_DDEFAIL = 29;
constexpr int SE_ERR_DDEBUSY = 30;
constexpr int SE_ERR_NOASSOC = 31;
constexpr int SE_ERR_DLLNOTFOUND = 32;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;  // out: above 32 on success, else an SE_ERR_ value
  void* lpIDList;
  LPCWSTR lpClass;
  HANDLE hkeyClass;
  DWORD dwHotKey;
  union {
    HANDLE hIcon;
    HANDLE hMonitor;
  };
  HANDLE hProcess;  // out with SEE_MASK_NOCLOSEPROCESS: the started process (or the elevator), or null
};
typedef SHELLEXECUTEINFOW* LPSHELLEXECUTEINFOW;

// Runs the verb on the file (null or "open": an executable runs with the parameters, anything else goes
// to the launcher; "explore", "edit": the launcher; "runas": elevated as above; "print": the spooler's
// command on a regular file). The result is above 32 on success, else SE_ERR_FNF, SE_ERR_PNF,
// SE_ERR_ACCESSDENIED (also a refused or impossible elevation, a failed or stopped print command) or
// SE_ERR_NOASSOC (an unknown verb, no print command). The caller does not wait, except for "print".
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT showCmd);

// As ShellExecuteW, filling hInstApp; with SEE_MASK_NOCLOSEPROCESS hProcess is a waitable process handle
// the caller closes. Failure: FALSE with the last error (2, 3, 5, 1155 for an unknown verb, 1223 for a
// refused or impossible elevation).
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// SHFileOperationW: only FO_DELETE. With FOF_ALLOWUNDO each item of the double-zero-terminated pFrom
// list moves into the user's trash ($XDG_DATA_HOME/Trash, the desktop trash layout: the item under
// files/, its original path and deletion time under info/<name>.trashinfo), renaming on a collision;
// 120 when the trash cannot take it (no home, refused, another file system). Without it each item is
// deleted for good, a folder with all it holds; 120 when an entry cannot be removed (the entries before
// it are gone), 116 for a drive root. A link is moved or removed as itself, never followed; each folder
// below the item is entered from the one above it as held open, so that one swapped for a link meanwhile
// is not gone through (its removal gives 120). Returns 0;
// 2 when an item is missing; 124 for a bad list or any other operation. The items before a failing one
// stay deleted.
constexpr UINT FO_DELETE = 3;
constexpr WORD FOF_SILENT = 0x4;
constexpr WORD FOF_RENAMEONCOLLISION = 0x8;
constexpr WORD FOF_NOCONFIRMATION = 0x10;
constexpr WORD FOF_ALLOWUNDO = 0x40;
constexpr WORD FOF_NOCONFIRMMKDIR = 0x200;
constexpr WORD FOF_NOERRORUI = 0x400;
struct SHFILEOPSTRUCTW {
  HWND hwnd;
  UINT wFunc;
  LPCWSTR pFrom;
  LPCWSTR pTo;
  WORD fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  LPCWSTR lpszProgressTitle;
};
typedef SHFILEOPSTRUCTW* LPSHFILEOPSTRUCTW;
int SHFileOperationW(LPSHFILEOPSTRUCTW operation);
namespace platform {
// SHFileOperationW with each item's folder reached below the folder (null or empty: the item's drive or
// share root) as CreateFileBelowW reaches a file: a link on the way gives 120 and nothing is moved or
// deleted; a drive root or the folder itself is never moved or deleted (116 for a delete for good, 120
// for the trash).
int SHFileOperationBelowW(LPCWSTR folder, LPSHFILEOPSTRUCTW operation);
}  // namespace platform

// The shell's automation object (class {13709620-C279-11CE-A49E-444553540000}) asked to open a control
// panel item such as "inetcpl.cpl" (ControlPanelItem): this platform has no control panel, so the object
// cannot be made and the answer is REGDB_E_CLASSNOTREG (0x80040154), as on a system without the class.
HRESULT ShellOpenControlPanelItem(LPCWSTR item);

// Shell change notifications: the events and the item kind the agent uses.
constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
constexpr LONG SHCNE_UPDATEITEM = 0x00002000;
constexpr UINT SHCNF_PATHW = 0x0005;
constexpr UINT SHCNF_TYPE = 0x00FF;
constexpr UINT SHCNF_FLUSH = 0x1000;
constexpr UINT SHCNF_FLUSHNOWAIT = 0x2000;

// Tells the shell that an item changed. The desktop's file managers watch their folders themselves, so
// nothing is sent on: the call is written to the debugger output (win_debug.h) and kept for the tests.
// With SHCNF_PATHW the first item is a wide path; the second item is not looked at.
void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2);

namespace platform::test {
struct ShellChange {
  LONG eventId;
  UINT flags;
  std::wstring path;  // empty unless the item was a wide path
};
// The notifications since the last call (the latest 256 at most), oldest first; the list is emptied.
std::vector<ShellChange> TakeShellChanges();
}  // namespace platform::test
