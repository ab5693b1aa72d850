// Message boxes handed to the installed prompt, or answered with their default button.
#include <atomic>
#include <cwchar>
#include <string>

#include "PromptInternal.h"
#include "windows.h"

namespace platform {
namespace {

// Answers message boxes and file dialogs through one process-wide prompt pointer, which SetPrompt
// swaps atomically and each call loads once. With no prompt installed, a valid message box returns
// its default button and a file dialog returns FALSE. Nothing here deletes a prompt; SetPrompt
// hands the previous one back to its caller.
std::atomic<IPrompt*> g_prompt{nullptr};

}  // namespace

int DefaultMessageBoxAnswer(UINT type) {
  static const int kSets[][3] = {
      {IDOK, 0, 0},                        // MB_OK
      {IDOK, IDCANCEL, 0},                 // MB_OKCANCEL
      {IDABORT, IDRETRY, IDIGNORE},        // MB_ABORTRETRYIGNORE
      {IDYES, IDNO, IDCANCEL},             // MB_YESNOCANCEL
      {IDYES, IDNO, 0},                    // MB_YESNO
      {IDRETRY, IDCANCEL, 0},              // MB_RETRYCANCEL
      {IDCANCEL, IDTRYAGAIN, IDCONTINUE},  // MB_CANCELTRYCONTINUE
  };
  UINT set = type & MB_TYPEMASK;
  if (set >= sizeof kSets / sizeof kSets[0]) return 0;
  // For example, MB_YESNOCANCEL | MB_DEFBUTTON2 is 0x103: set 3, index 1, so IDNO.
  UINT index = (type & MB_DEFMASK) >> 8;
  // A default beyond the set's buttons falls back to the first, as the system box does.
  return index < 3 && kSets[set][index] != 0 ? kSets[set][index] : kSets[set][0];
}

IPrompt* SetPrompt(IPrompt* prompt) { return g_prompt.exchange(prompt); }

IPrompt* CurrentPrompt() { return g_prompt.load(); }

}  // namespace platform

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  // Computed even when a prompt is installed, so an unknown button set (answer 0) fails the same
  // way in both cases.
  int answer = platform::DefaultMessageBoxAnswer(type);
  if (answer == 0) {
    SetLastError(ERROR_INVALID_MSGBOX_STYLE);
    return 0;
  }
  platform::IPrompt* prompt = platform::CurrentPrompt();
  if (!prompt) return answer;
  return prompt->ShowMessageBox(owner, text ? text : L"", caption ? caption : L"", type);
}

static BOOL ChooseFileThroughPrompt(OPENFILENAMEW* dialog, bool save) {
  if (!dialog || !dialog->lpstrFile || dialog->nMaxFile == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::IPrompt* prompt = platform::CurrentPrompt();
  std::wstring pattern;
  if (dialog->lpstrFilter) {
    const wchar_t* description = dialog->lpstrFilter;
    // The filter holds pairs of terminated strings, and only the first pair's pattern is passed
    // on: "Text\0*.txt\0\0" gives "*.txt".
    pattern = description + wcslen(description) + 1;
  }
  std::wstring chosen;
  if (!prompt || !prompt->ChooseFile(dialog->hwndOwner, save, dialog->lpstrFile, pattern, chosen)) return FALSE;
  // nMaxFile counts the terminator, so 260 takes at most 259 characters; a longer choice leaves
  // the caller's buffer unchanged.
  if (chosen.size() + 1 > dialog->nMaxFile) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // wstring::copy writes no terminator, so the next line adds it.
  chosen.copy(dialog->lpstrFile, chosen.size());
  dialog->lpstrFile[chosen.size()] = 0;
  return TRUE;
}

BOOL GetOpenFileNameW(OPENFILENAMEW* dialog) { return ChooseFileThroughPrompt(dialog, false); }
BOOL GetSaveFileNameW(OPENFILENAMEW* dialog) { return ChooseFileThroughPrompt(dialog, true); }
