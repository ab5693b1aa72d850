// Markup layout and drawing: measure (the size an element wants), arrange (where it goes) and render,
// with the panel rules of the language.
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <map>

#include "MarkupInternal.h"
#include "WindowsInternal.h"

namespace platform::markup {
namespace {

// Sizes, places and paints a tree of markup elements. Render runs three passes in a fixed order:
// measuring leaves wanted sizes and grid track sizes in the elements, arranging turns them into
// bounds, and painting reads the bounds and records the hyperlink rectangles that HyperlinkAt
// searches later. Text is broken into lines afresh for measuring and for painting, through the
// same code, so both agree when the width is the same. Pictures come from one table shared by the
// whole process, filled by SetImage and looked up by an Image's Source number.
std::map<UINT, QImage>& Images() {
  static std::map<UINT, QImage> images;
  return images;
}

double Scale() { return platform::ui::LogPixels() / 96.0; }
// Rounds to the nearest device pixel, halves away from zero: at 120 DPI the scale is 1.25, so 10
// becomes 12.5 and then 13.
int Px(double value) { return static_cast<int>(std::lround(value * Scale())); }

// The default fallback of -1 doubles as "not set": callers test a size with >= 0, so a missing,
// unreadable or negative Width is treated alike.
double Number(const Element& e, const wchar_t* name, double fallback = -1) {
  const std::wstring* value = e.Attribute(name);
  if (!value) return fallback;
  bool ok = false;
  double number = QString::fromStdWString(*value).trimmed().toDouble(&ok);
  return ok ? number : fallback;
}

// "u", "h,v" or "l,t,r,b", blanks allowed.
QMargins Thickness(const Element& e, const wchar_t* name) {
  const std::wstring* value = e.Attribute(name);
  if (!value) return QMargins();
  QStringList parts = QString::fromStdWString(*value).split(QLatin1Char(','));
  std::vector<int> n;
  // A part that is not a number counts as 0, so at 96 DPI "4,x" gives 4 left and right and 0 above
  // and below.
  for (const QString& part : parts) n.push_back(Px(part.trimmed().toDouble()));
  if (n.size() == 1) return QMargins(n[0], n[0], n[0], n[0]);
  if (n.size() == 2) return QMargins(n[0], n[1], n[0], n[1]);
  if (n.size() == 4) return QMargins(n[0], n[1], n[2], n[3]);
  // Three parts, or more than four, fit none of the forms and give no thickness at all.
  return QMargins();
}

// A missing attribute and an empty one look the same to the caller.
std::wstring Text(const Element& e, const wchar_t* name) {
  const std::wstring* value = e.Attribute(name);
  return value ? *value : std::wstring();
}

QFont FontOf(const TextStyle& style) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  // The size is already scaled to device pixels. Qt refuses a pixel size of zero or less, hence
  // the floor of 1.
  font.setPixelSize(std::max(1, Px(style.fontSize)));
  font.setBold(style.bold);
  font.setItalic(style.italic);
  font.setUnderline(style.underline);
  return font;
}

QSize ImageSize(const Element& e) {
  double w = Number(e, L"Width"), h = Number(e, L"Height");
  // With both sizes given the picture need not be in the table, so its room is kept even before it
  // is set.
  if (w >= 0 && h >= 0) return QSize(Px(w), Px(h));
  auto found = Images().find(static_cast<UINT>(Number(e, L"Source", 0)));
  QSize own = found == Images().end() ? QSize(0, 0) : found->second.size();
  // The missing side follows the picture's proportions: a 32 by 16 picture with Width 64 at 96 DPI
  // becomes 64 by 64 * 16 / 32 = 32. A picture that is not in the table has width 0, which must
  // not reach the division.
  if (w >= 0) return QSize(Px(w), own.width() ? own.height() * Px(w) / own.width() : 0);
  if (h >= 0) return QSize(own.height() ? own.width() * Px(h) / own.height() : 0, Px(h));
  // The picture's own size is in its stored pixels and is not scaled by the DPI.
  return own;
}

// --- Text: a TextBlock's content as pieces laid out in lines.
struct Piece {
  enum Kind { Word, Space, Break, Picture } kind;
  QString text;
  const Element* owner;  // the style's element, or the image
  // For a picture the ascent equals the height, so it stands wholly on the baseline.
  double width = 0, height = 0, ascent = 0;
};

// Flattens the tree into pieces in document order. Only text nodes, images and line breaks yield
// pieces; other elements matter through the style already resolved on the text nodes below them.
// The pieces point to their elements, so the tree must outlive them.
void Collect(const Element& e, std::vector<Piece>& pieces) {
  if (e.name == L"LineBreak") {
    pieces.push_back({Piece::Break, QString(), &e});
    return;
  }
  if (e.name == L"Image") {
    QSize size = ImageSize(e);
    pieces.push_back({Piece::Picture, QString(), &e, double(size.width()), double(size.height()), double(size.height())});
    return;
  }
  if (e.name != L"#text") {
    for (const auto& child : e.children) Collect(*child, pieces);
    return;
  }
  QFontMetricsF metrics(FontOf(e.style));
  QString text = QString::fromStdWString(e.text);
  qsizetype i = 0;
  while (i < text.size()) {
    // A run of blanks becomes one space, so "a   b" gives word, space, word. The no-break space
    // counts as a blank for Qt and is excluded here and in the word loop, which keeps it inside
    // its word and prevents a wrap there.
    if (text[i].isSpace() && text[i] != QChar(0xA0)) {
      while (i < text.size() && text[i].isSpace() && text[i] != QChar(0xA0)) ++i;
      pieces.push_back({Piece::Space, QStringLiteral(" "), &e, metrics.horizontalAdvance(QLatin1Char(' ')),
                        metrics.height(), metrics.ascent()});
      continue;
    }
    qsizetype start = i;
    while (i < text.size() && !(text[i].isSpace() && text[i] != QChar(0xA0))) ++i;
    QString word = text.mid(start, i - start);
    pieces.push_back({Piece::Word, word, &e, metrics.horizontalAdvance(word), metrics.height(), metrics.ascent()});
  }
}

struct Line {
  // The pointers lead into the vector given to LayOut, which must neither grow nor go away while
  // the lines are in use.
  std::vector<std::pair<const Piece*, double>> placed;  // piece and its x
  // While a line is being filled, its width is also the x of the next piece.
  double width = 0, height = 0, ascent = 0;
};

std::vector<Line> LayOut(const std::vector<Piece>& pieces, double maxWidth, bool wrap, const TextStyle& style) {
  // There is at least one line from the start, so a LineBreak at the end leaves an empty last line
  // that still takes height.
  std::vector<Line> lines(1);
  // Blanks at the start and end of the block, and at wrapped line starts, take no room.
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    Line* line = &lines.back();
    if (p.kind == Piece::Break) {
      lines.emplace_back();
      continue;
    }
    if (p.kind == Piece::Space && (line->placed.empty() || i + 1 == pieces.size())) continue;
    // Breaks only before a word or picture, and only when the line already holds something. A word
    // wider than the limit therefore gets a line of its own and sticks out, instead of opening
    // empty lines forever.
    if (wrap && p.kind != Piece::Space && !line->placed.empty() && line->width + p.width > maxWidth) {
      // Takes back the blanks left before the break. With a limit of 100, a space placed at 65
      // that ends at 70 and a word of 40, 110 is too wide: the space goes, the old line is 65 wide
      // again and the word starts the next line at 0.
      while (!line->placed.empty() && line->placed.back().first->kind == Piece::Space) {
        line->width = line->placed.back().second;
        line->placed.pop_back();
      }
      lines.emplace_back();
      line = &lines.back();
    }
    line->placed.emplace_back(&p, line->width);
    line->width += p.width;
    line->ascent = std::max(line->ascent, p.ascent);
    line->height = std::max(line->height, p.height + (p.kind == Piece::Picture ? 0 : 0));
  }
  QFontMetricsF metrics(FontOf(style));
  for (Line& line : lines) {
    // Blanks before a LineBreak are still in place here, since the loop above drops only those at
    // a line's start, at the block's end or before a wrap.
    while (!line.placed.empty() && line.placed.back().first->kind == Piece::Space) {
      line.width = line.placed.back().second;
      line.placed.pop_back();
    }
    // A line without content, as between two LineBreaks, takes the height of the block's own font.
    if (line.height == 0) {
      line.height = metrics.height();
      line.ascent = metrics.ascent();
    }
    // Text sits on the line's baseline; a picture taller than the text raises it.
    double descent = 0;
    // The ascent and the descent may come from different pieces. A picture 30 high beside text 16
    // high with ascent 12 gives ascent 30 and descent 4, so the line needs 34 and not 30.
    for (auto& [p, x] : line.placed) descent = std::max(descent, p->height - p->ascent);
    line.height = std::max(line.height, line.ascent + descent);
  }
  return lines;
}

struct TextLayout {
  std::vector<Piece> pieces;
  // These lines point into pieces. Moving the struct keeps the vector's elements in place, but a
  // copy's lines would still point into the first struct's pieces.
  std::vector<Line> lines;
  QSize size;
};

TextLayout LayOutText(const Element& e, int width) {
  TextLayout t;
  Collect(e, t.pieces);
  // Only the exact word Wrap turns wrapping on, and without a bound there is nothing to wrap
  // against.
  bool wrap = Text(e, L"TextWrapping") == L"Wrap" && width < kInfinite;
  t.lines = LayOut(t.pieces, width, wrap, e.style);
  double w = 0, h = 0;
  for (const Line& line : t.lines) {
    w = std::max(w, line.width);
    h += line.height;
  }
  // LayOut returns one line of font height even for no pieces; an empty block must take no room.
  if (t.pieces.empty()) h = 0;
  // Rounded up so that a block later arranged at exactly its measured width still holds its
  // longest line and does not wrap anew.
  t.size = QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
  return t;
}

// --- Grids.
struct Definition {
  enum Kind { Fixed, Auto, Star } kind;
  // Device pixels for Fixed, a weight for Star, and unused for Auto.
  double value;
};

// Reads the tracks from the grid's group element. Measuring and arranging each call this and match
// the result by index with the sizes stored in the grid, so the definitions must not change in
// between.
std::vector<Definition> Definitions(const Element& grid, const wchar_t* group, const wchar_t* size) {
  std::vector<Definition> defs;
  for (const auto& child : grid.children) {
    if (child->name != group) continue;
    for (const auto& def : child->children) {
      if (def->name == L"#text") continue;
      QString text = QString::fromStdWString(Text(*def, size)).trimmed();
      if (text.compare(QLatin1String("Auto"), Qt::CaseInsensitive) == 0) defs.push_back({Definition::Auto, 0});
      else if (text.isEmpty() || text.endsWith(QLatin1Char('*'))) {
        // "2*" weighs 2, while "*" or a missing size weighs 1. Weights that are zero, negative or
        // unreadable also become 1, so a star track's weight is above zero when Resolve divides by
        // the sum.
        double weight = text.size() > 1 ? text.chopped(1).toDouble() : 1;
        defs.push_back({Definition::Star, weight > 0 ? weight : 1});
      } else {
        defs.push_back({Definition::Fixed, double(Px(text.toDouble()))});
      }
    }
  }
  // A grid without definitions is a single star track, which also gives Cell at least one index to
  // return.
  if (defs.empty()) defs.push_back({Definition::Star, 1});
  return defs;
}

int Cell(const Element& child, const wchar_t* name, size_t count) {
  int index = static_cast<int>(Number(child, name, 0));
  // An index outside the grid moves to the nearest track: with 3 columns, 7 becomes 2 and -1
  // becomes 0. The count must be at least 1 for this to hold.
  return std::clamp(index, 0, static_cast<int>(count) - 1);
}

// Keeps the text between child elements and a grid's definitions out of the panels' layout.
bool IsVisual(const Element& e) {
  return e.name != L"#text" && e.name != L"Grid.ColumnDefinitions" && e.name != L"Grid.RowDefinitions";
}

// Declared ahead because the panels measure and arrange their children through these, which in
// turn call back into the panels.
QSize Measure(Element& e, int width, int height);
void Arrange(Element& e, QRect slot);

// Distributes what the fixed and auto tracks leave to the star tracks by weight. Tracks measured without
// a bound keep their content's size, and share only what is left beyond that.
std::vector<int> Resolve(const std::vector<Definition>& defs, const std::vector<int>& measured, int total,
                         bool unbounded) {
  // With a total of 300, a fixed track of 100 and stars of weight 1 and 3, a bounded grid gives
  // the stars 50 and 150. If it was measured without a bound and the stars' contents took 40 and
  // 60, only 100 is left, and they get 40 + 25 = 65 and 60 + 75 = 135.
  std::vector<int> sizes = measured;
  double weights = 0;
  int used = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    if (defs[i].kind == Definition::Star) {
      weights += defs[i].value;
      if (unbounded) used += sizes[i];
    } else {
      used += sizes[i];
    }
  }
  // When the fixed and auto tracks already pass the total, the stars share 0 and never a negative
  // size.
  int rest = std::max(0, total - used);
  // The shares are cut to whole pixels, so a few may stay unused at the end: 100 over three equal
  // stars gives 33 each.
  for (size_t i = 0; i < defs.size(); ++i)
    if (defs[i].kind == Definition::Star)
      sizes[i] = (unbounded ? sizes[i] : 0) + static_cast<int>(rest * defs[i].value / weights);
  return sizes;
}

QSize MeasureGrid(Element& e, int width, int height) {
  auto cols = Definitions(e, L"Grid.ColumnDefinitions", L"Width");
  auto rows = Definitions(e, L"Grid.RowDefinitions", L"Height");
  // The sizes start again from zero, since the loop below only ever raises them and would
  // otherwise keep those of an earlier measure.
  e.columns.assign(cols.size(), 0);
  e.rows.assign(rows.size(), 0);
  // Kept for ArrangeGrid, which sees only a final area and cannot tell whether the stars were
  // measured against a bound.
  e.columnsUnbounded = width >= kInfinite;
  e.rowsUnbounded = height >= kInfinite;
  for (size_t i = 0; i < cols.size(); ++i)
    if (cols[i].kind == Definition::Fixed) e.columns[i] = static_cast<int>(cols[i].value);
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].kind == Definition::Fixed) e.rows[i] = static_cast<int>(rows[i].value);
  // Fixed and auto columns first; star columns then share what is left of a bounded width.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<int> starWidth;
    if (pass == 1) {
      int used = 0;
      double weights = 0;
      for (size_t i = 0; i < cols.size(); ++i) {
        if (cols[i].kind == Definition::Star) weights += cols[i].value;
        else used += e.columns[i];
      }
      for (size_t i = 0; i < cols.size(); ++i)
        starWidth.push_back(width >= kInfinite ? kInfinite
                                               : static_cast<int>(std::max(0, width - used) * cols[i].value / weights));
    }
    for (auto& child : e.children) {
      if (!IsVisual(*child)) continue;
      int c = Cell(*child, L"Grid.Column", cols.size()), r = Cell(*child, L"Grid.Row", rows.size());
      bool star = cols[c].kind == Definition::Star;
      // A child is measured in one pass only, the one for its column's kind. Star children must
      // wait until the auto columns have grown to their contents.
      if (star != (pass == 1)) continue;
      int available = cols[c].kind == Definition::Fixed ? e.columns[c] : star ? starWidth[c] : kInfinite;
      // Auto and star rows both let the child take any height; a star row gets its share only when
      // arranging.
      int availableHeight = rows[r].kind == Definition::Fixed ? e.rows[r] : kInfinite;
      QSize size = Measure(*child, available, availableHeight);
      // A star column records its content's width too, so the grid asks for what its contents need
      // and not for the whole width offered. Resolve ignores that figure when the width was
      // bounded.
      if (cols[c].kind != Definition::Fixed) e.columns[c] = std::max(e.columns[c], size.width());
      if (rows[r].kind != Definition::Fixed) e.rows[r] = std::max(e.rows[r], size.height());
    }
  }
  int w = 0, h = 0;
  for (int c : e.columns) w += c;
  for (int r : e.rows) h += r;
  return QSize(w, h);
}

void ArrangeGrid(Element& e, const QRect& area) {
  auto cols = Definitions(e, L"Grid.ColumnDefinitions", L"Width");
  auto rows = Definitions(e, L"Grid.RowDefinitions", L"Height");
  // Relies on the track sizes left by MeasureGrid, so the grid must have been measured first.
  std::vector<int> widths = Resolve(cols, e.columns, area.width(), e.columnsUnbounded);
  std::vector<int> heights = Resolve(rows, e.rows, area.height(), e.rowsUnbounded);
  // Each list holds the start of every track, plus the end of the last one.
  std::vector<int> xs(1, area.left()), ys(1, area.top());
  for (int w : widths) xs.push_back(xs.back() + w);
  for (int h : heights) ys.push_back(ys.back() + h);
  for (auto& child : e.children) {
    if (!IsVisual(*child)) continue;
    size_t c = static_cast<size_t>(Cell(*child, L"Grid.Column", cols.size()));
    size_t r = static_cast<size_t>(Cell(*child, L"Grid.Row", rows.size()));
    Arrange(*child, QRect(xs[c], ys[r], widths[c], heights[r]));
  }
}

// --- Measure: the content's size; the element's wanted size adds its margin.
QSize MeasureContent(Element& e, int width, int height) {
  const std::wstring& n = e.name;
  if (n == L"TextBlock") return LayOutText(e, width).size;
  if (n == L"Image") return ImageSize(e);
  // Shapes have no size of their own; Measure puts in their Width and Height afterwards.
  if (n == L"Ellipse" || n == L"Rectangle") return QSize(0, 0);
  if (n == L"Grid") return MeasureGrid(e, width, height);
  if (n == L"Border") {
    QMargins inner = Thickness(e, L"BorderThickness") + Thickness(e, L"Padding");
    QSize content(0, 0);
    // The children share the same room, so the largest in each direction decides. The unbounded
    // mark is passed on unchanged, because taking the border off it would make it look like a real
    // limit. A limit that turns negative is raised to 0 by the child's Measure.
    for (auto& child : e.children)
      if (IsVisual(*child))
        content = content.expandedTo(Measure(*child, width >= kInfinite ? width : width - inner.left() - inner.right(),
                                             height >= kInfinite ? height : height - inner.top() - inner.bottom()));
    return content + QSize(inner.left() + inner.right(), inner.top() + inner.bottom());
  }
  bool horizontal = n == L"WrapPanel" ? Text(e, L"Orientation") != L"Vertical" : Text(e, L"Orientation") == L"Horizontal";
  int w = 0, h = 0, lineW = 0, lineH = 0;
  for (auto& child : e.children) {
    if (!IsVisual(*child)) continue;
    if (n == L"WrapPanel") {
      QSize s = Measure(*child, kInfinite, kInfinite);
      // With a width of 100, children of 60, 30 and 40 make a row of 90, and the third opens a new
      // one as 130 is too wide. The first child of a row never wraps, so one that is too wide
      // stands alone.
      if (lineW > 0 && lineW + s.width() > width) {
        w = std::max(w, lineW), h += lineH, lineW = 0, lineH = 0;
      }
      lineW += s.width(), lineH = std::max(lineH, s.height());
    } else if (horizontal) {
      // A child takes the room it wants; one that would run past the panel's given width gets the rest
      // of it, so that its wrapping text wraps there instead of being cut (the pictures and bullets before
      // a text keep their size).
      QSize s = Measure(*child, kInfinite, height);
      // With 200 given, a picture of 20 and a text wanting 300, the text is measured again with
      // 180. The second call also replaces the child's desired size, which arranging uses.
      if (width < kInfinite && w + s.width() > width) s = Measure(*child, std::max(0, width - w), height);
      w += s.width(), h = std::max(h, s.height());
    } else {
      QSize s = Measure(*child, width, kInfinite);
      w = std::max(w, s.width()), h += s.height();
    }
  }
  // The last row has not been closed by a following child, so it is added here.
  if (n == L"WrapPanel") w = std::max(w, lineW), h += lineH;
  return QSize(w, h);
}

QSize Measure(Element& e, int width, int height) {
  QMargins m = Thickness(e, L"Margin");
  double fixedW = Number(e, L"Width"), fixedH = Number(e, L"Height");
  // An explicit size wins over the room offered and does not include the margin; otherwise the
  // margin comes off the offer, down to 0 at the least.
  int innerW = fixedW >= 0 ? Px(fixedW) : width >= kInfinite ? kInfinite : std::max(0, width - m.left() - m.right());
  int innerH = fixedH >= 0 ? Px(fixedH) : height >= kInfinite ? kInfinite : std::max(0, height - m.top() - m.bottom());
  QSize content = MeasureContent(e, innerW, innerH);
  // The contents were measured within the explicit size but may want more or less; the element
  // still reports exactly that size.
  if (fixedW >= 0) content.setWidth(Px(fixedW));
  if (fixedH >= 0) content.setHeight(Px(fixedH));
  // The stored size includes the margin: Width 100 with Margin 5 at 96 DPI gives 110. Parents add
  // these up as they are, and Arrange takes the margin off again.
  e.desired = content + QSize(m.left() + m.right(), m.top() + m.bottom());
  return e.desired;
}

// --- Arrange.
void ArrangeContent(Element& e) {
  const std::wstring& n = e.name;
  QRect area = e.bounds;
  if (n == L"Grid") {
    ArrangeGrid(e, area);
    return;
  }
  if (n == L"Border") {
    QMargins inner = Thickness(e, L"BorderThickness") + Thickness(e, L"Padding");
    for (auto& child : e.children)
      if (IsVisual(*child)) Arrange(*child, area.marginsRemoved(inner));
    return;
  }
  // Other elements have no children to place; a TextBlock's content is laid out when it is
  // painted.
  if (n != L"StackPanel" && n != L"WrapPanel") return;
  bool horizontal = n == L"WrapPanel" ? Text(e, L"Orientation") != L"Vertical" : Text(e, L"Orientation") == L"Horizontal";
  int x = area.left(), y = area.top(), lineH = 0;
  for (auto& child : e.children) {
    if (!IsVisual(*child)) continue;
    QSize s = child->desired;
    if (n == L"WrapPanel") {
      // QRect::right() is the last pixel inside, so the edge is right() + 1. In an area from 0 of
      // width 100, a child of 40 at x 60 ends at exactly 100 and stays, as it did when measured.
      if (x > area.left() && x + s.width() > area.right() + 1) x = area.left(), y += lineH, lineH = 0;
      Arrange(*child, QRect(x, y, s.width(), s.height()));
      x += s.width(), lineH = std::max(lineH, s.height());
    } else if (horizontal) {
      // The child gets the panel's full height, so that its own VerticalAlignment has room to work
      // in.
      Arrange(*child, QRect(x, area.top(), s.width(), area.height()));
      x += s.width();
    } else {
      Arrange(*child, QRect(area.left(), y, area.width(), s.height()));
      y += s.height();
    }
  }
}

void Arrange(Element& e, QRect slot) {
  QRect area = slot.marginsRemoved(Thickness(e, L"Margin"));
  QMargins m = Thickness(e, L"Margin");
  QSize want = e.desired - QSize(m.left() + m.right(), m.top() + m.bottom());
  bool shape = e.name == L"Image" || e.name == L"Ellipse" || e.name == L"Rectangle";
  std::wstring h = Text(e, L"HorizontalAlignment"), v = Text(e, L"VerticalAlignment");
  // Shapes and pictures keep their size; a stretched one is centred.
  if (shape && h.empty()) h = L"Center";
  if (shape && v.empty()) v = L"Center";
  // Without an explicit size or alignment the element fills its slot; otherwise it keeps its
  // wanted size, cut to the slot.
  int w = (h.empty() || h == L"Stretch") && Number(e, L"Width") < 0 ? area.width() : std::min(want.width(), area.width());
  int ht = (v.empty() || v == L"Stretch") && Number(e, L"Height") < 0 ? area.height() : std::min(want.height(), area.height());
  // For a slot of 200 from 0 and a width of 80, Center gives x 60 and Right gives 199 + 1 - 80 =
  // 120. An element with a Width but no alignment stays at the left unless it is a shape or
  // picture.
  int x = h == L"Right" ? area.right() + 1 - w : h == L"Center" ? area.left() + (area.width() - w) / 2 : area.left();
  int y = v == L"Bottom" ? area.bottom() + 1 - ht : v == L"Center" ? area.top() + (area.height() - ht) / 2 : area.top();
  // Margins larger than the slot leave a negative size, which becomes an empty rectangle.
  e.bounds = QRect(x, y, std::max(0, w), std::max(0, ht));
  ArrangeContent(e);
}

// --- Render.
void RenderText(Element& e, QPainter& painter, std::vector<std::pair<QRect, const Element*>>& links) {
  // Uses the arranged width, which may differ from the one measured, so the lines are broken for
  // the room the block really got.
  TextLayout t = LayOutText(e, e.bounds.width());
  double y = e.bounds.top();
  for (const Line& line : t.lines) {
    // The line's words, noted as one text for the checks of what a window shows.
    QString lineText;
    QRectF lineRoom;
    for (auto& [p, x] : line.placed) {
      // Text is drawn from its baseline, not from its top, hence the line's ascent.
      QPointF at(e.bounds.left() + x, y + line.ascent);
      if (p->kind == Piece::Picture) {
        auto found = Images().find(static_cast<UINT>(Number(*p->owner, L"Source", 0)));
        if (found != Images().end())
          painter.drawImage(QRectF(at.x(), at.y() - p->height, p->width, p->height), found->second);
        continue;
      }
      const TextStyle& style = p->owner->style;
      painter.setFont(FontOf(style));
      painter.setPen(style.foreground);
      painter.drawText(at, p->text);
      lineText += p->text;
      lineRoom |= QRectF(at.x(), y, p->width, line.height);
      // Each piece adds a rectangle of its own, so a link that runs over several words or lines is
      // hit on every one of them. Pictures have moved on above and add none.
      if (style.hyperlink)
        links.emplace_back(QRect(static_cast<int>(at.x()), static_cast<int>(y), static_cast<int>(std::ceil(p->width)),
                                 static_cast<int>(std::ceil(line.height))),
                           style.hyperlink);
    }
    platform::ui::NoteDrawnText(painter, lineRoom, QRectF(), lineText);
    y += line.height;
  }
}

void RenderElement(Element& e, QPainter& painter, std::vector<std::pair<QRect, const Element*>>& links) {
  if (e.name == L"#text") return;
  QColor background = ParseColor(Text(e, L"Background"));
  // A missing or unreadable color is invalid and leaves what lies below visible.
  if (background.isValid()) painter.fillRect(e.bounds, background);
  if (e.name == L"TextBlock") {
    RenderText(e, painter, links);
    return;
  }
  if (e.name == L"Image") {
    auto found = Images().find(static_cast<UINT>(Number(e, L"Source", 0)));
    if (found != Images().end()) painter.drawImage(e.bounds, found->second);
    return;
  }
  if (e.name == L"Ellipse" || e.name == L"Rectangle") {
    QColor fill = ParseColor(Text(e, L"Fill")), stroke = ParseColor(Text(e, L"Stroke"));
    painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    painter.setPen(stroke.isValid() ? QPen(stroke, std::max(1, Px(Number(e, L"StrokeThickness", 1)))) : QPen(Qt::NoPen));
    // An outline one pixel wide reaches one pixel past the rectangle's right and bottom, so it is
    // drawn smaller to stay inside the bounds.
    QRect r = e.bounds.adjusted(0, 0, -1, -1);
    painter.setRenderHint(QPainter::Antialiasing, e.name == L"Ellipse");
    if (e.name == L"Ellipse") painter.drawEllipse(r);
    else painter.drawRect(r);
    // The painter is shared with the elements drawn next, which must not inherit the smoothing or
    // the brush.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    return;
  }
  if (e.name == L"Border") {
    QMargins t = Thickness(e, L"BorderThickness");
    QColor brush = ParseColor(Text(e, L"BorderBrush"));
    if (brush.isValid() && !t.isNull()) {
      // The four sides are filled strips inside the bounds, so each can have its own thickness.
      painter.fillRect(QRect(e.bounds.left(), e.bounds.top(), e.bounds.width(), t.top()), brush);
      painter.fillRect(QRect(e.bounds.left(), e.bounds.bottom() + 1 - t.bottom(), e.bounds.width(), t.bottom()), brush);
      painter.fillRect(QRect(e.bounds.left(), e.bounds.top(), t.left(), e.bounds.height()), brush);
      painter.fillRect(QRect(e.bounds.right() + 1 - t.right(), e.bounds.top(), t.right(), e.bounds.height()), brush);
    }
  }
  // Children are painted after their parent's background and border, and later ones over earlier
  // ones.
  for (auto& child : e.children)
    if (IsVisual(*child)) RenderElement(*child, painter, links);
}

}  // namespace

SIZE Measure(Element* element, int width, int height) {
  if (!element) return {0, 0};
  // The font metrics used for measuring need a running Qt application.
  platform::ui::EnsureApplication();
  QSize size = Measure(*element, std::max(0, width), std::max(0, height));
  return {size.width(), size.height()};
}

void Render(Element* element, HDC dc, const RECT& rect) {
  if (!element || !dc || !dc->painter) return;
  QRect area(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  // Measured again for this very rectangle, since an earlier Measure may have left sizes for
  // another width.
  Measure(*element, area.width(), area.height());
  Arrange(*element, area);
  // The rectangles belong to one drawing; without this, old ones would stay and be hit at places
  // the link has left.
  element->links.clear();
  // Saving and restoring keeps the clip, pen, font and brush set here from reaching the caller's
  // later drawing.
  dc->painter->save();
  dc->painter->setClipRect(area);
  RenderElement(*element, *dc->painter, element->links);
  dc->painter->restore();
}

// Finds the link at a point given in the coordinates of the last Render; before the first one
// there are no rectangles and the result is empty.
std::wstring HyperlinkAt(Element* element, POINT point) {
  if (!element) return std::wstring();
  for (auto& [area, link] : element->links) {
    if (!area.contains(point.x, point.y)) continue;
    // A Tag on the link takes precedence over its visible text.
    if (const std::wstring* tag = link->Attribute(L"Tag")) return *tag;
    std::wstring text;
    std::vector<const Element*> pending = {link};
    while (!pending.empty()) {
      const Element* e = pending.back();
      pending.pop_back();
      // The stack yields the last child first, so each text goes in front of what was gathered:
      // for "a" and "b", "b" comes first and then "ab".
      if (e->name == L"#text") text = e->text + text;
      for (const auto& child : e->children) pending.push_back(child.get());
    }
    return text;
  }
  return std::wstring();
}

bool SetImage(UINT commandId, HBITMAP bitmap, SIZE size) {
  if (!bitmap || bitmap->kind != HGDIOBJ__::Bitmap) return false;
  // QImage shares its pixels until one side changes them, so the table's entry stays usable
  // without the bitmap.
  QImage image = bitmap->image;
  // Scales only when both sides are positive; otherwise the picture keeps its own size. The given
  // size is met exactly, even if that changes the proportions.
  if (size.cx > 0 && size.cy > 0) image = image.scaled(size.cx, size.cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  Images()[commandId] = image;
  return true;
}

bool HasImage(UINT commandId) { return Images().count(commandId) != 0; }

void RemoveAllImages() { Images().clear(); }

}  // namespace platform::markup
