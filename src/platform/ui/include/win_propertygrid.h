// Stands in for the toolkit's property grid: a tree of categories and items, each item with a caption
// and a value the user edits in place (a check box for a switch, a line for a text or a whole number, a
// list of named values for a choice) or only reads. The grid is a child window of a dialog, made over a
// rectangle of it; items are numbered by the grid (0 is the top level) and live until the grid is
// emptied or goes. Differences from the toolkit: no description pane, no themes; a category is
// expanded or collapsed only by the program or a click on its arrow. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "win_window.h"

namespace platform::ui {

enum class PropertyKind { Category, Switch, Text, Number, Choice, ReadOnly };

// The grid as a child of the dialog in the rectangle (the dialog's client pixels) with the control id;
// null when the dialog is gone.
HWND CreatePropertyGrid(HWND dialog, const RECT& rect, int id);
// Every item goes.
void PropertyGridClear(HWND grid);
// A new item under the parent (0: the top level, else a category) at the end; its number, 0 when the
// grid or the parent is not there. The value is a switch's "1" or "0", a number's digits, a choice's
// value in digits (shown as the name of that value once AddPropertyChoice named it, as the digits
// otherwise); a category's is ignored.
int PropertyGridAddItem(HWND grid, int parent, PropertyKind kind, const std::wstring& caption,
                        const std::wstring& value);
// Names a value of a choice item (in the order of the calls).
void PropertyGridAddChoice(HWND grid, int item, const std::wstring& name, int value);
// The item's value as the user left it, in the form PropertyGridAddItem takes; a number whose text is
// no number reads "0". Empty for an unknown item.
std::wstring PropertyGridValue(HWND grid, int item);
void PropertyGridExpand(HWND grid, int item, bool expand);

namespace test {
// The grid's items, depth first, one a line: two blanks per level, the caption, then for a category
// " [-]" when expanded and " [+]" when collapsed, for an item " = " and the value as shown ("[x]" and
// "[ ]" for a switch), " (read-only)" for a read-only item.
std::wstring PropertyGridRows(HWND grid);
// The first item with the caption, depth first; 0 when none has it.
int FindPropertyItem(HWND grid, const std::wstring& caption);
// The user edits the item: a switch gets "1" or "0", a text or number the text, a choice the value
// named by the text; false for a read-only item, a category or an unknown name.
bool EditPropertyAsUser(HWND grid, int item, const std::wstring& value);
// The names a choice item offers, in order.
std::vector<std::wstring> PropertyChoices(HWND grid, int item);
}  // namespace test

}  // namespace platform::ui
