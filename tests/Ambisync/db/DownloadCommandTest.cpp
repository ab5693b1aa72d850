// The download command's step on real rows, with the placement's answer chosen by the test: what a
// ServerDirty or PendingUpdate item waits for, and what each placement result makes of the item.
#include <gtest/gtest.h>

#include <string>

#include "CommandTestSupport.h"
#include "command/CommandKinds.h"
#include "command/DownloadFileRequest.h"

namespace tarvo::sync::test {
namespace {

class DownloadCommand : public CommandTest {
 protected:
  // A file of Docs (10) in the status with the flags, and its download command after one step.
  CCommand* Step(int64_t id, int32_t status, uint32_t flags) {
    Row(id, 10, ITEM_FILE, "null", "'report.txt'", status, flags, "'f-" + std::to_string(id) + "'", ",srv_lut",
        ",'l1'");
    Scheduler().AddCommand(new CDownloadFileRequest(id));
    Advance(0);
    return Scheduler().FindCommand(id, kinds::DownloadFile);
  }
};

TEST_F(DownloadCommand, EachStateWaitsForWhatItNeeds) {
  struct SCase {
    const char* what;
    int32_t status;
    uint32_t flags;
    int32_t placed;  // the placement's answer
    double due;      // seconds from now; CCommand::kWaiting for the download result
  };
  const SCase cases[] = {
      {"the download under way", SERVER_DIRTY, FLAG_REQ_UPDATE, 0, CCommand::kWaiting},
      {"a name still to take", PENDING_UPDATE, FLAG_REQ_RENAME, 0, 5},
      {"a copy that cannot be moved yet", PENDING_UPDATE, 0, 3, 5},
      {"a copy missing before the fifth try", PENDING_UPDATE, 0, 2, 5},
  };
  int64_t id = 20;
  for (const SCase& c : cases) {
    m_Engine.placeResult = c.placed;
    const CCommand* command = Step(++id, c.status, c.flags);
    ASSERT_NE(command, nullptr) << c.what;
    EXPECT_EQ(command->Due(), c.due == CCommand::kWaiting ? c.due : Now() + c.due) << c.what;
    EXPECT_EQ(State(id).substr(0, 1), std::to_string(c.status)) << c.what;
  }
}

TEST_F(DownloadCommand, AConflictingItemWaitsWhileASiblingHoldsItsName) {
  Row(30, 10, ITEM_FILE, "'report.txt'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "null");
  const CCommand* command = Step(31, PENDING_UPDATE, FLAG_CONFLICT);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->Due(), Now() + 15);
}

TEST_F(DownloadCommand, APlacedCopyIsInSyncAndAParentNotReadyEndsTheCommand) {
  m_Engine.placeResult = 0;
  EXPECT_EQ(Step(40, PENDING_UPDATE, 0), nullptr);
  EXPECT_EQ(State(40), "0 0 report.txt - f-40");

  m_Engine.placeResult = 1;
  EXPECT_EQ(Step(41, PENDING_UPDATE, 0), nullptr);
  EXPECT_EQ(State(41), "7 0 - report.txt f-41") << "the item waits for its folder";
  EXPECT_TRUE(m_Log.Has("info", "Sync: parent folder not yet valid, suspending after 2 retries: "));
}

// A local file that moved away is waited for six times, 5 s apart (its watcher event brings the item
// to its new place); then the copy is placed where the item says, never put off without end.
TEST_F(DownloadCommand, APlacementWaitsAWhileForAMovedLocalFileThenGoesAhead) {
  m_Engine.placeResult = 4;
  ASSERT_NE(Step(50, PENDING_UPDATE, 0), nullptr);
  for (int wait = 1; wait < CDownloadFileRequest::kMovedWaits; ++wait) Advance(CDownloadFileRequest::kPlaceRetryDelay);
  EXPECT_NE(Scheduler().FindCommand(50, kinds::DownloadFile), nullptr);
  Advance(CDownloadFileRequest::kPlaceRetryDelay);
  EXPECT_EQ(Scheduler().FindCommand(50, kinds::DownloadFile), nullptr);
  EXPECT_EQ(m_Engine.placedEvenIfMoved, (std::vector<bool>{false, false, false, false, false, false, true}));
  EXPECT_EQ(State(50), "0 0 report.txt - f-50");
}

}  // namespace
}  // namespace tarvo::sync::test
