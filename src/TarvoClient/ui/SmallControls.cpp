/*
 * Gives dialog controls their behaviour: each class registers itself as a handler on a borrowed
 * window, and that window's clicks, paints, mouse moves and timer ticks come back as method calls.
 * The sortable list keeps row data in its own vector while the view's items hold raw pointers into
 * it, so both change in a fixed order. The animation player and the check list work as small state
 * machines, driven by one window timer and guarded by a flag that says whether it is armed. The
 * check list lends its hover text to a popup that measures, places and paints itself.
 */
#include "ui/SmallControls.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>

#include "win_commctrl.h"
#include "win_popup.h"
#include "win_string.h"

#include "Core/RegistryKey.h"
#include "config/BrandLoader.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"

namespace {
// Works one wchar_t at a time by the C locale in force, so the length never changes. It makes sort
// keys, not display text.
std::wstring Lower(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& ch : out) ch = static_cast<wchar_t>(std::towlower(ch));
  return out;
}
}  // namespace

// Descending order comes from swapping the operands rather than negating the result, so equal rows
// still give 0 in both directions.
int CompareListRows(const ListRowData* a, const ListRowData* b, int column, bool ascending) {
  if (!a || !b) return 0;
  if (!ascending) std::swap(a, b);
  switch (column) {
    case 0:
    case 1: {
      // compare may return any negative or positive value; it is reduced to -1, 0 or 1.
      int result = Lower(column == 0 ? a->first : a->second).compare(Lower(column == 0 ? b->first : b->second));
      return result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
    case 2:
      // Equal numbers are equal: answering 1 both ways would break the sort's ordering.
      return a->number < b->number ? -1 : (a->number > b->number ? 1 : 0);
    default: return 0;
  }
}

namespace {
// Whether the report-view list has a column (the first column's width is 0 without one).
bool HasColumns(HWND list) { return SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0) > 0; }
}  // namespace

void CSListCtrl::Attach(HWND list) {
  m_list = list;
  if (!list) return;
  // A zero mask makes this value replace the whole set of extended styles instead of adding to it.
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
  platform::ui::SetListViewHandler(list, this);
  if (!m_columns.empty() && !HasColumns(list)) InsertColumnsInto(list);
}

// Builds the columns in two passes: shares of the client width first, which also fill
// m_defaultWidths, then the saved widths over them. The defaults text therefore keeps the computed
// widths even when saved ones win. A null table gives no columns.
void CSListCtrl::SetupColumns(const std::wstring& registryName, int count, const ListColumnDef* columns,
                              const std::wstring& section, int clientWidth) {
  m_registryName = registryName;
  m_section = section;
  if (!m_columns.empty()) {
    DeleteAllItems();
    SaveColumnWidths();
    m_columns.clear();
  }
  // With a client width of 416, 400 pixels are shared out, and a column of 25 percent gets 25 *
  // 400 / 100 = 100. The division rounds down, so the columns may add up to slightly less than the
  // width.
  int width = clientWidth - 16;
  m_defaultWidths.clear();
  for (int i = 0; i < count && columns; ++i) {
    Column column;
    column.title = GetUIStringWithAlternates(section, columns[i].titleKey);
    column.format = columns[i].format;
    column.width = columns[i].widthPercent * width / 100;
    m_defaultWidths += std::to_wstring(column.width) + L",";
    m_columns.push_back(column);
  }
  // Saved widths apply when there is one for every column.
  std::wstring saved;
  CRegistryKey key(RegistryLocation(2, GetAgentRegistryPath() + L"\\ListCtrls"));
  if (!m_registryName.empty() && key.GetValue(saved, m_registryName)) {
    std::vector<int> widths;
    bool whole = true;
    size_t at = 0;
    // Reads "120,80," as 120 and 80: after the second comma, at equals the size and the loop ends,
    // so the trailing comma adds no empty part. An empty or non-numeric part clears whole, and the
    // computed widths then stay for every column.
    while (at < saved.size() && whole) {
      size_t comma = saved.find(L',', at);
      if (comma == std::wstring::npos) comma = saved.size();
      std::wstring part = saved.substr(at, comma - at);
      // Six digits at most keep std::stoi inside the range of int, so it cannot throw on a damaged
      // value; a sign or a space is refused too.
      whole = !part.empty() && part.find_first_not_of(L"0123456789") == std::wstring::npos && part.size() <= 6;
      if (whole) widths.push_back(std::stoi(part));
      at = comma + 1;
    }
    if (whole && widths.size() == m_columns.size())
      for (size_t i = 0; i < widths.size(); ++i) m_columns[i].width = widths[i];
  }
  if (m_list && !HasColumns(m_list)) InsertColumnsInto(m_list);
}

// The column index counts up from 0 in the order of m_columns, which lets the other methods use
// one index for both the vector and the view.
void CSListCtrl::InsertColumnsInto(HWND list) const {
  int index = 0;
  for (const Column& column : m_columns) {
    LVCOLUMNW item{};
    item.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    item.fmt = column.format;
    item.cx = column.width;
    // The structure's text pointer is not const because it also serves for reading titles back; an
    // insert only reads it.
    item.pszText = const_cast<LPWSTR>(column.title.c_str());
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index++), reinterpret_cast<LPARAM>(&item));
  }
}

// The widths are read first, while the list can still be asked for them. The handler is then
// removed from a window that still exists, or its next event would reach a destroyed object.
CSListCtrl::~CSListCtrl() {
  SaveColumnWidths();
  if (m_list && IsWindow(m_list)) platform::ui::SetListViewHandler(m_list, nullptr);
}

void CSListCtrl::SetColumnWidth(int column, int width) {
  if (column >= 0 && column < static_cast<int>(m_columns.size()) && width >= 0) m_columns[column].width = width;
}

// Refreshes m_columns from the live view, then writes one text such as "120,80,", the form
// SetupColumns parses. When the window is already gone, the last widths known here are written.
void CSListCtrl::SaveColumnWidths() {
  if (m_registryName.empty() || m_columns.empty()) return;
  if (m_list && IsWindow(m_list)) {
    for (size_t i = 0; i < m_columns.size(); ++i)
      SetColumnWidth(static_cast<int>(i), static_cast<int>(SendMessageW(m_list, LVM_GETCOLUMNWIDTH, i, 0)));
  }
  std::wstring text;
  for (const Column& column : m_columns) text += std::to_wstring(column.width) + L",";
  CRegistryKey key(RegistryLocation(2, GetAgentRegistryPath() + L"\\ListCtrls"));
  key.SetValue(text, m_registryName);
}

// The view's item stores only the raw address of the data; ownership goes to m_rows. Rows are
// appended there whatever the index, so the order of m_rows need not match the view's.
void CSListCtrl::InsertRow(int at, const std::vector<std::wstring>& cells, std::unique_ptr<ListRowData> data) {
  if (!m_list) return;
  std::wstring first = cells.empty() ? std::wstring() : cells[0];
  LVITEMW row{};
  row.mask = LVIF_TEXT | LVIF_PARAM;
  row.iItem = at;
  // The message wants a writable buffer, hence the local copy of the text.
  row.pszText = first.data();
  row.lParam = reinterpret_cast<LPARAM>(data.get());
  const LRESULT index = SendMessageW(m_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));
  // On a failed insert the data is still held by the parameter and is freed on return, with no
  // item pointing to it.
  if (index < 0) return;
  if (data) m_rows.push_back(std::move(data));
  // Cell 0 went in with the item itself; the others are set at the index the view returned, which
  // need not be the one asked for.
  for (size_t i = 1; i < cells.size(); ++i) {
    std::wstring text = cells[i];
    LVITEMW cell{};
    cell.iSubItem = static_cast<int>(i);
    cell.pszText = text.data();
    SendMessageW(m_list, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&cell));
  }
}

// The items go before the data they point to; in the other order the view would briefly hold
// dangling pointers.
void CSListCtrl::DeleteAllItems() {
  if (m_list && IsWindow(m_list)) SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
  m_rows.clear();
}

void CSListCtrl::HeaderClicked(HWND list, int column) {
  // A list whose header is no row of buttons sorts by no click.
  if (list != m_list || (GetWindowLongPtrW(list, GWL_STYLE) & LVS_NOSORTHEADER)) return;
  OnHeaderItemClick(column);
}

// m_ascending holds the direction of the next click, not of the last sort. Two clicks on column 2
// sort ascending, then descending; a click on column 0 after that starts ascending again.
void CSListCtrl::OnHeaderItemClick(int column) {
  if (column != m_sortColumn) {
    m_sortColumn = column;
    m_ascending = true;
  }
  SortList(column, m_ascending);
  m_ascending = !m_ascending;
}

// Null comes back both for an index the view does not have and for a row inserted without data;
// CompareListRows answers 0 for either.
const ListRowData* CSListCtrl::ViewRowData(int row) const {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (!SendMessageW(m_list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
  return reinterpret_cast<const ListRowData*>(item.lParam);
}

// LVM_SORTITEMSEX passes the current item indexes, not the items' lParam values, so each index is
// first turned into its row data. The third argument is the list object given as the message's
// WPARAM.
int CALLBACK CSListCtrl::CompareViewRows(LPARAM first, LPARAM second, LPARAM list) {
  const auto* self = reinterpret_cast<const CSListCtrl*>(list);
  return CompareListRows(self->ViewRowData(static_cast<int>(first)), self->ViewRowData(static_cast<int>(second)),
                         self->m_viewSortColumn, self->m_viewAscending);
}

// Sorts the owned rows and the view separately by the same comparison. Sorting m_rows moves the
// unique_ptrs but not the row objects, so the addresses stored in the view's items stay valid.
void CSListCtrl::SortList(int column, bool ascending) {
  if (!m_rows.empty()) {
    // The stable sort keeps rows with equal keys in their earlier order.
    std::stable_sort(m_rows.begin(), m_rows.end(), [column, ascending](const auto& a, const auto& b) {
      return CompareListRows(a.get(), b.get(), column, ascending) < 0;
    });
  }
  if (m_list && IsWindow(m_list) && SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0) > 0) {
    m_viewSortColumn = column;
    m_viewAscending = ascending;
    SendMessageW(m_list, LVM_SORTITEMSEX, reinterpret_cast<WPARAM>(this), reinterpret_cast<LPARAM>(&CompareViewRows));
  }
  // Every other column's flag is cleared, so at most one column carries a mark; a column number
  // outside the table leaves none.
  for (size_t i = 0; i < m_columns.size(); ++i) {
    m_columns[i].sortFlags = static_cast<int>(i) == column ? (ascending ? HDF_SORTUP : HDF_SORTDOWN) : 0;
  }
  ShowSortMarks();
}

void CSListCtrl::ShowSortMarks() const {
  if (!m_list || !IsWindow(m_list)) return;
  for (size_t i = 0; i < m_columns.size(); ++i) {
    LVCOLUMNW item{};
    item.mask = LVCF_FMT;
    item.fmt = m_columns[i].format | m_columns[i].sortFlags;
    SendMessageW(m_list, LVM_SETCOLUMNW, i, reinterpret_cast<LPARAM>(&item));
  }
}

// A square counts as horizontal. A size of 100 by 10 gives the rectangle 0, 5, 100, 7.
RECT SeparatorLineRect(int width, int height) {
  if (width < height) return RECT{width / 2, 0, width / 2 + 2, height};
  return RECT{0, height / 2, width, height / 2 + 2};
}

void CSeparator::Paint(HWND, HDC dc, const RECT& client) {
  RECT line = SeparatorLineRect(client.right - client.left, client.bottom - client.top);
  // The etched look: the shadow on the top-left edges, the highlight on the bottom-right ones.
  HBRUSH shadow = CreateSolidBrush(RGB(160, 160, 160));
  HBRUSH highlight = CreateSolidBrush(RGB(255, 255, 255));
  // The direction is read from the line's own shape, then its two pixels are split: for rows 5 to
  // 7 the shadow takes row 5 and the highlight row 6.
  bool vertical = line.bottom - line.top > line.right - line.left;
  RECT first = line, second = line;
  if (vertical) {
    first.right = first.left + 1;
    second.left = second.right - 1;
  } else {
    first.bottom = first.top + 1;
    second.top = second.bottom - 1;
  }
  FillRect(dc, &first, shadow);
  FillRect(dc, &second, highlight);
  DeleteObject(shadow);
  DeleteObject(highlight);
}

CAnimationControl::CAnimationControl() {
  // Every control registers the class; only the first registration succeeds and keeps its brush.
  HBRUSH background = CreateSolidBrush(Brand() ? Brand()->GetColor(9) : 0);
  WNDCLASSW windowClass{};
  // CS_GLOBALCLASS lets dialogs created by any module of the process find the class by name.
  windowClass.style = CS_GLOBALCLASS;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = AfxGetResourceHandle();
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = background;
  windowClass.lpszClassName = kAnimationControlClass;
  // A registered class owns its background brush, so it is deleted here only when registration
  // failed.
  if (!RegisterClassW(&windowClass)) DeleteObject(background);
}

// The timer and both handlers go before the bitmaps, so no tick or paint can reach a deleted one.
CAnimationControl::~CAnimationControl() {
  Stop(false);
  if (m_window) {
    platform::ui::SetPaintHandler(m_window, nullptr);
    platform::ui::SetTimerHandler(m_window, nullptr);
  }
  for (auto& [name, strip] : m_strips) {
    if (strip.bitmap) DeleteObject(strip.bitmap);
  }
}

void CAnimationControl::Attach(HWND window) {
  m_window = window;
  if (!window) return;
  platform::ui::SetPaintHandler(window, this);
  platform::ui::SetTimerHandler(window, this);
}

// Validates the new bitmap before touching the old strip, so a failed load leaves an existing
// animation of that name playing. A replacement starts with the default rate, not the one set on
// its predecessor.
bool CAnimationControl::AddAnimation(UINT resourceId, bool png, const std::wstring& name) {
  HBITMAP bitmap = nullptr;
  if (png) {
    HMODULE module = AfxGetResourceHandle();
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(resourceId), L"PNG");
    // The second try looks in the executable itself. Assigning module inside the call keeps
    // LoadResource and SizeofResource on the module where the resource was found.
    if (!resource) resource = FindResourceW(module = nullptr, MAKEINTRESOURCEW(resourceId), L"PNG");
    HGLOBAL data = resource ? LoadResource(module, resource) : nullptr;
    const void* bytes = data ? LockResource(data) : nullptr;
    if (bytes) bitmap = platform::ui::CreateBitmapFromImageData(bytes, SizeofResource(module, resource));
  } else {
    bitmap = LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(resourceId));
  }
  if (!bitmap) return false;
  BITMAP info{};
  // Frames are squares laid side by side, so at least one must fit. A 500 by 48 bitmap gives 500 /
  // 48 = 10 frames, and the last 20 pixels are never shown.
  if (!GetObjectW(bitmap, sizeof info, &info) || info.bmHeight <= 0 || info.bmWidth < info.bmHeight) {
    DeleteObject(bitmap);
    return false;
  }
  auto existing = m_strips.find(name);
  if (existing != m_strips.end()) {
    // m_current points into the map, so it must be dropped before the entry is erased. Adding or
    // erasing other names does not move this entry, as std::map keeps its elements in place.
    if (m_current == &existing->second) {
      Stop(true);
      m_current = nullptr;
    }
    if (existing->second.bitmap) DeleteObject(existing->second.bitmap);
    m_strips.erase(existing);
  }
  AnimationStrip strip;
  strip.width = info.bmWidth;
  strip.height = info.bmHeight;
  strip.frameCount = info.bmWidth / info.bmHeight;
  strip.bitmap = bitmap;
  strip.name = name;
  m_strips[name] = strip;
  return true;
}

// The pointer stays valid until a strip of the same name is added again or the control ends.
const AnimationStrip* CAnimationControl::Find(const std::wstring& name) const {
  auto found = m_strips.find(name);
  return found == m_strips.end() ? nullptr : &found->second;
}

void CAnimationControl::SetTransparentColor(const std::wstring& name, COLORREF color) {
  auto found = m_strips.find(name);
  if (found != m_strips.end()) platform::ui::MakeColorTransparent(found->second.bitmap, color);
}

void CAnimationControl::SetFrameRate(const std::wstring& name, int framesPerSecond) {
  if (framesPerSecond <= 0) return;
  auto found = m_strips.find(name);
  if (found == m_strips.end()) return;
  if (m_current == &found->second) Play(name, m_loop);
  found->second.framesPerSecond = framesPerSecond;
  // Whole milliseconds, rounded down: 12 frames per second give 83, and 24 give 41.
  found->second.frameInterval = 1000 / framesPerSecond;
}

// Always begins by ending the old timer, so a restart gets a full first interval. With no window
// attached, the state still runs and the frames advance through direct OnTimer calls.
void CAnimationControl::Play(const std::wstring& name, bool loop) {
  if (m_timer && m_window) KillTimer(m_window, kFrameTimer);
  m_timer = false;
  m_loop = loop;
  auto found = m_strips.find(name);
  m_current = found == m_strips.end() ? nullptr : &found->second;
  m_frame = 0;
  m_running = m_current != nullptr;
  if (!m_current) return;
  if (m_window) {
    m_timer = SetTimer(m_window, kFrameTimer, static_cast<UINT>(m_current->frameInterval), nullptr) != 0;
    InvalidateRect(m_window, nullptr, FALSE);
  }
}

// Without a reset m_frame stays where it was, so a play stopped midway keeps its current frame on
// later paints.
void CAnimationControl::Stop(bool reset) {
  m_running = false;
  if (m_timer && m_window) KillTimer(m_window, kFrameTimer);
  m_timer = false;
  if (reset) m_frame = 0;
}

void CAnimationControl::OnTimer(UINT_PTR id) {
  // A WM_TIMER already queued can still arrive after KillTimer, so the flag is checked as well as
  // the id.
  if (id != kFrameTimer || !m_current || !m_running) return;
  ++m_frame;
  // With 10 frames the valid indexes are 0 to 9; reaching 10 wraps to 0 in a loop, and otherwise
  // stays at 10, which IsShowingFrame treats as nothing to draw.
  if (m_frame >= m_current->frameCount) {
    if (m_loop) {
      m_frame = 0;
    } else {
      // One past the last frame: nothing more is drawn over the background.
      Stop(false);
    }
  }
  if (m_window) InvalidateRect(m_window, nullptr, FALSE);
}

void CAnimationControl::Paint(HWND, HDC dc, const RECT& client) {
  if (!IsShowingFrame()) return;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(source, m_current->bitmap);
  // The frame's square fills the whole client area.
  const int side = m_current->height;
  // The source square starts at m_frame * side: frame 3 of a strip 48 high is copied from x = 144.
  StretchBlt(dc, client.left, client.top, client.right - client.left, client.bottom - client.top, source,
             m_frame * side, 0, side, side, SRCCOPY);
  // The bitmap is deselected before the DC goes, because a bitmap can be selected into only one DC
  // at a time and cannot be deleted while selected.
  SelectObject(source, previous);
  DeleteDC(source);
}

// --- CPCTreeCtrl

INT_PTR CPCTreeCtrl::OnToolHitTest(POINT point, RECT* toolRect) const {
  if (!ViewControl()) return -1;
  RECT row{};
  const void* item = platform::ui::TreeViewItemAt(ViewControl(), point, &row);
  if (!item) return -1;
  if (toolRect) *toolRect = row;
  return reinterpret_cast<INT_PTR>(item);
}

const wchar_t* CPCTreeCtrl::OnToolTipTextW(POINT cursor) {
  INT_PTR tool = OnToolHitTest(cursor, nullptr);
  if (tool == -1) return nullptr;
  m_wideTip = GetItemText(reinterpret_cast<HTREEITEM>(tool));
  return m_wideTip.c_str();
}

// Builds on the wide version, so both buffers are refreshed by this call. Characters the ANSI code
// page lacks are replaced by the system's default character.
const char* CPCTreeCtrl::OnToolTipTextA(POINT cursor) {
  const wchar_t* wide = OnToolTipTextW(cursor);
  if (!wide) return nullptr;
  // The length counts the terminator: a four-letter ASCII name gives 5, the string is sized to 4,
  // and the second call writes its zero onto the string's own terminator. A length of 1 means an
  // empty text and needs no second call.
  int length = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  m_narrowTip.assign(length > 0 ? length - 1 : 0, '\0');
  if (length > 1) WideCharToMultiByte(CP_ACP, 0, wide, -1, m_narrowTip.data(), length, nullptr, nullptr);
  return m_narrowTip.c_str();
}

// --- CTipWindow

std::vector<std::wstring> CTipWindow::Lines() const {
  std::vector<std::wstring> lines;
  if (!m_title.empty()) lines.push_back(m_title);
  size_t start = 0;
  while (start <= m_text.size()) {
    size_t end = m_text.find(L'\n', start);
    if (end == std::wstring::npos) end = m_text.size();
    std::wstring line = m_text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (!line.empty() || end < m_text.size()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

SIZE CTipWindow::Measure(HDC dc) const {
  SIZE total{0, 0};
  auto lines = Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    SIZE size{0, 0};
    // An empty line is measured as a space, which gives it the height of a text line.
    const std::wstring& line = lines[i].empty() ? std::wstring(L" ") : lines[i];
    GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
    total.cx = std::max(total.cx, size.cx);
    total.cy += size.cy + (i ? m_lineSpace : 0);
  }
  total.cx += 2 * m_margins.cx;
  total.cy += 2 * m_margins.cy;
  return total;
}

// The size depends on the window's DC, so a 1 by 1 popup is made first, measured with, and then
// moved to its real place and size.
bool CTipWindow::ShowTipWindow(POINT at) {
  Hide();
  RECT provisional{at.x, at.y, at.x + 1, at.y + 1};
  m_window = platform::ui::CreatePopupWindow(provisional, &CTipWindow::WindowProc, 0);
  if (!m_window) return false;
  HDC dc = GetDC(m_window);
  SIZE size = Measure(dc);
  ReleaseDC(m_window, dc);
  // Like any tip, it stays whole on the work area: moved left off the right edge, up off the bottom.
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // If the query fails, the rectangle stays zero and the tip is left where it was asked for. With
  // a right edge of 1920, a tip 200 wide asked for at 1800 moves to 1720; one wider than the area
  // starts at its left edge.
  if (work.right > work.left) {
    if (at.x + size.cx > work.right) at.x = std::max<LONG>(work.left, work.right - size.cx);
    if (at.y + size.cy > work.bottom) at.y = std::max<LONG>(work.top, work.bottom - size.cy);
  }
  MoveWindow(m_window, at.x, at.y, size.cx, size.cy, TRUE);
  platform::ui::SetPaintHandler(m_window, this);
  return true;
}

// Keeps the size and does not fit the position to the work area again.
void CTipWindow::MoveTo(POINT at) {
  if (!m_window) return;
  RECT rect = ScreenRect();
  MoveWindow(m_window, at.x, at.y, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

// May be called when nothing is shown; ShowTipWindow and the destructor rely on that. The paint
// handler is removed before the window is destroyed.
void CTipWindow::Hide() {
  if (!m_window) return;
  platform::ui::SetPaintHandler(m_window, nullptr);
  platform::ui::DestroyPopupWindow(m_window);
  m_window = nullptr;
}

RECT CTipWindow::ScreenRect() const {
  RECT rect{0, 0, 0, 0};
  if (m_window) GetWindowRect(m_window, &rect);
  return rect;
}

void CTipWindow::Paint(HWND, HDC dc, const RECT& client) {
  HBRUSH brush = CreateSolidBrush(m_background);
  FillRect(dc, &client, brush);
  DeleteObject(brush);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, m_textColor);
  int y = client.top + m_margins.cy;
  for (const std::wstring& line : Lines()) {
    SIZE size{0, 0};
    const std::wstring& shown = line.empty() ? std::wstring(L" ") : line;
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    RECT row{client.left + m_margins.cx, y, client.right - m_margins.cx, y + size.cy};
    DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &row, DT_LEFT | DT_SINGLELINE);
    y += size.cy + m_lineSpace;
  }
}

// --- CSCheckListBox

CSCheckListBox::CSCheckListBox() {
  m_tipWindow.SetColors(RGB(250, 250, 255), RGB(0, 0, 0));
  m_tipWindow.SetMargins({5, 3});
  m_tipWindow.SetLineSpace(5);
}

CSCheckListBox::~CSCheckListBox() {
  // The dialog may have destroyed the list already, so the handle is checked before its timer and
  // handlers are touched.
  if (m_hWnd && IsWindow(m_hWnd)) {
    StopTipTimer();
    platform::ui::SetMouseHandler(m_hWnd, nullptr);
    platform::ui::SetTimerHandler(m_hWnd, nullptr);
  }
}

bool CSCheckListBox::SubclassDlgItem(int id, HWND parent) {
  HWND list = parent ? GetDlgItem(parent, id) : nullptr;
  if (!list || !platform::ui::SetListBoxCheckStyle(list)) return false;
  m_hWnd = list;
  platform::ui::SetMouseHandler(list, this);
  platform::ui::SetTimerHandler(list, this);
  return true;
}

void CSCheckListBox::MouseMoved(HWND window, POINT client) {
  // The low word names the nearest line even for a point outside the client area; the high word
  // tells whether it is outside, and then no line counts as hovered.
  const LRESULT hit = SendMessageW(window, LB_ITEMFROMPOINT, 0, MAKELPARAM(client.x, client.y));
  POINT cursor = client;
  ClientToScreen(window, &cursor);
  OnMouseMove(HIWORD(hit) ? -1 : static_cast<int>(LOWORD(hit)), cursor);
}

void CSCheckListBox::MouseLeft(HWND) { OnMouseMove(-1, POINT{0, 0}); }

// Takes the pointer's place at the moment the timer fires, so the tip appears where the pointer is
// now, not where the wait began.
void CSCheckListBox::TimerElapsed(HWND window, UINT_PTR id) {
  POINT cursor{0, 0};
  GetCursorPos(&cursor);
  RECT list{};
  GetWindowRect(window, &list);
  OnTimer(id, cursor, list.left);
}

void CSCheckListBox::StopTipTimer() {
  if (m_timer && m_hWnd) KillTimer(m_hWnd, kTipTimer);
  m_timer = false;
}

int CSCheckListBox::AddString(const std::wstring& text) {
  // Inserting at -1 appends without sorting, even in a list box with the sort style, so the
  // returned index keeps matching the tips stored by index. A negative result is the list box's
  // error code.
  return static_cast<int>(SendMessageW(m_hWnd, LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str())));
}

int CSCheckListBox::GetCount() const { return static_cast<int>(SendMessageW(m_hWnd, LB_GETCOUNT, 0, 0)); }

void CSCheckListBox::SetCheck(int item, int check) { platform::ui::SetListBoxLineCheck(m_hWnd, item, check); }

int CSCheckListBox::GetCheck(int item) const {
  int check = platform::ui::GetListBoxLineCheck(m_hWnd, item);
  return check < 0 ? static_cast<int>(BST_UNCHECKED) : check;
}

void CSCheckListBox::Enable(int item, BOOL enable) { platform::ui::EnableListBoxLine(m_hWnd, item, enable); }

BOOL CSCheckListBox::IsEnabled(int item) const { return platform::ui::IsListBoxLineEnabled(m_hWnd, item); }

void CSCheckListBox::HideTip() {
  m_tipWindow.Hide();
  m_shown = false;
}

// Decides by the line under the pointer: none ends everything, a new line hides the old tip and
// may start a wait, and the same line only checks how far the pointer has strayed.
void CSCheckListBox::OnMouseMove(int item, POINT cursor) {
  if (item < 0) {
    HideTip();
    StopTipTimer();
    m_hovered = -1;
    return;
  }
  if (item == m_hovered) {
    // Small movements do not disturb the wait: armed at x = 100, a move to 110 changes nothing. At
    // 111 the wait ends and the line is forgotten, so the next move over it counts as a fresh
    // arrival and starts a new wait.
    if (std::abs(cursor.x - m_armedAt.x) <= 10 && std::abs(cursor.y - m_armedAt.y) <= 10) return;
    StopTipTimer();
    m_hovered = -1;
    return;
  }
  HideTip();
  m_hovered = item;
  auto tip = m_tips.find(item);
  if (tip != m_tips.end()) {
    m_tipWindow.SetTipText(tip->second.title, tip->second.text);
    m_armedAt = cursor;
    m_timer = true;
    // Setting a timer with the same id restarts it, so moving straight to another line with a tip
    // begins the delay again.
    if (m_hWnd) SetTimer(m_hWnd, kTipTimer, kTipDelayMs, nullptr);
  }
}

void CSCheckListBox::OnTimer(UINT_PTR id, POINT cursor, LONG listLeft) {
  if (id != kTipTimer || !m_timer) return;
  // Window timers repeat until killed; stopping it here makes the tip a single event for each
  // wait.
  StopTipTimer();
  // The pointer may have moved on to a line without a tip while the timer ran; nothing is shown
  // then.
  if (m_hovered < 0 || !m_tips.count(m_hovered)) return;
  // With the list's left edge at 100 and the pointer at 110, 200, the tip goes to x = max(130,
  // 150) = 150 and y = 193.
  POINT at{std::max<LONG>(cursor.x + 20, listLeft + 50), cursor.y - 7};
  if (!m_tipWindow.ShowTipWindow(at)) return;
  // A tip the work area pushed left over the list's first 50 pixels would cover the pointer's item:
  // it moves below it.
  RECT shown = m_tipWindow.ScreenRect();
  if (shown.left < listLeft + 50) {
    m_tipWindow.MoveTo({shown.left, shown.top + 30});
    shown = m_tipWindow.ScreenRect();
  }
  // The position is read back from the window, since the work area or the move down may have
  // changed the one asked for.
  m_tipAt = {shown.left, shown.top};
  m_shown = true;
}
