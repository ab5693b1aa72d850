// The frame's notification-area icon over its backend.
#include "frame/TrayIcon.h"

#include <string>

#include "Core/LogFile.h"
#include "afxwin.h"
#include "win_error.h"
#include "win_message.h"
#include "win_resource.h"

namespace {

// Keeps one notification-area icon and passes its changes to a backend, which comes from a
// replaceable factory or, when that is empty, from the platform. Create must run first, since
// without a backend SetIcon merely remembers the handle. After that SetIcon decides between
// adding, changing and removing by m_shown, and the animation calls hand the backend a list of
// loaded frames. Mouse messages come back through OnTrayNotification, and OnTaskbarCreated adds
// the icon again.
CTrayIcon::BackendFactory& Factory() {
  static CTrayIcon::BackendFactory factory;
  return factory;
}

}  // namespace

CTrayIcon::~CTrayIcon() {
  RemoveIcon();
  FreeAnimation();
}

bool CTrayIcon::Create(HWND owner, UINT callbackMessage, UINT id, HICON icon, const std::wstring& tooltip) {
  // The old icon has to go while its backend still exists, so this precedes the reset.
  RemoveIcon();
  m_backend.reset();
  m_owner = owner;
  m_id = id;
  m_tooltip = tooltip;
  m_backend = Factory() ? Factory()(owner, callbackMessage, id) : platform::ui::CreateSystemTrayBackend(owner, callbackMessage, id);
  if (!m_backend) {
    m_icon = icon;
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  if (!SetIcon(icon)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

bool CTrayIcon::SetIcon(HICON icon) {
  m_animating = false;
  if (!m_backend) {
    m_icon = icon;
    return true;
  }
  if (!icon) {
    if (!m_shown) return true;
    m_backend->Remove();
    m_shown = false;
    m_icon = nullptr;
    return true;
  }
  m_icon = icon;
  if (m_shown) {
    // Already shown, so the backend only swaps the picture; a second Show would be another add.
    m_backend->SetIcon(icon);
    return true;
  }
  if (m_backend->Show(icon, m_tooltip)) {
    m_shown = true;
    return true;
  }
  // A refused add leaves nothing behind: the next SetIcon adds again.
  m_backend->Remove();
  m_icon = nullptr;
  return false;
}

void CTrayIcon::SetTooltip(const std::wstring& tooltip) {
  m_tooltip = tooltip;
  if (m_backend) m_backend->SetTooltip(tooltip);
}

bool CTrayIcon::SetTip(const std::wstring& tip) {
  // A tip of exactly kTipLimit characters is already refused, and the previous tooltip stays.
  if (tip.size() >= kTipLimit) return false;
  SetTooltip(tip);
  return true;
}

bool CTrayIcon::InitAnimation(const int32_t* ids, int count, HMODULE module) {
  FreeAnimation();
  // The animation's troubles are traced only at the levels that trace (5 and 6).
  const bool trace = LogLevelEnabled(5);
  if (count <= 0 || !ids) {
    if (trace) LogClient("ICO").Exception(L"Icon animation init error: No animation data");
    return false;
  }
  if (!module) module = AfxGetResourceHandle();
  for (int i = 0; i < count; ++i) {
    HICON frame = LoadIconW(module, MAKEINTRESOURCEW(ids[i]));
    if (!frame) {
      if (trace) LogClient("ICO").Exception(L"Icon animation init error: no icon " + std::to_wstring(ids[i]));
      // All or nothing: if the second of three ids fails, the first frame is freed too and
      // StartAnimation then finds no frames.
      FreeAnimation();
      return false;
    }
    m_frames.push_back(frame);
  }
  return true;
}

void CTrayIcon::FreeAnimation() {
  // The backend was given these frames, so it is stopped before they are destroyed.
  if (m_animating) StopAnimation();
  for (HICON frame : m_frames) DestroyIcon(frame);
  m_frames.clear();
}

void CTrayIcon::StartAnimation(UINT periodMs) {
  if (m_frames.empty() || m_animating) return;
  m_animating = true;
  if (m_backend) m_backend->StartAnimation(m_frames, periodMs);
}

void CTrayIcon::StopAnimation() {
  m_animating = false;
  if (m_backend) m_backend->StopAnimation();
}

void CTrayIcon::RemoveIcon() {
  // SetIcon only clears m_animating, so the backend's animation must be stopped here first.
  if (m_animating) StopAnimation();
  SetIcon(nullptr);
}

LRESULT CTrayIcon::OnTrayNotification(WPARAM id, LPARAM mouse) {
  if (id != m_id || !m_owner) return 0;
  // The owner is asked first; a nonzero answer means it handled the event and the fallback menu is
  // skipped.
  if (SendMessageW(m_owner, kOwnerMessage, id, mouse) != 0) return 1;
  const UINT message = static_cast<UINT>(mouse);
  if (message != WM_RBUTTONUP && message != WM_LBUTTONDBLCLK) return 0;
  const MenuModel menu = BuildSimpleMenu(kFallbackTrayMenu, kFallbackTrayMenuRows,
                                         m_gates ? m_gates() : MenuGates::Current(nullptr, false));
  if (menu.items.empty()) return 0;
  if (message == WM_RBUTTONUP) {
    // Without the foreground window, a tray menu would not close when the user clicks elsewhere.
    SetForegroundWindow(m_owner);
    TrackMenuForOwner(menu, m_owner, 0);
  } else if (const UINT first = menu.FirstCommand()) {
    SendMessageW(m_owner, WM_COMMAND, first, 0);
  }
  return 1;
}

LRESULT CTrayIcon::OnTaskbarCreated() {
  if (m_icon && m_backend) {
    // The new taskbar has no icon yet; clearing the flag makes SetIcon take the Show path.
    m_shown = false;
    SetIcon(m_icon);
  }
  return 0;
}

UINT CTrayIcon::TaskbarCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

// Affects later Create calls only; an empty factory brings the system backend back.
void CTrayIcon::SetBackendFactoryForTests(BackendFactory factory) { Factory() = std::move(factory); }
