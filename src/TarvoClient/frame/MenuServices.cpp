// The menu tables and the builder that turns them into menus for the agent's state.
#include "frame/MenuServices.h"

#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/DisplayFormats.h"
#include "config/FeatureManager.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_message.h"
#include "win_popupmenu.h"

// Turns tables of menu rows into menus that fit the agent's present state and shows them at the
// pointer. BuildMenu walks a table in order: the brand may hide a row, GateOpen then weighs the
// scoreboard, the feature switches and MenuGates, and a row that passes gets its label and joins
// the top level or the open submenu. The finished model is read for its command ids, or copied by
// ToEntries, tracked, and the choice posted to the owner. The state is read while building, so a
// menu kept for later goes stale.
const MenuTableRow kMainTrayMenu[] = {
    {L"ui.menu.main.projects", 32791, 0, 0, 0, 426},
    {L"ui.menu.main.autologin", 32792, 0, 0, 2, 0},
    {L"ui.menu.main.open", 32793, 0, 0, 0, 0},
    {L"ui.menu.main.update", 32785, 0, 0, 0, 427},
    {L"---", 0, 0, 0, 0, 0},
    {L"ui.menu.main.locked_files", 32811, 0, 0, 0, 425},
    {L"ui.menu.main.progress", 32794, 0, 0, 0, 0},
    {L"ui.menu.main.restore_status", 32795, 0, 0, 0, 0},
    {L"ui.menu.main.sync_violations", 32817, 0, 0, 0, 444},
    {L"---", 0, 0, 0, 0, 0},
    {L"ui.menu.main.settings", 0, 1, 0, 0, 0},
    {L"ui.menu.main.debug", 32806, 0, 0, 0, 0},
    {L"ui.menu.main.run_service", 32808, 0, 0, 0, 0},
    {L"ui.menu.main.quit_service", 32810, 0, 0, 0, 0},
    {L"ui.menu.main.project_sync", 32807, 0, 0, 0, 0},
    {L"ui.menu.main.manage_backup", 32796, 0, 0, 0, 0},
    {L"ui.menu.main.speed_control", 32799, 0, 1, 0, 0},
    {L"---", 0, 0, 0, 0, 0},
    {L"ui.menu.main.about", 57664, 0, 0, 0, 0},
    {L"ui.menu.main.shutdown", 32776, 0, 1, 0, 0},
};
const size_t kMainTrayMenuRows = sizeof(kMainTrayMenu) / sizeof(kMainTrayMenu[0]);

// Apart from 32798, these command ids also stand in the main table, so the same gates apply and
// the update, restore and manage rows come and go with the state. The open row has no gate and
// stands first, which keeps 32793 the first command.
const MenuTableRow kFallbackTrayMenu[] = {
    {L"ui.menu.main.open", 32793, 0, 0, 0, 0},
    {L"ui.menu.main.autologin", 32792, 0, 0, 2, 0},
    {L"ui.menu.main.update", 32785, 0, 0, 0, 0},
    {L"---", 0, 0, 0, 0, 0},
    {L"ui.menu.main.backup_status", 32794, 0, 0, 0, 0},
    {L"ui.menu.main.restore_status", 32795, 0, 0, 0, 0},
    {L"ui.menu.main.backup_settings", 32798, 0, 0, 0, 0},
    {L"---", 0, 0, 0, 0, 0},
    {L"ui.menu.main.manage_backup", 32796, 0, 0, 0, 0},
    {L"---", 0, 0, 0, 0, 0},
    {L"ui.menu.main.shutdown", 32776, 0, 0, 0, 0},
    {L"ui.menu.main.about", 57664, 0, 1, 0, 0},
};
const size_t kFallbackTrayMenuRows = sizeof(kFallbackTrayMenu) / sizeof(kFallbackTrayMenu[0]);

namespace {

bool FeatureOn(wchar_t letter) {
  CFeatureManager* features = g_FeatureManager();
  return features && features->IsEnabled(letter);
}

// The English label of a row whose key the built-in table lacks; a language file's text still wins.
std::wstring DefaultLabel(const std::wstring& key) {
  return key == L"ui.menu.main.backup_settings" ? L"Backup Settings..." : L"";
}

// Takes either slash: "C:\docs\a.txt" gives "a.txt", a bare name comes back whole, and a path
// ending in a slash gives an empty text.
std::wstring FileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Whether the row of the id shows now; the locked-files row also sets its count parameter.
bool GateOpen(UINT id, const MenuGates& gates, size_t dynamicCount, std::map<std::wstring, std::wstring>& values) {
  CTarvoScoreboard* board = gates.scoreboard;
  switch (id) {
    case 32785:
      return board && !board->GetScore(L"string.version.update", L"").empty();
    case 32791:
    case 32805:
    case 32807:
      return FeatureOn(L'2');
    case 32795:
      return board && board->IsRestoreActive();
    case 32796:
      return FeatureOn(L'B');
    case 32806: {
      TarvoClientSettings* settings = TarvoClientSettings::Instance();
      return settings && settings->IsDebug();
    }
    case 32808:
      return gates.serviceProbe && FeatureOn(L'$') && gates.isClient && gates.isService;
    case 32810:
      return gates.isClient && !gates.isService;
    case 32811: {
      // A missing board counts as no locks, so the next line returns before it uses the pointer.
      const int64_t locks = board ? board->GetIntScore(L"files.sync.lock_count") : 0;
      if (locks <= 0 || !board->IsOnline()) return false;
      values[L"locks"] = std::to_wstring(locks);
      return true;
    }
    case 32817:
      return board && board->GetIntScore(L"int.sync.violations") > 0;
    default:
      // The dynamic ids run from 32812 to 32816: with two dynamic items 32813 passes and 32814
      // does not. Separators and submenu headers have id 0 and show, like the other ids without a
      // case.
      if (id >= kFirstDynamicMenuItem && id < kFirstDynamicMenuItem + kDynamicMenuItems)
        return id - kFirstDynamicMenuItem < dynamicCount;
      return true;
  }
}

void CollectCommands(const std::vector<MenuItemModel>& items, std::vector<UINT>& out) {
  for (const MenuItemModel& item : items) {
    if (item.kind == MenuItemModel::kItem) out.push_back(item.id);
    else if (item.kind == MenuItemModel::kSubmenu) CollectCommands(item.children, out);
  }
}

std::vector<platform::ui::PopupMenuEntry> ToEntries(const std::vector<MenuItemModel>& items) {
  std::vector<platform::ui::PopupMenuEntry> entries;
  for (const MenuItemModel& item : items) {
    platform::ui::PopupMenuEntry entry;
    entry.kind = item.kind == MenuItemModel::kSeparator ? platform::ui::PopupMenuEntry::kSeparator
                 : item.kind == MenuItemModel::kSubmenu ? platform::ui::PopupMenuEntry::kSubmenu
                                                        : platform::ui::PopupMenuEntry::kItem;
    entry.text = item.text;
    entry.id = item.id;
    entry.bitmap = item.bitmap;
    entry.children = ToEntries(item.children);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

UINT TrackMenuForOwner(const MenuModel& menu, HWND owner, int defaultIndex) {
  const UINT chosen = platform::ui::TrackPopupMenu(ToEntries(menu.items), owner, defaultIndex);
  // Posted, not sent, so the owner handles the command after this call has returned. A caller that
  // also acted on the returned id would run the command twice.
  if (chosen) PostMessageW(owner, WM_COMMAND, chosen, 0);
  PostMessageW(owner, WM_NULL, 0, 0);
  return chosen;
}

bool ShowMainTrayMenu(HWND frame, const MenuGates& gates, const std::map<int, HBITMAP>& bitmaps,
                      const std::vector<std::wstring>& recentFiles) {
  const MenuModel menu = BuildMenu(kMainTrayMenu, kMainTrayMenuRows, gates, bitmaps, recentFiles);
  if (menu.items.empty()) return false;
  TrackMenuForOwner(menu, frame, 0);
  return true;
}

UINT MainTrayMenuFirstCommand(const MenuGates& gates) {
  // An id needs neither bitmaps nor files. With L'2' off the projects row is left out and the
  // answer is 32792, or 32793 when the brand hides item 2 as well.
  return BuildMenu(kMainTrayMenu, kMainTrayMenuRows, gates, {}, {}).FirstCommand();
}

// The flags are a snapshot, while the scoreboard is a borrowed pointer that must live as long as
// the gates are used.
MenuGates MenuGates::Current(CTarvoScoreboard* scoreboard, bool isService) {
  MenuGates gates;
  gates.scoreboard = scoreboard;
  gates.isClient = g_IsClient();
  gates.isService = isService;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  gates.serviceProbe = settings && settings->CanInstallService();
  return gates;
}

UINT MenuModel::FirstCommand() const {
  return !items.empty() && items.front().kind == MenuItemModel::kItem ? items.front().id : 0;
}

std::vector<UINT> MenuModel::Commands() const {
  std::vector<UINT> out;
  CollectCommands(items, out);
  return out;
}

MenuModel BuildMenu(const MenuTableRow* rows, size_t count, const MenuGates& gates,
                    const std::map<int, HBITMAP>& bitmaps, const std::vector<std::wstring>& dynamicItems) {
  MenuModel menu;
  std::map<std::wstring, std::wstring> values;
  // Points at the top level or at the children of its last entry. While a submenu is open nothing
  // is pushed to the top level, so the vector that holds the entry cannot move it and the pointer
  // stays valid.
  std::vector<MenuItemModel>* current = &menu.items;
  for (size_t i = 0; rows && i < count; ++i) {
    const MenuTableRow& row = rows[i];
    // This skips the whole row, its ClosesSubmenu step included, so a row that closes a submenu
    // must carry no brand number.
    if (row.BrandItem && Brand() && Brand()->IsItemHidden(row.BrandItem)) continue;
    // The gate comes before the label, since the gate of 32811 puts the lock count into the values
    // that the label's text is formatted with.
    if (GateOpen(row.MenuID, gates, dynamicItems.size(), values)) {
      std::wstring label = FormatUIWString(row.Key, values);
      if (label.empty()) label = DefaultLabel(row.Key);
      // The key is the last resort, and it is what makes "---" a separator when neither lookup
      // gives a text.
      if (label.empty()) label = row.Key;
      MenuItemModel item;
      if (label[0] == L'-') {
        item.kind = MenuItemModel::kSeparator;
        current->push_back(std::move(item));
      } else if (row.OpensSubmenu) {
        item.kind = MenuItemModel::kSubmenu;
        item.text = label;
        current->push_back(std::move(item));
        current = &current->back().children;
      } else {
        item.id = row.MenuID;
        if (row.MenuID >= kFirstDynamicMenuItem && row.MenuID < kFirstDynamicMenuItem + kDynamicMenuItems) {
          item.text = FileNameOf(dynamicItems[row.MenuID - kFirstDynamicMenuItem]);
        } else {
          item.text = label;
          if (row.BitmapKey) {
            auto found = bitmaps.find(row.BitmapKey);
            if (found != bitmaps.end()) item.bitmap = found->second;
          }
        }
        current->push_back(std::move(item));
      }
    }
    // This also runs for a row whose gate is closed, so a hidden last row still ends its submenu.
    // Row 32799 ends the settings submenu this way.
    if (row.ClosesSubmenu) current = &menu.items;
  }
  return menu;
}

MenuModel BuildSimpleMenu(const MenuTableRow* rows, size_t count, const MenuGates& gates) {
  return BuildMenu(rows, count, gates, {}, {});
}
