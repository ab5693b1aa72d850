// The popup window and its drawing helpers over Qt.
#include "win_popup.h"

#include <QCursor>
#include <QGuiApplication>
#include <QVariant>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <optional>

#include "WindowsInternal.h"

namespace platform::ui {
namespace {

// Puts frameless popup windows on the screen and gives Win32-style callers the calls to draw in
// them, over Qt. CreatePopupWindow ties a handle record to a PopupWidget, which passes mouse
// events to the record's procedure and paint events to its painter. The device context made for a
// paint carries the QPainter that the drawing functions at the end draw through. The screen
// queries answer from Qt too, except that GetCursorPos prefers the position held here while one is
// set.
std::optional<POINT> g_testCursor;

// Packs the position as Win32 mouse messages carry it, x in the low 16 bits and y in the high 16:
// (5, 2) becomes 0x00020005.
LPARAM ClientPosition(QMouseEvent* e) {
  QPoint at = e->position().toPoint();
  return MAKELPARAM(at.x(), at.y());
}

class PopupWidget : public QWidget {
 public:
  explicit PopupWidget(HWND window)
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_window(window) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without tracking, Qt reports moves only while a button is held, and hovering would send no
    // WM_MOUSEMOVE.
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!m_window->painter) return;
    // The context lives on the stack and points at the local painter, so neither may be kept once
    // Paint has returned.
    HDC__ dc;
    dc.painter = &painter;
    dc.widget = this;
    dc.bkMode = TRANSPARENT;
    RECT client = {0, 0, width(), height()};
    m_window->painter->Paint(m_window, &dc, client);
  }
  void mouseMoveEvent(QMouseEvent* e) override { CallProc(m_window, WM_MOUSEMOVE, 0, ClientPosition(e)); }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) CallProc(m_window, WM_LBUTTONDOWN, 1, ClientPosition(e));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) CallProc(m_window, WM_LBUTTONUP, 0, ClientPosition(e));
  }
  void leaveEvent(QEvent*) override { CallProc(m_window, WM_MOUSELEAVE, 0, 0); }

 private:
  HWND m_window;
};

}  // namespace

HWND CreatePopupWindow(const RECT& screen, DLGPROC proc, LONG_PTR data) {
  // An empty or inverted rectangle is refused here, so the widget below is at least 1 x 1.
  if (!proc || screen.right <= screen.left || screen.bottom <= screen.top) return nullptr;
  EnsureApplication();
  auto* window = new HWND__(HWND__::Dialog);
  window->proc = proc;
  window->userData = data;
  window->exStyle = WS_EX_TOPMOST;
  auto* widget = new PopupWidget(window);
  window->widget = widget;
  AddWindow(window);
  widget->setGeometry(screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top);
  widget->show();
  return window;
}

BOOL DestroyPopupWindow(HWND window) {
  HWND__* w = LiveWindow(window);
  // The cast limits this to handles made by CreatePopupWindow; a dialog's handle gets FALSE and
  // stays as it is.
  if (!w || !dynamic_cast<PopupWidget*>(w->widget)) return FALSE;
  RemoveWindow(w);
  w->widget->hide();
  // The deletion waits for the event loop, because this call may come from one of the widget's own
  // event handlers.
  w->widget->deleteLater();
  delete w;
  return TRUE;
}

BOOL SetWindowAlpha(HWND window, BYTE alpha) {
  HWND__* w = LiveWindow(window);
  if (!w || !w->widget) return FALSE;
  // Kept as an integer so that WindowAlpha returns exactly what was set: 128 comes back as 128,
  // with no rounding through an opacity.
  w->widget->setProperty("tarvoAlpha", static_cast<int>(alpha));
  // The offscreen screen of the tests has no opacity; the value is kept all the same.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->widget->setWindowOpacity(alpha / 255.0);
  return TRUE;
}

// -1 means there is no such window; a window whose alpha was never set counts as opaque, 255.
int WindowAlpha(HWND window) {
  HWND__* w = LiveWindow(window);
  if (!w || !w->widget) return -1;
  QVariant alpha = w->widget->property("tarvoAlpha");
  return alpha.isValid() ? alpha.toInt() : 255;
}

namespace test {
void SetCursorPos(const POINT* screen) {
  if (screen) g_testCursor = *screen;
  else g_testCursor.reset();
}
}  // namespace test

}  // namespace platform::ui

BOOL SystemParametersInfoW(UINT action, UINT, void* pvParam, UINT) {
  if (action != SPI_GETWORKAREA || !pvParam) return FALSE;
  RECT work{};
  GetWindowRect(GetDesktopWindow(), &work);
  if (HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr)) {
    RECT bar{}, rest{};
    GetWindowRect(taskbar, &bar);
    // A full-width bar 40 high at the bottom of a 1920 x 1080 desktop leaves 1920 x 1040.
    // SubtractRect returns FALSE when nothing remains, and then the whole desktop is kept.
    if (SubtractRect(&rest, &work, &bar)) work = rest;
  } else {
    // The desktop's own panels (a notification area, a task bar) keep their room: the window manager
    // leaves it out of the screen's available area.
    platform::ui::EnsureApplication();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect free = screen->availableGeometry();
      // QRect::right() is left + width - 1, while a RECT's right edge lies one past the last
      // pixel, hence the sums.
      const RECT available = {free.left(), free.top(), free.left() + free.width(), free.top() + free.height()};
      const RECT both = {std::max(work.left, available.left), std::max(work.top, available.top),
                         std::min(work.right, available.right), std::min(work.bottom, available.bottom)};
      // When the two areas do not overlap, the desktop's rectangle stands, so the caller does not
      // get an inverted one.
      if (both.right > both.left && both.bottom > both.top) work = both;
    }
  }
  *static_cast<RECT*>(pvParam) = work;
  return TRUE;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  if (platform::ui::g_testCursor) {
    *point = *platform::ui::g_testCursor;
    return TRUE;
  }
  platform::ui::EnsureApplication();
  QPoint at = QCursor::pos();
  *point = {at.x(), at.y()};
  return TRUE;
}

int DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format) {
  if (!dc || !dc->painter || !text || !rect) return 0;
  // A negative length means the text runs to its terminating null; otherwise exactly length
  // characters are taken.
  QString s = length < 0 ? QString::fromWCharArray(text) : QString::fromWCharArray(text, length);
  int flags = (format & DT_RIGHT) ? Qt::AlignRight : (format & DT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
  flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop;
  if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  if (format & DT_SINGLELINE) flags |= Qt::TextSingleLine;
  QPainter* p = dc->painter;
  p->save();
  if (dc->font && dc->font->kind == HGDIOBJ__::Font) p->setFont(dc->font->font);
  else if (dc->widget) p->setFont(dc->widget->font());
  p->setPen(platform::ui::ToQColor(dc->textColor));
  QRect box(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  QRect used;
  p->drawText(box, flags, s, &used);
  platform::ui::NoteDrawnText(*p, used, box, s);
  p->restore();
  return used.height();
}

BOOL DrawTransparentBitmap(HDC dc, int x, int y, int width, int height, HBITMAP bitmap, int sourceX, int sourceY,
                           COLORREF transparent) {
  if (!dc || !dc->painter || !bitmap || bitmap->kind != HGDIOBJ__::Bitmap || width <= 0 || height <= 0) return FALSE;
  QImage part = bitmap->image.copy(sourceX, sourceY, width, height).convertToFormat(QImage::Format_ARGB32);
  const QRgb key = qRgb(GetRValue(transparent), GetGValue(transparent), GetBValue(transparent));
  for (int py = 0; py < part.height(); ++py) {
    auto* line = reinterpret_cast<QRgb*>(part.scanLine(py));
    for (int px = 0; px < part.width(); ++px) {
      // The alpha byte is masked off on both sides, so colour alone decides; a match becomes 0,
      // fully transparent, and drawImage leaves the background there.
      if ((line[px] & 0x00FFFFFF) == (key & 0x00FFFFFF)) line[px] = 0;
    }
  }
  dc->painter->drawImage(QPoint(x, y), part);
  return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT) {
  auto* object = static_cast<HGDIOBJ>(icon);
  if (!dc || !dc->painter || !object || object->kind != HGDIOBJ__::Bitmap) return FALSE;
  // A width or height of zero or less stands for the image's own; each is decided separately.
  QRect box(x, y, width > 0 ? width : object->image.width(), height > 0 ? height : object->image.height());
  dc->painter->drawImage(box, object->image);
  return TRUE;
}
