// Pixel edits of the layer's bitmaps: a colour made transparent (the animation strips' key colour).
#include "WindowsInternal.h"

namespace platform::ui {
namespace {
// Null for no handle or for another kind of drawing object, so callers need only one test before
// using the image.
HGDIOBJ__* BitmapObject(HBITMAP bitmap) {
  auto* object = reinterpret_cast<HGDIOBJ__*>(bitmap);
  return object && object->kind == HGDIOBJ__::Bitmap ? object : nullptr;
}
}  // namespace

int MakeColorTransparent(HBITMAP bitmap, COLORREF color) {
  HGDIOBJ__* object = BitmapObject(bitmap);
  if (!object) return -1;
  // The edit is made on a 32-bit copy with an alpha channel, which then replaces the bitmap's
  // image, even when no pixel matched.
  QImage image = object->image.convertToFormat(QImage::Format_ARGB32);
  int changed = 0;
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      QRgb pixel = line[x];
      // Alpha is not compared, so a pixel that is already transparent still matches by its colour
      // and is counted.
      if (qRed(pixel) == GetRValue(color) && qGreen(pixel) == GetGValue(color) && qBlue(pixel) == GetBValue(color)) {
        line[x] = qRgba(255, 255, 255, 0);
        ++changed;
      }
    }
  }
  object->image = image;
  return changed;
}

namespace test {
int PixelAlpha(HBITMAP bitmap, int x, int y) {
  HGDIOBJ__* object = BitmapObject(bitmap);
  // -1 cannot be mistaken for an alpha, which runs from 0 to 255.
  if (!object || x < 0 || y < 0 || x >= object->image.width() || y >= object->image.height()) return -1;
  return qAlpha(object->image.pixel(x, y));
}
}  // namespace test

}  // namespace platform::ui
