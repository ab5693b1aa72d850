// What the user does in a report-view list view ("SysListView32" of a dialog template): clicks and
// double-clicks on cells, changes of the selected rows, clicks on column headers, the space key on
// the current row and right clicks reach a handler of the caller's. Each reaches it at the next turn
// of the UI thread's loop, after the view has finished
// with the event, so the handler may refill the view. UI thread only.
#pragma once

#include <string>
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
  // The in-place button of the cell (SetListViewCellButton) was pressed.
  virtual void InPlaceButtonClicked(HWND /*list*/, int /*row*/, int /*column*/, int /*id*/) {}
};

// Borrowed until the handler is removed (null) or the window goes. False for a window that is no list
// view.
bool SetListViewHandler(HWND list, IListViewHandler* handler);
// Selects the rows in the view (no notification follows).
void SelectListViewRows(HWND list, const std::vector<int>& rows);
// Puts an in-place button into the cell: a flat push button showing the image of the view's small image
// list (-1: none), else the text; pressing it reaches the handler as InPlaceButtonClicked with the id.
// The button goes with its row. False when the view or the cell does not exist.
bool SetListViewCellButton(HWND list, int row, int column, int id, int image, const std::wstring& text);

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
// Where the row's first cell lies on the screen now; false when the row does not exist or is not shown.
bool ListViewRowRect(HWND list, int row, RECT* screen);
// The user presses the cell's in-place button; false when the cell has none.
bool PressListViewCellButton(HWND list, int row, int column);
// The text of the cell's in-place button and whether it shows an image; false when the cell has none.
bool ListViewCellButton(HWND list, int row, int column, std::wstring& text, bool& image);
// Delivers what is queued for the next turn of the loop.
void ProcessListViewEvents();
// The user rests the mouse pointer on the column's header section (the display's own pointer, moved
// there, and the events it brings delivered); false when the list has no such section.
bool HoverListViewHeader(HWND list, int column);
// The average colour of the column's header section as the header draws it now; CLR_INVALID
// (0xFFFFFFFF) when there is no such section.
COLORREF ListViewHeaderSectionColour(HWND list, int column);
// The text the cell shows (its text as the list draws it); empty when there is no such cell.
std::wstring ShownListViewCell(HWND list, int row, int column);
}  // namespace test

}  // namespace platform::ui
