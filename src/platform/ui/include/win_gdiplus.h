// Stands in for the part of GDI+ the user interface draws with: 32-bit ARGB bitmaps with their pixels
// locked for reading and writing, solid and hatch brushes, pens, fonts by family and point size, and a graphics
// object on a bitmap or on a device context (inside a paint) that clears, fills and outlines pies and
// rectangles, draws lines, aligned text and bitmaps, anti-aliased. Over QImage and QPainter; UI thread
// only. Differences from GDI+: page units are always pixels, the smoothing, interpolation and text hints
// are recorded but the painter always anti-aliases, and a failure is kept as the object's last status.
#pragma once

#include <memory>
#include <string>

#include "win_window.h"

namespace Gdiplus {

typedef DWORD ARGB;
typedef float REAL;

enum Status { Ok = 0, GenericError = 1, InvalidParameter = 2, OutOfMemory = 3, Win32Error = 7 };
enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3 };
enum SmoothingMode { SmoothingModeDefault = 0, SmoothingModeAntiAlias = 4 };
enum InterpolationMode { InterpolationModeDefault = 0, InterpolationModeHighQualityBicubic = 7 };
enum TextRenderingHint { TextRenderingHintSystemDefault = 0, TextRenderingHintAntiAlias = 4 };
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1 };
enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2 };
typedef int PixelFormat;
constexpr PixelFormat PixelFormat32bppARGB = 0x26200A;

class Color {
 public:
  Color() = default;
  Color(ARGB argb) : m_argb(argb) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : m_argb((DWORD(a) << 24) | (DWORD(r) << 16) | (DWORD(g) << 8) | b) {}
  ARGB GetValue() const { return m_argb; }
  BYTE GetA() const { return BYTE(m_argb >> 24); }
  BYTE GetR() const { return BYTE(m_argb >> 16); }
  BYTE GetG() const { return BYTE(m_argb >> 8); }
  BYTE GetB() const { return BYTE(m_argb); }
  // A COLORREF, opaque.
  static Color FromCOLORREF(COLORREF color) { return Color(255, GetRValue(color), GetGValue(color), GetBValue(color)); }

 private:
  ARGB m_argb = 0xFF000000;
};

struct PointF {
  REAL X = 0, Y = 0;
};
struct RectF {
  REAL X = 0, Y = 0, Width = 0, Height = 0;
};
struct Rect {
  INT X = 0, Y = 0, Width = 0, Height = 0;
};

class Brush {
 public:
  virtual ~Brush() = default;
  virtual Brush* Clone() const = 0;
  // The colour it fills with.
  virtual Color FillColor() const = 0;
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color) : m_color(color) {}
  Brush* Clone() const override { return new SolidBrush(m_color); }
  Color FillColor() const override { return m_color; }
  void SetColor(const Color& color) { m_color = color; }

 private:
  Color m_color;
};

// A brush of diagonal lines over a background: wide upward diagonal lines in the foreground colour
// (the only style the user interface uses), the rest in the background colour.
enum HatchStyle { HatchStyleWideUpwardDiagonal = 23 };

class HatchBrush : public Brush {
 public:
  HatchBrush(HatchStyle style, const Color& foreground, const Color& background)
      : m_style(style), m_foreground(foreground), m_background(background) {}
  Brush* Clone() const override { return new HatchBrush(m_style, m_foreground, m_background); }
  // Where one colour stands for the brush: its lines'.
  Color FillColor() const override { return m_foreground; }
  HatchStyle GetHatchStyle() const { return m_style; }
  Color GetForegroundColor() const { return m_foreground; }
  Color GetBackgroundColor() const { return m_background; }

 private:
  HatchStyle m_style;
  Color m_foreground;
  Color m_background;
};

class Pen {
 public:
  Pen(const Color& color, REAL width) : m_color(color), m_width(width) {}
  void SetColor(const Color& color) { m_color = color; }
  Color GetColor() const { return m_color; }
  REAL GetWidth() const { return m_width; }

 private:
  Color m_color;
  REAL m_width;
};

class Font {
 public:
  // The family (the generic sans-serif one when the system lacks it) at the size in points.
  Font(const std::wstring& family, REAL points, int style = FontStyleRegular);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  // Whether the named family exists (otherwise the generic one is used).
  bool IsNamedFamilyAvailable() const { return m_named; }
  const std::wstring& Family() const { return m_family; }
  REAL Size() const { return m_points; }
  int Style() const { return m_style; }

 private:
  std::wstring m_family;
  REAL m_points;
  int m_style;
  bool m_named;
};

class StringFormat {
 public:
  void SetAlignment(StringAlignment alignment) { m_alignment = alignment; }
  StringAlignment GetAlignment() const { return m_alignment; }

 private:
  StringAlignment m_alignment = StringAlignmentNear;
};

struct BitmapData {
  UINT Width = 0;
  UINT Height = 0;
  INT Stride = 0;
  Gdiplus::PixelFormat PixelFormat = 0;
  void* Scan0 = nullptr;
};

class Bitmap {
 public:
  // A transparent black bitmap; a size of 0 or less leaves it invalid (status InvalidParameter).
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  UINT GetWidth() const;
  UINT GetHeight() const;
  Status GetLastStatus() const { return m_status; }
  // A copy of the whole bitmap; null when this one is invalid.
  Bitmap* Clone() const;
  Status GetPixel(INT x, INT y, Color* color) const;
  Status SetPixel(INT x, INT y, const Color& color);
  // The rectangle's pixels as 32-bit ARGB rows (B, G, R, A bytes in memory), not premultiplied;
  // written back by UnlockBits. InvalidParameter for a rectangle outside the bitmap.
  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
  Status UnlockBits(BitmapData* data);

  struct Impl;
  Impl* GetImpl() const { return m_impl.get(); }

 private:
  std::unique_ptr<Impl> m_impl;
  Status m_status = Ok;
};

class Graphics {
 public:
  // Draws on the bitmap.
  explicit Graphics(Bitmap* bitmap);
  // Draws on what the context draws on (a window's paint, or a memory context's bitmap); a context
  // that draws nowhere gives a graphics whose every call fails (status InvalidParameter).
  explicit Graphics(HDC dc);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  // The first failure since construction (Ok when none).
  Status GetLastStatus() const { return m_status; }
  REAL GetDpiX() const;

  Status SetPageUnit(Unit unit);
  Status SetSmoothingMode(SmoothingMode mode);
  Status SetInterpolationMode(InterpolationMode mode);
  Status SetTextRenderingHint(TextRenderingHint hint);

  // Replaces every pixel (alpha included) by the colour.
  Status Clear(const Color& color);
  // Angles in degrees, clockwise from three o'clock.
  Status FillPie(const Brush* brush, REAL x, REAL y, REAL width, REAL height, REAL start, REAL sweep);
  Status DrawPie(const Pen* pen, REAL x, REAL y, REAL width, REAL height, REAL start, REAL sweep);
  Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
  Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height);
  Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
  // The text from the point, or aligned in the rectangle by the format (near when null), in one line.
  Status DrawString(const std::wstring& text, const Font* font, const PointF& origin, const Brush* brush);
  Status DrawString(const std::wstring& text, const Font* font, const RectF& layout, const StringFormat* format,
                    const Brush* brush);
  // The room the text takes in one line from the point, as DrawString lays it out.
  Status MeasureString(const std::wstring& text, const Font* font, const PointF& origin, RectF* bounds);
  // The bitmap with its top-left corner at the point, blended by its alpha.
  Status DrawImage(const Bitmap* image, REAL x, REAL y);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  Status m_status = Ok;
  Status Note(Status status);
};

}  // namespace Gdiplus
