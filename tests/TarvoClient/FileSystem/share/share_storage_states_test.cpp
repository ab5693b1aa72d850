// The share storage's request holder and its sync and dirty states as the worker's passes move them:
// the kind of the next document after requests in either order, requests queued once, the watchdog's
// two limits, a confirmed document flushed into the database, and a failed database write retried.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ShareStorageTestSupport.h"

namespace tarvo::test {
namespace {

TEST(ShareStorageRequestsTest, AFullRequestIsNeverLoweredByAChangesOnlyOne) {
  struct Case {
    std::vector<bool> changesOnly;
    ShareSyncMode expected;
  } cases[] = {
      {{false, true}, sm_Init},
      {{true, false}, sm_Init},
      {{true, true}, sm_Update},
      {{}, sm_Unknown},
  };
  for (const Case& c : cases) {
    CShareStorageExternalRequests requests;
    for (bool changesOnly : c.changesOnly) requests.RequestMode(changesOnly);
    EXPECT_EQ(requests.TakeRequestedMode(), c.expected) << c.changesOnly.size();
    EXPECT_EQ(requests.TakeRequestedMode(), sm_Unknown);
  }
}

TEST(ShareStorageRequestsTest, RepeatsAreDroppedOnlyWhereTheyWouldChangeNothing) {
  CShareStorageExternalRequests requests;
  requests.PushStateRequest(SS_FLUSH_XML, L"a");
  requests.PushStateRequest(SS_SYNC_FAILED, L"b");
  requests.PushStateRequest(SS_FLUSH_XML, L"c");  // already queued: dropped
  ShareSyncState state;
  std::wstring reason;
  ASSERT_TRUE(requests.PopStateRequest(state, reason));
  EXPECT_EQ(state, SS_FLUSH_XML);
  EXPECT_EQ(reason, L"a");
  ASSERT_TRUE(requests.PopStateRequest(state, reason));
  EXPECT_EQ(state, SS_SYNC_FAILED);
  EXPECT_FALSE(requests.PopStateRequest(state, reason));

  // A change equal to the newest queued one is dropped; with another in between, or in another
  // letter case, it is kept.
  const ShareChange add{ShareChange::AddOrUpdate, L"C:\\Docs\\a.txt", L""};
  requests.PushChange(add);
  requests.PushChange(add);
  requests.PushChange({ShareChange::AddOrUpdate, L"C:\\Docs\\A.txt", L""});
  requests.PushChange(add);
  requests.PushChange({ShareChange::Rename, L"C:\\Docs\\a.txt", L"C:\\Docs\\b.txt"});
  requests.PushChange({ShareChange::Rename, L"C:\\Docs\\a.txt", L"C:\\Docs\\c.txt"});
  std::vector<std::wstring> taken;
  ShareChange change;
  while (requests.PopChange(change)) taken.push_back(std::to_wstring(change.kind) + L" " + change.path + L" " + change.newPath);
  EXPECT_EQ(taken, (std::vector<std::wstring>{L"3 C:\\Docs\\a.txt ", L"3 C:\\Docs\\A.txt ", L"3 C:\\Docs\\a.txt ",
                                              L"1 C:\\Docs\\a.txt C:\\Docs\\b.txt",
                                              L"1 C:\\Docs\\a.txt C:\\Docs\\c.txt"}));
  // The holder's end deletes what is still queued (the sanitizer build sees a leak otherwise).
  requests.PushNodeModifier(std::make_unique<StoreStateModifier>(L"C:\\x", 1, 0));
}

using ShareStorageStatesTest = ShareStorageTest;

TEST_F(ShareStorageStatesTest, RequestsInEitherOrderBeforeAPassGiveACompleteDocument) {
  Begin();
  Pass();
  for (bool fullFirst : {true, false}) {
    engine->RequestSendShareInfo(!fullFirst);
    engine->RequestSendShareInfo(fullFirst);
    Pass();
    CSLockGuard guard(*engine);
    EXPECT_EQ(engine->GetSyncMode(), sm_Init) << fullFirst;
    EXPECT_TRUE(engine->IsSyncDirty());
  }
  EXPECT_EQ(CountLogged("SYNC STATE CHANGED(External): From (normal-running) to (xml-generation)"), 2u);
}

TEST_F(ShareStorageStatesTest, AStateRequestedTwiceIsAppliedOnceAndNormalRunningIsNeverQueued) {
  Begin();
  Pass();
  engine->RequestSyncState(SS_FLUSH_XML, L"first");
  engine->RequestSyncState(SS_FLUSH_XML, L"second");
  engine->RequestSyncState(SS_NORMAL_RUNNING, L"never queued");
  Pass(3);
  EXPECT_EQ(CountLogged("to (flushXML)"), 1u);
  EXPECT_TRUE(Logged("SYNC STATE CHANGED(first): From (normal-running) to (flushXML)"));
  EXPECT_FALSE(Logged("never queued"));
  EXPECT_EQ(State(), SS_NORMAL_RUNNING);
  // The busy handshake is silent both ways.
  EXPECT_TRUE(engine->CompareAndSetSyncState(SS_NORMAL_RUNNING, SS_BUSY, L"handshake"));
  EXPECT_FALSE(engine->CompareAndSetSyncState(SS_NORMAL_RUNNING, SS_BUSY, L"again"));
  EXPECT_FALSE(engine->IsNormalRunning());
  EXPECT_TRUE(engine->CompareAndSetSyncState(SS_BUSY, SS_NORMAL_RUNNING, L"handshake"));
  EXPECT_TRUE(engine->IsNormalRunning());
  EXPECT_FALSE(Logged("SYNC STATE CHANGED(handshake)"));
}

TEST_F(ShareStorageStatesTest, AStuckStateIsResetOnlyAfterMoreThan60PassesAndMoreThan300Seconds) {
  UseTestClock();
  Begin();
  Pass();
  // Many passes, but not yet 300 s: left alone.
  ASSERT_TRUE(engine->CompareAndSetSyncState(SS_NORMAL_RUNNING, SS_SYNCING, L"test"));
  Pass(100);
  ShareTestNow() += 300;
  Pass();
  EXPECT_EQ(State(), SS_SYNCING);
  EXPECT_FALSE(Logged("StuckState"));

  // Back to normal-running starts the watch again: 301 s, but only 60 passes, is not enough.
  ASSERT_TRUE(engine->CompareAndSetSyncState(SS_SYNCING, SS_NORMAL_RUNNING, L"test"));
  Pass();
  ASSERT_TRUE(engine->CompareAndSetSyncState(SS_NORMAL_RUNNING, SS_SYNCING, L"test"));
  Pass();  // first seen
  ShareTestNow() += 301;
  Pass(60);
  EXPECT_EQ(State(), SS_SYNCING);
  Pass();  // the 61st
  EXPECT_TRUE(Logged("StuckState:  state=syncing, time=301resetting to sync_normal"));
  // Sync-failed acts at once: a complete document next, no sequence, sync-dirty, normal-running.
  EXPECT_EQ(State(), SS_NORMAL_RUNNING);
  CSLockGuard guard(*engine);
  EXPECT_EQ(engine->GetSyncMode(), sm_Init);
  EXPECT_EQ(engine->Requests().GetSequence(), L"0");
  EXPECT_TRUE(engine->IsSyncDirty());
}

TEST_F(ShareStorageStatesTest, AConfirmedDocumentSettlesInOnePassAndIsFlushedInTheNext) {
  WriteDoc("a.txt", "alpha");
  Begin();
  AddDocsShareAndScan();
  engine->EndSyncOK(L"42");
  Pass();
  {
    CSLockGuard guard(*engine);
    EXPECT_EQ(engine->GetSyncState(), SS_FLUSH_XML);
    EXPECT_EQ(engine->GetDirtyState(), DS_XML_DIRTY);
    EXPECT_EQ(engine->GetSyncMode(), sm_Update);
    EXPECT_EQ(engine->Requests().GetSequence(), L"42");
  }
  EXPECT_EQ(FileBytes(DatabasePath()), "<missing>");
  Pass();
  EXPECT_EQ(State(), SS_NORMAL_RUNNING);
  EXPECT_EQ(Dirty(), DS_NONE);
  std::string bytes = FileBytes(DatabasePath());
  EXPECT_NE(bytes.find("<desktop operation=\"init\" sequence=\"42\""), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("name=\"a.txt\""), std::string::npos);
  EXPECT_TRUE(WellFormed(DatabasePath()));

  // A dirty state set on another thread waits for the worker's next pass; a lower one changes nothing.
  std::thread([&] { engine->MarkSyncDirty(L"elsewhere"); }).join();
  EXPECT_EQ(Dirty(), DS_NONE);
  Pass();
  EXPECT_EQ(Dirty(), DS_SYNC_DIRTY);
  EXPECT_TRUE(Logged(">DIRTY STATE CHANGE(elsewhere):  from NONE to sync-dirty"));
  {
    CSLockGuard guard(*engine);
    engine->MarkXmlDirty(L"lower");
  }
  EXPECT_EQ(Dirty(), DS_SYNC_DIRTY);
  EXPECT_FALSE(Logged("(lower)"));
}

TEST_F(ShareStorageStatesTest, AFailedDatabaseWriteStaysXmlDirtyAndIsWrittenByTheNextFlush) {
  UseTestClock();
  WriteDoc("a.txt", "alpha");
  Begin();
  AddDocsShareAndScan();
  WriteFile(DatabasePath(), "<desktop sequence=\"old\"/>");
  // The temporary file cannot be made while a folder has its name.
  std::string blocker = PosixOf(DatabasePath()) + ".tmp";
  std::filesystem::create_directories(blocker);
  engine->EndSyncOK(L"7");
  Pass(2);
  EXPECT_TRUE(Logged("failed to write xml database"));
  EXPECT_EQ(State(), SS_NORMAL_RUNNING);
  EXPECT_EQ(Dirty(), DS_XML_DIRTY);
  EXPECT_EQ(FileBytes(DatabasePath()), "<desktop sequence=\"old\"/>");

  // The flush timer asks again 60 s after the engine became xml-dirty.
  std::filesystem::remove(blocker);
  Pass();  // starts the timer
  ShareTestNow() += 61;
  Pass(2);  // requests the flush, then applies it
  EXPECT_EQ(Dirty(), DS_NONE);
  EXPECT_NE(FileBytes(DatabasePath()).find("sequence=\"7\""), std::string::npos);
  EXPECT_TRUE(WellFormed(DatabasePath()));
}

}  // namespace
}  // namespace tarvo::test
