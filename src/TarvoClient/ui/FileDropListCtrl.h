// CFileDropListCtrl is a report list that takes files and folders dropped from the desktop's file
// manager: each dropped item is resolved when it is a shortcut (a link file or a symbolic link gives
// its target), kept or skipped by the drop mode (folders, files, files of one extension), and then
// either handed to the owner (CCallStub) and the mode's callback or listed as a new row. Its columns
// sort by header click, the direction turning with each click on the same column.
//
//   CFileDropListCtrl list;
//   list.SubclassDlgItem(IDC_LIST, page);   // a "SysListView32" of the template
//   list.m_pOwner = this;                   // dropped folders reach OnFileDropped
//
// UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win_dropfiles.h"
#include "win_listviewevents.h"
#include "win_window.h"

class CFileDropListCtrl;

// What the drop mode accepts and how accepted items are handed on.
constexpr int DROP_ACCEPT_FILES = 0x01;
constexpr int DROP_ACCEPT_FOLDERS = 0x02;
constexpr int DROP_ALLOW_DUPLICATES = 0x04;
constexpr int DROP_FILTER_EXTENSION = 0x10;
constexpr int DROP_USE_CALLBACK = 0x20;
// The kinds of an accepted item.
constexpr int DROP_ITEM_FOLDER = 0x40;
constexpr int DROP_ITEM_FILE = 0x80;

struct FileDropMode {
  int mask = DROP_ACCEPT_FOLDERS;
  std::wstring extension;  // with its point, such as ".txt"; compared ignoring case
  std::function<void(CFileDropListCtrl*, const std::wstring& path, int kind)> callback;
};

// The owner of a list that hands it the accepted items.
class CCallStub {
 public:
  virtual ~CCallStub() = default;
  virtual int OnFileDropped(CFileDropListCtrl* list, const std::wstring& path, int kind) = 0;
};

class CFileDropListCtrl : public platform::ui::IDropFilesHandler, public platform::ui::IListViewHandler {
 public:
  CFileDropListCtrl() = default;
  ~CFileDropListCtrl() override;
  CFileDropListCtrl(const CFileDropListCtrl&) = delete;
  CFileDropListCtrl& operator=(const CFileDropListCtrl&) = delete;

  // Binds the dialog's list view and registers it for dropped files; false when there is none.
  bool SubclassDlgItem(int id, HWND parent);
  HWND GetSafeHwnd() const { return m_hWnd; }

  // Refuses a mode that hands items to a callback it does not have (the old mode stays).
  bool SetDropMode(const FileDropMode& mode);
  const FileDropMode& GetDropMode() const { return m_mode; }
  // Lists the path as a new first row; -1 when a row of that text is there already (unless duplicates
  // are allowed).
  virtual int InsertPathItem(const std::wstring& path);
  // The target of the shortcut at the path; empty when the path is no shortcut.
  std::wstring ResolveShortcut(const std::wstring& path);
  // The kind the drop mode accepts the path as (DROP_ITEM_FOLDER or DROP_ITEM_FILE); 0: skipped.
  int ValidateDroppedPath(const std::wstring& path);
  // A drop of one or more items, in their order.
  void OnDropFiles(HDROP drop);

  // The list view's rows and columns.
  int InsertColumn(int column, const std::wstring& title, int width);
  int InsertItem(int row, const std::wstring& text);
  bool SetItemText(int row, int column, const std::wstring& text);
  std::wstring GetItemText(int row, int column) const;
  int GetItemCount() const;
  void DeleteAllItems();
  // The first row whose text is exactly this; -1 for none.
  int FindItem(const std::wstring& text) const;
  // The selected rows, in list order.
  std::vector<int> GetSelectedRows() const;
  // Sorts by the column's texts, ignoring case (ascending from a new column, then turning), and marks
  // the column's header.
  void SortByColumn(int column);
  // No header shows a sort mark; the next click on any column sorts it ascending.
  void ClearSortMarks();
  // The header's sort mark of the column: HDF_SORTUP, HDF_SORTDOWN or 0.
  int GetSortMark(int column) const;

  // What the user does in the list besides dropping (each may be empty).
  std::function<void()> onSelectionChanged;
  std::function<void(int row)> onDoubleClick;
  std::function<void(POINT screen)> onRightClick;

  CCallStub* m_pOwner = nullptr;  // borrowed; set by the owner

  // IDropFilesHandler, IListViewHandler.
  void FilesDropped(HWND window, HDROP drop) override { (void)window, OnDropFiles(drop); }
  void CellClicked(HWND list, int row, int column, bool doubleClick) override;
  void SelectionChanged(HWND list, const std::vector<int>& rows) override;
  void HeaderClicked(HWND list, int column) override { (void)list, SortByColumn(column); }
  void RightClicked(HWND list, int row, POINT screen) override;

 private:
  void Detach();

  HWND m_hWnd = nullptr;
  FileDropMode m_mode;
  int m_sortColumn = -1;
  bool m_sortAscending = true;
};
