/*
 * Checks how an item in conflict is settled: its local copy takes a new name beside the server's
 * version, on disk and in the store alike. A typical test writes a file and its row, then either
 * calls the resolver directly or lets the scheduler queue and run the conflict command on a clock
 * the test moves. The outcome is read back from the file's bytes, the row's state, and what the
 * engine and the log recorded. Direct calls show a single try; the scheduler tests add the
 * waiting, the giving up and the removal of the command.
 */
#include "command/ConflictResolver.h"

#include <gtest/gtest.h>

#include <string>

#include "CommandTestSupport.h"
#include "command/CommandKinds.h"

namespace tarvo::sync::test {
namespace {

// The folder Docs of the project Plans on disk, with the items the test adds in it.
class ConflictResolverTest : public CommandTest {
 protected:
  // Ends in a separator so that a bare name can be appended. It is the folder of item 10, the
  // parent of the rows below.
  static constexpr const char* kDocs = "Projects\\Plans\\Docs\\";

  void SetUp() override {
    // The empty file puts Docs on disk even where a test writes nothing else, so a failed rename
    // there is due to the missing item and not to a missing folder.
    CommandTest::SetUp();
    WriteFileBytes(std::string(kDocs) + "placeholder", "");
  }
  // Resolves the item's conflict as its command's step would.
  bool Resolve(int64_t id) {
    CCommandContext context(m_Engine, id);
    return CConflictResolver(context).Resolve();
  }
  // An empty file counts as existing; only the marker text that ReadFileBytes gives for an absent
  // one does not.
  bool Exists(const std::string& name) const { return ReadFileBytes(kDocs + name) != "<missing>"; }
};

TEST_F(ConflictResolverTest, ConflictNamesCarryNumberAndUserBeforeTheExtension) {
  struct Case {
    const char* name;
    bool folder;
    int number;
    const char* suffix;
    const char* expected;
  };
  // Number 0 is left out of the name and an empty suffix drops the brackets. A leading dot starts
  // no extension, so .profile gets its number and user at the end.
  const Case cases[] = {
      {"report.doc", false, 0, "Sample User", "report (Sample User).doc"},
      {"report.doc", false, 2, "Sample User", "report 2 (Sample User).doc"},
      {"Plans", true, 1, "Sample User", "Plans 1 (Sample User)"},
      {"report.doc", false, 0, "", "report.doc"},
      {"report.doc", false, 1, "", "report 1.doc"},
      {"Makefile", false, 3, "U", "Makefile 3 (U)"},
      {".profile", false, 1, "U", ".profile 1 (U)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CConflictResolver::ConflictName(c.name, c.folder, c.number, c.suffix), c.expected) << c.name;
  }
  EXPECT_EQ(MakeNumberedName("Plans", 0), "Plans");
  EXPECT_EQ(MakeNumberedName("Plans", 4), "Plans 4");
}

TEST_F(ConflictResolverTest, TheLocalCopyMovesAsideWithoutReplacingAFileInTheWay) {
  WriteFileBytes(std::string(kDocs) + "report.doc", "mine");
  // A file of the first name exists already on disk, unknown to the database.
  WriteFileBytes(std::string(kDocs) + "report (Sample User).doc", "someone else's");
  // Item 41 has no local name yet but the same server name, which makes it the sibling that item
  // 40 must give way to.
  Row(40, 10, ITEM_FILE, "'report.doc'", "'report.doc'", AGENT_DIRTY, FLAG_CONFLICT);
  Row(41, 10, ITEM_FILE, "null", "'report.doc'", SERVER_DIRTY, 0);
  // The next name is held by another item of the folder.
  Row(42, 10, ITEM_FILE, "'report 1 (Sample User).doc'", "null", IN_SYNC, 0);

  // Number 0 gives "report (Sample User).doc", taken on disk; number 1 is taken by the row of item
  // 42, though no such file exists; number 2 is free in both places.
  ASSERT_TRUE(Resolve(40));
  EXPECT_EQ(ReadFileBytes(std::string(kDocs) + "report 2 (Sample User).doc"), "mine");
  EXPECT_EQ(ReadFileBytes(std::string(kDocs) + "report (Sample User).doc"), "someone else's");
  EXPECT_FALSE(Exists("report.doc"));
  // State lists status, flags, name, server name and file id, with "-" for null. The conflict flag
  // is gone and only the local name has changed; the item stays AGENT_DIRTY.
  EXPECT_EQ(State(40), "1 0 report 2 (Sample User).doc report.doc -");
  EXPECT_EQ(State(41), "2 0 - report.doc -");
  EXPECT_EQ(m_Engine.conflicts,
            std::vector<std::string>{"C:\\Projects\\Plans\\Docs\\report.doc -> report 2 (Sample User).doc"});
  EXPECT_EQ(m_Engine.expected, std::vector<int64_t>{40});
  EXPECT_TRUE(m_Log.Has("critical", "Sync resolved conflict: C:\\Projects\\Plans\\Docs\\report.doc -> "
                                    "report 2 (Sample User).doc"));
}

TEST_F(ConflictResolverTest, AUserNameWithPathPartsStaysInTheFolder) {
  m_Engine.displayName = "..\\..\\evil";
  WriteFileBytes(std::string(kDocs) + "plan.txt", "mine");
  // No sibling claims the name here, so FLAG_FORCE_CONFLICT is what brings about the rename;
  // without it the conflict would only be cleared, as for item 44.
  Row(43, 10, ITEM_FILE, "'plan.txt'", "'plan.txt'", AGENT_DIRTY, FLAG_CONFLICT | FLAG_FORCE_CONFLICT);
  ASSERT_TRUE(Resolve(43));
  // Each backslash of the user name became an underscore, which leaves one file name and no path.
  EXPECT_EQ(ReadFileBytes(std::string(kDocs) + "plan (.._.._evil).txt"), "mine");
  // Had the separators survived, the last part of the path would be "evil).txt", so that name is
  // looked for in the folders above Docs.
  EXPECT_EQ(ReadFileBytes("Projects\\Plans\\evil).txt"), "<missing>");
  EXPECT_EQ(ReadFileBytes("Projects\\evil).txt"), "<missing>");
}

TEST_F(ConflictResolverTest, AConflictWithoutServerSiblingIsOnlyCleared) {
  WriteFileBytes(std::string(kDocs) + "alone.txt", "mine");
  Row(44, 10, ITEM_FILE, "'alone.txt'", "'alone.txt'", AGENT_DIRTY, FLAG_CONFLICT | FLAG_UPLOAD);
  ASSERT_TRUE(Resolve(44));
  // FLAG_UPLOAD is cleared together with FLAG_CONFLICT, while the status and both names stay.
  EXPECT_EQ(State(44), "1 0 alone.txt alone.txt -");
  EXPECT_EQ(ReadFileBytes(std::string(kDocs) + "alone.txt"), "mine");
  EXPECT_TRUE(m_Engine.conflicts.empty());
}

TEST_F(ConflictResolverTest, AFailedRenameChangesNothing) {
  // The file is not on disk: the rename fails with another error than an existing target.
  Row(45, 10, ITEM_FILE, "'gone.txt'", "'gone.txt'", AGENT_DIRTY, FLAG_CONFLICT | FLAG_FORCE_CONFLICT);
  EXPECT_FALSE(Resolve(45));
  // Status and both conflict flags are as the row was written, so a later try finds the same
  // conflict.
  EXPECT_EQ(State(45), "1 17 gone.txt gone.txt -");
  EXPECT_TRUE(m_Engine.conflicts.empty());
}

TEST_F(ConflictResolverTest, TheConflictKindRunsTheResolverFromTheScheduler) {
  WriteFileBytes(std::string(kDocs) + "Sheets\\q1.xls", "q1");
  Row(46, 10, ITEM_FOLDER, "'Sheets'", "'Sheets'", AGENT_DIRTY, FLAG_CONFLICT | FLAG_FORCE_CONFLICT);
  // Queues the command from the row's flags; Advance(0) then runs what is due without moving the
  // clock.
  Scheduler().UpdateItemCommands(*m_Store.GetItem(46));
  ASSERT_NE(Scheduler().FindCommand(46, kinds::ConflictResolveCommand), nullptr);
  Advance(0);
  EXPECT_EQ(State(46), "1 0 Sheets (Sample User) Sheets -");
  EXPECT_EQ(ReadFileBytes(std::string(kDocs) + "Sheets (Sample User)\\q1.xls"), "q1");
  // A moved folder is reported for a rescan under its new path, as its contents moved along with
  // it.
  EXPECT_EQ(m_Engine.rescans, std::vector<std::string>{"C:\\Projects\\Plans\\Docs\\Sheets (Sample User)"});
  EXPECT_EQ(Scheduler().FindCommand(46, kinds::ConflictResolveCommand), nullptr);
}

TEST_F(ConflictResolverTest, AnUnmovableItemIsTriedAgainEveryMinuteUntilItMoves) {
  // Not on the disk yet: the move fails with another error than a name in the way.
  Row(47, 10, ITEM_FILE, "'held.txt'", "'held.txt'", AGENT_DIRTY, FLAG_CONFLICT | FLAG_FORCE_CONFLICT);
  Scheduler().UpdateItemCommands(*m_Store.GetItem(47));
  Advance(0);
  EXPECT_EQ(State(47), "1 17 held.txt held.txt -");
  ASSERT_NE(Scheduler().FindCommand(47, kinds::ConflictResolveCommand), nullptr) << "the command waits";
  WriteFileBytes(std::string(kDocs) + "held.txt", "mine");
  // The first try ran at second 0, so 59 seconds fall just short of the next one and one more
  // second reaches it.
  Advance(59);
  EXPECT_TRUE(Exists("held.txt")) << "no try before the minute is up";
  Advance(1);
  EXPECT_EQ(ReadFileBytes(std::string(kDocs) + "held (Sample User).txt"), "mine");
  EXPECT_EQ(State(47), "1 0 held (Sample User).txt held.txt -");
  EXPECT_EQ(Scheduler().FindCommand(47, kinds::ConflictResolveCommand), nullptr);
}

// An item that never moves is not tried without end: after ten tries a minute apart the user hears of
// it, and the file stays as it is, with nothing left waiting.
TEST_F(ConflictResolverTest, AnItemThatNeverMovesIsGivenUpAfterTenTriesAndTheUserHearsOfIt) {
  Row(49, 10, ITEM_FILE, "'never.txt'", "'never.txt'", AGENT_DIRTY, FLAG_CONFLICT | FLAG_FORCE_CONFLICT);
  Scheduler().UpdateItemCommands(*m_Store.GetItem(49));
  Advance(0);
  // Advance(0) was the first try and the loop adds nine, which makes ten. The check at the top of
  // each round shows that the command outlived the try before it.
  for (int tried = 1; tried < 10; ++tried) {
    ASSERT_NE(Scheduler().FindCommand(49, kinds::ConflictResolveCommand), nullptr) << tried;
    Advance(60);
  }
  EXPECT_EQ(Scheduler().FindCommand(49, kinds::ConflictResolveCommand), nullptr);
  EXPECT_TRUE(m_Log.Has("alert", "C:\\Projects\\Plans\\Docs\\never.txt: the conflict with the server's version "
                                 "could not be settled; the file is kept as it is on this computer"));
  // Giving up removes the command but not the flags: the row still says that the item is in
  // conflict.
  EXPECT_EQ(State(49), "1 17 never.txt never.txt -");
}

TEST_F(ConflictResolverTest, AFlagClearedBeforeTheStepFinishesTheCommandWithoutMovingAnything) {
  WriteFileBytes(std::string(kDocs) + "kept.txt", "mine");
  Row(48, 10, ITEM_FILE, "'kept.txt'", "'kept.txt'", AGENT_DIRTY, FLAG_CONFLICT | FLAG_FORCE_CONFLICT);
  Scheduler().UpdateItemCommands(*m_Store.GetItem(48));
  ASSERT_NE(Scheduler().FindCommand(48, kinds::ConflictResolveCommand), nullptr);
  // Cleared behind the scheduler's back: only the command's own step sees it.
  CSmartPtr<CSyncItem> item = m_Store.GetItem(48);
  item->RemoveFlags(FLAG_CONFLICT);
  // The scheduler is not told of this change, so the queued command is still there when the clock
  // runs and its step must look at the flags again before it moves anything.
  item->Update(m_Db);
  Advance(0);
  EXPECT_EQ(Scheduler().FindCommand(48, kinds::ConflictResolveCommand), nullptr);
  EXPECT_EQ(ReadFileBytes(std::string(kDocs) + "kept.txt"), "mine");
  EXPECT_TRUE(m_Engine.conflicts.empty());
}

}  // namespace
}  // namespace tarvo::sync::test
