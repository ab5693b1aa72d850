// The frame's notification-area icon: the icon, its tooltip and its animation over a tray backend (the
// desktop's notification area, or what a test gives it). Without a backend nothing is shown and every
// call only updates what the object remembers.
//
//   CTrayIcon tray;
//   tray.Create(frame, WM_FRAME_TRAY_CALLBACK, 1, icon, L"Agent");
//   tray.SetTooltip(L"connecting...");
//   tray.RemoveIcon();
//
// UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win_trayicon.h"

class CTrayIcon {
 public:
  // Makes the backend for an owner window (null: none); the desktop's notification area unless set.
  using BackendFactory = std::function<std::unique_ptr<platform::ui::ITrayBackend>(HWND, UINT, UINT)>;

  CTrayIcon() = default;
  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // Shows the icon; false (with the last error ERROR_NOT_SUPPORTED) when there is no notification area
  // or it refused the icon.
  bool Create(HWND owner, UINT callbackMessage, UINT id, HICON icon, const std::wstring& tooltip);
  bool IsCreated() const { return m_backend != nullptr; }
  void SetIcon(HICON icon);
  void SetTooltip(const std::wstring& tooltip);
  // The frames are kept (borrowed handles) for StartAnimation.
  void SetAnimationFrames(std::vector<HICON> frames) { m_frames = std::move(frames); }
  bool HasAnimationFrames() const { return !m_frames.empty(); }
  void StartAnimation();
  void StopAnimation();
  bool IsAnimating() const { return m_animating; }
  void RemoveIcon();

  HICON GetIcon() const { return m_icon; }
  const std::wstring& GetTooltip() const { return m_tooltip; }

  // For tests: how backends are made (null: the desktop's notification area again).
  static void SetBackendFactoryForTests(BackendFactory factory);

  // The animation's step.
  static constexpr UINT kAnimationIntervalMs = 250;

 private:
  std::unique_ptr<platform::ui::ITrayBackend> m_backend;
  std::vector<HICON> m_frames;
  HICON m_icon = nullptr;
  std::wstring m_tooltip;
  bool m_animating = false;
};
