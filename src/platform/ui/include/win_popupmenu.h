// Stands in for a popup menu tracked at the pointer (TrackPopupMenu): a neutral list of entries (items,
// separators, one-level submenus), shown as a Qt menu; the chosen item's command id is the answer. The
// default entry shows in bold. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win_window.h"

namespace platform::ui {

struct PopupMenuEntry {
  enum Kind { kItem, kSeparator, kSubmenu };
  Kind kind = kItem;
  std::wstring text;  // "&" marks the mnemonic
  UINT id = 0;
  HBITMAP bitmap = nullptr;  // borrowed; shown beside the item
  std::vector<PopupMenuEntry> children;
};

// Shows the entries at the pointer for the owner until the user chooses or dismisses; the command id of
// the chosen item, 0 when none was chosen. defaultIndex: the top-level entry shown as default (-1: none).
UINT TrackPopupMenu(const std::vector<PopupMenuEntry>& entries, HWND owner, int defaultIndex);

namespace test {
// The user of popup menus in tests: while set, a tracked menu is handed to it instead of being shown,
// and its answer is the chosen command (0: dismissed).
void SetPopupMenuUser(std::function<UINT(const std::vector<PopupMenuEntry>& entries, int defaultIndex)> user);

// A row of a popup menu open on the screen, as a person sees it.
struct ShownMenuRow {
  std::wstring text;  // the label as shown: its mnemonic's "&" is not drawn
  bool separator = false;
  bool submenu = false;
  bool enabled = true;
  bool checked = false;
  bool isDefault = false;  // drawn in bold
  bool picture = false;    // a picture is drawn in the row's picture column (read from its painting)
  bool cut = false;        // the label needs more room than the row gives it
  RECT rect{};             // on the screen
};
struct ShownMenu {
  RECT rect{};  // on the screen
  std::vector<ShownMenuRow> rows;
};
// The popup menus open now, the outermost first and each submenu after the menu it opened from.
std::vector<ShownMenu> ShownMenus();
}  // namespace test

}  // namespace platform::ui
