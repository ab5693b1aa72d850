// The project-sync service over a real host with a recording library: reloads asked for in bursts, the
// load time-out, automatic subscription of new projects by free space, the first list before the
// defaults were configured, and the command notifications.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "../Core/LogTestSupport.h"
#include "../scoreboard/ScoreboardTestSupport.h"
#include "../../support/WaitUntil.h"
#include "Core/TimeTool.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "Core/engine/RequestQueue.h"
#include "config/ClientConfiguration.h"
#include "config/FeatureManager.h"
#include "RecordingEngine.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "synchost/ProjectSyncService.h"
#include "synchost/SyncReports.h"

namespace tarvo::test {
namespace {

// The free-space limit is counted in these binary units: 500 MB means 500 * 1048576 bytes.
constexpr int64_t kMiB = 1048576;

// The clock in seconds that drives the reload delay. The load time-out uses TestService::tick in
// milliseconds instead, so a test can move one without the other.
int64_t g_seconds = 1000000;
int64_t TestSeconds() { return g_seconds; }

// Lets a test set the free space and the tick count. The paths asked about are recorded, because
// some tests check which folder was measured, or that the drive was not asked at all.
class TestService : public CProjectSyncService {
 public:
  TestService() : CProjectSyncService(nullptr) {}
  int64_t freeBytes = 0;
  DWORD tick = 5000;
  std::vector<std::wstring> freeQueries;

 protected:
  int64_t GetFreeDiskSpace(const std::wstring& path) override {
    freeQueries.push_back(path);
    return freeBytes;
  }
  DWORD TickCount() override { return tick; }
};

SWProjectEntry Entry(const std::string& id, const std::string& name, int64_t size, bool known) {
  SWProjectEntry entry;
  entry.projectId = id;
  entry.name = name;
  entry.totalSize = size;
  // The one flag callers choose: an entry that is not known is a new project, which the service
  // may subscribe on its own.
  entry.known = known;
  entry.localPath = "C:\\Projects\\" + name;
  return entry;
}

// Unlike the client's fixture, this one does not subscribe the service to the board. Tests hand it
// notifications through Post and Deliver on their own thread, so its reaction can be checked right
// after the call, while the recorder shows what it posted.
class ProjectSyncServiceTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    TimeTool::SetClockForTests(&TestSeconds);
    SetServiceSettings(&settings);
    SetFeatureManager(&features);
    features.SetFeature(L'2', L'1');
    settings.SetString(L"projects_folderpath", L"C:\\Projects");
    m_board = std::make_unique<CTarvoScoreboard>("service");
    m_board->Subscribe(&recorder);
    m_board->SetRemoteScoreboard(&peer);
    m_board->Start();
    SetServiceScoreboard(m_board.get());
    m_previousStep = CSyncProjectList::SetWaitStepForTests(10);
    service = std::make_unique<TestService>();
    service->SetConfigurePauseForTests(0);
    service->Host().UseEngineForTests(&engine, L"C:\\Projects");
    // Remembers the notification of the latest list request, which Answer has to send back with
    // the list.
    engine.onProjectRequest = [this](const tarvo::sync::ParameterMap& p) { pending = p.at("notification"); };
  }
  void TearDown() override {
    service->Host().UseEngineForTests(nullptr, L"C:\\Projects");
    // The service goes before the board, and the global board pointer is cleared before the board
    // itself is destroyed.
    service.reset();
    CSyncProjectList::SetWaitStepForTests(m_previousStep);
    SetServiceScoreboard(nullptr);
    m_board->Unsubscribe(&recorder);
    m_board->Stop();
    m_board.reset();
    SetFeatureManager(nullptr);
    SetServiceSettings(nullptr);
    TimeTool::SetClockForTests(nullptr);
    LogTest::TearDown();
  }
  // The library reports a good start and the link comes up (the defaults configured unless told).
  void Connect(bool defaults = true) {
    settings.SetBool(L"projects_defaults", defaults);
    // Without this the first list would also configure the drop folder, which adds a
    // CommitKnownProjects call and would spoil the counts.
    settings.SetBool(L"project_drop_configured", true);
    SSyncEngineStatus good;
    service->Host().NotifySyncEngineStatus(good);
    service->OnAgentConnected(true);
  }
  bool Logged(const std::string& part) const {
    for (const std::string& text : LogTexts())
      if (text.find(part) != std::string::npos) return true;
    return false;
  }
  size_t ListRequests() const {
    size_t n = 0;
    for (const std::string& call : engine.calls)
      if (call.rfind("RequestAllProjects", 0) == 0) ++n;
    return n;
  }
  // Lets the reload timer expire and ticks, so that the list is asked for.
  void TickReload() {
    // Three seconds are enough to outlast the reload delay, whereas one second after the last
    // request is not.
    g_seconds += 3;
    service->OnMaintenanceTimer();
  }
  void Answer(std::vector<SWProjectEntry> projects) {
    SWProjectList list;
    list.result = 0;
    // Taken from the latest request, so a list has to have been asked for first, normally through
    // TickReload.
    list.parameters["notification"] = pending;
    list.projects = std::move(projects);
    service->Host().OnProjectList(list);
  }
  std::vector<std::string> Subscriptions() const {
    std::vector<std::string> out;
    for (const std::string& call : engine.calls)
      if (call.rfind("SubscribeProject", 0) == 0) out.push_back(call);
    return out;
  }
  std::vector<std::wstring> Names() {
    // Syncs first so that everything posted so far has reached the recorder; otherwise a missing
    // name could just be a late one.
    EXPECT_TRUE(recorder.Sync(*m_board));
    std::vector<std::wstring> names;
    for (const std::wstring& name : recorder.NotificationNames())
      if (name == L"notify.new_projects" || name == L"please_configure_sync") names.push_back(name);
    return names;
  }
  // The notifications of the name delivered on the service scoreboard so far.
  std::vector<CScoreboardNotification> Posted(const std::wstring& name) {
    EXPECT_TRUE(recorder.Sync(*m_board));
    std::vector<CScoreboardNotification> out;
    for (const CScoreboardNotification& envelope : recorder.Notifications())
      if (envelope.GetName() == name) out.push_back(envelope);
    return out;
  }
  SyncProjectRecords LastProjectReport() {
    SyncProjectRecords records;
    const std::vector<CScoreboardNotification> reports = Posted(L"$projectData");
    // An empty result means that no report was published or that it held no projects; the callers
    // check the size first.
    if (reports.empty()) return records;
    CScoreboardSyncProjectReport report;
    EXPECT_TRUE(reports.back().GetObject(report));
    report.CopyProjects(records);
    return records;
  }
  void Deliver(IStreamableScoreboardNotification& object) {
    CScoreboardNotification envelope(object.GetTypeName(), object.GetName());
    envelope.SetObject(object);
    // Marks the notification as coming from the other side, as a client's request would. Post
    // leaves the mark off.
    envelope.SetRemote(true);
    service->OnScoreboardNotification(envelope);
  }
  void Post(const wchar_t* name, std::vector<std::pair<std::wstring, std::wstring>> values = {}) {
    CScoreboardParameterList list;
    // The envelope takes its name from the list, so the name has to be set before the envelope is
    // built.
    list.SetString(L"name", name);
    for (const auto& [k, v] : values) list.SetString(k, v);
    CScoreboardNotification envelope(list.GetTypeName(), list.GetName());
    envelope.SetObject(list);
    service->OnScoreboardNotification(envelope);
  }

  CClientConfiguration settings;
  CFeatureManager features{nullptr};
  RecordingEngine engine;
  ScoreRecorder recorder;
  PeerRecorder peer;
  std::unique_ptr<CTarvoScoreboard> m_board;
  std::unique_ptr<TestService> service;
  std::string pending;
  DWORD m_previousStep = 0;
};

TEST_F(ProjectSyncServiceTest, ABurstOfReloadsGivesOneRequestAndAnUnansweredLoadIsAskedAgainAfter15s) {
  Connect();
  service->RequestReload(L"a");
  g_seconds += 1;
  service->RequestReload(L"b");
  g_seconds += 1;
  service->RequestReload(L"c");
  g_seconds += 1;
  // The requests came at 0, 1 and 2 s and it is now 3 s. Each one restarts the delay; counted from
  // the first, three seconds would have been enough.
  service->OnMaintenanceTimer();  // 1 s after the last request: not yet
  EXPECT_EQ(ListRequests(), 0u);
  TickReload();
  EXPECT_EQ(ListRequests(), 1u);
  // The delay is used up by the one request, so a further tick does not ask again.
  service->OnMaintenanceTimer();
  EXPECT_EQ(ListRequests(), 1u);

  // No answer: at exactly 15,000 ms nothing happens, one millisecond later a reload is armed.
  service->tick += 15000;
  service->OnMaintenanceTimer();
  // Had the time-out armed a reload at 15,000 ms, this tick would have sent it; the unchanged
  // count shows that it did not.
  TickReload();
  EXPECT_EQ(ListRequests(), 1u);
  // Now 15,001 ms have passed since the request. The time-out only arms a reload, so the second
  // request still needs the usual delay.
  service->tick += 1;
  service->OnMaintenanceTimer();
  EXPECT_TRUE(Logged("project reload requested (load timeout)"));
  TickReload();
  EXPECT_EQ(ListRequests(), 2u);
}

TEST_F(ProjectSyncServiceTest, NothingHappensBeforeAGoodEngineStatusAndAReloadWaitsForIt) {
  settings.SetBool(L"projects_defaults", true);
  SSyncEngineStatus bad;
  // Any status other than the good default will do; the service must hold back its request
  // although the link is up.
  bad.status = 5;
  service->Host().NotifySyncEngineStatus(bad);
  service->OnAgentConnected(true);
  TickReload();
  EXPECT_EQ(ListRequests(), 0u);
  SSyncEngineStatus good;
  service->Host().NotifySyncEngineStatus(good);
  service->Host().OnCommConnected();
  // The clock is not moved again: the delay ran out while the engine was bad, so the waiting
  // reload goes out on this tick.
  service->OnMaintenanceTimer();
  EXPECT_EQ(ListRequests(), 1u);
}

TEST_F(ProjectSyncServiceTest, NewProjectsAreSubscribedOnlyWhen500MBStayFree) {
  struct Case {
    int subscription;
    int64_t freeBytes;
    std::vector<std::string> subscribed;
    // Whether the new projects are marked as known. That happens whenever automatic subscription
    // is on, even if there was no room and nothing was subscribed.
    bool committed;
  };
  // Only p1 and p2 are new, 200 MiB together. With 800 free, 600 remain and both are subscribed;
  // with 700, exactly 500 remain, which is not enough; 150 do not even hold them. Counting the
  // known p0 with its 900 MiB would make the first row fail.
  const std::vector<Case> cases = {
      {1, 800 * kMiB, {"SubscribeProject p1 One", "SubscribeProject p2 Two"}, true},
      {1, 700 * kMiB, {}, true},  // exactly 500 MB would remain
      {1, 150 * kMiB, {}, true},  // more than the drive holds
      {0, 800 * kMiB, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freeBytes);
    settings.SetInt(L"projects_subscription", c.subscription);
    service->freeBytes = c.freeBytes;
    Connect();
    // Cleared after connecting, so the row sees only what its own list causes.
    engine.calls.clear();
    recorder.Clear();
    TickReload();
    // Ids out of order, one known project that is never counted or subscribed.
    Answer({Entry("p2", "Two", 100 * kMiB, false), Entry("p0", "Known", 900 * kMiB, true),
            Entry("p1", "One", 100 * kMiB, false)});
    service->OnMaintenanceTimer();
    // The calls are expected as p1, p2 although the list gave p2 first, so the order is checked
    // too.
    EXPECT_EQ(Subscriptions(), c.subscribed);
    EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "CommitKnownProjects"), c.committed ? 1 : 0);
    // The notification about new projects goes out in every row, with or without a subscription.
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"notify.new_projects"}));
    if (c.subscription == 1) {
      EXPECT_EQ(service->freeQueries.back(), L"C:\\Projects");
    }
  }
}

TEST_F(ProjectSyncServiceTest, TheFirstListBeforeTheDefaultsAsksTheUserAndSubscribesNothing) {
  settings.SetInt(L"projects_subscription", 1);
  // Plenty of room and automatic subscription switched on, so only the missing defaults can be the
  // reason that nothing is subscribed.
  service->freeBytes = 8000 * kMiB;
  Connect(false);
  engine.calls.clear();
  TickReload();
  Answer({Entry("p1", "One", kMiB, false)});
  service->OnMaintenanceTimer();
  EXPECT_EQ(Subscriptions(), std::vector<std::string>{});
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"please_configure_sync"}));
  // The next list is handled as usual.
  recorder.Clear();
  // The test does not set projects_defaults in between. Being asked once is enough for the service
  // to handle the next list, with the same new project, in the normal way.
  service->RequestReload(L"again");
  TickReload();
  Answer({Entry("p1", "One", kMiB, false)});
  service->OnMaintenanceTimer();
  EXPECT_EQ(Subscriptions(), std::vector<std::string>{"SubscribeProject p1 One"});
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"notify.new_projects"}));
}

TEST_F(ProjectSyncServiceTest, TheDropFolderIsConfiguredWithTheFirstListAfterTheLinkCameUp) {
  // Done by hand because Connect marks the drop folder as configured.
  settings.SetBool(L"projects_defaults", true);
  settings.SetBool(L"project_drop_configured", false);
  SSyncEngineStatus good;
  service->Host().NotifySyncEngineStatus(good);
  service->OnAgentConnected(true);
  TickReload();
  Answer({});
  // Cleared between the answer and the tick, so the one commit counted below comes from working
  // through the list.
  engine.calls.clear();
  service->OnMaintenanceTimer();
  EXPECT_TRUE(settings.GetBool(L"project_drop_configured"));
  EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "CommitKnownProjects"), 1);
  // The next list configures nothing again.
  engine.calls.clear();
  service->RequestReload(L"again");
  TickReload();
  Answer({});
  service->OnMaintenanceTimer();
  // The setting written by the first list keeps the second from committing again.
  EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "CommitKnownProjects"), 0);
}

TEST_F(ProjectSyncServiceTest, CommandNotificationsReachTheHost) {
  Connect();
  engine.calls.clear();
  Post(L"commitKnownProjects");
  EXPECT_EQ(engine.calls, std::vector<std::string>{"CommitKnownProjects"});
  EXPECT_TRUE(Logged("project reload requested (CommitKnownProjects)"));
  Post(L"sync_project_list_change");
  EXPECT_TRUE(Logged("project reload requested (ProjectListChange)"));
  Post(L"sync_debug_confirm_delete", {{L"val", L"true"}});
  EXPECT_TRUE(settings.GetBool(L"sync_confirm_delete"));
  Post(L"sync_debug_confirm_delete");  // a missing boolean reads false
  EXPECT_FALSE(settings.GetBool(L"sync_confirm_delete"));
  // A state change to good reconnects; without it nothing happens.
  engine.calls.clear();
  // Each of these two posts meets only half of the condition: the first has the good code 0 but no
  // change, the second a change but code 3.
  Post(L"notify.sync.error_state", {{L"code", L"0"}, {L"stateChange", L"0"}});
  Post(L"notify.sync.error_state", {{L"code", L"3"}, {L"stateChange", L"1"}});
  EXPECT_EQ(engine.calls, std::vector<std::string>{});
  Post(L"Commitknownprojects");  // names match case-sensitively
  EXPECT_EQ(engine.calls, std::vector<std::string>{});
}

TEST_F(ProjectSyncServiceTest, HasRoomForAsksNothingForNoBytes) {
  service->freeBytes = 0;
  EXPECT_TRUE(service->HasRoomFor(0));
  EXPECT_TRUE(service->HasRoomFor(-1));
  EXPECT_TRUE(service->freeQueries.empty());
  // One byte leaves 500 MiB and 1 byte, which is above the limit. Two bytes leave exactly 500 MiB,
  // and that is refused: more than the limit has to remain.
  service->freeBytes = 500 * kMiB + 2;
  EXPECT_TRUE(service->HasRoomFor(1));
  EXPECT_FALSE(service->HasRoomFor(2));
}

TEST_F(ProjectSyncServiceTest, EachLoadedListAndEachSubscriptionRequestPublishTheProjectReport) {
  // Switches off automatic subscription, so the calls below come from the client's request alone.
  settings.SetInt(L"projects_subscription", 0);
  Connect();
  TickReload();
  Answer({Entry("p1", "One", 10, true), Entry("p2", "Two", 20, true)});
  service->OnMaintenanceTimer();
  SyncProjectRecords records = LastProjectReport();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records.front().path, L"C:\\Projects\\One");

  // The client asks: the host subscribes and unsubscribes, the list's flags change for the known ids,
  // the report goes out again and a reload follows.
  engine.calls.clear();
  // Answers list requests during the call, with p2 still subscribed and p1 absent. The report
  // checked below shows the opposite, so it reflects the request and not this list.
  engine.onProjectRequest = [this](const tarvo::sync::ParameterMap& p) {
    SWProjectList list;
    list.parameters["notification"] = p.at("notification");
    SWProjectEntry two = Entry("p2", "Two", 20, true);
    two.subscribed = true;
    list.projects = {two};
    service->Host().OnProjectList(list);
  };
  // p7 is not in the service's list. The library is still told to subscribe it, but the report
  // keeps its two projects.
  std::map<std::wstring, std::wstring> add{{L"p1", L"One"}, {L"p7", L"Unknown"}};
  std::set<std::wstring> unsub{L"p2"};
  CScoreboardSubscriptionRequest request(&add, &unsub);
  Deliver(request);
  EXPECT_EQ(Subscriptions(), (std::vector<std::string>{"SubscribeProject p1 One", "SubscribeProject p7 Unknown"}));
  EXPECT_NE(std::find(engine.calls.begin(), engine.calls.end(), "UnsubscribeProjectId p2"), engine.calls.end());
  records = LastProjectReport();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records.front().subscribed);
  EXPECT_FALSE(records.back().subscribed);
  EXPECT_TRUE(Logged("project reload requested (UpdateSubscription)"));

  // A request that names nothing applies nothing.
  engine.calls.clear();
  std::map<std::wstring, std::wstring> none;
  std::set<std::wstring> noIds;
  CScoreboardSubscriptionRequest empty(&none, &noIds);
  Deliver(empty);
  EXPECT_EQ(Subscriptions(), std::vector<std::string>{});

  // A client that connects gets the report and the lock list at once.
  recorder.Clear();
  service->OnPeerConnected(true);
  EXPECT_EQ(Posted(L"$projectData").size(), 1u);
  EXPECT_EQ(Posted(L"CScoreboardLockingReport").size(), 1u);
  // The counts run on since the last Clear. A peer that leaves causes no project report, so that
  // stays at 1, but the lock list is published once more and reaches 2.
  service->OnPeerConnected(false);
  EXPECT_EQ(Posted(L"$projectData").size(), 1u);
  EXPECT_EQ(Posted(L"CScoreboardLockingReport").size(), 2u);
}

TEST_F(ProjectSyncServiceTest, NewViolationsArePublishedAndTheClientsFixesReachTheLibrary) {
  Connect();
  SyncViolationRecord fresh;
  fresh.path = "C:\\Projects\\P\\a.txt";
  fresh.actionList = {1, 2};
  SyncViolationRecord second;
  second.path = "C:\\Projects\\P\\b.txt";
  // The host stores the list and posts "sync_new_violations"; the service answers it.
  service->Host().NotifyNewViolations({fresh, second});
  const std::vector<CScoreboardNotification> marks = Posted(L"sync_new_violations");
  ASSERT_EQ(marks.size(), 1u);
  // The service is not subscribed to the board here, so the host's notification is picked from the
  // recorder and handed over by hand.
  service->OnScoreboardNotification(marks[0]);
  const std::vector<CScoreboardNotification> reports = Posted(L"S-ViolationsReport");
  ASSERT_EQ(reports.size(), 1u);
  CScoreboardViolationsReport report(true);
  ASSERT_TRUE(reports[0].GetObject(report));
  ASSERT_EQ(report.violations.size(), 2u);
  EXPECT_EQ(report.violations[0].syncItemId, -1);
  EXPECT_EQ(report.violations[0].actionList, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(m_board->GetSyncViolations(), 2);

  // The fixes come back as the client's report; the service's own name is no command.
  engine.calls.clear();
  // The service's own report, with a fix chosen, is sent back under its S- name. It must be
  // ignored, or the service would act on what it published itself.
  report.violations[0].selection = 2;
  report.moveFolder = L"C:\\Moved";
  Deliver(report);
  EXPECT_EQ(engine.calls, std::vector<std::string>{});
  CScoreboardViolationsReport fixes(false);
  // Only the first violation is sent back, so exactly one path with its selection may reach the
  // library.
  fixes.violations = {report.violations[0]};
  fixes.moveFolder = L"C:\\Moved";
  Deliver(fixes);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"FixPermissions C:\\Moved C:\\Projects\\P\\a.txt:2"}));
}

// Uses lstat, so a link is judged by itself and not by its target. A path that cannot be read
// gives 0, which none of the expected modes equals. The mask drops the file type and keeps the
// permission bits.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs on the queue behind everything posted before it.
class Marker : public IRequest {
 public:
  explicit Marker(EventObject& done) : m_done(done) {}
  void Execute(HANDLE) override { m_done.Set(); }
  const char* GetName() override { return "Marker"; }

 private:
  // A reference, so the event has to outlive the request; the tests wait for it before they leave
  // the scope.
  EventObject& m_done;
};

TEST_F(ProjectSyncServiceTest, ThePermissionRepairGivesFilesTheirFoldersListAndFollowsNoLink) {
  WriteFileBytes("Projects\\top.txt", "t");
  WriteFileBytes("Projects\\Plans\\a.txt", "a");
  WriteFileBytes("Projects\\Plans\\sub\\b.txt", "b");
  WriteFileBytes("outside\\c.txt", "c");
  WriteFileBytes("outside\\d.txt", "d");
  // The two folders get different modes, so the result shows which folder a file took its rights
  // from. A file gets the folder's mode without the execute bits: 0750 gives 0640 and 0755 gives
  // 0644.
  ASSERT_EQ(chmod(Posix("Projects/Plans").c_str(), 0750), 0);
  ASSERT_EQ(chmod(Posix("Projects/Plans/sub").c_str(), 0755), 0);
  for (const char* file : {"Projects/top.txt", "Projects/Plans/a.txt", "Projects/Plans/sub/b.txt", "outside/c.txt",
                           "outside/d.txt"})
    ASSERT_EQ(chmod(Posix(file).c_str(), 0600), 0) << file;
  // Three kinds of link: to a folder and to a file inside a project, and one that stands where a
  // project folder would. Their targets lie outside and start at 0600, so following any of them
  // would show in the modes.
  ASSERT_EQ(symlink(Posix("outside").c_str(), Posix("Projects/Plans/folderlink").c_str()), 0);
  ASSERT_EQ(symlink(Posix("outside/d.txt").c_str(), Posix("Projects/Plans/filelink").c_str()), 0);
  ASSERT_EQ(symlink(Posix("outside").c_str(), Posix("Projects/Linked").c_str()), 0);

  CGlobalRequestQueue queue(1);
  // The repair is done on the global queue and not within the post, so the queue has to run first.
  queue.Start();
  Post(L"sync_fix_permissions");
  ASSERT_TRUE(WaitUntil([&] { return ModeOf(Posix("Projects/Plans/sub/b.txt")) == 0644; }, std::chrono::seconds(20),
                        "the file in the sub-folder"));
  // The file seen above may not be the last one handled. Once the marker has run, the repair
  // posted before it is over, and the checks that something did not change mean something.
  EventObject done(true);
  PostGlobalRequest(new Marker(done));
  ASSERT_TRUE(done.Wait(20000));
  EXPECT_EQ(ModeOf(Posix("Projects/Plans/a.txt")), 0640u);  // the read and write bits of the folder
  EXPECT_EQ(ModeOf(Posix("Projects/top.txt")), 0600u);     // only project folders are walked
  EXPECT_EQ(ModeOf(Posix("outside/c.txt")), 0600u);
  EXPECT_EQ(ModeOf(Posix("outside/d.txt")), 0600u);
  EXPECT_EQ(ModeOf(Posix("Projects/Plans")), 0750u);  // folders keep their own lists
  EXPECT_TRUE(Logged("Fixing Security On: C:\\Projects\\Plans\\sub"));
  // The search is case-sensitive: it would find folderlink and filelink in the log. For the link
  // named Linked, the unchanged mode of outside/c.txt is the proof.
  EXPECT_FALSE(Logged("link"));
  queue.OnShutdown();
}

// The owner of the folder that holds the projects folder (the user's home) swaps it for a link to a folder
// of root's: the repair lists nothing there, changes no file's rights there, and says why.
TEST_F(ProjectSyncServiceTest, ThePermissionRepairOfAProjectsFolderSwappedForALinkTouchesNothing) {
  WriteFileBytes("outside\\Plans\\c.txt", "c");
  ASSERT_EQ(chmod(Posix("outside/Plans/c.txt").c_str(), 0600), 0);
  // If the repair followed the link, c.txt would take 0644 from this folder, so the 0600 expected
  // at the end tells the two outcomes apart.
  ASSERT_EQ(chmod(Posix("outside/Plans").c_str(), 0755), 0);
  // symlink fails on a path that exists, so the real folder has to go first.
  std::filesystem::remove_all(Posix("Projects"));
  ASSERT_EQ(symlink(Posix("outside").c_str(), Posix("Projects").c_str()), 0);

  CGlobalRequestQueue queue(1);
  queue.Start();
  Post(L"sync_fix_permissions");
  const char* refusal = "Security not repaired in C:\\Projects: it is a link or lies behind one";
  ASSERT_TRUE(WaitUntil([&] { return Logged(refusal); }, std::chrono::seconds(20), "the refusal"));
  // The refusal is logged while the repair may still be running; the marker makes sure that it has
  // ended before the untouched file is checked.
  EventObject done(true);
  PostGlobalRequest(new Marker(done));
  ASSERT_TRUE(done.Wait(20000));
  EXPECT_EQ(ModeOf(Posix("outside/Plans/c.txt")), 0600u);
  EXPECT_FALSE(Logged("Fixing Security On"));
  queue.OnShutdown();
}

TEST_F(ProjectSyncServiceTest, ProcessItemRequestsNeedALibrary) {
  EXPECT_TRUE(service->Host().RequestProcessItem(L"C:\\Projects\\P\\\u00e9.txt"));
  // The wide é reaches the library as the two UTF-8 bytes C3 A9. The literal spells them out, so
  // it does not depend on the source encoding.
  EXPECT_EQ(engine.calls.back(), "RequestProcessItem C:\\Projects\\P\\\xc3\xa9.txt");
  // Takes the library away, after which the request reports failure. TearDown makes the same call
  // again, so it has to stand being repeated.
  service->Host().UseEngineForTests(nullptr, L"C:\\Projects");
  EXPECT_FALSE(service->Host().RequestProcessItem(L"C:\\Projects\\P\\a.txt"));
}

}  // namespace
}  // namespace tarvo::test
