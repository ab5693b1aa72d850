// The list view's user events, from the QTreeWidget behind a "SysListView32" control to the caller's
// handler, queued to the next turn of the loop.
#include "win_listviewevents.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <algorithm>
#include <map>

#include "WindowsInternal.h"
#include "win_commctrl.h"

namespace platform::ui {
namespace {

// Watches the view's keys: the space key is reported on the current row, and the view goes on with it.
class SpaceWatcher : public QObject {
 public:
  // The view is the parent, so the watcher goes with it at the latest; Drop may delete it sooner.
  SpaceWatcher(HWND list, QTreeWidget* view) : QObject(view), m_list(list), m_view(view) { view->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HWND m_list;
  QTreeWidget* m_view;
};

// What is kept for one list from SetListViewHandler until Drop. The handler is not owned and must
// outlive its hook.
struct Hooked {
  IListViewHandler* handler = nullptr;
  std::vector<QMetaObject::Connection> connections;
  // The view owns the watcher too, and the guarded pointer turns null if the view deletes it
  // first, so Drop cannot delete it twice.
  QPointer<SpaceWatcher> spaceWatcher;
  // The selection the handler knows of (last reported, or set by the program); a change of the view's
  // selection is reported only when it ends elsewhere, so a refill that restores it reports nothing.
  std::vector<int> known;
  // Set while a selection check waits in the loop, so a burst of changes leads to a single check.
  bool checkQueued = false;
};

std::map<HWND, Hooked>& Hooks() {
  static std::map<HWND, Hooked> hooks;
  return hooks;
}

QTreeWidget* ViewOf(HWND list) {
  HWND__* w = LiveWindow(list);
  return w && w->kind == HWND__::ListView ? qobject_cast<QTreeWidget*>(w->widget) : nullptr;
}

// Runs the call on the handler at the next turn of the loop, when the list and its handler still exist.
template <class Call>
void Later(HWND list, Call call) {
  // Only the handle is captured, and everything is looked up again when the timer fires. A handler
  // set in the meantime therefore receives the call in place of the old one.
  QTimer::singleShot(0, [list, call] {
    auto found = Hooks().find(list);
    if (found == Hooks().end() || !found->second.handler || !ViewOf(list)) return;
    call(found->second.handler);
  });
}

std::vector<int> SelectedRows(QTreeWidget* view) {
  std::vector<int> rows;
  for (QTreeWidgetItem* item : view->selectedItems()) rows.push_back(view->indexOfTopLevelItem(item));
  return rows;
}

// Disconnects before erasing, so no signal of the view finds its hook gone. Calls already queued
// stay in the loop and do nothing if there is no hook by then. A list without a hook is left
// alone.
void Drop(HWND list) {
  auto found = Hooks().find(list);
  if (found == Hooks().end()) return;
  for (auto& connection : found->second.connections) QObject::disconnect(connection);
  delete found->second.spaceWatcher.data();
  Hooks().erase(found);
}

bool SpaceWatcher::eventFilter(QObject* watched, QEvent* event) {
  // Auto-repeat is skipped, so holding the key down reports one press.
  if (watched == m_view && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
    const int row = m_view->currentItem() ? m_view->indexOfTopLevelItem(m_view->currentItem()) : -1;
    if (row >= 0) {
      // The queued call captures a copy of the handle, not the watcher, which may be deleted
      // before the call runs.
      HWND list = m_list;
      Later(list, [list, row](IListViewHandler* h) { h->SpacePressed(list, row); });
    }
  }
  return false;
}

}  // namespace

// Replaces the list's hook; the old one goes first, whatever follows. A null handler just removes
// it and returns true, and false means the handle is not a live list view.
bool SetListViewHandler(HWND list, IListViewHandler* handler) {
  Drop(list);
  QTreeWidget* view = ViewOf(list);
  if (!view) return false;
  if (!handler) return true;
  Hooked& hooked = Hooks()[list];
  hooked.handler = handler;
  hooked.connections.push_back(QObject::connect(view, &QTreeWidget::itemClicked, [list, view](QTreeWidgetItem* item, int column) {
    // The row is worked out now because the item may be deleted before the queued call runs.
    int row = view->indexOfTopLevelItem(item);
    Later(list, [list, row, column](IListViewHandler* h) { h->CellClicked(list, row, column, false); });
  }));
  hooked.connections.push_back(QObject::connect(view, &QTreeWidget::itemDoubleClicked, [list, view](QTreeWidgetItem* item, int column) {
    int row = view->indexOfTopLevelItem(item);
    Later(list, [list, row, column](IListViewHandler* h) { h->CellClicked(list, row, column, true); });
  }));
  hooked.connections.push_back(QObject::connect(view, &QTreeWidget::itemSelectionChanged, [list] {
    // The entry exists whenever this runs, since Drop disconnects the signal before it erases the
    // hook.
    Hooked& h = Hooks()[list];
    if (h.checkQueued) return;
    h.checkQueued = true;
    // The check looks at the final selection. If row 2 is known and a refill clears it and selects
    // it again, the check finds row 2 and reports nothing.
    QTimer::singleShot(0, [list] {
      auto found = Hooks().find(list);
      QTreeWidget* v = ViewOf(list);
      if (found == Hooks().end() || !v) return;
      // Reset before the handler runs, so a selection change made by the handler queues a check of
      // its own.
      found->second.checkQueued = false;
      std::vector<int> rows = SelectedRows(v);
      if (rows == found->second.known || !found->second.handler) return;
      // Stored before the call, because the handler may replace or remove the hook, after which
      // this iterator is no longer valid.
      found->second.known = rows;
      found->second.handler->SelectionChanged(list, rows);
    });
  }));
  hooked.connections.push_back(QObject::connect(view->header(), &QHeaderView::sectionClicked, [list](int column) {
    Later(list, [list, column](IListViewHandler* h) { h->HeaderClicked(list, column); });
  }));
  hooked.spaceWatcher = new SpaceWatcher(list, view);
  // Qt emits customContextMenuRequested only under this policy.
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  hooked.connections.push_back(QObject::connect(view, &QWidget::customContextMenuRequested, [list, view](const QPoint& at) {
    QTreeWidgetItem* item = view->itemAt(at);
    // A click on the empty area below the rows is reported as row -1.
    int row = item ? view->indexOfTopLevelItem(item) : -1;
    // The position is relative to the viewport, not to the view with its header, and is fixed now
    // in case the view moves before the call.
    QPoint global = view->viewport()->mapToGlobal(at);
    POINT screen{global.x(), global.y()};
    Later(list, [list, row, screen](IListViewHandler* h) { h->RightClicked(list, row, screen); });
  }));
  // The hook goes with the view.
  hooked.connections.push_back(QObject::connect(view, &QObject::destroyed, [list] { Drop(list); }));
  return true;
}

// Selects rows for the program without reporting it to the handler. Rows that do not exist are
// skipped.
void SelectListViewRows(HWND list, const std::vector<int>& rows) {
  QTreeWidget* view = ViewOf(list);
  if (!view) return;
  bool blocked = view->blockSignals(true);
  view->clearSelection();
  for (int row : rows) {
    if (QTreeWidgetItem* item = view->topLevelItem(row)) item->setSelected(true);
  }
  // Puts back the earlier state instead of plain false, so a caller's own block stays in force.
  view->blockSignals(blocked);
  auto found = Hooks().find(list);
  // Read back from the view, since it may hold fewer rows than were asked for. A check queued
  // earlier then finds no difference and stays silent.
  if (found != Hooks().end()) found->second.known = SelectedRows(view);
}

namespace {
QToolButton* CellButton(HWND list, int row, int column) {
  QTreeWidget* view = ViewOf(list);
  QTreeWidgetItem* item = view ? view->topLevelItem(row) : nullptr;
  return item ? qobject_cast<QToolButton*>(view->itemWidget(item, column)) : nullptr;
}
}  // namespace

// Returns false, before a button is made, when the row or column does not exist. Clicks reach the
// handler as InPlaceButtonClicked with the given id.
bool SetListViewCellButton(HWND list, int row, int column, int id, int image, const std::wstring& text) {
  QTreeWidget* view = ViewOf(list);
  QTreeWidgetItem* item = view ? view->topLevelItem(row) : nullptr;
  if (!item || column < 0 || column >= view->columnCount()) return false;
  auto* button = new QToolButton();
  button->setAutoRaise(true);
  // Clicking the button leaves the keyboard focus where it was.
  button->setFocusPolicy(Qt::NoFocus);
  // The view keeps its image list handle as a number in a property.
  auto images = reinterpret_cast<HIMAGELIST>(view->property(kListViewImagesProperty).value<quintptr>());
  const QIcon icon = ImageListIcon(images, image);
  if (!icon.isNull()) {
    button->setIcon(icon);
    button->setIconSize(view->iconSize().isValid() ? view->iconSize() : QSize(16, 16));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  }
  // Set even when only the icon shows, so ListViewCellButton can read the text back.
  button->setText(QString::fromStdWString(text));
  // The row the button sits on when it is pressed: rows above it may have gone since.
  QObject::connect(button, &QToolButton::clicked, [list, view, item, column, id] {
    // A button placed on row 5 reports row 3 once two rows above it are deleted.
    const int at = view->indexOfTopLevelItem(item);
    if (at < 0) return;
    Later(list, [list, at, column, id](IListViewHandler* h) { h->InPlaceButtonClicked(list, at, column, id); });
  });
  // The view takes ownership of the button, and replaces one already in that cell.
  view->setItemWidget(item, column, button);
  return true;
}

namespace test {
// The click itself is immediate, but the handler is called on a later turn of the loop, so a test
// has to run ProcessListViewEvents before it looks for the result.
bool PressListViewCellButton(HWND list, int row, int column) {
  QToolButton* button = CellButton(list, row, column);
  if (!button) return false;
  button->click();
  return true;
}
// Both outputs are left untouched when the cell has no button.
bool ListViewCellButton(HWND list, int row, int column, std::wstring& text, bool& image) {
  QToolButton* button = CellButton(list, row, column);
  if (!button) return false;
  text = button->text().toStdWString();
  image = !button->icon().isNull();
  return true;
}
// Emits the view's signal directly, without a mouse event, so the selection does not change.
void ClickListViewCell(HWND list, int row, int column, bool doubleClick) {
  QTreeWidget* view = ViewOf(list);
  QTreeWidgetItem* item = view ? view->topLevelItem(row) : nullptr;
  if (!item) return;
  if (doubleClick) emit view->itemDoubleClicked(item, column);
  else emit view->itemClicked(item, column);
}
// Unlike SelectListViewRows, this leaves signals on and the known selection alone, so the change
// is checked and reported like a user's.
void SelectListViewRowsAsUser(HWND list, const std::vector<int>& rows) {
  QTreeWidget* view = ViewOf(list);
  if (!view) return;
  view->clearSelection();
  for (int row : rows) {
    if (QTreeWidgetItem* item = view->topLevelItem(row)) item->setSelected(true);
  }
}
void RightClickListView(HWND list, int row) {
  QTreeWidget* view = ViewOf(list);
  if (!view) return;
  QTreeWidgetItem* item = view->topLevelItem(row);
  // Without such a row the point lies near the viewport's lower left corner, which counts as empty
  // area if the rows do not reach that far.
  QPoint at = item ? view->visualItemRect(item).center() : QPoint(2, view->viewport()->height() - 2);
  emit view->customContextMenuRequested(at);
}
bool ListViewRowRect(HWND list, int row, RECT* screen) {
  QTreeWidget* view = ViewOf(list);
  QTreeWidgetItem* item = view ? view->topLevelItem(row) : nullptr;
  if (!item || !screen) return false;
  // Only the visible part counts: a row half scrolled away gives a smaller rectangle, and one out
  // of sight gives false.
  const QRect at = view->visualItemRect(item) & view->viewport()->rect();
  if (at.isEmpty()) return false;
  const QPoint corner = view->viewport()->mapToGlobal(at.topLeft());
  *screen = RECT{corner.x(), corner.y(), corner.x() + at.width(), corner.y() + at.height()};
  return true;
}
void ProcessListViewEvents() { QCoreApplication::processEvents(); }
namespace {
// Empty for a hidden or missing column. The height is at least 1, so a header without height does
// not make its sections look empty.
QRect HeaderSection(QHeaderView* header, int column) {
  if (column < 0 || column >= header->count() || header->isSectionHidden(column)) return {};
  return QRect(header->sectionViewportPosition(column), 0, header->sectionSize(column), std::max(header->height(), 1));
}
}  // namespace
// Moves the real mouse pointer, then runs the loop for at least 100 ms so the move can arrive and
// the header repaint. True means the pointer was moved, not that the section lit up.
bool HoverListViewHeader(HWND list, int column) {
  QTreeWidget* view = ViewOf(list);
  if (!view) return false;
  const QRect section = HeaderSection(view->header(), column);
  if (section.isEmpty()) return false;
  QCursor::setPos(view->header()->viewport()->mapToGlobal(section.center()));
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return true;
}
// Returns 0xFFFFFFFF on failure, which no plain RGB value equals because its high byte is zero.
COLORREF ListViewHeaderSectionColour(HWND list, int column) {
  QTreeWidget* view = ViewOf(list);
  if (!view) return 0xFFFFFFFF;
  const QRect section = HeaderSection(view->header(), column);
  if (section.isEmpty()) return 0xFFFFFFFF;
  return MeanColour(view->header()->viewport()->grab(section).toImage());
}
std::wstring ShownListViewCell(HWND list, int row, int column) {
  QTreeWidget* view = ViewOf(list);
  QTreeWidgetItem* item = view ? view->topLevelItem(row) : nullptr;
  if (!item || column < 0 || column >= view->columnCount()) return std::wstring();
  const QVariant text = item->data(column, Qt::DisplayRole);
  // The delegate may format the stored value, so the text is taken through it to match what the
  // cell shows.
  auto* cells = qobject_cast<QStyledItemDelegate*>(view->itemDelegate());
  return (cells ? cells->displayText(text, view->locale()) : text.toString()).toStdWString();
}
void ClickListViewHeader(HWND list, int column) {
  QTreeWidget* view = ViewOf(list);
  if (view) emit view->header()->sectionClicked(column);
}
void PressListViewSpace(HWND list, int row) {
  QTreeWidget* view = ViewOf(list);
  QTreeWidgetItem* item = view ? view->topLevelItem(row) : nullptr;
  if (!item) return;
  // The watcher reports the current row, so it has to be set before the key is sent. This can also
  // change the selection and cause a selection report.
  view->setCurrentItem(item);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QCoreApplication::sendEvent(view, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QCoreApplication::sendEvent(view, &release);
}
}  // namespace test

}  // namespace platform::ui
