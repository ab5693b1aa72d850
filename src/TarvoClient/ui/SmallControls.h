// Small controls of the settings, backup, restore and network pages: the list whose rows sort by
// header click (CSListCtrl), the etched separator (CSeparator), the player of animation strips
// (CAnimationControl), the tree with item tooltips (CPCTreeCtrl) and the check list with a tip per item
// (CSCheckListBox, its tip shown in a CTipWindow). Each keeps its state
// here and reaches its window, when it has one, through the layer's timers and painting. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "afxwin.h"
#include "win_listviewevents.h"
#include "ui/TreeItemStore.h"

// --- CSListCtrl

// The data of one row, owned by the list.
struct ListRowData {
  std::wstring first;
  std::wstring second;
  int32_t number = 0;
};

struct ListColumnDef {
  const wchar_t* titleKey;  // string-table name in the list's section
  int widthPercent;         // of the client width less 16 pixels
  int format;
};

// The order of two rows by the column: texts lower-cased and compared ordinally (columns 0 and 1), the
// numbers (column 2); descending swaps the rows. 0 when either row is missing, for equal keys and for
// other columns, so that the order is a strict weak ordering.
int CompareListRows(const ListRowData* a, const ListRowData* b, int column, bool ascending);

class CSListCtrl : public platform::ui::IListViewHandler {
 public:
  CSListCtrl() = default;
  // Keeps the column widths (see SetupColumns) and lets go of its list.
  ~CSListCtrl() override;
  CSListCtrl(const CSListCtrl&) = delete;
  CSListCtrl& operator=(const CSListCtrl&) = delete;

  struct Column {
    std::wstring title;
    int width = 0;
    int format = 0;
    int sortFlags = 0;  // HDF_SORTUP, HDF_SORTDOWN or 0
  };

  // The report-view list its columns and rows go into, whose header clicks sort the rows (unless the
  // list's style says its header is not clickable); the list must outlive it or go first. The columns
  // set up before go into the list now, those set up later as they are made.
  void Attach(HWND list);
  HWND List() const { return m_list; }
  // Keeps the four values and builds the columns: titles from the section, the widths kept under the
  // registry name in the agent's key "ListCtrls" (as "%d," per column), else the table's shares of the
  // client width. The widths are written back when the columns are rebuilt and when the list ends.
  void SetupColumns(const std::wstring& registryName, int count, const ListColumnDef* columns,
                    const std::wstring& section, int clientWidth);
  // Inserts the columns into a report-view list that has none (one the list is not attached to).
  void InsertColumnsInto(HWND list) const;
  // Appends a row; the list owns its data.
  void AddRow(const ListRowData& row) { m_rows.push_back(std::make_unique<ListRowData>(row)); }
  // Inserts a row into the attached list at the index (0: the top) with the texts of its cells; the data
  // (may be null: such rows sort as equal to every other) is what the row sorts by, owned by the list.
  void InsertRow(int at, const std::vector<std::wstring>& cells, std::unique_ptr<ListRowData> data);
  // A new column sorts ascending; each further click on it turns the direction.
  void OnHeaderItemClick(int column);
  void SortList(int column, bool ascending);
  // Every row goes, with its data.
  void DeleteAllItems();
  // The user resized a column.
  void SetColumnWidth(int column, int width);
  // Writes the widths under the registry name: those the attached list shows, while it is there.
  void SaveColumnWidths();

  const std::vector<std::unique_ptr<ListRowData>>& Rows() const { return m_rows; }
  const std::vector<Column>& Columns() const { return m_columns; }
  // The default widths as the column-width store keeps them ("%d," per column).
  const std::wstring& DefaultWidths() const { return m_defaultWidths; }
  int SortColumn() const { return m_sortColumn; }

  // IListViewHandler: a header click on the attached list.
  void CellClicked(HWND, int, int, bool) override {}
  void SelectionChanged(HWND, const std::vector<int>&) override {}
  void HeaderClicked(HWND list, int column) override;

 private:
  static int CALLBACK CompareViewRows(LPARAM first, LPARAM second, LPARAM list);
  const ListRowData* ViewRowData(int row) const;
  void ShowSortMarks() const;

  HWND m_list = nullptr;
  int m_viewSortColumn = 0;  // the column and direction the view's sort compares by, while it sorts
  bool m_viewAscending = true;
  std::wstring m_registryName;
  std::wstring m_section;
  std::vector<Column> m_columns;
  std::wstring m_defaultWidths;
  std::vector<std::unique_ptr<ListRowData>> m_rows;
  int m_sortColumn = -1;
  bool m_ascending = true;
};

// --- CSeparator

// The etched line of a separator of that size: vertical at w / 2 (2 wide, h high) when it is narrower
// than high, else horizontal at h / 2 (w wide, 2 high).
RECT SeparatorLineRect(int width, int height);

class CSeparator : public platform::ui::IPaintHandler {
 public:
  // Paints the static from now on (borrowed; the separator outlives the window or is detached).
  void Attach(HWND window) { platform::ui::SetPaintHandler(window, this); }
  void Paint(HWND window, HDC dc, const RECT& client) override;
};

// --- CAnimationControl

struct AnimationStrip {
  int width = 0;
  int height = 0;
  int frameCount = 0;
  int framesPerSecond = 12;
  int frameInterval = 83;  // ms
  HBITMAP bitmap = nullptr;
  std::wstring name;
};

// The window class of animation controls in dialog templates (registered by the first control made).
constexpr wchar_t kAnimationControlClass[] = L"ANIMATION_CONTROL";

class CAnimationControl : public platform::ui::IPaintHandler, public platform::ui::ITimerHandler {
 public:
  static constexpr UINT_PTR kFrameTimer = 1;

  // Registers the window class: arrow cursor, the brand's colour 9 as background.
  CAnimationControl();
  ~CAnimationControl() override;
  CAnimationControl(const CAnimationControl&) = delete;
  CAnimationControl& operator=(const CAnimationControl&) = delete;

  // The window the frames are drawn on, scaled to its client area, and whose timer steps them (null:
  // none); the window's timer reaches OnTimer from then on.
  void Attach(HWND window);
  // Loads the strip from the resource (type "PNG" with the flag, else a bitmap resource) under the
  // name, replacing one of that name; false when it cannot be loaded or holds no square frame.
  bool AddAnimation(UINT resourceId, bool png, const std::wstring& name);
  // Pixels of the named strip in exactly that colour become transparent.
  void SetTransparentColor(const std::wstring& name, COLORREF color);
  // Ignored when not positive; the current animation restarts; the rate applies at the next start.
  void SetFrameRate(const std::wstring& name, int framesPerSecond);
  // Plays the named strip from frame 0 (nothing plays for an unknown name).
  void Play(const std::wstring& name, bool loop);
  void Stop(bool reset);
  void OnTimer(UINT_PTR id);
  void Paint(HWND window, HDC dc, const RECT& client) override;
  void TimerElapsed(HWND, UINT_PTR id) override { OnTimer(id); }

  const AnimationStrip* Find(const std::wstring& name) const;
  int CurrentFrame() const { return m_frame; }
  bool IsRunning() const { return m_running; }
  // Whether a frame is drawn now (a one-shot play that ended draws nothing).
  bool IsShowingFrame() const { return m_current && m_frame < m_current->frameCount; }

 private:
  std::map<std::wstring, AnimationStrip> m_strips;
  AnimationStrip* m_current = nullptr;
  int m_frame = 0;
  bool m_running = false;
  bool m_loop = false;
  bool m_timer = false;
  HWND m_window = nullptr;
};

// --- CPCTreeCtrl

// A tree whose items show their text as a tooltip (names wider than the tree are read from it).
class CPCTreeCtrl : public CTreeItemStore {
 public:
  // Told when the user selects other items (may be empty).
  std::function<void()> onSelectionChanged;

  // On subclassing the control, the tree's view with its item tooltips goes on it.
  bool SubclassControl(HWND control) { return AttachView(control); }
  // The tool at the point (client coordinates): the item's handle as the tool id, with the item's row
  // as its rectangle; -1 when the point is on no item.
  INT_PTR OnToolHitTest(POINT point, RECT* toolRect) const;
  // The tooltip's text for the item under the cursor (client coordinates), held in the control's wide
  // or narrow (ANSI code page) buffer until the next call; null when the cursor is on no item.
  const wchar_t* OnToolTipTextW(POINT cursor);
  const char* OnToolTipTextA(POINT cursor);

 protected:
  void OnViewSelectionChanged() override {
    if (onSelectionChanged) onSelectionChanged();
  }

 private:
  std::wstring m_wideTip;
  std::string m_narrowTip;
};

// --- CTipWindow

// A tip near the pointer: a title line and a text of one or more lines on a plain background, shown as
// a popup window that stays on the work area. UI thread only.
class CTipWindow : public platform::ui::IPaintHandler {
 public:
  CTipWindow() = default;
  ~CTipWindow() override { Hide(); }
  CTipWindow(const CTipWindow&) = delete;
  CTipWindow& operator=(const CTipWindow&) = delete;

  void SetColors(COLORREF background, COLORREF text) {
    m_background = background;
    m_textColor = text;
  }
  void SetMargins(SIZE margins) { m_margins = margins; }
  void SetLineSpace(int pixels) { m_lineSpace = pixels; }
  void SetTipText(const std::wstring& title, const std::wstring& text) {
    m_title = title;
    m_text = text;
  }
  // Shows the tip with its top left at the point (screen coordinates), moved left or up where it would
  // leave the work area; false when no window could be made.
  bool ShowTipWindow(POINT at);
  // Moves the shown tip to the point as it is.
  void MoveTo(POINT at);
  void Hide();
  HWND Window() const { return m_window; }
  // The shown tip on the screen (empty when hidden).
  RECT ScreenRect() const;

  void Paint(HWND window, HDC dc, const RECT& client) override;

 private:
  static INT_PTR CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }
  std::vector<std::wstring> Lines() const;
  SIZE Measure(HDC dc) const;

  COLORREF m_background = RGB(255, 255, 225);
  COLORREF m_textColor = RGB(0, 0, 0);
  SIZE m_margins{0, 0};
  int m_lineSpace = 0;
  std::wstring m_title;
  std::wstring m_text;
  HWND m_window = nullptr;
};

// --- CSCheckListBox

class CSCheckListBox : public platform::ui::IMouseHandler, public platform::ui::ITimerHandler {
 public:
  struct Tip {
    std::wstring title;
    std::wstring text;
  };
  static constexpr UINT_PTR kTipTimer = 1;
  static constexpr UINT kTipDelayMs = 500;

  CSCheckListBox();
  ~CSCheckListBox() override;
  CSCheckListBox(const CSCheckListBox&) = delete;
  CSCheckListBox& operator=(const CSCheckListBox&) = delete;

  // The dialog's list box whose lines get check boxes (its parent hears CLBN_CHKCHANGE when the user
  // clicks one); false when there is none. The pointer's moves over the list and the list's tip timer
  // reach OnMouseMove and OnTimer from then on.
  bool SubclassDlgItem(int id, HWND parent);
  HWND GetSafeHwnd() const { return m_hWnd; }
  // The new line's index (at the end).
  int AddString(const std::wstring& text);
  int GetCount() const;
  void SetCheck(int item, int check);
  int GetCheck(int item) const;
  void Enable(int item, BOOL enable);
  BOOL IsEnabled(int item) const;

  void SetItemTip(int item, const std::wstring& title, const std::wstring& text) { m_tips[item] = {title, text}; }
  // The mouse over item (-1: over none) at the point (screen coordinates). A tip armed starts timer 1
  // (500 ms) on the list.
  void OnMouseMove(int item, POINT cursor);
  // Timer 1: the tip shows near the cursor; listLeft is the list's left edge on the screen.
  void OnTimer(UINT_PTR id, POINT cursor, LONG listLeft);

  // The list's window: the pointer's moves (the line under it), its leaving, and the tip timer.
  bool LeftButtonClicked(HWND, POINT) override { return false; }
  void MouseMoved(HWND window, POINT client) override;
  void MouseLeft(HWND window) override;
  void TimerElapsed(HWND window, UINT_PTR id) override;

  int HoveredItem() const { return m_hovered; }
  bool TipPending() const { return m_timer; }
  bool TipShown() const { return m_shown; }
  // Where the tip was put (its top left on the screen).
  POINT TipPosition() const { return m_tipAt; }
  const Tip* ShownTip() const { return m_shown ? &m_tips.at(m_hovered) : nullptr; }
  const CTipWindow& TipWindow() const { return m_tipWindow; }

 private:
  void HideTip();
  void StopTipTimer();

  HWND m_hWnd = nullptr;
  std::map<int, Tip> m_tips;
  CTipWindow m_tipWindow;
  int m_hovered = -1;
  POINT m_armedAt{0, 0};
  bool m_timer = false;
  bool m_shown = false;
  POINT m_tipAt{0, 0};
};
