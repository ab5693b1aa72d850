/*
 * Checks the command table and the scheduler, which files commands by key and kind, runs the due
 * ones in ticks and paces the requests they send. Most scheduler tests use probe commands whose
 * step is a lambda: the step holds, finishes, wakes or sends, and the test then reads the due
 * time, the keys that ran, the recording engine and the log. Advance moves the clock and lets due
 * steps run, so Advance(0) is a tick at the same time. A command handed to AddCommand belongs to
 * the scheduler, and a pointer the test kept must not be used once that command has finished and
 * been removed.
 */
#include "command/UpdateScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "command/CommandFactory.h"
#include "command/CommandKinds.h"

namespace tarvo::sync::test {

// Commands are found by the address of this array and not by its letters, so lookups must pass
// this constant; a literal with the same text finds nothing.
const char kProbeName[] = "ProbeCommand";

namespace {

using SchedulerTest = CommandTest;

// The kinds in their registration order.
const char* const kKindNames[] = {
    "ConflictResolveCommand", "RecoveryCheckCommand", "CreateFolderCommand",  "CreateFolderRequest",
    "DeleteFileRequest",      "DeleteFolderRequest",  "DeleteProjectCommand", "DeleteItemCommand",
    "DownloadFile",           "DownloadRequest",      "LockFileRequest",      "RenameItemNotification",
    "RequestRenameRequest",   "RequestFileInfo",      "UploadFileCommand",
};

// Indexes follow registration order, so the checks at 0, 2 and 14 pin the first, an inner and the
// last entry. Inserting or moving a kind shifts these numbers.
TEST(CommandFactory, KnowsItsKindsByTheAddressOfTheirNames) {
  ASSERT_EQ(CCommandFactory::Count(), 15);
  for (int32_t index = 0; index < 15; ++index) {
    EXPECT_EQ(CCommandFactory::CommandForIndex(index).index, index);
  }
  EXPECT_EQ(CCommandFactory::IndexOfName(kinds::ConflictResolveCommand), 0);
  EXPECT_EQ(CCommandFactory::IndexOfName(kinds::CreateFolderCommand), 2);
  EXPECT_EQ(CCommandFactory::IndexOfName(kinds::UploadFileCommand), 14);
  // The same letters at another address are no kind.
  char copy[32];
  std::strcpy(copy, kinds::UploadFileCommand);
  EXPECT_EQ(CCommandFactory::IndexOfName(copy), -1);
  // These literals spell the registered names but are not the kinds constants themselves, so every
  // lookup must miss.
  for (const char* name : kKindNames) EXPECT_EQ(CCommandFactory::IndexOfName(name), -1);
}

// The table fills on first use, so this runs in a fresh process of its own (re-executed, not forked).
TEST(CommandFactory, FirstUseLogsOneRegistrationLinePerKindInOrder) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // Runs in the child process and returns a plain bool, because expectations that fail there would
  // not be reported by the parent.
  const auto logsTheKinds = [] {
    LogCapture log;
    // The capture has to exist before this call: the first Count fills the table and writes the
    // lines that are checked below.
    if (CCommandFactory::Count() != 15) return false;
    const std::vector<LogCapture::Line> lines = log.Lines();
    if (lines.size() != 15) return false;
    for (int32_t index = 0; index < 15; ++index) {
      const std::string expected = "Register command: index=" + std::to_string(index) + " kind=" + kKindNames[index];
      if (lines[index].route != "info" || lines[index].text != expected) return false;
    }
    return true;
  };
  // The exit code carries the verdict back to the parent: 0 when all 15 lines matched in order, 1
  // otherwise.
  EXPECT_EXIT(std::exit(logsTheKinds() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// A command made with key 0 asks the scheduler for a synthetic key. The range holds 1000 of them,
// -1000 down to -1999, so the 1000 commands added here use it up exactly.
TEST_F(SchedulerTest, SyntheticKeysRunDownFromMinus1000AndWrapSkippingKeysInUse) {
  const auto hold = [](ProbeCommand& self, CCommandContext&) { self.Hold(); };
  std::vector<ProbeCommand*> added;
  for (int i = 0; i < 1000; ++i) {
    added.push_back(new ProbeCommand(0, hold));
    Scheduler().AddCommand(added.back());
  }
  EXPECT_EQ(added[0]->Key(), -1000);
  EXPECT_EQ(added[1]->Key(), -1001);
  EXPECT_EQ(added[999]->Key(), -1999);
  // The counter wrapped: once -1000 is free again it is given out once more.
  added[0]->Finish();
  // Finish only marks the command; filing it again lets the scheduler remove it and free key
  // -1000. The pointer in added[0] is not used after this.
  Scheduler().Schedule(*added[0]);
  auto* again = new ProbeCommand(0, hold);
  Scheduler().AddCommand(again);
  EXPECT_EQ(again->Key(), -1000);
  // Every synthetic key in use: the command is refused.
  try {
    Scheduler().AddCommand(new ProbeCommand(0, hold));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Cannot assing sync command ID");
  }
  // 1000 were added, one left and one took its place, which makes 1000 again; the refused command
  // is not counted.
  EXPECT_EQ(Scheduler().CommandCount(), 1000u);
}

TEST_F(SchedulerTest, SameKindUnderTheSameKeyKeepsTheStoredCommand) {
  std::vector<int64_t> runs;
  auto* first = new ProbeCommand(42, [](ProbeCommand& self, CCommandContext&) { self.Hold(); }, &runs);
  Scheduler().AddCommand(first);
  // The second command has no step at all, which is fine because it is dropped in favour of the
  // stored one and does not run.
  Scheduler().AddCommand(new ProbeCommand(42, nullptr, &runs));
  EXPECT_EQ(Scheduler().CommandCount(), 1u);
  EXPECT_EQ(Scheduler().FindCommand(42, kProbeName), first);
  EXPECT_EQ(Scheduler().FindCommand(42, "ProbeCommand"), nullptr);  // by identity of the name
}

TEST_F(SchedulerTest, FiftyRunPerTickAndTheRestInATickThatFollowsAtOnce) {
  std::vector<int64_t> runs;
  // Keys 1001 to 1060, all due at once. The first tick takes 1001 to 1050 and the second the
  // remaining ten.
  for (int64_t key = 1; key <= 60; ++key) {
    Scheduler().AddCommand(new ProbeCommand(
        1000 + key, [](ProbeCommand& self, CCommandContext&) { self.Hold(); }, &runs));
  }
  Advance(0);
  EXPECT_EQ(runs.size(), 50u);
  Advance(0);  // the timer was restarted with 0 s
  ASSERT_EQ(runs.size(), 60u);
  for (int64_t i = 0; i < 60; ++i) EXPECT_EQ(runs[i], 1001 + i);  // in filing order
}

// Key 3 makes itself due again inside its own step. It must wait for the next tick, since running
// it again in the same one would never end; key 4 holds and so runs once.
TEST_F(SchedulerTest, ACommandAskingToRunAgainAtOnceRunsOncePerTick) {
  std::vector<int64_t> runs;
  Scheduler().AddCommand(new ProbeCommand(3, [](ProbeCommand& self, CCommandContext&) { self.WakeNow(); }, &runs));
  Scheduler().AddCommand(new ProbeCommand(4, [](ProbeCommand& self, CCommandContext&) { self.Hold(); }, &runs));
  Advance(0);
  EXPECT_EQ(runs, (std::vector<int64_t>{3, 4}));
  Advance(0);
  EXPECT_EQ(runs, (std::vector<int64_t>{3, 4, 3}));
}

// Nine senders with keys 101 to 109 compete for seven request slots, so senders[7] is key 108 and
// senders[8] is key 109, the two left waiting.
TEST_F(SchedulerTest, SevenRequestsInFlightThenSendersWaitAndAnAnswerReleasesTheOldest) {
  Scheduler().NotifyConnected(true);
  std::vector<ProbeCommand*> senders;
  for (int64_t key = 1; key <= 9; ++key) {
    auto* command = new ProbeCommand(100 + key, [](ProbeCommand& self, CCommandContext& context) {
      if (self.CanSendRequest(context)) self.SendRequest(context, 40, "cl_probe", {{"n", "1"}});
    });
    senders.push_back(command);
    Scheduler().AddCommand(command);
  }
  Advance(0);
  EXPECT_EQ(m_Engine.sent.size(), 7u);
  EXPECT_EQ(senders[7]->Due(), CCommand::kWaiting);
  EXPECT_EQ(senders[8]->Due(), CCommand::kWaiting);
  // A command whose request is out is due again at its timeout, 420 s after sending, unless the
  // answer comes first.
  EXPECT_EQ(senders[0]->Due(), static_cast<double>(Now()) + 420);
  EXPECT_TRUE(m_Log.Has("critical", "Sync send request: cl_probe ID 101 n=1 "));

  // The answer to the first frees one slot: the oldest waiting key (108) goes, 109 keeps waiting.
  m_Engine.Answer(CUpdateScheduler::kCommitResponse, senders[0]->PendingMessageId(), "ok:1");
  Advance(0);
  EXPECT_EQ(m_Engine.sent.size(), 8u);
  EXPECT_EQ(senders[8]->Due(), CCommand::kWaiting);
  // Message ids count up from 1 in sending order: keys 101 to 107 took 1 to 7, so 108 gets 8. Id 1
  // was answered and no longer leads to a command.
  EXPECT_EQ(Scheduler().FindByMessageId(8), senders[7]);
  EXPECT_EQ(Scheduler().FindByMessageId(1), nullptr);
}

TEST_F(SchedulerTest, AWokenStepWaitsForItsAnswerEveryHalfSecondUntilTheTimeoutFreesTheSlot) {
  Scheduler().NotifyConnected(true);
  int executed = 0;
  auto* command = new ProbeCommand(7, [&](ProbeCommand& self, CCommandContext& context) {
    ++executed;
    self.SendRequest(context, 40, "cl_probe", {});
  });
  Scheduler().AddCommand(command);
  Advance(0);
  ASSERT_EQ(m_Engine.outstanding, 1u);
  command->WakeNow();
  // WakeNow changes the due time on the command itself; Schedule files it again so that the next
  // tick picks it up.
  Scheduler().Schedule(*command);
  Advance(0);
  EXPECT_EQ(executed, 1);  // the waiting step did not execute
  // The command is due but its answer is still missing, so the tick puts it off by half a second
  // instead of running the step, which would send the request twice.
  EXPECT_EQ(command->Due(), static_cast<double>(Now()) + 0.5);
  // The request went out at second 0. At 419 s it still holds its slot, and one second later the
  // limit of 420 s is reached.
  Advance(419);
  EXPECT_EQ(executed, 1);
  EXPECT_EQ(m_Engine.outstanding, 1u);
  Advance(1);
  EXPECT_TRUE(m_Log.Has("info", "Sync ProbeCommand item ID 7 timeout: msg ID 1"));
  // On timeout the engine is told to forget message 1, which gives the slot back, and the probe is
  // removed. The command pointer is dead from here on.
  EXPECT_EQ(m_Engine.forgotten, std::vector<uint32_t>{1});
  EXPECT_EQ(m_Engine.outstanding, 0u);
  EXPECT_EQ(Scheduler().CommandCount(), 0u);
  // A late answer finds nobody.
  m_Engine.outstanding = 1;
  m_Engine.Answer(CUpdateScheduler::kCommitResponse, 1, "ok:1");
  EXPECT_TRUE(m_Log.Has("info", "Update command not found for msg ID 1"));
}

TEST_F(SchedulerTest, DisconnectedSendersWaitAndConnectingWakesEveryCommand) {
  std::vector<int64_t> runs;
  // The step does not ask CanSendRequest first: SendRequest itself postpones the request while
  // disconnected and leaves the command waiting.
  auto* command = new ProbeCommand(
      5, [](ProbeCommand& self, CCommandContext& context) { self.SendRequest(context, 40, "cl_probe", {}); }, &runs);
  Scheduler().AddCommand(command);
  Advance(0);
  EXPECT_EQ(command->Due(), CCommand::kWaiting);
  EXPECT_TRUE(m_Log.Has("info", "Sync request postponed - disconnected: cl_probe "));
  Scheduler().NotifyConnected(true);
  // Reporting the same connection twice must not run the step twice. The two runs counted below
  // are the postponed one and the one that sent.
  Scheduler().NotifyConnected(true);
  EXPECT_TRUE(m_Log.Has("critical", "Sync scheduler notify connected finished"));
  Advance(0);
  EXPECT_EQ(runs.size(), 2u);
  EXPECT_EQ(m_Engine.sent.size(), 1u);
}

TEST_F(SchedulerTest, ItemCommandsFollowWhatTheItemNeeds) {
  Row(20, 10, ITEM_FOLDER, "'New'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  CSmartPtr<CSyncItem> item = m_Store.GetItem(20);
  Scheduler().UpdateItemCommands(*item);
  CCommand* created = Scheduler().FindCommand(20, kinds::CreateFolderCommand);
  ASSERT_NE(created, nullptr);
  // Evaluating an unchanged item again must keep the same command object, because a replacement
  // would lose the progress of its step.
  Scheduler().UpdateItemCommands(*item);
  EXPECT_EQ(Scheduler().FindCommand(20, kinds::CreateFolderCommand), created);
  EXPECT_EQ(Scheduler().CommandCount(), 1u);

  // In conflict it no longer needs the kind: the command is aborted (and, finished, deleted).
  item->AddFlags(FLAG_CONFLICT);
  Scheduler().UpdateItemCommands(*item);
  EXPECT_TRUE(m_Log.Has("info", "Aborting sync command CreateFolderCommand ID 20"));
  EXPECT_EQ(Scheduler().FindCommand(20, kinds::CreateFolderCommand), nullptr);
}

TEST_F(SchedulerTest, StartLoadsTheUnsettledItemsOnceAfterEachClear) {
  // These rows are written after the fixture's scheduler has already done its load, so a plain
  // Stop and Start does not pick them up; ClearCommands is what makes the next Start load again.
  Row(21, 10, ITEM_FOLDER, "'Later'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(22, 10, ITEM_FILE, "'old.txt'", "'old.txt'", AGENT_OBSOLETE, 0);
  Scheduler().Stop();
  Scheduler().Start(&m_Engine);
  EXPECT_EQ(Scheduler().FindCommand(21, kinds::CreateFolderCommand), nullptr);  // loaded already
  Scheduler().ClearCommands();
  Scheduler().Stop();
  Scheduler().Start(&m_Engine);
  EXPECT_NE(Scheduler().FindCommand(21, kinds::CreateFolderCommand), nullptr);
  // Row 22 is obsolete and is reported to the engine during the load. A count of 1 shows that just
  // one of the two starts loaded the rows.
  EXPECT_EQ(m_Engine.obsoleteNotes, 1);
  EXPECT_TRUE(m_Log.Has("info", "Sync scheduler load"));
}

// A timer of the engine may still add a command while the engine halts (the project list's refresh):
// the stopped scheduler keeps it, due, and runs it at its next start.
TEST_F(SchedulerTest, ACommandAddedWhileStoppedRunsAfterTheNextStart) {
  // A wake that asks the engine, as the real kinds' wakes do.
  struct AskingProbe : ProbeCommand {
    using ProbeCommand::ProbeCommand;
    void Wake(CCommandContext& context) override {
      context.Engine().OutstandingRequests();
      WakeNow();
    }
  };
  std::vector<int64_t> runs;
  Scheduler().Stop();
  Scheduler().AddCommand(new AskingProbe(5, [](ProbeCommand& self, CCommandContext&) { self.Finish(); }, &runs));
  // A stopped scheduler runs nothing, but it must not lose the command either.
  Advance(0);
  EXPECT_TRUE(runs.empty());
  ASSERT_NE(Scheduler().FindCommand(5, kProbeName), nullptr);
  Scheduler().Start(&m_Engine);
  Advance(1);
  EXPECT_EQ(runs, (std::vector<int64_t>{5}));
  EXPECT_EQ(Scheduler().FindCommand(5, kProbeName), nullptr);
}

// Row 23 has a server name but no local name, so nothing of it exists here yet and the row goes.
// Row 24 has a local name too and keeps its status 2 and flags 8.
TEST_F(SchedulerTest, AbandonedDownloadsOfNewServerFilesAreDropped) {
  Row(23, 10, ITEM_FILE, "null", "'new.txt'", SERVER_DIRTY, FLAG_REQ_UPDATE);
  Row(24, 10, ITEM_FILE, "'kept.txt'", "'kept.txt'", SERVER_DIRTY, FLAG_REQ_UPDATE);
  Scheduler().ClearAbandonedTransfers();
  EXPECT_EQ(State(23), "<no row>");
  EXPECT_EQ(State(24), "2 8 kept.txt kept.txt -");
  EXPECT_TRUE(m_Log.Has("info", "Sync delete abandoned transfer "));
}

// One reject and the reaction expected to it. The handled field is what HandleReject returns; a
// delay of 0 means the due time is not checked for that case.
struct RejectCase {
  const char* name;
  ResponseCode code;
  int32_t retry;
  bool handled;
  double delay;  // seconds from now; -1 finished, -2 waiting
  bool rebuild;
};

// The wait after TRY_LATER grows with the retry count but is 600 s at retry 12, where 12 times 60
// would give 720. INVALID_CONTEXT waits 600 s in each case, and a rebuild is asked for at 10 and
// 20 retries but not at 9.
TEST_F(SchedulerTest, RejectCodesReactByCodeAndRetryCount) {
  const RejectCase cases[] = {
      {"try later 1", codes::TRY_LATER, 1, true, 60, false},
      {"try later 12", codes::TRY_LATER, 12, true, 600, false},
      {"invalid context 9", codes::INVALID_CONTEXT, 9, true, 600, false},
      {"invalid context 10", codes::INVALID_CONTEXT, 10, true, 600, true},
      {"invalid context 20", codes::INVALID_CONTEXT, 20, true, 600, true},
      {"md5", codes::MD5_FAILED, 1, false, 10, false},
      {"locked", codes::LOCKED, 1, true, -2, false},
      {"permission", codes::PERMISSION_NOT_ALLOWED, 1, true, -1, false},
      {"exists", codes::EXISTS, 1, true, 900, false},
      {"not found", codes::NOT_FOUND, 1, false, 0, false},
  };
  Row(30, 10, ITEM_FILE, "'a.txt'", "null", AGENT_DIRTY, 0, "'f-30'");
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that a rebuild is counted where it was caused. The dropped list is
    // left to add up over all cases.
    m_Engine.rebuilds.clear();
    // This command lives on the stack and is not given to the scheduler. HandleReject is called
    // directly, so no step is needed.
    ProbeCommand command(30, nullptr);
    command.SetRetryCount(c.retry);
    CCommandContext context(m_Engine, 30);
    EXPECT_EQ(command.HandleReject(context, c.code), c.handled);
    const double due = command.Due();
    if (c.delay < 0) {
      EXPECT_EQ(due, c.delay);
    } else if (c.delay > 0) {
      EXPECT_EQ(due, static_cast<double>(Now()) + c.delay);
    }
    EXPECT_EQ(m_Engine.rebuilds.size(), c.rebuild ? 1u : 0u);
    if (c.rebuild) {
      EXPECT_EQ(m_Engine.rebuilds[0], "p-1: Too many INVALID_CONTEXT rejects (" + std::to_string(c.retry) +
                                          ") for item 30 fileid f-30");
    }
  }
  // Over all ten cases the item was dropped exactly once.
  EXPECT_EQ(m_Engine.dropped, std::vector<int64_t>{30});
}

// The same code is handled with a 900 s wait for an ordinary file. For item 1 and for a file in
// conflict it is left unhandled, and the due time stays at 0.
TEST_F(SchedulerTest, ExistsRejectLeavesRootsAndConflictsAlone) {
  Row(31, 10, ITEM_FILE, "'b.txt'", "null", AGENT_DIRTY, FLAG_CONFLICT);
  for (int64_t id : {int64_t{1}, int64_t{31}}) {
    ProbeCommand command(id, nullptr);
    CCommandContext context(m_Engine, id);
    EXPECT_FALSE(command.HandleReject(context, codes::EXISTS));
    EXPECT_EQ(command.Due(), 0);
  }
}

TEST_F(SchedulerTest, FileErrorsRetryAfterTheirDelay) {
  struct Case {
    os::EStatusCode status;
    double delay;
  };
  const Case cases[] = {{os::SUCCESS, -1}, {os::INVALID_FILENAME, -1},       {os::IO_ERROR, 30},
                        {os::INVALID_PATH, 10}, {os::SHARING_VIOLATION, 15}, {os::MOVE_INVALID_DEVICE, 60}};
  for (const Case& c : cases) {
    ProbeCommand command(9, nullptr);
    command.RetryAfterFileError(c.status);
    // The value -1 marks a finished command and is compared as it is; other delays count from now,
    // so IO_ERROR is due at now plus 30. The status is printed on failure to tell the cases apart.
    EXPECT_EQ(command.Due(), c.delay < 0 ? -1 : static_cast<double>(Now()) + c.delay) << c.status;
  }
  EXPECT_TRUE(m_Log.Has("info", "Sync: ProbeCommand item ID 9 failed: retry 0 status SUCCESS delay -1"));
  EXPECT_TRUE(m_Log.Has("info", "Sync: ProbeCommand item ID 9 failed: retry 0 status IO_ERROR delay 30"));
}

// An exception must not leave the tick, or the commands behind it would not run. The last
// constructor argument makes a probe an item command, whose log line names the item; the one with
// key -5 is logged without it.
TEST_F(SchedulerTest, AStepThatThrowsIsLoggedAndFinished) {
  Row(32, 10, ITEM_FILE, "'c.txt'", "null", AGENT_DIRTY, 0);
  const auto boom = [](ProbeCommand&, CCommandContext&) { throw std::runtime_error("boom"); };
  Scheduler().AddCommand(new ProbeCommand(32, boom, nullptr, true));
  Scheduler().AddCommand(new ProbeCommand(-5, boom));
  // An item command whose item is gone does not run its step.
  std::vector<int64_t> runs;
  // There is no row 33. The empty runs list shows that the step was skipped, not that it ran and
  // threw.
  Scheduler().AddCommand(new ProbeCommand(33, boom, &runs, true));
  Advance(0);
  EXPECT_TRUE(m_Log.Has("error", "ProbeCommand execute: item ID 32 failed: boom"));
  EXPECT_TRUE(m_Log.Has("error", "ProbeCommand execute failed: boom"));
  EXPECT_TRUE(runs.empty());
  // All three are gone: the two that threw and the one without an item.
  EXPECT_EQ(Scheduler().CommandCount(), 0u);
}

}  // namespace
}  // namespace tarvo::sync::test
