// A tree view of the layer (a Qt tree view) over items the caller keeps: it asks an ITreeViewSource
// for the items, their texts, check marks and expand buttons, and tells it of clicks on a check box,
// of expansions and of the user's selection. The view reads the source again when asked
// (RefreshTreeView), at the latest at the next turn of the UI thread's loop, keeping the expansion the
// source reports and the selection of the items still there. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "win_commctrl.h"
#include "win_window.h"

namespace platform::ui {

class ITreeViewSource {
 public:
  virtual ~ITreeViewSource() = default;
  // Items are the caller's pointers; null stands for the top level.
  virtual int ChildCount(const void* item) = 0;
  virtual const void* Child(const void* item, int index) = 0;
  virtual const void* Parent(const void* item) = 0;
  virtual std::wstring Text(const void* item) = 0;
  // The check mark: 1 box with a check, 2 empty box, 3 box with a filled square (the user can click
  // these), 4 bare check, 6 bare filled square, 0 or 5 nothing.
  virtual int StateImage(const void* item) = 0;
  // The item's picture: its index in the view's image list (SetTreeViewImageList); -1 for none.
  virtual int Image(const void*) { return -1; }
  // Whether the item shows an expand button before its children are known.
  virtual bool HasButton(const void* item) = 0;
  virtual bool IsExpanded(const void* item) = 0;
  // The user clicked the item's check box, or expanded or collapsed it.
  virtual void StateClicked(const void* item) = 0;
  virtual void ExpandClicked(const void* item, bool expand) = 0;
  // The user changed which items are selected (not told of the program's changes).
  virtual void SelectionChanged() {}
};

// Shows a tree view over the control's whole client area; the source is borrowed until
// DetachTreeView or the window's end. False for a window that is gone.
bool AttachTreeView(HWND control, ITreeViewSource* source);
void DetachTreeView(HWND control);
// The source's items changed: the view reads them again (coalesced, at the next turn of the loop).
void RefreshTreeView(HWND control);
// The item shown at the point (client coordinates of the control) and its row's rectangle there; null
// when the point is on no item. An item's tooltip is its text.
const void* TreeViewItemAt(HWND control, POINT client, RECT* itemRect);
// The pictures the items' Image indexes name (the list is borrowed; null: no pictures).
void SetTreeViewImageList(HWND control, HIMAGELIST images);
// One item selected at a time (the default), or several (ctrl and shift extend the selection).
void SetTreeViewMultipleSelection(HWND control, bool multiple);
// The selected items in the view's order; a refresh keeps the selection of the items that stay.
std::vector<const void*> TreeViewSelectedItems(HWND control);

namespace test {
// Handles what is queued for the UI thread (a pending refresh included).
void ProcessPendingEvents();
// The rows the view shows, one a line: two blanks per level, the text, and " [x]", " [ ]" or " [-]"
// for a check mark.
std::wstring TreeViewRows(HWND control);
// Clicks the check box, or the expand button, of the first shown row with the text.
bool ClickTreeViewCheck(HWND control, const std::wstring& text);
bool ClickTreeViewButton(HWND control, const std::wstring& text);
// Whether the first shown row with the text shows a picture beside its text.
bool TreeViewRowShowsPicture(HWND control, const std::wstring& text);
// The user selects the shown rows with these texts (only them); false when one is not shown.
bool SelectTreeViewRows(HWND control, const std::vector<std::wstring>& texts);
}  // namespace test

}  // namespace platform::ui
