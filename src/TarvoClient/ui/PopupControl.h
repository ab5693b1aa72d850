// The popup control the notification popups are built on: a small window of items (rectangles with a
// caption, colours, a font, DrawText alignment, hyperlink and button flags, an id and images) that fades
// in at an anchor point (its bottom-right corner), stays for its display time while the pointer is away
// and fades out. States: closed 0, expanding 1, shown 2, collapsing 3. The window given to Show hears of
// every change of state as message 10061 with wParam 2 (lParam: the control) and of a click on an item
// whose id is not -1 as message 10061 with wParam 1 (lParam: the item); an item with id -1 closes the
// popup itself. Items are hit-tested from the last added to the first.
//
//   CPopupControl popup;
//   popup.SetPopupSize(350, 90);
//   CPopupItem* text = popup.AddItem(RECT{0, 0, 350, 90}, L"Hello");
//   popup.SetPopupAnchor(POINT{work.right, work.bottom});
//   popup.Show(frame);
//
// The timing (fade and display time) follows a millisecond clock, GetTickCount unless a test sets
// another; a timer of the popup's window advances it. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win_popup.h"
#include "win_window.h"

constexpr UINT kPopupNotification = 10061;
constexpr WPARAM kPopupItemClicked = 1;
constexpr WPARAM kPopupStateChanged = 2;

enum PopupState { PopupClosed = 0, PopupExpanding = 1, PopupShown = 2, PopupCollapsing = 3 };

class CPopupItem {
 public:
  CPopupItem(const RECT& rect, const std::wstring& caption) : m_rect(rect), m_caption(caption) {}

  const RECT& GetRect() const { return m_rect; }
  void SetCaption(const std::wstring& caption) { m_caption = caption; }
  const std::wstring& GetCaption() const { return m_caption; }
  // Colours: COLORREF, or -1 for none (the text colour: the default).
  void SetBackgroundColor(LONG color) { m_background = color; }
  void SetBorderColor(LONG color) { m_border = color; }
  void SetTextColor(LONG color) { m_textColor = color; }
  LONG GetBackgroundColor() const { return m_background; }
  LONG GetBorderColor() const { return m_border; }
  LONG GetTextColor() const { return m_textColor; }
  // Borrowed: the font must outlive the item.
  void SetTextFont(HFONT font) { m_font = font; }
  HFONT GetTextFont() const { return m_font; }
  void SetTextAlignment(UINT flags) { m_alignment = flags; }
  UINT GetTextAlignment() const { return m_alignment; }
  void SetHyperLink(bool on) { m_hyperlink = on; }
  bool IsHyperLink() const { return m_hyperlink; }
  void SetButton(bool on) { m_button = on; }
  bool IsButton() const { return m_button; }
  void SetID(int id) { m_id = id; }
  int GetID() const { return m_id; }
  // The images of the normal, hot and pressed states: parts of a strip side by side (state x width),
  // with a transparent colour. Borrowed.
  void SetImageStrip(HBITMAP strip, int width, int height, COLORREF transparent);
  // One picture for every state, drawn into the item's rectangle: a bitmap with a transparent colour,
  // or an icon. Borrowed.
  void SetBitmap(HBITMAP bitmap, COLORREF transparent);
  void SetIcon(HICON icon);
  HBITMAP GetBitmap() const { return m_bitmap; }
  HICON GetIcon() const { return m_icon; }

  // state: 0 normal, 1 hot, 2 pressed; with markup a caption that is a markup document is drawn as one
  // (any other caption as plain text).
  void Draw(HDC dc, int state, bool markup = false) const;

 private:
  RECT m_rect;
  std::wstring m_caption;
  LONG m_background = -1;
  LONG m_border = -1;
  LONG m_textColor = -1;
  HFONT m_font = nullptr;
  UINT m_alignment = 0;
  bool m_hyperlink = true;
  bool m_button = false;
  int m_id = 0;
  HBITMAP m_strip = nullptr;
  int m_stripWidth = 0, m_stripHeight = 0;
  COLORREF m_stripTransparent = 0;
  HBITMAP m_bitmap = nullptr;
  COLORREF m_bitmapTransparent = 0;
  HICON m_icon = nullptr;
};

class CPopupControl : public platform::ui::IPaintHandler {
 public:
  CPopupControl();
  ~CPopupControl() override;
  CPopupControl(const CPopupControl&) = delete;
  CPopupControl& operator=(const CPopupControl&) = delete;

  // The item (owned by the control) as the topmost one.
  CPopupItem* AddItem(const RECT& rect, const std::wstring& caption);
  void RemoveAllItems();
  int GetItemCount() const { return static_cast<int>(m_items.size()); }
  CPopupItem* GetItem(int index) const;

  // The paint theme of the popup's ground under its items: 4 a light gradient, any other plain.
  static constexpr int kThemeGradient = 4;
  void SetTheme(int theme) { m_theme = theme; }
  int GetTheme() const { return m_theme; }
  void SetAnimateStyle(int style) { m_animation = style; }
  void SetAnimateDelay(int milliseconds) { m_animateDelay = milliseconds; }
  int GetAnimateDelay() const { return m_animateDelay; }
  void SetPopupSize(int width, int height) { m_size = {width, height}; }
  SIZE GetPopupSize() const { return m_size; }
  // The display time in milliseconds.
  void SetShowDelay(DWORD milliseconds) { m_showDelay = milliseconds; }
  DWORD GetShowDelay() const { return m_showDelay; }
  void SetPopupAnchor(POINT anchor) { m_anchor = anchor; }
  POINT GetPopupAnchor() const { return m_anchor; }
  void AllowMarkup(bool on) { m_markup = on; }
  bool IsMarkupAllowed() const { return m_markup; }
  int GetPopupState() const { return m_state; }
  HWND GetSafeHwnd() const { return m_hWnd; }

  // Shows the popup at its anchor; FALSE when it is not closed or its window cannot be made.
  virtual BOOL Show(HWND parent);
  // Closes at once: the window goes, the state becomes closed.
  void Close();
  // Begins the fade-out (the display time is over).
  void OnCollapsing();
  // Destroys the window of a closed popup; TRUE when there was one.
  BOOL DestroyWindow();
  void RedrawControl();

  CPopupItem* GetHotItem() const { return m_hot; }
  CPopupItem* GetPressedItem() const { return m_pressed; }
  // The topmost item at the client point, or none.
  CPopupItem* HitTest(POINT client) const;

  // Advances the fade and the display time by the clock (the window's timer calls it).
  void OnAnimationTick();
  void SetClockForTests(std::function<DWORD()> clock) { m_clock = std::move(clock); }
  DWORD Now() const { return m_clock(); }

  void Paint(HWND window, HDC dc, const RECT& client) override;

 protected:
  // Whether the pointer lies over the popup's window.
  bool PointerInside() const;

 private:
  static INT_PTR WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void SetState(int state);
  void OnMouse(UINT message, POINT at);

  std::vector<std::unique_ptr<CPopupItem>> m_items;
  int m_theme = 0;
  int m_animation = 0;
  int m_animateDelay = 0;
  SIZE m_size{170, 130};
  DWORD m_showDelay = 5000;
  POINT m_anchor{};
  bool m_markup = false;
  int m_state = PopupClosed;
  HWND m_hWnd = nullptr;
  HWND m_parent = nullptr;
  CPopupItem* m_hot = nullptr;
  CPopupItem* m_pressed = nullptr;
  DWORD m_stateStart = 0;  // clock when the current state began
  std::function<DWORD()> m_clock;
};
