// Stands in for the notification-area icon (Shell_NotifyIcon): an icon with a tooltip and a frame
// animation that reports the user's clicks to its owner window as a posted message (wParam the icon id,
// lParam WM_LBUTTONUP, WM_RBUTTONUP, WM_LBUTTONDBLCLK or NIN_BALLOONUSERCLICK). UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "win_window.h"

constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT NIN_BALLOONUSERCLICK = 0x0405;

namespace platform::ui {

// One icon of the notification area.
class ITrayBackend {
 public:
  virtual ~ITrayBackend() = default;
  // Shows the icon with the tooltip; false when the desktop refused it.
  virtual bool Show(HICON icon, const std::wstring& tooltip) = 0;
  virtual void SetIcon(HICON icon) = 0;
  virtual void SetTooltip(const std::wstring& tooltip) = 0;
  // Cycles through the frames (borrowed) every interval milliseconds until StopAnimation or SetIcon.
  virtual void StartAnimation(const std::vector<HICON>& frames, UINT intervalMs) = 0;
  virtual void StopAnimation() = 0;
  // Takes the icon out of the notification area.
  virtual void Remove() = 0;
};

// The desktop's notification area, when it has one (Qt's system tray icon; not under the offscreen
// platform): the icon's clicks are posted to the owner with the callback message. Null without one.
std::unique_ptr<ITrayBackend> CreateSystemTrayBackend(HWND owner, UINT callbackMessage, UINT iconId);

namespace test {
// An icon of the desktop's notification area that this process shows now.
struct ShownTrayIcon {
  RECT rect{};  // where the notification area placed it on the screen
  std::wstring tooltip;
};
std::vector<ShownTrayIcon> ShownTrayIcons();
// The tooltip shown on the screen now (the icon's while the pointer rests on it); empty when none is.
std::wstring ShownToolTip();
}  // namespace test

}  // namespace platform::ui
