// What a window shows as text, for the checks of windows on the screen: every text the layer draws
// (statics, DrawText, the markup kit) noted with where it landed while the window paints into a
// picture, and the captions of the toolkit's own buttons and check boxes where their style puts them.
#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "WindowsInternal.h"

namespace platform::ui {
namespace {

// The texts noted while a window paints for ShownTexts; null when nobody asks.
thread_local std::vector<test::PaintedText>* g_noted = nullptr;

RECT ToRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

}  // namespace

void NoteDrawnText(QPainter& painter, const QRectF& drawn, const QRectF& box, const QString& text) {
  if (!g_noted || text.trimmed().isEmpty() || drawn.isEmpty()) return;
  const QTransform& to = painter.deviceTransform();
  test::PaintedText shown;
  shown.text = text.toStdWString();
  shown.rect = ToRect(to.mapRect(drawn).toAlignedRect());
  // Cut when the text needs more room than its box, or than the clip it is drawn in (its control).
  QRectF room = box;
  if (painter.hasClipping()) room = room.isEmpty() ? painter.clipBoundingRect() : room & painter.clipBoundingRect();
  shown.clipped = !room.isEmpty() && !room.adjusted(-0.5, -0.5, 0.5, 0.5).contains(drawn);
  g_noted->push_back(shown);
}

namespace test {

std::vector<PaintedText> ShownTexts(HWND window) {
  std::vector<PaintedText> texts;
  if (!LiveWindow(window) || !window->widget) return texts;
  QWidget* top = window->widget;
  // Paint the window (with its controls) into a picture, noting each text the layer draws.
  QImage picture(top->size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  g_noted = &texts;
  top->render(&picture);
  g_noted = nullptr;
  // The toolkit's own buttons draw their captions through its style: where the style puts them.
  for (QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(top) || button->text().isEmpty() || button->property(kHandlerPaintsFace).toBool()) continue;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const bool box = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
    const QRect contents =
        button->style()->subElementRect(box ? (qobject_cast<QCheckBox*>(button) ? QStyle::SE_CheckBoxContents
                                                                                 : QStyle::SE_RadioButtonContents)
                                            : QStyle::SE_PushButtonContents,
                                        &option, button);
    const QSize need = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    QRect drawn = box ? QRect(contents.topLeft() + QPoint(0, (contents.height() - need.height()) / 2), need)
                      : QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, need, contents);
    PaintedText shown;
    shown.text = button->text().remove(QLatin1Char('&')).toStdWString();
    shown.clipped = need.width() > contents.width() || need.height() > button->height();
    drawn &= button->rect();
    shown.rect = ToRect(QRect(button->mapTo(top, drawn.topLeft()), drawn.size()));
    texts.push_back(shown);
  }
  return texts;
}

}  // namespace test
}  // namespace platform::ui
