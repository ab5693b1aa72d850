// The frame's notification-area icon: the icon, its tooltip and its animation over a tray backend (the
// desktop's notification area, or what a test gives it). Without a backend nothing is shown and every
// call only updates what the object remembers.
//
// The first SetIcon with an icon adds it to the notification area, later ones modify it, SetIcon(null)
// deletes it; an add that fails is deleted again and forgotten, so the next SetIcon tries a new add. When
// the desktop's notification area (re)starts ("TaskbarCreated") the current icon is added anew. The
// icon's mouse events reach the owner as message 2023 first; a right click or double click the owner
// declines opens (or runs the first item of) the icon's own small menu.
//
//   CTrayIcon tray;
//   tray.Create(frame, CTrayIcon::kCallbackMessage, 1, icon, L"Agent");
//   tray.SetTooltip(L"connecting...");
//   ... the owner's window procedure: tray.OnTrayNotification(wParam, lParam) for kCallbackMessage
//   tray.RemoveIcon();
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/MenuServices.h"
#include "win_trayicon.h"

class CTrayIcon {
 public:
  // Makes the backend for an owner window (null: none); the desktop's notification area unless set.
  using BackendFactory = std::function<std::unique_ptr<platform::ui::ITrayBackend>(HWND, UINT, UINT)>;

  // The message the backend reports the icon's mouse events with (wParam the icon id, lParam the mouse
  // message), and the message the owner is asked with first (1: handled).
  static constexpr UINT kCallbackMessage = 32791;
  static constexpr UINT kOwnerMessage = 2023;
  // A tip takes fewer characters than this.
  static constexpr size_t kTipLimit = 128;

  CTrayIcon() = default;
  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // Shows the icon; false (with the last error ERROR_NOT_SUPPORTED) when there is no notification area
  // or it refused the icon (a refused icon is tried again by the next SetIcon).
  bool Create(HWND owner, UINT callbackMessage, UINT id, HICON icon, const std::wstring& tooltip);
  bool IsCreated() const { return m_backend != nullptr; }
  // Adds, modifies or (null) deletes the icon; false when the notification area refused it.
  bool SetIcon(HICON icon);
  // The tooltip as the frame sets it, at any length.
  void SetTooltip(const std::wstring& tooltip);
  // The tip of the notification record: a text of kTipLimit characters or more leaves the old tip.
  bool SetTip(const std::wstring& tip);
  // Loads the animation's frames, the icon resources of the ids in order, from the module (null: the
  // resource module); the icon owns them until FreeAnimation. False, keeping no frame, without ids ("Icon
  // animation init error: No animation data" in the log at trace levels) or when an icon is missing.
  bool InitAnimation(const int32_t* ids, int count, HMODULE module);
  // Destroys the frames (an animation that runs stops first).
  void FreeAnimation();
  bool HasAnimationFrames() const { return !m_frames.empty(); }
  int AnimationFrameCount() const { return static_cast<int>(m_frames.size()); }
  // Shows the frames in a loop, one per period; does nothing without frames or while an animation runs.
  // The last frame stays until another icon is set.
  void StartAnimation(UINT periodMs = kAnimationIntervalMs);
  void StopAnimation();
  bool IsAnimating() const { return m_animating; }
  void RemoveIcon();
  bool IsShown() const { return m_shown; }

  // The icon's mouse event (kCallbackMessage): offered to the owner first; a declined right-button-up
  // opens the fallback menu with its first item as default, a declined double click sends the owner
  // that item's command. 1 when handled.
  LRESULT OnTrayNotification(WPARAM id, LPARAM mouse);
  // The notification area (re)started: the current icon is added anew.
  LRESULT OnTaskbarCreated();
  // What the fallback menu's gates read (unset: no scoreboard, no service engine).
  void SetMenuGates(std::function<MenuGates()> gates) { m_gates = std::move(gates); }
  // The registered "TaskbarCreated" message.
  static UINT TaskbarCreatedMessage();

  HICON GetIcon() const { return m_icon; }
  const std::wstring& GetTooltip() const { return m_tooltip; }

  // For tests: how backends are made (null: the desktop's notification area again).
  static void SetBackendFactoryForTests(BackendFactory factory);

  // The animation's step.
  static constexpr UINT kAnimationIntervalMs = 250;

 private:
  std::unique_ptr<platform::ui::ITrayBackend> m_backend;
  HWND m_owner = nullptr;
  UINT m_id = 0;
  std::vector<HICON> m_frames;  // owned
  HICON m_icon = nullptr;
  bool m_shown = false;
  std::wstring m_tooltip;
  bool m_animating = false;
  std::function<MenuGates()> m_gates;
};
