// What the status panels' tests share: the panels' brand (their bitmaps by id), the agent's settings, the
// real client scoreboard with its delivery thread, a host that records what the panels' links open, a
// project source that answers the panels' project lists, and a window to paint a panel in and click it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "UiTestSupport.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/FeatureManager.h"
#include "config/TarvoClientSettings.h"
#include "frame/StatusPanelHost.h"
#include "synchost/SyncProjectList.h"
#include "ui/MarkupStatic.h"
#include "ui/TarvoDialog.h"
#include "win_framewindow.h"

namespace tarvo::test {

class RecordingPanelHost : public IStatusPanelHost {
 public:
  CTarvoScoreboard* Scoreboard() override { return board; }
  CTarvoBackupConfiguration* BackupConfiguration() override { return backup; }
  void ShowSettings(int page) override { opened.push_back(L"settings " + std::to_wstring(page)); }
  void OpenDashboard() override { opened.push_back(L"dashboard"); }
  void ShowLockEditor() override { opened.push_back(L"locks"); }

  CTarvoScoreboard* board = nullptr;
  CTarvoBackupConfiguration* backup = nullptr;
  std::vector<std::wstring> opened;
};

// Stands for the project-sync client: answers every request at once with the projects set.
class FakeProjectSource : public IClientProjectSource {
 public:
  void RequestAllProjects(IProjectFetchNotification* n) override { Answer(n); }
  void RequestSubscribedProjects(IProjectFetchNotification* n) override { Answer(n); }
  void RequestNotSubscribedProjects(IProjectFetchNotification* n) override { Answer(n); }
  SyncProjectRecords projects;
  int requests = 0;

 private:
  void Answer(IProjectFetchNotification* n) {
    ++requests;
    n->NotifyAndDelete(true, projects);
  }
};

inline SyncProjectRecord Project(const wchar_t* id, int64_t files, int64_t folders, int64_t bytes, bool overQuota = false) {
  SyncProjectRecord record;
  record.id = id;
  record.name = id;
  record.totalFiles = files;
  record.totalFolders = folders;
  record.totalSize = bytes;
  record.subscribed = true;
  record.outOfQuota = overQuota;
  return record;
}

class PanelTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    platform::test::SetStringResource(nullptr, 2, L"Panel.brand");
    ASSERT_TRUE(m_brand->LoadBrand());
    m_registry = std::make_unique<TarvoClientSettings>(false);
    m_registry->Init();
    m_features = std::make_unique<CFeatureManager>(nullptr);
    SetFeatureManager(m_features.get());
    for (const auto& [key, text] : kPanelEnglish) SetUIString(key, text);
    m_settings->SetDesktopName(L"desk7");
    host.board = &board;
    host.backup = &backup;
    m_previousSource = SetClientProjectSource(&source);
    board.Subscribe(&recorder);
    ASSERT_TRUE(board.Start());
    SetScores({{L"bool.showing_ui", L"1"}});
  }
  void TearDown() override {
    board.Unsubscribe(&recorder);
    board.Stop();
    SetClientProjectSource(m_previousSource);
    SetFeatureManager(nullptr);
    m_features.reset();
    TimeTool::SetClockForTests(nullptr);
    m_registry.reset();
    UiTest::TearDown();
  }

  // Sets the scores and waits until the scoreboard has applied them.
  void SetScores(const std::vector<std::pair<std::wstring, std::wstring>>& scores) {
    for (const auto& [key, value] : scores) board.SetScore(key, value, false);
    ASSERT_TRUE(recorder.Sync(board));
  }
  // How many notifications of that name the scoreboard delivered.
  size_t Notified(const std::wstring& name) {
    EXPECT_TRUE(recorder.Sync(board));
    size_t count = 0;
    for (const CScoreboardNotification& envelope : recorder.Notifications()) count += envelope.GetName() == name;
    return count;
  }
  // Backup on ('B') and projects on ('2') or off.
  void SetFeatures(bool backupOn, bool projectsOn) {
    m_settings->SetFeatureCache(std::wstring(L"B") + (backupOn ? L"1" : L"0") + L"2" + (projectsOn ? L"1" : L"0"));
  }
  void IncludeBackupFolder() {
    std::filesystem::create_directories(Posix("Data"));
    backup.IncludeFolder(L"C:\\Data\\");
    ASSERT_TRUE(backup.HasIncludedFolders());
  }

  // Shows the panel in a dialog's static as the status view would, and clicks the first point where it
  // draws a hyperlink; false when it draws none.
  bool ClickTheLink(CMarkupStatic& panel, void (*attach)(CMarkupStatic&, HWND)) {
    DialogTemplateWriter t(0x80000000, 0, 0, 320, 100, L"", L"MS Shell Dlg", 8);
    t.AddItem(1200, L"Static", WS_VISIBLE | SS_NOTIFY, 0, 0, 320, 100, L"");
    RegisteredDialog resource(9301, t.Units());
    Scripted<CTarvoDialog> view(9301, FALSE, FALSE, nullptr);
    bool clicked = false;
    view.script = [&](Scripted<CTarvoDialog>& d) {
      HWND control = d.GetDlgItem(1200);
      attach(panel, control);
      UpdateWindow(control);  // the links' places are known once it is drawn
      RECT client{};
      GetClientRect(control, &client);
      for (int y = 0; y < client.bottom && !clicked; y += 2)
        for (int x = 0; x < client.right && !clicked; x += 2) {
          if (panel.HyperlinkAt({x, y}).empty()) continue;
          platform::ui::test::ClickAt(control, {x, y});
          clicked = true;
        }
      attach(panel, nullptr);
      d.EndDialog(IDOK);
    };
    view.DoModal();
    return clicked;
  }

  // The markup tag of the brand bitmap of the number at the size, as the panels show it.
  static std::wstring Image(int brandBitmap, int size) {
    std::wstring tag = L"<Image Source='" + std::to_wstring(5400 + brandBitmap) + L"' ";
    if (size) tag += L"Width='" + std::to_wstring(size) + L"' Height='" + std::to_wstring(size) + L"' ";
    return tag + L"/>";
  }

  // English texts of the panels' keys that the built-in table holds as placeholders or not at all.
  static inline const std::vector<std::pair<std::wstring, std::wstring>> kPanelEnglish = {
      {L"ui.main.projectmsg", L"%projects% projects with %files% files (%bytes%)"},
      {L"ui.main.sharemsg", L"%files% files and %folders% folders (%bytes%)"},
      {L"ui.main.current_activity.select_folders", L"Select folders for backup..."},
      {L"ui.main.current_activity.sync_stopped", L"Sync engine not started!"},
      {L"ui.main.current_activity.mpf_invalid", L"Workplace folder on invalid volume."},
      {L"ui.main.current_activity.cannot_create_watcher", L"Cannot create file watcher. Contact Technical Support"},
      {L"error.connect.tech_support", L"Contact technical support"},
      {L"ui.main.store.error", L"<Bold>Alert: %msg%</Bold>"},
      {L"ui.main.store.error_delayed", L"Your backup has been delayed"},
      {L"ui.main.store.error_other", L"Click 'Progress...' for more information"},
      {L"ui.main.store.active", L"%bytes% (%time%) remaining"},
      {L"ui.main.store.active1", L"%bytes% remaining"},
      {L"ui.main.store.complete", L"Backup Complete"},
      {L"ui.main.html.onlinemask", L"%machine% online"},
      {L"ui.main.html.onlinemask2", L"%name% %team%"},
      {L"ui.main.html.connecting", L"%machine% connecting..."},
      {L"ui.main.html.startingconnect", L"Initiating secure connection"},
      {L"ui.main.html.agentdisconnected", L"%machine% disconnected"},
      {L"ui.main.html.disconnecting", L"%machine% disconnecting..."},
      {L"ui.main.html.retryconnect", L"Agent waiting to retry connection..."},
      {L"ui.main.html.error_disk_space", L"Error: not enough disk space"},
      {L"ui.main.headline.connect_failed", L"Cannot connect to service process"},
      {L"ui.main.headline.srv_connecting", L"Connecting to service process..."},
      {L"ui.main.onlinefor.preamble", L"Online for"},
      {L"ui.main.onlinefor.day", L"%days% day"},
      {L"ui.main.onlinefor.days", L"%days% days"},
      {L"ui.main.onlinefor.hour", L"%hours% hour"},
      {L"ui.main.onlinefor.minute", L"%minutes% minute"},
      {L"error.connect.too_old", L"This agent version is not supported.  Please update your agent."},
      {L"error.connect.disabled", L"This desktop agent has been disabled."},
  };

  CTarvoScoreboard board{"client"};
  ScoreRecorder recorder;
  RecordingPanelHost host;
  FakeProjectSource source;
  CTarvoBackupConfiguration backup;
  std::unique_ptr<TarvoClientSettings> m_registry;
  std::unique_ptr<CFeatureManager> m_features;

 private:
  IClientProjectSource* m_previousSource = nullptr;
};

}  // namespace tarvo::test
