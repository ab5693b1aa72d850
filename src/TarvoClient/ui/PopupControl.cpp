/*
 * Runs a small popup window through expanding, shown, collapsing and closed, with a timer tick
 * comparing the time spent in the current state against the fade or show delay. Mouse messages
 * track the item under the pointer and the one held down, which choose how items are drawn and
 * when a click counts. The parent hears of state changes and clicks through SendMessage, so its
 * handler runs inside the call that caused them. Show begins the cycle and Close ends it, whether
 * called directly or by the last tick of the fade.
 */
#include "ui/PopupControl.h"

#include <algorithm>

#include "win_markup.h"
#include "win_thread.h"

namespace {

constexpr UINT_PTR kAnimationTimer = 1;
constexpr UINT kAnimationStep = 15;  // milliseconds

}  // namespace

// --- Items.

void CPopupItem::SetImageStrip(HBITMAP strip, int width, int height, COLORREF transparent) {
  m_strip = strip;
  m_stripWidth = width;
  m_stripHeight = height;
  m_stripTransparent = transparent;
}

void CPopupItem::SetBitmap(HBITMAP bitmap, COLORREF transparent) {
  m_bitmap = bitmap;
  m_bitmapTransparent = transparent;
}

void CPopupItem::SetIcon(HICON icon) { m_icon = icon; }

void CPopupItem::Draw(HDC dc, int state, bool markup) const {
  RECT r = m_rect;
  // -1 means no fill; it cannot clash with an RGB colour, whose top byte is zero.
  if (m_background != -1) {
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(m_background));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  }
  if (m_border != -1) {
    // A RECT's right and bottom lie just outside it, hence the - 1. The old pen goes back before
    // the delete, because GDI does not delete a pen that is still selected.
    HPEN pen = CreatePen(PS_SOLID, 1, static_cast<COLORREF>(m_border));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, r.left, r.top, nullptr);
    LineTo(dc, r.right - 1, r.top);
    LineTo(dc, r.right - 1, r.bottom - 1);
    LineTo(dc, r.left, r.bottom - 1);
    LineTo(dc, r.left, r.top);
    SelectObject(dc, old);
    DeleteObject(pen);
  }
  // The strip holds its frames side by side, one per state: 0 normal, 1 hot, 2 pressed. With
  // frames 20 wide, the pressed one starts at x = 40.
  if (m_strip) DrawTransparentBitmap(dc, r.left, r.top, m_stripWidth, m_stripHeight, m_strip, state * m_stripWidth, 0, m_stripTransparent);
  // A bitmap takes precedence over an icon, and its drawn size is capped at the item's: a 48-wide
  // bitmap in a 40-wide item is drawn 40 wide.
  if (m_bitmap) {
    BITMAP info{};
    GetObjectW(m_bitmap, sizeof info, &info);
    DrawTransparentBitmap(dc, r.left, r.top, std::min<LONG>(info.bmWidth, r.right - r.left),
                          std::min<LONG>(info.bmHeight, r.bottom - r.top), m_bitmap, 0, 0, m_bitmapTransparent);
  } else if (m_icon) {
    DrawIconEx(dc, r.left, r.top, m_icon, std::min<LONG>(32, r.right - r.left), std::min<LONG>(32, r.bottom - r.top), 0, nullptr, 0);
  }
  // A caption that starts with "<" but does not parse falls through and is drawn as plain text.
  if (markup && !m_caption.empty() && m_caption.front() == L'<') {
    if (platform::markup::Element* element = platform::markup::Parse(m_caption)) {
      platform::markup::Render(element, dc, r);
      platform::markup::Release(element);
      return;
    }
  }
  if (!m_caption.empty()) {
    HGDIOBJ old = m_font ? SelectObject(dc, m_font) : nullptr;
    ::SetTextColor(dc, m_textColor == -1 ? 0 : static_cast<COLORREF>(m_textColor));
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, m_caption.c_str(), -1, &r, m_alignment);
    if (old) SelectObject(dc, old);
  }
}

// --- The control.

CPopupControl::CPopupControl() : m_clock([] { return GetTickCount(); }) {}

CPopupControl::~CPopupControl() {
  if (m_hWnd) platform::ui::DestroyPopupWindow(m_hWnd);
}

// Items are held by pointer, so the returned one stays valid as more are added, until
// RemoveAllItems.
CPopupItem* CPopupControl::AddItem(const RECT& rect, const std::wstring& caption) {
  m_items.push_back(std::make_unique<CPopupItem>(rect, caption));
  return m_items.back().get();
}

void CPopupControl::RemoveAllItems() {
  m_items.clear();
  // Both point into the items just destroyed and would dangle.
  m_hot = m_pressed = nullptr;
}

CPopupItem* CPopupControl::GetItem(int index) const {
  return index >= 0 && index < GetItemCount() ? m_items[index].get() : nullptr;
}

// Searches from the last item back, because Paint draws later items over earlier ones: where two
// overlap, the visible one is hit. Right and bottom edges do not count, so neighbours sharing an
// edge never both match.
CPopupItem* CPopupControl::HitTest(POINT client) const {
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
    const RECT& r = (*it)->GetRect();
    if (client.x >= r.left && client.x < r.right && client.y >= r.top && client.y < r.bottom) return it->get();
  }
  return nullptr;
}

BOOL CPopupControl::Show(HWND parent) {
  if (m_state != PopupClosed || m_hWnd) return FALSE;
  // The anchor is the popup's bottom right corner: anchor (1000, 700) and size 200 x 100 give 800,
  // 600 to 1000, 700.
  RECT screen = {m_anchor.x - m_size.cx, m_anchor.y - m_size.cy, m_anchor.x, m_anchor.y};
  m_hWnd = platform::ui::CreatePopupWindow(screen, &CPopupControl::WindowProc, reinterpret_cast<LONG_PTR>(this));
  if (!m_hWnd) return FALSE;
  // Set before SetState below, which needs it to report the expanding state.
  m_parent = parent;
  platform::ui::SetPaintHandler(m_hWnd, this);
  // A fading popup starts invisible.
  platform::ui::SetWindowAlpha(m_hWnd, m_animation == 1 && m_animateDelay > 0 ? 0 : 255);
  SetTimer(m_hWnd, kAnimationTimer, kAnimationStep, nullptr);
  SetState(PopupExpanding);
  return TRUE;
}

void CPopupControl::Close() {
  if (m_hWnd) {
    platform::ui::DestroyPopupWindow(m_hWnd);
    m_hWnd = nullptr;
  }
  // Cleared before the state change, so the parent's handler already finds a popup without window
  // or active item. Calling Close again sends no second notification.
  m_hot = m_pressed = nullptr;
  if (m_state != PopupClosed) SetState(PopupClosed);
}

void CPopupControl::OnCollapsing() {
  // A repeated call must not reach SetState, which would restart the clock and with it the fade.
  if (m_state == PopupClosed || m_state == PopupCollapsing) return;
  SetState(PopupCollapsing);
}

BOOL CPopupControl::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  BOOL done = platform::ui::DestroyPopupWindow(m_hWnd);
  m_hWnd = nullptr;
  return done;
}

void CPopupControl::RedrawControl() {
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CPopupControl::SetState(int state) {
  m_state = state;
  // Each state measures its time from here. It is set before the parent is told, since the handler
  // may itself change the state.
  m_stateStart = m_clock();
  if (m_parent && IsWindow(m_parent)) SendMessageW(m_parent, kPopupNotification, kPopupStateChanged, reinterpret_cast<LPARAM>(this));
}

bool CPopupControl::PointerInside() const {
  if (!m_hWnd) return false;
  POINT at{};
  GetCursorPos(&at);
  ScreenToClient(m_hWnd, &at);
  RECT client{};
  GetClientRect(m_hWnd, &client);
  return at.x >= client.left && at.x < client.right && at.y >= client.top && at.y < client.bottom;
}

void CPopupControl::OnAnimationTick() {
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
  DWORD elapsed = m_clock() - m_stateStart;
  // Without the fade animation this is 0, so the first tick completes the state and the divisions
  // by it below are not reached.
  DWORD fade = m_animation == 1 ? static_cast<DWORD>(std::max(0, m_animateDelay)) : 0;
  switch (m_state) {
    case PopupExpanding:
      if (elapsed >= fade) {
        platform::ui::SetWindowAlpha(m_hWnd, 255);
        SetState(PopupShown);
      } else {
        // With a fade of 300 ms, 100 ms in gives alpha 85; collapsing at the same point gives 170.
        platform::ui::SetWindowAlpha(m_hWnd, static_cast<BYTE>(255 * elapsed / fade));
      }
      break;
    // Holding the popup restarts its clock, so the full show delay runs again once the pointer has
    // left.
    case PopupShown:
      // The pointer over the popup, or an item held down, keeps it.
      if (PointerInside() || m_pressed) m_stateStart = m_clock();
      else if (elapsed >= m_showDelay) OnCollapsing();
      break;
    case PopupCollapsing:
      if (elapsed >= fade) Close();
      else platform::ui::SetWindowAlpha(m_hWnd, static_cast<BYTE>(255 - 255 * elapsed / fade));
      break;
    default:
      break;
  }
}

void CPopupControl::OnMouse(UINT message, POINT at) {
  // A leave message carries no position, so it counts as hitting nothing.
  CPopupItem* hit = message == WM_MOUSELEAVE ? nullptr : HitTest(at);
  if (hit != m_hot) {
    m_hot = hit;
    RedrawControl();
  }
  if (message == WM_LBUTTONDOWN) {
    m_pressed = hit;
    RedrawControl();
  } else if (message == WM_LBUTTONUP) {
    // The press is cleared before anyone is told, as the parent's handler may close the popup or
    // remove its items. A click needs button down and up on the same item; releasing elsewhere
    // cancels it.
    CPopupItem* pressed = m_pressed;
    m_pressed = nullptr;
    RedrawControl();
    if (!pressed || pressed != hit) return;
    // An item with ID -1 is a close button: the parent gets the state change but no item click.
    if (pressed->GetID() == -1) {
      Close();
      return;
    }
    if (m_parent && IsWindow(m_parent))
      SendMessageW(m_parent, kPopupNotification, kPopupItemClicked, reinterpret_cast<LPARAM>(pressed));
  } else if (message == WM_MOUSELEAVE) {
    // A press left standing here would keep the popup open, since OnAnimationTick does not let it
    // collapse while an item is held.
    m_pressed = nullptr;
  }
}

INT_PTR CPopupControl::WindowProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
  auto* self = reinterpret_cast<CPopupControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive while the window is still being created, before Show has stored the
  // handle, are left unhandled.
  if (!self || self->m_hWnd != window) return 0;
  switch (message) {
    case WM_TIMER:
      self->OnAnimationTick();
      return 1;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSELEAVE:
      self->OnMouse(message, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 1;
    default:
      return 0;
  }
}

void CPopupControl::Paint(HWND, HDC dc, const RECT& client) {
  // The theme's ground, seen where no item covers the popup: plain white, or for the gradient theme
  // white at the top to a light blue at the bottom.
  const int height = client.bottom - client.top;
  const int lines = m_theme == kThemeGradient ? height : 1;
  for (int y = 0; y < lines; ++y) {
    // t runs from 0 on the top line to 255 on the bottom one, which gives RGB(214, 227, 244)
    // there. The test avoids dividing by zero for a single line, which then fills the whole client
    // area in white.
    const int t = lines > 1 ? y * 255 / (lines - 1) : 0;
    HBRUSH brush = CreateSolidBrush(RGB(255 - t * 41 / 255, 255 - t * 28 / 255, 255 - t * 11 / 255));
    RECT line = {client.left, client.top + y, client.right, lines > 1 ? client.top + y + 1 : client.bottom};
    FillRect(dc, &line, brush);
    DeleteObject(brush);
  }
  for (const auto& item : m_items) {
    // Pressed wins over hot, as a held item is usually under the pointer too.
    int state = item.get() == m_pressed ? 2 : item.get() == m_hot ? 1 : 0;
    item->Draw(dc, state, m_markup);
  }
}
