// The property grid of win_propertygrid.h: a two-column Qt tree (caption, value) whose value cells are
// edited in place: a check box cell for a switch, an editable cell for a text or a number, a drop-down
// list for a choice.
#include <QComboBox>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <cwchar>
#include <map>
#include <memory>

#include "WindowsInternal.h"
#include "win_propertygrid.h"

namespace platform::ui {
namespace {

// Shows captioned values in a tree and lets callers address its rows by plain numbers instead of
// Qt items. PropertyGridAddItem makes the tree item and its entry under one number and stores that
// number in the item too, so a walk over the tree can find the entry again. Edits stay in the item
// or its combo, and PropertyGridValue reads them from there when asked. The grid has to exist
// before its rows, a category before its children, and a choice's row before its names.
struct GridEntry {
  QTreeWidgetItem* item = nullptr;
  PropertyKind kind = PropertyKind::ReadOnly;
  std::vector<std::pair<std::wstring, int>> choices;
  int choiceValue = 0;  // a choice's value while none of its names is chosen
  QComboBox* combo = nullptr;
};

// The view owns the items and combos that the entries point to; nothing here deletes them.
struct GridState {
  QTreeWidget* view = nullptr;
  std::map<int, GridEntry> entries;
  // Starts at 1 because 0 means "no parent" on the way in and "failed" on the way out.
  // PropertyGridClear does not reset it, so a number kept from before a clear does not come to
  // name a new row.
  int next = 1;
};

// The map is allocated once and not freed, so a view destroyed late in the program's exit can
// still erase its state from it.
std::map<HWND, std::unique_ptr<GridState>>& Grids() {
  static auto* grids = new std::map<HWND, std::unique_ptr<GridState>>;
  return *grids;
}

// The live check comes first, so a handle that is no longer registered gets null whatever the map
// holds.
GridState* GridOf(HWND grid) {
  if (!LiveWindow(grid)) return nullptr;
  auto found = Grids().find(grid);
  return found == Grids().end() ? nullptr : found->second.get();
}

GridEntry* EntryOf(GridState* state, int item) {
  if (!state) return nullptr;
  auto found = state->entries.find(item);
  return found == state->entries.end() ? nullptr : &found->second;
}

// Whether the text is a whole number (an optional sign and digits only).
bool IsWholeNumber(const std::wstring& text) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  // wcstol stops at the first character it cannot use: "12" ends at the terminator and passes,
  // "12px" ends at the p and fails.
  std::wcstol(text.c_str(), &end, 10);
  return end && *end == 0 && end != text.c_str();
}

// Shows the choice's combo on the name of its value (none when no name has it).
void ShowChoice(GridEntry& entry) {
  // An index set from code must not reach listeners of the combo as a pick by the user.
  QSignalBlocker quiet(entry.combo);
  int shown = -1;
  // The loop runs to the end, so when two names share the value the later one is shown.
  for (size_t i = 0; i < entry.choices.size(); ++i)
    if (entry.choices[i].second == entry.choiceValue) shown = static_cast<int>(i);
  entry.combo->setCurrentIndex(shown);
  if (shown < 0) entry.combo->setPlaceholderText(QString::number(entry.choiceValue));
}

std::wstring ShownValue(const GridEntry& entry) {
  switch (entry.kind) {
    case PropertyKind::Switch:
      return entry.item->checkState(1) == Qt::Checked ? L"[x]" : L"[ ]";
    case PropertyKind::Choice:
      return entry.combo && entry.combo->currentIndex() >= 0 ? entry.combo->currentText().toStdWString()
                                                             : std::to_wstring(entry.choiceValue);
    default:
      return entry.item->text(1).toStdWString();
  }
}

// Goes depth first and indents by two spaces a level. A checked switch "Sound" inside a top-level
// category comes out as "  Sound = [x]".
void DumpRows(GridState& state, QTreeWidgetItem* parent, int depth, std::wstring& out) {
  const int count = parent ? parent->childCount() : state.view->topLevelItemCount();
  for (int i = 0; i < count; ++i) {
    QTreeWidgetItem* item = parent ? parent->child(i) : state.view->topLevelItem(i);
    GridEntry* entry = EntryOf(&state, item->data(0, Qt::UserRole).toInt());
    if (!entry) continue;
    out += std::wstring(static_cast<size_t>(depth) * 2, L' ') + item->text(0).toStdWString();
    if (entry->kind == PropertyKind::Category) {
      out += item->isExpanded() ? L" [-]" : L" [+]";
    } else {
      out += L" = " + ShownValue(*entry);
      if (entry->kind == PropertyKind::ReadOnly) out += L" (read-only)";
    }
    out += L"\n";
    DumpRows(state, item, depth + 1, out);
  }
}

}  // namespace

HWND CreatePropertyGrid(HWND dialog, const RECT& rect, int id) {
  HWND__* owner = LiveWindow(dialog);
  // The owner has to be a dialog with a widget: that widget becomes the view's parent, and the
  // dialog's child list takes the handle.
  if (!owner || owner->kind != HWND__::Dialog || !owner->widget) return nullptr;
  auto* grid = new HWND__(HWND__::PropertyGrid);
  grid->parent = dialog;
  grid->id = id;
  grid->style = WS_CHILD | WS_VISIBLE;
  auto* view = new QTreeWidget(owner->widget);
  view->setColumnCount(2);
  view->setHeaderHidden(true);
  view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                        QAbstractItemView::EditKeyPressed);
  view->setFont(owner->widget->font());
  view->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  view->show();
  grid->widget = view;
  owner->children.push_back(grid);
  AddWindow(grid);
  auto state = std::make_unique<GridState>();
  state->view = view;
  Grids()[grid] = std::move(state);
  // The grid's state goes with its view (the dialog deletes the view and the handle).
  QObject::connect(view, &QObject::destroyed, [grid] { Grids().erase(grid); });
  return grid;
}

void PropertyGridClear(HWND grid) {
  GridState* state = GridOf(grid);
  if (!state) return;
  // This deletes the items, which leaves the entries' pointers dangling, so the entries have to go
  // straight after.
  state->view->clear();
  state->entries.clear();
}

int PropertyGridAddItem(HWND grid, int parent, PropertyKind kind, const std::wstring& caption,
                        const std::wstring& value) {
  GridState* state = GridOf(grid);
  if (!state) return 0;
  GridEntry* parentEntry = parent ? EntryOf(state, parent) : nullptr;
  // Parent 0 puts the row at the top level; any other number has to name a category of this grid.
  if (parent && (!parentEntry || parentEntry->kind != PropertyKind::Category)) return 0;
  const int number = state->next++;
  auto* item = new QTreeWidgetItem;
  item->setText(0, QString::fromStdWString(caption));
  // The way back from a tree item to its entry, used by DumpRows and FindPropertyItem.
  item->setData(0, Qt::UserRole, number);
  GridEntry entry;
  entry.item = item;
  entry.kind = kind;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  switch (kind) {
    case PropertyKind::Category:
      item->setFirstColumnSpanned(true);
      break;
    case PropertyKind::Switch:
      flags |= Qt::ItemIsUserCheckable;
      item->setCheckState(1, value == L"1" ? Qt::Checked : Qt::Unchecked);
      break;
    case PropertyKind::Text:
    case PropertyKind::Number:
      flags |= Qt::ItemIsEditable;
      item->setText(1, QString::fromStdWString(value));
      break;
    case PropertyKind::Choice:
      // A value that is no whole number, such as "abc" or an empty text, counts as 0.
      entry.choiceValue = IsWholeNumber(value) ? static_cast<int>(std::wcstol(value.c_str(), nullptr, 10)) : 0;
      break;
    case PropertyKind::ReadOnly:
      item->setText(1, QString::fromStdWString(value));
      break;
  }
  item->setFlags(flags);
  if (parentEntry) parentEntry->item->addChild(item);
  else state->view->addTopLevelItem(item);
  if (kind == PropertyKind::Choice) {
    entry.combo = new QComboBox;
    entry.combo->setEditable(false);
    // Qt can put a widget only into a cell of an item that is already in the view, so the combo
    // waits until the row has been added.
    state->view->setItemWidget(item, 1, entry.combo);
  }
  auto& stored = state->entries[number] = entry;
  if (stored.combo) ShowChoice(stored);
  return number;
}

void PropertyGridAddChoice(HWND grid, int item, const std::wstring& name, int value) {
  GridEntry* entry = EntryOf(GridOf(grid), item);
  if (!entry || entry->kind != PropertyKind::Choice || !entry->combo) return;
  entry->choices.emplace_back(name, value);
  {
    QSignalBlocker quiet(entry->combo);
    entry->combo->addItem(QString::fromStdWString(name));
  }
  // Qt selects the first name added to an empty combo by itself, and this sets the index by value
  // again. With choiceValue 2 and the names Off = 0 and On = 2, the combo shows the placeholder 2
  // after Off is added and On after the second call.
  ShowChoice(*entry);
}

std::wstring PropertyGridValue(HWND grid, int item) {
  GridEntry* entry = EntryOf(GridOf(grid), item);
  if (!entry) return std::wstring();
  switch (entry->kind) {
    case PropertyKind::Switch:
      return entry->item->checkState(1) == Qt::Checked ? L"1" : L"0";
    case PropertyKind::Number: {
      std::wstring text = entry->item->text(1).toStdWString();
      // The number is written out anew, so "+007" returns as "7"; a text such as "7a" returns as
      // "0".
      return IsWholeNumber(text) ? std::to_wstring(std::wcstol(text.c_str(), nullptr, 10)) : L"0";
    }
    case PropertyKind::Choice: {
      const int index = entry->combo ? entry->combo->currentIndex() : -1;
      // The combo's index serves for choices as well, because PropertyGridAddChoice appends to
      // both together.
      if (index >= 0 && index < static_cast<int>(entry->choices.size()))
        return std::to_wstring(entry->choices[static_cast<size_t>(index)].second);
      return std::to_wstring(entry->choiceValue);
    }
    case PropertyKind::Category:
      return std::wstring();
    default:
      return entry->item->text(1).toStdWString();
  }
}

void PropertyGridExpand(HWND grid, int item, bool expand) {
  GridEntry* entry = EntryOf(GridOf(grid), item);
  if (entry && entry->kind == PropertyKind::Category) entry->item->setExpanded(expand);
}

namespace test {

std::wstring PropertyGridRows(HWND grid) {
  GridState* state = GridOf(grid);
  std::wstring out;
  if (state) DumpRows(*state, nullptr, 0, out);
  return out;
}

int FindPropertyItem(HWND grid, const std::wstring& caption) {
  GridState* state = GridOf(grid);
  if (!state) return 0;
  const QString wanted = QString::fromStdWString(caption);
  // Goes through the tree from top to bottom, children right after their parent, and takes the
  // first match when captions repeat.
  for (QTreeWidgetItemIterator it(state->view); *it; ++it)
    if ((*it)->text(0) == wanted) return (*it)->data(0, Qt::UserRole).toInt();
  return 0;
}

// Writes into the item or combo directly, without opening an editor. False means that the row is
// unknown, that its kind takes no edits, or that a choice has no such name.
bool EditPropertyAsUser(HWND grid, int item, const std::wstring& value) {
  GridEntry* entry = EntryOf(GridOf(grid), item);
  if (!entry) return false;
  switch (entry->kind) {
    case PropertyKind::Switch:
      entry->item->setCheckState(1, value == L"1" ? Qt::Checked : Qt::Unchecked);
      return true;
    case PropertyKind::Text:
    case PropertyKind::Number:
      entry->item->setText(1, QString::fromStdWString(value));
      return true;
    case PropertyKind::Choice:
      for (size_t i = 0; i < entry->choices.size(); ++i) {
        if (entry->choices[i].first != value) continue;
        entry->combo->setCurrentIndex(static_cast<int>(i));
        return true;
      }
      return false;
    default:
      return false;
  }
}

std::vector<std::wstring> PropertyChoices(HWND grid, int item) {
  std::vector<std::wstring> names;
  if (GridEntry* entry = EntryOf(GridOf(grid), item))
    for (const auto& [name, value] : entry->choices) names.push_back(name);
  return names;
}

}  // namespace test

}  // namespace platform::ui
