// The agent's popups on the popup control: CSPopupControl places a popup at the bottom-right corner of
// the work area and keeps what the frame's auto-close check needs; CSPopupMessage is the notification
// popup (the product name as title, a text, a link line, an icon and a close button in brand colours);
// CSPopupStatus is the larger status popup, laid out but never filled.
//
// A click on the close button or the title reports id 0 (close); anywhere else id 1 (the popup's click
// action), as message 10061 with wParam 1 to the window given to Show. The frame checks every second:
//
//   if (!popup.IsMouseOver()) popup.CheckAutoClose();
//   if (popup.IsClosed()) KillTimer(frame, 9);
//
// UI thread only.
#pragma once

#include "ui/PopupControl.h"

class CSPopupControl : public CPopupControl {
 public:
  // Anchors the popup at the work area's bottom-right corner, notes the time and shows it.
  BOOL Show(HWND parent) override;
  // The pointer lies over the popup, or an item is held down.
  BOOL IsMouseOver();
  // Closes a popup shown for longer than its display time + 300 ms; notes when it is closed.
  void CheckAutoClose();
  BOOL IsClosed() const { return m_bClosed; }
  DWORD GetShowTick() const { return m_showTick; }

 private:
  DWORD m_showTick = 0;
  BOOL m_bClosed = FALSE;
  BOOL m_bMouseOver = FALSE;
};

class CSPopupMessage : public CSPopupControl {
 public:
  CSPopupMessage();
  ~CSPopupMessage() override;

  // Replaces the popup on screen with the message for the seconds: the title, the text, the link line
  // and the image (borrowed; white is transparent) or the brand's icon.
  BOOL ShowMessage(HWND parent, int seconds, const std::wstring& text, const std::wstring& linkText, HBITMAP image);
  void BuildLayout();

  CPopupItem* GetTextItem() const { return m_textItem; }
  CPopupItem* GetLinkItem() const { return m_linkItem; }
  CPopupItem* GetIconItem() const { return m_iconItem; }
  CPopupItem* GetTitleItem() const { return m_titleItem; }
  HICON GetDefaultIcon() const { return m_defaultIcon; }

 private:
  HFONT m_titleFont = nullptr;
  HFONT m_textFont = nullptr;
  HFONT m_linkFont = nullptr;
  HICON m_defaultIcon = nullptr;
  HBITMAP m_closeStrip = nullptr;
  CPopupItem* m_textItem = nullptr;
  CPopupItem* m_linkItem = nullptr;
  CPopupItem* m_iconItem = nullptr;
  CPopupItem* m_titleItem = nullptr;
};

class CSPopupStatus : public CSPopupControl {
 public:
  CSPopupStatus();
  ~CSPopupStatus() override;

 private:
  HFONT m_font = nullptr;
  HICON m_icon = nullptr;
  CPopupItem* m_textItem = nullptr;
  CPopupItem* m_iconItem = nullptr;
  std::vector<std::wstring> m_lines;
};
