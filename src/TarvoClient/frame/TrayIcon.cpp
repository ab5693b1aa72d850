// The frame's notification-area icon over its backend.
#include "frame/TrayIcon.h"

CTrayIcon::~CTrayIcon() = default;
bool CTrayIcon::Create(HWND, UINT, UINT, HICON, const std::wstring&) { return false; }
void CTrayIcon::SetIcon(HICON icon) { m_icon = icon; }
void CTrayIcon::SetTooltip(const std::wstring& tooltip) { m_tooltip = tooltip; }
void CTrayIcon::StartAnimation() {}
void CTrayIcon::StopAnimation() {}
void CTrayIcon::RemoveIcon() {}
void CTrayIcon::SetBackendFactoryForTests(BackendFactory) {}
