// The MFC dialog stand-in over the layer's dialog calls.
#include "afxwin.h"

#include "win_resource.h"

int CString::Replace(const wchar_t* from, const wchar_t* to) {
  std::wstring f = from ? from : L"", t = to ? to : L"";
  // An empty search text is found at every position, so with an empty replacement the loop below
  // would never end.
  if (f.empty()) return 0;
  int count = 0;
  // The search resumes after the inserted text, so a replacement that contains the search text is
  // not replaced again: "a" to "aa" turns "aba" into "aabaa" and returns 2.
  for (size_t at = find(f); at != npos; at = find(f, at + t.size())) {
    replace(at, f.size(), t);
    ++count;
  }
  return count;
}

namespace {
HINSTANCE g_resourceModule = nullptr;  // null: the executable
}

HINSTANCE AfxGetResourceHandle() { return g_resourceModule; }
void AfxSetResourceHandle(HINSTANCE module) { g_resourceModule = module; }

CDialog::CDialog(UINT templateId, HWND parent)
    : m_pParentWnd(parent), m_nIDHelp(templateId), m_lpszTemplateName(MAKEINTRESOURCEW(templateId)) {}

// A modeless window still open goes with its object; a derived dialog that acts on WM_DESTROY destroys
// it in its own destructor, while its handlers still exist.
CDialog::~CDialog() {
  if (m_modeless && m_hWnd) DestroyWindow();
}

// The pointer is kept, not the template's bytes, so the template must stay valid until the dialog
// is opened. With the name cleared there is no resource to fall back on.
void CDialog::InitModalIndirect(const void* dialogTemplate, HWND parent) {
  m_lpDialogTemplate = dialogTemplate;
  m_lpszTemplateName = nullptr;
  m_pParentWnd = parent;
}

static const void* FindTemplate(HMODULE module, LPCWSTR name) {
  HRSRC found = FindResourceW(module, name, RT_DIALOG);
  return found ? LockResource(LoadResource(module, found)) : nullptr;
}

// A template in memory wins. A named one is looked for in the module set by AfxSetResourceHandle,
// then in the executable; null means neither has it.
const void* CDialog::FindDialogTemplate() const {
  const void* dialogTemplate = m_lpDialogTemplate;
  if (!dialogTemplate && m_lpszTemplateName) {
    dialogTemplate = FindTemplate(AfxGetResourceHandle(), m_lpszTemplateName);
    if (!dialogTemplate) dialogTemplate = FindTemplate(nullptr, m_lpszTemplateName);
  }
  return dialogTemplate;
}

// The object travels as the dialog's lParam, which DialogProc picks up at WM_INITDIALOG. Without a
// template the result is -1 and no window is made.
INT_PTR CDialog::DoModal() {
  const void* dialogTemplate = FindDialogTemplate();
  if (!dialogTemplate) return -1;
  return DialogBoxIndirectParamW(AfxGetResourceHandle(), dialogTemplate, m_pParentWnd, &CDialog::DialogProc,
                                 reinterpret_cast<LPARAM>(this));
}

BOOL CDialog::Create(HWND parent) {
  if (m_hWnd) return FALSE;
  m_pParentWnd = parent;
  const void* dialogTemplate = FindDialogTemplate();
  if (!dialogTemplate) return FALSE;
  // Set before the window exists because OnInitDialog runs during its creation, and DestroyWindow
  // refuses a dialog that is not marked modeless.
  m_modeless = true;
  HWND window = CreateDialogIndirectParamW(AfxGetResourceHandle(), dialogTemplate, parent, &CDialog::DialogProc,
                                           reinterpret_cast<LPARAM>(this));
  if (!window) m_modeless = false;
  return window != nullptr;
}

BOOL CDialog::DestroyWindow() {
  // A modal dialog is refused here; it is closed through EndDialog.
  if (!m_modeless || !m_hWnd) return FALSE;
  const BOOL destroyed = ::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  m_modeless = false;
  return destroyed;
}

INT_PTR CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The user data is empty until WM_INITDIALOG stores the object, so messages that arrive earlier
  // are answered 0 below.
  auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<CDialog*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    // Stored before the message is dispatched, so that OnInitDialog can already reach its controls
    // through GetDlgItem.
    dialog->m_hWnd = window;
  }
  if (!dialog) return 0;
  // An exception ends at the message boundary, as MFC's window procedure ends it; a silent one ends the
  // dialog.
  try {
    LRESULT result = dialog->WindowProc(message, wParam, lParam);
    // Cleared only after the WM_DESTROY handler has run, since the handler may still need the
    // window.
    if (message == WM_DESTROY) dialog->m_hWnd = nullptr;
    return result;
  } catch (const CUserException&) {
    ::EndDialog(window, -1);
  } catch (...) {
    ::EndDialog(window, -1);
  }
  return 0;
}

// The colour messages are numbered in the order of MFC's CTLCOLOR_ kinds, so the distance from the
// first is the kind: WM_CTLCOLORSTATIC (0x0138) less WM_CTLCOLORMSGBOX (0x0132) gives 6.
static UINT CtlColorKind(UINT message) { return message - WM_CTLCOLORMSGBOX; }

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COMMAND:
      return OnCommand(wParam, lParam);
    case WM_TIMER:
      OnTimer(wParam);
      return TRUE;
    case WM_CLOSE:
      OnClose();
      return TRUE;
    case WM_ERASEBKGND:
      return OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<LRESULT>(
          OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), CtlColorKind(message)));
  }
  return 0;
}

LRESULT CDialog::Default(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(m_hWnd, message, wParam, lParam);
}

BOOL CDialog::OnInitDialog() {
  DoDataExchange();
  return TRUE;
}

void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }
// Closing the window counts as cancelling, so by default DoModal then returns IDCANCEL.
void CDialog::OnClose() { OnCancel(); }

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
  // The high word holds the notification and the low word the control's id. Anything but a click
  // on OK or Cancel is reported as not handled.
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  if (LOWORD(wParam) == IDOK) OnOK();
  else if (LOWORD(wParam) == IDCANCEL) OnCancel();
  else return FALSE;
  return TRUE;
}

HBRUSH CDialog::OnCtlColor(HDC, HWND, UINT) { return nullptr; }

BOOL CDialog::OnEraseBkgnd(HDC dc) { return static_cast<BOOL>(Default(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)); }

void CDialog::EndDialog(int result) {
  if (m_hWnd) ::EndDialog(m_hWnd, result);
}

HWND CDialog::GetDlgItem(int id) const { return m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr; }
