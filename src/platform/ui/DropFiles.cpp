// Dropped files: an event filter on the accepting window's widget (the viewport of a list or tree, where
// Qt delivers drag events) turns Qt's drag enter, move and drop events into WM_DROPFILES or the window's
// drop handler.
#include "win_dropfiles.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <map>
#include <memory>

#include "PathsInternal.h"
#include "WindowsInternal.h"
#include "win_path.h"

// Turns Qt drag and drop on a window's widget into Windows file drops. DragAcceptFiles installs a
// filter on the widget and records both in a map keyed by window handle. The filter accepts drags
// that carry local files and, on the drop, passes their paths to the window's handler or dialog
// procedure, which reads them with DragQueryFileW. The map owns the filters; an entry goes when
// accepting is switched off or the widget is destroyed.
struct HDROP__ {
  std::vector<std::wstring> files;  // Windows paths
};

namespace platform::ui {
namespace {

// The Windows paths of the local files a drag carries; empty when it carries none.
std::vector<std::wstring> DroppedPaths(const QMimeData* data) {
  std::vector<std::wstring> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    std::wstring path = ToWindowsPath(url.toLocalFile().toStdString());
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

// The widget that receives the window's drag events.
QWidget* DropTarget(HWND__* w) {
  if (auto* area = qobject_cast<QAbstractScrollArea*>(w->widget)) return area->viewport();
  return w->widget;
}

class DropFilter;
struct Accepting {
  // Becomes null by itself when the widget dies, which lets Forget skip a widget that no longer
  // exists.
  QPointer<QWidget> target;
  std::unique_ptr<DropFilter> filter;
};
std::map<HWND, Accepting>& AcceptingWindows() {
  static std::map<HWND, Accepting> windows;
  return windows;
}

class DropFilter : public QObject {
 public:
  explicit DropFilter(HWND window) : m_window(window) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto* drag = static_cast<QDropEvent*>(event);
      if (DroppedPaths(drag->mimeData()).empty()) {
        drag->ignore();
      } else {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      }
      // Returning true keeps the event from the widget, whose own drag handling could otherwise
      // overturn the decision made here.
      return true;
    }
    if (event->type() != QEvent::Drop) return false;
    auto* drop = static_cast<QDropEvent*>(event);
    // The list lives on this stack frame, so the handle is valid only until Deliver returns; a
    // receiver must copy the paths it wants to keep.
    HDROP__ dropped{DroppedPaths(drop->mimeData())};
    if (dropped.files.empty()) {
      drop->ignore();
      return true;
    }
    // Reports a copy even when the source proposed a move, since a source may delete its originals
    // after a move.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    Deliver(dropped);
    return true;
  }

 private:
  // A registered handler takes precedence over the procedure, and only dialogs get WM_DROPFILES.
  // The handle is looked up again because the window may have gone since the filter was installed.
  void Deliver(HDROP__& dropped) {
    HWND__* w = LiveWindow(m_window);
    if (!w) return;
    if (w->dropHandler) {
      w->dropHandler->FilesDropped(m_window, &dropped);
      return;
    }
    if (w->kind == HWND__::Dialog) CallProc(m_window, WM_DROPFILES, reinterpret_cast<WPARAM>(&dropped), 0);
  }

  HWND m_window;
};

void Forget(HWND window) {
  auto found = AcceptingWindows().find(window);
  if (found == AcceptingWindows().end()) return;
  if (found->second.target) {
    // Detaching comes before the erase below, which deletes the filter.
    found->second.target->removeEventFilter(found->second.filter.get());
    found->second.target->setAcceptDrops(false);
  }
  AcceptingWindows().erase(found);
}

}  // namespace

// Chooses the receiver only; drops arrive once DragAcceptFiles has been called. A null handler
// sends them back to the dialog procedure.
void SetDropFilesHandler(HWND window, IDropFilesHandler* handler) {
  if (HWND__* w = LiveWindow(window)) w->dropHandler = handler;
}

namespace test {
// Sends real enter and drop events, so the installed filter does the work. Paths that cannot be
// mapped are left out, and if none remains the filter refuses the enter and the result is false.
bool DropFiles(HWND window, const std::vector<std::wstring>& paths) {
  HWND__* w = LiveWindow(window);
  if (!w || !w->widget) return false;
  QList<QUrl> urls;
  for (const std::wstring& path : paths) {
    std::string posix;
    if (MapToPosixPath(path.c_str(), posix)) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(posix)));
  }
  auto data = std::make_unique<QMimeData>();
  data->setUrls(urls);
  QWidget* target = DropTarget(w);
  QPointF at(target->width() / 2.0, target->height() / 2.0);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}
}  // namespace test

}  // namespace platform::ui

void DragAcceptFiles(HWND window, BOOL accept) {
  using namespace platform::ui;
  HWND__* w = LiveWindow(window);
  if (!w || !w->widget) return;
  if (!accept) {
    Forget(window);
    return;
  }
  Accepting& accepting = AcceptingWindows()[window];
  // Accepting twice must not install a second filter; a new entry has none yet and goes on.
  if (accepting.filter) return;
  QWidget* target = DropTarget(w);
  accepting.target = target;
  accepting.filter = std::make_unique<DropFilter>(window);
  target->setAcceptDrops(true);
  target->installEventFilter(accepting.filter.get());
  // The entry goes with the window's widget.
  QObject::connect(target, &QObject::destroyed, [window] {
    auto found = AcceptingWindows().find(window);
    // A missing entry is normal: Forget may have removed it, and switching accepting off and on
    // leaves several of these connections on one widget.
    if (found != AcceptingWindows().end()) {
      found->second.target = nullptr;
      AcceptingWindows().erase(found);
    }
  });
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size) {
  if (!drop) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->files.size());
  if (index >= drop->files.size()) return 0;
  const std::wstring& path = drop->files[index];
  if (!file || size == 0) return static_cast<UINT>(path.size());
  // The size includes the terminator: "C:\a.txt" with size 5 copies four characters, "C:\a", and
  // returns 4. For the whole path a caller needs the length from the null-buffer query plus one.
  size_t n = std::min(path.size(), static_cast<size_t>(size - 1));
  path.copy(file, n);
  file[n] = 0;
  return static_cast<UINT>(n);
}

// Nothing to release, as the filter's drop event owns the list.
void DragFinish(HDROP) {}
