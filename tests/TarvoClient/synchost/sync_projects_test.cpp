// Project lists and the host's project requests: refusals, the pending-request table with its answers,
// cancellations and destroyed lists, window-message answers, subscriptions with their user messages,
// quota messages and the violation list reached through the global request queue.
#include <gtest/gtest.h>

#include "../Core/LogTestSupport.h"
#include "../scoreboard/ScoreboardTestSupport.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "config/ClientConfiguration.h"
#include "RecordingEngine.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "synchost/AmbisyncEngine.h"
#include "synchost/SyncProjectList.h"
#include "win_message.h"

namespace tarvo::test {
namespace {

// A host whose gates stand open: sync counts as enabled and the wait for the start status succeeds
// at once, so a request under test goes straight on to the recording engine instead of blocking.
class ProjectsHost : public CAmbisyncEngine {
 protected:
  bool IsSyncEnabled() override { return true; }
  bool WaitForStartStatus(DWORD) override { return true; }
};

// A list that counts its answers.
class CountingList : public CServiceSyncProjectList {
 public:
  // Counts only and leaves the list itself alone; the tests read the entries through GetProject
  // and FindProject. The count tells one answer from two, which GetResult can't.
  void OnProjectListChanged(bool result) override {
    ++changes;
    lastResult = result;
  }
  int changes = 0;
  bool lastResult = true;
};

// The folder count is fixed at -2 and callers may pass negative sizes and file counts too, which
// lets a test see that a record carries them without the sign.
SWProjectEntry Entry(const std::string& id, const std::string& name, int64_t size, int32_t files, bool sub = false) {
  SWProjectEntry entry;
  entry.projectId = id;
  entry.name = name;
  entry.totalSize = size;
  entry.totalFiles = files;
  entry.totalFolders = -2;
  entry.subscribed = sub;
  entry.localPath = "C:\\Projects\\" + name;
  return entry;
}

class SyncProjectsTest : public LogTest {
 protected:
  // The scoreboard has its recorder and is installed before the host gets its engine, so
  // notifications sent from then on are recorded.
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    m_board = std::make_unique<CTarvoScoreboard>("service");
    m_board->Subscribe(&recorder);
    m_board->Start();
    SetServiceScoreboard(m_board.get());
    // A waiting request gives up after ten steps, so a small step keeps that test short. The
    // setting is static and would outlast the fixture, hence the saved old value.
    m_previousStep = CSyncProjectList::SetWaitStepForTests(10);
    host->UseEngineForTests(&engine, L"C:\\Projects");
  }
  void TearDown() override {
    // The host lets go of the engine and is destroyed while the scoreboard is still installed. The
    // global scoreboard pointer is cleared before the board is deleted, or it would dangle.
    host->UseEngineForTests(nullptr, L"C:\\Projects");
    host.reset();
    CSyncProjectList::SetWaitStepForTests(m_previousStep);
    SetServiceScoreboard(nullptr);
    m_board->Unsubscribe(&recorder);
    m_board->Stop();
    m_board.reset();
    LogTest::TearDown();
  }
  // Brings the link up with a default status and then forgets the calls this caused, so a test
  // compares only its own requests.
  void Connect() {
    SSyncEngineStatus good;
    host->NotifySyncEngineStatus(good);
    host->OnCommConnected();
    engine.calls.clear();
  }
  // Answers the pending request with the id as the library would.
  void Answer(const std::string& id, int32_t result, std::vector<SWProjectEntry> projects) {
    // The id travels as text under "notification" and must equal the number that ends the recorded
    // request, such as the 1 in "RequestSubscribedProjects/panel 1".
    SWProjectList list;
    list.result = result;
    list.parameters["notification"] = id;
    list.projects = std::move(projects);
    host->OnProjectList(list);
  }
  // Returns the names since the start of the test, not since the last call, so a second call
  // repeats the earlier ones. Four names are left out to let tests compare exact sequences.
  std::vector<std::wstring> Names() {
    EXPECT_TRUE(recorder.Sync(*m_board));
    std::vector<std::wstring> names;
    for (const std::wstring& name : recorder.NotificationNames())
      if (name != L"time.agent.started" && name != L"notify.journalling.item" && name != L"notify.sync.error_state" &&
          name != L"sync_new_mpf")
        names.push_back(name);
    return names;
  }
  size_t Count(const std::string& part) const {
    size_t n = 0;
    for (const std::string& text : LogTexts())
      if (text.find(part) != std::string::npos) ++n;
    return n;
  }

  // Members are destroyed in reverse order, so even without TearDown the host would go before the
  // board, the recorder and the engine declared above it.
  RecordingEngine engine;
  ScoreRecorder recorder;
  std::unique_ptr<CTarvoScoreboard> m_board;
  std::unique_ptr<ProjectsHost> host = std::make_unique<ProjectsHost>();
  DWORD m_previousStep = 0;
};

TEST_F(SyncProjectsTest, AllProjectsNeedTheLinkAndTheAnswerFindsItsList) {
  CountingList list;
  // The return value doesn't tell the outcome: the refused request returns true, and the failure
  // shows in GetResult and in the change callback.
  EXPECT_TRUE(list.RequestAllProjects(false, L"test"));  // refused offline, answered at once
  EXPECT_EQ(Count("Request all projects fails...."), 1u);
  EXPECT_EQ(list.changes, 1);
  EXPECT_FALSE(list.GetResult());
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_TRUE(engine.calls.empty());

  // Subscribed projects reach the library while the link is down.
  EXPECT_TRUE(list.RequestSubscribedProjects(false, L"panel"));
  // The request refused above used up no id, so the first one to reach the library is number 1.
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"RequestSubscribedProjects RequestSubscribedProjects/panel 1"}));
  Answer("1", 0, {Entry("p1", "Alpha", -300, -3, true), Entry("P1", "beta", 20, 1)});
  EXPECT_EQ(list.changes, 2);
  EXPECT_TRUE(list.GetResult());
  SyncProjectRecord record;
  ASSERT_TRUE(list.GetProject(0, record));
  EXPECT_EQ(record.totalSize, 300);  // negative figures arrive positive
  EXPECT_EQ(record.totalFiles, 3);
  EXPECT_EQ(record.totalFolders, 2);
  EXPECT_EQ(record.path, L"C:\\Projects\\Alpha");
  EXPECT_FALSE(list.GetProject(2, record));
  EXPECT_TRUE(list.FindProjectByName(L"ALPHA", record));
  EXPECT_EQ(record.id, L"p1");
  ASSERT_TRUE(list.FindProject(L"P1", record));  // ids differ in case: another project
  EXPECT_EQ(record.name, L"beta");
  EXPECT_FALSE(list.FindProject(L"p2", record));
  // Sizes of the first set minus those of the second, with an unknown id counting as zero: 300 + 0
  // here, and 300 - 20 = 280 on the next line.
  EXPECT_EQ(list.GetSizeDelta({L"p1", L"missing"}, {}), 300);
  EXPECT_EQ(list.GetSizeDelta({L"p1"}, {L"P1"}), 280);
  EXPECT_EQ(list.GetTotalFiles(), 4);
  Answer("1", 0, {});  // answered already: dropped
  EXPECT_EQ(list.changes, 2);

  Connect();
  EXPECT_TRUE(list.RequestAllProjects(false, L"dialog"));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"RequestAllProjects RequestAllProjects/dialog 2"}));
  Answer("2", 1, {});  // not connected at the library: false
  EXPECT_FALSE(list.lastResult);
}

TEST_F(SyncProjectsTest, AWaitingRequestGivesUpAfterTenWaitsAndADestroyedListForgetsItsRequests) {
  {
    CServiceSyncProjectList list;
    // Nothing answers here, since the engine only records the call, so the waiting request runs
    // through its ten steps and returns false. Its id 1 is not used again: the next two requests
    // are 2 and 3.
    EXPECT_FALSE(list.RequestSubscribedProjects(true, L"wait"));
    EXPECT_EQ(host->PendingProjectRequests(), 0u);  // withdrawn after the tenth wait
    Answer("1", 0, {Entry("p1", "Alpha", 1, 1)});    // late: dropped
    EXPECT_EQ(list.GetCount(), 0u);

    EXPECT_TRUE(list.RequestSubscribedProjects(false, L"a"));
    EXPECT_TRUE(list.RequestNotSubscribedProjects(false, L"b"));
    EXPECT_EQ(host->PendingProjectRequests(), 2u);
  }
  EXPECT_EQ(host->PendingProjectRequests(), 0u);  // the list's end destroyed both notifications
  // Both answers name requests whose list no longer exists; an entry left in the table would lead
  // to a destroyed object.
  Answer("2", 0, {});
  Answer("3", 0, {});
  EXPECT_EQ(Count("id != 0"), 0u);
}

// The stopped library answers nothing more: a list still waiting hears the failure at the stop, not
// after its own ten waits, which would hold the stop of whoever asked.
TEST_F(SyncProjectsTest, AStopAnswersTheListsStillWaitingWithAFailure) {
  // The link must be up, or the request for all projects would be refused at once and never be
  // pending.
  Connect();
  CountingList list;
  EXPECT_TRUE(list.RequestAllProjects(false, L"timer"));
  EXPECT_TRUE(list.RequestSubscribedProjects(false, L"panel"));
  EXPECT_EQ(host->PendingProjectRequests(), 2u);
  host->StopEngine();
  EXPECT_EQ(host->PendingProjectRequests(), 0u);
  // One callback for each pending request, not one for each list: two requests of the same list
  // make two.
  EXPECT_EQ(list.changes, 2);
  EXPECT_FALSE(list.lastResult);
  EXPECT_EQ(Count("Project list requests failed at the stop: 2"), 1u);
  Answer("1", 0, {Entry("p1", "Alpha", 1, 1)});  // a late answer finds nobody waiting
  EXPECT_EQ(list.changes, 2);
}

TEST_F(SyncProjectsTest, AWindowIsAnsweredByMessage1690OnceThenTheListItself) {
  HWND window = CreateWindowExW(0, L"", L"tarvo-projects-test", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  CountingList list;
  list.SetNotifyWindow(window);
  EXPECT_TRUE(list.RequestSubscribedProjects(false, L"dialog"));
  EXPECT_TRUE(list.RequestSubscribedProjects(false, L"dialog"));
  // The window serves a single answer. This one is posted to it without calling the list; the next
  // finds no window set and changes the list directly.
  Answer("1", 0, {Entry("p1", "Alpha", 5, 1)});
  Answer("2", 2, {Entry("p2", "Beta", 7, 1)});
  EXPECT_EQ(list.changes, 1);  // the second answered the list directly
  SyncProjectRecord record;
  EXPECT_TRUE(list.FindProject(L"p2", record));
  MSG message{};
  ASSERT_TRUE(PeekMessageW(&message, window, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, 1690u);
  EXPECT_EQ(message.wParam, 1u);
  // Handing the message back puts its entries in place of the present ones, so p1 replaces p2
  // although p2's answer came later.
  list.OnProjectListMessage(message.wParam, message.lParam);
  EXPECT_TRUE(list.FindProject(L"p1", record));
  EXPECT_FALSE(list.FindProject(L"p2", record));
  EXPECT_FALSE(PeekMessageW(&message, window, 0, 0, PM_REMOVE));
  // A failed answer carries wParam 0.
  list.SetNotifyWindow(window);
  // The window had to be set again because the first answer used it up.
  EXPECT_TRUE(list.RequestSubscribedProjects(false, L"dialog"));
  Answer("3", 1, {});
  ASSERT_TRUE(PeekMessageW(&message, window, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.wParam, 0u);
  list.OnProjectListMessage(message.wParam, message.lParam);
  EXPECT_FALSE(list.GetResult());
  DestroyWindow(window);
}

TEST_F(SyncProjectsTest, SubscriptionsTellTheUserAndUnsubscribeOnlyWhatIsSubscribed) {
  // Answers from inside the request, because UpdateSubscriptions needs the list of subscribed
  // projects before it can go on to the calls checked below.
  engine.onProjectRequest = [this](const tarvo::sync::ParameterMap& p) {
    Answer(p.at("notification"), 0, {Entry("p1", "Alpha", 1, 1, true)});
  };
  // Of the two projects to drop, only p1 is in the answered list, so p7 causes no call to the
  // library.
  host->UpdateSubscriptions({{L"p9", L"Nine"}}, {L"p1", L"p7"});
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"RequestSubscribedProjects RequestSubscribedProjects/UpdateSubscriptions 1",
                                                    "SubscribeProject p9 Nine", "UnsubscribeProjectId p1",
                                                    "PathChanged"}));
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"notify.server_message"}));  // "unsynced project" of p1

  tarvo::sync::ParameterMap named{{"name", "Nine"}};
  host->OnSubscribeResult("p9", named, 4);      // no such result: nothing
  host->OnSubscribeResult("p9", {}, 0);         // no name: nothing
  host->OnSubscribeResult("p9", named, 0);
  host->NotifyQuotaWarning("p9", "Nine", true);
  host->NotifyOutOfQuota("x", "Nine", 1, 2);
  // The first message is still the one about p1. The other four come from the successful
  // subscription, the quota warning and the exceeded quota.
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"notify.server_message", L"notify.server_message",
                                                L"sync_project_list_change", L"notify.server_message",
                                                L"show.message.box"}));
}

TEST_F(SyncProjectsTest, ViolationsAreAskedForOnTheGlobalQueueAndKeptForTheService) {
  CGlobalRequestQueue queue(1);
  queue.Start();
  host->NotifyViolationError(3, 77, "C:\\Projects\\a.txt");
  // The request for the violations runs on the queue's thread, so the test waits for it before it
  // plays the library's reply.
  ASSERT_TRUE(engine.violationsAsked.Wait(10000));
  SyncViolationRecord violation;
  violation.path = "C:\\Projects\\a.txt";
  violation.selection = 2;
  host->NotifyNewViolations({violation});
  std::vector<SyncViolationRecord> copy;
  host->GetPermissionsViolationList(copy);
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].path, "C:\\Projects\\a.txt");
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"sync_violation_error", L"sync_new_violations"}));
  CScoreboardParameterList error;
  for (const CScoreboardNotification& envelope : recorder.Notifications())
    if (envelope.GetName() == L"sync_violation_error") envelope.GetObject(error);
  EXPECT_EQ(error.GetInt(L"reason", -1), 3);
  EXPECT_EQ(error.GetString(L"file"), L"C:\\Projects\\a.txt");
  queue.Stop();
}

TEST_F(SyncProjectsTest, TheDropFolderIsConfiguredOnceAndKnownProjectsAreCommittedEveryTime) {
  CClientConfiguration settings;
  SetServiceSettings(&settings);
  // The configured flag is set even though the request was refused, so the second call below
  // doesn't ask for the projects again but still commits the known ones.
  host->ConfigureDrop();  // the link is down: the list stays empty, nothing is subscribed
  EXPECT_TRUE(settings.GetBool(L"project_drop_configured"));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"CommitKnownProjects"}));
  engine.calls.clear();
  host->ConfigureDrop();
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"CommitKnownProjects"}));
  EXPECT_EQ(Count("Request all projects fails...."), 1u);  // asked once only
  // The settings are local to this test and TearDown doesn't reset the global pointer, so it must
  // be cleared before they go out of scope.
  SetServiceSettings(nullptr);
}

}  // namespace
}  // namespace tarvo::test
