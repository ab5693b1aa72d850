// Stands in for the Windows message boxes (MessageBoxW) and the system's certificate-error dialog: each
// goes to the prompt the process installed (platform::SetPrompt; the user interface installs one that
// shows it). Without one nothing is shown or logged: a box answers its default button at once and a
// certificate problem is refused, as services, consoles and tests need.
#pragma once

#include <string>

#include "win_types.h"

typedef struct HWND__* HWND;

// The buttons (the low four bits of the type).
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_CANCELTRYCONTINUE = 0x00000006;
constexpr UINT MB_TYPEMASK = 0x0000000F;
// The icon.
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0x000000F0;
// The default button: the first, second or third of the set (the first when the set has fewer).
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFBUTTON4 = 0x00000300;
constexpr UINT MB_DEFMASK = 0x00000F00;
// Modality and placement: handed to the prompt, no effect here.
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;
constexpr UINT MB_SERVICE_NOTIFICATION = 0x00200000;

// The answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

constexpr DWORD ERROR_INVALID_MSGBOX_STYLE = 1438;

// Hands the box to the installed prompt and returns its answer; without a prompt returns the default
// button. An unknown button set gives 0 with 1438. Null text or caption are taken as empty.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// The common file dialogs: the installed prompt's ChooseFile. The filter is the Windows list of
// description and pattern pairs, each ended by a NUL, the list by a second; the first pattern is
// handed on. lpstrFile holds the initial path and receives the chosen one. FALSE for a cancel, and
// without a prompt.
struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  LPCWSTR lpstrDefExt;
};
constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
BOOL GetOpenFileNameW(OPENFILENAMEW* dialog);
BOOL GetSaveFileNameW(OPENFILENAMEW* dialog);

namespace platform {

// What shows a message box to the user and answers the button pressed.
class IPrompt {
 public:
  virtual ~IPrompt() = default;
  // type is MessageBoxW's, as given; the answer one of the set's ID* values.
  virtual int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) = 0;
  // Asks whether to go on with a web request despite the certificate problem (error 12037 date, 12038
  // host name, 12045 authority, 12057 revocation) of the address (given without its query, which can
  // carry credentials). True to accept this one problem; the default, like a cancel, refuses it.
  virtual bool AcceptCertificateProblem(HWND owner, DWORD error, const std::wstring& addressWithoutQuery) {
    (void)owner, (void)error, (void)addressWithoutQuery;
    return false;
  }
  // Asks for a file to open or to save as (GetOpenFileNameW, GetSaveFileNameW), starting at the initial
  // path, with the filter's "*.ext" pattern; true with the chosen path. The default, like a cancel,
  // chooses nothing.
  virtual bool ChooseFile(HWND owner, bool save, const std::wstring& initialPath, const std::wstring& pattern,
                          std::wstring& chosen) {
    (void)owner, (void)save, (void)initialPath, (void)pattern, (void)chosen;
    return false;
  }
};

// The answer of a box of this type's default button (MB_DEFBUTTON1 ... 3; the first when the set has
// fewer); 0 for an unknown button set.
int DefaultMessageBoxAnswer(UINT type);

// Installs the prompt (null: none) and returns the one it replaces; not owned. Any thread may call it; a
// box already being shown keeps the prompt it started with, so a prompt stays alive until it is replaced
// and every box it shows has been answered.
IPrompt* SetPrompt(IPrompt* prompt);

}  // namespace platform
