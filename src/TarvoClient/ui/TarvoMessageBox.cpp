/*
 * Builds the message box template in memory and runs the box over it. A caller's message is put in
 * m_current, DoModal opens the window, OnInitDialog records the template's geometry, and
 * ShowCurrent fills in and lays out the message. One window can serve several messages: while it
 * is open ShowOrQueue appends to m_queue, and OK loads the next entry through ShowCurrent instead
 * of ending the dialog. Layout starts from the recorded geometry each time, so growth does not add
 * up from message to message.
 */
#include "ui/TarvoMessageBox.h"

#include "Core/StringUtil.h"
#include "config/ClientConfiguration.h"
#include "config/StringTable.h"
#include "ui/DialogTemplate.h"
#include "ui/UIStrings.h"
#include "win_resource.h"

namespace {

// The same value as IDCANCEL, the id a Windows dialog also sends for Esc; OnCommand takes it
// before the base class can.
constexpr int kSecondButton = 2;

// Dialog 411 of the program's resources.
struct MessageBoxTemplate {
  MessageBoxTemplate() : writer(kPopupDialogStyles, 0, 0, 325, 88, L"", L"MS Shell Dlg", 8) {
    writer.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_VISIBLE, 241, 66, 77, 14, L"%ok");
    writer.AddItem(IDC_MESSAGEBOX_DONT_SHOW, L"Button", BS_AUTOCHECKBOX | WS_VISIBLE, 7, 70, 148, 10, L"%dont_show");
    writer.AddItem(IDC_MESSAGEBOX_TEXT, L"Static", WS_VISIBLE, 74, 7, 237, 38, L"");
    writer.AddItem(IDC_MESSAGEBOX_PICTURE, L"Static", SS_BITMAP | WS_VISIBLE, 12, 12, 33, 31, L"", 369);
    // Made without WS_VISIBLE: the button stays hidden until ShowCurrent finds a text for it.
    writer.AddItem(kSecondButton, L"Button", 0, 158, 66, 77, 14, L"");
    // Made after the last AddItem, because the data pointer and the size describe the finished
    // template.
    entry = TARVO_RESOURCE_DATA(5, IDD_MESSAGEBOX, writer.Units().data(), writer.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~MessageBoxTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter writer;
  platform::ResourceEntry entry;
};
// Its constructor registers the template during static initialisation and its destructor takes it
// out again, both with the object's address as the key.
const MessageBoxTemplate g_messageBoxTemplate;

// GetWindowRect answers in screen coordinates, while SetWindowPos places a child in its parent's
// client coordinates; the conversion makes the result fit for MoveTo.
POINT TopLeftInParent(HWND dialog, HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  POINT p = {r.left, r.top};
  ScreenToClient(dialog, &p);
  return p;
}

void MoveTo(HWND window, POINT p) { SetWindowPos(window, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER); }

}  // namespace

MessageBoxContent::MessageBoxContent() : m_OkText(GetUIString(L"common.ok", L"")) {}

CTarvoMessageBox::CTarvoMessageBox(HWND parent) : CTarvoDialog(IDD_MESSAGEBOX, FALSE, FALSE, parent) {}

// A static control does not free a bitmap given to it with STM_SETIMAGE, so the box deletes it.
CTarvoMessageBox::~CTarvoMessageBox() {
  if (m_picture) DeleteObject(m_picture);
}

std::wstring DontShowSettingName(const std::wstring& key) { return L"dont_show_" + key; }

// Without a settings object the message is shown, since no suppression can be looked up.
bool ShouldShowMessage(const std::wstring& key) {
  if (key.empty()) return true;
  CClientConfiguration* settings = g_ClientSettings();
  return !(settings && settings->GetBool(DontShowSettingName(key)));
}

// The modal loop dispatches messages, so a call can arrive while an earlier DoModal is still
// running; a window handle marks that case. The new message then waits, and the OK button's count
// is brought up to date at once.
int CTarvoMessageBox::ShowOrQueue(const MessageBoxContent& content) {
  if (m_hWnd) {
    m_queue.push_back(content);
    UpdateOkButton();
    return 0;
  }
  m_current = content;
  DoModal();
  return 1;
}

// A suppressed message counts as answered with OK, so a caller that asks a question goes on as if
// the user had agreed.
bool CTarvoMessageBox::RunCurrent() {
  if (!ShouldShowMessage(m_current.m_Key)) return true;
  return DoModal() == IDOK;
}

// Leaves the button texts in m_current alone, so SetButtonTexts has to be called before this, not
// after: the call returns only when the box has ended.
bool CTarvoMessageBox::ShowMessage(const std::wstring& titleKey, const std::wstring& text,
                                   const std::map<std::wstring, std::wstring>& values, const std::wstring& key) {
  m_current.m_Title = GetUIString(titleKey, L"");
  m_current.m_Text = FillMarkupTemplate(text, values);
  m_current.m_BitmapId = 414;
  m_current.m_Key = key;
  return RunCurrent();
}

bool CTarvoMessageBox::ShowBoldMessage(const std::wstring& messageKey, const std::wstring& key, BOOL noBeep) {
  static const wchar_t kBold[] =
      L"<StackPanel><TextBlock FontSize='14' Margin='0,8,0,0' TextWrapping='Wrap' HorizontalAlignment='Left'>"
      L"<Bold>%msg%</Bold></TextBlock></StackPanel>";
  m_current.m_Title = GetLongProductName();
  m_current.m_Text = FillMarkupTemplate(kBold, {{L"msg", GetUIString(messageKey, L"")}});
  m_current.m_BitmapId = 385;
  m_current.m_Key = key;
  m_current.m_NoBeep = noBeep;
  return RunCurrent();
}

void CTarvoMessageBox::SetButtonTexts(const std::wstring& okKey, const std::wstring& secondKey) {
  m_current.m_OkText = GetUIString(okKey, L"");
  m_current.m_CancelText = GetUIString(secondKey, L"");
}

void CTarvoMessageBox::DoDataExchange() {
  CTarvoDialog::DoDataExchange();
  m_markup.Attach(GetDlgItem(IDC_MESSAGEBOX_TEXT));
}

// The geometry is read after the base class has set the dialog up and before ShowCurrent first
// resizes it. ShowCurrent measures growth against these values for the first message and for each
// queued one.
BOOL CTarvoMessageBox::OnInitDialog() {
  CTarvoDialog::OnInitDialog();
  GetWindowRect(m_hWnd, &m_initialWindow);
  GetClientRect(m_hWnd, &m_initialClient);
  if (HWND text = GetDlgItem(IDC_MESSAGEBOX_TEXT)) GetClientRect(text, &m_initialStatic);
  if (HWND ok = GetDlgItem(IDOK)) m_okAt = TopLeftInParent(m_hWnd, ok);
  if (HWND check = GetDlgItem(IDC_MESSAGEBOX_DONT_SHOW)) m_checkAt = TopLeftInParent(m_hWnd, check);
  if (HWND second = GetDlgItem(kSecondButton)) m_secondAt = TopLeftInParent(m_hWnd, second);
  ShowCurrent();
  return TRUE;
}

void CTarvoMessageBox::ShowCurrent() {
  HWND text = GetDlgItem(IDC_MESSAGEBOX_TEXT);
  m_markup.SetMarkupText(m_current.m_Text);
  // UpdateWindow paints the new text at once instead of waiting for the next paint message.
  if (text) {
    InvalidateRect(text, nullptr, TRUE);
    UpdateWindow(text);
  }
  SetWindowTextW(m_hWnd, (GetShortProductName() + L" - " + m_current.m_Title).c_str());
  if (m_picture) DeleteObject(m_picture);
  m_picture = LoadBitmapW(nullptr, MAKEINTRESOURCEW(m_current.m_BitmapId));
  if (HWND picture = GetDlgItem(IDC_MESSAGEBOX_PICTURE))
    SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(m_picture));
  HWND second = GetDlgItem(kSecondButton);
  if (second && !m_current.m_CancelText.empty()) {
    SetWindowTextW(second, m_current.m_CancelText.c_str());
    ShowWindow(second, SW_SHOW);
  }
  if (HWND ok = GetDlgItem(IDOK)) {
    SetWindowTextW(ok, m_current.m_OkText.c_str());
    ShowWindow(ok, SW_SHOW);
  }
  if (HWND check = GetDlgItem(IDC_MESSAGEBOX_DONT_SHOW)) ShowWindow(check, m_current.m_Key.empty() ? SW_HIDE : SW_SHOW);
  // One beep per box at most: queued messages shown in the same window stay silent once it has
  // sounded.
  if (!m_current.m_NoBeep && !m_beeped) {
    MessageBeep(MB_ICONINFORMATION);
    m_beeped = true;
  }

  // Grow to the text, never below the template's size.
  SIZE wanted = m_markup.MeasureMarkup(m_initialClient.right - m_initialClient.left, 500);
  // With a template text area of 350 x 60 pixels and a text measuring 400 x 100, growX is 50 and
  // growY 40. A text of 300 x 50 gives 0 and 0, which returns the window to its template size
  // after a larger message.
  int growX = std::max<int>(0, wanted.cx - (m_initialStatic.right - m_initialStatic.left));
  int growY = std::max<int>(0, wanted.cy - (m_initialStatic.bottom - m_initialStatic.top));
  if (text) SetWindowPos(text, nullptr, 0, 0, wanted.cx, wanted.cy, SWP_NOMOVE | SWP_NOZORDER);
  SetWindowPos(m_hWnd, nullptr, 0, 0, m_initialWindow.right - m_initialWindow.left + growX,
               m_initialWindow.bottom - m_initialWindow.top + growY, SWP_NOMOVE | SWP_NOZORDER);
  // The check box keeps its distance from the left edge, so it only moves down; the two buttons
  // follow the right and bottom edges.
  if (HWND check = GetDlgItem(IDC_MESSAGEBOX_DONT_SHOW)) MoveTo(check, {m_checkAt.x, m_checkAt.y + growY});
  if (HWND ok = GetDlgItem(IDOK)) MoveTo(ok, {m_okAt.x + growX, m_okAt.y + growY});
  if (second) MoveTo(second, {m_secondAt.x + growX, m_secondAt.y + growY});
  // Runs after the plain OK text was set above, and replaces it when messages are waiting.
  UpdateOkButton();
  InvalidateRect(m_hWnd, nullptr, TRUE);
}

// The count leaves out the message on screen: with two entries in m_queue it is 2. With an empty
// queue the plain button text comes back.
void CTarvoMessageBox::UpdateOkButton() {
  HWND ok = GetDlgItem(IDOK);
  if (!ok) return;
  std::wstring text = m_current.m_OkText;
  if (!m_queue.empty())
    text = FormatUIWString(L"ui.dialog.messagebox.more",
                           {{L"button", m_current.m_OkText}, {L"count", std::to_wstring(m_queue.size())}});
  SetWindowTextW(ok, text.c_str());
}

// The suppression is stored and queued messages with the same key are removed before the queue is
// tested. With key A on screen and A, B waiting, a checked box leads straight to B; with only A
// waiting, the dialog closes.
void CTarvoMessageBox::OnOK() {
  HWND check = GetDlgItem(IDC_MESSAGEBOX_DONT_SHOW);
  if (check && SendMessageW(check, BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED) && !m_current.m_Key.empty()) {
    if (CClientConfiguration* settings = g_ClientSettings()) {
      settings->SetBool(DontShowSettingName(m_current.m_Key), true);
      settings->Commit();
    }
    RemoveQueuedWithKey(m_current.m_Key);
  }
  if (!m_queue.empty()) {
    // The base OnOK is not reached here, which keeps the window open for the next message.
    ShowNext();
    return;
  }
  CTarvoDialog::OnOK();
}

// Needs a queue that is not empty, which OnOK has tested. The front entry is copied before
// pop_front destroys it.
void CTarvoMessageBox::ShowNext() {
  if (m_picture) DeleteObject(m_picture);
  m_picture = nullptr;
  m_current = m_queue.front();
  m_queue.pop_front();
  ShowCurrent();
}

void CTarvoMessageBox::RemoveQueuedWithKey(const std::wstring& key) {
  m_queue.remove_if([&key](const MessageBoxContent& c) { return c.m_Key == key; });
}

// Ends the dialog directly rather than through the base OnCancel. The result is IDCANCEL, so
// RunCurrent gives false.
void CTarvoMessageBox::OnCloseBox() { EndDialog(IDCANCEL); }

BOOL CTarvoMessageBox::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == kSecondButton && HIWORD(wParam) == BN_CLICKED) {
    OnCloseBox();
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}
