// The hidden frame window and the event pump over Qt.
#include "win_framewindow.h"

#include <QCloseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "WindowsInternal.h"

#include <algorithm>

namespace platform::ui {
namespace {

// Gives a window handle a top-level Qt widget and turns Qt's events into messages for the handle's
// procedure. What the user does arrives through the widget's event handlers; what the program does
// arrives through FrameTrackedSize, FrameGeometryChanged and FrameShowing. A procedure may destroy
// its window while it handles a message, so code that goes on after CallProc asks LiveWindow again
// before it touches the widget. ProcessEvents drives the Qt loop that delivers those events.
class FrameWidget : public QWidget {
 public:
  explicit FrameWidget(HWND window) : QWidget(nullptr, Qt::Window), m_window(window) {}

 protected:
  // The close box is the procedure's WM_CLOSE; the window goes only through DestroyFrameWindow.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    CallProc(m_window, WM_CLOSE, 0, 0);
  }
  // The user's moves and resizes (the window system's); the program's own come through the layer's
  // calls, which tell the procedure themselves.
  void moveEvent(QMoveEvent* e) override {
    if (e->spontaneous() && LiveWindow(m_window))
      CallProc(m_window, WM_MOVE, 0, MAKELPARAM(e->pos().x(), e->pos().y()));
  }
  void resizeEvent(QResizeEvent* e) override {
    if (e->spontaneous() && LiveWindow(m_window))
      CallProc(m_window, WM_SIZE, 0, MAKELPARAM(e->size().width(), e->size().height()));
  }

 private:
  HWND m_window;
};

}  // namespace

HWND CreateFrameWindow(const std::wstring& title, DLGPROC proc, LONG_PTR data) {
  if (!proc) return nullptr;
  EnsureApplication();
  auto* window = new HWND__(HWND__::Dialog);
  window->proc = proc;
  window->userData = data;
  window->text = title;
  auto* widget = new FrameWidget(window);
  widget->setWindowTitle(QString::fromStdWString(title));
  window->widget = widget;
  AddWindow(window);
  return window;
}

BOOL DestroyFrameWindow(HWND window) {
  HWND__* w = LiveWindow(window);
  if (!w || !dynamic_cast<FrameWidget*>(w->widget)) return FALSE;
  // Its forms go first, each told so while the frame still lives.
  DestroyEmbeddedDialogs(w);
  // The handle leaves the list of live windows before hide(), so that a late move or resize event
  // fails its LiveWindow test and sends nothing.
  RemoveWindow(w);
  w->widget->hide();
  // The call may come from inside the widget's own closeEvent, through WM_CLOSE, so the widget
  // must last until control is back in the event loop.
  w->widget->deleteLater();
  delete w;
  return TRUE;
}

bool IsFrameWindow(HWND window) {
  HWND__* w = LiveWindow(window);
  return w && w->widget && dynamic_cast<FrameWidget*>(w->widget) != nullptr;
}

QSize FrameTrackedSize(HWND window, QSize wanted) {
  constexpr int kLargest = QWIDGETSIZE_MAX;
  MINMAXINFO info{};
  // These limits stand if the procedure leaves the message unanswered: no least size and Qt's
  // largest.
  info.ptMaxTrackSize = {kLargest, kLargest};
  CallProc(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  HWND__* w = LiveWindow(window);
  if (!w) return wanted;
  const QSize least(std::max(0, static_cast<int>(info.ptMinTrackSize.x)), std::max(0, static_cast<int>(info.ptMinTrackSize.y)));
  // The least size wins over a smaller greatest one: a least width of 300 with a greatest of 200
  // gives 300 for both.
  const QSize most(std::clamp(static_cast<int>(info.ptMaxTrackSize.x), least.width(), kLargest),
                   std::clamp(static_cast<int>(info.ptMaxTrackSize.y), least.height(), kLargest));
  w->widget->setMinimumSize(least);
  w->widget->setMaximumSize(most);
  return wanted.expandedTo(least).boundedTo(most);
}

void FrameGeometryChanged(HWND window, const QRect& before) {
  HWND__* w = LiveWindow(window);
  if (!w) return;
  const QRect now = w->widget->geometry();
  if (now.topLeft() != before.topLeft()) CallProc(window, WM_MOVE, 0, MAKELPARAM(now.left(), now.top()));
  // The handler of WM_MOVE may have destroyed the window, hence the second look.
  if (LiveWindow(window) && now.size() != before.size())
    CallProc(window, WM_SIZE, 0, MAKELPARAM(now.width(), now.height()));
}

void FrameShowing(HWND window, bool show) { CallProc(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0); }

void ProcessEvents(DWORD maxWaitMs) {
  EnsureApplication();
  QTimer wake;
  wake.setSingleShot(true);
  // The timer's expiry is itself an event, so it ends the waiting pass below when nothing else
  // arrives in time. The second pass takes what is still queued, without waiting.
  wake.start(static_cast<int>(maxWaitMs));
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
}

}  // namespace platform::ui
