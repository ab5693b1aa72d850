// The engine's notifications as the host receives them: the interface object's two engine-side faces
// translate value sets and records into the host callback's forms.
#include <gtest/gtest.h>

#include "AmbisyncMain.h"
#include "HostRecords.h"
#include "RecordingCallback.h"

namespace tarvo::sync {
namespace {

using test::RecordingCallback;

// The engine is never started here. The tests call the engine-side methods directly and look at
// the recorded calls at once, without waiting, so each translation has to reach the host before
// the call returns.
class InProcessLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cast opens up the methods the engine calls, which the tests use alongside those of the
    // host.
    object = static_cast<AmbisyncMain*>(GetMainInterface());
    SAmbisyncSettings settings;
    settings.pCallback = &host;
    settings.projectFolder = "C:\\Projects";
    object->Initialize(&settings);
  }
  void TearDown() override {
    // Stopped first, then released, and both while host still exists: the object holds a pointer
    // to it, and the fixture's members are destroyed only after TearDown.
    object->Stop();
    object->Release();
  }

  RecordingCallback host;
  AmbisyncMain* object = nullptr;
};

TEST_F(InProcessLibrary, EngineStatusThreeAndFiveSwapEverythingElsePasses) {
  // Engine 3 arrives as 5 and 5 as 3, while the 4 between them and the unknown 42 keep their
  // numbers.
  for (int32_t status : {0, 1, 2, 3, 4, 5, 6, 7, 8, 42}) object->NotifySyncEngineStatus(status, {});
  std::vector<std::string> expected;
  for (int32_t status : {0, 1, 2, 5, 4, 3, 6, 7, 8, 42}) expected.push_back("NotifySyncEngineStatus " + std::to_string(status));
  EXPECT_EQ(host.Calls("NotifySyncEngineStatus"), expected);
}

TEST_F(InProcessLibrary, AnUnknownLockResultIsAFailureNamingTheFile) {
  // 9 is no known result: the host gets 1 and a trace with the file name. 5 is known and passes
  // without a trace. Without a "filename" entry the trace simply ends after "on ".
  object->OnLockResult({{"filename", "C:\\Projects\\a.txt"}}, 9);
  object->OnLockResult({{"filename", "b.txt"}}, 5);
  object->OnLockResult({}, -1);
  EXPECT_EQ(host.Calls("OnLockResult"), (std::vector<std::string>{"OnLockResult 1", "OnLockResult 5", "OnLockResult 1"}));
  EXPECT_EQ(host.Calls("trace"), (std::vector<std::string>{"trace unknown Lock result on C:\\Projects\\a.txt",
                                                           "trace unknown Lock result on "}));
}

// The first four fields are the engine's numbers; the text is what the recording host prints for
// them after translation.
struct SStatusCase {
  int32_t status;
  int32_t lockState;
  int32_t permissions;
  int32_t denied;
  const char* host;  // status, lock status, permissions, denial, overall state
};

TEST_F(InProcessLibrary, ItemStatusChangesReachTheHostInItsNumbering) {
  // Statuses and denials move up by one, so row four turns status 2 into s3 and denial 3 into d4.
  // Out of range, a status becomes 8, a denial 1, and a lock state or permission level 0. The
  // overall state is 2 for a denial or status 4, even if item and lock would give something else.
  const SStatusCase cases[] = {
      {0, 0, 0, 0, "s1 l0 p0 d1 o0"},    // in sync, not locked, nothing denied
      {0, 1, 30, 0, "s1 l2 p30 d1 o4"},  // locked: the host's lock states are the other way round
      {0, 2, 31, 0, "s1 l1 p0 d1 o3"},   // no such permission level
      {2, 1, 100, 3, "s3 l2 p100 d4 o2"},  // a denial outranks the lock
      {4, 0, 5, 6, "s5 l0 p5 d1 o2"},    // rejected; no such denial
      {5, 0, 70, 5, "s6 l0 p70 d6 o2"},
      {6, 0, 0, 0, "s7 l0 p0 d1 o1"},    // pending
      {7, 0, 0, 0, "s8 l0 p0 d1 o1"},    // beyond the host's statuses
      {-1, 3, 0, -2, "s8 l0 p0 d1 o1"},
  };
  for (const SStatusCase& c : cases) {
    SItemStatusRecord record;
    record.path = "C:\\Projects\\p\\f";
    record.id = 17;
    record.status = c.status;
    record.lock.state = c.lockState;
    record.permissions = c.permissions;
    record.permissionDenied = c.denied;
    record.operation = 3;
    object->StatusClient().OnItemStatusChanged(record);
    SCOPED_TRACE(c.host);
    // The recorder keeps the calls of the earlier cases too, so only the last one belongs to this
    // case.
    auto found = host.Calls("NotifyItemStatus");
    ASSERT_FALSE(found.empty());
    // The overall state is one digit at the end of the text and reaches the host twice: as an
    // argument of its own and inside the status. The second case therefore expects "overall 4 op 3
    // s1 l2 p30 d1 o4". The operation passes without renumbering.
    std::string text = c.host;
    EXPECT_EQ(found.back(), "NotifyItemStatus C:\\Projects\\p\\f overall " + text.substr(text.size() - 1) + " op 3 " + text);
  }
}

TEST_F(InProcessLibrary, ItemInfoAndStatusListsUseTheirOwnRules) {
  // This path is not the one for status changes. Status 8 falls back to s1 instead of s8, lock
  // state 2 becomes l0 instead of l1, and the overall state stays 0 even for a locked item.
  SSyncItemInfo info;
  info.status = 7;
  info.lockState = 1;
  object->StatusClient().OnItemStatus("a", {}, info);
  info.status = 8;  // out of range: the default status stays
  info.lockState = 2;
  object->StatusClient().OnItemStatus("b", {}, info);
  EXPECT_EQ(host.Calls("OnItemStatus"),
            (std::vector<std::string>{"OnItemStatus a s8 l2 p0 d1 o0", "OnItemStatus b s1 l0 p0 d1 o0"}));

  // Entries of a list follow the rules of status changes again: status 1 gives s2 with overall
  // state 1, and the lock on y gives l2 with overall state 4.
  SSyncStatusList list;
  list.folder = "C:\\Projects\\p";
  list.entries["x"].status = 1;
  list.entries["y"].lock.state = 1;
  object->StatusClient().OnSyncStatusList(list);
  EXPECT_EQ(host.Calls("OnSyncStatusList"),
            std::vector<std::string>{"OnSyncStatusList C:\\Projects\\p x:s2 l0 p0 d1 o1 y:s1 l2 p0 d1 o4"});
}

TEST_F(InProcessLibrary, KindsOfNotificationsAreRenumberedForTheHost) {
  // Neither renumbering is a plain shift. Reasons 0 and 1 move up to 1 and 2 but 5 stays; kind 0
  // stays, 1 becomes 2, and 5 and 6 both become 6, so the host can't tell those two apart.
  for (int32_t reason : {0, 1, 5}) object->StatusClient().NotifyFileNotSynced(reason, "f");
  for (int32_t kind : {0, 1, 5, 6}) object->StatusClient().NotifyViolationError(kind, 4, "f");
  EXPECT_EQ(host.Calls("NotifyFileNotSynced"), (std::vector<std::string>{"NotifyFileNotSynced 1 f", "NotifyFileNotSynced 2 f",
                                                                         "NotifyFileNotSynced 5 f"}));
  EXPECT_EQ(host.Calls("NotifyViolationError"),
            (std::vector<std::string>{"NotifyViolationError 0 4 f", "NotifyViolationError 2 4 f",
                                      "NotifyViolationError 6 4 f", "NotifyViolationError 6 4 f"}));

  STransferProgress progress;
  progress.receiveCount = 1;
  // More than 32 bits can hold: a narrowing on the way would show 705032704 instead.
  progress.receiveBytes = 5000000000ull;
  progress.sendCount = 3;
  progress.sendBytes = 4;
  object->UpdateTransferProgress(progress);
  EXPECT_EQ(host.Calls("UpdateTransferProgress"), std::vector<std::string>{"UpdateTransferProgress 1 5000000000 3 4"});

  SProjectListResponse projects;
  projects.projects.resize(1);
  object->OnProjectList(2, projects);
  EXPECT_EQ(host.Calls("OnProjectList"), std::vector<std::string>{"OnProjectList 2 1"});

  SDownloadRequestData download;
  // The largest 32-bit id must arrive unsigned, not as -1.
  download.fileId = 0xFFFFFFFFu;
  download.targetPath = "C:\\Projects\\p\\f";
  object->RequestDownloadFile(download);
  object->AbortPush(7, "C:\\x");
  EXPECT_EQ(host.Calls("RequestDownloadFile"), std::vector<std::string>{"RequestDownloadFile 4294967295 C:\\Projects\\p\\f"});
  EXPECT_EQ(host.Calls("trace"), std::vector<std::string>{"trace abort push rid=7   C:\\x"});
}

TEST_F(InProcessLibrary, OneWatcherServesTheHostsEventsUntilItsWatchEnds) {
  object->ItemCreated("C:\\Projects\\before");  // nobody watches yet: dropped
  CWatcherInterface* watcher = object->Watch("C:\\Projects", nullptr, nullptr);
  ASSERT_NE(watcher, nullptr);
  // There is a single watcher at a time. A second call returns the same one, yet the host is still
  // asked to watch the new folder.
  EXPECT_EQ(object->Watch("C:\\Other", nullptr, nullptr), watcher);
  EXPECT_EQ(host.Calls("Watch"), (std::vector<std::string>{"Watch C:\\Projects", "Watch C:\\Other"}));

  object->PathChanged();
  // The event carries the folder of the first Watch, not C:\Other. That it is the only entry also
  // shows that the creation before the watch was dropped and not kept for later.
  EXPECT_EQ(host.Calls("info Watcher"), std::vector<std::string>{"info Watcher insert event (1) type 4 path C:\\Projects"});
  int other = 0;
  // The pointer leads to an int, so it may only be compared with the current watcher and never
  // used as one.
  object->EndWatch(reinterpret_cast<CWatcherInterface*>(&other));  // not the current one: nothing changes
  object->ItemDeleted("C:\\Projects\\a");
  EXPECT_EQ(host.Calls("info Watcher").size(), 2u);
  object->EndWatch(watcher);
  object->ItemDeleted("C:\\Projects\\b");
  EXPECT_EQ(host.Calls("info Watcher").size(), 2u);
}

TEST(HostRecords, ViolationsConvertBothWays) {
  perms::CViolation violation;
  violation.syncItemId = 9;
  violation.path = "C:\\Projects\\p\\f";
  violation.serverFileId = "s-9";
  violation.permissions = 20;
  violation.permissionDenied = 5;
  // An action above 6 becomes 0 in its own place, so the list keeps its length and order: {1, 6,
  // 7, 0} turns into {1, 6, 0, 0}. The selection follows the same limit.
  violation.actions = {1, 6, 7, 0};
  violation.parameter = "x";
  violation.selection = 7;
  SyncViolationRecord record = HostViolation(violation);
  EXPECT_EQ(record.syncItemId, 9);
  EXPECT_EQ(record.srvFileId, "s-9");
  EXPECT_EQ(record.permissions, 20);
  EXPECT_EQ(record.permissionDenied, 6);
  EXPECT_EQ(record.actionList, (std::vector<int32_t>{1, 6, 0, 0}));
  EXPECT_EQ(record.selection, 0);

  // 25 is no permission level and comes back as 0, whereas 20 passed above. The denial of 6 set by
  // the first conversion has to return to the engine's 5.
  record.permissions = 25;
  record.selection = 6;
  CSmartPtr<perms::CViolation> back = EngineViolation(record);
  EXPECT_EQ(back->path, violation.path);
  EXPECT_EQ(back->parameter, "x");
  EXPECT_EQ(back->permissions, 0);
  EXPECT_EQ(back->permissionDenied, 5);
  EXPECT_EQ(back->selection, 6);
  // The host's "nothing denied" and anything outside 2 to 6 are the engine's 0.
  for (int32_t host : {1, 0, 7}) {
    record.permissionDenied = host;
    EXPECT_EQ(EngineViolation(record)->permissionDenied, 0) << host;
  }
  // No list at all is treated as an empty one.
  EXPECT_TRUE(HostViolations(nullptr).empty());
}

}  // namespace
}  // namespace tarvo::sync

namespace tarvo::sync {
namespace {

TEST(HostRecords, ASettlingStatusRemovesTheItemsViolationAndAnyOtherKeepsIt) {
  struct SSettleCase {
    int32_t status;
    int32_t answer;
  };
  // The answers are 1 for a violation removed, 2 for one found and kept, and 0 for an item that
  // has none.
  const SSettleCase cases[] = {{0, 1}, {2, 1}, {6, 1}, {7, 1}, {1, 2}, {3, 2}, {4, 2}, {5, 2}};
  for (const SSettleCase& c : cases) {
    perms::CViolationList list;
    // Built anew for each status, since a settling one shortens the list. The item asked for, 9,
    // sits in the middle, so removing it has to close a gap.
    for (int64_t id : {4, 9, 12}) {
      CSmartPtr<perms::CViolation> violation = new perms::CViolation();
      violation->syncItemId = id;
      list.Append(violation);
    }
    EXPECT_EQ(SettleViolation(list, 9, c.status), c.answer) << c.status;
    ASSERT_EQ(list.Count(), c.answer == 1 ? 2u : 3u);
    EXPECT_EQ(list.At(list.Count() - 1)->syncItemId, 12);  // the later ones move up, in order
    EXPECT_EQ(SettleViolation(list, 5, c.status), 0);      // an item without a violation
  }
}

}  // namespace
}  // namespace tarvo::sync
