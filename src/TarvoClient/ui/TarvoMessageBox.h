// CTarvoMessageBox is the agent's own message box (dialog 411): one message at a time as markup with a
// picture, an OK button, an optional second button and an optional "don't show this again" check box.
// Messages that arrive while it is open are queued: OK then reads "OK (2 more)" and shows the next
// message instead of closing. The owner checks ShouldShowMessage first and discards the box after a run.
//
//   CTarvoMessageBox box(frame);
//   box.SetButtonTexts(L"common.yes", L"common.no");
//   if (box.ShowMessage(L"ui.main.conflict.title", text, values, L"conflict")) ...
//
// UI thread only.
#pragma once

#include <list>
#include <map>
#include <string>

#include "ui/MarkupStatic.h"
#include "ui/TarvoDialog.h"

struct MessageBoxContent {
  MessageBoxContent();
  std::wstring m_Title;       // after the short product name and " - "
  std::wstring m_Text;        // markup
  std::wstring m_Key;         // suppressed by "dont_show_" + key; empty: no check box
  int m_BitmapId = 0;         // a bitmap of the program's resources
  int m_NoBeep = 0;
  std::wstring m_CancelText;  // empty: no second button
  std::wstring m_OkText;      // the string-table text of "common.ok" by default
};

constexpr UINT IDD_MESSAGEBOX = 411;
constexpr int IDC_MESSAGEBOX_PICTURE = 1439;
constexpr int IDC_MESSAGEBOX_TEXT = 1440;
constexpr int IDC_MESSAGEBOX_DONT_SHOW = 1441;

class CTarvoMessageBox : public CTarvoDialog {
 public:
  explicit CTarvoMessageBox(HWND parent);
  ~CTarvoMessageBox() override;

  std::wstring GetStringSection() override { return L"ui.dialog.messagebox"; }
  // Close box and second button: ends the box with IDCANCEL; queued messages are dropped.
  virtual void OnCloseBox();

  // While the box is open the message is queued (0 at once); otherwise it is shown modally (1 after).
  int ShowOrQueue(const MessageBoxContent& content);
  // Shows the text with the map's placeholders filled (values XML-escaped) under picture 414 unless the
  // key is suppressed (true without showing). True when the box ended with OK.
  bool ShowMessage(const std::wstring& titleKey, const std::wstring& text,
                   const std::map<std::wstring, std::wstring>& values, const std::wstring& key);
  // The key's text in bold under the long product name, picture 385.
  bool ShowBoldMessage(const std::wstring& messageKey, const std::wstring& key, BOOL noBeep);
  // Makes the next message a two-button question.
  void SetButtonTexts(const std::wstring& okKey, const std::wstring& secondKey);

  size_t QueuedCount() const { return m_queue.size(); }
  const MessageBoxContent& Current() const { return m_current; }

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void OnOK() override;
  void OnClose() override { OnCloseBox(); }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  bool RunCurrent();
  void ShowCurrent();
  void ShowNext();
  void UpdateOkButton();
  void RemoveQueuedWithKey(const std::wstring& key);

  MessageBoxContent m_current;
  std::list<MessageBoxContent> m_queue;
  CMarkupStatic m_markup;
  HBITMAP m_picture = nullptr;
  bool m_beeped = false;
  RECT m_initialWindow{}, m_initialClient{}, m_initialStatic{};
  POINT m_okAt{}, m_checkAt{}, m_secondAt{};
};

// "dont_show_" + key.
std::wstring DontShowSettingName(const std::wstring& key);
// True for an empty key, else unless the client setting DontShowSettingName(key) is true.
bool ShouldShowMessage(const std::wstring& key);
