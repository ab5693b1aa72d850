// The notification-area icon over Qt's system tray icon.
#include "win_trayicon.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>
#include <set>

#include "WindowsInternal.h"
#include "win_message.h"
#include "win_popup.h"

namespace platform::ui {
namespace {

// Shows a notification-area icon through QSystemTrayIcon and turns the user's clicks on it into
// messages posted to the owner window, with the icon id as wParam and the mouse message as lParam.
// CreateSystemTrayBackend makes a backend where a tray exists, and the backend stays in
// LiveTrayIcons from construction to destruction, where test::ShownTrayIcons finds it. A timer
// steps through animation frames and converts each handle again as it is shown. A handle that is
// not a bitmap with an image becomes an empty QIcon.
QIcon ToQIcon(HICON icon) {
  auto* object = static_cast<HGDIOBJ__*>(icon);
  if (!object || object->kind != HGDIOBJ__::Bitmap || object->image.isNull()) return QIcon();
  return QIcon(QPixmap::fromImage(object->image));
}

class SystemTrayBackend;

// The icons this process has made. UI thread only.
std::set<SystemTrayBackend*>& LiveTrayIcons() {
  static std::set<SystemTrayBackend*> icons;
  return icons;
}

class SystemTrayBackend : public ITrayBackend {
 public:
  SystemTrayBackend(HWND owner, UINT message, UINT id) : m_owner(owner), m_message(message), m_id(id) {
    LiveTrayIcons().insert(this);
    // The lambdas capture this with no context object; that holds because the senders, m_icon and
    // m_timer, are members and go with the backend.
    QObject::connect(&m_icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      LPARAM what = reason == QSystemTrayIcon::DoubleClick ? WM_LBUTTONDBLCLK
                    : reason == QSystemTrayIcon::Context   ? WM_RBUTTONUP
                    : reason == QSystemTrayIcon::Trigger   ? WM_LBUTTONUP
                                                           : 0;
      // Other activation reasons, such as a middle click, map to 0 and post nothing.
      if (what) PostMessageW(m_owner, m_message, m_id, what);
    });
    QObject::connect(&m_icon, &QSystemTrayIcon::messageClicked,
                     [this] { PostMessageW(m_owner, m_message, m_id, NIN_BALLOONUSERCLICK); });
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      if (m_frames.empty()) return;
      // Wraps round: with three frames the step runs 1, 2, 0, 1. The empty check above also keeps
      // this from dividing by zero.
      m_step = (m_step + 1) % m_frames.size();
      m_icon.setIcon(ToQIcon(m_frames[m_step]));
    });
  }
  bool Show(HICON icon, const std::wstring& tooltip) override {
    m_icon.setIcon(ToQIcon(icon));
    m_icon.setToolTip(QString::fromStdWString(tooltip));
    m_icon.show();
    return m_icon.isVisible();
  }
  void SetIcon(HICON icon) override {
    // Stopped first, or the next tick would replace the new icon with a frame.
    StopAnimation();
    m_icon.setIcon(ToQIcon(icon));
  }
  void SetTooltip(const std::wstring& tooltip) override { m_icon.setToolTip(QString::fromStdWString(tooltip)); }
  void StartAnimation(const std::vector<HICON>& frames, UINT intervalMs) override {
    // The handles are copied, not the images, and are read again on each tick, so they must stay
    // valid while the animation runs.
    m_frames = frames;
    m_step = 0;
    if (m_frames.empty()) return;
    m_icon.setIcon(ToQIcon(m_frames[0]));
    m_timer.start(static_cast<int>(intervalMs));
  }
  // The frame shown last stays until another icon is set.
  void StopAnimation() override { m_timer.stop(); }
  void Remove() override {
    // Hides the icon but keeps the object registered; Show can bring it back.
    m_timer.stop();
    m_icon.hide();
  }
  ~SystemTrayBackend() override { LiveTrayIcons().erase(this); }
  const QSystemTrayIcon& Icon() const { return m_icon; }

 private:
  HWND m_owner;
  UINT m_message;
  UINT m_id;
  QSystemTrayIcon m_icon;
  QTimer m_timer;
  std::vector<HICON> m_frames;
  size_t m_step = 0;
};

}  // namespace

std::unique_ptr<ITrayBackend> CreateSystemTrayBackend(HWND owner, UINT callbackMessage, UINT iconId) {
  // Must come first: the platform name and the tray check below need the application.
  EnsureApplication();
  if (QGuiApplication::platformName() == QLatin1String("offscreen") || !QSystemTrayIcon::isSystemTrayAvailable())
    return nullptr;
  return std::make_unique<SystemTrayBackend>(owner, callbackMessage, iconId);
}

std::vector<test::ShownTrayIcon> test::ShownTrayIcons() {
  std::vector<ShownTrayIcon> shown;
  for (const SystemTrayBackend* backend : LiveTrayIcons()) {
    const QSystemTrayIcon& icon = backend->Icon();
    if (!icon.isVisible()) continue;
    const QRect at = icon.geometry();
    // Right and bottom are exclusive, as in a Windows RECT: left 10 and width 16 give right 26,
    // where QRect::right() would give 25.
    shown.push_back({RECT{at.left(), at.top(), at.left() + at.width(), at.top() + at.height()},
                     icon.toolTip().toStdWString()});
  }
  return shown;
}

std::wstring test::ShownToolTip() {
  return QToolTip::isVisible() ? QToolTip::text().toStdWString() : std::wstring();
}

}  // namespace platform::ui
