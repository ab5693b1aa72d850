// Windows, messages and timers over Qt widgets.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QCursor>
#include <QToolTip>
#include <QWindow>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QGroupBox>
#include <QLineEdit>
#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QMouseEvent>
#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <deque>
#include <mutex>
#include <set>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "MessagesInternal.h"
#include "WindowsInternal.h"
#include "win_error.h"
#include "win_process.h"
#include "win_resource.h"
#include "win_sysinfo.h"
#include "win_framewindow.h"
#include "win_thread.h"

// A line of a check list: a box the user can click, empty until set.
static void MakeCheckLine(QListWidgetItem* line) {
  line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
  line->setCheckState(Qt::Unchecked);
}

namespace platform::ui {
namespace {

// Every live window with its serial; guarded because PostMessageW may ask from any thread. A window's
// handle is the address of its object, which a window made later may get again: the serial, never given
// twice, tells the windows of one handle apart, so that what was meant for a window that went (a posted
// message, an elapsed timer) never reaches the one that now has its handle.
std::mutex g_windowsLock;
std::map<HWND, uint64_t> g_windows;  // guarded by g_windowsLock
uint64_t g_lastSerial = 0;           // guarded by g_windowsLock
// The desktop's and the taskbar's, which never go.
constexpr uint64_t kLastingSerial = ~uint64_t{0};

int g_testDpi = 0;
bool g_hasTaskbar = false;
RECT g_taskbarRect{};

HWND__ g_desktop(HWND__::Desktop);
HWND__ g_taskbar(HWND__::Taskbar);

// Messages posted to the interface's windows wait here, in the order of posting, until the UI thread
// delivers them; each post also queues one PostedMessage event that delivers the oldest. Keeping them
// here rather than in the toolkit's queue lets PeekMessageW take a window's messages out before the
// window goes, so their payloads can be freed (a message of a window that no longer lives is dropped).
struct Posted {
  MSG message;
  uint64_t serial;  // of the window it was posted to
};
struct PostedQueue {
  std::mutex lock;
  std::deque<Posted> messages;  // under lock
};

PostedQueue& ThePosted() {
  static auto* queue = new PostedQueue;  // never destroyed: posts may arrive during exit
  return *queue;
}

class PostedMessage : public QEvent {
 public:
  static QEvent::Type Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  PostedMessage() : QEvent(Type()) {}
};

// The oldest waiting message, taken out; false when a PeekMessageW took them all.
bool TakeOldestPosted(Posted& out) {
  PostedQueue& queue = ThePosted();
  std::lock_guard<std::mutex> guard(queue.lock);
  if (queue.messages.empty()) return false;
  out = queue.messages.front();
  queue.messages.pop_front();
  return true;
}

// The first waiting message of the window within min..max (0, 0 is every message), taken out: of the
// live window with that handle, or, for a handle whose window went, of the windows that had it.
bool TakePostedFor(HWND window, UINT min, UINT max, MSG& out) {
  const uint64_t live = WindowSerial(window);
  PostedQueue& queue = ThePosted();
  std::lock_guard<std::mutex> guard(queue.lock);
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (it->message.hwnd != window || (live != 0 && it->serial != live)) continue;
    if ((min != 0 || max != 0) && (it->message.message < min || it->message.message > max)) continue;
    out = it->message;
    queue.messages.erase(it);
    return true;
  }
  return false;
}

// A timer that elapsed. WM_TIMER reaches the window from the queue, as on Windows, so that a handler
// that runs a nested modal loop still gets its timers; one at most waits per timer.
class TimerElapsed : public QEvent {
 public:
  static QEvent::Type Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  TimerElapsed(HWND window, uint64_t serial, UINT_PTR id) : QEvent(Type()), window(window), serial(serial), id(id) {}
  HWND window;
  uint64_t serial;
  UINT_PTR id;
};

// Wakes a pump that waits for the interface's events: a message was queued for its thread.
class WakeEvent : public QEvent {
 public:
  static QEvent::Type Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  WakeEvent() : QEvent(Type()) {}
};

class Dispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == WakeEvent::Type()) {
      ServeModalLoops();
      return true;
    }
    if (e->type() == TimerElapsed::Type()) {
      auto* elapsed = static_cast<TimerElapsed*>(e);
      HWND__* w = WindowSerial(elapsed->window) == elapsed->serial ? elapsed->window : nullptr;
      if (!w || !w->pendingTimers.erase(elapsed->id) || !w->timers.count(elapsed->id)) return true;
      SendMessageW(elapsed->window, WM_TIMER, elapsed->id, 0);
      return true;
    }
    if (e->type() != PostedMessage::Type()) return QObject::event(e);
    Posted posted{};
    // Only to the window it was posted to: a window made since may have the handle of one that went.
    if (TakeOldestPosted(posted) && WindowSerial(posted.message.hwnd) == posted.serial)
      SendMessageW(posted.message.hwnd, posted.message.message, posted.message.wParam, posted.message.lParam);
    return true;
  }
};

// Made on the UI thread with the application; read by posters on any thread.
std::atomic<Dispatcher*> g_dispatcher{nullptr};
// The thread that made the application (0 before).
std::atomic<DWORD> g_uiThread{0};

// Posters on several threads go one at a time: Qt's own lock of its event queue is not one the thread
// checker sees, and it would report the queue's growth by two posters as a race.
void PostToDispatcher(Dispatcher* dispatcher, QEvent* event) {
  static std::mutex posting;
  std::lock_guard<std::mutex> hold(posting);
  QCoreApplication::postEvent(dispatcher, event);
}

}  // namespace

void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  // Without a display the interface runs on Qt's offscreen screen rather than not at all.
  const char* platformName = getenv("QT_QPA_PLATFORM");
  const char* display = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if ((!platformName || !*platformName) && (!display || !*display) && (!wayland || !*wayland))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "Harrowmere";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives until the process ends
#if defined(__SANITIZE_ADDRESS__)
  {
    // fontconfig leaves two blocks of the font database it fills unreachable for the life of the
    // process. Filled here with the leak checker looking away, they stay out of the check at the
    // process's end: matched against a suppression there, each would have the checker read the debug
    // information of its own runtime to name the stack, about half the CPU time of a short test that
    // opens a window.
    __lsan::ScopedDisabler fontDatabase;
    QFontDatabase::families();
  }
#endif
  // Qt takes the environment's locale for everything; numbers keep the C locale's form ("1.5"), which
  // stored files and peers read.
  std::setlocale(LC_NUMERIC, "C");
  g_dispatcher = new Dispatcher;
  g_uiThread = GetCurrentThreadId();
}

HWND__* LiveWindow(HWND window) { return WindowSerial(window) != 0 ? window : nullptr; }

uint64_t WindowSerial(HWND window) {
  if (window == &g_desktop || window == &g_taskbar) return kLastingSerial;
  std::lock_guard<std::mutex> lock(g_windowsLock);
  auto found = g_windows.find(window);
  return found == g_windows.end() ? 0 : found->second;
}

void AddWindow(HWND window) {
  std::lock_guard<std::mutex> lock(g_windowsLock);
  g_windows[window] = ++g_lastSerial;
}

// A timer may be killed from its own timeout: it is stopped at once and deleted once that returns.
static void DropTimer(std::unique_ptr<QTimer>& timer) {
  timer->stop();
  timer.release()->deleteLater();
}

void RemoveWindow(HWND window) {
  for (HWND child : window->children) RemoveWindow(child);
  for (auto& [id, timer] : window->timers) DropTimer(timer);
  window->timers.clear();
  std::lock_guard<std::mutex> lock(g_windowsLock);
  g_windows.erase(window);
}

INT_PTR CallProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!LiveWindow(dialog) || dialog->kind != HWND__::Dialog || !dialog->proc) return 0;
  return dialog->proc(dialog, message, wParam, lParam);
}

QColor ToQColor(COLORREF color) { return QColor(GetRValue(color), GetGValue(color), GetBValue(color)); }

int LogPixels() {
  if (g_testDpi > 0) return g_testDpi;
  EnsureApplication();
  QScreen* screen = QGuiApplication::primaryScreen();
  int dpi = screen ? static_cast<int>(screen->logicalDotsPerInchX() + 0.5) : 96;
  return dpi > 0 ? dpi : 96;
}

COLORREF MeanColour(const QImage& picture) {
  qint64 red = 0, green = 0, blue = 0, count = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QColor colour = picture.pixelColor(x, y);
      red += colour.red();
      green += colour.green();
      blue += colour.blue();
      ++count;
    }
  if (!count) return CLR_INVALID;
  return RGB(red / count, green / count, blue / count);
}
std::wstring ToWindowsLines(const QString& text) {
  QString lines = text;
  lines.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return lines.toStdWString();
}
QString FromWindowsLines(const std::wstring& text) {
  // Only "\r\n" ends a line; a lone "\r" or "\n" shows nothing, as in a Windows edit.
  std::wstring lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
      lines += L'\n';
      ++i;
    } else if (text[i] != L'\r' && text[i] != L'\n') {
      lines += text[i];
    }
  }
  return QString::fromStdWString(lines);
}
std::wstring EditLinesText(HWND__* w, const QPlainTextEdit* lines) {
  // The text the program gave while the user has not changed it; else the edit's lines.
  const QString shown = lines->toPlainText();
  if (shown != FromWindowsLines(w->text)) w->text = ToWindowsLines(shown);
  return w->text;
}
bool SaveScreenArea(const QRect& area, const wchar_t* pngPath) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  // Let the display draw what is pending first.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  QPixmap picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  return !picture.isNull() && picture.save(QString::fromWCharArray(pngPath), "PNG");
}

namespace test {
void SetLogPixels(int dpi) { g_testDpi = dpi; }
void SetTaskbarRect(const RECT* rect) {
  g_hasTaskbar = rect != nullptr;
  if (rect) g_taskbarRect = *rect;
}
int BeepCount() { return platform::test::BeepCount(); }
bool SaveScreenshot(HWND window, const wchar_t* pngPath) {
  if (!LiveWindow(window) || !window->widget) return false;
  QImage image = window->widget->grab().toImage();
  return image.save(QString::fromWCharArray(pngPath), "PNG");
}
bool SaveScreenPicture(const wchar_t* pngPath, HWND window) {
  // A process that shows no window of its own (a test of another process's windows) still takes one.
  EnsureApplication();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  if (!window) return SaveScreenArea(screen->geometry(), pngPath);
  if (!LiveWindow(window) || !window->widget) return false;
  return SaveScreenArea(window->widget->window()->frameGeometry(), pngPath);
}
std::vector<COLORREF> ScreenPixels(const RECT& area) {
  EnsureApplication();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen || area.right <= area.left || area.bottom <= area.top) return {};
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const QImage picture = screen->grabWindow(0, area.left, area.top, area.right - area.left, area.bottom - area.top)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
  std::vector<COLORREF> pixels;
  pixels.reserve(static_cast<size_t>(picture.width()) * picture.height());
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb pixel = picture.pixel(x, y);
      pixels.push_back(RGB(qRed(pixel), qGreen(pixel), qBlue(pixel)));
    }
  return pixels;
}
bool SaveBitmap(HBITMAP bitmap, const wchar_t* pngPath) {
  if (!bitmap || bitmap->kind != HGDIOBJ__::Bitmap) return false;
  return bitmap->image.save(QString::fromWCharArray(pngPath), "PNG");
}
void ClickAt(HWND control, POINT client) {
  if (!LiveWindow(control) || !control->widget) return;
  QPointF at(client.x, client.y);
  QPointF global = control->widget->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(control->widget, &press);
  QCoreApplication::sendEvent(control->widget, &release);
}
HCURSOR CursorOf(HWND window) { return LiveWindow(window) ? window->cursor : nullptr; }
HCURSOR ShownCursor() {
  const QCursor* shown = QApplication::overrideCursor();
  return shown && shown->shape() == Qt::WaitCursor ? LoadCursorW(nullptr, IDC_WAIT) : nullptr;
}
void Click(HWND control) {
  if (!LiveWindow(control)) return;
  if (auto* button = qobject_cast<QAbstractButton*>(control->widget)) button->click();
}
bool InterfaceStarted() { return QCoreApplication::instance() != nullptr; }
bool IsPicture(HWND control) {
  HWND__* w = LiveWindow(control);
  return w && w->kind == HWND__::Picture;
}
bool ShowsPicture(HWND control) {
  HWND__* w = LiveWindow(control);
  return w && w->kind == HWND__::Picture && w->image;
}
std::wstring ShownText(HWND window) {
  HWND__* w = LiveWindow(window);
  if (!w || !w->widget) return std::wstring();
  // A window shows its title in its frame; a dialog inside another window (a sheet's page) has none.
  if (w->widget->isWindow()) return w->widget->windowTitle().toStdWString();
  if (w->kind == HWND__::Dialog) return std::wstring();
  if (auto* group = qobject_cast<QGroupBox*>(w->widget)) return group->title().toStdWString();
  if (auto* button = qobject_cast<QAbstractButton*>(w->widget)) return button->text().toStdWString();
  if (auto* edit = qobject_cast<QLineEdit*>(w->widget)) return edit->text().toStdWString();
  if (auto* lines = qobject_cast<QPlainTextEdit*>(w->widget)) return EditLinesText(w, lines);
  // Statics draw the window's own text.
  return w->text;
}
void SelectListLine(HWND listBox, int index, bool doubleClick) {
  if (!LiveWindow(listBox)) return;
  auto* list = qobject_cast<QListWidget*>(listBox->widget);
  if (!list || index < 0 || index >= list->count()) return;
  list->setCurrentRow(index);
  if (doubleClick) emit list->itemDoubleClicked(list->item(index));
}
bool ScrollsSideways(HWND list) {
  HWND__* w = LiveWindow(list);
  if (!w || w->kind != HWND__::ListView || !w->widget) return false;
  auto* view = qobject_cast<QAbstractScrollArea*>(w->widget);
  return view && view->horizontalScrollBar()->isVisible();
}
COLORREF ShownColour(HWND window, const RECT& area) {
  HWND__* w = LiveWindow(window);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!w || !w->widget || !screen || area.right <= area.left || area.bottom <= area.top) return CLR_INVALID;
  // What the screen shows once the window is mapped and its last paint has reached the server: a window
  // just shown, on a loaded machine, may still be the root's black there.
  QWindow* top = w->widget->window()->windowHandle();
  for (int i = 0; i < 150 && top && !top->isExposed(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const QRect rect(area.left, area.top, area.right - area.left, area.bottom - area.top);
  w->widget->repaint(rect);
  // The paint has reached the screen once the screen shows what the window draws there (its children
  // included); a window the manager has not yet framed or placed still shows the root there. After 2 s
  // the screen's colour is the answer whatever it is.
  const COLORREF drawn = MeanColour(w->widget->grab(rect).toImage());
  COLORREF shown = CLR_INVALID;
  for (int i = 0; i < 100; ++i) {
    if (i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QGuiApplication::sync();
    const QPoint corner = w->widget->mapToGlobal(rect.topLeft());
    shown = MeanColour(screen->grabWindow(0, corner.x(), corner.y(), rect.width(), rect.height()).toImage());
    if (shown == drawn) break;
  }
  return shown;
}
bool LastBalloonTip(HWND edit, std::wstring* title, std::wstring* text, int* icon) {
  HWND__* w = LiveWindow(edit);
  if (!w || !w->hasBalloon) return false;
  if (title) *title = w->balloonTitle;
  if (text) *text = w->balloonText;
  if (icon) *icon = w->balloonIcon;
  return true;
}
bool BalloonTipShowing(HWND edit) {
  HWND__* w = LiveWindow(edit);
  return w && w->hasBalloon && QToolTip::isVisible() && QToolTip::text() == QString::fromStdWString(w->balloonText);
}
}  // namespace test

// --- Check lists.
namespace {
QListWidget* ListBoxOf(HWND listBox) {
  HWND__* w = LiveWindow(listBox);
  return w && w->kind == HWND__::ListBox ? qobject_cast<QListWidget*>(w->widget) : nullptr;
}
QListWidgetItem* ListBoxLine(HWND listBox, int line) {
  QListWidget* list = ListBoxOf(listBox);
  return list && line >= 0 && line < list->count() ? list->item(line) : nullptr;
}
}  // namespace

BOOL SetListBoxCheckStyle(HWND listBox) {
  QListWidget* list = ListBoxOf(listBox);
  if (!list) return FALSE;
  if (listBox->checkList) return TRUE;
  listBox->checkList = true;
  QSignalBlocker quiet(list);
  for (int i = 0; i < list->count(); ++i) MakeCheckLine(list->item(i));
  // Only the user's clicks reach here: the program's changes block the list's signals.
  QObject::connect(list, &QListWidget::itemChanged, [listBox](QListWidgetItem*) {
    if (LiveWindow(listBox) && listBox->parent)
      CallProc(listBox->parent, WM_COMMAND, MAKEWPARAM(listBox->id, CLBN_CHKCHANGE), reinterpret_cast<LPARAM>(listBox));
  });
  return TRUE;
}

BOOL SetListBoxLineCheck(HWND listBox, int line, int check) {
  QListWidgetItem* item = ListBoxLine(listBox, line);
  if (!item || !listBox->checkList) return FALSE;
  QSignalBlocker quiet(item->listWidget());
  item->setCheckState(check == BST_CHECKED ? Qt::Checked : Qt::Unchecked);
  return TRUE;
}

int GetListBoxLineCheck(HWND listBox, int line) {
  QListWidgetItem* item = ListBoxLine(listBox, line);
  if (!item || !listBox->checkList) return -1;
  return item->checkState() == Qt::Checked ? static_cast<int>(BST_CHECKED) : static_cast<int>(BST_UNCHECKED);
}

BOOL EnableListBoxLine(HWND listBox, int line, BOOL enable) {
  QListWidgetItem* item = ListBoxLine(listBox, line);
  if (!item) return FALSE;
  QSignalBlocker quiet(item->listWidget());
  item->setFlags(enable ? (item->flags() | Qt::ItemIsEnabled) : (item->flags() & ~Qt::ItemIsEnabled));
  return TRUE;
}

BOOL IsListBoxLineEnabled(HWND listBox, int line) {
  QListWidgetItem* item = ListBoxLine(listBox, line);
  return item && (item->flags() & Qt::ItemIsEnabled) ? TRUE : FALSE;
}

namespace test {
void MovePointer(POINT screen) {
  EnsureApplication();
  QCursor::setPos(screen.x, screen.y);
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}
bool ListBoxLineRect(HWND listBox, int line, RECT* screen) {
  QListWidgetItem* item = ListBoxLine(listBox, line);
  if (!item || !screen) return false;
  QListWidget* list = item->listWidget();
  const QRect rect = list->visualItemRect(item).intersected(list->viewport()->rect());
  if (rect.isEmpty() || !list->isVisible()) return false;
  const QPoint topLeft = list->viewport()->mapToGlobal(rect.topLeft());
  *screen = RECT{topLeft.x(), topLeft.y(), topLeft.x() + rect.width(), topLeft.y() + rect.height()};
  return true;
}
bool ClickListBoxCheck(HWND listBox, int line) {
  QListWidgetItem* item = ListBoxLine(listBox, line);
  if (!item || !listBox->checkList) return false;
  if (!(item->flags() & Qt::ItemIsEnabled)) return true;
  item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  return true;
}
}  // namespace test

namespace {

// Tells the window's mouse handler where the pointer moves over it and when it leaves; on a list, the
// pointer is over the list's viewport, whose positions it gives in the list's own coordinates.
class PointerWatch : public QObject {
 public:
  PointerWatch(HWND window, QWidget* target) : QObject(target), m_window(window), m_target(target) {
    setObjectName(QStringLiteral("tarvoPointerWatch"));
    target->setMouseTracking(true);
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched != m_target) return false;
    HWND__* w = LiveWindow(m_window);
    if (!w || !w->mouse || !w->widget) return false;
    if (e->type() == QEvent::MouseMove) {
      const QPoint at = m_target->mapTo(w->widget, static_cast<QMouseEvent*>(e)->position().toPoint());
      w->mouse->MouseMoved(m_window, POINT{at.x(), at.y()});
    } else if (e->type() == QEvent::Leave) {
      w->mouse->MouseLeft(m_window);
    }
    return false;
  }

 private:
  HWND m_window;
  QWidget* m_target;
};

}  // namespace

void SetMouseHandler(HWND window, IMouseHandler* handler) {
  HWND__* w = LiveWindow(window);
  if (!w) return;
  w->mouse = handler;
  if (!handler || !w->widget) return;
  auto* area = qobject_cast<QAbstractScrollArea*>(w->widget);
  QWidget* target = area ? area->viewport() : w->widget;
  if (!target->findChild<PointerWatch*>(QStringLiteral("tarvoPointerWatch"), Qt::FindDirectChildrenOnly))
    new PointerWatch(window, target);
}

void SetTimerHandler(HWND window, ITimerHandler* handler) {
  if (HWND__* w = LiveWindow(window)) w->timerHandler = handler;
}

// The system cursors are their Qt shapes, kept as small integers behind the handle.
void SetWindowCursor(HWND window, HCURSOR cursor) {
  HWND__* w = LiveWindow(window);
  if (!w || !w->widget) return;
  w->cursor = cursor;
  bool hand = cursor == reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(32649));
  w->widget->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

}  // namespace platform::ui

namespace {
HCURSOR g_cursor = nullptr;  // what SetCursor set last
bool g_waitShown = false;    // the application's override cursor is ours
}  // namespace

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous = g_cursor;
  g_cursor = cursor;
  bool wait = cursor == reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(32514));
  // Without a window there is no cursor to show (the application is made with the first window).
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return previous;
  if (wait && !g_waitShown) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    g_waitShown = true;
  } else if (!wait && g_waitShown) {
    QApplication::restoreOverrideCursor();
    g_waitShown = false;
  }
  return previous;
}

HCURSOR GetCursor() { return g_cursor; }

namespace {
// Registered classes, never unregistered (their windows point at them); UI thread.
std::map<std::wstring, std::unique_ptr<platform::ui::WindowClass>>& WindowClasses() {
  static auto* classes = new std::map<std::wstring, std::unique_ptr<platform::ui::WindowClass>>();
  return *classes;
}
std::wstring LowerName(const std::wstring& name) {
  std::wstring lower = name;
  for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));
  return lower;
}
}  // namespace

const platform::ui::WindowClass* platform::ui::FindWindowClass(const std::wstring& name) {
  auto found = WindowClasses().find(LowerName(name));
  return found == WindowClasses().end() ? nullptr : found->second.get();
}

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
  if (!windowClass || !windowClass->lpszClassName || IS_INTRESOURCE(windowClass->lpszClassName) ||
      !*windowClass->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring name = LowerName(windowClass->lpszClassName);
  auto& classes = WindowClasses();
  if (classes.count(name)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto registered = std::make_unique<platform::ui::WindowClass>();
  registered->name = name;
  registered->background = windowClass->hbrBackground;
  registered->cursor = windowClass->hCursor;
  classes[name] = std::move(registered);
  // Atoms of registered classes lie in 0xC000-0xFFFF, as on Windows.
  return static_cast<ATOM>(0xC000 + classes.size() - 1);
}

using platform::ui::LiveWindow;

namespace {

QWidget* Widget(HWND window) {
  HWND__* w = LiveWindow(window);
  return w ? w->widget : nullptr;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL IsWindow(HWND window) { return LiveWindow(window) != nullptr; }

HWND GetParent(HWND window) {
  HWND__* w = LiveWindow(window);
  return w ? w->parent : nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
  HWND__* w = LiveWindow(dialog);
  if (!w) return nullptr;
  for (HWND child : w->children)
    if (child->id == id) return child;
  return nullptr;
}

int GetDlgCtrlID(HWND window) {
  HWND__* w = LiveWindow(window);
  return w ? w->id : 0;
}

static bool EnumDescendants(HWND parent, WNDENUMPROC proc, LPARAM param) {
  // A copy: the procedure may change the list.
  std::vector<HWND> children = parent->children;
  for (HWND child : children) {
    if (!LiveWindow(child)) continue;
    if (!proc(child, param)) return false;
    if (!EnumDescendants(child, proc, param)) return false;
  }
  return true;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
  if (!LiveWindow(parent)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  EnumDescendants(parent, proc, param);
  return TRUE;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (!LiveWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L""));
  return TRUE;
}

int GetWindowTextLengthW(HWND window) {
  HWND__* w = LiveWindow(window);
  return w ? static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) : 0;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  if (!LiveWindow(window)) {
    buffer[0] = 0;
    return 0;
  }
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  HWND__* w = LiveWindow(window);
  if (!w || !rect) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (w == &platform::ui::g_desktop || w == &platform::ui::g_taskbar) {
    if (w == &platform::ui::g_taskbar) {
      *rect = platform::ui::g_taskbarRect;
      return TRUE;
    }
    platform::ui::EnsureApplication();
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect g = screen ? screen->geometry() : QRect(0, 0, 800, 600);
    *rect = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    return TRUE;
  }
  // A top-level window's rectangle starts where its frame does (the caption and borders the screen's
  // window manager adds), as on Windows, so that a rectangle read and set again leaves the window where it
  // was; its size is the client area's.
  QPoint origin = w->widget->isWindow() ? w->widget->frameGeometry().topLeft() : w->widget->mapToGlobal(QPoint(0, 0));
  *rect = {origin.x(), origin.y(), origin.x() + w->widget->width(), origin.y() + w->widget->height()};
  return TRUE;
}

namespace {

// Places the widget: a child's rectangle is its client area; a top-level window's position is that of
// its frame (the window manager's caption and borders above and beside the client area), its size the
// client area's. A window not moved keeps the place the window manager chose for it; one not shown nor
// placed yet that is "moved" where it already is (its rectangle read and set again, as keeping a window
// on the screen does) stays unplaced, for its showing to place it (a dialog centred).
void PlaceWidget(QWidget* widget, const QPoint* at, const QSize& size) {
  if (!widget->isWindow()) {
    widget->setGeometry(QRect(at ? *at : widget->pos(), size));
    return;
  }
  widget->resize(size);
  const bool unplaced = !widget->isVisible() && !widget->testAttribute(Qt::WA_Moved);
  if (at && !(unplaced && *at == widget->frameGeometry().topLeft())) widget->move(*at);
}

}  // namespace

BOOL GetClientRect(HWND window, LPRECT rect) {
  RECT r;
  if (!rect || !GetWindowRect(window, &r)) return FALSE;
  *rect = {0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  QWidget* widget = Widget(window);
  if (!widget || !point) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  QPoint p = widget->mapFromGlobal(QPoint(point->x, point->y));
  *point = {p.x(), p.y()};
  return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
  QWidget* widget = Widget(window);
  if (!widget || !point) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  QPoint p = widget->mapToGlobal(QPoint(point->x, point->y));
  *point = {p.x(), p.y()};
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  QWidget* widget = Widget(window);
  if (!widget) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  const QRect before = widget->geometry();
  QSize size(width < 0 ? 0 : width, height < 0 ? 0 : height);
  const bool frame = platform::ui::IsFrameWindow(window);
  if (frame) size = platform::ui::FrameTrackedSize(window, size);
  const QPoint at(x, y);
  PlaceWidget(widget, &at, size);
  if (frame) platform::ui::FrameGeometryChanged(window, before);
  if (repaint) widget->update();
  return TRUE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  QWidget* widget = Widget(window);
  if (!widget) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  const QRect before = widget->geometry();
  QSize size = before.size();
  if (!(flags & SWP_NOSIZE)) size = QSize(cx < 0 ? 0 : cx, cy < 0 ? 0 : cy);
  const bool frame = platform::ui::IsFrameWindow(window);
  if (frame) size = platform::ui::FrameTrackedSize(window, size);
  const QPoint at(x, y);
  PlaceWidget(widget, (flags & SWP_NOMOVE) ? nullptr : &at, size);
  if (frame) platform::ui::FrameGeometryChanged(window, before);
  if (!(flags & SWP_NOZORDER) && insertAfter == HWND_TOPMOST && widget->isWindow()) {
    window->exStyle |= WS_EX_TOPMOST;
    widget->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
  return TRUE;
}

BOOL ShowWindow(HWND window, int command) {
  QWidget* widget = Widget(window);
  if (!widget) return FALSE;
  BOOL was = widget->isVisible();
  if ((command != SW_HIDE) != (was != FALSE) && platform::ui::IsFrameWindow(window))
    platform::ui::FrameShowing(window, command != SW_HIDE);
  if (window->kind == HWND__::Dialog) {
    widget->setVisible(command != SW_HIDE);
  } else {
    // A control follows its own flag; it shows once its dialog does.
    widget->setVisible(command != SW_HIDE);
    if (command == SW_HIDE) window->style &= ~WS_VISIBLE; else window->style |= WS_VISIBLE;
  }
  return was;
}

BOOL IsWindowVisible(HWND window) {
  QWidget* widget = Widget(window);
  return widget && widget->isVisible();
}

BOOL EnableWindow(HWND window, BOOL enable) {
  QWidget* widget = Widget(window);
  if (!widget) return FALSE;
  BOOL wasDisabled = !widget->isEnabled();
  widget->setEnabled(enable != FALSE);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
  QWidget* widget = Widget(window);
  return widget && widget->isEnabled();
}

HWND GetFocus() {
  QWidget* focused = QApplication::instance() ? QApplication::focusWidget() : nullptr;
  if (!focused) return nullptr;
  std::lock_guard<std::mutex> lock(platform::ui::g_windowsLock);
  for (const auto& [window, serial] : platform::ui::g_windows)
    if (window->widget == focused) return window;
  return nullptr;
}

HWND SetFocus(HWND window) {
  HWND before = GetFocus();
  if (QWidget* widget = Widget(window)) widget->setFocus(Qt::OtherFocusReason);
  return before;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
  QWidget* widget = Widget(window);
  if (!widget) return FALSE;
  if (rect) widget->update(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
  else widget->update();
  return TRUE;
}

BOOL UpdateWindow(HWND window) {
  QWidget* widget = Widget(window);
  if (!widget) return FALSE;
  // Painted now, as Windows does, also while the screen has not yet mapped a dialog just shown.
  if (widget->testAttribute(Qt::WA_Mapped)) widget->repaint();
  else if (widget->isVisible()) widget->grab();
  return TRUE;
}

BOOL BringWindowToTop(HWND window) {
  QWidget* widget = Widget(window);
  if (!widget) return FALSE;
  widget->raise();
  return TRUE;
}

BOOL SetForegroundWindow(HWND window) {
  QWidget* widget = Widget(window);
  if (!widget) return FALSE;
  widget->activateWindow();
  return TRUE;
}

HWND GetForegroundWindow() {
  QWidget* active = QCoreApplication::instance() ? QApplication::activeWindow() : nullptr;
  if (!active) return nullptr;
  std::lock_guard<std::mutex> lock(platform::ui::g_windowsLock);
  for (const auto& [w, serial] : platform::ui::g_windows)
    if (w->widget == active) return w;
  return nullptr;
}


BOOL AttachThreadInput(DWORD, DWORD, BOOL) { return TRUE; }

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  HWND__* w = LiveWindow(window);
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE: return w->style;
    case GWL_EXSTYLE: return w->exStyle;
    case GWLP_USERDATA: return w->userData;
  }
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  HWND__* w = LiveWindow(window);
  if (!w) return 0;
  LONG_PTR old = GetWindowLongPtrW(window, index);
  switch (index) {
    case GWL_STYLE: w->style = static_cast<DWORD>(value); break;
    case GWL_EXSTYLE: w->exStyle = static_cast<DWORD>(value); break;
    case GWLP_USERDATA: w->userData = value; break;
  }
  return old;
}

HWND GetDesktopWindow() { return &platform::ui::g_desktop; }



BOOL SubtractRect(LPRECT result, const RECT* from, const RECT* remove) {
  if (!result || !from || !remove) return FALSE;
  RECT r = *from;
  bool coversWidth = remove->left <= r.left && remove->right >= r.right;
  bool coversHeight = remove->top <= r.top && remove->bottom >= r.bottom;
  if (coversWidth && remove->top <= r.top && remove->bottom > r.top) r.top = remove->bottom;
  else if (coversWidth && remove->bottom >= r.bottom && remove->top < r.bottom) r.bottom = remove->top;
  else if (coversHeight && remove->left <= r.left && remove->right > r.left) r.left = remove->right;
  else if (coversHeight && remove->right >= r.right && remove->left < r.right) r.right = remove->left;
  *result = r;
  return r.left < r.right && r.top < r.bottom;
}

static size_t CopyText(const std::wstring& text, LPWSTR buffer, size_t size) {
  size_t n = std::min(text.size(), size - 1);
  text.copy(buffer, n);
  buffer[n] = 0;
  return n;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND__* w = LiveWindow(window);
  if (!w || !w->widget) return 0;
  if (w->kind == HWND__::Dialog) {
    INT_PTR answer = platform::ui::CallProc(window, message, wParam, lParam);
    if (answer) return answer;
  }
  if (message == WM_TIMER && w->kind != HWND__::Dialog) {
    if (w->timerHandler) w->timerHandler->TimerElapsed(window, static_cast<UINT_PTR>(wParam));
    return 0;
  }
  return platform::ui::DefaultProcessing(window, message, wParam, lParam);
}

// The list box's messages. LB_ADDSTRING sorts the line into place when the style says LBS_SORT (by code
// unit, as a caseless sort would differ from Windows anyway); LB_INSERTSTRING puts it where it is told,
// sorted or not, as on Windows. The signals are blocked so that only the user's changes notify.
static LRESULT ListBoxProcessing(HWND__* w, QListWidget* list, UINT message, WPARAM wParam, LPARAM lParam) {
  QSignalBlocker quiet(list);
  int count = list->count();
  int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
  QListWidgetItem* line = index >= 0 && index < count ? list->item(index) : nullptr;
  switch (message) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      if (!lParam) return LB_ERR;
      QString text = QString::fromWCharArray(reinterpret_cast<LPCWSTR>(lParam));
      if (message == LB_ADDSTRING && (w->style & LBS_SORT)) {
        index = 0;
        while (index < count && list->item(index)->text() <= text) ++index;
      } else if (message == LB_ADDSTRING || index < 0 || index > count) {
        index = count;
      }
      list->insertItem(index, text);
      if (w->checkList) MakeCheckLine(list->item(index));
      return index;
    }
    case LB_DELETESTRING:
      if (!line) return LB_ERR;
      delete list->takeItem(index);
      return count - 1;
    case LB_SETSEL: {
      if (list->selectionMode() == QAbstractItemView::SingleSelection) return LB_ERR;
      int target = static_cast<int>(lParam);
      if (target == -1) {
        for (int i = 0; i < count; ++i) list->item(i)->setSelected(wParam != 0);
        return 0;
      }
      if (target < 0 || target >= count) return LB_ERR;
      list->item(target)->setSelected(wParam != 0);
      return 0;
    }
    case LB_GETSEL:
      return line ? (line->isSelected() ? 1 : 0) : LB_ERR;
    case LB_GETCOUNT:
      return count;
    case LB_GETCURSEL: {
      QListWidgetItem* current = list->currentItem();
      return current && current->isSelected() ? list->row(current) : LB_ERR;
    }
    case LB_SETCURSEL:
      if (!line) {
        list->clearSelection();
        list->setCurrentItem(nullptr);
        return index == -1 ? 0 : LB_ERR;
      }
      list->setCurrentRow(index);
      return index;
    case LB_GETTEXTLEN:
      return line ? static_cast<LRESULT>(line->text().toStdWString().size()) : LB_ERR;
    case LB_ITEMFROMPOINT: {
      const QPoint at = list->viewport()->mapFrom(list, QPoint(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))));
      if (QListWidgetItem* hit = list->itemAt(at); hit && list->viewport()->rect().contains(at))
        return MAKELPARAM(list->row(hit), 0);
      return MAKELPARAM(count > 0 ? count - 1 : 0, 1);
    }
    case LB_GETTEXT: {
      if (!line || !lParam) return LB_ERR;
      std::wstring text = line->text().toStdWString();
      text.copy(reinterpret_cast<LPWSTR>(lParam), text.size());
      reinterpret_cast<LPWSTR>(lParam)[text.size()] = 0;
      return static_cast<LRESULT>(text.size());
    }
  }
  return 0;
}

// Where a row of that text goes in a list view that keeps its rows sorted: after every row whose text
// sorts before it or equal, ignoring case, as the list view compares them.
static int SortedRowPosition(QTreeWidget* view, const QString& text) {
  int count = view->topLevelItemCount();
  int at = 0;
  while (at < count && QString::compare(view->topLevelItem(at)->text(0), text, Qt::CaseInsensitive) <= 0) ++at;
  return at;
}

// A row's item data, kept with its first cell, and each cell's image index.
constexpr int kRowParamRole = Qt::UserRole;
constexpr int kRowImageRole = Qt::UserRole + 1;
const char* const kImageListProperty = platform::ui::kListViewImagesProperty;

// The cell's text aligned as its column's format says.
static void AlignCell(QTreeWidget* view, QTreeWidgetItem* row, int column) {
  const int justify = view->headerItem()->data(column, Qt::UserRole).toInt() & LVCFMT_JUSTIFYMASK;
  const Qt::Alignment horizontal = justify == LVCFMT_RIGHT ? Qt::AlignRight : justify == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
  row->setTextAlignment(column, horizontal | Qt::AlignVCenter);
}

// The column's format (its caption's and cells' alignment, its sort mark) as the header keeps it.
static void SetColumnFormat(QTreeWidget* view, int column, int format) {
  view->headerItem()->setData(column, Qt::UserRole, format);
  const int justify = format & LVCFMT_JUSTIFYMASK;
  view->headerItem()->setTextAlignment(
      column, (justify == LVCFMT_RIGHT ? Qt::AlignRight : justify == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
  for (int row = 0; row < view->topLevelItemCount(); ++row) AlignCell(view, view->topLevelItem(row), column);
}

// Puts the item data (first cell only), the image and the check box of the item into the cell, as its
// mask says. The program decides a box's state: the row takes no tick of its own from a click.
static void SetCellImageAndState(QTreeWidget* view, QTreeWidgetItem* row, const LVITEMW& item) {
  const int column = item.iSubItem;
  if (column < 0) return;
  if ((item.mask & LVIF_PARAM) && column == 0) row->setData(0, kRowParamRole, QVariant(qlonglong(item.lParam)));
  if (item.mask & LVIF_IMAGE) {
    row->setData(column, kRowImageRole, item.iImage);
    auto images = reinterpret_cast<HIMAGELIST>(view->property(kImageListProperty).value<quintptr>());
    row->setIcon(column, platform::ui::ImageListIcon(images, item.iImage));
  }
  if ((item.mask & LVIF_STATE) && (item.stateMask & LVIS_STATEIMAGEMASK)) {
    const UINT box = (item.state & LVIS_STATEIMAGEMASK) >> 12;
    if (box == 0) row->setData(column, Qt::CheckStateRole, QVariant());
    else row->setCheckState(column, box == 2 ? Qt::Checked : Qt::Unchecked);
  }
}

// The list view's messages (report view).
static LRESULT ListViewProcessing(HWND__* w, QTreeWidget* view, UINT message, WPARAM wParam, LPARAM lParam) {
  int count = view->topLevelItemCount();
  int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
  switch (message) {
    case LVM_SETIMAGELIST: {
      if (wParam != LVSIL_SMALL) return 0;
      auto before = view->property(kImageListProperty).value<quintptr>();
      auto images = reinterpret_cast<HIMAGELIST>(lParam);
      view->setProperty(kImageListProperty, QVariant::fromValue(reinterpret_cast<quintptr>(images)));
      if (QSize size = platform::ui::ImageListSize(images); size.isValid()) view->setIconSize(size);
      return static_cast<LRESULT>(before);
    }
    case LVM_SETITEMW: {
      auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      if (!item || item->iItem < 0 || item->iItem >= count) return FALSE;
      QTreeWidgetItem* row = view->topLevelItem(item->iItem);
      if (item->iSubItem < 0) return FALSE;
      if ((item->mask & LVIF_TEXT) && item->pszText) {
        row->setText(item->iSubItem, QString::fromWCharArray(item->pszText));
        AlignCell(view, row, item->iSubItem);
      }
      SetCellImageAndState(view, row, *item);
      return TRUE;
    }
    case LVM_GETITEMW: {
      auto* item = reinterpret_cast<LVITEMW*>(lParam);
      if (!item || item->iItem < 0 || item->iItem >= count) return FALSE;
      QTreeWidgetItem* row = view->topLevelItem(item->iItem);
      if (item->mask & LVIF_PARAM) item->lParam = static_cast<LPARAM>(row->data(0, kRowParamRole).toLongLong());
      const int column = std::max(item->iSubItem, 0);
      if (item->mask & LVIF_IMAGE)
        item->iImage = row->data(column, kRowImageRole).isValid() ? row->data(column, kRowImageRole).toInt() : -1;
      if (item->mask & LVIF_STATE) {
        const QVariant box = row->data(column, Qt::CheckStateRole);
        item->state = (item->state & ~LVIS_STATEIMAGEMASK) |
                      (!box.isValid() ? 0u : INDEXTOSTATEIMAGEMASK(box.toInt() == Qt::Checked ? 2 : 1));
      }
      if ((item->mask & LVIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        std::wstring text = row->text(item->iSubItem).toStdWString();
        size_t n = std::min(text.size(), static_cast<size_t>(item->cchTextMax - 1));
        text.copy(item->pszText, n);
        item->pszText[n] = 0;
      }
      return TRUE;
    }
    case LVM_GETITEMCOUNT:
      return count;
    case LVM_DELETEALLITEMS:
      view->clear();
      return TRUE;
    case LVM_DELETEITEM:
      if (index < 0 || index >= count) return FALSE;
      delete view->takeTopLevelItem(index);
      return TRUE;
    case LVM_GETSELECTEDCOUNT:
      return static_cast<LRESULT>(view->selectedItems().size());
    case LVM_GETNEXTITEM: {
      if (!(lParam & LVNI_SELECTED)) return index + 1 < count ? index + 1 : -1;
      for (int row = std::max(index + 1, 0); row < count; ++row)
        if (view->topLevelItem(row)->isSelected()) return row;
      return -1;
    }
    case LVM_SORTITEMSEX: {
      auto compare = reinterpret_cast<PFNLVCOMPARE>(lParam);
      if (!compare) return FALSE;
      // The comparison sees the rows' indexes as they were before the sort; the rows move whole, with
      // their selection.
      std::vector<int> order(static_cast<size_t>(count));
      for (int row = 0; row < count; ++row) order[static_cast<size_t>(row)] = row;
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(a, b, static_cast<LPARAM>(wParam)) < 0; });
      std::vector<QTreeWidgetItem*> rows;
      std::vector<bool> selected;
      for (int row = 0; row < count; ++row) {
        rows.push_back(view->topLevelItem(row));
        selected.push_back(rows.back()->isSelected());
      }
      QSignalBlocker quiet(view);
      while (view->topLevelItemCount() > 0) view->takeTopLevelItem(0);
      for (int row : order) view->addTopLevelItem(rows[static_cast<size_t>(row)]);
      for (int row : order) rows[static_cast<size_t>(row)]->setSelected(selected[static_cast<size_t>(row)]);
      return TRUE;
    }
    case LVM_SETCOLUMNW: {
      auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
      if (!column || index < 0 || index >= view->columnCount()) return FALSE;
      if (column->mask & LVCF_TEXT) view->headerItem()->setText(index, column->pszText ? QString::fromWCharArray(column->pszText) : QString());
      if (column->mask & LVCF_WIDTH) view->setColumnWidth(index, column->cx);
      if (column->mask & LVCF_FMT) {
        SetColumnFormat(view, index, column->fmt);
        // The header shows one sort mark: this column's, or none once the marked column loses its mark.
        QHeaderView* header = view->header();
        if (column->fmt & (HDF_SORTUP | HDF_SORTDOWN)) {
          header->setSortIndicator(index, (column->fmt & HDF_SORTUP) ? Qt::AscendingOrder : Qt::DescendingOrder);
          header->setSortIndicatorShown(true);
        } else if (header->sortIndicatorSection() == index) {
          header->setSortIndicatorShown(false);
        }
      }
      return TRUE;
    }
    case LVM_GETCOLUMNW: {
      auto* column = reinterpret_cast<LVCOLUMNW*>(lParam);
      if (!column || index < 0 || index >= view->columnCount()) return FALSE;
      if (column->mask & LVCF_FMT) column->fmt = view->headerItem()->data(index, Qt::UserRole).toInt();
      if (column->mask & LVCF_WIDTH) column->cx = view->columnWidth(index);
      if ((column->mask & LVCF_TEXT) && column->pszText && column->cchTextMax > 0) {
        std::wstring text = view->headerItem()->text(index).toStdWString();
        size_t n = std::min(text.size(), static_cast<size_t>(column->cchTextMax - 1));
        text.copy(column->pszText, n);
        column->pszText[n] = 0;
      }
      return TRUE;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
      return 0;  // rows are always selected whole
    case LVM_GETCOLUMNWIDTH:
      return index >= 0 && index < view->columnCount() ? view->columnWidth(index) : 0;
    case LVM_INSERTCOLUMNW: {
      auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
      if (!column) return -1;
      int columns = view->columnCount();
      if (index < 0 || index > columns) index = columns;
      QStringList labels;
      for (int i = 0; i < columns; ++i) labels << view->headerItem()->text(i);
      labels.insert(index, (column->mask & LVCF_TEXT) && column->pszText ? QString::fromWCharArray(column->pszText) : QString());
      view->setColumnCount(columns + 1);
      view->setHeaderLabels(labels);
      if (column->mask & LVCF_WIDTH) {
        // A column takes the width it is given, however narrow (an icon's column).
        if (column->cx > 0 && column->cx < view->header()->minimumSectionSize()) view->header()->setMinimumSectionSize(column->cx);
        view->setColumnWidth(index, column->cx);
      }
      // The formats of the columns after it move along with their captions.
      for (int i = columns; i > index; --i) view->headerItem()->setData(i, Qt::UserRole, view->headerItem()->data(i - 1, Qt::UserRole));
      SetColumnFormat(view, index, (column->mask & LVCF_FMT) ? column->fmt : LVCFMT_LEFT);
      return index;
    }
    case LVM_INSERTITEMW: {
      auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      if (!item) return -1;
      int at = item->iItem < 0 || item->iItem > count ? count : item->iItem;
      auto* row = new QTreeWidgetItem();
      row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
      if ((item->mask & LVIF_TEXT) && item->pszText) row->setText(0, QString::fromWCharArray(item->pszText));
      LVITEMW first = *item;
      first.iSubItem = 0;
      SetCellImageAndState(view, row, first);
      if (view->columnCount() > 0) AlignCell(view, row, 0);
      if (w->style & LVS_SORTASCENDING) at = SortedRowPosition(view, row->text(0));
      view->insertTopLevelItem(at, row);
      return at;
    }
    case LVM_SETITEMTEXTW: {
      auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      if (!item || index < 0 || index >= count || item->iSubItem < 0) return FALSE;
      view->topLevelItem(index)->setText(item->iSubItem, item->pszText ? QString::fromWCharArray(item->pszText) : QString());
      AlignCell(view, view->topLevelItem(index), item->iSubItem);
      return TRUE;
    }
    case LVM_GETITEMTEXTW: {
      auto* item = reinterpret_cast<LVITEMW*>(lParam);
      if (!item || !item->pszText || item->cchTextMax <= 0 || index < 0 || index >= count) return 0;
      std::wstring text = view->topLevelItem(index)->text(item->iSubItem).toStdWString();
      size_t n = std::min(text.size(), static_cast<size_t>(item->cchTextMax - 1));
      text.copy(item->pszText, n);
      item->pszText[n] = 0;
      return static_cast<LRESULT>(n);
    }
  }
  return 0;
}

LRESULT platform::ui::DefaultProcessing(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND__* w = LiveWindow(window);
  if (!w || !w->widget) return 0;
  auto* button = qobject_cast<QAbstractButton*>(w->widget);
  auto* edit = qobject_cast<QLineEdit*>(w->widget);
  auto* lines = qobject_cast<QPlainTextEdit*>(w->widget);
  auto* list = qobject_cast<QListWidget*>(w->widget);
  if (LRESULT answer = 0; CommonControlProcessing(window, message, wParam, lParam, answer)) return answer;
  // The list messages; texts, fonts and the rest as for every window.
  if (list && ((message >= LB_ADDSTRING && message <= LB_GETCOUNT) || message == LB_ITEMFROMPOINT))
    return ListBoxProcessing(w, list, message, wParam, lParam);
  if (auto* view = qobject_cast<QTreeWidget*>(w->widget); view && message >= 0x1000 && message < 0x1100)
    return ListViewProcessing(w, view, message, wParam, lParam);
  switch (message) {
    case WM_SETTEXT: {
      w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      QString text = QString::fromStdWString(w->text);
      if (w->kind == HWND__::Dialog) w->widget->setWindowTitle(text);
      else if (button) button->setText(text);
      else if (edit) edit->setText(text);
      else if (lines) {
        // The program's text is not held to the limit of what the user types.
        lines->setProperty(kEditSettingText, true);
        lines->setPlainText(FromWindowsLines(w->text));
        lines->setProperty(kEditSettingText, false);
      }
      else if (auto* group = qobject_cast<QGroupBox*>(w->widget)) group->setTitle(WithoutMnemonics(w->text));
      else w->widget->update();
      return TRUE;
    }
    case WM_GETTEXTLENGTH:
      if (edit) w->text = edit->text().toStdWString();
      if (lines) EditLinesText(w, lines);
      return static_cast<LRESULT>(w->text.size());
    case WM_GETTEXT:
      if (edit) w->text = edit->text().toStdWString();
      if (lines) EditLinesText(w, lines);
      if (!lParam || wParam == 0) return 0;
      return static_cast<LRESULT>(CopyText(w->text, reinterpret_cast<LPWSTR>(lParam), wParam));
    case BM_GETCHECK:
      return button && button->isCheckable() && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
      if (button && button->isCheckable()) button->setChecked(wParam == BST_CHECKED);
      return 0;
    case BM_CLICK:
      if (button) button->click();
      return 0;
    case STM_SETIMAGE: {
      if (w->kind != HWND__::Picture || wParam != IMAGE_BITMAP) return 0;
      HBITMAP old = w->image;
      w->image = reinterpret_cast<HBITMAP>(lParam);
      w->widget->update();
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_SETICON: {
      // Icons are bitmaps here: the picture shows the icon like a bitmap set with STM_SETIMAGE.
      auto* icon = reinterpret_cast<HGDIOBJ__*>(wParam);
      if (w->kind != HWND__::Picture || (icon && icon->kind != HGDIOBJ__::Bitmap)) return 0;
      HBITMAP old = w->image;
      w->image = reinterpret_cast<HBITMAP>(icon);
      w->widget->update();
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
      return reinterpret_cast<LRESULT>(w->image);
    case WM_SETFONT: {
      auto* font = reinterpret_cast<HFONT>(wParam);
      w->font = font;
      if (font && font->kind == HGDIOBJ__::Font) w->widget->setFont(font->font);
      if (lParam) w->widget->update();
      return 0;
    }
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(w->font);
    case EM_GETLINECOUNT:
      return lines ? lines->document()->blockCount() : 1;
    case EM_LIMITTEXT:
      if (edit) edit->setMaxLength(wParam ? static_cast<int>(wParam) : 32767);
      if (lines) lines->setProperty(kEditTextLimit, wParam ? static_cast<int>(wParam) : 32767);
      return 0;
    case EM_SETSEL: {
      if (lines) {
        // Positions in the toolkit's text (one character between lines).
        QTextCursor cursor = lines->textCursor();
        const int length = static_cast<int>(lines->toPlainText().size());
        int start = static_cast<int>(static_cast<LONG_PTR>(wParam));
        int end = static_cast<int>(lParam);
        if (start < 0) {
          cursor.clearSelection();
        } else {
          if (end < 0 || end > length) end = length;
          start = std::min(start, length);
          if (end < start) std::swap(start, end);
          cursor.setPosition(start);
          cursor.setPosition(end, QTextCursor::KeepAnchor);
        }
        lines->setTextCursor(cursor);
        return 0;
      }
      if (!edit) return 0;
      int start = static_cast<int>(static_cast<LONG_PTR>(wParam));
      int end = static_cast<int>(lParam);
      int length = static_cast<int>(edit->text().size());
      if (start < 0) {
        edit->deselect();
        return 0;
      }
      if (end < 0 || end > length) end = length;
      start = std::min(start, length);
      if (end < start) std::swap(start, end);
      edit->setSelection(start, end - start);
      return 0;
    }
    case EM_GETSEL: {
      if (lines) {
        const QTextCursor cursor = lines->textCursor();
        return MAKELPARAM(cursor.selectionStart(), cursor.selectionEnd());
      }
      if (!edit) return 0;
      int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
      int end = edit->hasSelectedText() ? edit->selectionEnd() : start;
      return MAKELPARAM(start, end);
    }
    case WM_CLEAR:
      // Only the selection: QLineEdit::del would take the next character without one.
      if (edit && edit->hasSelectedText()) edit->del();
      if (lines) lines->textCursor().removeSelectedText();
      return 0;
    case WM_SETICON: {
      // The window keeps showing the icon; the caller still owns the handle.
      auto* icon = reinterpret_cast<HGDIOBJ__*>(lParam);
      if (w->kind == HWND__::Dialog && icon && icon->kind == HGDIOBJ__::Bitmap)
        w->widget->setWindowIcon(QIcon(QPixmap::fromImage(icon->image)));
      return 0;
    }
    case EM_SHOWBALLOONTIP: {
      // EDITBALLOONTIP: cbStruct, then title, text and icon.
      struct Tip {
        DWORD size;
        LPCWSTR title;
        LPCWSTR text;
        INT icon;
      };
      auto* tip = reinterpret_cast<const Tip*>(lParam);
      if (!edit || !tip || !tip->text) return FALSE;
      w->hasBalloon = true;
      w->balloonTitle = tip->title ? tip->title : L"";
      w->balloonText = tip->text;
      w->balloonIcon = tip->icon;
      QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), QString::fromWCharArray(tip->text), edit);
      // As on Windows, the balloon goes when the user types: it spoke of the text being replaced (and
      // would stand over the next field meanwhile).
      QObject::connect(edit, &QLineEdit::textEdited, edit, [] { QToolTip::hideText(); }, Qt::SingleShotConnection);
      return TRUE;
    }
    case WM_CLOSE:
      // The dialog's default: the close box is Cancel.
      if (w->kind == HWND__::Dialog)
        return platform::ui::CallProc(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return 0;
  }
  return 0;
}

namespace platform::ui {
namespace {

// PostMessageW and FindWindowW of the layer ask here first (MessagesInternal.h).
bool PostToOwnWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL& result) {
  const uint64_t serial = WindowSerial(window);
  if (serial == 0) return false;
  Dispatcher* dispatcher = g_dispatcher.load();
  if (!dispatcher) {
    result = Fail(ERROR_INVALID_WINDOW_HANDLE);
    return true;
  }
  {
    PostedQueue& queue = ThePosted();
    std::lock_guard<std::mutex> guard(queue.lock);
    Posted posted{};
    posted.message.hwnd = window;
    posted.message.message = message;
    posted.message.wParam = wParam;
    posted.message.lParam = lParam;
    posted.serial = serial;
    queue.messages.push_back(posted);
  }
  PostToDispatcher(dispatcher, new PostedMessage);
  result = TRUE;
  return true;
}

// The screen metrics of GetSystemMetrics: the primary screen, every screen joined, and the frame and
// caption of a top-level window as the interface's style draws them.
bool ScreenMetric(int index, int& value) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect primary = screen ? screen->geometry() : QRect(0, 0, 800, 600);
  const QRect virtualScreen = screen ? screen->virtualGeometry() : primary;
  switch (index) {
    case SM_CXSCREEN: value = primary.width(); return true;
    case SM_CYSCREEN: value = primary.height(); return true;
    case SM_XVIRTUALSCREEN: value = virtualScreen.left(); return true;
    case SM_YVIRTUALSCREEN: value = virtualScreen.top(); return true;
    case SM_CXVIRTUALSCREEN: value = virtualScreen.width(); return true;
    case SM_CYVIRTUALSCREEN: value = virtualScreen.height(); return true;
    case SM_CXFRAME:
    case SM_CYFRAME: value = QApplication::style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth); return true;
    case SM_CYCAPTION: value = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight); return true;
    default: return false;
  }
}

HWND FindOwnWindow(LPCWSTR className, LPCWSTR) {
  if (className && std::wstring(className) == L"Shell_TrayWnd" && g_hasTaskbar) return &g_taskbar;
  return nullptr;
}

const bool g_hooked = [] {
  platform::UiWindowHooks hooks;
  hooks.post = PostToOwnWindow;
  // Every window belongs to the UI thread, which is the one whose id is asked for.
  hooks.owner = [](HWND window, DWORD& thread, DWORD& process) {
    if (!LiveWindow(window)) return false;
    thread = GetCurrentThreadId();
    process = GetCurrentProcessId();
    return true;
  };
  hooks.find = FindOwnWindow;
  hooks.destroy = DestroyOwnDialog;
  hooks.take = [](HWND window, UINT min, UINT max, MSG& out) {
    return TakePostedFor(window, min, max, out);
  };
  // MessageBeep may come from any thread; the beep is sounded on the UI thread.
  hooks.beep = [](UINT) {
    if (QCoreApplication* application = QCoreApplication::instance())
      QMetaObject::invokeMethod(application, [] { QApplication::beep(); }, Qt::QueuedConnection);
  };
  hooks.isUiThread = [] {
    const DWORD thread = g_uiThread.load();
    return thread != 0 && thread == GetCurrentThreadId();
  };
  hooks.pump = [](DWORD maxWaitMs) { ProcessEvents(maxWaitMs); };
  hooks.wake = [](DWORD thread) {
    Dispatcher* dispatcher = g_dispatcher.load();
    if (dispatcher && thread == g_uiThread.load()) PostToDispatcher(dispatcher, new WakeEvent);
  };
  hooks.metric = ScreenMetric;
  platform::SetUiWindowHooks(hooks);
  return true;
}();

}  // namespace
}  // namespace platform::ui

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, void*) {
  HWND__* w = LiveWindow(window);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  auto found = w->timers.find(id);
  if (found != w->timers.end()) platform::ui::DropTimer(found->second);
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(static_cast<int>(elapse));
  QObject::connect(timer.get(), &QTimer::timeout, [window, id] {
    const uint64_t serial = platform::ui::WindowSerial(window);
    if (serial != 0 && window->pendingTimers.insert(id).second)
      platform::ui::PostToDispatcher(platform::ui::g_dispatcher.load(),
                                     new platform::ui::TimerElapsed(window, serial, id));
  });
  timer->start();
  w->timers[id] = std::move(timer);
  return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  HWND__* w = LiveWindow(window);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  auto found = w->timers.find(id);
  if (found == w->timers.end()) return FALSE;
  platform::ui::DropTimer(found->second);
  w->timers.erase(found);
  return TRUE;
}


