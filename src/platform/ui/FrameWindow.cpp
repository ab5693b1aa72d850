// The hidden frame window and the event pump over Qt.
#include "win_framewindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "WindowsInternal.h"

namespace platform::ui {
namespace {

class FrameWidget : public QWidget {
 public:
  explicit FrameWidget(HWND window) : QWidget(nullptr, Qt::Window), m_window(window) {}

 protected:
  // The close box is the procedure's WM_CLOSE; the window goes only through DestroyFrameWindow.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    CallProc(m_window, WM_CLOSE, 0, 0);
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
  RemoveWindow(w);
  w->widget->hide();
  w->widget->deleteLater();
  delete w;
  return TRUE;
}

void ProcessEvents(DWORD maxWaitMs) {
  EnsureApplication();
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(static_cast<int>(maxWaitMs));
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
}

}  // namespace platform::ui
