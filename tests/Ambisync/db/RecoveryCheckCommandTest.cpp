// The recovery check of the project root Plans (root 1, p-1): the wait for the scanner, the regular
// check with nothing to report, the document sent and committed, the hold after a check and the
// forced and reconcile checks that reuse the command.
#include "command/RecoveryCheckCommand.h"

#include <gtest/gtest.h>

#include <string>

#include "CommandTestSupport.h"
#include "command/CommandKinds.h"

namespace tarvo::sync::test {
namespace {

// Drives the recovery check command through the scheduler against an engine double and a clock
// that moves only with Advance. A test starts a check by flagging the root or forcing it, moves
// time on to the next wake, and reads from the engine which documents were built (initDocuments)
// and which were sent (sent). Server replies are given with Answer, using the message id of the
// request, and a Poll then runs what became due.
class RecoveryCheckTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    Scheduler().NotifyConnected(true);
    m_Timers.Poll();
  }
  // The SQL replaces all flags of the root and goes unnoticed by the scheduler, so the item is
  // read again and handed over for evaluation.
  void FlagRecovery() {
    m_Db.executenonquery("update sync_items set flags=" + std::to_string(FLAG_RECOVERY) + " where id=1");
    Scheduler().UpdateItemCommands(*m_Store.GetItem(1));
  }
  // Looked up afresh on each call, since the scheduler drops a finished command; the result is
  // then null.
  CRecoveryCheckCommand* Command() {
    return static_cast<CRecoveryCheckCommand*>(Scheduler().FindCommand(1, kinds::RecoveryCheckCommand));
  }
  uint32_t RootFlags() { return m_Store.GetItem(1)->GetFlags(); }
  // Forces a check as the engine does.
  void Force() {
    if (CRecoveryCheckCommand* command = Command()) {
      command->Force();
      Scheduler().Schedule(*command);
    } else {
      Scheduler().AddCommand(new CRecoveryCheckCommand(1, CRecoveryCheckCommand::kForced));
    }
    // Runs a check that is already due without moving the clock.
    m_Timers.Poll();
  }
};

TEST_F(RecoveryCheckTest, ARootStillBeingScannedWaitsInStepsOfTwentySeconds) {
  m_Engine.scanning = true;
  FlagRecovery();
  Advance(10);
  Advance(20);
  EXPECT_TRUE(m_Engine.initDocuments.empty());
  // The looks fall at 10 s and 30 s. Scanning ends after the second, yet the command notices only
  // at its next wake, at 50 s.
  size_t looks = 0;
  for (const LogCapture::Line& line : m_Log.Lines()) looks += line.text == "Sync recovery check: 1 scanning";
  EXPECT_EQ(looks, 2u) << "one look at each step";
  m_Engine.scanning = false;
  Advance(19);
  EXPECT_TRUE(m_Engine.initDocuments.empty()) << "the next look is 20 s after the last";
  Advance(1);
  EXPECT_TRUE(m_Log.Has("info", "Sync recovery check: 1 not scanning"));
  EXPECT_EQ(m_Engine.initDocuments, std::vector<int64_t>{1});
}

TEST_F(RecoveryCheckTest, ATrialRunsWaitForTheScannerStandsForBothOfTheCommandsOwn) {
  m_Engine.recoveryWait = 2;
  m_Engine.scanning = true;
  FlagRecovery();
  Advance(2);
  EXPECT_TRUE(m_Log.Has("info", "Sync recovery check: 1 scanning")) << "the wake waits 2 s, not 10";
  m_Engine.scanning = false;
  Advance(1);
  EXPECT_FALSE(m_Log.Has("info", "Sync recovery check: 1 not scanning"));
  Advance(1);
  EXPECT_TRUE(m_Log.Has("info", "Sync recovery check: 1 not scanning")) << "the next look 2 s later, not 20";
  EXPECT_EQ(m_Engine.initDocuments, std::vector<int64_t>{1});
}

TEST_F(RecoveryCheckTest, NothingToReportCompletesWithoutARequest) {
  FlagRecovery();
  Advance(9);
  EXPECT_TRUE(m_Engine.initDocuments.empty()) << "a new command is woken 10 s later while the scan is unknown";
  Advance(1);
  EXPECT_EQ(m_Engine.initDocuments, std::vector<int64_t>{1});
  EXPECT_TRUE(m_Engine.sent.empty());
  EXPECT_EQ(RootFlags() & FLAG_RECOVERY, 0u);
  ASSERT_NE(Command(), nullptr) << "held after the check";
  EXPECT_EQ(Command()->Mode(), CRecoveryCheckCommand::kCheckDone);
  // The finished command is held for 180 s, which keeps its mode known to a later check, and is
  // then removed.
  Advance(180);
  EXPECT_EQ(Command(), nullptr);
}

TEST_F(RecoveryCheckTest, LeftOutRecoveryItemsSendTheDocumentAndItsCommitCompletesTheCheck) {
  m_Engine.leftOutRecoveries = 2;
  FlagRecovery();
  Advance(10);
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  EXPECT_EQ(m_Engine.sent[0].type, 166u);
  EXPECT_EQ(m_Engine.sent[0].body, "init 1");
  EXPECT_NE(RootFlags() & FLAG_RECOVERY, 0u) << "cleared only by the commit";
  // A refusal is sent again a minute later.
  m_Engine.Answer(CUpdateScheduler::kErrorResponse, 1, "FAILURE");
  Advance(59);
  EXPECT_EQ(m_Engine.sent.size(), 1u);
  Advance(1);
  ASSERT_EQ(m_Engine.sent.size(), 2u);
  // The document sent again has a message id of its own, 2, so the commit must name that one.
  m_Engine.Answer(CUpdateScheduler::kCommitResponse, 2, "");
  m_Timers.Poll();
  EXPECT_EQ(RootFlags() & FLAG_RECOVERY, 0u);
  ASSERT_NE(Command(), nullptr);
  EXPECT_EQ(Command()->Mode(), CRecoveryCheckCommand::kCheckDone);
}

TEST_F(RecoveryCheckTest, TwoForcedChecksWithinTheHoldSendOneDocumentUntilItPassed) {
  Force();
  Advance(10);
  ASSERT_EQ(m_Engine.sent.size(), 1u) << "a forced check always sends";
  m_Engine.Answer(CUpdateScheduler::kCommitResponse, 1, "");
  m_Timers.Poll();
  Advance(100);
  Force();
  EXPECT_EQ(m_Engine.sent.size(), 1u) << "within 180 s of the last check";
  // The hold counts from the last check, not from the second Force: the commit came at 10 s, the
  // Force at 110 s, and the document goes at 190 s.
  Advance(79);
  EXPECT_EQ(m_Engine.sent.size(), 1u);
  Advance(1);
  EXPECT_EQ(m_Engine.sent.size(), 2u) << "the second runs once 180 s have passed";
}

TEST_F(RecoveryCheckTest, AReconcileOfAProjectSubscribedAgainFinishesWithoutARequest) {
  m_Engine.subscribed.insert("p-1");
  Scheduler().AddCommand(new CRecoveryCheckCommand(1, CRecoveryCheckCommand::kReconcile));
  Advance(10);
  EXPECT_TRUE(m_Engine.sent.empty());
  // No hold follows a reconcile that had nothing to do, so the command is gone and a new one can
  // be added below.
  EXPECT_EQ(Command(), nullptr);
  // Unsubscribed: the document goes, and the hold after it is an hour.
  m_Engine.subscribed.clear();
  Scheduler().AddCommand(new CRecoveryCheckCommand(1, CRecoveryCheckCommand::kReconcile));
  Advance(10);
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  m_Engine.Answer(CUpdateScheduler::kCommitResponse, 1, "");
  m_Timers.Poll();
  ASSERT_NE(Command(), nullptr);
  EXPECT_EQ(Command()->Mode(), CRecoveryCheckCommand::kReconcileDone);
  Command()->RequestReconcile();
  Scheduler().Schedule(*Command());
  // Half of the hour's hold; the 180 s of an ordinary check would have passed long ago.
  Advance(1800);
  EXPECT_EQ(m_Engine.sent.size(), 1u) << "a reconcile after a reconcile waits the hour";
}

TEST_F(RecoveryCheckTest, ADocumentThatCannotBeWrittenIsTriedAgainLater) {
  m_Engine.initDocument = false;
  Force();
  Advance(10);
  EXPECT_TRUE(m_Engine.sent.empty());
  m_Engine.initDocument = true;
  // The command stays scheduled after the failure and tries again by itself 20 s later, without
  // another Force.
  Advance(20);
  EXPECT_EQ(m_Engine.sent.size(), 1u);
}

}  // namespace
}  // namespace tarvo::sync::test
