// The markup element tree: what the parser makes and the layout measures, arranges and draws.
#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "win_markup.h"

namespace platform::markup {

// Text properties, inherited from the parent unless the element sets them.
struct TextStyle {
  double fontSize = 11;  // pixels at 96 dpi
  QColor foreground = Qt::black;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  const class Element* hyperlink = nullptr;
};

class Element {
 public:
  std::wstring name;  // "#text" for text
  std::wstring text;  // text nodes
  std::vector<std::pair<std::wstring, std::wstring>> attributes;
  std::vector<std::unique_ptr<Element>> children;
  TextStyle style;

  // The attribute's value (the last one when it repeats); empty when it is absent.
  const std::wstring* Attribute(const std::wstring& name) const;

  // Layout results.
  QSize desired;  // margins included
  QRect bounds;   // margins excluded
  std::vector<int> columns, rows;  // grids: measured widths and heights
  // Grids measured without a bound in that direction (inside a stack panel): star tracks there size to
  // their content like auto tracks, and only room beyond that is shared by weight.
  bool columnsUnbounded = false, rowsUnbounded = false;
  std::vector<std::pair<QRect, const Element*>> links;  // roots: hyperlink areas of the last render
};

constexpr int kInfinite = 1 << 28;

// A colour name or "#RRGGBB"/"#AARRGGBB" (opaque); invalid for anything else.
QColor ParseColor(const std::wstring& text);

}  // namespace platform::markup
