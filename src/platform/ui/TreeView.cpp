// The layer's tree view: a QTreeView over a model that asks the caller's ITreeViewSource.
#include "win_treeview.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QIcon>
#include <QItemSelectionModel>
#include <QTreeView>
#include <algorithm>
#include <map>
#include <vector>

#include "WindowsInternal.h"

namespace platform::ui {
namespace {

// Shows a caller's item tree in a QTreeView without copying it: each model index carries the
// source's own item pointer, null stands for the root, and rows, texts and marks are asked of
// ITreeViewSource when needed. AttachTreeView puts the view into the window's widget and records
// it in Views under the handle. The user's expanding and selecting is passed on to the source.
// RefreshTreeView queues RefreshNow, which resets the model, expands what the source calls
// expanded and selects the earlier items again by pointer. TreeViewItemAt and
// TreeViewSelectedItems run a waiting refresh first, so that they answer from current rows.
class SourceModel : public QAbstractItemModel {
 public:
  explicit SourceModel(ITreeViewSource* source) : m_source(source) {}

  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    if (column != 0 || row < 0) return {};
    const void* item = parent.isValid() ? parent.internalPointer() : nullptr;
    if (row >= m_source->ChildCount(item)) return {};
    return createIndex(row, 0, const_cast<void*>(m_source->Child(item, row)));
  }
  // Qt wants the parent's own row, which the source does not give, so the grandparent's children
  // are searched for it: a parent that is the third child gets row 2. The cost grows with the
  // number of siblings. A top-level item, or a parent the source no longer lists, gives an invalid
  // index.
  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid()) return {};
    const void* parent = m_source->Parent(child.internalPointer());
    if (!parent) return {};
    const void* grand = m_source->Parent(parent);
    int count = m_source->ChildCount(grand);
    for (int row = 0; row < count; ++row) {
      if (m_source->Child(grand, row) == parent) return createIndex(row, 0, const_cast<void*>(parent));
    }
    return {};
  }
  int rowCount(const QModelIndex& parent) const override {
    if (parent.column() > 0) return 0;
    return m_source->ChildCount(parent.isValid() ? parent.internalPointer() : nullptr);
  }
  int columnCount(const QModelIndex&) const override { return 1; }
  // An item with a button but no children yet still gets an expander, so the user can open it and
  // the source can supply the children then.
  bool hasChildren(const QModelIndex& parent) const override {
    if (!parent.isValid()) return m_source->ChildCount(nullptr) > 0;
    return m_source->ChildCount(parent.internalPointer()) > 0 || m_source->HasButton(parent.internalPointer());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const void* item = index.internalPointer();
    // The text doubles as the item's tooltip, for names wider than the view.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return QString::fromStdWString(m_source->Text(item));
    if (role == Qt::DecorationRole) {
      // Without an image list the source is not asked; a negative image means no icon.
      const int image = m_images ? m_source->Image(item) : -1;
      return image >= 0 ? QVariant(ImageListIcon(m_images, image)) : QVariant();
    }
    if (role == Qt::CheckStateRole) {
      // The state image number picks the box: 1 and 4 are ticked, 2 is empty, 3 and 6 are partial,
      // and other numbers show no box.
      switch (m_source->StateImage(item)) {
        case 1:
        case 4: return Qt::Checked;
        case 2: return Qt::Unchecked;
        case 3:
        case 6: return Qt::PartiallyChecked;
        default: return {};
      }
    }
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    int image = m_source->StateImage(index.internalPointer());
    // Images 4 and 6 show a mark but fall outside this range, so the user cannot click them.
    if (image >= 1 && image <= 3) flags |= Qt::ItemIsUserCheckable;
    return flags;
  }
  // The value Qt proposes is ignored, so a click need not be a plain toggle.
  bool setData(const QModelIndex& index, const QVariant&, int role) override {
    if (!index.isValid() || role != Qt::CheckStateRole) return false;
    // The source decides the new marks of the item and of everything they reach.
    m_source->StateClicked(index.internalPointer());
    return true;
  }
  // A reset makes every existing index invalid and loses the view's expansion and selection, which
  // RefreshNow puts back.
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  ITreeViewSource* Source() const { return m_source; }
  void SetImages(HIMAGELIST images) { m_images = images; }

 private:
  // Not owned; it must outlive the attachment, since painting the view calls it.
  ITreeViewSource* m_source;
  HIMAGELIST m_images = nullptr;
};

// What is kept for one control. The view belongs to the window's widget and may be deleted with
// it, which leaves the QPointer null while the entry remains. The model is the view's child and
// goes too, so check view before using model.
struct Attached {
  QPointer<QTreeView> view;
  SourceModel* model = nullptr;
  // Set while a queued RefreshNow waits, so that further requests join it.
  bool refreshPending = false;
  // Set while RefreshNow rebuilds, so that the signal handlers do not report its changes to the
  // source as the user's.
  bool restoring = false;
};

std::map<HWND, Attached>& Views() {
  static std::map<HWND, Attached> views;
  return views;
}

// Goes down from parent and opens what the source says is expanded, whatever the view showed
// before. Branches the source calls collapsed are not entered.
void RestoreExpansion(Attached& attached, const QModelIndex& parent) {
  int rows = attached.model->rowCount(parent);
  for (int row = 0; row < rows; ++row) {
    QModelIndex index = attached.model->index(row, 0, parent);
    if (attached.model->Source()->IsExpanded(index.internalPointer())) {
      attached.view->expand(index);
      RestoreExpansion(attached, index);
    }
  }
}

// Every shown index in the view's order (children of expanded items after their parent).
void CollectShown(Attached& attached, const QModelIndex& parent, std::vector<QModelIndex>& out) {
  int rows = attached.model->rowCount(parent);
  for (int row = 0; row < rows; ++row) {
    QModelIndex index = attached.model->index(row, 0, parent);
    out.push_back(index);
    if (attached.view->isExpanded(index)) CollectShown(attached, index, out);
  }
}

// The selected items; only compared afterwards, never read (some may be gone after a refresh).
std::vector<const void*> SelectedPointers(Attached& attached) {
  std::vector<const void*> items;
  std::vector<QModelIndex> shown;
  // Walks the shown rows, so the result is in view order and leaves out selected items inside
  // collapsed branches.
  CollectShown(attached, QModelIndex(), shown);
  QItemSelectionModel* selection = attached.view->selectionModel();
  for (const QModelIndex& index : shown)
    if (selection->isSelected(index)) items.push_back(index.internalPointer());
  return items;
}

// Rebuilds the view at once. A direct call does not cancel a queued one, which then simply
// rebuilds again.
void RefreshNow(HWND control) {
  auto found = Views().find(control);
  if (found == Views().end() || !found->second.view) return;
  Attached& attached = found->second;
  attached.refreshPending = false;
  attached.restoring = true;
  // Must be read before the reset, which clears the selection.
  std::vector<const void*> selected = SelectedPointers(attached);
  attached.model->Reset();
  RestoreExpansion(attached, QModelIndex());
  // Items are matched by pointer; one that is gone or no longer shown drops out of the selection
  // without a SelectionChanged call.
  if (!selected.empty()) {
    std::vector<QModelIndex> shown;
    CollectShown(attached, QModelIndex(), shown);
    for (const QModelIndex& index : shown)
      if (std::find(selected.begin(), selected.end(), index.internalPointer()) != selected.end())
        attached.view->selectionModel()->select(index, QItemSelectionModel::Select);
  }
  attached.restoring = false;
}

// Depth first in view order, so of several rows with the same text the topmost wins. Rows in
// collapsed branches are not found.
QModelIndex FindRow(Attached& attached, const QModelIndex& parent, const QString& text) {
  int rows = attached.model->rowCount(parent);
  for (int row = 0; row < rows; ++row) {
    QModelIndex index = attached.model->index(row, 0, parent);
    if (index.data(Qt::DisplayRole).toString() == text) return index;
    if (attached.view->isExpanded(index)) {
      QModelIndex inner = FindRow(attached, index, text);
      if (inner.isValid()) return inner;
    }
  }
  return {};
}

void AppendRows(Attached& attached, const QModelIndex& parent, int depth, std::wstring& out) {
  int rows = attached.model->rowCount(parent);
  for (int row = 0; row < rows; ++row) {
    QModelIndex index = attached.model->index(row, 0, parent);
    // Two spaces per level: a ticked row "Beta" at depth 1 becomes "  Beta [x]" and a newline.
    out += std::wstring(depth * 2, L' ') + index.data(Qt::DisplayRole).toString().toStdWString();
    QVariant check = index.data(Qt::CheckStateRole);
    if (check.isValid()) {
      auto state = static_cast<Qt::CheckState>(check.toInt());
      out += state == Qt::Checked ? L" [x]" : (state == Qt::Unchecked ? L" [ ]" : L" [-]");
    }
    out += L"\n";
    if (attached.view->isExpanded(index)) AppendRows(attached, index, depth + 1, out);
  }
}

}  // namespace

// Fails without a live window, a widget in it, or a source. A control that already has a tree view
// gets a new one in its place.
bool AttachTreeView(HWND control, ITreeViewSource* source) {
  HWND__* window = LiveWindow(control);
  if (!window || !window->widget || !source) return false;
  DetachTreeView(control);
  auto* view = new QTreeView(window->widget);
  auto* model = new SourceModel(source);
  // setModel does not take ownership; as the view's child the model is deleted with it.
  model->setParent(view);
  view->setHeaderHidden(true);
  view->setModel(model);
  view->setGeometry(0, 0, window->widget->width(), window->widget->height());
  Attached& attached = Views()[control];
  attached.view = view;
  attached.model = model;
  // The handlers capture the handle and look the entry up each time, because the entry may have
  // been erased by then.
  QObject::connect(view, &QTreeView::expanded, view, [control](const QModelIndex& index) {
    auto found = Views().find(control);
    if (found == Views().end() || found->second.restoring) return;
    found->second.model->Source()->ExpandClicked(index.internalPointer(), true);
    // Opening an item may have made the source add children, so the rows are asked for again.
    // Collapsing below needs no refresh.
    RefreshTreeView(control);
  });
  QObject::connect(view, &QTreeView::collapsed, view, [control](const QModelIndex& index) {
    auto found = Views().find(control);
    if (found == Views().end() || found->second.restoring) return;
    found->second.model->Source()->ExpandClicked(index.internalPointer(), false);
  });
  // Has to follow setModel, which gives the view the selection model connected here.
  QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view, [control] {
    auto found = Views().find(control);
    if (found == Views().end() || found->second.restoring) return;
    found->second.model->Source()->SelectionChanged();
  });
  view->show();
  // Filled directly rather than queued, so the source's expanded items are open when this returns.
  RefreshNow(control);
  return true;
}

void DetachTreeView(HWND control) {
  auto found = Views().find(control);
  if (found == Views().end()) return;
  // The view is null here if its parent widget already deleted it. Deleting it also drops a queued
  // refresh, whose context object it is.
  if (found->second.view) delete found->second.view.data();
  Views().erase(found);
}

// Requests made before the event loop runs merge: ten calls in a row cause one rebuild.
void RefreshTreeView(HWND control) {
  auto found = Views().find(control);
  if (found == Views().end() || !found->second.view || found->second.refreshPending) return;
  found->second.refreshPending = true;
  // Queued: a refresh asked for inside the view's own signal must not reset the model under it.
  QTimer::singleShot(0, found->second.view.data(), [control] { RefreshNow(control); });
}

// Takes a point in the client area of the control's window and returns the item there, or null. On
// a miss itemRect is left untouched.
const void* TreeViewItemAt(HWND control, POINT client, RECT* itemRect) {
  auto found = Views().find(control);
  if (found == Views().end() || !found->second.view) return nullptr;
  QTreeView* view = found->second.view.data();
  if (found->second.refreshPending) RefreshNow(control);
  QWidget* viewport = view->viewport();
  // indexAt expects viewport coordinates, while the caller's point is relative to the view's
  // parent, the window's widget.
  QPoint at = viewport->mapFrom(view->parentWidget(), QPoint(client.x, client.y));
  QModelIndex index = view->indexAt(at);
  if (!index.isValid()) return nullptr;
  if (itemRect) {
    QRect rect = view->visualRect(index);
    QPoint topLeft = viewport->mapTo(view->parentWidget(), rect.topLeft());
    *itemRect = {topLeft.x(), topLeft.y(), topLeft.x() + rect.width(), topLeft.y() + rect.height()};
  }
  return index.internalPointer();
}

void SetTreeViewImageList(HWND control, HIMAGELIST images) {
  auto found = Views().find(control);
  if (found == Views().end() || !found->second.view) return;
  found->second.model->SetImages(images);
  const QSize side = ImageListSize(images);
  // A list without a valid size leaves the icon size as it was.
  if (side.isValid()) found->second.view->setIconSize(side);
  RefreshTreeView(control);
}

void SetTreeViewMultipleSelection(HWND control, bool multiple) {
  auto found = Views().find(control);
  if (found == Views().end() || !found->second.view) return;
  found->second.view->setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

std::vector<const void*> TreeViewSelectedItems(HWND control) {
  auto found = Views().find(control);
  if (found == Views().end() || !found->second.view) return {};
  // Otherwise the selection would be read from rows that are due to be rebuilt.
  if (found->second.refreshPending) RefreshNow(control);
  return SelectedPointers(found->second);
}

namespace test {

void ProcessPendingEvents() { QCoreApplication::processEvents(); }

bool SelectTreeViewRows(HWND control, const std::vector<std::wstring>& texts) {
  auto found = Views().find(control);
  if (found == Views().end() || !found->second.view) return false;
  // Run before any index is collected, since the reset would make them invalid.
  if (found->second.refreshPending) RefreshNow(control);
  Attached& attached = found->second;
  std::vector<QModelIndex> rows;
  for (const std::wstring& text : texts) {
    QModelIndex index = FindRow(attached, QModelIndex(), QString::fromStdWString(text));
    // All or nothing: one text that is not found leaves the selection unchanged.
    if (!index.isValid()) return false;
    rows.push_back(index);
  }
  QItemSelection selection;
  for (const QModelIndex& index : rows) selection.select(index, index);
  // Applied as one change replacing the old selection; an empty list of texts clears it.
  attached.view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  return true;
}

std::wstring TreeViewRows(HWND control) {
  std::wstring out;
  auto found = Views().find(control);
  if (found != Views().end() && found->second.view) AppendRows(found->second, QModelIndex(), 0, out);
  return out;
}

bool ClickTreeViewCheck(HWND control, const std::wstring& text) {
  auto found = Views().find(control);
  if (found == Views().end() || !found->second.view) return false;
  QModelIndex index = FindRow(found->second, QModelIndex(), QString::fromStdWString(text));
  // Refuses rows whose box is shown but not clickable, such as state image 4.
  if (!index.isValid() || !(found->second.model->flags(index) & Qt::ItemIsUserCheckable)) return false;
  found->second.model->setData(index, Qt::Checked, Qt::CheckStateRole);
  return true;
}

bool ClickTreeViewButton(HWND control, const std::wstring& text) {
  auto found = Views().find(control);
  if (found == Views().end() || !found->second.view) return false;
  QModelIndex index = FindRow(found->second, QModelIndex(), QString::fromStdWString(text));
  if (!index.isValid()) return false;
  // Goes through the view, so the expanded and collapsed handlers tell the source as they would
  // for the user's click.
  found->second.view->setExpanded(index, !found->second.view->isExpanded(index));
  return true;
}

bool TreeViewRowShowsPicture(HWND control, const std::wstring& text) {
  auto found = Views().find(control);
  if (found == Views().end() || !found->second.view) return false;
  if (found->second.refreshPending) RefreshNow(control);
  QModelIndex index = FindRow(found->second, QModelIndex(), QString::fromStdWString(text));
  if (!index.isValid()) return false;
  const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
  // The icon must also yield an actual image at the view's icon size, not merely exist.
  return !icon.isNull() && !icon.pixmap(found->second.view->iconSize()).toImage().isNull();
}

}  // namespace test
}  // namespace platform::ui
