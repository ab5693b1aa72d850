// The report list every list of rows in the agent's windows is built on. CSReportCtrl keeps columns by
// kind (text, date/time, number, icon, selection check box), rows of the class CSReportRow (a string key,
// a 64-bit serial number and one item per column) and the rows the list displays (all rows, sorted by the
// sort column, once populated). Rows can be saved to and loaded from a rows file:
//
//   <?xml version="1.0" encoding="utf-8" ?>
//   <rows><row key="..." idx="7"><col i="0" t="1">text</col>
//   </row>
//   </rows>
//
// A concrete report derives from CSReportCtrl, adds its columns in SetupReport and then calls the base's
// SetupReport:
//
//   class CCompletedReport : public CSReportCtrl {
//     void SetupReport() override {
//       AddTextColumn(0, L"name", 120, 0, true);
//       CSReportCtrl::SetupReport();
//     }
//   };
//   CSReportRow* row = new CSReportRow(report, key);
//   row->AddItem(CSReportCtrl::NewStringItem(name));
//   report.AddRow(row);            // the report owns the row from here
//
// A report shows its rows in a dialog control once attached (Attach); without a window it keeps and
// sorts them all the same. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "afxwin.h"
#include "win_commctrl.h"

class CSReportRow;
class CXmlWriter;

// What a click on an item carries: the displayed row's index and the item index of the column.
struct ReportClickArgs {
  int row = -1;
  int item = -1;
};

// How a dialog hears of clicks on the rows of its report.
class IReportRowEventHandler {
 public:
  virtual ~IReportRowEventHandler() = default;
  // An item of the row was double-clicked.
  virtual void OnRowDblClick(CSReportRow* row, const ReportClickArgs* args) = 0;
  // An item of the row was clicked, or (args null) the row is selected when the selection changed.
  virtual void OnRowClick(CSReportRow* row, const ReportClickArgs* args) = 0;
};

// One cell of a row.
class CReportItem {
 public:
  enum class Type { Text, DateTime, Number };
  explicit CReportItem(Type type) : m_type(type) {}
  virtual ~CReportItem() = default;
  CReportItem(const CReportItem&) = delete;
  CReportItem& operator=(const CReportItem&) = delete;

  Type GetType() const { return m_type; }
  // The text shown in the cell.
  virtual std::wstring GetCaption() const = 0;
  // Ordering for the sort: below 0, 0 or above 0.
  virtual int Compare(const CReportItem& other) const;
  // A click or double-click on the item (the report routes it to the row's handler).
  virtual void OnClick(CSReportRow& row, const ReportClickArgs& args);
  virtual void OnDblClick(CSReportRow& row, const ReportClickArgs& args);

  bool HasCheckbox() const { return m_hasCheckbox; }
  bool IsChecked() const { return m_checked; }
  void SetChecked(bool checked) { m_checked = checked; }
  bool IsEditable() const { return m_editable; }
  // A button item: the list shows it as an in-place button, not as text.
  virtual bool IsButton() const { return false; }
  int GetIconIndex() const { return m_icon; }
  int GetAlignment() const { return m_alignment; }  // DrawText horizontal value: 0 left, 1 centre, 2 right

 protected:
  Type m_type;
  bool m_hasCheckbox = false;
  bool m_checked = false;
  bool m_editable = false;
  int m_icon = -1;
  int m_alignment = 0;
};

class CReportTextItem : public CReportItem {
 public:
  explicit CReportTextItem(std::wstring text) : CReportItem(Type::Text), m_value(std::move(text)) {}
  std::wstring GetCaption() const override { return m_value; }
  const std::wstring& GetValue() const { return m_value; }
  void SetValue(const std::wstring& text) { m_value = text; }

 protected:
  std::wstring m_value;
};

class CReportTimeItem : public CReportItem {
 public:
  // Seconds since 1970 (UTC).
  explicit CReportTimeItem(int64_t time) : CReportItem(Type::DateTime), m_time(time) {}
  std::wstring GetCaption() const override;  // the moment in local time
  int Compare(const CReportItem& other) const override;
  int64_t GetTime() const { return m_time; }

 private:
  int64_t m_time;
};

class CReportNumberItem : public CReportItem {
 public:
  explicit CReportNumberItem(double value) : CReportItem(Type::Number), m_value(value) {}
  std::wstring GetCaption() const override;
  int Compare(const CReportItem& other) const override;
  double GetValue() const { return m_value; }

 private:
  double m_value;
};

class CSReportCtrl;

// One row: a key chosen by the report, a serial number given by AddRow and one item per column, item i
// belonging to the column whose item index is i.
class CSReportRow {
 public:
  CSReportRow(CSReportCtrl& control, const std::wstring& key);
  // A row read from a rows file's "row" element (present, with the stored serial).
  CSReportRow(CSReportCtrl& control, const class XMLElement& element);
  virtual ~CSReportRow();
  CSReportRow(const CSReportRow&) = delete;
  CSReportRow& operator=(const CSReportRow&) = delete;

  // Takes the item as the next item index.
  void AddItem(CReportItem* item);
  // Takes the item as item index (items before it that are missing become empty text items).
  void SetItem(int index, CReportItem* item);
  int GetItemCount() const { return static_cast<int>(m_items.size()); }
  CReportItem* GetItem(int index) const;

  const std::wstring& GetKey() const { return m_strKey; }
  bool HasKey(const std::wstring& key) const { return m_strKey == key; }
  // Sets the text of item n (a text item) and marks the row present; false for a missing item.
  bool SetItemText(int n, const std::wstring& text);
  void SetItemChecked(int n, bool checked);
  bool IsItemChecked(int n) const;
  // Each item's text as the rows file holds it, by item index.
  void GetItemTexts(std::map<int, int>& kinds, std::map<int, std::wstring>& texts) const;
  // Writes the row as the element name with its "col" children.
  void WriteXml(std::map<int, int>& kinds, CXmlWriter& writer, const std::wstring& elementName) const;
  // A button item's command; nothing in the base row.
  virtual void OnButton(const std::wstring& command) { (void)command; }

  IReportRowEventHandler* m_pEventHandler;
  std::wstring m_strKey;
  bool m_bPresent = false;
  int64_t m_nSerial = 0;

 private:
  std::vector<std::unique_ptr<CReportItem>> m_items;
};

class CSReportCtrl {
 public:
  explicit CSReportCtrl(const std::wstring& section);
  virtual ~CSReportCtrl();
  CSReportCtrl(const CSReportCtrl&) = delete;
  CSReportCtrl& operator=(const CSReportCtrl&) = delete;

  // Shows the report in the dialog control (a list view); the report draws its rows there from now on.
  void Attach(HWND control);
  HWND GetSafeHwnd() const { return m_hWnd; }

  // Called once the window exists: fonts, header settings, the in-place button, the sort, then a populate.
  virtual void SetupReport();
  // The picture the list draws for the image number (of icon and button items); the report keeps a copy,
  // the caller keeps the icon. An image number without a picture draws nothing.
  void AddImage(int number, HICON icon);
  // The same with the icon resource of the program's resources; nothing when it has no such icon.
  void AddImageResource(int number, int resource);
  // The direction arrows of the transfer and message lists: image 0 outgoing (icon 391, pointing
  // right), image 1 incoming (icon 390, pointing left).
  void AddDirectionImages() {
    AddImageResource(0, 391);
    AddImageResource(1, 390);
  }
  bool HasImage(int number) const { return m_imageIndexes.count(number) != 0; }
  void SetNoItemsText(const std::wstring& text) { m_noItemsText = text; }
  const std::wstring& GetNoItemsText() const { return m_noItemsText; }

  void AddTextColumn(int item, const std::wstring& key, int width, int alignment, bool defaultSort);
  void AddTimeColumn(int item, const std::wstring& key, int width, int alignment, bool defaultSort);
  void AddNumberColumn(int item, const std::wstring& key, int width, int alignment, bool defaultSort);
  void AddSelectionColumn();
  void AddIconColumn(int item);

  // Takes the row (its items already added), gives it the next serial and trims to the row limit.
  void AddRow(CSReportRow* row);
  void FocusFirstRow();
  CSReportRow* GetReportRow(int n) const;
  // The first displayed row with exactly the key.
  CSReportRow* FindRow(const std::wstring& key) const;
  void RemoveRow(const std::wstring& key);
  // Removes that row (owned by the report) whatever its key; nothing for a row the report does not hold.
  // A row may ask for its own removal from its item's command, as its last act.
  void RemoveReportRow(CSReportRow* row);
  bool GetSelectedKeys(std::set<std::wstring>& keys) const;
  void SelectAll(bool check);
  void BeginRefresh();
  void EndRefresh();
  // Adds the rows of the rows file (or of its backup) as new rows, in the order of the serials they
  // were saved with; a missing or unreadable file adds nothing. Then a populate.
  void LoadRows(const std::wstring& path);
  // Writes the displayed rows, in their order, to the file (whole: a temporary file replaces it).
  void SaveRows(const std::wstring& path);

  // Rebuilds the displayed rows from all rows (sorted), unless a refresh is in progress.
  virtual void Populate();
  // The selection changed: every selected row reaches the handler's OnRowClick without arguments.
  virtual void OnSelectionChanged();

  // Items of the kinds.
  static CReportItem* NewStringItem(const std::wstring& text);
  static CReportItem* NewBoolItem(bool checked, const std::wstring& text);
  static CReportItem* NewIconicItem(int icon);
  static CReportItem* NewButtonItem(const std::wstring& command, int icon);
  static CReportItem* NewTimestampItem(int64_t time);  // 0: now
  static CReportItem* NewNumberItem(int64_t value);

  // --- What the list shows and what its user does (the view and the tests use these).
  struct Column {
    int item = 0;
    std::wstring caption;
    std::wstring internalName;
    int width = 0;
    bool autoSize = true;
    bool sortable = true;
    bool draggable = true;
    int alignment = 0;
  };
  const std::vector<Column>& GetColumns() const { return m_columns; }
  int GetRowCount() const { return static_cast<int>(m_displayed.size()); }
  int GetRecordCount() const { return static_cast<int>(m_records.size()); }
  // Selection and focus of displayed rows.
  void SetSelectedRows(const std::vector<int>& rows);
  std::vector<int> GetSelectedRows() const;
  int GetFocusedRow() const;
  // Sort by the column at that position of the column list (-1: none).
  void SetSortColumn(int position, bool ascending);
  // A click or double-click on the item of the displayed row, as the user makes it.
  void ClickItem(int row, int item, bool doubleClick);
  bool IsRowSelectionEnabled() const { return m_rowSelection; }
  // The in-place buttons of the list (button items show the first), and the header's look.
  const std::vector<int>& GetInPlaceButtons() const { return m_inPlaceButtons; }
  int GetHeaderStyle() const { return m_headerStyle; }
  bool IsHeaderHotTracking() const { return m_headerHotTracking; }
  HFONT GetRowFont() const { return m_font; }

  std::wstring m_strSection;
  int m_nDefaultSortColumn = -1;
  bool m_bSortAscending = true;
  std::map<int, int> m_columnKinds;
  int m_nMaxRows = -1;
  int64_t m_nLastSerial = 0;
  bool m_bHasSelectionColumn = false;
  HFONT m_font = nullptr;
  HFONT m_font2 = nullptr;
  IReportRowEventHandler* m_pRowEventHandler = nullptr;
  bool m_bRefreshing = false;

 private:
  void AddColumn(int item, const std::wstring& key, int width, int alignment, bool defaultSort, int kind);
  // Removes the row from the rows and the displayed rows.
  void DropRow(CSReportRow* row);
  // Tells the view the rows changed.
  void ViewChanged();
  // The place in the list's images of the image number; -1 without a picture.
  int ImageIndex(int number) const;

  HWND m_hWnd = nullptr;
  std::wstring m_noItemsText;
  HFONT m_headerFont = nullptr;  // the captions' bold font
  HIMAGELIST m_images = nullptr;
  std::map<int, int> m_imageIndexes;  // image number to its place in m_images
  std::vector<int> m_inPlaceButtons;
  int m_headerStyle = 0;
  bool m_headerHotTracking = false;
  std::vector<Column> m_columns;
  std::vector<std::unique_ptr<CSReportRow>> m_records;
  std::vector<CSReportRow*> m_displayed;
  std::vector<CSReportRow*> m_selected;
  CSReportRow* m_focused = nullptr;
  int m_sortPosition = -1;
  bool m_sortAscending = true;
  bool m_rowSelection = true;
  class View;
  std::unique_ptr<View> m_view;
};
