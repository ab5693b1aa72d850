// The GDI+ stand-in over QImage (Format_ARGB32: B, G, R, A bytes, not premultiplied) and QPainter.
#include "win_gdiplus.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <cstring>
#include <vector>

#include "WindowsInternal.h"

namespace Gdiplus {

// Offers the GDI+ classes Bitmap, Font and Graphics on Qt's images, fonts and painters. Graphics
// either opens its own painter on an image or borrows the one already active on a device context;
// the drawing methods then share one pointer, which is null if construction failed. Colours, pens,
// brushes and fonts are converted to Qt's at each call, and most changes to the painter are undone
// before a method returns. Failures come back as a status, and Graphics also remembers its first.
// Pixels can be edited directly between LockBits and UnlockBits, on a copy.
struct Bitmap::Impl {
  QImage image;
  // The pixels handed out by LockBits, written back by UnlockBits.
  QImage locked;
  Rect lockedRect;
  bool lockedForWrite = false;
};

namespace {

QColor ToQ(const Color& color) { return QColor(color.GetR(), color.GetG(), color.GetB(), color.GetA()); }

QFont ToQFont(const Font* font) {
  QFont q;
  // A family that is not installed gives way to a sans-serif one, with a style hint so that Qt
  // chooses a similar face if that name is missing too.
  if (font->IsNamedFamilyAvailable()) {
    q.setFamily(QString::fromStdWString(font->Family()));
  } else {
    q.setFamily(QStringLiteral("sans-serif"));
    q.setStyleHint(QFont::SansSerif);
  }
  q.setPointSizeF(font->Size());
  q.setBold((font->Style() & FontStyleBold) != 0);
  return q;
}

// The brush as fills of the painter, in order: a hatch is its background, then its lines over it.
std::vector<QBrush> ToQBrushes(const Brush* brush) {
  if (const auto* hatch = dynamic_cast<const HatchBrush*>(brush))
    return {QBrush(ToQ(hatch->GetBackgroundColor())), QBrush(ToQ(hatch->GetForegroundColor()), Qt::BDiagPattern)};
  // A plain brush is one fill, so callers loop over the result without asking which kind they
  // have.
  return {QBrush(ToQ(brush->FillColor()))};
}

QPen ToQPen(const Pen* pen) {
  QPen q(ToQ(pen->GetColor()));
  q.setWidthF(pen->GetWidth());
  return q;
}

}  // namespace

// Fonts and painters need the application object.
static bool WithApplication() {
  platform::ui::EnsureApplication();
  // The fixed result lets the call stand in front of && in a member initialiser, where it has to
  // run before the font database is asked.
  return true;
}

Font::Font(const std::wstring& family, REAL points, int style)
    : m_family(family), m_points(points), m_style(style),
      m_named(WithApplication() && QFontDatabase::hasFamily(QString::fromStdWString(family))) {}

Font::~Font() = default;

Bitmap::Bitmap(INT width, INT height, PixelFormat) : m_impl(std::make_unique<Impl>()) {
  WithApplication();
  if (width <= 0 || height <= 0) {
    // The image stays null, so the size reads as 0 by 0 and the pixel methods refuse it.
    m_status = InvalidParameter;
    return;
  }
  m_impl->image = QImage(width, height, QImage::Format_ARGB32);
  if (m_impl->image.isNull()) {
    m_status = OutOfMemory;
    return;
  }
  // New QImage memory is undefined; a fresh bitmap has to be fully transparent.
  m_impl->image.fill(Qt::transparent);
}

Bitmap::~Bitmap() = default;

UINT Bitmap::GetWidth() const { return static_cast<UINT>(m_impl->image.width()); }
UINT Bitmap::GetHeight() const { return static_cast<UINT>(m_impl->image.height()); }

Bitmap* Bitmap::Clone() const {
  if (m_impl->image.isNull()) return nullptr;
  // The one-pixel bitmap is only a shell that gets its Impl; its image is then replaced by a deep
  // copy. A lock held on the source is not carried over, and the caller owns the copy.
  auto* copy = new Bitmap(1, 1);
  copy->m_impl->image = m_impl->image.copy();
  return copy;
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
  // valid() is also false for a null image, so a bitmap that failed to construct is covered by the
  // same test.
  if (!color || !m_impl->image.valid(x, y)) return InvalidParameter;
  *color = Color(static_cast<ARGB>(m_impl->image.pixel(x, y)));
  return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
  if (!m_impl->image.valid(x, y)) return InvalidParameter;
  m_impl->image.setPixel(x, y, color.GetValue());
  return Ok;
}

// Hands out a copy of the area, not the image's own memory, so changes show up only after
// UnlockBits. A null rectangle means the whole image.
Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
  // Only the layout the image already has is accepted, so no conversion is needed. An image left
  // in locked marks an open lock, and a second one is refused.
  if (!data || format != PixelFormat32bppARGB || m_impl->image.isNull() || !m_impl->locked.isNull()) return InvalidParameter;
  Rect r = rect ? *rect : Rect{0, 0, m_impl->image.width(), m_impl->image.height()};
  if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.X + r.Width > m_impl->image.width() ||
      r.Y + r.Height > m_impl->image.height())
    return InvalidParameter;
  m_impl->locked = m_impl->image.copy(r.X, r.Y, r.Width, r.Height);
  m_impl->lockedRect = r;
  m_impl->lockedForWrite = (flags & ImageLockModeWrite) != 0;
  data->Width = static_cast<UINT>(r.Width);
  data->Height = static_cast<UINT>(r.Height);
  // The stride is that of the copy, not of the whole image: an area 10 pixels wide has rows of 40
  // bytes, however wide the bitmap is.
  data->Stride = static_cast<INT>(m_impl->locked.bytesPerLine());
  data->PixelFormat = format;
  // The pointer is valid until UnlockBits, which drops the copy it points into.
  data->Scan0 = m_impl->locked.bits();
  return Ok;
}

Status Bitmap::UnlockBits(BitmapData* data) {
  if (!data || m_impl->locked.isNull()) return InvalidParameter;
  if (m_impl->lockedForWrite) {
    QPainter painter(&m_impl->image);
    // Source mode replaces pixels along with their alpha. With the usual blending, a pixel made
    // transparent in the copy would leave the old one showing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(m_impl->lockedRect.X, m_impl->lockedRect.Y, m_impl->locked);
  }
  // The null image marks the bitmap as unlocked, so that LockBits accepts it again. A lock taken
  // only for reading ends here with its changes discarded.
  m_impl->locked = QImage();
  data->Scan0 = nullptr;
  return Ok;
}

// The painter pointer leads to own or to a context's painter, and the methods draw through it
// alone; borrowed tells the destructor which of the two it was.
struct Graphics::Impl {
  QPainter own;
  QPainter* painter = nullptr;
  bool borrowed = false;
  REAL dpi = 96;
};

// The painter stays active on the bitmap's image until the destructor runs, so the bitmap must
// outlive this object. The resolution remains at 96.
Graphics::Graphics(Bitmap* bitmap) : m_impl(std::make_unique<Impl>()) {
  if (!bitmap || bitmap->GetImpl()->image.isNull() || !m_impl->own.begin(&bitmap->GetImpl()->image)) {
    m_status = InvalidParameter;
    return;
  }
  m_impl->painter = &m_impl->own;
  m_impl->painter->setRenderHint(QPainter::Antialiasing);
  m_impl->painter->setRenderHint(QPainter::TextAntialiasing);
}

// A context that is already being painted lends its painter; one with only a bitmap gets a painter
// on that image. The borrowed painter's state is saved here, and the destructor restores it, so
// the hints set below do not leak into the context's later drawing.
Graphics::Graphics(HDC dc) : m_impl(std::make_unique<Impl>()) {
  if (dc && dc->painter) {
    m_impl->painter = dc->painter;
    m_impl->borrowed = true;
    m_impl->painter->save();
  } else if (dc && dc->bitmap && !dc->bitmap->image.isNull() && m_impl->own.begin(&dc->bitmap->image)) {
    m_impl->painter = &m_impl->own;
  } else {
    m_status = InvalidParameter;
    return;
  }
  m_impl->painter->setRenderHint(QPainter::Antialiasing);
  m_impl->painter->setRenderHint(QPainter::TextAntialiasing);
  m_impl->dpi = static_cast<REAL>(platform::ui::LogPixels());
}

Graphics::~Graphics() {
  if (m_impl->borrowed) m_impl->painter->restore();
  else if (m_impl->own.isActive()) m_impl->own.end();
}

// Keeps the first failure in m_status, where later successes and failures do not overwrite it, and
// passes the status on so that it can wrap a return value.
Status Graphics::Note(Status status) {
  if (status != Ok && m_status == Ok) m_status = status;
  return status;
}

REAL Graphics::GetDpiX() const { return m_impl->dpi; }

// The unit itself is not applied; the answer only says whether there is a painter to draw with.
Status Graphics::SetPageUnit(Unit) { return Note(m_impl->painter ? Ok : InvalidParameter); }
Status Graphics::SetSmoothingMode(SmoothingMode) { return Note(m_impl->painter ? Ok : InvalidParameter); }
Status Graphics::SetInterpolationMode(InterpolationMode mode) {
  if (!m_impl->painter) return Note(InvalidParameter);
  // Each mode but the default one turns smooth scaling on; they are not told apart further.
  m_impl->painter->setRenderHint(QPainter::SmoothPixmapTransform, mode != InterpolationModeDefault);
  return Ok;
}
Status Graphics::SetTextRenderingHint(TextRenderingHint) { return Note(m_impl->painter ? Ok : InvalidParameter); }

Status Graphics::Clear(const Color& color) {
  QPainter* p = m_impl->painter;
  if (!p) return Note(InvalidParameter);
  p->save();
  // Source mode makes a transparent colour erase what is there; blended, it would change nothing.
  p->setCompositionMode(QPainter::CompositionMode_Source);
  p->fillRect(QRect(0, 0, p->device()->width(), p->device()->height()), ToQ(color));
  p->restore();
  return Ok;
}

// Qt counts angles in sixteenths of a degree: a start of 90 and a sweep of 45 become -1440 and
// -720. A hatch takes two rounds, its ground and then its lines, and without a pen neither gets an
// outline.
Status Graphics::FillPie(const Brush* brush, REAL x, REAL y, REAL width, REAL height, REAL start, REAL sweep) {
  QPainter* p = m_impl->painter;
  if (!p || !brush || width <= 0 || height <= 0) return Note(InvalidParameter);
  p->save();
  p->setPen(Qt::NoPen);
  for (const QBrush& fill : ToQBrushes(brush)) {
    p->setBrush(fill);
    // GDI+ turns clockwise, Qt counter-clockwise, both from three o'clock.
    p->drawPie(QRectF(x, y, width, height), qRound(-start * 16), qRound(-sweep * 16));
  }
  p->restore();
  return Ok;
}

Status Graphics::DrawPie(const Pen* pen, REAL x, REAL y, REAL width, REAL height, REAL start, REAL sweep) {
  QPainter* p = m_impl->painter;
  if (!p || !pen || width <= 0 || height <= 0) return Note(InvalidParameter);
  p->save();
  p->setPen(ToQPen(pen));
  // A brush left on the painter would fill the pie, so it is taken away for the outline.
  p->setBrush(Qt::NoBrush);
  p->drawPie(QRectF(x, y, width, height), qRound(-start * 16), qRound(-sweep * 16));
  p->restore();
  return Ok;
}

Status Graphics::FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
  QPainter* p = m_impl->painter;
  if (!p || !brush) return Note(InvalidParameter);
  // fillRect takes its brush as an argument and leaves the painter's state alone, so no save is
  // needed.
  for (const QBrush& fill : ToQBrushes(brush)) p->fillRect(QRectF(x, y, width, height), fill);
  return Ok;
}

Status Graphics::DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height) {
  QPainter* p = m_impl->painter;
  if (!p || !pen) return Note(InvalidParameter);
  p->save();
  p->setPen(ToQPen(pen));
  p->setBrush(Qt::NoBrush);
  p->drawRect(QRectF(x, y, width, height));
  p->restore();
  return Ok;
}

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  QPainter* p = m_impl->painter;
  if (!p || !pen) return Note(InvalidParameter);
  p->save();
  p->setPen(ToQPen(pen));
  p->drawLine(QPointF(x1, y1), QPointF(x2, y2));
  p->restore();
  return Ok;
}

Status Graphics::DrawString(const std::wstring& text, const Font* font, const PointF& origin, const Brush* brush) {
  // Text drawn at a point gets a layout far larger than the text, with no format and so aligned to
  // the near side: the origin is its top left corner.
  RectF layout{origin.X, origin.Y, 100000, 100000};
  return DrawString(text, font, layout, nullptr, brush);
}

Status Graphics::DrawString(const std::wstring& text, const Font* font, const RectF& layout, const StringFormat* format,
                            const Brush* brush) {
  QPainter* p = m_impl->painter;
  if (!p || !font || !brush) return Note(InvalidParameter);
  // The text stays on one line, placed at the top of the layout; only the horizontal alignment
  // follows the format.
  int flags = Qt::AlignTop | Qt::TextSingleLine;
  StringAlignment alignment = format ? format->GetAlignment() : StringAlignmentNear;
  flags |= alignment == StringAlignmentFar ? Qt::AlignRight : alignment == StringAlignmentCenter ? Qt::AlignHCenter : Qt::AlignLeft;
  p->save();
  p->setFont(ToQFont(font));
  // Text takes a single colour, the brush's fill colour, so a hatch pattern does not show in it.
  p->setPen(ToQ(brush->FillColor()));
  p->drawText(QRectF(layout.X, layout.Y, layout.Width, layout.Height), flags, QString::fromStdWString(text));
  p->restore();
  return Ok;
}

Status Graphics::MeasureString(const std::wstring& text, const Font* font, const PointF& origin, RectF* bounds) {
  if (!font || !bounds) return Note(InvalidParameter);
  // Measured for the device drawn on: its resolution sets the size of a point.
  QPainter* p = m_impl->painter;
  // Without a painter the metrics fall back to Qt's default resolution, so measuring still works.
  // The width is the advance of the whole text and the height that of one line.
  const QFontMetricsF metrics = p && p->device() ? QFontMetricsF(ToQFont(font), p->device()) : QFontMetricsF(ToQFont(font));
  *bounds = RectF{origin.X, origin.Y, static_cast<REAL>(metrics.horizontalAdvance(QString::fromStdWString(text))),
                  static_cast<REAL>(metrics.height())};
  return Ok;
}

Status Graphics::DrawImage(const Bitmap* image, REAL x, REAL y) {
  QPainter* p = m_impl->painter;
  if (!p || !image || image->GetImpl()->image.isNull()) return Note(InvalidParameter);
  // The image is drawn at its own size with its transparency, blended over what is there.
  p->drawImage(QPointF(x, y), image->GetImpl()->image);
  return Ok;
}

}  // namespace Gdiplus
