// The agent's popup menus, built at run time from tables of rows: the brand can hide rows, the agent's
// state gates them, their texts come from the string table (with "%name%" parameters) and some carry a
// small bitmap. The result is a neutral model of items that the layer's popup menu shows.
//
//   MenuGates gates = MenuGates::Current(isService);
//   MenuModel menu = BuildMenu(kMainTrayMenu, kMainTrayMenuRows, gates, bitmaps, recentFiles);
//   UINT first = menu.FirstCommand();
//
// UI thread only.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "win_window.h"

class CTarvoScoreboard;

struct MenuTableRow {
  const wchar_t* Key;  // string-table key of the label, or "---" for a separator
  UINT MenuID;         // the WM_COMMAND id (0 for submenus and separators)
  int OpensSubmenu;    // the rows after this one go into its submenu
  int ClosesSubmenu;   // after this row the top-level menu takes the rows again
  int BrandItem;       // the brand's item number that hides the row (0: none)
  int BitmapKey;       // key of the row's bitmap in the caller's map (0: none)
};

// The tray menu of the frame (20 rows) and the tray icon's own menu when the frame declines (12 rows).
extern const MenuTableRow kMainTrayMenu[];
extern const size_t kMainTrayMenuRows;
extern const MenuTableRow kFallbackTrayMenu[];
extern const size_t kFallbackTrayMenuRows;

// The first of the command ids that stand for the caller's dynamic items (five of them).
constexpr UINT kFirstDynamicMenuItem = 32812;
constexpr size_t kDynamicMenuItems = 5;

// What the gates read besides the scoreboard, the feature switches and the debug value.
struct MenuGates {
  CTarvoScoreboard* scoreboard = nullptr;  // null: every score reads empty
  bool isClient = false;
  bool isService = false;
  bool serviceProbe = false;  // the agent's Windows service was not found at start-up
  // The process's state now; isService from the caller (the frame's host knows it).
  static MenuGates Current(CTarvoScoreboard* scoreboard, bool isService);
};

struct MenuItemModel {
  enum Kind { kItem, kSeparator, kSubmenu };
  Kind kind = kItem;
  std::wstring text;
  UINT id = 0;
  HBITMAP bitmap = nullptr;  // borrowed from the caller's map
  std::vector<MenuItemModel> children;  // a submenu's items
};

struct MenuModel {
  std::vector<MenuItemModel> items;
  // The command id of the first top-level entry; 0 when it is not a command (or the menu is empty).
  UINT FirstCommand() const;
  // Every command id, submenus included, in order.
  std::vector<UINT> Commands() const;
};

MenuModel BuildMenu(const MenuTableRow* rows, size_t count, const MenuGates& gates,
                    const std::map<int, HBITMAP>& bitmaps, const std::vector<std::wstring>& dynamicItems);
MenuModel BuildSimpleMenu(const MenuTableRow* rows, size_t count, const MenuGates& gates);

// Tracks the menu at the pointer for the owner (the entry at defaultIndex bold; -1: none) and posts the
// owner the chosen command (WM_COMMAND), then an empty message so the menu is gone when the owner goes
// on. The chosen command, 0 when none was chosen.
UINT TrackMenuForOwner(const MenuModel& menu, HWND owner, int defaultIndex);
// The frame's tray menu for the state now, with the recent files as its dynamic items: tracked at the
// pointer (false when no menu could be built), or the command of its first entry.
bool ShowMainTrayMenu(HWND frame, const MenuGates& gates, const std::map<int, HBITMAP>& bitmaps,
                      const std::vector<std::wstring>& recentFiles);
UINT MainTrayMenuFirstCommand(const MenuGates& gates);
