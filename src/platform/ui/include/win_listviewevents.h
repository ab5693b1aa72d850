// What the user does in a report-view list view ("SysListView32" of a dialog template): clicks and
// double-clicks on cells, changes of the selected rows, clicks on column headers, the space key on
// the current row and right clicks reach a handler of the caller's. Each reaches it at the next turn
// of the UI thread's loop, after the view has finished
// with the event, so the handler may refill the view. UI thread only.
#pragma once

#include <vector>

#include "win_window.h"

namespace platform::ui {

class IListViewHandler {
 public:
  virtual ~IListViewHandler() = default;
  virtual void CellClicked(HWND list, int row, int column, bool doubleClick) = 0;
  // The rows now selected, in the view's order of selection.
  virtual void SelectionChanged(HWND list, const std::vector<int>& rows) = 0;
  virtual void HeaderClicked(HWND list, int column) = 0;
  // The space key, on the view's current row (the one with the keyboard focus).
  virtual void SpacePressed(HWND /*list*/, int /*row*/) {}
  // The right button was released over the list (row -1: over no row), at the point on the screen.
  virtual void RightClicked(HWND /*list*/, int /*row*/, POINT /*screen*/) {}
};

// Borrowed until the handler is removed (null) or the window goes. False for a window that is no list
// view.
bool SetListViewHandler(HWND list, IListViewHandler* handler);
// Selects the rows in the view (no notification follows).
void SelectListViewRows(HWND list, const std::vector<int>& rows);
// A check box in the cell showing BST_CHECKED or BST_UNCHECKED, or none (-1). The user's click on it is
// a click on the cell (CellClicked): the handler sets the new state. FALSE for no such cell.
BOOL SetListViewCellCheck(HWND list, int row, int column, int check);
// The cell's check box state, -1 when it has none.
int ListViewCellCheck(HWND list, int row, int column);

namespace test {
// The user clicks (or double-clicks) the cell, selects the rows, or clicks the header, as the view
// reports it.
void ClickListViewCell(HWND list, int row, int column, bool doubleClick);
void SelectListViewRowsAsUser(HWND list, const std::vector<int>& rows);
void ClickListViewHeader(HWND list, int column);
// The user moves the keyboard focus to the row and presses the space key there.
void PressListViewSpace(HWND list, int row);
// The user right-clicks the row (-1: below the rows).
void RightClickListView(HWND list, int row);
// Delivers what is queued for the next turn of the loop.
void ProcessListViewEvents();
}  // namespace test

}  // namespace platform::ui
