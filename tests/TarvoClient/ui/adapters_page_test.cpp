// The network page inside the settings sheet, as the user and the service engine meet it: the rows
// (the route's adapter first, a placeholder without route), the backup setting each adapter starts
// with, the slider's range, the 3G warning, what leaving the page stores in the copies, and the
// bandwidth controller's notifications as the service receives them (each tick's speed only for the
// current connection, suspensions and resumptions in pairs however the sheet ends).
#include <gtest/gtest.h>

#include <stdexcept>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "UiTestSupport.h"
#include "WindowChecks.h"
#include "config/TarvoClientSettings.h"
#include "ui/AdaptersPanelNew.h"
#include "win_commctrl.h"
#include "win_netadapter.h"

namespace tarvo::test {
namespace {

// What the page's worker finds: the adapters (their usages as enumeration computes them) and the route.
std::vector<CNetworkAdapterInfo> g_pageAdapters;
// The page is given its sources as plain functions, so what they answer lies at namespace scope
// and outlives a test; SetUp empties all three values again.
std::string g_pageRouteId;  // empty: no route
bool g_pageRouteThrows = false;

// Computes the usages on a copy, so the list a test has set up stays as the test wrote it, however
// often the page asks.
std::vector<CNetworkAdapterInfo> PageAdapters() {
  std::vector<CNetworkAdapterInfo> adapters = g_pageAdapters;
  for (CNetworkAdapterInfo& adapter : adapters) adapter.ComputeUsages();
  return adapters;
}

// Gives three outcomes: an exception, no route, or a route of which only the id is filled in. The
// throw is looked at first, so it wins over any id. The id has to match an adapter's with its
// braces, "{c}" and not "c".
bool PageRoute(const std::wstring&, CNetworkAdapterInfo& route) {
  if (g_pageRouteThrows) throw std::runtime_error("no route table");
  if (g_pageRouteId.empty()) return false;
  route.id = g_pageRouteId;
  return true;
}

// From "c" come the id "{c}", the connection id "c" and the name "Card c", which a row then shows
// as "c|Connected|Card c". The product goes into the description, which the rows do not show; it
// matters for products such as "GlobeTrotter" that change the starting setting.
CNetworkAdapterInfo PageAdapter(const std::string& id, const std::string& product, uint32_t medium, bool mobile = false) {
  CNetworkAdapterInfo adapter;
  adapter.id = "{" + id + "}";
  adapter.connectionId = id;
  adapter.name = "Card " + id;
  adapter.description = product;
  adapter.connectionStatus = 2;
  adapter.physicalMedium = medium;
  adapter.isMobileBroadband = mobile;
  return adapter;
}

// The page with a script that runs once the worker's rows are in, and the 3G warning answered.
class ScriptedAdaptersPage : public CAdaptersPanelNew {
 public:
  // Runs once for each page object, from a posted message, so a test builds a new page for each
  // sheet it opens.
  std::function<void(ScriptedAdaptersPage&)> script;
  // Runs inside OnSetActive right after the page's own handling, so a test can act before the list
  // has rows.
  std::function<void(ScriptedAdaptersPage&)> onActive;
  bool warningAnswer = false;
  int warnings = 0;

  // Answers in place of the question to the user, which would hold up the modal sheet, and counts
  // how often the page asked.
  bool ConfirmWirelessBackup() override {
    ++warnings;
    return warningAnswer;
  }
  BOOL OnInitDialog() override {
    BOOL result = CAdaptersPanelNew::OnInitDialog();
    // The script needs at least one row to start. If none comes, this timer steps in after 20
    // seconds instead of leaving the test waiting for ever.
    SetTimer(m_hWnd, kGuard, 20000, nullptr);
    return result;
  }
  BOOL OnSetActive() override {
    BOOL result = CAdaptersPanelNew::OnSetActive();
    if (onActive) onActive(*this);
    return result;
  }
  // Keeps the guard's id from the page's own handler; every other id, such as the 1 that Tick
  // sends, goes on to it.
  void OnTimer(UINT_PTR id) override {
    if (id == kGuard) ::EndDialog(m_hWnd, -2);
    else CAdaptersPanelNew::OnTimer(id);
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kRunScript) {
      if (script) script(*this);
      return 0;
    }
    // The page handles the message first, since this may be the very message that fills the list;
    // the row count is read only afterwards.
    LRESULT result = CAdaptersPanelNew::WindowProc(message, wParam, lParam);
    // The window may be gone once the page has handled the message, so the handle is tested before
    // the list is asked. Asking for the count sends a message to the list and not to the page, so
    // it does not come back into this method.
    if (!m_started && m_hWnd && message != WM_DESTROY && RowCount() > 0) {
      m_started = true;
      // Posted and not called here, so the handler that added the rows has returned before the
      // script presses buttons or ends the sheet.
      PostMessageW(m_hWnd, kRunScript, 0, 0);
    }
    return result;
  }

  HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
  int RowCount() const { return static_cast<int>(SendMessageW(Item(IDC_ADAPTERS_LIST), LVM_GETITEMCOUNT, 0, 0)); }
  // Each row as "name|status|description|image".
  std::vector<std::wstring> Rows() const {
    // Reads the rows back from the control itself, so the tests compare what the list holds. The
    // route's adapter "c" gives "c|Connected|Card c|3", the last number being the image's index.
    std::vector<std::wstring> rows;
    for (int row = 0; row < RowCount(); ++row) {
      std::wstring text;
      for (int column = 0; column < 3; ++column) {
        wchar_t cell[128] = {};
        // The control copies the text into the cell's buffer, at most 127 characters and the
        // terminating zero. The column goes in the item as the subitem, the row as the message's
        // parameter.
        LVITEMW item{LVIF_TEXT, row, column, 0, 0, cell, 128};
        SendMessageW(Item(IDC_ADAPTERS_LIST), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
        text += std::wstring(cell) + L"|";
      }
      LVITEMW image{LVIF_IMAGE, row, 0, 0, 0, nullptr, 0};
      // Unlike the text message above, this one takes the row from the item itself, so its first
      // parameter stays 0.
      SendMessageW(Item(IDC_ADAPTERS_LIST), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&image));
      rows.push_back(text + std::to_wstring(image.iImage));
    }
    return rows;
  }
  bool Shown(int id) const { return IsWindowVisible(Item(id)) != FALSE; }
  bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
  bool Checked(int id) const { return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  // The radio button shown checked: 0, 1 or 2; -1 for none or several.
  int CheckedSetting() const {
    // Counts on the three buttons having consecutive ids from IDC_ADAPTERS_BACKUP on: Backup is 0,
    // Suspend 1 and "Do not use" 2, the same numbers as an item's backupSetting. Two checked
    // buttons give -1, so a broken radio group does not pass for its last button.
    int found = -1, count = 0;
    for (int setting = 0; setting < 3; ++setting)
      if (Checked(IDC_ADAPTERS_BACKUP + setting)) found = setting, ++count;
    return count == 1 ? found : -1;
  }
  // Serves only for queries without parameters, such as the position and the range's ends.
  LRESULT Slider(UINT message) const { return SendMessageW(Item(IDC_ADAPTERS_SLIDER), message, 0, 0); }
  // Works off the list's pending events after the selection, so that a caller can read the chosen
  // row's controls at once.
  void Choose(int row) {
    platform::ui::test::SelectListViewRowsAsUser(Item(IDC_ADAPTERS_LIST), {row});
    platform::ui::test::ProcessListViewEvents();
  }
  // Sends the page's timer message directly: the tick has been handled when this returns, and no
  // test has to wait for a real one.
  void Tick() { SendMessageW(m_hWnd, WM_TIMER, 1, 0); }
  void Press(int id) { platform::ui::test::Click(Item(id)); }
  // OK and Cancel belong to the sheet, which is the page's parent, so they are looked up there.
  void EndSheet(int button) { platform::ui::test::Click(::GetDlgItem(GetParent(m_hWnd), button)); }

 private:
  static constexpr UINT kRunScript = WM_APP + 79;
  // Has to differ from the page's timer id 1, or the guard would swallow the page's ticks.
  static constexpr UINT_PTR kGuard = 4243;
  bool m_started = false;
};

class AdaptersPageTest : public UiTest {
 protected:
  // The base class comes first because the settings used below are its own. The board has its
  // recorder and its service peer before it starts, and is running before the client engine is
  // pointed at it.
  void SetUp() override {
    UiTest::SetUp();
    m_registry = std::make_unique<TarvoClientSettings>(false);
    m_registry->Init();
    g_pageAdapters.clear();
    g_pageRouteId.clear();
    g_pageRouteThrows = false;
    CAdaptersPanelNew::SetAdapterSourceForTests(&PageAdapters, &PageRoute);
    // The first value, 500, is the upload speed: it gives the slider its maximum for adapters that
    // are not mobile and the normal speed of a row with nothing stored.
    m_settings->SetAccountBandwidth(500, 2000);
    m_board.Subscribe(&m_recorder);
    m_board.SetRemoteScoreboard(&m_service);
    ASSERT_TRUE(m_board.Start());
    SetClientEngineScoreboard(&m_board);
    CSettingsSheet::SetStartPage(109);
  }
  // The engine lets go of the board before the board stops, and the board lets go of the service
  // peer while that still exists: m_service is declared after m_board and so is destroyed before
  // it.
  void TearDown() override {
    SetClientEngineScoreboard(nullptr);
    m_board.Stop();
    m_board.SetRemoteScoreboard(nullptr);
    // Null for both sources returns the page to the system's own adapters and routes, so later
    // tests do not get this file's lists.
    CAdaptersPanelNew::SetAdapterSourceForTests(nullptr, nullptr);
    m_registry.reset();
    CSettingsSheet::SetStartPage(109);
    UiTest::TearDown();
  }
  INT_PTR RunSheet(ScriptedAdaptersPage& page) {
    // The sheet gets the addresses of the fixture's configurations, so a test can read after
    // DoModal what OK stored there. The page stays the caller's and its members can be read once
    // the sheet has closed.
    CSettingsSheet sheet(L"Tarvo", nullptr, {m_settings.get(), &m_backup, &m_network, {}}, {nullptr, nullptr, &page, nullptr, {}});
    return sheet.DoModal();
  }
  // The bandwidth notifications the service received: "suspend", "resume" and "speed=<bytes>".
  std::vector<std::wstring> ServiceHeard() {
    // Waits for the board to deliver what is still under way; without this a notification sent
    // just before the sheet closed could be missed.
    EXPECT_TRUE(m_recorder.Sync(m_board));
    std::vector<std::wstring> heard;
    for (const CScoreboardNotification& envelope : m_service.Notifications()) {
      if (envelope.GetName() == L"BandwidthControllerSuspend") heard.push_back(L"suspend");
      if (envelope.GetName() == L"BandwidthControllerResume") heard.push_back(L"resume");
      if (envelope.GetName() == L"BandwidthControllerSetSpeedLimit") {
        CScoreboardParameterList list;
        envelope.GetObject(list);
        heard.push_back(L"speed=" + std::to_wstring(list.GetInt(L"speed")));
      }
    }
    // Emptied so that each call reports only what came since the last one. A test can therefore
    // also call this just to throw away earlier notifications.
    m_service.Clear();
    return heard;
  }
  // The id needs its braces, as in "{w}", to match an adapter's. The speed is in KB/s; the fields
  // not set here keep the item's defaults.
  CNetworkConfigurationItem StoredItem(const std::wstring& id, int backupSetting, int speed) {
    CNetworkConfigurationItem item;
    item.adapterUuid = id;
    item.backupSetting = backupSetting;
    item.outboundSpeed = speed;
    return item;
  }

  std::unique_ptr<TarvoClientSettings> m_registry;
  CTarvoBackupConfiguration m_backup;
  CNetworkConfiguration m_network;
  CTarvoScoreboard m_board{"adapters"};
  ScoreRecorder m_recorder;
  PeerRecorder m_service;
};

TEST_F(AdaptersPageTest, WithoutARouteOnePlaceholderRowEditsTheAgentWideSettings) {
  // The system's adapters (one interface in the folder) and routes: the server's host is reached over
  // loopback, which is no adapter, so there is no route adapter.
  CAdaptersPanelNew::SetAdapterSourceForTests(nullptr, nullptr);
  CIpHelper ipHelper;
  WriteFileBytes("net/eth9/ifindex", "9\n");
  WriteFileBytes("net/eth9/operstate", "up\n");
  // Points the interface lookup at the folder written above; it is set back as soon as the sheet
  // has closed, before the checks.
  platform::test::SetNetworkInterfaceFolder(Posix("net"));
  m_settings->SetCluster(L"example.net", L"127.0.0.1");
  m_settings->SetProxyType(4);
  m_settings->SetProxyAuth(false);
  m_settings->SetProxyUsername(L"left over");
  // Starts the agent-wide setting on 0, Backup, so that the 1 found after OK can only come from
  // pressing Suspend.
  m_settings->SetLimitedBackupOverride(0);
  ScriptedAdaptersPage page;
  std::vector<std::wstring> rows;
  // The starting values are the opposite of what is expected, so the checks fail if the script
  // never ran.
  bool enabled = false, doNotUse = true;
  int setting = -1;
  std::wstring label, status;
  std::vector<std::wstring> shown, raw;
  page.script = [&](ScriptedAdaptersPage& p) {
    rows = p.Rows();
    enabled = IsWindowEnabled(p.m_hWnd) != FALSE;
    status = TextOf(p.Item(IDC_ADAPTERS_STATUS));
    doNotUse = p.Shown(IDC_ADAPTERS_DO_NOT_USE);
    label = TextOf(p.Item(IDC_ADAPTERS_PROXY_LABEL));
    shown = ShownTexts(p.m_hWnd);
    raw = RawCaptions(p.m_hWnd, false);
    p.Press(IDC_ADAPTERS_SUSPEND);
    setting = p.CheckedSetting();
    p.EndSheet(IDOK);
  };
  EXPECT_EQ(RunSheet(page), IDOK);
  platform::test::SetNetworkInterfaceFolder("");
  // Every caption of the template shows its text, the group boxes' titles too.
  EXPECT_EQ(raw, std::vector<std::wstring>{});
  for (const wchar_t* caption : {L"Connection Usage", L"Proxy Settings", L"Speed Control", L"Backup", L"Change Proxy"})
    EXPECT_TRUE(Shows(shown, caption)) << testing::PrintToString(std::wstring(caption));
  // The placeholder has an image of its own, 4, and the status "Active" where a real adapter shows
  // "Connected".
  EXPECT_EQ(rows, std::vector<std::wstring>{L"Network Adapter|Active|Current Network Adapter|4"});
  EXPECT_TRUE(enabled);
  EXPECT_EQ(status, L"");
  EXPECT_FALSE(doNotUse);
  EXPECT_EQ(label, L"HTTP defined");
  EXPECT_EQ(setting, 1);
  // Leaving the page wrote the agent-wide settings and no adapter's item.
  EXPECT_TRUE(m_network.GetItems().empty());
  EXPECT_EQ(m_settings->GetString(L"limited_backup_override"), L"1");
  EXPECT_EQ(m_settings->GetString(L"proxy_username"), L"");  // no authentication: no user kept
  EXPECT_EQ(m_settings->GetString(L"proxy_type"), L"4");
}

TEST_F(AdaptersPageTest, AFailedEnumerationStillEnablesThePageOnThePlaceholder) {
  // The exception leaves the route lookup while the sheet is open. The page has to end up just as
  // it does without a route, enabled and with one row, or the user could not reach the agent-wide
  // settings.
  g_pageRouteThrows = true;
  ScriptedAdaptersPage page;
  std::vector<std::wstring> rows;
  bool enabled = false;
  page.script = [&](ScriptedAdaptersPage& p) {
    rows = p.Rows();
    enabled = IsWindowEnabled(p.m_hWnd) != FALSE;
    p.EndSheet(IDCANCEL);
  };
  EXPECT_EQ(RunSheet(page), IDCANCEL);
  EXPECT_EQ(rows, std::vector<std::wstring>{L"Network Adapter|Active|Current Network Adapter|4"});
  EXPECT_TRUE(enabled);
}

TEST_F(AdaptersPageTest, TheRoutesAdapterComesFirstTheOthersReversedEachWithItsStartingSetting) {
  // In this order a, b, c, w, m, x with c as the route, the rows become c, then x, m, w, b, a. The
  // products and media are picked so that each reason for a starting setting has its own adapter.
  g_pageAdapters = {PageAdapter("a", "Intel Gigabit", 0), PageAdapter("b", "GlobeTrotter HSDPA", 0),
                    PageAdapter("c", "Realtek", 0), PageAdapter("w", "Wireless LAN", 9),
                    PageAdapter("m", "Mobile Card", 0, true), PageAdapter("x", "WWAN", 8)};
  g_pageRouteId = "{c}";
  // Medium 9 alone does not explain this row's setting: the 2 stored here does, and the test
  // expects it at w's place, the fourth row.
  m_network.SetItem(StoredItem(L"{w}", 2, 300));
  ScriptedAdaptersPage page;
  std::vector<std::wstring> rows;
  std::vector<int> settings;
  page.script = [&](ScriptedAdaptersPage& p) {
    rows = p.Rows();
    for (int row = 0; row < p.RowCount(); ++row) {
      p.Choose(row);
      settings.push_back(p.CheckedSetting());
    }
    p.EndSheet(IDCANCEL);
  };
  RunSheet(page);
  // The route's adapter has image 3, the wireless and mobile ones 1, the rest 0. Adapter b starts
  // on Suspend for its product's name, yet keeps image 0, since its medium is 0 and it is not
  // flagged as mobile.
  EXPECT_EQ(rows, (std::vector<std::wstring>{L"c|Connected|Card c|3", L"x|Connected|Card x|1", L"m|Connected|Card m|1",
                                             L"w|Connected|Card w|1", L"b|Connected|Card b|0", L"a|Connected|Card a|0"}));
  // Mobile broadband, medium 8 and "GlobeTrotter" start on Suspend; a stored item's setting wins.
  EXPECT_EQ(settings, (std::vector<int>{0, 1, 1, 2, 1, 0}));
}

TEST_F(AdaptersPageTest, TheSliderRunsFromTenToTheMaximumAndMobileRowsHaveNoFastestSpeed) {
  g_pageAdapters = {PageAdapter("m", "Mobile Card", 0, true), PageAdapter("e", "Ethernet", 0)};
  g_pageRouteId = "{e}";
  // A negative stored speed stands for none and gives the maximum: -1 becomes 500, and -7 on a
  // mobile row 100. Others are held within the range, so 800 becomes 500, 5 and 0 become 10, while
  // 250 and 40 stay.
  struct Case {
    int stored;
    bool mobile;
    LRESULT position, maximum;
  } cases[] = {{-1, false, 500, 500}, {800, false, 500, 500}, {5, false, 10, 500}, {0, false, 10, 500},
               {250, false, 250, 500}, {-7, true, 100, 100},  {150, true, 100, 100}, {40, true, 40, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << " " << c.mobile);
    CNetworkConfigurationItem item = StoredItem(c.mobile ? L"{m}" : L"{e}", 0, c.stored);
    // Switched on for mobile rows too, so the checks below show that leaving such a row turns it
    // off and puts 0 and 28800 in place of the stored times.
    item.speedBoostEnable = true;
    item.speedBoostStart = 3600;
    item.speedBoostEnd = 7200;
    m_network.SetItem(item);
    ScriptedAdaptersPage page;
    LRESULT position = 0, minimum = 0, maximum = 0;
    bool fastest = true, fastestEnabled = true;
    page.script = [&](ScriptedAdaptersPage& p) {
      // The Ethernet adapter carries the route and is row 0, so the mobile one is row 1.
      p.Choose(c.mobile ? 1 : 0);
      position = p.Slider(TBM_GETPOS);
      minimum = p.Slider(TBM_GETRANGEMIN);
      maximum = p.Slider(TBM_GETRANGEMAX);
      fastest = p.Checked(IDC_ADAPTERS_FASTEST);
      fastestEnabled = p.Enabled(IDC_ADAPTERS_FASTEST);
      p.Choose(c.mobile ? 0 : 1);  // leaving the row keeps what it shows
      p.EndSheet(IDOK);
    };
    RunSheet(page);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(minimum, 10);
    EXPECT_EQ(maximum, c.maximum);
    EXPECT_EQ(fastest, !c.mobile);
    EXPECT_EQ(fastestEnabled, !c.mobile);
    CNetworkConfigurationItem stored;
    ASSERT_TRUE(m_network.FindItem(item.adapterUuid, stored));
    // The corrected speed is what gets stored, not the original one: an item that held 800 holds
    // 500 after OK.
    EXPECT_EQ(stored.outboundSpeed, c.position);
    EXPECT_EQ(stored.speedBoostEnable, !c.mobile);
    EXPECT_EQ(stored.speedBoostStart, c.mobile ? 0 : 3600);
    EXPECT_EQ(stored.speedBoostEnd, c.mobile ? 28800 : 7200);
  }
}

TEST_F(AdaptersPageTest, TheThreeGWarningGuardsOnlyBackupOnMobileBroadband) {
  g_pageAdapters = {PageAdapter("m", "Mobile Card", 0, true), PageAdapter("e", "Ethernet", 0)};
  g_pageRouteId = "{e}";
  // Row 1 is the mobile adapter, which starts on Suspend. That is why a "No" ends on 1 and a "Yes"
  // on 0, and why a press that asks nothing must leave the count at 0.
  struct Case {
    bool warningSetting;
    int row, button;
    bool answer;
    int warnings, setting;
  } cases[] = {
      {true, 1, IDC_ADAPTERS_BACKUP, false, 1, 1},    // "No" keeps Suspend
      {true, 1, IDC_ADAPTERS_BACKUP, true, 1, 0},     // "Yes" backs up
      {false, 1, IDC_ADAPTERS_BACKUP, false, 0, 0},   // the warning is switched off
      {true, 1, IDC_ADAPTERS_DO_NOT_USE, false, 0, 2},
      {true, 0, IDC_ADAPTERS_BACKUP, false, 0, 0},    // not mobile broadband
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.warningSetting << c.row << c.button << c.answer);
    m_settings->SetBool(L"3g_warning", c.warningSetting);
    ScriptedAdaptersPage page;
    page.warningAnswer = c.answer;
    int shown = -1;
    bool speedGroup = false;
    page.script = [&](ScriptedAdaptersPage& p) {
      p.Choose(c.row);
      p.Press(c.button);
      shown = p.CheckedSetting();
      speedGroup = p.Shown(IDC_ADAPTERS_SLIDER);
      // Cancel stores nothing, so each case finds the mobile row on its starting setting again.
      p.EndSheet(IDCANCEL);
    };
    RunSheet(page);
    EXPECT_EQ(page.warnings, c.warnings);
    EXPECT_EQ(shown, c.setting);
    EXPECT_EQ(speedGroup, c.setting != 2);  // "Do not use Connection" hides the speed controls
  }
}

TEST_F(AdaptersPageTest, TheLiveSpeedGoesOutOnlyForTheCurrentRowAndSuspendAndResumeStayPaired) {
  g_pageAdapters = {PageAdapter("a", "Ethernet", 0), PageAdapter("c", "Current", 0)};
  g_pageRouteId = "{c}";
  for (int button : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(button);
    // Replaces the whole list on each pass: OK stores the speed 77 and "Do not use", and the
    // second pass has to start from 120 and Backup again.
    m_network.SetItems({StoredItem(L"{c}", 0, 120)});
    // Drops what the service heard before this sheet, so the list compared below belongs to one
    // sheet alone.
    ServiceHeard();
    ScriptedAdaptersPage page;
    page.onActive = [](ScriptedAdaptersPage& p) { p.Tick(); };  // before any row is shown: nothing to try out
    page.script = [&](ScriptedAdaptersPage& p) {
      p.Tick();  // the current row, as loaded
      platform::ui::test::SetTrackbarPositionAsUser(p.Item(IDC_ADAPTERS_SLIDER), 77);
      p.Tick();
      p.Choose(1);
      p.Tick();  // another adapter's row
      p.Choose(0);
      p.Press(IDC_ADAPTERS_DO_NOT_USE);
      p.Tick();  // the current row, not to be used
      p.EndSheet(button);
    };
    RunSheet(page);
    // Speeds go out in bytes: 120 * 1024 is 122880 and 77 * 1024 is 78848. Five ticks give only
    // two speeds, as the one before the rows, the one on the other row and the one on "Do not use"
    // send none.
    EXPECT_EQ(ServiceHeard(), (std::vector<std::wstring>{L"suspend", L"speed=122880", L"speed=78848", L"resume"}));
  }
}

// The label under "Select normal speed:" shows the live rate in debug mode; otherwise it tells the
// normal speed the slider chooses, from the row's stored speed to each move of the user's.
TEST_F(AdaptersPageTest, TheUsageBarNeverGoesBelowTenAndItsLabelShowsTheLiveRateInDebugModeElseTheChosenSpeed) {
  g_pageAdapters = {PageAdapter("c", "Current", 0)};
  g_pageRouteId = "{c}";
  m_network.SetItems({StoredItem(L"{c}", 0, 120)});
  // Given in bytes, so the label reads "5 KB/s". It lies below 10 on purpose: the bar must then
  // stand at 10 while the label still tells the true rate.
  m_board.SetOutboundSocketUsage(5 * 1024);
  // The usage must have gone through the board before the page asks for it on its tick.
  ASSERT_TRUE(m_recorder.Sync(m_board));
  for (int debug : {0, 1}) {
    m_registry->SetDebug(debug);
    ScriptedAdaptersPage page;
    LRESULT bar = 0;
    std::wstring loaded, ticked, moved;
    page.script = [&](ScriptedAdaptersPage& p) {
      loaded = TextOf(p.Item(IDC_ADAPTERS_USAGE_TEXT));
      p.Tick();
      bar = SendMessageW(p.Item(IDC_ADAPTERS_USAGE_BAR), PBM_GETPOS, 0, 0);
      ticked = TextOf(p.Item(IDC_ADAPTERS_USAGE_TEXT));
      platform::ui::test::SetTrackbarPositionAsUser(p.Item(IDC_ADAPTERS_SLIDER), 300);
      moved = TextOf(p.Item(IDC_ADAPTERS_USAGE_TEXT));
      p.EndSheet(IDCANCEL);
    };
    RunSheet(page);
    EXPECT_EQ(bar, 10);
    // The label as first loaded is checked only without debug mode, where it comes from the stored
    // speed. In debug mode moving the slider to 300 must leave the live rate standing.
    if (debug) {
      EXPECT_EQ(ticked, L"5 KB/s");
      EXPECT_EQ(moved, L"5 KB/s");
    } else {
      EXPECT_EQ(loaded, L"120 KB/s");
      EXPECT_EQ(ticked, L"120 KB/s");
      EXPECT_EQ(moved, L"300 KB/s");
    }
  }
  m_registry->SetDebug(0);
}

TEST_F(AdaptersPageTest, LeavingThePageStoresEveryRowCancelDropsIt) {
  g_pageAdapters = {PageAdapter("a", "Ethernet", 0), PageAdapter("c", "Current", 0)};
  g_pageRouteId = "{c}";
  CNetworkConfigurationItem stored = StoredItem(L"{a}", 0, 200);
  stored.proxyType = 4;
  stored.proxyServer = L"proxy.example";
  stored.proxyPort = 3128;
  stored.proxyUser = L"user";
  stored.proxyPassword = L"secret";  // without authentication neither is kept
  m_network.SetItem(stored);
  // Cancel goes first because it must leave the stored item untouched; OK then works on that same
  // item and changes it.
  for (int button : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(button);
    ScriptedAdaptersPage page;
    std::wstring label;
    page.script = [&](ScriptedAdaptersPage& p) {
      p.Choose(1);
      label = TextOf(p.Item(IDC_ADAPTERS_PROXY_LABEL));
      // Row 1 is adapter a, since c carries the route. Only a is edited, but OK is expected to
      // store an item for c as well.
      p.Press(IDC_ADAPTERS_SUSPEND);
      p.EndSheet(button);
    };
    RunSheet(page);
    EXPECT_EQ(label, L"HTTP defined");
    std::vector<CNetworkConfigurationItem> items = m_network.GetItems();
    if (button == IDCANCEL) {
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].proxyUser, L"user");
      continue;
    }
    ASSERT_EQ(items.size(), 2u);
    CNetworkConfigurationItem a, c;
    ASSERT_TRUE(m_network.FindItem(L"{a}", a));
    ASSERT_TRUE(m_network.FindItem(L"{c}", c));
    EXPECT_EQ(a.backupSetting, 1);
    EXPECT_EQ(a.proxyServer, L"proxy.example");
    EXPECT_EQ(a.proxyPort, 3128);
    EXPECT_EQ(a.proxyUser, L"");
    EXPECT_EQ(a.proxyPassword, L"");
    // Adapter c had no item before, so these are the values of a row without proxy settings of its
    // own.
    EXPECT_EQ(c.proxyType, 999);
    EXPECT_EQ(c.proxyPort, -1);
  }
}

// The page on a real screen with the texts of the built-in table, as the user reads it in the sheet.
class AdaptersPageOnScreen : public OnScreen<AdaptersPageTest> {};

TEST_F(AdaptersPageOnScreen, ThePageShowsItsOwnWords) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  LoadBuiltInStrings();
  g_pageAdapters = {PageAdapter("a", "Intel Gigabit", 0), PageAdapter("w", "Wireless LAN", 9)};
  g_pageRouteId = "{a}";
  ScriptedAdaptersPage page;
  std::vector<std::wstring> shown, raw;
  std::wstring chosen;
  page.script = [&](ScriptedAdaptersPage& p) {
    HWND list = p.GetDlgItem(IDC_ADAPTERS_LIST);
    // The script starts with the first row, and the second may still be coming; this gives the
    // list up to 100 rounds of events to fill.
    for (int i = 0; i < 100 && SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) < 2; ++i) platform::ui::ProcessEvents(20);
    shown = ShownTexts(p.m_hWnd);
    chosen = TextOf(p.GetDlgItem(IDC_ADAPTERS_USAGE_TEXT));
    raw = RawCaptions(p.m_hWnd, false);
    // Once loaded the status line tells nothing: it shows the page's ground, as the strip above it does.
    HWND status = p.GetDlgItem(IDC_ADAPTERS_STATUS);
    RECT line{};
    GetWindowRect(status, &line);
    POINT corners[2] = {{line.left, line.top}, {line.right, line.bottom}};
    ScreenToClient(p.m_hWnd, &corners[0]);
    ScreenToClient(p.m_hWnd, &corners[1]);
    // The ground is taken from the strip as wide as the status line, from the page's top edge down
    // to the line; the corners were turned into the page's coordinates for this.
    const COLORREF ground = platform::ui::test::ShownColour(p.m_hWnd, {corners[0].x, 0, corners[1].x, corners[0].y});
    // The repaint of the emptied line may still be on its way to the screen of a loaded machine.
    COLORREF strip = CLR_INVALID;
    // The first look is taken without waiting, and further ones only while the colours differ, 20
    // at most. A line that is never repainted still fails below.
    for (int i = 0; i < 20 && strip != ground; ++i) {
      if (i) platform::ui::ProcessEvents(100);
      strip = platform::ui::test::ShownColour(p.m_hWnd, {corners[0].x, corners[0].y, corners[1].x, corners[1].y});
    }
    // Without this, two failed readings would count as the same colour and the next check would
    // pass on nothing.
    EXPECT_NE(strip, CLR_INVALID);
    EXPECT_EQ(strip, ground) << "the empty status line stands out from the page";
    // Looks at the whole sheet, the page's parent, so its buttons and frame are checked together
    // with the page.
    ExpectProgramWindowLooksRight(GetParent(p.m_hWnd), "NetworkPage");
    p.EndSheet(IDCANCEL);
  };
  EXPECT_EQ(RunSheet(page), IDCANCEL);
  EXPECT_EQ(raw, std::vector<std::wstring>{});
  EXPECT_EQ(chosen, L"500 KB/s");  // the normal speed, the account's upload speed, under its label
  for (const wchar_t* text : {L"Connection Usage", L"Proxy Settings", L"Speed Control", L"Suspend Backup",
                              L"Do not use Connection", L"Change Proxy", L"Select normal speed:"})
    EXPECT_TRUE(Shows(shown, text)) << testing::PrintToString(std::wstring(text));
}

}  // namespace
}  // namespace tarvo::test
