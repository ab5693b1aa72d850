// The status view on the offscreen screen, fed by the real client scoreboard: the quota chart's figures,
// the connect button, the controls disabled while the service is not reached, the status command words
// and the require-password box.
#include <functional>

#include "PanelTestSupport.h"
#include "StatusViewTestSupport.h"
#include "frame/MainFrame.h"
#include "frame/StatusFormView.h"

namespace tarvo::test {
namespace {

constexpr int64_t kMax = 0x7FFFFFFFFFFFFFFFLL;

TEST(QuotaSlices, FiguresNeverNegativeAndTheDeficitAbsorbedInOrder) {
  struct Case {
    const char* name;
    QuotaRecord quota;  // total, stored here, total here, stored others, total others
    UploadFigures upload;
    QuotaSlices expected;  // total, free, completed, pending, other, free visible, over quota
  };
  const Case cases[] = {
      {"unlimited (max)", {kMax, 40, 100, 0, 30}, {}, {-1, 0, 40, 60, 30, false, false}},
      {"unlimited (-1)", {-1, 40, 100, 0, 30}, {}, {-1, 0, 40, 60, 30, false, false}},
      {"nothing stored yet", {1000, 0, 100, 0, 0}, {}, {1000, 900, 0, 100, 0, true, false}},
      {"upload in progress", {1000, 0, 100, 0, 200}, {true, 30, 70, 100}, {1000, 700, 30, 70, 200, true, false}},
      {"upload that does not add up", {1000, 20, 100, 0, 200}, {true, 30, 50, 100},
       {1000, 700, 20, 80, 200, true, false}},
      {"deficit taken from pending", {1000, 500, 900, 0, 300}, {}, {1000, 0, 500, 200, 300, true, true}},
      {"deficit past pending into other", {1000, 800, 900, 0, 400}, {}, {1000, 0, 800, 0, 200, true, true}},
      {"deficit past other into completed", {100, 150, 200, 0, 50}, {}, {100, 0, 100, 0, 0, true, true}},
      // Before the server's first figures the quota is not known: nothing is free and nothing is over.
      {"not known yet", {0, 0, 0, 0, 0}, {}, {0, 0, 0, 0, 0, false, false}},
      {"not known yet, an upload running", {0, 0, 100, 0, 30}, {true, 40, 60, 100}, {0, 0, 40, 60, 30, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QuotaSlices s = ComputeQuotaSlices(c.quota, c.upload);
    EXPECT_EQ(s.total, c.expected.total);
    EXPECT_EQ(s.free, c.expected.free);
    EXPECT_EQ(s.completed, c.expected.completed);
    EXPECT_EQ(s.pending, c.expected.pending);
    EXPECT_EQ(s.other, c.expected.other);
    EXPECT_EQ(s.freeVisible, c.expected.freeVisible);
    EXPECT_EQ(s.overQuota, c.expected.overQuota);
  }
}

class StatusViewTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    for (const auto& [key, text] : kViewEnglish) SetUIString(key, text);
  }
  // Runs the view of the template; body runs once it is open and its first messages are handled.
  void Run(UINT templateId, const std::function<void(CStatusFormView&)>& body) {
    Scripted<CStatusFormView> view(templateId, &actions, &board, &backup);
    // The chart's figures are read from the chart; its painting of a picture this large runs on Qt's
    // own image threads, which the thread checker cannot see into, so it is not painted here.
    view.onInit = [](Scripted<CStatusFormView>& v) {
      if (HWND chart = v.GetDlgItem(IDC_STATUS_CHART)) ShowWindow(chart, SW_HIDE);
    };
    view.script = [&](Scripted<CStatusFormView>& v) {
      Pump();
      body(v);
      v.EndDialog(IDOK);
    };
    EXPECT_EQ(view.DoModal(), IDOK);
  }
  // Sets the scores and lets the view handle the copies the scoreboard hands it.
  void Deliver(const std::vector<std::pair<std::wstring, std::wstring>>& scores) {
    SetScores(scores);
    Pump();
  }
  static void Pump() {
    for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
  }
  static std::wstring Text(HWND control) {
    wchar_t buffer[256] = {0};
    GetWindowTextW(control, buffer, 256);
    return buffer;
  }
  static bool Checked(CStatusFormView& v, int id) {
    return SendMessageW(v.GetDlgItem(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }

  static inline const std::vector<std::pair<std::wstring, std::wstring>> kViewEnglish = {
      {L"ui.main.panel.connect", L"&Connect"},
      {L"ui.main.panel.disconnect", L"Dis&connect"},
      {L"ui.main.panel.settings", L"&Settings..."},
      {L"ui.main.panel.storagestatus", L"<b>Space Usage:</b>"},
  };

  RecordingViewActions actions;
};

TEST_F(StatusViewTest, ConnectButtonFollowsTheCommunicationsState) {
  struct Case {
    const wchar_t* state;
    const wchar_t* text;
    bool enabled;
  };
  // 1 and 3 keep the text of the state before.
  const Case cases[] = {{L"0", L"&Connect", true}, {L"2", L"Dis&connect", true}, {L"1", L"Dis&connect", false},
                        {L"0", L"&Connect", true}, {L"3", L"&Connect", false},    {L"2", L"Dis&connect", true}};
  Run(kStatusViewTemplate, [&](CStatusFormView& v) {
    HWND button = v.GetDlgItem(IDC_STATUS_CONNECT);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "state " << c.state);
      Deliver({{L"enum.comm.active", c.state}});
      EXPECT_EQ(Text(button), c.text);
      EXPECT_EQ(IsWindowEnabled(button) != FALSE, c.enabled);
    }
    // A required update leaves nothing to connect with.
    Deliver({{L"bool.update.required", L"1"}, {L"text.init.current", L"x"}});
    EXPECT_EQ(Text(button), L"&Connect");
    EXPECT_FALSE(IsWindowEnabled(button));
    // The click disables the button until the state answers, and asks the frame.
    Deliver({{L"bool.update.required", L"0"}, {L"enum.comm.active", L"0"}});
    ASSERT_TRUE(IsWindowEnabled(button));
    SendMessageW(button, BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(button));
    EXPECT_EQ(actions.asked, std::vector<std::wstring>{L"connect"});
  });
}

TEST_F(StatusViewTest, ControlsWaitForTheServiceWhenTheInterfaceRunsApart) {
  Run(kStatusViewTemplate, [&](CStatusFormView& v) {
    const int waiting[] = {IDC_STATUS_PROGRESS, IDC_STATUS_RESTORE, IDC_STATUS_CONNECT, IDC_STATUS_SETTINGS,
                           IDC_STATUS_AUTOSTART, IDC_STATUS_REQUIRE_PASSWORD, IDC_STATUS_REMOTE_ACCESS};
    Deliver({{L"enum.comm.active", L"0"}, {L"bool.runMode.client_server", L"1"}, {L"enum.runMode.connect_state", L"1"}});
    for (int id : waiting) EXPECT_FALSE(IsWindowEnabled(v.GetDlgItem(id))) << id;
    EXPECT_TRUE(IsWindowEnabled(v.GetDlgItem(IDC_STATUS_UPDATE)));
    // Above 2 nothing changes; connected gives every control back.
    Deliver({{L"enum.runMode.connect_state", L"3"}});
    EXPECT_FALSE(IsWindowEnabled(v.GetDlgItem(IDC_STATUS_SETTINGS)));
    Deliver({{L"enum.runMode.connect_state", L"2"}});
    for (int id : waiting) EXPECT_TRUE(IsWindowEnabled(v.GetDlgItem(id))) << id;
    EXPECT_TRUE(v.DisabledControls().empty());
  });
}

TEST_F(StatusViewTest, UpdateButtonAndSecurityStampFollowTheirScores) {
  Run(kStatusViewTemplate, [&](CStatusFormView& v) {
    EXPECT_FALSE(IsWindowVisible(v.GetDlgItem(IDC_STATUS_UPDATE)));
    Deliver({{L"string.version.update", L"9.1"}});
    EXPECT_TRUE(IsWindowVisible(v.GetDlgItem(IDC_STATUS_UPDATE)));
    Deliver({{L"enum.online.status", L"3"}, {L"bool.using.ssl", L"0"}});
    EXPECT_FALSE(IsWindowVisible(v.GetDlgItem(IDC_STATUS_SECURITY_STAMP)));
    Deliver({{L"bool.using.ssl", L"1"}});
    EXPECT_TRUE(IsWindowVisible(v.GetDlgItem(IDC_STATUS_SECURITY_STAMP)));
    Deliver({{L"enum.online.status", L"1"}});
    EXPECT_FALSE(IsWindowVisible(v.GetDlgItem(IDC_STATUS_SECURITY_STAMP)));
  });
}

TEST_F(StatusViewTest, ChartShowsTheQuotaAndTheUploadInProgress) {
  backup.SetQuota({1000, 0, 100, 0, 200});
  Run(kStatusViewTemplate, [&](CStatusFormView& v) {
    // The chart's caption is a line of simple HTML, shown bold rather than as its tags.
    EXPECT_EQ(v.StorageCaption().GetMarkupText(), L"<TextBlock TextWrapping='Wrap'><Bold>Space Usage:</Bold></TextBlock>");
    ASSERT_TRUE(v.HasChart());
    auto value = [&](int slice) { return v.Chart().GetSlices()[static_cast<size_t>(slice)].value; };
    // Pending is hatched over the completed colour.
    const auto* pending =
        dynamic_cast<const Gdiplus::HatchBrush*>(v.Chart().GetSlices()[static_cast<size_t>(v.PendingSlice())].brush.get());
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->GetForegroundColor().GetValue(), 0xFFB0D03Du);
    EXPECT_EQ(pending->GetBackgroundColor().GetValue(), 0xFF74B64Cu);
    EXPECT_EQ(value(v.FreeSlice()), 700);
    EXPECT_EQ(value(v.PendingSlice()), 100);
    EXPECT_EQ(value(v.OtherSlice()), 200);
    // An upload's scores reach the chart through the quota message.
    board.SetStorageStatus(30, 30, 100, 10, 70);
    Deliver({});
    EXPECT_EQ(value(v.CompletedSlice()), 30);
    EXPECT_EQ(value(v.PendingSlice()), 70);
    // Unlimited: no free slice.
    backup.SetQuota({-1, 0, 100, 0, 200});
    PostMessageW(v.GetSafeHwnd(), WM_STATUS_QUOTA_CHANGED, 0, 0);
    Pump();
    EXPECT_FALSE(v.Chart().GetSlices()[static_cast<size_t>(v.FreeSlice())].visible);
    EXPECT_EQ(value(v.FreeSlice()), 0);
  });
}

// Before the server has sent the quota the chart says that it is not known, not that it is 0 bytes.
TEST_F(StatusViewTest, AQuotaNotKnownYetReadsAsNotKnown) {
  SetUIString(L"ui.pie_chart.quota", L"Your Quota");
  Run(kStatusViewTemplate, [&](CStatusFormView& v) {
    ASSERT_TRUE(v.HasChart());
    auto legend = [&] {
      std::wstring shown;
      for (const CPieChartCtrl::LegendText& text : v.Chart().LegendTexts(400, 200)) shown += text.text + L"|";
      return shown;
    };
    EXPECT_EQ(legend(), L"Your Quota|Not known yet|");
    EXPECT_FALSE(v.Chart().GetSlices()[static_cast<size_t>(v.FreeSlice())].visible);
    backup.SetQuota({1000, 0, 100, 0, 200});
    PostMessageW(v.GetSafeHwnd(), WM_STATUS_QUOTA_CHANGED, 0, 0);
    Pump();
    EXPECT_NE(legend().find(L"Your Quota|100%|1000 bytes|"), std::wstring::npos) << Narrow(legend());
  });
}

TEST_F(StatusViewTest, GuestTemplateHasNoRestoreButtonCaptionOrChart) {
  backup.SetQuota({1000, 0, 100, 0, 200});
  Run(kGuestStatusViewTemplate, [&](CStatusFormView& v) {
    EXPECT_EQ(v.GetDlgItem(IDC_STATUS_RESTORE), nullptr);
    EXPECT_EQ(v.GetDlgItem(IDC_STATUS_STORAGE_CAPTION), nullptr);
    EXPECT_EQ(v.GetDlgItem(IDC_STATUS_CHART), nullptr);
    EXPECT_FALSE(v.HasChart());
    PostMessageW(v.GetSafeHwnd(), WM_STATUS_QUOTA_CHANGED, 0, 0);
    Deliver({{L"enum.comm.active", L"2"}, {L"bool.restore.active", L"1"}});
    EXPECT_EQ(Text(v.GetDlgItem(IDC_STATUS_CONNECT)), L"Dis&connect");
    SendMessageW(v.GetDlgItem(IDC_STATUS_SETTINGS), BM_CLICK, 0, 0);
    EXPECT_EQ(actions.asked, std::vector<std::wstring>{L"settings 378"});
  });
}

TEST_F(StatusViewTest, StatusWordsIgnoreCaseAndTheDebugAndLoginWordsAreLocalOnly) {
  Run(kStatusViewTemplate, [&](CStatusFormView& v) {
    v.OnStatusCommand(L"DESKTOP", false);
    v.OnStatusCommand(L"Backup_Settings", false);
    v.OnStatusCommand(L"unknown", true);
    EXPECT_EQ(actions.asked, (std::vector<std::wstring>{L"settings 378", L"settings 325"}));
    actions.asked.clear();
    // From a link or another process: no debug level, no logged-in web session.
    v.OnStatusCommand(L"debug", false);
    v.OnStatusCommand(L"AUTOLOGIN", false);
    EXPECT_TRUE(actions.asked.empty());
    EXPECT_FALSE(m_registry->IsDebug());
    v.OnStatusCommand(L"debug", true);
    EXPECT_TRUE(m_registry->IsDebug());
    v.OnStatusCommand(L"autologin", true);
    EXPECT_EQ(actions.asked, (std::vector<std::wstring>{L"settings 301", L"dashboard"}));
  });
}

TEST_F(StatusViewTest, RequirePasswordStaysOnUnlessThePasswordCheckPasses) {
  m_settings->SetDefaultCheck(true);
  Run(kStatusViewTemplate, [&](CStatusFormView& v) {
    ASSERT_TRUE(Checked(v, IDC_STATUS_REQUIRE_PASSWORD));
    HWND box = v.GetDlgItem(IDC_STATUS_REQUIRE_PASSWORD);
    actions.passwordPasses = false;
    SendMessageW(box, BM_CLICK, 0, 0);  // the user unchecks it, then cancels the password check
    EXPECT_EQ(actions.asked, std::vector<std::wstring>{L"password"});
    EXPECT_TRUE(Checked(v, IDC_STATUS_REQUIRE_PASSWORD));
    EXPECT_TRUE(m_settings->GetDefaultCheck());
    actions.passwordPasses = true;
    SendMessageW(box, BM_CLICK, 0, 0);
    EXPECT_FALSE(Checked(v, IDC_STATUS_REQUIRE_PASSWORD));
    EXPECT_FALSE(m_settings->GetDefaultCheck());
    // Checking it again needs no password.
    SendMessageW(box, BM_CLICK, 0, 0);
    EXPECT_TRUE(m_settings->GetDefaultCheck());
    EXPECT_EQ(actions.asked.size(), 2u);
  });
}

TEST_F(StatusViewTest, PanelLinksReachTheFrameThroughTheView) {
  Run(kStatusViewTemplate, [&](CStatusFormView& v) {
    IStatusPanelHost& host = v;
    host.ShowSettings(422);
    host.OpenDashboard();
    host.ShowLockEditor();
    EXPECT_EQ(host.Scoreboard(), &board);
    EXPECT_EQ(actions.asked, (std::vector<std::wstring>{L"settings 422", L"dashboard", L"locks"}));
  });
}

// The main panel on a real screen with the texts of the built-in table, as the user reads it.
class StatusViewOnScreen : public OnScreen<StatusViewTest> {};

TEST_F(StatusViewOnScreen, ThePanelShowsItsOwnWords) {
  LoadBuiltInStrings();
  std::vector<std::wstring> shown, raw;
  bool saved = false;
  Run(kStatusViewTemplate, [&](CStatusFormView& v) {
    Deliver({{L"enum.comm.active", L"2"}, {L"enum.online.status", L"4"}});
    shown = ShownTexts(v.m_hWnd);
    raw = RawCaptions(v.m_hWnd);
    saved = SaveScreenshot(v.m_hWnd, "MainPanel");
  });
  EXPECT_TRUE(saved);
  EXPECT_EQ(raw, std::vector<std::wstring>{});
  for (const wchar_t* text : {L"Allow me to remotely access my computer", L"<b>Space Usage:</b>", L"&Settings...",
                              L"&Progress...", L"&Restore Progress"})
    EXPECT_TRUE(Shows(shown, text)) << testing::PrintToString(std::wstring(text));
  for (const std::wstring& text : shown)
    for (const wchar_t* standIn : {L"Onlinemask", L"Preamble", L"Storagestatus", L"Remote access"})
      EXPECT_EQ(text.find(standIn), std::wstring::npos) << testing::PrintToString(text);
}

}  // namespace
}  // namespace tarvo::test
