// The project-sync client and the project-sync service joined as in the agent: two scoreboards whose
// peers hand each other what they forward, the service over a real host with a recording library.
// The reports cross from the service to the client's copies and the client's requests come back; the
// client's first-run subscription of the default projects.
#include <gtest/gtest.h>

#include "../Core/LogTestSupport.h"
#include "../scoreboard/ScoreboardTestSupport.h"
#include "RecordingEngine.h"
#include "WaitUntil.h"
#include "Core/StringUtil.h"
#include "config/ClientConfiguration.h"
#include "Core/TimeTool.h"
#include "config/FeatureManager.h"
#include "config/ShortcutManager.h"
#include "shlobj.h"
#include "synchost/ProjectSyncClient.h"
#include "synchost/ProjectSyncService.h"

namespace tarvo::test {
namespace {

// This is 2 to the power 31, one more than a 32-bit signed integer holds, so totals and free space
// have to stay in int64_t.
constexpr int64_t kTwoGiB = 2147483648LL;

// The fake clock of every test here. Only Publish moves it on, and it is not reset between tests,
// so nothing may rely on its absolute value.
int64_t g_clientSeconds = 2000000;
int64_t ClientSeconds() { return g_clientSeconds; }

// Replaces what the client would take from the process, the drive and the user with values a test
// sets. The two dialog overrides also record their calls, so a test can check whether the user was
// asked and not just what followed.
class TestClient : public CProjectSyncClient {
 public:
  explicit TestClient(CTarvoScoreboard* board, CClientConfiguration* settings)
      : CProjectSyncClient(nullptr), m_board(board), m_settings(settings) {}
  int64_t freeBytes = 0;
  bool confirm = false;
  std::vector<int64_t> asked;  // the totals the user was asked about

 protected:
  CTarvoScoreboard* Board() override { return m_board; }
  CClientConfiguration* Settings() override { return m_settings; }
  int64_t GetFreeDiskSpace(const std::wstring&) override { return freeBytes; }
  bool ConfirmSyncSetup(int64_t total) override {
    asked.push_back(total);
    return confirm;
  }
  bool ShowMpfWarning(int code, std::wstring& folder) override {
    warnings.push_back(code);
    // The nested call comes while the outer OnMpfWarning(7) is still running. If the client let it
    // through, it would land here again, record a second 7 and nest without end.
    if (code == 7) OnMpfWarning(7);  // a second warning while the first is shown is not shown
    folder = chosenFolder;
    // An empty folder stands for a user who declines, which is the state until a test sets
    // chosenFolder.
    return !chosenFolder.empty();
  }

 public:
  std::vector<int> warnings;
  std::wstring chosenFolder;

 protected:

 private:
  CTarvoScoreboard* m_board;
  CClientConfiguration* m_settings;
};

// With no free bytes the service finds no room to subscribe projects on its own, so the
// subscriptions the engine records can be put down to the client's requests.
class NoFreeSpaceService : public CProjectSyncService {
 public:
  NoFreeSpaceService() : CProjectSyncService(nullptr) {}

 protected:
  int64_t GetFreeDiskSpace(const std::wstring&) override { return 0; }
};

SWProjectEntry SubscribedEntry(const std::string& id, const std::string& name, int64_t size, bool subscribed) {
  SWProjectEntry entry;
  entry.projectId = id;
  entry.name = name;
  entry.totalSize = size;
  entry.subscribed = subscribed;
  // Known projects are not news to the service, so lists built from these entries lead to no
  // automatic subscription.
  entry.known = true;
  entry.localPath = "C:\\Projects\\" + name;
  return entry;
}

class ProjectSyncClientTest : public LogTest {
 protected:
  // The order matters: the boards are linked and the recorders subscribed before either board
  // starts, and the engine is in place before the client starts. Settings and features come first,
  // so they are there when the service and the client are built.
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    TimeTool::SetClockForTests(&ClientSeconds);
    SetServiceSettings(&serviceSettings);
    SetFeatureManager(&features);
    features.SetFeature(L'2', L'1');
    serviceSettings.SetString(L"projects_folderpath", L"C:\\Projects");
    serviceSettings.SetBool(L"projects_defaults", true);
    serviceSettings.SetBool(L"project_drop_configured", true);
    clientSettings.SetString(L"projects_folderpath", L"C:\\Projects");
    clientSettings.SetString(L"project_drop_folder", L"Drop");
    // What either board forwards reaches the other, as over the pipe.
    toClient.other = &clientBoard;
    toService.other = &serviceBoard;
    serviceBoard.SetRemoteScoreboard(&toClient);
    clientBoard.SetRemoteScoreboard(&toService);
    serviceBoard.Subscribe(&serviceSeen);
    clientBoard.Subscribe(&clientSeen);
    serviceBoard.Start();
    clientBoard.Start();
    SetServiceScoreboard(&serviceBoard);
    // Shortens the wait step of the project lists for fast tests. The old value is kept because
    // the setting is static and outlives this fixture; TearDown puts it back.
    m_previousStep = CSyncProjectList::SetWaitStepForTests(10);
    service = std::make_unique<NoFreeSpaceService>();
    service->SetConfigurePauseForTests(0);
    service->Host().UseEngineForTests(&engine, L"C:\\Projects");
    // Keeps the notification that came with the library request. An answer has to carry the same
    // value, so Publish copies it into the list it hands back.
    engine.onProjectRequest = [this](const tarvo::sync::ParameterMap& p) { pending = p.at("notification"); };
    serviceBoard.Subscribe(service.get());
    client = std::make_unique<TestClient>(&clientBoard, &clientSettings);
    client->Start();
  }
  // Takes things down from the users to what they use. The client shuts down while its board still
  // runs, and the service leaves the board before it is destroyed, so no notification can reach a
  // dead object. The process-wide pointers are cleared because they point into this fixture.
  void TearDown() override {
    client->OnShutdown();
    client.reset();
    serviceBoard.Unsubscribe(service.get());
    service->Host().UseEngineForTests(nullptr, L"C:\\Projects");
    service.reset();
    CSyncProjectList::SetWaitStepForTests(m_previousStep);
    SetServiceScoreboard(nullptr);
    clientBoard.Stop();
    serviceBoard.Stop();
    serviceBoard.Unsubscribe(&serviceSeen);
    clientBoard.Unsubscribe(&clientSeen);
    SetFeatureManager(nullptr);
    SetServiceSettings(nullptr);
    TimeTool::SetClockForTests(nullptr);
    LogTest::TearDown();
  }
  // The service loads the list the library gives and publishes it.
  void Publish(std::vector<SWProjectEntry> projects) {
    SSyncEngineStatus good;
    service->Host().NotifySyncEngineStatus(good);
    service->OnAgentConnected(true);
    // Connecting arms a reload that waits a little for further requests. Three seconds let that
    // time run out, so the next tick asks the library for the list.
    g_clientSeconds += 3;
    service->OnMaintenanceTimer();
    SWProjectList list;
    // Valid only after the tick above, because the engine callback fills pending during that
    // request.
    list.parameters["notification"] = pending;
    list.projects = std::move(projects);
    service->Host().OnProjectList(list);
    // The list was only handed in so far; this second tick lets the service work through it and
    // publish the report.
    service->OnMaintenanceTimer();
  }
  // Waits until the recorder was handed n notifications of the name.
  static bool Got(ScoreRecorder& seen, const std::wstring& name, size_t n) {
    // Delivery runs apart from the test, so this polls for up to ten seconds. The count covers all
    // that was recorded since the recorder was last cleared: after one Publish, a second
    // $projectData is awaited with n = 2, not 1.
    return WaitUntil(
        [&] {
          size_t count = 0;
          for (const CScoreboardNotification& envelope : seen.Notifications())
            if (envelope.GetName() == name) ++count;
          return count >= n;
        },
        std::chrono::seconds(10), _W2S(name));
  }
  bool ClientGot(const std::wstring& name, size_t n) { return Got(clientSeen, name, n); }
  bool ServiceGot(const std::wstring& name, size_t n) { return Got(serviceSeen, name, n); }
  // Takes the request as a member pointer, so the three kinds of list share one helper. The ids
  // come back in the order of the list, which the callers compare as well.
  std::vector<std::wstring> Ids(bool (CClientSyncProjectList::*request)(bool, const std::wstring&)) {
    CClientSyncProjectList list;
    EXPECT_TRUE((list.*request)(true, L"test"));
    std::vector<std::wstring> ids;
    for (size_t i = 0; i < list.GetCount(); ++i) {
      SyncProjectRecord record;
      list.GetProject(i, record);
      ids.push_back(record.id);
    }
    return ids;
  }
  bool Logged(const std::string& part) const {
    for (const std::string& text : LogTexts())
      if (text.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> EngineCalls(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& call : engine.calls)
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    return out;
  }

  CClientConfiguration serviceSettings;
  CClientConfiguration clientSettings;
  CFeatureManager features{nullptr};
  RecordingEngine engine;
  PeerRecorder toClient;
  PeerRecorder toService;
  ScoreRecorder serviceSeen;
  ScoreRecorder clientSeen;
  CTarvoScoreboard serviceBoard{"service"};
  CTarvoScoreboard clientBoard{"client"};
  std::unique_ptr<NoFreeSpaceService> service;
  std::unique_ptr<TestClient> client;
  std::string pending;
  DWORD m_previousStep = 0;
};

TEST_F(ProjectSyncClientTest, ListsAreAnsweredAtOnceFromTheLastReportTheServicePublished) {
  // Before any report: every list is empty, and true.
  EXPECT_EQ(Ids(&CClientSyncProjectList::RequestAllProjects), std::vector<std::wstring>{});

  Publish({SubscribedEntry("p1", "One", 1, true), SubscribedEntry("p2", "Two", 2, false), SubscribedEntry("p3", "Three", 3, true)});
  ASSERT_TRUE(ClientGot(L"$projectData", 1));
  // The wait above proves only that the recorder saw the report, and the recorder subscribed
  // before the client did. The board is synced too before the client's copies are read.
  ASSERT_TRUE(clientSeen.Sync(clientBoard));
  EXPECT_EQ(Ids(&CClientSyncProjectList::RequestAllProjects), (std::vector<std::wstring>{L"p1", L"p2", L"p3"}));
  EXPECT_EQ(Ids(&CClientSyncProjectList::RequestSubscribedProjects), (std::vector<std::wstring>{L"p1", L"p3"}));
  EXPECT_EQ(Ids(&CClientSyncProjectList::RequestNotSubscribedProjects), (std::vector<std::wstring>{L"p2"}));
  // The baseline for the check further down: a report that changes nothing for the client must
  // leave this count alone.
  const int64_t updates = clientBoard.GetIntScore(L"$int.sync.updates");
  EXPECT_GT(updates, 0);

  // A list that does not wait is answered before the request returns, too.
  CClientSyncProjectList later;
  EXPECT_TRUE(later.RequestSubscribedProjects(false, L"panel"));
  EXPECT_EQ(later.GetCount(), 2u);

  // The client's own violations report is no news to it.
  CScoreboardViolationsReport own(false);
  CScoreboardNotification envelope(own.GetTypeName(), own.GetName());
  envelope.SetObject(own);
  client->OnScoreboardNotification(envelope);
  EXPECT_EQ(clientBoard.GetIntScore(L"$int.sync.updates"), updates);

  // Without a client nobody answers.
  client->OnShutdown();
  client.reset();
  CClientSyncProjectList orphan;
  // The request fails even though it was told to wait: with no client it returns false and does
  // not hang.
  EXPECT_FALSE(orphan.RequestAllProjects(true, L"test"));
  // TearDown calls OnShutdown on the client without a null check, so there has to be one again. It
  // need not be started for that.
  client = std::make_unique<TestClient>(&clientBoard, &clientSettings);
}

TEST_F(ProjectSyncClientTest, TheUsersDecisionsReachTheLibraryThroughTheService) {
  Publish({SubscribedEntry("p1", "One", 1, false), SubscribedEntry("p2", "Two", 2, true)});
  ASSERT_TRUE(ClientGot(L"$projectData", 1));
  engine.calls.clear();
  // From here on the library answers within the request itself. Its list still has p2 subscribed
  // and lacks p1, so the {p1} expected below can only come from the flags the service changes in
  // its own list.
  engine.onProjectRequest = [this](const tarvo::sync::ParameterMap& p) {
    SWProjectList list;
    list.parameters["notification"] = p.at("notification");
    list.projects = {SubscribedEntry("p2", "Two", 2, true)};
    service->Host().OnProjectList(list);
  };

  client->UpdateSubscriptions({}, {});  // nothing to change: nothing posted
  client->UpdateSubscriptions({{L"p1", L"One"}}, {L"p2"});
  ASSERT_TRUE(ServiceGot(L"$projectSubRequest", 1));
  ASSERT_TRUE(ClientGot(L"$projectData", 2));  // the service answers with its report
  ASSERT_TRUE(clientSeen.Sync(clientBoard));
  // A subscription carries id and name, while an unsubscription needs the id alone.
  EXPECT_EQ(EngineCalls("SubscribeProject"), std::vector<std::string>{"SubscribeProject p1 One"});
  EXPECT_EQ(EngineCalls("UnsubscribeProjectId"), std::vector<std::string>{"UnsubscribeProjectId p2"});
  EXPECT_EQ(Ids(&CClientSyncProjectList::RequestSubscribedProjects), std::vector<std::wstring>{L"p1"});
  size_t requests = 0;
  for (const CScoreboardNotification& envelope : clientSeen.Notifications())
    if (envelope.GetName() == L"$projectSubRequest") ++requests;
  // Two calls were made but one request was sent, which shows that the empty call posted nothing.
  // The wait above accepts one or more, so the exact number is checked here.
  EXPECT_EQ(requests, 1u);

  client->CommitKnownProjects();
  ASSERT_TRUE(ServiceGot(L"commitKnownProjects", 1));
  ASSERT_TRUE(serviceSeen.Sync(serviceBoard));
  EXPECT_EQ(EngineCalls("CommitKnownProjects"), std::vector<std::string>{"CommitKnownProjects"});

  // Violations: the host's list reaches the client, the chosen fixes come back to the library.
  SyncViolationRecord violation;
  violation.path = "C:\\Projects\\One\\a.txt";
  // The fixes on offer for this violation. The client picks one of them through selection, here 3,
  // and that number ends up behind the path in the FixPermissions call.
  violation.actionList = {2, 3};
  // The service is subscribed to its board in this fixture, so it answers the host's notification
  // with the report by itself.
  service->Host().NotifyNewViolations({violation});
  ASSERT_TRUE(ClientGot(L"S-ViolationsReport", 1));
  ASSERT_TRUE(clientSeen.Sync(clientBoard));
  std::vector<SyncViolationRecord> shown;
  client->GetViolations(shown);
  ASSERT_EQ(shown.size(), 1u);
  // No item id was set on the record, and the client sees it as -1.
  EXPECT_EQ(shown[0].syncItemId, -1);
  EXPECT_EQ(shown[0].actionList, (std::vector<int32_t>{2, 3}));
  shown[0].selection = 3;
  client->FixViolations(shown, L"C:\\Moved");
  ASSERT_TRUE(ServiceGot(L"C-ViolationsReport", 1));
  ASSERT_TRUE(serviceSeen.Sync(serviceBoard));
  EXPECT_EQ(EngineCalls("FixPermissions"),
            std::vector<std::string>{"FixPermissions C:\\Moved C:\\Projects\\One\\a.txt:3"});
  // Sending the fixes does not lower the count; the violation is still counted on the service's
  // board.
  EXPECT_EQ(serviceBoard.GetSyncViolations(), 1);

  // Locks: what the library reports reaches the client's copy.
  SItemStatusInfo locked;
  locked.lockStatus = 1;
  locked.lockOwner = "ann";
  locked.lockTime = 1700000000;
  service->Host().NotifyItemStatus("C:\\Projects\\One\\a.txt", 3, 0, locked);
  ASSERT_TRUE(ClientGot(L"CScoreboardLockingReport", 1));
  ASSERT_TRUE(clientSeen.Sync(clientBoard));
  std::map<std::string, LockReportEntry> locks;
  // The copy is keyed by the full local path. The owner and the time of the status arrive as
  // holder and time.
  client->GetLocks(locks);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks["C:\\Projects\\One\\a.txt"].holder, "ann");
  EXPECT_EQ(locks["C:\\Projects\\One\\a.txt"].time, 1700000000);
  EXPECT_EQ(serviceBoard.GetSyncLockCount(), 1);
}

TEST_F(ProjectSyncClientTest, TheDefaultProjectsAreSubscribedByTheirShareOfTheDrive) {
  // One row of the table: the sizes and the user's answer go in, and the totals put to the user
  // and whether both projects were requested come out.
  struct Case {
    const char* what;
    int64_t total;  // split over the projects One and Two; Drop adds nothing
    int64_t freeBytes;
    bool confirm;
    std::vector<int64_t> asked;
    bool subscribed;
  };
  // The rows pin the limits from both sides. kTwoGiB * 5 / 2 is 5 GiB, so 2 GiB are 40 % and pass
  // unasked, while one more byte asks although the share has hardly changed. With 100 bytes free,
  // 50 passes, 51 asks, and at 95 the user is not even asked. No free space counts as no room.
  const std::vector<Case> cases = {
      {"exactly 2 GiB at 40 %", kTwoGiB, kTwoGiB * 5 / 2, false, {}, true},
      {"one byte more asks", kTwoGiB + 1, kTwoGiB * 5 / 2, false, {kTwoGiB + 1}, false},
      {"one byte more, confirmed", kTwoGiB + 1, kTwoGiB * 5 / 2, true, {kTwoGiB + 1}, true},
      {"51 % asks", 51, 100, true, {51}, true},
      {"50 % does not ask", 50, 100, false, {}, true},
      {"95 % subscribes nothing", 95, 100, true, {}, false},
      {"nothing free", 10, 0, true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The run below sets both values, so each row has to reset them; otherwise every row after the
    // first would count as configured and request nothing.
    clientSettings.SetBool(L"projects_defaults", false);
    clientSettings.SetInt(L"projects_subscription", 0);
    client->freeBytes = c.freeBytes;
    client->confirm = c.confirm;
    client->asked.clear();
    // The report arrives as the service would send it.
    SyncProjectRecord one;
    one.id = L"p1";
    one.name = L"One";
    one.totalSize = c.total / 2;
    // Starts as a copy so that only the fields that differ need setting.
    SyncProjectRecord two = one;
    two.id = L"p2";
    two.name = L"Two";
    // Takes the remainder instead of another half, so odd totals add up: 51 becomes 25 and 26.
    two.totalSize = c.total - one.totalSize;
    SyncProjectRecord drop = one;
    drop.id = L"p0";
    // The same name as project_drop_folder in the client's settings. It is in the report but must
    // not show up among the requested projects.
    drop.name = L"Drop";
    drop.totalSize = 0;
    CServiceSyncProjectList records;
    records.OnProjectListReceived(true, {one, two, drop});
    CScoreboardSyncProjectReport report;
    report.SetProjects(records);
    CScoreboardNotification envelope(report.GetTypeName(), report.GetName());
    envelope.SetObject(report);
    // Handed straight to the client, past the service and the boards, so the report is in place
    // when the call returns.
    client->OnScoreboardNotification(envelope);

    // Cleared only now, so that the counts below cover just what the configuration posts.
    clientSeen.Clear();
    client->ConfigureDefaultProjectSubscriptions();
    // In some rows no request is expected, and that can only be checked once the board has
    // delivered everything posted.
    ASSERT_TRUE(clientSeen.Sync(clientBoard));
    EXPECT_EQ(client->asked, c.asked);
    std::map<std::wstring, std::wstring> add;
    std::set<std::wstring> unsub;
    size_t commits = 0;
    for (const CScoreboardNotification& sent : clientSeen.Notifications()) {
      if (sent.GetName() == L"commitKnownProjects") ++commits;
      if (sent.GetName() != L"$projectSubRequest") continue;
      // The request works on the maps it is given, so reading the envelope fills add and unsub.
      // Without a request both stay empty, which is what the refusing rows expect.
      CScoreboardSubscriptionRequest request(&add, &unsub);
      EXPECT_TRUE(sent.GetObject(request));
    }
    const std::map<std::wstring, std::wstring> expected =
        c.subscribed ? std::map<std::wstring, std::wstring>{{L"p1", L"One"}, {L"p2", L"Two"}}
                     : std::map<std::wstring, std::wstring>{};
    EXPECT_EQ(add, expected);
    EXPECT_TRUE(unsub.empty());
    // The known projects are committed and both settings written in every row, also when the user
    // declined or there was no room, so the question is not put again.
    EXPECT_EQ(commits, 1u);
    EXPECT_TRUE(clientSettings.GetBool(L"projects_defaults"));
    EXPECT_EQ(clientSettings.GetInt(L"projects_subscription"), 1);
  }

  // Once configured, a second run only makes sure of the subscription setting and asks for nothing.
  clientSettings.SetInt(L"projects_subscription", 0);
  clientSeen.Clear();
  client->ConfigureDefaultProjectSubscriptions();
  ASSERT_TRUE(clientSeen.Sync(clientBoard));
  EXPECT_EQ(clientSettings.GetInt(L"projects_subscription"), 1);
  for (const std::wstring& name : clientSeen.NotificationNames()) {
    EXPECT_NE(name, L"commitKnownProjects");
    EXPECT_NE(name, L"$projectSubRequest");
  }
  EXPECT_TRUE(Logged("Default projects = "));
}

TEST_F(ProjectSyncClientTest, AProjectsFolderWarningMayMoveTheProjectsFolder) {
  // Code 0 means there is nothing to warn about, so no dialog is shown.
  client->OnMpfWarning(0);
  EXPECT_TRUE(client->warnings.empty());
  client->OnMpfWarning(7);  // declined
  EXPECT_EQ(clientSettings.GetString(L"projects_folderpath"), L"C:\\Projects");
  // The shortcuts to the old folder, made and recorded before, go with the move.
  std::wstring desktop;
  ASSERT_TRUE(GetShortcutFolder(ShortcutLocation::Desktop, desktop));
  SHCreateDirectoryExW(nullptr, desktop.c_str(), nullptr);
  const std::wstring shortcut = desktop + L"\\" + ProjectsShortcutName() + L".lnk";
  // WriteFileBytes takes a path without the drive, so the three characters "C:\" are cut off.
  WriteFileBytes(_W2S(shortcut.substr(3)), "old");
  // The setting named after the link file records that the shortcut was made. After the move the
  // value itself must be gone, not merely false.
  clientSettings.SetBool(ProjectsShortcutName() + L".lnk", true);
  client->chosenFolder = L"D:\\Work";
  client->OnMpfWarning(3);
  // The 7 appears once although the dialog raised it a second time while it was open. The later 3
  // is shown, so the block ends when the dialog closes.
  EXPECT_EQ(client->warnings, (std::vector<int>{7, 3}));
  EXPECT_EQ(clientSettings.GetString(L"projects_folderpath"), L"D:\\Work");
  EXPECT_FALSE(clientSettings.HasValue(ProjectsShortcutName() + L".lnk"));
  EXPECT_EQ(GetFileAttributesW(shortcut.c_str()), INVALID_FILE_ATTRIBUTES);
  // The drop folder is put together from the current projects folder and the configured name, so
  // it follows the move without a setting of its own.
  EXPECT_EQ(client->GetDropFolderPath(), L"D:\\Work\\Drop");
}

}  // namespace
}  // namespace tarvo::test
