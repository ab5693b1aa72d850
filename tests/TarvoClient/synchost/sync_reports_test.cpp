// The sync reports' XML as it travels below the envelope's object element and how it reads back; the
// project report's merge of the subscribed projects over a real host with a recording library; the
// service's locking report and its lock count.
#include <gtest/gtest.h>

#include "../Core/LogTestSupport.h"
#include "../scoreboard/ScoreboardTestSupport.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "RecordingEngine.h"
#include "synchost/SyncReports.h"

namespace tarvo::test {
namespace {

// The writer lives in its own block, so it is destroyed before the text is taken from the stream;
// whatever it still does on destruction is then in the result.
std::string ContentOf(IStreamableScoreboardNotification& object) {
  CUtf8StreamMem out;
  {
    CXmlWriter writer(out, true, false);
    object.WriteXml(writer);
  }
  return out.GetText();
}

// Writes the object into an envelope and lets the other read it back; the read's result.
bool RoundTrip(IStreamableScoreboardNotification& from, IStreamableScoreboardNotification& to) {
  // The envelope takes its type and name from the sending object. The receiving one may carry a
  // different name, as the two violations reports below do, and the read still succeeds.
  CScoreboardNotification envelope(from.GetTypeName(), from.GetName());
  envelope.SetObject(from);
  return envelope.GetObject(to);
}

// Feeds hand-written XML to ReadXml, for input that WriteXml would not produce, such as unknown
// tags or repeated ids. The two wrapper elements are there so that the reader is handed an object
// element, as with an envelope.
bool ReadContent(const std::string& content, IStreamableScoreboardNotification& to) {
  XMLElement root;
  EXPECT_TRUE(XMLServices::LoadFromString(_S2W("<scoreboardNotification><object>" + content +
                                               "</object></scoreboardNotification>"),
                                          root));
  return to.ReadXml(root.FindChild(L"object"));
}

SyncProjectRecord Project(const std::wstring& id, const std::wstring& name, int64_t size) {
  SyncProjectRecord record;
  record.id = id;
  record.name = name;
  record.owner = L"ann";
  record.path = L"C:\\Projects\\" + name;
  record.totalSize = size;
  return record;
}

// A project list filled directly, as an answer would fill it.
class FilledList : public CServiceSyncProjectList {
 public:
  // The constructor calls the list's own answer handler with success, so the records get in
  // without a host or a library request.
  explicit FilledList(const SyncProjectRecords& records) { OnProjectListReceived(true, records); }
};

using SyncReportsTest = LogTest;

// The same copy is used for each read, first from an envelope and then from hand-written XML, so a
// record left over from an earlier read would show up in the counts.
TEST_F(SyncReportsTest, TheProjectReportWritesEveryAttributeAndReadsBackEscapedTexts) {
  CScoreboardSyncProjectReport report;
  EXPECT_EQ(ContentOf(report), "");
  EXPECT_EQ(report.GetName(), L"$projectData");

  SyncProjectRecord odd = Project(L"p1", L"R&D <old>", 0);
  odd.path = L"C:\\P\\a&b<c";
  odd.totalFolders = -1;
  SyncProjectRecord flagged = Project(L"p2", L"Two", 5);
  flagged.readOnly = flagged.subscribed = flagged.known = flagged.outOfQuota = true;
  FilledList list({odd, flagged});
  report.SetProjects(list);
  // The path is the element's text while the rest are attributes; & and < are escaped in both
  // places.
  EXPECT_EQ(ContentOf(report),
            "<plist><pr prid=\"p1\" name=\"R&amp;D &lt;old&gt;\" ownr=\"ann\" tsiz=\"0\" tfil=\"0\" tfld=\"-1\" "
            "ro=\"false\" sub=\"false\" know=\"false\" qerr=\"false\">C:\\P\\a&amp;b&lt;c</pr>\n"
            "<pr prid=\"p2\" name=\"Two\" ownr=\"ann\" tsiz=\"5\" tfil=\"0\" tfld=\"0\" ro=\"true\" sub=\"true\" "
            "know=\"true\" qerr=\"true\">C:\\Projects\\Two</pr>\n</plist>\n");

  CScoreboardSyncProjectReport copy;
  ASSERT_TRUE(RoundTrip(report, copy));
  SyncProjectRecords records;
  copy.CopyProjects(records);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records.front().name, L"R&D <old>");
  EXPECT_EQ(records.front().path, L"C:\\P\\a&b<c");
  EXPECT_EQ(records.front().totalFolders, -1);  // a sign reads back
  EXPECT_FALSE(records.front().subscribed);
  EXPECT_TRUE(records.back().readOnly && records.back().subscribed && records.back().known && records.back().outOfQuota);

  // Children other than "pr" are skipped; a report without "plist" reads as empty, and true.
  ASSERT_TRUE(ReadContent("<plist><x prid=\"no\"/><pr prid=\"p3\" tsiz=\" 12abc\"/></plist>", copy));
  // The copy held two records from the round trip; a count of 1 shows that a read replaces the
  // report's list and that CopyProjects replaces the caller's records.
  copy.CopyProjects(records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.front().id, L"p3");
  EXPECT_EQ(records.front().totalSize, 12);
  EXPECT_TRUE(ReadContent("<other/>", copy));
  copy.CopyProjects(records);
  EXPECT_TRUE(records.empty());
}

// The request works on the caller's containers through the pointers it was given: writing takes
// the ids from them, and reading clears and fills them. They must therefore outlive the request.
TEST_F(SyncReportsTest, ASubscriptionRequestWritesAddsInIdOrderThenUnsubscriptions) {
  std::map<std::wstring, std::wstring> add{{L"p2", L"B & b"}, {L"p1", L"A"}};
  std::set<std::wstring> unsub{L"p9"};
  CScoreboardSubscriptionRequest request(&add, &unsub);
  EXPECT_EQ(request.GetName(), L"$projectSubRequest");
  EXPECT_EQ(ContentOf(request),
            "<add p=\"p1\" v=\"A\"></add>\n<add p=\"p2\" v=\"B &amp; b\"></add>\n<unsub v=\"p9\"></unsub>\n");

  std::map<std::wstring, std::wstring> readAdd{{L"stale", L"x"}};
  std::set<std::wstring> readUnsub{L"stale"};
  CScoreboardSubscriptionRequest received(&readAdd, &readUnsub);
  ASSERT_TRUE(RoundTrip(request, received));
  EXPECT_EQ(readAdd, add);
  EXPECT_EQ(readUnsub, unsub);

  // A later add of an id wins; other children are skipped; nothing to do reads false.
  EXPECT_TRUE(ReadContent("<add p=\"a\" v=\"1\"/><add p=\"a\" v=\"2\"/><x v=\"y\"/>", received));
  EXPECT_EQ(readAdd, (std::map<std::wstring, std::wstring>{{L"a", L"2"}}));
  EXPECT_TRUE(readUnsub.empty());
  // A v attribute alone does not count; the tag has to be add or unsub. The read returns false
  // here, yet it has still cleared what the last one left in readAdd.
  EXPECT_FALSE(ReadContent("<x/><y v=\"p\"/>", received));
  EXPECT_TRUE(readAdd.empty());
  std::map<std::wstring, std::wstring> none;
  std::set<std::wstring> noIds;
  CScoreboardSubscriptionRequest empty(&none, &noIds);
  EXPECT_EQ(ContentOf(empty), "");
  EXPECT_FALSE(RoundTrip(empty, received));
}

// Sets the lock fields only. In the tests below state 1 enters a lock, state 2 takes an existing
// one out, and 7 and 9 are refused as unknown.
SItemStatusInfo Lock(int32_t state, const std::string& owner, int64_t time) {
  SItemStatusInfo info;
  info.lockStatus = state;
  info.lockOwner = owner;
  info.lockTime = time;
  return info;
}

// UpdateLock's result tells whether the update was taken: true for a new lock and for the removal
// of an existing one, false for state 0 on a path without a record and for an unknown state. A
// refused update leaves the count as it was.
TEST_F(SyncReportsTest, TheLockingReportKeysByPathAndCarriesTheLowHalfOfTheTime) {
  CScoreboardLockingReport report;
  EXPECT_EQ(ContentOf(report), "<LockReport></LockReport>\n");
  EXPECT_TRUE(report.UpdateLock("a.txt", Lock(1, "ann", 100)));
  EXPECT_EQ(ContentOf(report), "<LockReport><record holder=\"ann\" type=\"1\" time=\"100\">a.txt</record>\n"
                               "</LockReport>\n");
  EXPECT_FALSE(report.UpdateLock("b.txt", Lock(0, "", 0)));  // not there
  EXPECT_FALSE(report.UpdateLock("a.txt", Lock(7, "", 0)));  // no such state
  EXPECT_EQ(report.Count(), 1u);
  // 5 * 2^32 + 0xFFFFFFFF is 25769803775. The high half, 5, is dropped on the way and the low 32
  // bits, all ones, read back as -1.
  EXPECT_TRUE(report.UpdateLock("R&D <1>.txt", Lock(1, "b&b", (int64_t{5} << 32) + 0xFFFFFFFF)));

  CScoreboardLockingReport copy;
  ASSERT_TRUE(RoundTrip(report, copy));
  std::map<std::string, LockReportEntry> locks;
  copy.GetLocks(locks);
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks["a.txt"].holder, "ann");
  EXPECT_EQ(locks["a.txt"].time, 100);
  EXPECT_EQ(locks["a.txt"].type, 1);
  EXPECT_EQ(locks["R&D <1>.txt"].holder, "b&b");
  EXPECT_EQ(locks["R&D <1>.txt"].time, -1);  // the low 32 bits, signed

  // The last record of a path wins; any tag counts; without "LockReport" the read fails and empties.
  ASSERT_TRUE(ReadContent("<LockReport><record holder=\"a\" type=\"1\" time=\"1\">x</record>"
                          "<other holder=\"b\" type=\"1\" time=\"-2\">x</other></LockReport>",
                          copy));
  // GetLocks replaces the map's content: the two locks of the round trip are gone and just x is
  // left. Both elements had the text x, so the second, with holder b, overwrote the first.
  copy.GetLocks(locks);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks["x"].holder, "b");
  EXPECT_EQ(locks["x"].time, -2);
  EXPECT_FALSE(ReadContent("<record>x</record>", copy));
  EXPECT_EQ(copy.Count(), 0u);
  EXPECT_TRUE(report.UpdateLock("a.txt", Lock(2, "", 0)));
  EXPECT_EQ(report.Count(), 1u);
}

// The three records differ in their item id: fresh keeps the default -1, which is written as it
// is, full has 42, and zeros has 0. A 0 is left out when written and a missing id reads as 0, so
// that value survives too.
TEST_F(SyncReportsTest, AViolationsReportLeavesOutZerosAndEmptyTextsAndKeepsASignedItemId) {
  CScoreboardViolationsReport service(true);
  EXPECT_EQ(service.GetName(), L"S-ViolationsReport");
  EXPECT_EQ(CScoreboardViolationsReport(false).GetName(), L"C-ViolationsReport");
  EXPECT_EQ(ContentOf(service), "<moveFolder></moveFolder>\n<vlist></vlist>\n");

  SyncViolationRecord fresh;
  SyncViolationRecord full;
  full.syncItemId = 42;
  full.path = "C:\\P\\a&b.txt";
  full.srvFileId = "f-1";
  full.permissions = 20;
  full.permissionDenied = 3;
  full.actionList = {1, 0, 4};
  full.param = "p<q";
  full.selection = 4;
  SyncViolationRecord zeros;
  zeros.syncItemId = 0;
  service.violations = {fresh, full, zeros};
  service.moveFolder = L"C:\\Moved & kept";
  // The actionList element is written even when it holds no actions, unlike the record's other
  // fields, which disappear when they are 0 or empty.
  EXPECT_EQ(ContentOf(service),
            "<moveFolder>C:\\Moved &amp; kept</moveFolder>\n<vlist>"
            "<violation><syncItemId>-1</syncItemId>\n<actionList></actionList>\n</violation>\n"
            "<violation><syncItemId>42</syncItemId>\n<path>C:\\P\\a&amp;b.txt</path>\n<srvFileId>f-1</srvFileId>\n"
            "<permissions>20</permissions>\n<permissionDenied>3</permissionDenied>\n<actionList><action>1</action>\n"
            "<action>4</action>\n</actionList>\n<param>p&lt;q</param>\n<selection>4</selection>\n</violation>\n"
            "<violation><actionList></actionList>\n</violation>\n</vlist>\n");

  CScoreboardViolationsReport client(false);
  ASSERT_TRUE(RoundTrip(service, client));
  EXPECT_EQ(client.moveFolder, L"C:\\Moved & kept");
  ASSERT_EQ(client.violations.size(), 3u);
  EXPECT_EQ(client.violations[0].syncItemId, -1);
  EXPECT_EQ(client.violations[1].path, "C:\\P\\a&b.txt");
  EXPECT_EQ(client.violations[1].actionList, (std::vector<int32_t>{1, 4}));  // the 0 was not written
  EXPECT_EQ(client.violations[1].param, "p<q");
  EXPECT_EQ(client.violations[1].selection, 4);
  EXPECT_EQ(client.violations[2].syncItemId, 0);  // a missing id reads 0
  EXPECT_TRUE(client.violations[2].path.empty());

  // Other children of "vlist" are skipped; without "vlist" the list is empty and the folder stays.
  ASSERT_TRUE(ReadContent("<vlist><x/><violation><path>a</path></violation></vlist>", client));
  ASSERT_EQ(client.violations.size(), 1u);
  // This content had no moveFolder element, so the folder from the round trip is cleared, not
  // kept.
  EXPECT_TRUE(client.moveFolder.empty());
  ASSERT_TRUE(ReadContent("<moveFolder>M</moveFolder>", client));
  EXPECT_TRUE(client.violations.empty());
  EXPECT_EQ(client.moveFolder, L"M");
}

// The service side: a real host with the recording library, a started service scoreboard with a peer.
class ServiceReportsTest : public LogTest {
 protected:
  class Host : public CAmbisyncEngine {
   protected:
    bool IsSyncEnabled() override { return true; }
    bool WaitForStartStatus(DWORD) override { return true; }
  };

  // The scoreboard is running and registered before the host exists, and the recording library is
  // in place before the status and the connection are reported to the host. Calls recorded up to
  // then are cleared, so a test starts with an empty record.
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    board = std::make_unique<CTarvoScoreboard>("service");
    board->Subscribe(&recorder);
    board->SetRemoteScoreboard(&peer);
    board->Start();
    SetServiceScoreboard(board.get());
    // The step is a static setting that would carry over into later tests, so the old value is
    // kept and TearDown puts it back.
    m_previousStep = CSyncProjectList::SetWaitStepForTests(10);
    host = std::make_unique<Host>();
    host->UseEngineForTests(&engine, L"C:\\Projects");
    SSyncEngineStatus good;
    host->NotifySyncEngineStatus(good);
    host->OnCommConnected();
    engine.calls.clear();
  }
  // Goes in the reverse order: the library is detached and the host destroyed while the scoreboard
  // is still registered, and the registration is cleared before the board is stopped and freed, so
  // it does not point at a dead object.
  void TearDown() override {
    host->UseEngineForTests(nullptr, L"C:\\Projects");
    host.reset();
    CSyncProjectList::SetWaitStepForTests(m_previousStep);
    SetServiceScoreboard(nullptr);
    board->Unsubscribe(&recorder);
    board->Stop();
    board.reset();
    LogTest::TearDown();
  }
  // Plays the library's reply. The id comes from the request's own notification parameter and is
  // sent back under the same key, which ties the answer to the update that is waiting for it.
  void Answer(const std::string& id, std::vector<SWProjectEntry> projects) {
    SWProjectList list;
    list.result = 0;
    list.parameters["notification"] = id;
    list.projects = std::move(projects);
    host->OnProjectList(list);
  }
  // The notifications of the name that reached the peer, read into reports by the caller.
  std::vector<CScoreboardNotification> AtPeer(const std::wstring& name) {
    std::vector<CScoreboardNotification> out;
    for (const CScoreboardNotification& envelope : peer.Notifications())
      if (envelope.GetName() == name) out.push_back(envelope);
    return out;
  }

  RecordingEngine engine;
  ScoreRecorder recorder;
  PeerRecorder peer;
  std::unique_ptr<CTarvoScoreboard> board;
  std::unique_ptr<Host> host;
  DWORD m_previousStep = 0;
};

SWProjectEntry Entry(const std::string& id, const std::string& name, bool subscribed) {
  SWProjectEntry entry;
  entry.projectId = id;
  entry.name = name;
  entry.subscribed = subscribed;
  entry.totalSize = 7;
  return entry;
}

// The report starts with A (subscribed) and B (not), and the answer holds B and C. A is missing
// from the answer and loses just its subscribed flag, B takes the answer's name, size and flag,
// and C is added at the end.
TEST_F(ServiceReportsTest, SubscribedProjectsAreMergedIntoTheReportAndGoToThePeerAlone) {
  CScoreboardSyncProjectReport report;
  SyncProjectRecord a = Project(L"A", L"Alpha", 1);
  a.subscribed = true;
  SyncProjectRecord b = Project(L"B", L"Beta", 2);
  FilledList list({a, b});
  report.SetProjects(list);

  int requests = 0;
  engine.onProjectRequest = [&](const tarvo::sync::ParameterMap& p) {
    ++requests;
    // A second update while this one waits for the library returns at once and asks nothing.
    EXPECT_TRUE(report.IsUpdating());
    report.UpdateSubscribedProjects();
    Answer(p.at("notification"), {Entry("B", "Beta new", true), Entry("C", "Gamma", true)});
  };
  report.UpdateSubscribedProjects();
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(report.IsUpdating());
  SyncProjectRecords records;
  report.CopyProjects(records);
  ASSERT_EQ(records.size(), 3u);
  auto at = records.begin();
  EXPECT_EQ(at->id, L"A");
  EXPECT_FALSE(at->subscribed);
  EXPECT_EQ(at->path, L"C:\\Projects\\Alpha");  // untouched otherwise
  ++at;
  EXPECT_EQ(at->name, L"Beta new");
  EXPECT_TRUE(at->subscribed);
  EXPECT_EQ(at->totalSize, 7);
  EXPECT_EQ((++at)->id, L"C");

  ASSERT_TRUE(recorder.Sync(*board));
  ASSERT_TRUE(peer.WaitForMarkers(1));
  for (const std::wstring& name : recorder.NotificationNames()) EXPECT_NE(name, L"$projectData");  // peer only
  const std::vector<CScoreboardNotification> sent = AtPeer(L"$projectData");
  ASSERT_EQ(sent.size(), 1u);
  CScoreboardSyncProjectReport received;
  ASSERT_TRUE(sent[0].GetObject(received));
  received.CopyProjects(records);
  EXPECT_EQ(records.size(), 3u);

  // No answer: nothing changes and nothing is posted.
  engine.onProjectRequest = nullptr;
  // With no handler nobody calls Answer, so this update ends without a list. The report must leave
  // the updating state then too, or later updates would return at once without asking.
  report.UpdateSubscribedProjects();
  report.CopyProjects(records);
  EXPECT_EQ(records.size(), 3u);
  EXPECT_FALSE(report.IsUpdating());
  ASSERT_TRUE(recorder.Sync(*board));
  ASSERT_TRUE(peer.WaitForMarkers(2));  // both syncs' markers went to the peer after what came before
  EXPECT_EQ(AtPeer(L"$projectData").size(), 1u);
}

TEST_F(ServiceReportsTest, ItemStatusesKeepTheLockReportAndTheLockCount) {
  // Syncs first, so that changes still queued on the board are applied before the count is read.
  // EXPECT is used because ASSERT needs a function returning void.
  auto count = [&] {
    EXPECT_TRUE(recorder.Sync(*board));
    return board->GetSyncLockCount();
  };
  // Counts from the start of the test, so the values 0, 3, 4 and 5 below are running totals, not
  // the posts since the last look.
  auto posted = [&] {
    EXPECT_TRUE(recorder.Sync(*board));
    int n = 0;
    for (const std::wstring& name : recorder.NotificationNames())
      if (name == L"CScoreboardLockingReport") ++n;
    return n;
  };
  // Starts from a count that is wrong: 0 afterwards shows that even a status which changes no lock
  // sets the count from the report.
  board->SetSyncLockCount(9);
  host->NotifyItemStatus("C:\\Projects\\a.txt", 0, 0, Lock(0, "", 0));  // absent: nothing posted, count set
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(posted(), 0);
  host->NotifyItemStatus("C:\\Projects\\a.txt", 3, 0, Lock(1, "ann", 100));
  host->NotifyItemStatus("C:\\Projects\\a.txt", 3, 0, Lock(1, "ann", 100));  // the same again: posted again
  host->NotifyItemStatus("C:\\Projects\\b.txt", 3, 5, Lock(1, "bob", 200));
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(posted(), 3);
  // State 2 takes b.txt out, which gives one more post and a count of 1. The call after it is
  // refused and adds no post.
  host->NotifyItemStatus("C:\\Projects\\b.txt", 0, 0, Lock(2, "", 0));
  host->NotifyItemStatus("C:\\Projects\\a.txt", 0, 0, Lock(9, "", 0));  // unknown state: unchanged
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(posted(), 4);

  // A client that connects gets the list again.
  host->OnPeerConnected(true);
  EXPECT_EQ(posted(), 5);
  CScoreboardLockingReport last;
  ASSERT_TRUE(recorder.Notifications().back().GetObject(last));
  std::map<std::string, LockReportEntry> locks;
  last.GetLocks(locks);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks.begin()->first, "C:\\Projects\\a.txt");
  EXPECT_EQ(locks.begin()->second.holder, "ann");
}

}  // namespace
}  // namespace tarvo::test
