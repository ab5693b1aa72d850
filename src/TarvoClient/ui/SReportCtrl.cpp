/*
 * Keeps a table of keyed rows, shows it sorted in a list view, and saves and loads it as XML. The
 * control owns the rows in m_records; m_displayed, m_selected and m_focused only point at them.
 * Populate rebuilds and sorts m_displayed, and ViewChanged has the nested View refill the list,
 * whose line numbers are then positions in m_displayed. User actions come back through View to
 * ClickItem, SetSelectedRows or SetSortColumn, and clicks go on to the row's handler. Columns are
 * added before SetupReport, and a bulk update is bracketed by BeginRefresh and EndRefresh.
 */
#include "ui/SReportCtrl.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "Core/Check.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "config/StringTable.h"
#include "win_crt.h"
#include "win_listviewevents.h"
#include "win_time.h"

namespace {

// Item indexes a rows file may name; beyond this a file is damaged, not a report's.
constexpr int kMaxItemIndex = 1024;

std::wstring Decimal(int64_t value) { return std::to_wstring(value); }

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Items of the kinds: the routing of clicks to the row's handler, and a string item's caseless order.
class RoutedTextItem : public CReportTextItem {
 public:
  RoutedTextItem(std::wstring text, bool caseless) : CReportTextItem(std::move(text)), m_caseless(caseless) {}
  // By plain character codes "Zeta" would sort before "alpha"; lowering both captions first puts
  // "alpha" ahead. Only this item's own flag decides, so the items of one column should agree on
  // it.
  int Compare(const CReportItem& other) const override {
    if (!m_caseless) return CReportItem::Compare(other);
    std::wstring a = GetCaption(), b = other.GetCaption();
    std::transform(a.begin(), a.end(), a.begin(), towlower);
    std::transform(b.begin(), b.end(), b.begin(), towlower);
    return a.compare(b);
  }
  void Configure(bool checkbox, bool checked, bool editable, int icon, int alignment) {
    m_hasCheckbox = checkbox;
    m_checked = checked;
    m_editable = editable;
    m_icon = icon;
    m_alignment = alignment;
  }

 private:
  bool m_caseless;
};

class ButtonItem : public CReportTextItem {
 public:
  // Its text is the command (the view draws no images: "x" shows where the kit shows its picture).
  ButtonItem(std::wstring command, int icon) : CReportTextItem(command), m_command(std::move(command)) {
    m_icon = icon;
    m_alignment = 1;
  }
  // The kit does not see these clicks: each runs the row's button command.
  void OnClick(CSReportRow& row, const ReportClickArgs&) override { row.OnButton(m_command); }
  void OnDblClick(CSReportRow& row, const ReportClickArgs&) override { row.OnButton(m_command); }

 private:
  std::wstring m_command;
};

class RoutedTimeItem : public CReportTimeItem {
 public:
  using CReportTimeItem::CReportTimeItem;
};

// Number items have no routing.
class QuietNumberItem : public CReportNumberItem {
 public:
  using CReportNumberItem::CReportNumberItem;
  void OnClick(CSReportRow&, const ReportClickArgs&) override {}
  void OnDblClick(CSReportRow&, const ReportClickArgs&) override {}
};

}  // namespace

// --- Items.

int CReportItem::Compare(const CReportItem& other) const { return GetCaption().compare(other.GetCaption()); }

void CReportItem::OnClick(CSReportRow& row, const ReportClickArgs& args) {
  if (row.m_pEventHandler) row.m_pEventHandler->OnRowClick(&row, &args);
}

void CReportItem::OnDblClick(CSReportRow& row, const ReportClickArgs& args) {
  if (row.m_pEventHandler) row.m_pEventHandler->OnRowDblClick(&row, &args);
}

// Gives local time to the minute. tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print
// as 2024-01. A time that cannot be converted gives an empty caption.
std::wstring CReportTimeItem::GetCaption() const {
  __time64_t time = m_time;
  struct tm local {};
  if (_localtime64_s(&local, &time) != 0) return L"";
  wchar_t text[64] = {0};
  swprintf(text, 64, L"%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min);
  return text;
}

// Compares the full seconds, so rows showing the same minute still sort by their real time.
// Against an item of another type the captions are compared.
int CReportTimeItem::Compare(const CReportItem& other) const {
  if (other.GetType() != Type::DateTime) return CReportItem::Compare(other);
  int64_t b = static_cast<const CReportTimeItem&>(other).m_time;
  return m_time < b ? -1 : (m_time > b ? 1 : 0);
}

std::wstring CReportNumberItem::GetCaption() const {
  wchar_t text[64] = {0};
  swprintf(text, 64, L"%.0f", m_value);
  return text;
}

int CReportNumberItem::Compare(const CReportItem& other) const {
  if (other.GetType() != Type::Number) return CReportItem::Compare(other);
  double b = static_cast<const CReportNumberItem&>(other).m_value;
  return m_value < b ? -1 : (m_value > b ? 1 : 0);
}

// --- Factories.

CReportItem* CSReportCtrl::NewStringItem(const std::wstring& text) { return new RoutedTextItem(text, true); }

// The check state is the value and the text only a caption. The item is made editable because
// ClickItem toggles no other check box.
CReportItem* CSReportCtrl::NewBoolItem(bool checked, const std::wstring& text) {
  auto* item = new RoutedTextItem(text, false);
  item->Configure(true, checked, true, -1, 0);
  return item;
}

// The icon number doubles as the caption, so icon columns sort by its digits as text: 10 comes
// before 9.
CReportItem* CSReportCtrl::NewIconicItem(int icon) {
  auto* item = new RoutedTextItem(Decimal(icon), false);
  item->Configure(false, false, false, icon, icon == 390 ? 0 : 2);
  return item;
}

CReportItem* CSReportCtrl::NewButtonItem(const std::wstring& command, int icon) { return new ButtonItem(command, icon); }

CReportItem* CSReportCtrl::NewTimestampItem(int64_t time) { return new RoutedTimeItem(time == 0 ? Now() : time); }

CReportItem* CSReportCtrl::NewNumberItem(int64_t value) { return new QuietNumberItem(static_cast<double>(value)); }

// --- Rows.

CSReportRow::CSReportRow(CSReportCtrl& control, const std::wstring& key)
    : m_pEventHandler(control.m_pRowEventHandler), m_strKey(key) {}

// Rebuilds a row from what WriteXml wrote. LoadRows uses the serial read here to order the rows
// and raise its counter; AddRow then replaces it.
CSReportRow::CSReportRow(CSReportCtrl& control, const XMLElement& element)
    : m_pEventHandler(control.m_pRowEventHandler), m_strKey(element.GetAttribute(L"key")), m_bPresent(true) {
  m_nSerial = _wtoi64(element.GetAttribute(L"idx").c_str());
  for (XMLElement col = element.ChildrenBegin(), end = element.ChildrenEnd(); col != end; col.Next()) {
    if (col.NodeName() != L"col") continue;
    // Each item goes to the index its "i" names, so a column this program does not know (or a cell
    // missing) leaves the others in their columns; a cell without a usable index takes the next one.
    std::wstring indexText = col.GetAttribute(L"i");
    int index = indexText.empty() ? GetItemCount() : _wtoi(indexText.c_str());
    // Checked before an item is created, so a skipped cell leaves nothing to free, and a huge
    // index cannot make SetItem pad the row with that many fillers.
    if (index < 0 || index >= kMaxItemIndex) continue;
    int kind = _wtoi(col.GetAttribute(L"t").c_str());
    std::wstring text = col.GetText();
    int64_t value = _wtoi64(text.c_str());
    CReportItem* item = nullptr;
    // These are the column kinds that WriteXml writes as "t". A new kind has to be added here, in
    // GetItemTexts and in the function that adds its column.
    switch (kind) {
      case 1: item = CSReportCtrl::NewStringItem(text); break;
      case 2: item = CSReportCtrl::NewTimestampItem(value); break;
      case 3: item = CSReportCtrl::NewNumberItem(value); break;
      case 4: item = CSReportCtrl::NewIconicItem(static_cast<int>(value)); break;
      case 5: item = CSReportCtrl::NewBoolItem(text == L"true", L""); break;
      default: item = CSReportCtrl::NewStringItem(L""); break;  // an unknown kind keeps its place empty
    }
    SetItem(index, item);
  }
}

CSReportRow::~CSReportRow() = default;

void CSReportRow::AddItem(CReportItem* item) { m_items.emplace_back(item); }

// Takes ownership in every case, even for a negative index, where the item is deleted. In a row of
// two items, index 4 first gets blank text items at 2 and 3 and is then appended; at an existing
// index the old item is deleted and replaced.
void CSReportRow::SetItem(int index, CReportItem* item) {
  if (index < 0) {
    delete item;
    return;
  }
  while (GetItemCount() < index) m_items.emplace_back(CSReportCtrl::NewStringItem(L""));
  if (index == GetItemCount()) m_items.emplace_back(item);
  else m_items[index].reset(item);
}

CReportItem* CSReportRow::GetItem(int index) const {
  return index >= 0 && index < GetItemCount() ? m_items[index].get() : nullptr;
}

// Works only on text items. The mark set here keeps an updated row out of EndRefresh's stale rows;
// when the result is false, the mark stays as it was.
bool CSReportRow::SetItemText(int n, const std::wstring& text) {
  auto* item = dynamic_cast<CReportTextItem*>(GetItem(n));
  if (!item) return false;
  item->SetValue(text);
  m_bPresent = true;
  return true;
}

void CSReportRow::SetItemChecked(int n, bool checked) {
  if (CReportItem* item = GetItem(n)) item->SetChecked(checked);
}

bool CSReportRow::IsItemChecked(int n) const {
  CReportItem* item = GetItem(n);
  return item && item->IsChecked();
}

// Reads each item by the kind registered for its column, not by the item's own type. Where the two
// disagree for kinds 1 to 3 the text is empty, but the cell is still listed under its index.
void CSReportRow::GetItemTexts(std::map<int, int>& kinds, std::map<int, std::wstring>& texts) const {
  for (int i = 0; i < GetItemCount(); ++i) {
    CReportItem* item = m_items[i].get();
    if (!item) continue;
    int kind = kinds[i];  // an index without a kind gains kind 0
    std::wstring text;
    switch (kind) {
      case 1:
        if (item->GetType() == CReportItem::Type::Text) text = static_cast<CReportTextItem*>(item)->GetValue();
        break;
      case 2:
        if (item->GetType() == CReportItem::Type::DateTime) text = Decimal(static_cast<CReportTimeItem*>(item)->GetTime());
        break;
      case 3:
        if (item->GetType() == CReportItem::Type::Number) {
          wchar_t number[64] = {0};
          // A value of 42 is saved as 42.00000; on loading, _wtoi64 stops at the point and gives
          // 42 again.
          swprintf(number, 64, L"%.5f", static_cast<CReportNumberItem*>(item)->GetValue());
          text = number;
        }
        break;
      case 4: text = Decimal(item->GetIconIndex()); break;
      case 5: text = item->IsChecked() ? L"true" : L"false"; break;
      default: break;
    }
    texts[i] = text;
  }
}

// The kinds are not const because looking up an index without a column adds it with kind 0, which
// loads again as an empty text item. Attributes go between StartElement and CloseStartTag.
void CSReportRow::WriteXml(std::map<int, int>& kinds, CXmlWriter& writer, const std::wstring& elementName) const {
  std::map<int, std::wstring> texts;
  GetItemTexts(kinds, texts);
  writer.StartElement(elementName, false);
  writer.WriteAttribute(L"key", m_strKey);
  writer.WriteAttribute(L"idx", m_nSerial);
  writer.CloseStartTag();
  for (const auto& [index, text] : texts) {
    writer.StartElement(L"col", false);
    writer.WriteAttribute(L"i", static_cast<int64_t>(index));
    writer.WriteAttribute(L"t", static_cast<int64_t>(kinds[index]));
    writer.CloseStartTag();
    writer.WriteText(XmlEscape(text));
    writer.EndElement();
  }
  writer.EndElement();
}

// --- The view: the displayed rows mirrored into the dialog's list view.

class CSReportCtrl::View : public platform::ui::IListViewHandler {
 public:
  View(CSReportCtrl& control, HWND list) : m_control(control), m_list(list) {
    platform::ui::SetListViewHandler(list, this);
  }
  ~View() override {
    if (IsWindow(m_list)) platform::ui::SetListViewHandler(m_list, nullptr);
  }
  void Columns(const std::vector<Column>& columns) {
    // m_columns counts the columns already in the list, so a call after another AddColumn inserts
    // just the new ones.
    for (size_t i = m_columns; i < columns.size(); ++i) {
      LVCOLUMNW column{};
      column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
      column.cx = columns[i].width;
      column.pszText = const_cast<LPWSTR>(columns[i].caption.c_str());
      SendMessageW(m_list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    m_columns = columns.size();
    FitColumns(columns);
  }
  // The auto-sized columns share the list's width (beside its vertical scroll bar) in proportion to
  // their widths; the selection and icon columns keep theirs. Never narrower than the width given.
  void FitColumns(const std::vector<Column>& columns) {
    RECT client{};
    if (!GetClientRect(m_list, &client)) return;
    int fixed = 0, weights = 0;
    for (const Column& column : columns) (column.autoSize ? weights : fixed) += column.width;
    constexpr int kScrollBar = 17;  // a vertical scroll bar at 96 dots per inch
    // In a list 500 pixels wide with 45 pixels of fixed columns, 438 remain, and auto-sized widths
    // of 100 and 200 become 146 and 292. If the rest does not exceed the sum of the widths,
    // nothing is stretched.
    const int rest = static_cast<int>(client.right) - kScrollBar - fixed;
    if (weights <= 0 || rest <= weights) return;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!columns[i].autoSize) continue;
      LVCOLUMNW column{};
      column.mask = LVCF_WIDTH;
      column.cx = rest * columns[i].width / weights;
      SendMessageW(m_list, LVM_SETCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
  }
  void Rows(const std::vector<Column>& columns, const std::vector<CSReportRow*>& rows) {
    // The lines are removed and added again in order, so line r shows rows[r]. CellClicked and
    // SelectionChanged rely on this when they pass line numbers on as positions in m_displayed.
    SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
    for (size_t r = 0; r < rows.size(); ++r) {
      LVITEMW line{};
      line.mask = LVIF_TEXT;
      line.iItem = static_cast<int>(r);
      std::wstring empty;
      line.pszText = empty.data();
      SendMessageW(m_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&line));
      for (size_t c = 0; c < columns.size(); ++c) {
        CReportItem* item = rows[r]->GetItem(columns[c].item);
        std::wstring text = item ? item->GetCaption() : L"";
        LVITEMW cell{};
        cell.iSubItem = static_cast<int>(c);
        cell.pszText = text.data();
        SendMessageW(m_list, LVM_SETITEMTEXTW, r, reinterpret_cast<LPARAM>(&cell));
        if (item && item->HasCheckbox())
          platform::ui::SetListViewCellCheck(m_list, static_cast<int>(r), static_cast<int>(c),
                                             item->IsChecked() ? BST_CHECKED : BST_UNCHECKED);
      }
    }
    // The refill keeps the rows that were selected.
    platform::ui::SelectListViewRows(m_list, m_control.GetSelectedRows());
  }

  // What the user does in the view.
  void CellClicked(HWND, int row, int column, bool doubleClick) override {
    // The list reports a position among the columns, while ClickItem wants the item index stored
    // in that column.
    const auto& columns = m_control.GetColumns();
    if (column < 0 || column >= static_cast<int>(columns.size())) return;
    m_control.ClickItem(row, columns[column].item, doubleClick);
  }
  void SelectionChanged(HWND, const std::vector<int>& rows) override {
    if (m_control.IsRowSelectionEnabled()) m_control.SetSelectedRows(rows);
    else platform::ui::SelectListViewRows(m_list, {});
  }
  // The space key toggles the check box of the row's selection column, as a click on it does.
  void SpacePressed(HWND, int row) override {
    if (!m_control.m_bHasSelectionColumn) return;
    for (const Column& column : m_control.GetColumns())
      if (column.internalName == L"SELECTION") return m_control.ClickItem(row, column.item, false);
  }
  void HeaderClicked(HWND, int column) override {
    const auto& columns = m_control.GetColumns();
    if (column < 0 || column >= static_cast<int>(columns.size()) || !columns[column].sortable) return;
    // Clicking the sorted column again reverses it; another column starts ascending. During a
    // refresh Populate returns at once, so the new order appears at EndRefresh.
    bool ascending = column == m_control.m_sortPosition ? !m_control.m_sortAscending : true;
    m_control.SetSortColumn(column, ascending);
    m_control.Populate();
  }

 private:
  CSReportCtrl& m_control;
  HWND m_list;
  size_t m_columns = 0;
};

// --- The control.

CSReportCtrl::CSReportCtrl(const std::wstring& section) : m_strSection(section) {}

CSReportCtrl::~CSReportCtrl() {
  if (m_font) DeleteObject(m_font);
}

void CSReportCtrl::Attach(HWND control) {
  m_hWnd = control;
  // The old view has to go first. If the same window is attached again, destroying the old view
  // after the new one has registered would clear the new handler.
  m_view.reset();
  m_view = control ? std::make_unique<View>(*this, control) : nullptr;
  ViewChanged();
}

void CSReportCtrl::ViewChanged() {
  if (!m_view) return;
  m_view->Columns(m_columns);
  m_view->Rows(m_columns, m_displayed);
}

// Belongs after the columns are added: the selection column decides between check boxes and row
// selection, and SetSortColumn refuses a position beyond the columns. The window gets the font
// only if Attach has run. A repeated call reuses the font.
void CSReportCtrl::SetupReport() {
  if (!m_font) {
    LOGFONTW font{};
    font.lfHeight = 13;
    font.lfWeight = 300;
    font.lfOutPrecision = 4;  // TrueType
    font.lfQuality = 2;       // proof
    font.lfPitchAndFamily = 0x30;  // modern
    wcscpy(font.lfFaceName, L"Tahoma");
    m_font = CreateFontIndirectW(&font);
  }
  if (m_hWnd) SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
  m_noItemsText.clear();
  m_rowSelection = !m_bHasSelectionColumn;
  if (m_bHasSelectionColumn) m_selected.clear();
  if (m_nDefaultSortColumn != -1) SetSortColumn(m_nDefaultSortColumn, m_bSortAscending);
  Populate();
}

// The key finds the caption in the section's strings and stays as the internal name. m_columnKinds
// is keyed by item index, not by position, and governs how cells are saved. If several columns ask
// to be the default sort, the last one wins.
void CSReportCtrl::AddColumn(int item, const std::wstring& key, int width, int alignment, bool defaultSort, int kind) {
  Column column;
  column.item = item;
  column.caption = GetUIStringWithAlternates(m_strSection, key);
  column.internalName = key;
  column.width = width;
  column.alignment = alignment;
  m_columns.push_back(column);
  m_columnKinds[item] = kind;
  if (defaultSort) m_nDefaultSortColumn = item;
  ViewChanged();
}

void CSReportCtrl::AddTextColumn(int item, const std::wstring& key, int width, int alignment, bool defaultSort) {
  AddColumn(item, key, width, alignment, defaultSort, 1);
}

void CSReportCtrl::AddTimeColumn(int item, const std::wstring& key, int width, int alignment, bool defaultSort) {
  AddColumn(item, key, width, alignment, defaultSort, 2);
}

void CSReportCtrl::AddNumberColumn(int item, const std::wstring& key, int width, int alignment, bool defaultSort) {
  AddColumn(item, key, width, alignment, defaultSort, 3);
}

// The check box is item 0, so each row needs its bool item there. SpacePressed finds the column by
// its internal name, and GetSelectedKeys and SelectAll find it by kind 5.
void CSReportCtrl::AddSelectionColumn() {
  Column column;
  column.item = 0;
  column.internalName = L"SELECTION";
  column.width = 25;
  column.autoSize = false;
  column.alignment = 2;
  column.sortable = false;
  column.draggable = false;
  m_columns.push_back(column);
  m_columnKinds[0] = 5;
  m_bHasSelectionColumn = true;
  ViewChanged();
}

void CSReportCtrl::AddIconColumn(int item) {
  Column column;
  column.item = item;
  column.internalName = L"ICON";
  column.width = 20;
  column.autoSize = false;
  column.alignment = 1;
  column.sortable = false;
  column.draggable = false;
  m_columns.push_back(column);
  m_columnKinds[item] = 4;
  ViewChanged();
}

// Takes ownership of the row and gives it the next serial. During a refresh the row goes into
// m_records but is not displayed until EndRefresh.
void CSReportCtrl::AddRow(CSReportRow* row) {
  if (!row) return;
  // Noted before Populate, which may put the new row in front and so change the answer.
  bool firstSelected = !m_selected.empty() && !m_displayed.empty() && m_selected.front() == m_displayed.front();
  row->m_nSerial = ++m_nLastSerial;
  m_records.emplace_back(row);
  if (m_nMaxRows > 0) {
    // With consecutive serials this keeps the limit plus two rows.
    int64_t threshold = m_nLastSerial - m_nMaxRows - 1;
    std::vector<CSReportRow*> old;
    // Collected first, because DropRow erases from m_displayed, the vector walked here.
    for (CSReportRow* shown : m_displayed) {
      if (shown->m_nSerial < threshold) old.push_back(shown);
    }
    for (CSReportRow* gone : old) DropRow(gone);
  }
  Populate();
  if (firstSelected) FocusFirstRow();
}

// The plain pointers go first and m_records last, because erasing there deletes the row; it must
// not be used afterwards. The list is not refilled here, so callers follow up with ViewChanged or
// Populate.
void CSReportCtrl::DropRow(CSReportRow* row) {
  m_displayed.erase(std::remove(m_displayed.begin(), m_displayed.end(), row), m_displayed.end());
  m_selected.erase(std::remove(m_selected.begin(), m_selected.end(), row), m_selected.end());
  if (m_focused == row) m_focused = nullptr;
  m_records.erase(std::remove_if(m_records.begin(), m_records.end(), [row](const auto& r) { return r.get() == row; }),
                  m_records.end());
}

void CSReportCtrl::FocusFirstRow() { m_focused = m_displayed.empty() ? nullptr : m_displayed.front(); }

CSReportRow* CSReportCtrl::GetReportRow(int n) const {
  return n >= 0 && n < GetRowCount() ? m_displayed[n] : nullptr;
}

// Returns the first match in display order, as a key may occur twice. Rows added during a refresh
// are not found until EndRefresh.
CSReportRow* CSReportCtrl::FindRow(const std::wstring& key) const {
  for (CSReportRow* row : m_displayed) {
    if (row->HasKey(key)) return row;
  }
  return nullptr;
}

void CSReportCtrl::RemoveRow(const std::wstring& key) {
  if (CSReportRow* row = FindRow(key)) {
    DropRow(row);
    ViewChanged();
  }
}

void CSReportCtrl::RemoveReportRow(CSReportRow* row) {
  const bool held = std::any_of(m_records.begin(), m_records.end(), [row](const auto& r) { return r.get() == row; });
  if (!held) return;
  DropRow(row);
  ViewChanged();
}

// The set is not cleared: keys already in it stay and count for the result. With a selection
// column the checked rows are taken, otherwise the selected ones, and two rows with the same key
// yield one entry.
bool CSReportCtrl::GetSelectedKeys(std::set<std::wstring>& keys) const {
  if (m_bHasSelectionColumn) {
    for (const auto& [index, kind] : m_columnKinds) {
      if (kind != 5) continue;
      for (CSReportRow* row : m_displayed) {
        if (row->IsItemChecked(index)) keys.insert(row->GetKey());
      }
      return !keys.empty();
    }
  }
  for (CSReportRow* row : m_selected) {
    Check(row != nullptr, "FALSE", 210, "SReportCtrl");
    if (row) keys.insert(row->GetKey());
  }
  return !keys.empty();
}

void CSReportCtrl::SelectAll(bool check) {
  if (m_bHasSelectionColumn) {
    for (const auto& [index, kind] : m_columnKinds) {
      if (kind != 5) continue;
      for (CSReportRow* row : m_displayed) row->SetItemChecked(index, check);
      break;
    }
    ViewChanged();
    return;
  }
  m_selected = m_displayed;
  if (m_hWnd) platform::ui::SelectListViewRows(m_hWnd, GetSelectedRows());
}

// Unmarks the displayed rows and holds back Populate. SetItemText then marks the rows that are
// still current, while rows from AddRow are not in m_displayed yet and so are not examined as
// stale by EndRefresh.
void CSReportCtrl::BeginRefresh() {
  for (CSReportRow* row : m_displayed) row->m_bPresent = false;
  m_bRefreshing = true;
}

void CSReportCtrl::EndRefresh() {
  // The rows left unmarked go, each by itself: removing by key would take the first row of a key that
  // occurs twice, which may be the one the cycle just updated.
  std::vector<CSReportRow*> stale;
  for (CSReportRow* row : m_displayed) {
    if (!row->m_bPresent) stale.push_back(row);
  }
  for (CSReportRow* row : stale) DropRow(row);
  // Cleared before Populate, which would otherwise return at once and leave the added rows hidden.
  m_bRefreshing = false;
  Populate();
}

// m_records keeps the order of adding, and the display is rebuilt from it. Selection and focus
// hold row pointers, so they follow their rows to new positions.
void CSReportCtrl::Populate() {
  if (m_bRefreshing) return;
  m_displayed.clear();
  for (const auto& row : m_records) m_displayed.push_back(row.get());
  if (m_sortPosition >= 0 && m_sortPosition < static_cast<int>(m_columns.size())) {
    int item = m_columns[m_sortPosition].item;
    bool ascending = m_sortAscending;
    // Rows that tie go by their serial in the same direction: with the time column descending, rows of
    // one second still show the newest first.
    std::stable_sort(m_displayed.begin(), m_displayed.end(), [item, ascending](CSReportRow* a, CSReportRow* b) {
      CReportItem* x = a->GetItem(item);
      CReportItem* y = b->GetItem(item);
      // A row without the item counts as smaller than one that has it; two rows without it tie and
      // are settled by serial.
      int order = !x ? (y ? -1 : 0) : (!y ? 1 : x->Compare(*y));
      if (order == 0) order = a->m_nSerial < b->m_nSerial ? -1 : (a->m_nSerial > b->m_nSerial ? 1 : 0);
      return ascending ? order < 0 : order > 0;
    });
  }
  ViewChanged();
}

// Only notes the choice; Populate applies it. A position outside the columns becomes -1, which
// leaves the rows in the order of adding.
void CSReportCtrl::SetSortColumn(int position, bool ascending) {
  m_sortPosition = position >= 0 && position < static_cast<int>(m_columns.size()) ? position : -1;
  m_sortAscending = ascending;
}

void CSReportCtrl::OnSelectionChanged() {
  if (!m_pRowEventHandler) return;
  // Walks a copy, since a handler may change m_selected. The copy holds plain pointers, so the
  // handler must not remove rows still to come. Null arguments distinguish a selection change from
  // a click on a cell.
  std::vector<CSReportRow*> selected = m_selected;
  for (CSReportRow* row : selected) m_pRowEventHandler->OnRowClick(row, nullptr);
}

void CSReportCtrl::SetSelectedRows(const std::vector<int>& rows) {
  if (!m_rowSelection) return;
  m_selected.clear();
  for (int n : rows) {
    if (CSReportRow* row = GetReportRow(n)) m_selected.push_back(row);
  }
  if (!m_selected.empty()) m_focused = m_selected.front();
  if (m_hWnd) platform::ui::SelectListViewRows(m_hWnd, GetSelectedRows());
  OnSelectionChanged();
}

// The positions come in the order of selection, not of display, and rows not displayed at the
// moment are left out.
std::vector<int> CSReportCtrl::GetSelectedRows() const {
  std::vector<int> rows;
  for (CSReportRow* row : m_selected) {
    auto it = std::find(m_displayed.begin(), m_displayed.end(), row);
    if (it != m_displayed.end()) rows.push_back(static_cast<int>(it - m_displayed.begin()));
  }
  return rows;
}

int CSReportCtrl::GetFocusedRow() const {
  auto it = std::find(m_displayed.begin(), m_displayed.end(), m_focused);
  return it == m_displayed.end() ? -1 : static_cast<int>(it - m_displayed.begin());
}

void CSReportCtrl::ClickItem(int n, int itemIndex, bool doubleClick) {
  CSReportRow* row = GetReportRow(n);
  CReportItem* item = row ? row->GetItem(itemIndex) : nullptr;
  if (!item) return;
  ReportClickArgs args{n, itemIndex};
  // The kit's own part first: a click toggles an editable check box.
  if (!doubleClick && item->HasCheckbox() && item->IsEditable() && !dynamic_cast<ButtonItem*>(item)) {
    // Toggled before the handler is called, so the handler reads the new state. A double click
    // does not toggle.
    item->SetChecked(!item->IsChecked());
    ViewChanged();
  }
  // Stays the last step: a handler may remove the row, so neither row nor item is used after it.
  if (doubleClick) item->OnDblClick(*row, args);
  else item->OnClick(*row, args);
}

// Writes the rows in display order, each with its serial, so that LoadRows can restore their age.
// A failure is not reported to the caller.
void CSReportCtrl::SaveRows(const std::wstring& path) {
  try {
    CSecureUtf8Stream out(path);
    CXmlWriter writer(out, false, false);
    writer.StartElement(L"rows", true);
    for (CSReportRow* row : m_displayed) row->WriteXml(m_columnKinds, writer, L"row");
    writer.EndElement();
    out.Close();
  } catch (const std::exception&) {
    // The previous file stays in place.
  }
}

void CSReportCtrl::LoadRows(const std::wstring& path) {
  XMLElement root;
  if (XMLServices::LoadSavedFile(path, root) != XMLServices::SavedCopy::kNone) {
    std::vector<std::unique_ptr<CSReportRow>> rows;
    for (XMLElement it = root.ChildrenBegin(), end = root.ChildrenEnd(); it != end; it.Next()) {
      if (it.NodeName() != L"row") continue;
      rows.emplace_back(new CSReportRow(*this, it));
    }
    // The file holds the rows as they were shown (a list of the newest first holds them newest
    // first): they are added by the serial they had, so the rows keep their age and the row limit
    // still drops the oldest.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a->m_nSerial < b->m_nSerial; });
    for (auto& row : rows) {
      // Raising the counter first puts each new serial above the saved one: with the counter at 0,
      // saved serials 3 and 8 become 4 and 9. Gaps survive, and the row limit goes by serials, not
      // by a count of rows.
      m_nLastSerial = std::max(m_nLastSerial, row->m_nSerial);
      AddRow(row.release());
    }
  }
  Populate();
}
