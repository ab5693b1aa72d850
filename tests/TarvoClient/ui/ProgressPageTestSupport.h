// What the tests of the progress pages share: the client settings (the configuration folder the pages
// keep their files in), the feature switches, a running client scoreboard with a recorder, and a progress
// window that hosts the page under test (shown, so the controls' visibility reads as the user sees it).
//
//   auto& page = Host<CStorageProgressDialog>(2, &board, &backup);   // the page of row 2
//   Post(report);                                                    // delivered and handled
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "UiTestSupport.h"
#include "config/FeatureManager.h"
#include "config/TarvoClientSettings.h"
#include "ui/SReportCtrl.h"
#include "ui/UnifiedProgressDialog.h"
#include "win_framewindow.h"
#include "win_window.h"

namespace tarvo::test {

class ProgressPageTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    m_clientSettings = std::make_unique<TarvoClientSettings>(false);
    m_clientSettings->Init();
    m_features = std::make_unique<CFeatureManager>(nullptr);
    SetFeatureManager(m_features.get());
    board.Subscribe(&recorder);
    board.Start();
  }
  void TearDown() override {
    window.reset();
    board.Unsubscribe(&recorder);
    board.Stop();
    SetFeatureManager(nullptr);
    m_features.reset();
    m_clientSettings.reset();
    UiTest::TearDown();
  }
  void SetFeatures(const std::wstring& cache) { m_settings->SetFeatureCache(cache); }

  // Makes the progress window with the page of the row (made by make) as its only page, shown.
  template <class Page>
  Page& Host(int row, std::function<std::unique_ptr<Page>()> make) {
    Page* made = nullptr;
    window = std::make_unique<CUnifiedProgressDialog>(nullptr, [&](int r) -> std::unique_ptr<CUnifiedProgressPage> {
      if (r != row) return nullptr;
      auto page = make();
      made = page.get();
      return page;
    });
    window->ShowProgressWindow();
    EXPECT_NE(made, nullptr) << "the row's condition does not hold";
    return *made;
  }

  // Waits until the scoreboard delivered what was queued (the page has posted itself its message), then
  // lets the window handle what it was posted.
  void Deliver() {
    ASSERT_TRUE(recorder.Sync(board));
    for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
  }
  void Post(CStreamableScoreboardNotification& notification) {
    notification.PostTo(&board);
    Deliver();
  }
  void SetOnline(bool online) {
    board.SetScore(L"enum.online.status", online ? L"3" : L"0", false, false);
    Deliver();
  }
  int TabImage() const { return window && !window->Tabs().empty() ? window->Tabs()[0].image : -1; }
  std::wstring ConfigFile(const std::wstring& name) const { return m_clientSettings->GetConfigFolder() + L"\\" + name; }

  static std::wstring Cell(CSReportCtrl& report, int row, int item) {
    CSReportRow* r = report.GetReportRow(row);
    return r && r->GetItem(item) ? r->GetItem(item)->GetCaption() : L"<none>";
  }

  CTarvoScoreboard board{"test"};
  ScoreRecorder recorder;
  std::unique_ptr<TarvoClientSettings> m_clientSettings;
  std::unique_ptr<CFeatureManager> m_features;
  std::unique_ptr<CUnifiedProgressDialog> window;
};

}  // namespace tarvo::test
