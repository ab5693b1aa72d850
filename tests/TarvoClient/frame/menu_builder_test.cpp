// The menus built from the tables for the agent's state, read from the real client scoreboard: the brand's
// hidden item, the gates, the labels and their parameters, separators and the submenu.
#include <cstdlib>

#include "PanelTestSupport.h"
#include "frame/MainFrame.h"
#include "frame/MenuServices.h"
#include "win_popupmenu.h"

namespace tarvo::test {
namespace {

// Builds menu models from the tray tables and from small hand-made ones, then checks which rows
// survive, in what order and with what label. A test changes strings, feature flags, scores or the
// brand variable and then builds again, since a model shows only the state at the moment it was
// built. Shape() turns one level of a model into strings, so a whole menu compares in one line.
// The last test goes through the frame host instead and catches the popup's entries before
// anything is displayed.
class MenuBuilderTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    SetUIString(L"ui.menu.main.autologin", L"Go online");
    SetUIString(L"ui.menu.main.open", L"Open");
    SetUIString(L"ui.menu.main.locked_files", L"Locked files (%locks%)");
    // The second flag puts 32791 at the head of the main menu; tests that expect 32792 first turn
    // it off.
    SetFeatures(true, true);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a value left behind would hide the row in
    // later tests too.
    unsetenv("PANEL_BRAND_HIDDEN_ITEM");
    PanelTest::TearDown();
  }
  MenuModel Main(const std::map<int, HBITMAP>& bitmaps = {}, const std::vector<std::wstring>& recent = {}) {
    return BuildMenu(kMainTrayMenu, kMainTrayMenuRows, Gates(), bitmaps, recent);
  }
  // The gates point at the fixture's scoreboard, so scores set before a build count in it.
  MenuGates Gates() { return MenuGates{&board, true, false, false}; }
  // Covers one level only: a submenu gives ">" and its text, and its children need a call of their
  // own.
  static std::vector<std::wstring> Shape(const std::vector<MenuItemModel>& items) {
    std::vector<std::wstring> out;
    for (const MenuItemModel& item : items)
      out.push_back(item.kind == MenuItemModel::kSeparator ? L"---"
                    : item.kind == MenuItemModel::kSubmenu ? L">" + item.text
                                                           : std::to_wstring(item.id));
    return out;
  }
};

TEST_F(MenuBuilderTest, TheFirstItemFollowsTheProjectsFeatureAndTheBrand) {
  EXPECT_EQ(Main().FirstCommand(), 32791u);
  SetFeatures(true, false);
  MenuModel menu = Main();
  EXPECT_EQ(menu.FirstCommand(), 32792u);
  EXPECT_EQ(menu.items.front().text, L"Go online");
  // A brand that hides the web front end loses the row in both menus.
  setenv("PANEL_BRAND_HIDDEN_ITEM", "2", 1);
  // The feature flag still drops 32791 and the brand now drops 32792, which leaves 32793 in front.
  EXPECT_EQ(Main().FirstCommand(), 32793u);
  const std::vector<UINT> fallback = BuildSimpleMenu(kFallbackTrayMenu, kFallbackTrayMenuRows, Gates()).Commands();
  EXPECT_EQ(std::count(fallback.begin(), fallback.end(), 32792u), 0);
  EXPECT_EQ(fallback.front(), 32793u);
}

TEST_F(MenuBuilderTest, StateRowsComeAndGoWhileTheSeparatorsStay) {
  SetFeatures(false, false);
  EXPECT_EQ(Shape(Main().items), (std::vector<std::wstring>{L"32792", L"32793", L"---", L"32794", L"---",
                                                            L">Settings", L"---", L"57664", L"32776"}));
  // These scores add four rows, 32785, 32811, 32795 and 32817, between the same three separators.
  SetScores({{L"string.version.update", L"9.2"}, {L"files.sync.lock_count", L"3"}, {L"enum.online.status", L"3"},
             {L"bool.restore.active", L"1"}, {L"int.sync.violations", L"2"}});
  MenuModel menu = Main();
  EXPECT_EQ(Shape(menu.items), (std::vector<std::wstring>{L"32792", L"32793", L"32785", L"---", L"32811", L"32794",
                                                          L"32795", L"32817", L"---", L">Settings", L"---",
                                                          L"57664", L"32776"}));
  EXPECT_EQ(menu.items[4].text, L"Locked files (3)");
  // Locked files need the agent online.
  SetScores({{L"enum.online.status", L"1"}});
  const std::vector<UINT> offline = Main().Commands();
  EXPECT_EQ(std::count(offline.begin(), offline.end(), 32811u), 0);
}

TEST_F(MenuBuilderTest, SettingsSubmenuHoldsItsGatedRows) {
  SetFeatures(true, false);
  MenuModel menu = Main();
  // Settings is at index 5 only while no optional row stands before it: 32792, 32793, separator,
  // 32794, separator, Settings. The reference points into menu, which must outlive it.
  const MenuItemModel& settings = menu.items[5];
  ASSERT_EQ(settings.kind, MenuItemModel::kSubmenu);
  // Debug off, no service, projects off; backup and speed control stay. The client without a service
  // engine offers to quit the service.
  EXPECT_EQ(Shape(settings.children), (std::vector<std::wstring>{L"32810", L"32796", L"32799"}));
  m_registry->SetDebug(1);
  EXPECT_EQ(Shape(Main().items[5].children), (std::vector<std::wstring>{L"32806", L"32810", L"32796", L"32799"}));
}

// A row without a text of its own would show its key.
TEST_F(MenuBuilderTest, EveryRowOfBothTrayMenusShowsALabelNotItsKey) {
  const std::pair<const MenuTableRow*, size_t> tables[] = {{kMainTrayMenu, kMainTrayMenuRows},
                                                           {kFallbackTrayMenu, kFallbackTrayMenuRows}};
  for (const auto& [rows, count] : tables)
    for (size_t i = 0; i < count; ++i) {
      const std::wstring key = rows[i].Key;
      if (key == L"---") continue;
      // The row alone, past every gate.
      MenuTableRow row = rows[i];
      // With the command id and brand item cleared on a copy, nothing is left to gate the row by,
      // so exactly one item must come out.
      row.MenuID = 0;
      row.BrandItem = 0;
      const MenuModel menu = BuildMenu(&row, 1, Gates(), {}, {});
      ASSERT_EQ(menu.items.size(), 1u);
      EXPECT_NE(menu.items[0].text, key) << std::string(key.begin(), key.end());
    }
}

TEST_F(MenuBuilderTest, LabelsSeparatorsBitmapsAndDynamicItems) {
  // The label decides here, not the key: text starting with dashes turns row 32901 into a
  // separator despite its command id.
  SetUIString(L"test.menu.dash", L"-- not a label");
  // A 1 in the third field opens a submenu and a 1 in the fourth closes it, so 32793 becomes a
  // child and the recent rows return to the top level.
  const MenuTableRow rows[] = {
      {L"test.menu.no_text", 32900, 0, 0, 0, 0},
      {L"test.menu.dash", 32901, 0, 0, 0, 0},
      {L"test.menu.sub", 0, 1, 0, 0, 0},
      {L"ui.menu.main.open", 32793, 0, 0, 0, 425},
      {L"ui.menu.main.update", 32785, 0, 1, 0, 0},  // gated off, yet it closes the submenu
      {L"recent", 32812, 0, 0, 0, 0},
      {L"recent", 32813, 0, 0, 0, 0},
      {L"recent", 32814, 0, 0, 0, 0},
  };
  // Only compared, never drawn, so any distinct non-null value will do; the map key 425 matches
  // the last field of the 32793 row.
  const HBITMAP bitmap = reinterpret_cast<HBITMAP>(static_cast<intptr_t>(0x425));
  // Two paths for three recent rows: the paths fill 32812 and 32813 in order, labelled by file
  // name alone, and 32814 is left out.
  MenuModel menu = BuildMenu(rows, std::size(rows), Gates(), {{425, bitmap}},
                             {L"C:\\Data\\plan one.txt", L"C:\\Data\\sub\\b.pdf"});
  EXPECT_EQ(Shape(menu.items), (std::vector<std::wstring>{L"32900", L"---", L">test.menu.sub", L"32812", L"32813"}));
  EXPECT_EQ(menu.items[0].text, L"test.menu.no_text");
  EXPECT_EQ(Shape(menu.items[2].children), std::vector<std::wstring>{L"32793"});
  EXPECT_EQ(menu.items[2].children[0].bitmap, bitmap);
  EXPECT_EQ(menu.items[3].text, L"plan one.txt");
  EXPECT_EQ(menu.items[4].text, L"b.pdf");
}

TEST_F(MenuBuilderTest, TheFramesHostShowsTheMainMenuUnlessItHasItsOwn) {
  // Overrides nothing but the scoreboard, so the menu calls below run the interface's own default
  // implementations.
  struct PlainHost : IMainFrameHost {
    CTarvoScoreboard* ClientScoreboard() override { return board; }
    CTarvoScoreboard* board = nullptr;
  } frameHost;
  frameHost.board = &board;
  SetFeatures(true, false);
  EXPECT_EQ(frameHost.DefaultMenuCommand(), 32792u);
  std::vector<UINT> shown;
  // Starts at a value that is no valid position, so the check for 0 fails if the popup never ran.
  int defaultIndex = -2;
  platform::ui::test::SetPopupMenuUser([&](const std::vector<platform::ui::PopupMenuEntry>& entries, int index) {
    for (const auto& entry : entries) shown.push_back(entry.id);
    defaultIndex = index;
    return 0u;  // dismissed
  });
  EXPECT_TRUE(frameHost.ShowTrayMenu(nullptr, {}, {}));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), 32792u);
  EXPECT_EQ(defaultIndex, 0);
  // The frame's item bitmaps go with their rows.
  const HBITMAP projects = reinterpret_cast<HBITMAP>(static_cast<intptr_t>(0x426));
  HBITMAP firstBitmap = nullptr;
  platform::ui::test::SetPopupMenuUser([&](const std::vector<platform::ui::PopupMenuEntry>& entries, int) {
    firstBitmap = entries.front().bitmap;
    return 0u;
  });
  // Brings 32791 back to the front, the row that bitmap key 426 belongs to.
  SetFeatures(true, true);
  EXPECT_TRUE(frameHost.ShowTrayMenu(nullptr, {{426, projects}}, {}));
  // The callback holds references to this test's locals, so it has to be removed before they go
  // out of scope.
  platform::ui::test::SetPopupMenuUser(nullptr);
  EXPECT_EQ(firstBitmap, projects);
}

}  // namespace
}  // namespace tarvo::test
