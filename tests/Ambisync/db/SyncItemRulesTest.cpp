// The state rules of a sync item, in memory: how status, flags and the two names move.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "db/SyncItems.h"
#include "windows/FileEntry.h"

namespace tarvo::sync::test {
namespace {

// A file on the server and on the disk, InSync, as the store would have loaded it.
CSyncItem SyncedFile(const std::string& name) {
  CSyncItem item(ITEM_FILE, name);
  item.SetId(3);
  item.SetParentId(1);
  // Time and size are DiskEntry's defaults too, so an entry made from nothing but this item's name
  // reads as an unchanged file.
  item.SetMtime(100);
  item.SetSize(5);
  item.SetStatusAndFlags(IN_SYNC, 0);
  item.SetSrvFileId("f3");
  item.SetSrvLut("lut");
  item.SetMd5("m");
  item.SetSignature("s");
  item.SetPermissions(PERM_DELETE);
  return item;
}

// The change time is not set here. Tests that depend on it fill it in themselves.
SFileEntry DiskEntry(const std::string& name, int64_t mtime = 100, uint64_t size = 5) {
  SFileEntry entry;
  entry.name = name;
  entry.mtime = mtime;
  entry.size = size;
  return entry;
}

// UpdateName keeps the old name as the server name while a rename is waiting to be sent. When the
// disk name returns to it, nothing is left to tell the server, and the second name goes away.
TEST(SyncItemRules, RenamingBackToTheServerNameMakesTheItemInSync) {
  CSyncItem item = SyncedFile("a.txt");
  EXPECT_TRUE(item.UpdateName(DiskEntry("b.txt")));
  EXPECT_EQ(item.GetName(), "b.txt");
  EXPECT_EQ(item.GetServerName(), "a.txt");
  EXPECT_TRUE(item.HasFlag(FLAG_NOTIFY_RENAME));
  // The state of a rename waiting to be sent, with the server's rename flag on top: going back to
  // "a.txt" has to clear both rename flags, not just the local one.
  item.SetStatus(AGENT_DIRTY);
  item.AddFlags(FLAG_REQ_RENAME);

  EXPECT_FALSE(item.UpdateName(DiskEntry("a.txt")));
  EXPECT_EQ(item.GetName(), "a.txt");
  EXPECT_FALSE(item.HasServerName());
  EXPECT_EQ(item.GetStatus(), IN_SYNC);
  EXPECT_EQ(item.GetFlags(), 0u);

  // An AgentDirty item with content still to send stays dirty.
  CSyncItem dirty = SyncedFile("a.txt");
  // Two reasons to be dirty are set up here, the rename and the content. Renaming back removes
  // only the first, so the status must stay AgentDirty or the content would not be sent.
  dirty.UpdateName(DiskEntry("b.txt"));
  dirty.SetStatus(AGENT_DIRTY);
  dirty.AddFlags(FLAG_NOTIFY_DIRTY);
  dirty.UpdateName(DiskEntry("a.txt"));
  EXPECT_EQ(dirty.GetStatus(), AGENT_DIRTY);
  EXPECT_EQ(dirty.GetFlags(), FLAG_NOTIFY_DIRTY);
}

TEST(SyncItemRules, EntryNamedAsTheServerNameGivesTheLocalName) {
  // The name given here counts as the server's. Finding the same name on disk is therefore no
  // rename: UpdateName returns false and raises no flag.
  CSyncItem item(1, ITEM_FILE, "Report.doc", "f9", "lut", PERM_DELETE, 0);
  EXPECT_FALSE(item.UpdateName(DiskEntry("Report.doc")));
  EXPECT_EQ(item.GetName(), "Report.doc");
  EXPECT_FALSE(item.HasServerName());
  EXPECT_EQ(item.GetFlags(), 0u);
  EXPECT_FALSE(item.UpdateName(DiskEntry("")));  // an empty name changes nothing
}

TEST(SyncItemRules, ChangedTimesMarkAFileDirty) {
  CSyncItem item = SyncedFile("a.txt");
  item.SetSrvLastModUser("bob");
  EXPECT_FALSE(item.UpdateFromEntry(DiskEntry("a.txt")));
  // Time goes from 100 to 200 and size from 5 to 6. The new values are stored along with the flag,
  // and "bob" is dropped because the content is no longer the one he left on the server.
  EXPECT_TRUE(item.UpdateFromEntry(DiskEntry("a.txt", 200, 6)));
  EXPECT_EQ(item.GetMtime(), 200);
  EXPECT_EQ(item.GetSize(), 6);
  EXPECT_FALSE(item.HasSrvLastModUser());
  EXPECT_TRUE(item.HasFlag(FLAG_NOTIFY_DIRTY));
}

// A rewrite that puts size and modification time back shows in the change time alone; a listing has
// none, a rename moves it too, and an item that had none learns it.
TEST(SyncItemRules, AMovedChangeTimeMarksAFileDirtyUnlessItIsARename) {
  // Time and size stay at 100 and 5, so only the change time, or the name, can make these entries
  // differ from the item.
  const auto entry = [](const std::string& name, int64_t changeTime) {
    SFileEntry read = DiskEntry(name);
    read.changeTime = changeTime;
    return read;
  };
  CSyncItem item = SyncedFile("a.txt");
  EXPECT_FALSE(item.UpdateFromEntry(entry("a.txt", 700)));
  EXPECT_EQ(item.GetChangeTime(), 700);
  EXPECT_FALSE(item.HasFlag(FLAG_NOTIFY_DIRTY));
  // Zero means the entry carries no change time. It must not count as a move away from 700, or
  // reading a listing would mark the file dirty.
  EXPECT_FALSE(item.UpdateFromEntry(entry("a.txt", 0)));
  EXPECT_FALSE(item.UpdateFromEntry(entry("a.txt", 700)));
  item.SetSrvLastModUser("bob");
  EXPECT_TRUE(item.UpdateFromEntry(entry("a.txt", 800)));
  EXPECT_TRUE(item.HasFlag(FLAG_NOTIFY_DIRTY));
  EXPECT_FALSE(item.HasSrvLastModUser());
  EXPECT_EQ(item.GetChangeTime(), 800);

  CSyncItem renamed = SyncedFile("a.txt");
  renamed.SetChangeTime(700);
  // The return value is true because of the rename. The 900 is stored with it, so that the move
  // caused by the rename is not taken for a rewrite later.
  EXPECT_TRUE(renamed.UpdateFromEntry(entry("b.txt", 900)));
  EXPECT_TRUE(renamed.HasFlag(FLAG_NOTIFY_RENAME));
  EXPECT_FALSE(renamed.HasFlag(FLAG_NOTIFY_DIRTY));
  EXPECT_EQ(renamed.GetChangeTime(), 900);
  // A content change read from a listing drops the change time of the old content.
  EXPECT_TRUE(renamed.UpdateFromEntry(DiskEntry("b.txt", 300, 9)));
  EXPECT_FALSE(renamed.HasChangeTime());
  // With the stored change time gone there is nothing to hold 1000 against, so the entry does not
  // count as a rewrite.
  EXPECT_FALSE(renamed.IsRewritten(entry("b.txt", 1000)));
}

// The server's own name of an item whose name the agent mapped: what is sent carries it until a rename
// by this user or by the server gives the item a name of the server's.
TEST(SyncItemRules, TheServersOwnNameLastsUntilARename) {
  CSyncItem item = SyncedFile("q_.txt");
  EXPECT_EQ(item.GetNameOnServer(), "q_.txt");
  item.SetSrvName("q?.txt");
  EXPECT_EQ(item.GetNameOnServer(), "q?.txt");
  EXPECT_NE(item.ToString().find(" srv_name=q?.txt"), std::string::npos);
  // An upload commits the name it went with, the server-side one: the server kept its own.
  item.SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  item.CommitServerName("q_.txt");
  EXPECT_EQ(item.GetNameOnServer(), "q?.txt");
  // A rename by this user.
  item.UpdateName(DiskEntry("r.txt"));
  // The rename is known only locally until CommitServerName reports it taken, so the server still
  // has to be addressed by its old name.
  EXPECT_EQ(item.GetNameOnServer(), "q?.txt");
  item.CommitServerName("r.txt");
  EXPECT_FALSE(item.HasSrvName());
  EXPECT_EQ(item.GetNameOnServer(), "r.txt");

  // The server's next announcement brings its name, or none.
  CSyncItem announced(1, ITEM_FILE, "q_.txt", "f3", "lut-2", PERM_DELETE, FLAG_REQ_UPDATE);
  // TakeServerState copies the absence of a server's own name as well: lut-2 brings "q?.txt", and
  // lut-3, which has none, clears it.
  announced.SetSrvName("q?.txt");
  CSyncItem known = SyncedFile("q_.txt");
  known.TakeServerState(announced);
  EXPECT_EQ(known.GetSrvName(), "q?.txt");
  known.TakeServerState(CSyncItem(1, ITEM_FILE, "q_.txt", "f3", "lut-3", PERM_DELETE, FLAG_REQ_UPDATE));
  EXPECT_FALSE(known.HasSrvName());
  known.SetSrvName("q?.txt");
  known.ResetServerIdentity();
  EXPECT_FALSE(known.HasSrvName());
}

// Each case asks for PendingDelete. A local change to content wins over the request, while a
// folder that was merely renamed gives way to it.
TEST(SyncItemRules, RequestStatusKeepsLocalChanges) {
  struct Case {
    int32_t itemType;
    int32_t status;
    uint32_t flags;
    int32_t result;
  } const cases[] = {
      {ITEM_FILE, AGENT_DIRTY, 0, AGENT_DIRTY},
      {ITEM_FOLDER, AGENT_DIRTY, FLAG_NOTIFY_RENAME, PENDING_DELETE},
      {ITEM_FILE, AGENT_DIRTY, FLAG_NOTIFY_RENAME, AGENT_DIRTY},
      {ITEM_FILE, DIRTY_REJECTED, 0, AGENT_DIRTY},
      {ITEM_FILE, IN_SYNC, 0, PENDING_DELETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.itemType) + "/" + SyncItemStatusText(c.status));
    CSyncItem item = SyncedFile("a.txt");
    item.SetItemType(c.itemType);
    item.SetStatusAndFlags(c.status, c.flags);
    EXPECT_EQ(item.RequestStatus(PENDING_DELETE), c.result);
    EXPECT_EQ(item.GetStatus(), c.result);
    // Where the local change wins, the content flag is set even if the case started with no flags,
    // and both digests go, since they described the content before the change.
    EXPECT_EQ(item.HasFlag(FLAG_NOTIFY_DIRTY), c.result == AGENT_DIRTY);
    EXPECT_EQ(item.HasMd5(), c.result != AGENT_DIRTY);
    EXPECT_EQ(item.HasSignature(), c.result != AGENT_DIRTY);
  }
}

TEST(SyncItemRules, MergeFolderNeedsAFolderWithoutPendingRename) {
  LogCapture log;
  SFileEntry entry = DiskEntry("Docs");
  entry.mode = SFileEntry::kFolderMode;
  entry.fileId = 77;
  CSyncItem file = SyncedFile("Docs");
  CSyncItem renaming(1, ITEM_FOLDER, "Docs", "f4", "lut", PERM_DELETE, FLAG_REQ_RENAME);
  for (CSyncItem* item : {&file, &renaming}) {
    // A refused merge must leave no column marked as modified, so the mask is compared before and
    // after.
    const uint32_t modified = item->ModifiedColumns();
    EXPECT_FALSE(item->MergeFolder(entry));
    EXPECT_EQ(item->ModifiedColumns(), modified);
  }
  EXPECT_EQ(log.Count(), 0u);

  CSyncItem announced(1, ITEM_FOLDER, "Docs", "f5", "lut", PERM_DELETE, 0);
  // False does not mean refused here: the folder is merged, and the result only says that no
  // rename is needed. The flags tell the two apart.
  EXPECT_FALSE(announced.MergeFolder(entry));
  EXPECT_EQ(announced.GetStatus(), IN_SYNC);
  EXPECT_EQ(announced.GetFlags(), FLAG_MERGE);
  EXPECT_EQ(announced.GetNodeId(), 77);
  EXPECT_FALSE(announced.HasServerName());
  EXPECT_TRUE(log.Has("critical", "Sync: folder merge: folder"));

  // The disk folder is "Docs" and the server's is "Documents", so the merge also leaves a rename
  // to be done and returns true.
  CSyncItem otherName(1, ITEM_FOLDER, "Documents", "f6", "lut", PERM_DELETE, 0);
  EXPECT_TRUE(otherName.MergeFolder(entry));
  EXPECT_EQ(otherName.GetStatus(), SERVER_DIRTY);
  EXPECT_EQ(otherName.GetFlags(), FLAG_MERGE | FLAG_REQ_RENAME);
  EXPECT_EQ(otherName.GetServerName(), "Documents");
}

TEST(SyncItemRules, ValidParentNeedsTheFolderOnTheServer) {
  LogCapture log;
  CSyncItem folder(1, ITEM_FOLDER, "Docs", "f4", "lut", PERM_DELETE, 0);
  // AgentDirty alone does not rule a folder out as parent. The content flag does, as it means the
  // folder itself has yet to be sent.
  folder.SetStatusAndFlags(AGENT_DIRTY, 0);
  EXPECT_TRUE(folder.IsValidParent());
  folder.AddFlags(FLAG_NOTIFY_DIRTY);
  EXPECT_FALSE(folder.IsValidParent());
  EXPECT_TRUE(log.Has("critical", "Sync parent not valid: folder"));
  // The status 42 is refused without a message: the log count stays at the one line from the
  // refusal before.
  folder.SetStatus(42);
  EXPECT_FALSE(folder.IsValidParent());
  EXPECT_EQ(log.Count(), 1u);
}

TEST(SyncItemRules, LocalNameCommitAndInSync) {
  CSyncItem item = SyncedFile("a.txt");
  item.SetLocalName("b.txt", false);
  EXPECT_EQ(item.GetServerName(), "a.txt");
  EXPECT_TRUE(item.HasFlag(FLAG_NOTIFY_RENAME));
  item.SetStatus(AGENT_DIRTY);
  item.CommitServerName("b.txt");  // the server took the rename
  EXPECT_EQ(item.GetStatus(), IN_SYNC);
  EXPECT_FALSE(item.HasServerName());
  EXPECT_EQ(item.GetFlags(), 0u);

  CSyncItem conflicted = SyncedFile("a.txt");
  // The second argument marks the new name as a conflict name, which adds the conflict flag to the
  // rename flag.
  conflicted.SetLocalName("a (conflict).txt", true);
  EXPECT_TRUE(conflicted.HasFlag(FLAG_CONFLICT | FLAG_NOTIFY_RENAME));
  conflicted.SetInSync();  // the local rename still has to be sent
  EXPECT_EQ(conflicted.GetStatus(), AGENT_DIRTY);

  // Without a server file there is no name to rename from, so the item is sent as a whole under
  // its new name.
  CSyncItem fresh(ITEM_FILE, "new.txt");  // not on the server yet
  fresh.SetLocalName("new2.txt", false);
  EXPECT_EQ(fresh.GetStatus(), AGENT_DIRTY);
  EXPECT_TRUE(fresh.HasFlag(FLAG_NOTIFY_DIRTY));

  CSyncItem announced(1, ITEM_FILE, "s.txt", "f8", "lut", PERM_DELETE, FLAG_REQ_UPDATE);
  announced.SetInSync();
  EXPECT_EQ(announced.GetName(), "s.txt");
  EXPECT_FALSE(announced.HasServerName());
  EXPECT_EQ(announced.GetStatus(), IN_SYNC);
}

TEST(SyncItemRules, ContentDigests) {
  const std::string sig = "s", md5 = "m", other = "x";
  CSyncItem item = SyncedFile("a.txt");
  EXPECT_FALSE(item.IsContentDifferent(&sig, &md5));
  EXPECT_TRUE(item.IsContentDifferent(&other, &other));
  // A digest that is not given is not compared, so the matching md5 decides.
  EXPECT_FALSE(item.IsContentDifferent(nullptr, &md5));
  CSyncItem noLut(1, ITEM_FILE, "a.txt", "f1", "", PERM_DELETE, 0);
  // Without a server lut the content counts as different even though both digests match.
  noLut.ClearSrvLut();
  noLut.SetContentHashes(&sig, &md5);
  EXPECT_TRUE(noLut.IsContentDifferent(&sig, &md5));

  // The result tells whether a stored digest changed: the same pair gives false, while losing the
  // signature or clearing both gives true.
  EXPECT_FALSE(item.SetContentHashes(&sig, &md5));
  EXPECT_TRUE(item.SetContentHashes(&md5, &md5));  // a signature equal to the md5 is none
  EXPECT_FALSE(item.HasSignature());
  EXPECT_TRUE(item.SetContentHashes(nullptr, nullptr));
  EXPECT_FALSE(item.HasMd5());
}

TEST(SyncItemRules, MarkContentDirtyByStatus) {
  LogCapture log;
  CSyncItem synced = SyncedFile("a.txt");
  synced.AddFlags(FLAG_UPLOAD);
  synced.MarkContentDirty();
  EXPECT_EQ(synced.GetStatus(), AGENT_DIRTY);
  EXPECT_EQ(synced.GetFlags(), FLAG_NOTIFY_DIRTY);
  EXPECT_FALSE(synced.HasMd5());

  // This item has only been announced and holds no content, so there is nothing to upload and it
  // keeps waiting for the server's.
  CSyncItem noContent(1, ITEM_FILE, "s.txt", "f8", "lut", PERM_DELETE, 0);
  noContent.MarkContentDirty();
  EXPECT_EQ(noContent.GetStatus(), SERVER_DIRTY);
  EXPECT_TRUE(log.Has("critical", "File in ServerDirty status with no valid content, transfer request ignored: "));

  // The local file is missing, so the item turns to ServerDirty rather than AgentDirty.
  CSyncItem missing = SyncedFile("a.txt");
  missing.SetStatusAndFlags(AGENT_OBSOLETE, FLAG_MISSING);
  missing.MarkContentDirty();
  EXPECT_EQ(missing.GetStatus(), SERVER_DIRTY);
}

TEST(SyncItemRules, DetachAndResetKeepOneSide) {
  CSyncItem item = SyncedFile("a.txt");
  item.SetNodeId(5);
  item.SetWatcherId(6);
  item.AddFlags(FLAG_REQ_RENAME | FLAG_NOTIFY_RENAME | FLAG_MERGE | FLAG_SEND_UNSUBSCRIBE | FLAG_CONFLICT);
  // The local name moves to the server side, so the item still has a name once its ties to the
  // disk are cut. AcceptServerName moves it back.
  item.DetachLocal();
  EXPECT_FALSE(item.HasName());
  EXPECT_EQ(item.GetServerName(), "a.txt");
  EXPECT_FALSE(item.HasNodeId() || item.HasWatcherId());
  item.AcceptServerName();
  EXPECT_EQ(item.GetName(), "a.txt");
  EXPECT_FALSE(item.HasServerName());
  item.ResetServerIdentity();
  EXPECT_FALSE(item.HasSrvFileId() || item.HasSrvLut() || item.HasMd5() || item.HasSignature());
  // Of the five flags set above, only the conflict flag outlasts both calls.
  EXPECT_EQ(item.GetFlags(), FLAG_CONFLICT);

  CSyncItem copy(ITEM_FILE, "b.txt");
  // The source has id 3, but the id is not copied, so the copy does not pass for the same row.
  copy.CopyValidColumns(SyncedFile("c.txt"));
  EXPECT_FALSE(copy.HasId());
  EXPECT_EQ(copy.GetName(), "c.txt");
  EXPECT_EQ(copy.GetSrvFileId(), "f3");
}

}  // namespace
}  // namespace tarvo::sync::test
