// What the main frame's tests share: the frame's brand, the agent's settings, the real client scoreboard
// with its delivery thread (and a recorder subscribed to it), a host that records what the frame asks of
// the engines, a recording tray backend, the popups as the frame queues them, and a pump for the
// window's queued messages.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "Core/Shutdown.h"
#include "UiTestSupport.h"
#include "XDisplay.h"
#include "config/TarvoClientSettings.h"
#include "frame/MainFrame.h"
#include "win_framewindow.h"
#include "win_prompt.h"

namespace tarvo::test {

// What the tray backend was told, kept by the test (the backend belongs to the frame's tray icon).
struct TrayRecord {
  int made = 0;
  bool shown = false;
  bool removed = false;
  HICON icon = nullptr;
  std::wstring tooltip;
  std::vector<std::wstring> tooltips;  // every tooltip set, in order
  int animationsStarted = 0;
  bool animating = false;
};

class RecordingTray : public platform::ui::ITrayBackend {
 public:
  explicit RecordingTray(TrayRecord& record) : m_record(record) { ++m_record.made; }
  bool Show(HICON icon, const std::wstring& tooltip) override {
    m_record.shown = true;
    m_record.icon = icon;
    SetTooltip(tooltip);
    return true;
  }
  void SetIcon(HICON icon) override {
    m_record.animating = false;
    m_record.icon = icon;
  }
  void SetTooltip(const std::wstring& tooltip) override {
    m_record.tooltip = tooltip;
    m_record.tooltips.push_back(tooltip);
  }
  void StartAnimation(const std::vector<HICON>& frames, UINT) override {
    if (frames.empty()) return;
    ++m_record.animationsStarted;
    m_record.animating = true;
  }
  void StopAnimation() override { m_record.animating = false; }
  void Remove() override { m_record.removed = true; }

 private:
  TrayRecord& m_record;
};

// The engines' side as the frame sees it, recording its calls.
class RecordingHost : public IMainFrameHost {
 public:
  explicit RecordingHost(CTarvoScoreboard* board) : board(board) {}
  CTarvoScoreboard* ClientScoreboard() override { return board; }
  bool IsService() override { return service; }
  void IncludeBackupFolder(const std::wstring& folder) override { included.push_back(folder); }
  void RestartAgent(bool elevated) override { restarts.push_back(elevated); }
  void ShellChangeNotify(uint32_t eventId, uint32_t, const std::wstring& path) override {
    shellNotified.push_back(std::to_wstring(eventId) + L":" + path);
  }
  bool ShowSettings(int page, bool) override {
    settingsPages.push_back(page);
    return reconnectAfterSettings;
  }
  bool CancelFileTransfer(const std::wstring& file) override {
    cancelled.push_back(file);
    return true;
  }
  void RunAccountUpgradeSteps() override { ++upgradeSteps; }
  void RunCommandVerb(const std::wstring& uri) override { verbs.push_back(uri); }
  bool CheckForUpdate(HWND) override {
    ++updateChecks;
    return updateRequired;
  }
  void RegisterOfficeCloudStorage(bool force) override { officeRegistrations.push_back(force); }
  void CloseRestoreWindowsWhenOffline(bool online) override { restoreCloses.push_back(online); }
  bool TakeProxyHelpRequest() override { return std::exchange(proxyHelpRequested, false); }
  void WakeCommunications() override { ++wakeUps; }
  bool ShowTrayMenu(HWND, const std::map<int, HBITMAP>& bitmaps, const std::vector<std::wstring>& recentFiles) override {
    menus.push_back(recentFiles);
    menuBitmaps = bitmaps;
    return menuBuilt;
  }
  UINT DefaultMenuCommand() override { return defaultCommand; }
  void RunMenuCommand(UINT id) override { menuCommands.push_back(id); }
  void SetRestartRegistration(bool registered) override { restartRegistrations.push_back(registered); }
  UINT StatusViewTemplate() override { return statusTemplate; }
  void RequestStorageInfo(bool force) override { storageRequests.push_back(force); }
  void IncludeDocumentsWhenNoFolder() override { ++documentsIncludes; }

  CTarvoScoreboard* board;
  UINT statusTemplate = kStatusViewTemplate;
  std::vector<bool> storageRequests;
  int documentsIncludes = 0;
  bool service = false;
  std::vector<std::wstring> included;
  std::vector<bool> restarts;
  std::vector<std::wstring> shellNotified;
  std::vector<int> settingsPages;
  bool reconnectAfterSettings = false;  // the sheet ends with OK and a changed connection setting
  std::vector<std::wstring> cancelled;
  std::vector<std::wstring> verbs;
  int updateChecks = 0;
  bool updateRequired = false;
  std::vector<bool> officeRegistrations;
  std::vector<bool> restoreCloses;
  bool proxyHelpRequested = false;
  int upgradeSteps = 0;
  int wakeUps = 0;
  std::vector<std::vector<std::wstring>> menus;  // each tray menu shown, with its recent files
  std::map<int, HBITMAP> menuBitmaps;            // the item bitmaps the last one was given
  bool menuBuilt = true;
  UINT defaultCommand = 0;
  std::vector<UINT> menuCommands;
  std::vector<bool> restartRegistrations;
};

// A message box's user: records the text and caption and presses OK (or the answer set).
class RecordingPrompt : public platform::IPrompt {
 public:
  int ShowMessageBox(HWND, const std::wstring& text, const std::wstring& caption, UINT) override {
    texts.push_back(text);
    captions.push_back(caption);
    return answer;
  }
  std::vector<std::wstring> texts, captions;
  int answer = IDOK;
};

// One popup as the frame queued it.
struct SeenPopup {
  std::wstring text, linkText, image, clickTarget;
  int duration = 0;
  int kind = 0;
  bool setsClickTarget = false;
};

class FrameTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ResetShutdownForTests();
    platform::test::SetStringResource(nullptr, 2, L"Frame.brand");
    ASSERT_TRUE(m_brand->LoadBrand());
    m_registry = std::make_unique<TarvoClientSettings>(false);
    m_registry->Init();
    for (const auto& [key, text] : kFrameEnglish) SetUIString(key, text);
    m_settings->SetDesktopName(L"desk7");
    CTrayIcon::SetBackendFactoryForTests([this](HWND, UINT, UINT) -> std::unique_ptr<platform::ui::ITrayBackend> {
      if (!trayAvailable) return nullptr;
      return std::make_unique<RecordingTray>(tray);
    });
    CMainFrame::ResetLastOnlineStatusForTests();
    board.Subscribe(&recorder);
    ASSERT_TRUE(board.Start());
  }
  void TearDown() override {
    frame.reset();
    board.Unsubscribe(&recorder);
    board.Stop();
    CTrayIcon::SetBackendFactoryForTests(nullptr);
    TimeTool::SetClockForTests(nullptr);
    for (const char* name : {"FRAME_BRAND_NO_TRAY", "FRAME_BRAND_NO_ALERT", "FRAME_BRAND_NO_FRAMES", "FRAME_BRAND_SUPPORT"})
      unsetenv(name);
    m_registry.reset();
    ResetShutdownForTests();
    UiTest::TearDown();
  }

  // Makes and creates the frame; the popups it queues are recorded from the start.
  void MakeFrame() {
    frame = std::make_unique<CMainFrame>(&host);
    frame->SetPopupObserverForTests([this](const CQueuedPopup& queued) {
      popups.push_back({queued.record->text, queued.record->linkText, queued.record->image, queued.clickTarget,
                        queued.record->duration, queued.record->kind, queued.setsClickTarget});
    });
    ASSERT_TRUE(frame->Create());
  }

  // Sets the score, waits for the scoreboard's pass, and hands the frame the copy of it that the
  // subscriber posts (message 1130).
  void Deliver(const std::wstring& key, const std::wstring& value) {
    board.SetScore(key, value, false);
    // After the two rounds every subscriber had the change: the frame has posted its copy to itself.
    ASSERT_TRUE(recorder.Sync(board));
    platform::ui::ProcessEvents(0);
  }
  void SetScores(const std::vector<std::pair<std::wstring, std::wstring>>& scores) {
    for (const auto& [key, value] : scores) board.SetScore(key, value, false);
    ASSERT_TRUE(recorder.Sync(board));
  }

  // Delivers the window's queued messages until the condition holds; false after 10 s.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      platform::ui::ProcessEvents(20);
    }
    return true;
  }

  // The notifications of that name the scoreboard delivered, as their parameter lists.
  std::vector<CScoreboardParameterList> Notified(const std::wstring& name) {
    std::vector<CScoreboardParameterList> found;
    EXPECT_TRUE(recorder.Sync(board));
    for (const CScoreboardNotification& envelope : recorder.Notifications()) {
      if (envelope.GetName() != name) continue;
      CScoreboardParameterList list;
      envelope.GetObject(list);
      found.push_back(list);
    }
    return found;
  }

  // The English texts of the frame's keys (the built-in table holds placeholders for some).
  static inline const std::vector<std::pair<std::wstring, std::wstring>> kFrameEnglish = {
      {L"ui.main.plaintext.agentdisconnected", L"Agent disconnected"},
      {L"ui.main.plaintext.connecting", L"%machine% connecting..."},
      {L"ui.main.plaintext.authenticating", L"%machine% authenticating..."},
      {L"ui.main.plaintext.onlinemask", L"%machine% logged in"},
      {L"ui.main.plaintext.retryconnect", L"Agent waiting to retry connection..."},
      {L"ui.main.plaintext.not_enough_space", L"Disconnected: Not enough free disk space"},
      {L"ui.main.plaintext.disabled", L"Disconnected: Current connection is disabled"},
      {L"ui.main.plaintext.sharingdisabled", L"Desktop access disabled"},
      {L"ui.main.update.tooltip", L"Software Update Required"},
      {L"ui.main.update.message_comp", L"Version %version% was installed."},
      {L"ui.main.store.alert_tooltip", L"An alert has been issued regarding your backup."},
      {L"ui.main.restore.tooltip", L"Restore: %bytes% (%time%) remaining"},
      {L"ui.indicator.proxy", L"Proxy"},
      {L"ui.indicator.ssl", L"SSL on"},
      {L"ui.popup.bs_backup", L"Backup Resuming."},
      {L"ui.popup.bs_suspend", L"Backup Suspended, not enabled on current connection."},
      {L"ui.popup.bs_dontuse", L"Current network connection will not be used."},
      {L"error.connect.unknown_error", L"Server Error."},
      {L"error.connect.authentication_failed", L"Username or Password is incorrect."},
      {L"error.connect.tech_support", L"Contact technical support"},
      {L"error.proxy.proxy_error", L"Proxy Error:"},
      {L"error.proxy.please_verify", L"Please verify that your proxy settings are correct."},
      {L"error.proxy.get_help", L"Please contact your network administrator for help."},
      {L"error.proxy.server_message", L"Proxy Server Message:"},
  };

  CTarvoScoreboard board{"client"};
  ScoreRecorder recorder;
  RecordingHost host{&board};
  TrayRecord tray;
  bool trayAvailable = true;
  std::vector<SeenPopup> popups;
  std::unique_ptr<TarvoClientSettings> m_registry;
  std::unique_ptr<CMainFrame> frame;
};

// A frame test on a real X display (XDisplay.h) with the agent's own brand and the desktop's real tray:
// skipped when no display can be made.
class FrameOnScreenTest : public FrameTest {
 protected:
  void SetUp() override {
    if (!display.Available()) GTEST_SKIP() << display.Reason();
    FrameTest::SetUp();
    set = true;
    ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
    CTrayIcon::SetBackendFactoryForTests(nullptr);
  }
  void TearDown() override {
    if (set) FrameTest::TearDown();
  }

  XDisplay display;
  bool set = false;
};

}  // namespace tarvo::test
