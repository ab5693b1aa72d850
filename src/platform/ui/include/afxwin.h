// Stands in for the few pieces of the MFC dialog classes that the user interface builds on: CString, the
// resource module that dialogs take their templates from, CUserException and a CDialog, modal or
// modeless, whose message handlers are virtual operations (the message map's routing, done by
// CDialog::WindowProc).
// CWnd* parameters are window handles here.
#pragma once

#include <string>

#include "win_window.h"

// The MFC string: a wide string with the members the code uses.
class CString : public std::wstring {
 public:
  CString() = default;
  CString(const std::wstring& text) : std::wstring(text) {}
  CString(const wchar_t* text) : std::wstring(text ? text : L"") {}
  bool IsEmpty() const { return empty(); }
  int GetLength() const { return static_cast<int>(size()); }
  // Replaces every occurrence; returns how many there were.
  int Replace(const wchar_t* from, const wchar_t* to);
  operator const wchar_t*() const { return c_str(); }
};

// The module dialogs and resources are taken from (the executable until set).
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);

// The wait cursor for the life of the object, then the cursor that was there before.
class CWaitCursor {
 public:
  CWaitCursor() : m_previous(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  ~CWaitCursor() { SetCursor(m_previous); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;

 private:
  HCURSOR m_previous;
};

// Leaves an operation silently (no message is shown); DoModal returns -1 for it.
class CUserException {};

class CDialog {
 public:
  CDialog(UINT templateId, HWND parent);
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Runs the in-memory template when one is set (InitModalIndirect), else the template resource of the
  // id from the resource module, then from the executable. The EndDialog value; -1 when there is no
  // template or a CUserException left an operation.
  virtual INT_PTR DoModal();
  // Makes the block the template DoModal runs; the block is borrowed and must outlive the run.
  void InitModalIndirect(const void* dialogTemplate, HWND parent);
  // Makes the dialog of the template DoModal would run without a modal run (CreateDialogIndirectParamW):
  // a child form (WS_CHILD in the template) inside the parent, else a window of its own owned by the
  // parent. OnInitDialog runs during the call. FALSE when there is no template or the window cannot be
  // made. It lives until DestroyWindow (or this object goes); EndDialog, and so OK and Cancel, only hide
  // it.
  virtual BOOL Create(HWND parent);
  // Destroys the window Create made (WM_DESTROY reaches WindowProc first); FALSE when there is none.
  BOOL DestroyWindow();

  virtual BOOL OnInitDialog();  // DoDataExchange, TRUE
  virtual void DoDataExchange() {}
  virtual void OnOK();      // EndDialog(IDOK)
  virtual void OnCancel();  // EndDialog(IDCANCEL)
  virtual void OnTimer(UINT_PTR) {}
  virtual void OnClose();   // OnCancel
  // WM_COMMAND: IDOK and IDCANCEL reach OnOK and OnCancel; true when handled.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  // WM_CTLCOLOR*: the brush of the control (null: the default); kind is CTLCOLOR_*.
  virtual HBRUSH OnCtlColor(HDC dc, HWND control, UINT kind);
  // WM_ERASEBKGND: TRUE when the background is painted.
  virtual BOOL OnEraseBkgnd(HDC dc);
  // Every message goes through here first; the default routes the ones above.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // What the window does with a message no handler takes.
  LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

  void EndDialog(int result);
  HWND GetDlgItem(int id) const;
  HWND GetSafeHwnd() const { return m_hWnd; }

  HWND m_hWnd = nullptr;
  HWND m_pParentWnd;
  UINT m_nIDHelp;
  LPCWSTR m_lpszTemplateName;  // null once an in-memory template is set
  const void* m_lpDialogTemplate = nullptr;

 protected:
  // The procedure of the object's window: WM_INITDIALOG's lParam is the object, every message then
  // reaches WindowProc. A window another part makes for the object (a page of a sheet) takes it too.
  static INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // The template DoModal and Create make the dialog of; null when there is none.
  const void* FindDialogTemplate() const;
  bool m_modeless = false;  // the window was made by Create
};

constexpr UINT CTLCOLOR_MSGBOX = 0;
constexpr UINT CTLCOLOR_EDIT = 1;
constexpr UINT CTLCOLOR_LISTBOX = 2;
constexpr UINT CTLCOLOR_BTN = 3;
constexpr UINT CTLCOLOR_DLG = 4;
constexpr UINT CTLCOLOR_SCROLLBAR = 5;
constexpr UINT CTLCOLOR_STATIC = 6;
