// Device contexts and drawing objects over QPainter and QImage.
#include <QBrush>
#include <QByteArray>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <algorithm>
#include <cstring>

#include "WindowsInternal.h"
#include "win_shellicons.h"
#include "win_error.h"
#include "win_resource.h"

namespace {

// Carries GDI calls out on Qt: a context holds a painter and the selected objects, and an object
// holds its colour, font or image. Pictures come from resource bytes through DecodePicture and
// become bitmap or icon objects. Controls are painted by wrapping the painter at hand in a context
// on the stack and passing it to window procedures or paint handlers, which draw with the same GDI
// functions as the program. A memory context instead owns a painter on its selected bitmap, and
// that painter must end before the context changes bitmap or goes. Created objects belong to the
// caller until DeleteObject; the stock pen and brush are shared statics.
HGDIOBJ__* Object(HGDIOBJ object, HGDIOBJ__::Kind kind) {
  return object && object->kind == kind ? object : nullptr;
}

// Right and bottom lie outside the rectangle, as in GDI: {10, 20, 110, 70} becomes 100 by 50 at
// (10, 20).
QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// A DIB resource lacks the file header that image readers expect.
QByteArray WithFileHeader(const BYTE* dib, size_t size) {
  // The fields read below belong to the 40-byte BITMAPINFOHEADER; anything shorter cannot hold
  // them.
  if (size < 40) return QByteArray();
  DWORD headerSize, colours, compression;
  WORD bits;
  std::memcpy(&headerSize, dib, 4);
  std::memcpy(&bits, dib + 14, 2);
  std::memcpy(&compression, dib + 16, 4);
  std::memcpy(&colours, dib + 32, 4);
  // A colour count of zero means the full table for pixels of up to 8 bits, so 4 bits give 16
  // entries; deeper pixels then have no table.
  DWORD palette = colours ? colours : (bits <= 8 ? (1u << bits) : 0);
  // The offset of the pixels counts the 14-byte file header, the info header, four bytes for each
  // palette entry and, for bit-field compression after a 40-byte header, three 4-byte masks. An
  // 8-bit picture with a count of zero gives 14 + 40 + 256 * 4 = 1078.
  DWORD offset = 14 + headerSize + palette * 4 + (compression == 3 && headerSize == 40 ? 12 : 0);
  DWORD total = static_cast<DWORD>(14 + size);
  // The bytes start as zeros, which leaves the reserved fields between the size and the offset at
  // zero.
  QByteArray bytes(14, 0);
  bytes[0] = 'B', bytes[1] = 'M';
  std::memcpy(bytes.data() + 2, &total, 4);
  std::memcpy(bytes.data() + 10, &offset, 4);
  bytes.append(reinterpret_cast<const char*>(dib), static_cast<qsizetype>(size));
  return bytes;
}

// The result points into the module's own resource data and is not to be freed. The size is
// written only when the resource is found, so callers set it to 0 first.
const BYTE* ResourceBytes(HINSTANCE module, LPCWSTR name, LPCWSTR type, DWORD& size) {
  HRSRC found = FindResourceW(module, name, type);
  if (!found) return nullptr;
  size = SizeofResource(module, found);
  return static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
}

}  // namespace

namespace platform::ui {

// One pen serves all callers. DeleteObject knows it by its address and leaves it alone.
HPEN StockPen() {
  static HGDIOBJ__ pen(HGDIOBJ__::Pen);  // black, 1 pixel
  return &pen;
}

HBRUSH StockBrush() {
  // The constructor takes just the kind, so the lambda sets the colour before the static is
  // initialised, once.
  static HGDIOBJ__ brush = [] {
    HGDIOBJ__ white(HGDIOBJ__::Brush);
    white.color = 0xFFFFFF;
    return white;
  }();
  return &brush;
}

namespace {

// A drawing (an SVG document, which begins with "<" after any blanks) rendered at the size it names,
// on a transparent ground.
bool IsDrawing(const BYTE* data, size_t size) {
  size_t i = 0;
  while (i < size && (data[i] == ' ' || data[i] == '\n' || data[i] == '\r' || data[i] == '\t')) ++i;
  return i < size && data[i] == '<';
}

bool RenderDrawing(const BYTE* data, size_t size, QImage& image) {
  // fromRawData does not copy, so the caller's bytes must stay in place while the renderer is
  // built.
  QSvgRenderer renderer(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const QSize extent = renderer.defaultSize();
  // The document names its own size, so the limit bounds the memory it can ask for: 4096 by 4096
  // pixels at 4 bytes is 64 MB. A size with no area is refused as well.
  if (!renderer.isValid() || extent.isEmpty() || extent.width() > 4096 || extent.height() > 4096) return false;
  image = QImage(extent, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and a drawing need not cover them all.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return true;
}

// The picture of the bytes: a drawing, a file format Qt reads (PNG, BMP, JPEG...) or a DIB.
bool DecodePicture(const void* bytes, size_t size, QImage& image) {
  if (!bytes || size == 0) return false;
  auto* data = static_cast<const BYTE*>(bytes);
  // A drawing is settled here, whether or not it renders; the image readers are not tried after
  // it.
  if (IsDrawing(data, size)) return RenderDrawing(data, size, image);
  if (image.loadFromData(data, static_cast<int>(size))) return true;
  // Bytes that no reader recognised are tried as a DIB whose file header is missing, and the
  // format is named so that Qt does not have to detect it.
  QByteArray withHeader = WithFileHeader(data, size);
  return !withHeader.isEmpty() && image.loadFromData(withHeader, "BMP");
}

}  // namespace

HBITMAP CreateBitmapFromImageData(const void* bytes, size_t size) {
  QImage image;
  if (!DecodePicture(bytes, size, image)) return nullptr;
  auto* bitmap = new HGDIOBJ__(HGDIOBJ__::Bitmap);
  // A drawing is a 32-bit picture with its transparency, as the item pictures of menus and the pictures
  // of newer systems are; a file's or a DIB's pixels are opaque.
  const bool drawing = IsDrawing(static_cast<const BYTE*>(bytes), size);
  bitmap->image = image.convertToFormat(drawing ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  return bitmap;
}

// An icon is an object of the Bitmap kind, so functions that ask for a bitmap accept it and
// DestroyIcon can share DeleteObject.
HICON CreateIconFromImageData(const void* bytes, size_t size) {
  QImage image;
  if (!DecodePicture(bytes, size, image)) return nullptr;
  // An icon keeps its transparency: it is drawn over whatever lies beneath it.
  auto* icon = new HGDIOBJ__(HGDIOBJ__::Bitmap);
  icon->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return icon;
}

HBITMAP ScaleBitmap(HBITMAP bitmap, int width, int height) {
  HGDIOBJ__* source = Object(bitmap, HGDIOBJ__::Bitmap);
  // The source stays untouched and remains the caller's; the result is a second object to be
  // deleted on its own.
  if (!source || width <= 0 || height <= 0) return nullptr;
  auto* scaled = new HGDIOBJ__(HGDIOBJ__::Bitmap);
  scaled->image = source->image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return scaled;
}

void EraseDialogBackground(HWND dialog, QPainter& painter) {
  // The context lives on the stack and borrows the painter, so a procedure may use it only until
  // its message returns.
  HDC__ dc;
  dc.painter = &painter;
  dc.widget = dialog->widget;
  // A result other than zero means the procedure has erased the ground itself. Otherwise the
  // default processing asks it for a brush with WM_CTLCOLORDLG and fills.
  if (CallProc(dialog, WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0)) return;
  DefWindowProcW(dialog, WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0);
}

// Paints in layers: first the ground, then either the paint handler's drawing, a picture or the
// text. The ground comes first even for a handler, which can therefore draw only what differs from
// it.
void PaintStatic(HWND control, QPainter& painter) {
  HDC__ dc;
  dc.painter = &painter;
  dc.widget = control->widget;
  dc.bkMode = TRANSPARENT;
  RECT client = {0, 0, control->widget->width(), control->widget->height()};
  if (control->windowClass) {
    // A window of a registered class erases with the class's brush.
    if (control->windowClass->background) FillRect(&dc, &client, control->windowClass->background);
  } else {
    // The parent may also set colours on the context while it answers; the text colour is read
    // back from it further down, so this call must come before the text is drawn.
    auto brush = reinterpret_cast<HBRUSH>(
        CallProc(control->parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(&dc), reinterpret_cast<LPARAM>(control)));
    // Without a brush from the parent a static shows the button face, as its default handling gives.
    if (brush) FillRect(&dc, &client, brush);
    else painter.fillRect(ToQRect(client), control->widget->palette().button());
  }
  if (control->painter) {
    control->painter->Paint(control, &dc, client);
    return;
  }
  if (control->windowClass) return;  // the default processing draws no text
  if (control->kind == HWND__::Picture) {
    if (HGDIOBJ__* bitmap = Object(control->image, HGDIOBJ__::Bitmap)) painter.drawImage(0, 0, bitmap->image);
    return;
  }
  painter.setFont(control->widget->font());
  painter.setPen(ToQColor(dc.textColor));
  // The two lowest style bits choose the alignment: 1 is centred, 2 is right, and the rest fall to
  // the left.
  int align = (control->style & 3) == 1 ? Qt::AlignHCenter : (control->style & 3) == 2 ? Qt::AlignRight : Qt::AlignLeft;
  QString text = WithoutMnemonics(control->text);
  const DWORD ellipsis = control->style & SS_ELLIPSISMASK;
  // The client rectangle starts at 0, so its right edge is the width available. Text to be
  // shortened is kept on one line; other text wraps.
  if (ellipsis) text = Shortened(text, QFontMetrics(painter.font()), client.right, ellipsis == SS_PATHELLIPSIS);
  // drawText fills this with the area the text took, which NoteDrawnText receives along with the
  // text as shown.
  QRect used;
  painter.drawText(ToQRect(client), align | Qt::AlignTop | (ellipsis ? Qt::TextSingleLine : Qt::TextWordWrap), text, &used);
  NoteDrawnText(painter, used, ToQRect(client), text);
}

// Returns the text unchanged if it fits, or else the longest form with dots that does. With the
// path C:\data\report.txt the tail is \report.txt, and the candidates run from
// C:\dat...\report.txt down to ...\report.txt.
QString Shortened(const QString& text, const QFontMetrics& metrics, int width, bool path) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const QString dots = QStringLiteral("...");
  const int last = path ? static_cast<int>(text.lastIndexOf(QLatin1Char('\\'))) : -1;
  // A path without a backslash has no last part to keep whole, so it loses its middle.
  if (path && last < 0) return metrics.elidedText(text, Qt::ElideMiddle, width);
  // The head gives up characters from its end; a path keeps its last part whole after the dots.
  const QString tail = last >= 0 ? text.mid(last) : QString();
  // The head shrinks by one character a turn, so the first candidate that fits is the longest.
  // Plain text has no tail: Hello is tried as Hell..., then Hel... and so on.
  for (int keep = last >= 0 ? last : static_cast<int>(text.size()); keep > 0; --keep) {
    const QString candidate = text.left(keep - 1) + dots + tail;
    if (metrics.horizontalAdvance(candidate) <= width) return candidate;
  }
  // Not even the last part fits behind the dots: it is shortened in its own middle.
  return metrics.elidedText(text, path ? Qt::ElideMiddle : Qt::ElideRight, width);
}

// Draws no ground of its own, unlike PaintStatic: without a handler nothing is painted at all.
void PaintHandledFace(HWND control, QPainter& painter) {
  HDC__ dc;
  dc.painter = &painter;
  dc.widget = control->widget;
  dc.bkMode = TRANSPARENT;
  const RECT client = {0, 0, control->widget->width(), control->widget->height()};
  if (control->painter) control->painter->Paint(control, &dc, client);
}

QString WithoutMnemonics(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The character after an ampersand is copied without being tested, so a doubled one survives
    // as one: &File gives File, A && B gives A & B. An ampersand at the very end is dropped.
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    else if (text[i] == L'&') continue;
    out += text[i];
  }
  return QString::fromStdWString(out);
}

// Just the pointer is stored, and the painting functions use it at each repaint, so a handler must
// outlive its use here or be replaced first. Null brings back the ordinary painting.
void SetPaintHandler(HWND window, IPaintHandler* handler) {
  if (HWND__* w = LiveWindow(window)) {
    w->painter = handler;
    // A button's face then shows what the handler draws, not its caption (the shown texts skip it).
    if (w->widget) w->widget->setProperty(kHandlerPaintsFace, handler != nullptr);
    // Schedules a repaint, since nothing else about the window has changed that would cause one.
    if (w->widget) w->widget->update();
  }
}

}  // namespace platform::ui

using platform::ui::ToQColor;

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND__* w = platform::ui::LiveWindow(window);
  if (!w) return 0;
  if (message == WM_ERASEBKGND && w->kind == HWND__::Dialog) {
    auto* dc = reinterpret_cast<HDC>(wParam);
    // Zero tells the sender that the ground has not been erased.
    if (!dc || !dc->painter) return 0;
    // The procedure gets the same context, and the brush it returns is used but not deleted, so it
    // remains the procedure's.
    auto brush = reinterpret_cast<HBRUSH>(platform::ui::CallProc(window, WM_CTLCOLORDLG, wParam, lParam));
    RECT client = {0, 0, w->widget->width(), w->widget->height()};
    if (brush) FillRect(dc, &client, brush);
    else dc->painter->fillRect(ToQRect(client), w->widget->palette().window());
    return 1;
  }
  return platform::ui::DefaultProcessing(window, message, wParam, lParam);
}

HDC GetDC(HWND window) {
  if (!platform::ui::LiveWindow(window)) return nullptr;
  auto* dc = new HDC__;
  // The context knows its widget but has no painter: it serves to measure text in the window's
  // font, while FillRect, Rectangle and LineTo report failure on it.
  dc->widget = window->widget;
  return dc;
}

int ReleaseDC(HWND, HDC dc) {
  delete dc;
  return 1;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size) {
  if (!dc || !text || !size || length < 0) return FALSE;
  // The font selected into the context comes first, then the window's, then the 8-point dialog
  // font for a memory context that has neither.
  QFont font = dc->font && dc->font->kind == HGDIOBJ__::Font ? dc->font->font
               : dc->widget                                   ? dc->widget->font()
                                                              : platform::ui::DialogFont(L"", 8, FW_NORMAL, false);
  QFontMetrics metrics(font);
  size->cx = metrics.horizontalAdvance(QString::fromWCharArray(text, length));
  size->cy = metrics.height();
  return TRUE;
}

int GetDeviceCaps(HDC, int index) {
  if (index == LOGPIXELSX || index == LOGPIXELSY) return platform::ui::LogPixels();
  return 0;
}

HDC CreateCompatibleDC(HDC) { return new HDC__; }

// Ends only a painter that the context made itself. A borrowed one belongs to the widget's paint
// code and must stay active. Deleting a QPainter ends its painting, which has to happen while the
// image still exists.
static void EndOwnPainter(HDC dc) {
  if (!dc->ownsPainter) return;
  delete dc->painter;
  dc->painter = nullptr;
  dc->ownsPainter = false;
}

// The selected objects are not deleted with the context; they stay with whoever created them.
BOOL DeleteDC(HDC dc) {
  if (!dc) return FALSE;
  EndOwnPainter(dc);
  delete dc;
  return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  auto* bitmap = new HGDIOBJ__(HGDIOBJ__::Bitmap);
  bitmap->image = QImage(width, height, QImage::Format_RGB32);
  // QImage leaves new pixels undefined, so a fresh bitmap is given a known colour.
  bitmap->image.fill(Qt::white);
  return bitmap;
}

// Reads the selected bitmap's image directly, so a context without a bitmap gives the invalid
// colour, as does a point outside the image.
COLORREF GetPixel(HDC dc, int x, int y) {
  HGDIOBJ__* bitmap = dc ? Object(dc->bitmap, HGDIOBJ__::Bitmap) : nullptr;
  if (!bitmap || !bitmap->image.valid(x, y)) return 0xFFFFFFFF;  // CLR_INVALID
  QRgb p = bitmap->image.pixel(x, y);
  // Qt keeps red in the high colour byte and COLORREF in the low one, so the parts are repacked:
  // opaque red 0xFFFF0000 becomes 0x000000FF.
  return RGB(qRed(p), qGreen(p), qBlue(p));
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (!dc || !object) return nullptr;
  // A memory context draws on its bitmap; a window's context keeps the window's painter.
  if (object->kind == HGDIOBJ__::Bitmap && (!dc->painter || dc->ownsPainter)) {
    platform::ui::EnsureApplication();
    // The old painter must end before the new one begins, because an image takes one painter at a
    // time and the same bitmap may be selected again.
    EndOwnPainter(dc);
    dc->painter = new QPainter(&object->image);
    dc->ownsPainter = true;
  }
  // Each kind has its own slot, so a new pen replaces just the pen. The object that was there is
  // returned, for the caller to select back later.
  HGDIOBJ* slot = object->kind == HGDIOBJ__::Brush ? &dc->brush
                  : object->kind == HGDIOBJ__::Pen ? &dc->pen
                  : object->kind == HGDIOBJ__::Font ? &dc->font
                                                    : &dc->bitmap;
  HGDIOBJ old = *slot;
  *slot = object;
  return old;
}

BOOL DeleteObject(HGDIOBJ object) {
  // Stock objects are statics and must not reach delete; for them the call succeeds without doing
  // anything, while null fails.
  if (!object || object == platform::ui::StockPen() || object == platform::ui::StockBrush()) return object != nullptr;
  delete object;
  return TRUE;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto* brush = new HGDIOBJ__(HGDIOBJ__::Brush);
  brush->color = color;
  return brush;
}

HPEN CreatePen(int style, int width, COLORREF color) {
  auto* pen = new HGDIOBJ__(HGDIOBJ__::Pen);
  pen->color = color;
  pen->penStyle = style;
  // Widths below 1, zero included, are drawn one pixel wide.
  pen->penWidth = width < 1 ? 1 : width;
  return pen;
}

HFONT CreateFontIndirectW(const LOGFONTW* logFont) {
  if (!logFont) return nullptr;
  auto* font = new HGDIOBJ__(HGDIOBJ__::Font);
  // The request is kept as given beside the Qt font, so that GetObjectW can hand it back.
  font->logFont = *logFont;
  font->font = QFont(QString::fromWCharArray(logFont->lfFaceName));
  // The test is for a prefix, so names that go on after MS Shell Dlg are replaced by the dialog
  // font too, as is an empty family.
  if (font->font.family().isEmpty() || std::wstring(logFont->lfFaceName).rfind(L"MS Shell Dlg", 0) == 0)
    font->font = platform::ui::DialogFont(L"MS Shell Dlg", 8, FW_NORMAL, false);
  // Weights fold into two: 600 and above is bold, the rest normal. It is set after the family,
  // since the dialog font replaces the whole QFont.
  font->font.setWeight(logFont->lfWeight >= 600 ? QFont::Bold : QFont::Normal);
  if (logFont->lfHeight < 0) {
    // A negative height is the characters' own height (the em), as Qt's pixel size is.
    font->font.setPixelSize(-logFont->lfHeight);
  } else if (logFont->lfHeight > 0) {
    // A positive height is the character cell's (ascent and descent): a line of the font is that high.
    platform::ui::EnsureApplication();
    const int cell = logFont->lfHeight;
    font->font.setPixelSize(cell);
    // The font is first measured with the cell height as its pixel size, then scaled down in
    // proportion if its line is too high: for a cell of 20 and a line of 25 the size becomes 20 *
    // 20 / 25 = 16.
    const qreal line = QFontMetricsF(font->font).ascent() + QFontMetricsF(font->font).descent();
    if (line > cell) font->font.setPixelSize(std::max(1, static_cast<int>(cell * cell / line)));
  }
  font->font.setItalic(logFont->lfItalic != 0);
  font->font.setUnderline(logFont->lfUnderline != 0);
  return font;
}

// Returns the number of bytes written, or 0 for a buffer too small or a kind without a description
// here.
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
  if (!object || !buffer) return 0;
  if (object->kind == HGDIOBJ__::Font && size >= static_cast<int>(sizeof(LOGFONTW))) {
    LOGFONTW lf = object->logFont;
    if (lf.lfHeight == 0) lf.lfHeight = -object->font.pixelSize();
    std::memcpy(buffer, &lf, sizeof lf);
    return sizeof lf;
  }
  if (object->kind == HGDIOBJ__::Bitmap && size >= static_cast<int>(sizeof(BITMAP))) {
    // The last field is null: the description gives the size and depth but no pointer to the
    // pixels.
    BITMAP bm{0, object->image.width(), object->image.height(), static_cast<LONG>(object->image.bytesPerLine()),
              1, static_cast<WORD>(object->image.depth()), nullptr};
    std::memcpy(buffer, &bm, sizeof bm);
    return sizeof bm;
  }
  return 0;
}

// The colour is only stored; drawing code such as PaintStatic reads it when it sets the painter's
// pen.
COLORREF SetTextColor(HDC dc, COLORREF color) {
  if (!dc) return 0;
  COLORREF old = dc->textColor;
  dc->textColor = color;
  return old;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  if (!dc) return 0;
  COLORREF old = dc->bkColor;
  dc->bkColor = color;
  return old;
}

int SetBkMode(HDC dc, int mode) {
  if (!dc) return 0;
  int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}

// The mode asked for has no effect: coordinates go to the painter unchanged and the answer is the
// mode in force.
int SetMapMode(HDC, int) { return MM_TEXT; }

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  HGDIOBJ__* b = Object(brush, HGDIOBJ__::Brush);
  if (!dc || !dc->painter || !rect || !b) return 0;
  dc->painter->fillRect(ToQRect(*rect), ToQColor(b->color));
  return 1;
}

// Runs before each outline or line, because the selected pen may have changed since the last one.
// Without a pen the line is black and one pixel wide.
static void UsePen(HDC dc) {
  HGDIOBJ__* pen = Object(dc->pen, HGDIOBJ__::Pen);
  QPen qpen(pen ? ToQColor(pen->color) : QColor(Qt::black));
  qpen.setWidth(pen ? pen->penWidth : 1);
  qpen.setCapStyle(pen && (pen->penStyle & PS_ENDCAP_SQUARE) ? Qt::SquareCap : Qt::FlatCap);
  dc->painter->setPen(qpen);
}

// Fills first, so that the outline lies on top. Qt's outline of a one-pixel pen reaches one pixel
// past the given width, hence the minus one: from 0 to 10 it is drawn 9 wide and covers pixels 0
// to 9.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  if (!dc || !dc->painter || right <= left || bottom <= top) return FALSE;
  if (HGDIOBJ__* brush = Object(dc->brush, HGDIOBJ__::Brush))
    dc->painter->fillRect(QRect(left, top, right - left, bottom - top), ToQColor(brush->color));
  UsePen(dc);
  // The outline lies inside the rectangle, as GDI draws it.
  dc->painter->drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
  return TRUE;
}

// Draws nothing; it sets the point where the next LineTo starts. The stored point needs no
// painter.
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  if (!dc) return FALSE;
  if (previous) *previous = dc->position;
  dc->position = {x, y};
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  if (!dc || !dc->painter) return FALSE;
  UsePen(dc);
  dc->painter->drawLine(dc->position.x, dc->position.y, x, y);
  // The end becomes the next start, so a run of LineTo calls draws a connected line.
  dc->position = {x, y};
  return TRUE;
}

// The source must have a bitmap selected, since the pixels come from that bitmap's image and not
// from a painter. The last parameter, the raster operation, is not used.
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD) {
  HGDIOBJ__* bitmap = source ? Object(source->bitmap, HGDIOBJ__::Bitmap) : nullptr;
  if (!dc || !dc->painter || !bitmap) return FALSE;
  dc->painter->drawImage(QPoint(x, y), bitmap->image, QRect(sourceX, sourceY, width, height));
  return TRUE;
}

BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, DWORD) {
  HGDIOBJ__* bitmap = source ? Object(source->bitmap, HGDIOBJ__::Bitmap) : nullptr;
  if (!dc || !dc->painter || !bitmap) return FALSE;
  dc->painter->save();
  // Pixels are repeated or skipped without blending, so enlarged ones keep hard edges. The save
  // and restore around it keep the hint from later drawing on the same painter.
  dc->painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  dc->painter->drawImage(QRect(x, y, width, height), bitmap->image, QRect(sourceX, sourceY, sourceWidth, sourceHeight));
  dc->painter->restore();
  return TRUE;
}

HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name) {
  DWORD size = 0;
  const BYTE* bytes = ResourceBytes(module, name, RT_BITMAP, size);
  return bytes ? platform::ui::CreateBitmapFromImageData(bytes, size) : nullptr;
}

HICON LoadIconW(HINSTANCE module, LPCWSTR name) {
  DWORD size = 0;
  const BYTE* bytes = ResourceBytes(module, name, RT_GROUP_ICON, size);
  // The single icon is looked for only if there is no group of that name. Once bytes are found,
  // their decoding decides the result and the system's icons are not consulted.
  if (!bytes) bytes = ResourceBytes(module, name, RT_ICON, size);
  if (bytes) return platform::ui::CreateIconFromImageData(bytes, size);
  // The system's message icons, for a program that has no icon of that number.
  if (!module && IS_INTRESOURCE(name)) return platform::ui::LoadSystemIcon(static_cast<UINT>(reinterpret_cast<uintptr_t>(name)));
  return nullptr;
}

HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name) {
  if (module || !IS_INTRESOURCE(name)) return nullptr;
  auto id = reinterpret_cast<uintptr_t>(name);
  // The number itself serves as the handle. No object lies behind it, so it may be compared but
  // not dereferenced.
  return id == 32512 || id == 32514 || id == 32649 ? reinterpret_cast<HCURSOR>(id) : nullptr;
}

BOOL DestroyIcon(HICON icon) { return DeleteObject(static_cast<HGDIOBJ>(icon)); }
