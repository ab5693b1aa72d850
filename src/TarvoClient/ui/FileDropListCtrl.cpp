// The list that takes dropped files: the list view's messages, the drop's steps and the header sort.
#include "ui/FileDropListCtrl.h"

#include <cwctype>

#include "Core/Check.h"
#include "Core/StringUtil.h"
#include "win_file.h"
#include "win_shelllink.h"

namespace {

// The longest Windows path (its "\\?\" form).
constexpr size_t kLongestPath = 32767;

// What the header sort compares: the column's texts as they were before the sort.
struct DropListSortKeys {
  std::vector<std::wstring> texts;
  bool ascending = true;
};

// LVM_SORTITEMSEX passes item indexes, not item data, so both parameters index the texts collected
// by SortByColumn. Case is ignored, and where one text begins the other the shorter comes first:
// "ab" before "ABC". Descending order just negates the result, so equal texts stay equal.
int CompareDropListRows(LPARAM first, LPARAM second, LPARAM keys) {
  const auto* sort = reinterpret_cast<const DropListSortKeys*>(keys);
  const std::wstring& a = sort->texts[static_cast<size_t>(first)];
  const std::wstring& b = sort->texts[static_cast<size_t>(second)];
  int order = 0;
  for (size_t i = 0; i < a.size() && i < b.size() && order == 0; ++i) {
    const wint_t x = std::towlower(static_cast<wint_t>(a[i])), y = std::towlower(static_cast<wint_t>(b[i]));
    order = x < y ? -1 : (x > y ? 1 : 0);
  }
  if (order == 0) order = a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  return sort->ascending ? order : -order;
}

}  // namespace

// The window may outlive this object, so its handlers must not keep pointing here.
CFileDropListCtrl::~CFileDropListCtrl() { Detach(); }

bool CFileDropListCtrl::SubclassDlgItem(int id, HWND parent) {
  // Lets the object be moved to another list: the old window loses its handlers first. If the new
  // one can't be taken, the object stays detached with a null handle.
  Detach();
  HWND list = parent ? GetDlgItem(parent, id) : nullptr;
  if (!list || !platform::ui::SetListViewHandler(list, this)) return false;
  m_hWnd = list;
  DragAcceptFiles(list, TRUE);
  platform::ui::SetDropFilesHandler(list, this);
  return true;
}

void CFileDropListCtrl::Detach() {
  // A window that is already destroyed needs no handlers removed; its handle is just forgotten.
  // That also makes a repeated call harmless.
  if (!m_hWnd || !IsWindow(m_hWnd)) {
    m_hWnd = nullptr;
    return;
  }
  platform::ui::SetDropFilesHandler(m_hWnd, nullptr);
  platform::ui::SetListViewHandler(m_hWnd, nullptr);
  m_hWnd = nullptr;
}

bool CFileDropListCtrl::SetDropMode(const FileDropMode& mode) {
  // A mode that asks for the callback without supplying one is refused, and the previous mode
  // stays in force.
  if ((mode.mask & DROP_USE_CALLBACK) && !mode.callback) {
    Check(false, "FALSE", 121, "FileDropListCtrl");
    return false;
  }
  m_mode = mode;
  return true;
}

// Returns -1 when duplicates are not allowed and the path is already listed. New paths are
// inserted at row 0, so after dropping a, b and c in an unsorted list, c is on top.
int CFileDropListCtrl::InsertPathItem(const std::wstring& path) {
  if (!(m_mode.mask & DROP_ALLOW_DUPLICATES) && FindItem(path) >= 0) return -1;
  return InsertItem(0, path);
}

// Loads the path as a shell link and returns its target. The result is empty when any step fails,
// as it does for an ordinary file, and OnDropFiles then keeps the path it was given.
std::wstring CFileDropListCtrl::ResolveShortcut(const std::wstring& path) {
  if (path.empty()) {
    Check(false, "FALSE", 230, "FileDropListCtrl");
    return std::wstring();
  }
  IShellLinkW* link = nullptr;
  if (FAILED(CreateShellLink(&link))) return std::wstring();
  std::wstring target;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryPersistFile(&file))) {
    if (SUCCEEDED(file->Load(path.c_str(), 0))) {
      // The whole target: a cut one could name another folder.
      std::vector<wchar_t> buffer(kLongestPath + 1, 0);
      if (SUCCEEDED(link->GetPath(buffer.data(), static_cast<int>(buffer.size())))) target = buffer.data();
    }
    file->Release();
  }
  link->Release();
  return target;
}

// Returns DROP_ITEM_FOLDER or DROP_ITEM_FILE for a path the mode accepts, and 0 for one that is
// missing or unwanted. The extension filter applies to files, not to folders.
int CFileDropListCtrl::ValidateDroppedPath(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return (m_mode.mask & DROP_ACCEPT_FOLDERS) ? DROP_ITEM_FOLDER : 0;
  if (!(m_mode.mask & DROP_ACCEPT_FILES)) return 0;
  if (m_mode.mask & DROP_FILTER_EXTENSION) {
    const size_t separator = path.find_last_of(L"\\/");
    const size_t point = path.rfind(L'.');
    // The point must lie after the last separator. In "C:\a.b\readme" the point is at 4 and the
    // separator at 6, so the file has no extension and is refused.
    const bool inName = point != std::wstring::npos && (separator == std::wstring::npos || point > separator);
    // The compared part starts at the point, so the mode's extension has to include it, as in
    // ".txt".
    if (!inName || !EqualsNoCase(path.substr(point), m_mode.extension)) return 0;
  }
  return DROP_ITEM_FILE;
}

void CFileDropListCtrl::OnDropFiles(HDROP drop) {
  // The index 0xFFFFFFFF asks for the number of dropped files instead of a name.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The whole path, however long: a path cut at the old limit could name another folder.
    std::vector<wchar_t> buffer(DragQueryFileW(drop, i, nullptr, 0) + 1, 0);
    DragQueryFileW(drop, i, buffer.data(), static_cast<UINT>(buffer.size()));
    std::wstring path = buffer.data();
    const std::wstring target = ResolveShortcut(path);
    // From here on the target stands for the shortcut, so the mode's filter and the receivers see
    // the target.
    if (!target.empty()) path = target;
    const int kind = ValidateDroppedPath(path);
    if (kind == 0) continue;
    // With a callback or an owner the list inserts nothing itself; the receiver decides what
    // becomes of the path. If both are set, the callback runs before the owner.
    if ((m_mode.mask & DROP_USE_CALLBACK) || m_pOwner) {
      if (m_mode.callback) m_mode.callback(this, path, kind);
      if (m_pOwner) m_pOwner->OnFileDropped(this, path, kind);
    } else {
      InsertPathItem(path);
    }
  }
  // Frees the drop's memory, so it must follow the last query of a name.
  DragFinish(drop);
}

// --- The list view.

int CFileDropListCtrl::InsertColumn(int column, const std::wstring& title, int width) {
  LVCOLUMNW definition{};
  definition.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  definition.fmt = LVCFMT_LEFT;
  definition.cx = width;
  // The structure wants a writable pointer, so the title is copied; the copy lives until the
  // synchronous message returns.
  std::wstring text = title;
  definition.pszText = text.data();
  return static_cast<int>(SendMessageW(m_hWnd, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&definition)));
}

int CFileDropListCtrl::InsertItem(int row, const std::wstring& text) {
  if (!m_hWnd) return -1;
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  std::wstring copy = text;
  item.pszText = copy.data();
  return static_cast<int>(SendMessageW(m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

bool CFileDropListCtrl::SetItemText(int row, int column, const std::wstring& text) {
  // This message takes the row from its first parameter and needs no mask, unlike the insertion
  // above.
  LVITEMW item{};
  item.iSubItem = column;
  std::wstring copy = text;
  item.pszText = copy.data();
  return SendMessageW(m_hWnd, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)) != 0;
}

std::wstring CFileDropListCtrl::GetItemText(int row, int column) const {
  std::vector<wchar_t> buffer(1024, 0);
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = buffer.data();
  item.cchTextMax = static_cast<int>(buffer.size());
  SendMessageW(m_hWnd, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return buffer.data();
}

int CFileDropListCtrl::GetItemCount() const { return static_cast<int>(SendMessageW(m_hWnd, LVM_GETITEMCOUNT, 0, 0)); }

void CFileDropListCtrl::DeleteAllItems() { SendMessageW(m_hWnd, LVM_DELETEALLITEMS, 0, 0); }

int CFileDropListCtrl::FindItem(const std::wstring& text) const {
  for (int row = 0, count = GetItemCount(); row < count; ++row)
    if (GetItemText(row, 0) == text) return row;
  return -1;
}

std::vector<int> CFileDropListCtrl::GetSelectedRows() const {
  std::vector<int> rows;
  // Starting from -1 includes row 0 in the search. Each found row is the start of the next search,
  // which excludes it, so the rows come out ascending until -1 ends the loop.
  for (LRESULT row = SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED); row >= 0;
       row = SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))
    rows.push_back(static_cast<int>(row));
  return rows;
}

void CFileDropListCtrl::SortByColumn(int column) {
  if (!m_hWnd) return;
  // A column other than the last sorted one starts ascending; the same column again uses the
  // direction left by the previous call.
  if (column != m_sortColumn) {
    m_sortColumn = column;
    m_sortAscending = true;
  }
  const bool ascending = m_sortAscending;
  DropListSortKeys keys;
  keys.ascending = ascending;
  // All texts are gathered before the sort, because rows move while it runs and reading them from
  // the comparison would be unreliable.
  for (int row = 0, count = GetItemCount(); row < count; ++row) keys.texts.push_back(GetItemText(row, column));
  SendMessageW(m_hWnd, LVM_SORTITEMSEX, reinterpret_cast<WPARAM>(&keys), reinterpret_cast<LPARAM>(&CompareDropListRows));
  // This also resets the sorted column and direction, which is why the direction was saved above
  // and both members are set again below.
  ClearSortMarks();
  LVCOLUMNW mark{};
  mark.mask = LVCF_FMT;
  mark.fmt = LVCFMT_LEFT | (ascending ? HDF_SORTUP : HDF_SORTDOWN);
  SendMessageW(m_hWnd, LVM_SETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&mark));
  m_sortColumn = column;
  // Stores the direction for the next click: a first sort of column 2 is ascending and leaves
  // false here, so the second is descending.
  m_sortAscending = !ascending;
}

void CFileDropListCtrl::ClearSortMarks() {
  // The column count isn't asked for: setting the format fails at the first column that doesn't
  // exist, and that ends the loop. Writing the plain left format drops the arrow bits.
  for (int column = 0;; ++column) {
    LVCOLUMNW mark{};
    mark.mask = LVCF_FMT;
    mark.fmt = LVCFMT_LEFT;
    if (!SendMessageW(m_hWnd, LVM_SETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&mark))) break;
  }
  m_sortColumn = -1;
  m_sortAscending = true;
}

// Returns HDF_SORTUP or HDF_SORTDOWN as the header holds it, or 0 for an unmarked or nonexistent
// column.
int CFileDropListCtrl::GetSortMark(int column) const {
  LVCOLUMNW read{};
  read.mask = LVCF_FMT;
  if (!SendMessageW(m_hWnd, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&read))) return 0;
  return read.fmt & (HDF_SORTUP | HDF_SORTDOWN);
}

// Single clicks are ignored here; a change of selection is reported through SelectionChanged.
void CFileDropListCtrl::CellClicked(HWND, int row, int, bool doubleClick) {
  if (doubleClick && onDoubleClick) onDoubleClick(row);
}

// The rows are not passed on; a listener can get them from GetSelectedRows.
void CFileDropListCtrl::SelectionChanged(HWND, const std::vector<int>&) {
  if (onSelectionChanged) onSelectionChanged();
}

// Passes on the position in screen coordinates, without the row.
void CFileDropListCtrl::RightClicked(HWND, int, POINT screen) {
  if (onRightClick) onRightClick(screen);
}
