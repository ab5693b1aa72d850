// The settings sheet as the program opens it, with its real pages and the agent's own brand, on a real X
// display, once on each page a person reaches from the tray (the backups page, and the debug page of an
// agent in debug mode): the sheet inside the screen, its bands clear, the page's texts whole and apart and
// none left a "%name" caption. Each leaves its screenshot (<build>/screenshots/<name>.png). And the
// context menu of the backups page's list, opened and chosen with the display's real pointer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "MenuChecks.h"
#include "RecordingPrompt.h"
#include "UiTestSupport.h"
#include "WindowChecks.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/FeatureManager.h"
#include "config/TarvoClientSettings.h"
#include "protocol/network/NetworkConfiguration.h"
#include "ui/DebugPanel.h"
#include "ui/SettingsSheet.h"
#include "ui/SharesPage.h"
#include "win_listviewevents.h"

namespace tarvo::test {
namespace settings_pages {

struct PageCase {
  const char* name;
  int pageId;
};

// The sheet's targets and the agent's settings (in debug mode, backups on, no network or removable
// storage), on a real display.
class SheetPagesFixture : public OnScreen<UiTest> {
 protected:
  void SetUp() override {
    OnScreen<UiTest>::SetUp();
    if (IsSkipped()) return;
    m_registry = std::make_unique<TarvoClientSettings>(false);
    m_registry->Init();
    m_registry->SetDebug(1);
    m_features = std::make_unique<CFeatureManager>(nullptr);
    SetFeatureManager(m_features.get());
    m_features->SetFeature(L'B', L'1');
    for (wchar_t storage : {L'n', L'r', L'x'}) m_features->SetFeature(storage, L'0');
    ASSERT_TRUE(m_board.Start());
    SetClientEngineScoreboard(&m_board);
    // Folders the user backs up, as the backups page lists them.
    for (const wchar_t* folder : {L"C:\\Users", L"C:\\Users\\me", L"C:\\Users\\me\\Documents", L"C:\\Users\\me\\Pictures"})
      CreateDirectoryW(folder, nullptr);
    m_backup.IncludeFolder(L"C:\\Users\\me\\Documents");
    m_backup.IncludeFolder(L"C:\\Users\\me\\Pictures");
  }
  void TearDown() override {
    if (m_features) {
      SetClientEngineScoreboard(nullptr);
      m_board.Stop();
      SetFeatureManager(nullptr);
      m_features.reset();
      m_registry.reset();
      CSettingsSheet::SetStartPage(109);
    }
    OnScreen<UiTest>::TearDown();
  }

  std::unique_ptr<TarvoClientSettings> m_registry;
  std::unique_ptr<CFeatureManager> m_features;
  CTarvoBackupConfiguration m_backup;
  CNetworkConfiguration m_network;
  CTarvoScoreboard m_board{"pages"};
};

class SettingsPagesOnScreen : public SheetPagesFixture, public testing::WithParamInterface<PageCase> {};

// Checks the sheet around the page once the page is up, then cancels the sheet.
template <class Page>
void LookAt(Scripted<Page>& page, const std::string& name, bool& looked) {
  page.script = [&looked, name](Scripted<Page>& p) {
    looked = true;
    HWND sheet = GetParent(p.m_hWnd);
    for (int i = 0; i < 10; ++i) platform::ui::ProcessEvents(20);
    EXPECT_EQ(RawCaptions(p.m_hWnd, false), std::vector<std::wstring>{});
    CBrandPicture logo;
    BITMAP bitmap{};
    ASSERT_TRUE(Brand()->LoadLogo(logoBasic, logo));
    GetObjectW(logo.GetBitmap(), sizeof bitmap, &bitmap);
    ExpectBandsClear(sheet, bitmap.bmHeight, name);
    ExpectProgramWindowLooksRight(sheet, name);
    platform::ui::test::Click(GetDlgItem(sheet, IDCANCEL));
  };
}

TEST_P(SettingsPagesOnScreen, TheSheetShowsThePageReadablyBetweenItsBands) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  const PageCase& c = GetParam();
  CSettingsSheet::SetStartPage(c.pageId);
  Scripted<CSharesPage> shares;
  Scripted<CDebugPanel> debug;
  bool looked = false;
  if (c.pageId == kSharesPageId) LookAt(shares, c.name, looked);
  else LookAt(debug, c.name, looked);
  CSettingsSheet sheet(L"Tarvo Desktop Agent", nullptr, {m_settings.get(), &m_backup, &m_network, {}, &m_board},
                       {&shares, nullptr, nullptr, &debug});
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_TRUE(looked) << "the page never opened";
}

INSTANTIATE_TEST_SUITE_P(EachPage, SettingsPagesOnScreen,
                         testing::Values(PageCase{"SettingsBackupsPage", kSharesPageId},
                                         PageCase{"SettingsDebugPage", kDebugPageId}),
                         [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// The backups page with a step the test runs on the page's thread once the messages posted before it
// are handled (inside whatever loop runs then: the sheet's, or an open menu's).
class SteppedSharesPage : public CSharesPage {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = CSharesPage::OnInitDialog();
    PostMessageW(m_hWnd, kStep, 0, 0);
    return result;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kStep) {
      if (auto run = std::exchange(step, nullptr)) run();
      return 0;
    }
    return CSharesPage::WindowProc(message, wParam, lParam);
  }
  void Then(std::function<void()> next) {
    step = std::move(next);
    PostMessageW(m_hWnd, kStep, 0, 0);
  }
  HWND ListWindow() { return List().GetSafeHwnd(); }
  std::vector<std::wstring> Names() {
    std::vector<std::wstring> names;
    for (int row = 0; row < List().GetItemCount(); ++row) names.push_back(List().GetItemText(row, 0));
    return names;
  }

  std::function<void()> step;

 private:
  static constexpr UINT kStep = WM_APP + 83;
};

// The context menu of the backed-up folders list, as a person meets it: a right click with the
// display's real pointer on a row opens the menu at the pointer with its one row, "Remove" (the
// mnemonic not drawn as "&"), inside the screen and not cut; choosing it with the pointer removes the
// clicked folder once the question is answered.
// The list holds the fixture's two folders, Documents and Pictures.
class ListMenusOnScreen : public SheetPagesFixture {};

TEST_F(ListMenusOnScreen, ARightClickOffersRemoveForTheClickedFolderOrAsksForOne) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  RecordingPrompt prompt(IDYES);
  InstalledPrompt installed(&prompt);
  CSettingsSheet::SetStartPage(kSharesPageId);
  SteppedSharesPage page;
  auto cancel = [&] { platform::ui::test::Click(GetDlgItem(GetParent(page.m_hWnd), IDCANCEL)); };

  // Right-clicks at the point where() gives, reads the menu once it shows, chooses its Remove with the
  // pointer, and goes on with next once done holds. The point is asked for again at each new click: a
  // window manager slow to place the sheet may still move it.
  int tries = 0;
  std::function<void()> waitFor;
  auto removeAt = [&](std::function<POINT()> where, std::vector<platform::ui::test::ShownMenu>& seen,
                      const char* picture, std::function<bool()> done, std::function<void()> next) {
    tries = 0;
    if (!PointerTo(where()) || !PointerClick(3)) {
      ADD_FAILURE() << "the pointer did not click";
      return cancel();
    }
    waitFor = [&page, &seen, &tries, &waitFor, &cancel, where, picture, done, next] {
      if (seen.empty()) {
        seen = platform::ui::test::ShownMenus();
        if (seen.empty() && tries++ < 300) {
          // A click the display took before the list was ready for it is made again.
          if (tries % 100 == 0) PointerTo(where()) && PointerClick(3);
          Sleep(20);
          page.Then(waitFor);
          return;
        }
        if (seen.empty()) return cancel();
        const std::string shot = ScreenshotPath(picture);
        platform::ui::test::SaveScreenPicture(std::wstring(shot.begin(), shot.end()).c_str());
        PointerTo(Centre(seen[0].rows[0].rect));
        PointerClick(1);
      }
      if (!done() && tries++ < 400) {
        Sleep(20);
        page.Then(waitFor);
        return;
      }
      next();
    };
    page.Then(waitFor);
  };

  std::vector<std::wstring> before, after;
  std::vector<platform::ui::test::ShownMenu> belowTheRows, onARow;
  page.step = [&] {
    before = page.Names();
    // Once the window manager has placed the sheet (the rows stay where they are).
    RECT row{}, last{};
    bool found = false;
    for (int i = 0; i < 100 && !(found && Describe(row) == Describe(last)); ++i) {
      last = row;
      platform::ui::ProcessEvents(50);
      found = IsWindowVisible(GetParent(page.m_hWnd)) && platform::ui::test::ListViewRowRect(page.ListWindow(), 1, &row);
    }
    if (!found) {
      ADD_FAILURE() << "no second row to click";
      return cancel();
    }
    // Below the rows nothing is selected: Remove asks for a folder. Then on "Pictures", the second row:
    // the right click selects the row it lands on, and Remove (answered Yes) takes that folder out.
    auto secondRow = [&page, row] {
      RECT now = row;
      platform::ui::test::ListViewRowRect(page.ListWindow(), 1, &now);
      return now;
    };
    auto below = [secondRow] {
      const RECT r = secondRow();
      return POINT{Centre(r).x, r.bottom + 3 * (r.bottom - r.top)};
    };
    removeAt(below, belowTheRows, "SharesListMenuBelowTheRows", [&] { return !prompt.boxes.empty(); }, [&, secondRow] {
      removeAt([secondRow] { return Centre(secondRow()); }, onARow, "SharesListMenu",
               [&] { return page.List().GetItemCount() != 2; }, [&] {
        after = page.Names();
        cancel();
      });
    });
  };
  CSettingsSheet sheet(L"Tarvo Desktop Agent", nullptr, {m_settings.get(), &m_backup, &m_network, {}, &m_board},
                       {&page});
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);

  EXPECT_EQ(before, (std::vector<std::wstring>{L"Documents", L"Pictures"}));
  for (const auto* menus : {&belowTheRows, &onARow}) {
    ASSERT_EQ(menus->size(), 1u) << "no menu opened on the list " << (menus == &onARow ? "on the row" : "below the rows");
    EXPECT_EQ(MenuRowLines((*menus)[0]), std::vector<std::string>{"Remove"});
    ExpectMenuLooksRight((*menus)[0]);
  }
  ASSERT_EQ(prompt.boxes.size(), 2u);
  EXPECT_EQ(prompt.boxes[0].text, L"Select one or more folders to remove.");
  EXPECT_EQ(prompt.boxes[1].text, L"Remove selected folders?");
  EXPECT_EQ(after, std::vector<std::wstring>{L"Documents"});
}

}  // namespace settings_pages
}  // namespace tarvo::test
