// The frame's notification-area icon over its backend.
#include "frame/TrayIcon.h"

#include "win_error.h"

namespace {

CTrayIcon::BackendFactory& Factory() {
  static CTrayIcon::BackendFactory factory;
  return factory;
}

}  // namespace

CTrayIcon::~CTrayIcon() { RemoveIcon(); }

bool CTrayIcon::Create(HWND owner, UINT callbackMessage, UINT id, HICON icon, const std::wstring& tooltip) {
  RemoveIcon();
  m_icon = icon;
  m_tooltip = tooltip;
  std::unique_ptr<platform::ui::ITrayBackend> backend =
      Factory() ? Factory()(owner, callbackMessage, id) : platform::ui::CreateSystemTrayBackend(owner, callbackMessage, id);
  if (!backend || !backend->Show(icon, tooltip)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  m_backend = std::move(backend);
  return true;
}

void CTrayIcon::SetIcon(HICON icon) {
  m_icon = icon;
  m_animating = false;
  if (m_backend) m_backend->SetIcon(icon);
}

void CTrayIcon::SetTooltip(const std::wstring& tooltip) {
  m_tooltip = tooltip;
  if (m_backend) m_backend->SetTooltip(tooltip);
}

void CTrayIcon::StartAnimation() {
  if (m_frames.empty()) return;
  m_animating = true;
  if (m_backend) m_backend->StartAnimation(m_frames, kAnimationIntervalMs);
}

void CTrayIcon::StopAnimation() {
  m_animating = false;
  if (m_backend) m_backend->StopAnimation();
}

void CTrayIcon::RemoveIcon() {
  m_animating = false;
  if (!m_backend) return;
  m_backend->Remove();
  m_backend.reset();
}

void CTrayIcon::SetBackendFactoryForTests(BackendFactory factory) { Factory() = std::move(factory); }
