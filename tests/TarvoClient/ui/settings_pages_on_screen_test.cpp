// The settings sheet as the program opens it, with its real pages and the agent's own brand, on a real X
// display, once on each page a person reaches from the tray (the backups page, and the debug page of an
// agent in debug mode): the sheet inside the screen, its bands clear, the page's texts whole and apart and
// none left a "%name" caption. Each leaves its screenshot (<build>/screenshots/<name>.png).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "UiTestSupport.h"
#include "WindowChecks.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/FeatureManager.h"
#include "config/TarvoClientSettings.h"
#include "protocol/network/NetworkConfiguration.h"
#include "ui/DebugPanel.h"
#include "ui/SettingsSheet.h"
#include "ui/SharesPage.h"

namespace tarvo::test {
namespace settings_pages {

struct PageCase {
  const char* name;
  int pageId;
};

class SettingsPagesOnScreen : public OnScreen<UiTest>, public testing::WithParamInterface<PageCase> {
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

}  // namespace settings_pages
}  // namespace tarvo::test
