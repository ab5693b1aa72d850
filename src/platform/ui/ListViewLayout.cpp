// The columns' widths and the header's look of a report-view list view (win_commctrl.h).
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QTimer>
#include <QStyleOptionHeader>
#include <QTreeWidget>
#include <cstdint>

#include "WindowsInternal.h"
#include "win_commctrl.h"

namespace platform::ui {
namespace {

QTreeWidget* ReportView(HWND list) {
  HWND__* w = LiveWindow(list);
  return w && w->kind == HWND__::ListView ? qobject_cast<QTreeWidget*>(w->widget) : nullptr;
}

// Shares the view's width among the weighted columns each time the view changes size.
class ColumnWeights : public QObject {
 public:
  ColumnWeights(QTreeWidget* view, std::vector<int> weights) : QObject(view), m_view(view), m_weights(std::move(weights)) {
    setObjectName(QStringLiteral("tarvoColumnWeights"));
    m_viewport = view->viewport();
    m_viewport->installEventFilter(this);
    QObject::connect(view->model(), &QAbstractItemModel::rowsInserted, this, [this] { Later(); });
    QObject::connect(view->model(), &QAbstractItemModel::dataChanged, this, [this] { Later(); });
    // A fixed column keeps its place: a drag that moves one (or moves another over it) is undone.
    QObject::connect(view->header(), &QHeaderView::sectionMoved, this, [this](int, int from, int to) {
      QHeaderView* header = m_view->header();
      for (int c = 0; c < m_view->columnCount(); ++c) {
        if (Weight(c) > 0 || header->visualIndex(c) == c) continue;
        const QSignalBlocker quiet(header);
        header->moveSection(to, from);
        return;
      }
    });
  }
  int Weight(int column) const {
    return column >= 0 && column < static_cast<int>(m_weights.size()) ? m_weights[static_cast<size_t>(column)] : 0;
  }
  void SetWeights(std::vector<int> weights) { m_weights = std::move(weights); }
  void Apply() {
    QHeaderView* header = m_view->header();
    const int columns = m_view->columnCount();
    int fixed = 0, total = 0, last = -1;
    for (int c = 0; c < columns; ++c) {
      const int weight = Weight(c);
      header->setSectionResizeMode(c, weight > 0 ? QHeaderView::Interactive : QHeaderView::Fixed);
      if (weight > 0) {
        total += weight;
        last = c;
      } else {
        fixed += header->sectionSize(c);
      }
    }
    if (total == 0) return;
    const int room = std::max(m_view->viewport()->width() - fixed, 0);
    // Shares by weight; a column whose share would cut its caption or its cells gets what they need (up
    // to two fifths of the room), taken from the columns that have more than they need.
    std::vector<int> share(static_cast<size_t>(columns), 0), need(static_cast<size_t>(columns), 0);
    int deficit = 0, surplus = 0;
    for (int c = 0; c < columns; ++c) {
      if (Weight(c) <= 0) continue;
      const size_t i = static_cast<size_t>(c);
      share[i] = room * Weight(c) / total;
      need[i] = std::min(std::max(header->sectionSizeHint(c), static_cast<QAbstractItemView*>(m_view)->sizeHintForColumn(c)), room * 2 / 5);
      deficit += std::max(need[i] - share[i], 0);
      surplus += std::max(share[i] - need[i], 0);
    }
    if (deficit > 0 && surplus > 0) {
      const int moved = std::min(deficit, surplus);
      for (int c = 0; c < columns; ++c) {
        const size_t i = static_cast<size_t>(c);
        if (Weight(c) <= 0) continue;
        if (share[i] < need[i]) share[i] += static_cast<int>(static_cast<int64_t>(need[i] - share[i]) * moved / deficit);
        else share[i] -= static_cast<int>(static_cast<int64_t>(share[i] - need[i]) * moved / surplus);
      }
    }
    int given = 0;
    for (int c = 0; c < columns; ++c) {
      if (Weight(c) <= 0) continue;
      // The last weighted column takes what rounding left, so the columns fill the view exactly.
      const int width = c == last ? room - given : share[static_cast<size_t>(c)];
      header->resizeSection(c, std::max(width, 0));
      given += width;
    }
  }
  // Rows came or went: the shares are worked out again once the view is done changing.
  void Later() {
    if (m_queued) return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] {
      m_queued = false;
      Apply();
    });
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only the viewport's own events: the view may be half destroyed when others arrive.
    if (event->type() == QEvent::Resize && watched == m_viewport) Apply();
    return false;
  }

 private:
  QTreeWidget* m_view;
  QObject* m_viewport;
  std::vector<int> m_weights;
  bool m_queued = false;
};

// Draws the header's sections: as the style draws them, or flat; the section under the mouse lit.
class HeaderStyle : public QProxyStyle {
 public:
  HeaderStyle(bool themed, bool hotTracking) : m_themed(themed), m_hotTracking(hotTracking) {}
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override {
    if (element != CE_HeaderSection) return QProxyStyle::drawControl(element, option, painter, widget);
    const bool hot = m_hotTracking && (option->state & State_MouseOver) && (option->state & State_Enabled);
    if (m_themed) {
      QProxyStyle::drawControl(element, option, painter, widget);
    } else {
      painter->fillRect(option->rect, option->palette.button());
      painter->setPen(option->palette.mid().color());
      painter->drawLine(option->rect.topRight(), option->rect.bottomRight());
      painter->drawLine(option->rect.bottomLeft(), option->rect.bottomRight());
    }
    if (hot) {
      QColor light = option->palette.highlight().color();
      light.setAlpha(48);
      painter->fillRect(option->rect.adjusted(0, 0, -1, -1), light);
    }
  }

 private:
  bool m_themed;
  bool m_hotTracking;
};

}  // namespace

void SetListViewColumnWeights(HWND list, const std::vector<int>& weights) {
  QTreeWidget* view = ReportView(list);
  if (!view) return;
  view->header()->setStretchLastSection(false);
  auto* sizing = view->findChild<ColumnWeights*>(QStringLiteral("tarvoColumnWeights"), Qt::FindDirectChildrenOnly);
  if (sizing) sizing->SetWeights(weights);
  else sizing = new ColumnWeights(view, weights);
  sizing->Apply();
}

void SetListViewHeaderLook(HWND list, bool themed, bool hotTracking, bool movable) {
  QTreeWidget* view = ReportView(list);
  if (!view) return;
  QHeaderView* header = view->header();
  // The style lives with the header (a widget does not own the style it is given).
  auto* style = new HeaderStyle(themed, hotTracking);
  style->setParent(header);
  QStyle* before = header->style();
  header->setStyle(style);
  if (before && before->parent() == header) before->deleteLater();
  header->setAttribute(Qt::WA_Hover, hotTracking);
  header->viewport()->setAttribute(Qt::WA_Hover, hotTracking);
  header->setSectionsMovable(movable);
  header->setFirstSectionMovable(movable);
}

void SetListViewHeaderFont(HWND list, HFONT font) {
  QTreeWidget* view = ReportView(list);
  if (!view) return;
  if (font && font->kind == HGDIOBJ__::Font) view->header()->setFont(font->font);
  else view->header()->setFont(view->font());
}

}  // namespace platform::ui
