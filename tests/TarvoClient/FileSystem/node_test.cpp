// The node tree: child selection by record status and flags, name and short-name lookups, paths,
// renames, store states carried up the tree, settling after a report, scan loads and update trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "NodeTestSupport.h"

namespace {

using tarvo::test::FileEntry;
using tarvo::test::FolderEntry;

// The root owns the tree and docs is only a pointer into it. AddChild takes over the node it is
// given and returns it, so the tests keep plain pointers that are valid until the node or a folder
// above it is deleted.
class NodeTest : public tarvo::test::NodeLogTest {
 protected:
  // C:\share\ as the root, the folder Docs below it.
  void SetUp() override {
    NodeLogTest::SetUp();
    root = std::make_unique<Node>(L"C:\\share\\");
    docs = root->AddChild(new Node(FolderEntry("Docs")));
  }
  void TearDown() override {
    // Deletes the whole tree while the base fixture is still set up. From here on docs points to
    // nothing valid.
    root.reset();
    NodeLogTest::TearDown();
  }
  // A node starts as REC_NEW. Setting REC_STORED makes it one the server already knows, which
  // changes how later renames and deletes are recorded.
  Node* StoredFile(Node* folder, const std::string& name) {
    Node* node = folder->AddChild(new Node(FileEntry(name)));
    node->SetRecStatus(REC_STORED);
    return node;
  }
  std::unique_ptr<Node> root;
  Node* docs = nullptr;
};

TEST_F(NodeTest, FindFlagsSelectByRecordStatusObsoleteAndRename) {
  enum Kind { Stored, StoredObsolete, New, NewObsolete, Deleted, DeletedRenamed, Renamed, Modified };
  struct Candidate {
    Kind kind;
    const char* name;
  } candidates[] = {{Stored, "s"},   {StoredObsolete, "so"}, {New, "n"},      {NewObsolete, "no"},
                    {Deleted, "d"},  {DeletedRenamed, "dr"}, {Renamed, "r"}, {Modified, "m"}};
  for (const Candidate& c : candidates) {
    Node* node = docs->AddChild(new Node(FileEntry(c.name)));
    // The record is made stored before the rename, since renaming a new node leaves no rename
    // mark. The folder in the path does not exist: only the last part is used, and here it equals
    // the old name, yet the node still counts as renamed.
    if (c.kind == Renamed || c.kind == DeletedRenamed) {
      node->SetRecStatus(REC_STORED);
      node->Rename(std::wstring(L"C:\\nowhere\\") + std::wstring(c.name, c.name + strlen(c.name)));
    }
    if (c.kind == Stored || c.kind == StoredObsolete) node->SetRecStatus(REC_STORED);
    // Deleted and modified nodes share the status REC_MODIFIED. The obsolete flag set below is
    // what tells them apart.
    if (c.kind == Deleted || c.kind == Modified) node->SetRecStatus(REC_MODIFIED);
    if (c.kind == StoredObsolete || c.kind == NewObsolete || c.kind == Deleted || c.kind == DeletedRenamed)
      node->SetObsolete(true);
  }
  // The obsolete flag alone does not hide a node: "so" and "no" are still found as stored, new and
  // active. "dr" is both deleted and renamed, so neither flag finds it alone, only the two
  // together. FIND_ACTIVE leaves out just "d" and "dr".
  struct Row {
    int32_t flags;
    const char* selected;  // the candidates found, by name, blank-separated
  } rows[] = {
      {FIND_STORED, "s so"},
      {FIND_NEW, "n no"},
      {FIND_DELETED, "d"},
      {FIND_RENAMED, "r"},
      {FIND_DELETED | FIND_RENAMED, "d dr r"},
      {FIND_MODIFIED, "m"},
      {FIND_ALL, "s so n no d dr r m"},
      {FIND_ACTIVE, "s so n no r m"},
  };
  for (const Row& row : rows) {
    // Names are gathered in candidate order, so the strings in the table must be written in that
    // order too.
    std::string selected;
    for (const Candidate& c : candidates) {
      if (docs->FindChild(c.name, row.flags)) selected += (selected.empty() ? "" : " ") + std::string(c.name);
    }
    EXPECT_EQ(selected, row.selected) << "flags " << row.flags;
  }
}

TEST_F(NodeTest, TwoChildrenOfOneNameAreAmbiguousOnlyWhenTheFlagsSelectBoth) {
  Node* gone = StoredFile(docs, "a.txt");
  bool detach = false;
  // A stored node is not to be detached: it stays in the list, obsolete and modified, so that the
  // delete can still be reported. A second node of the same name can therefore stand beside it.
  gone->MarkDeleted(detach);
  Node* fresh = docs->AddChild(new Node(FileEntry("a.txt")));
  ASSERT_FALSE(detach);
  ASSERT_TRUE(gone->IsObselete() && gone->GetRecModified());

  EXPECT_EQ(docs->FindChild("a.txt", FIND_ACTIVE), fresh);
  EXPECT_EQ(docs->FindChild("a.txt", FIND_DELETED), gone);
  EXPECT_EQ(docs->FindChild("a.txt", FIND_ALL), gone) << "the first in list order";
  // Nothing is logged up to here, not even for FIND_ALL, which fits both nodes and quietly takes
  // the first.
  EXPECT_TRUE(LoggedStartingWith("FindChild").empty());

  // These flags also select both nodes and return the first, but this time the candidates are
  // written to the log.
  EXPECT_EQ(docs->FindChild("a.txt", FIND_NEW | FIND_DELETED), gone);
  auto texts = LogTexts();
  auto line = std::find(texts.begin(), texts.end(), "FindChild ( a.txt ) found 2");
  ASSERT_NE(line, texts.end());
  // The header, two candidates and the closing line make four. Without this check, line[3] could
  // read past the end.
  ASSERT_GE(texts.end() - line, 4);
  EXPECT_EQ(line[1].rfind("find [", 0), 0u);
  EXPECT_NE(line[1].find("file: a.txt OBSELETE SYNC_DELETE REC_MODIFIED"), std::string::npos) << line[1];
  EXPECT_NE(line[2].find("file: a.txt SYNC_NEW REC_NEW"), std::string::npos) << line[2];
  EXPECT_EQ(line[3], "-----------");
}

TEST_F(NodeTest, NamesMatchExactlyOrByShortNameAndPathsLeadThroughTheRoot) {
  Node* report = docs->AddChild(new Node(FileEntry("Report.DOC", 1000, 10, "REPORT~1.DOC")));
  // Long names are compared with case, so "report.doc" does not find "Report.DOC".
  EXPECT_EQ(docs->FindChild("report.doc", FIND_ALL), nullptr);
  EXPECT_EQ(docs->FindChild("Report.DOC", FIND_ALL), report);
  EXPECT_EQ(docs->FindChild("REPORT~1.DOC", FIND_ALL), report);

  EXPECT_EQ(report->GetPath(), L"C:\\share\\Docs\\Report.DOC");
  EXPECT_EQ(docs->GetPath(), L"C:\\share\\Docs");
  // The root's name keeps its trailing backslash, while the paths of folders below it end without
  // one.
  EXPECT_EQ(root->GetPath(), L"C:\\share\\");
  // The search starts at the root even when called on a leaf, so a full path can be looked up from
  // any node of the tree.
  EXPECT_EQ(report->FindNode(std::string("C:\\share\\"), FIND_ALL), root.get());
  EXPECT_EQ(report->FindNode(std::string("C:\\share"), FIND_ALL), nullptr) << "no longer than the root's name";
  // A trailing backslash after a folder name below the root makes no difference.
  EXPECT_EQ(root->FindNode(L"C:\\share\\Docs\\", FIND_ALL), docs);
  EXPECT_EQ(root->FindNode(L"C:\\share\\Docs\\REPORT~1.DOC", FIND_ALL), report);
  EXPECT_EQ(root->FindNode(L"C:\\share\\Docs\\report.doc", FIND_ALL), nullptr);

  // Renamed entries are found by their new names only, old and new children keep their list order.
  Node* other = docs->AddChild(new Node(FileEntry("x.doc")));
  // Now two children are called x.doc. The renamed one keeps its place in the list and so comes
  // first.
  report->Rename(L"C:\\nowhere\\x.doc");
  std::vector<Node*> found;
  ASSERT_TRUE(docs->FindChildren("x.doc", FIND_ALL, found));
  EXPECT_EQ(found, (std::vector<Node*>{report, other}));
  EXPECT_EQ(docs->FindChild("Report.DOC", FIND_ALL), nullptr);
}

TEST_F(NodeTest, RenamesKeepTheKnownNameAndTakeTheLatestSequence) {
  Node* file = StoredFile(docs, "one.txt");
  file->Rename(L"C:\\nowhere\\two.txt");
  uint64_t first = file->GetRenameSequence();
  // The second rename does not replace the remembered name: the previous name stays one.txt, the
  // one the server knows, and two.txt is forgotten. The sequence number grows with each rename.
  file->Rename(L"C:\\nowhere\\three.txt");
  EXPECT_TRUE(file->IsRenamed());
  EXPECT_EQ(file->GetPreviousName(), L"one.txt");
  EXPECT_EQ(file->GetName(), L"three.txt");
  EXPECT_GT(file->GetRenameSequence(), first);
  EXPECT_EQ(file->GetSyncStatus(), SYNC_UPDATE);
  file->RestoreRename();
  EXPECT_EQ(file->GetName(), L"one.txt");
  EXPECT_FALSE(file->IsRenamed());
  EXPECT_EQ(docs->FindChild("one.txt", FIND_ALL), file);

  Node* fresh = docs->AddChild(new Node(FileEntry("new.txt")));
  // A new node simply takes the new name, as there is no known name to keep, and stays REC_NEW. It
  // still gets a later sequence number.
  fresh->Rename(L"C:\\nowhere\\newer.txt");
  EXPECT_EQ(fresh->GetRecStatus(), REC_NEW);
  EXPECT_FALSE(fresh->IsRenamed());
  EXPECT_GT(fresh->GetRenameSequence(), file->GetRenameSequence());
}

TEST_F(NodeTest, UpdateChangesOnlyFilesWhoseTimeOrSizeDiffer) {
  Node* file = StoredFile(docs, "a.txt");
  // Marked as if a scan were under way. Update must lift the mark even when it reports no change.
  file->SetObsolete(true);
  // Neither the different case nor the attributes set below count as a change, and the node keeps
  // its old spelling.
  FolderBrowser::FileInfo same = FileEntry("A.TXT");  // a change of case alone
  same.attributes = 0x01;
  EXPECT_FALSE(file->Update(same));
  EXPECT_FALSE(file->IsObselete());
  EXPECT_EQ(file->GetRecStatus(), REC_STORED);
  EXPECT_EQ(file->GetName(), L"a.txt");
  EXPECT_FALSE(docs->Update(FolderEntry("Docs")));
  int32_t count = docs->GetChangeCount();
  // Only the time differs here. The file becomes modified and its parent's change count goes up by
  // exactly one.
  EXPECT_TRUE(file->Update(FileEntry("a.txt", 2000)));
  EXPECT_EQ(file->GetRecStatus(), REC_MODIFIED);
  EXPECT_EQ(docs->GetChangeCount(), count + 1);
}

TEST_F(NodeTest, StoreStatesRiseThroughFullyStoredFoldersAndFallToTheFirstUnstored) {
  Node* sub = docs->AddChild(new Node(FolderEntry("Sub")));
  Node* a = sub->AddChild(new Node(FileEntry("a")));
  Node* b = sub->AddChild(new Node(FileEntry("b")));
  Node* c = docs->AddChild(new Node(FileEntry("c")));
  // State 1 means stored and 2 not stored. A folder becomes 1 only when all its children are, so
  // Sub stays at 2 while b is missing, and Docs stays at 2 after c because Sub is still 2.
  EXPECT_TRUE(a->SetStoreStateUp(1, 100));
  EXPECT_EQ(sub->GetStoreState(), 2) << "b is not stored yet";
  EXPECT_TRUE(c->SetStoreStateUp(1, 200));
  EXPECT_EQ(docs->GetStoreState(), 2);
  // The last missing file completes Sub, then Docs, then the root in one call. Sub takes the date
  // 300 from it.
  EXPECT_TRUE(b->SetStoreStateUp(1, 300));
  EXPECT_EQ(sub->GetStoreState(), 1);
  EXPECT_EQ(sub->GetStoreDate(), 300);
  EXPECT_EQ(docs->GetStoreState(), 1);
  EXPECT_EQ(root->GetStoreState(), 1) << "the root holds only Docs";
  EXPECT_EQ(c->GetStoreDate(), 200);

  // One file that is no longer stored is enough to bring every folder above it back to 2.
  EXPECT_TRUE(a->SetStoreStateUp(2, 0));
  EXPECT_EQ(sub->GetStoreState(), 2);
  EXPECT_EQ(docs->GetStoreState(), 2);
  EXPECT_EQ(root->GetStoreState(), 2);
  // SetStoreState changes this node alone, unlike SetStoreStateUp, so the folders above are not
  // touched.
  c->SetStoreState(2, 0);
  docs->SetStoreState(1, 0);  // stands alone: the walk up stops at Sub, which already was not stored
  EXPECT_FALSE(b->SetStoreStateUp(2, 0)) << "Sub already was not stored";
  EXPECT_EQ(docs->GetStoreState(), 1);
  EXPECT_NE(docs->GetStoreDate(), 0) << "state 1 with date 0 takes the current time";
}

// The share storage asks whether any node waits to be reported before it walks its trees for one: the
// count follows every change of a record status, a clone and a deleted subtree.
TEST_F(NodeTest, TheProcessCountsTheNodesNotStored) {
  // Later counts are compared with this value, so other nodes alive in the process do not matter.
  const int64_t base = Node::UnsettledCount();  // the root and Docs are new
  Node* file = docs->AddChild(new Node(FileEntry("a.txt")));
  EXPECT_EQ(Node::UnsettledCount(), base + 1);
  file->SetRecStatus(REC_STORED);
  EXPECT_EQ(Node::UnsettledCount(), base);
  file->SetRecStatus(REC_MODIFIED);
  // Modified and new both count as not stored, so going from one to the other leaves the count at
  // base + 1, not base + 2.
  file->SetRecStatus(REC_NEW);
  EXPECT_EQ(Node::UnsettledCount(), base + 1);
  // The clone takes over the status REC_NEW and is counted as a node of its own.
  std::unique_ptr<Node> clone(file->Clone());
  EXPECT_EQ(Node::UnsettledCount(), base + 2);
  clone->ClearChangeState();
  EXPECT_EQ(Node::UnsettledCount(), base + 1);
  // The clone was settled above, so deleting it must not lower the count a second time.
  clone.reset();
  EXPECT_EQ(Node::UnsettledCount(), base + 1);
  root.reset();
  // The count was base + 1 and three unsettled nodes go with the tree: the root, Docs and a.txt.
  // That gives base - 2.
  EXPECT_EQ(Node::UnsettledCount(), base - 2);
}

TEST_F(NodeTest, PostUpdateDeletesObsoleteSubtreesChildrenFirstAndCountsTheRest) {
  Node* old = docs->AddChild(new Node(FolderEntry("Old")));
  old->AddChild(new Node(FileEntry("inner.txt")));
  Node* kept = docs->AddChild(new Node(FileEntry("kept.txt", 1000, 7)));
  kept->SetStoreState(1, 5);
  Node* renamed = StoredFile(docs, "r.txt");
  renamed->Rename(L"C:\\nowhere\\s.txt");
  // Marks Old and inner.txt below it, so both are deleted by the update.
  Node::MarkObsoleteTree(old);
  ShareStatistics stats;
  EXPECT_FALSE(Node::PostUpdate(root.get(), stats));
  auto deletes = LoggedStartingWith("Node::DeleteTree ");
  // The file is logged before its folder: children are deleted first.
  EXPECT_EQ(deletes, (std::vector<std::string>{"Node::DeleteTree inner.txt / PostUpdate/Obselete",
                                               "Node::DeleteTree Old / PostUpdate/Obselete"}));
  EXPECT_EQ(docs->FindChild("Old", FIND_ALL), nullptr);
  EXPECT_EQ(docs->GetChildren().size(), 2u);
  ShareStatistics expected;
  // Docs is the one folder, as the root is not counted and Old is gone. The 17 bytes are 7 of
  // kept.txt and 10 of r.txt, and only kept.txt has store state 1.
  expected.folders = 1;
  expected.files = 2;
  expected.bytes = 17;
  expected.storedFiles = 1;
  expected.storedBytes = 7;
  EXPECT_EQ(stats, expected);
  // What is left is settled, whether it was new or renamed before. The new name s.txt becomes the
  // known one and the rename sequence goes back to 0.
  for (Node* n : docs->GetChildren()) {
    EXPECT_EQ(n->GetRecStatus(), REC_STORED);
    EXPECT_FALSE(n->IsRenamed());
    EXPECT_EQ(n->GetRenameSequence(), 0u);
  }
  EXPECT_EQ(renamed->GetName(), L"s.txt");
}

TEST_F(NodeTest, AttributeLettersAndDeletesOfNewAndStoredNodes) {
  FolderBrowser::FileInfo info = FileEntry("all.txt");
  // Read-only, hidden, system and archive. The letters come out in the fixed order R, A, S, H, not
  // in the order of the bits.
  info.attributes = 0x01 | 0x02 | 0x04 | 0x20;
  Node* all = docs->AddChild(new Node(info));
  EXPECT_EQ(all->GetAttributeText(), L"RASH");
  // Characters that are no attribute letter are skipped, and letters not named are cleared, so A
  // and S go. The order in the text does not matter: H before R still gives "RH".
  all->SetAttributeText(L"xH?r R");
  EXPECT_EQ(all->GetAttributeText(), L"RH");
  docs->SetAttributeText(L"");
  EXPECT_TRUE(docs->IsFolder()) << "the folder bit stays";

  bool detach = false;
  // For a new node detach comes back true and the node is left unmarked: it is up to the caller to
  // take it out of the tree, as done below. A stored node would stay as obsolete.
  all->MarkDeleted(detach);
  EXPECT_TRUE(detach) << "the server never heard of a new node";
  EXPECT_FALSE(all->IsObselete());
  EXPECT_TRUE(docs->DeleteChildNode(all));
  EXPECT_EQ(docs->FindChild("all.txt", FIND_ALL), nullptr);
  EXPECT_FALSE(root->DeleteChildNode(root.get())) << "not a child";
}

TEST_F(NodeTest, ScanLoadsAddFoldersReadFromDiskAndReportWhatChanged) {
  // Sub must exist on disk, because folders that the tree lacks are read from there when their
  // files are inserted.
  std::filesystem::create_directories(Posix("share/Docs/Sub"));
  Node::MarkObsoleteTree(docs);
  // Marked on its own, as it joins Docs after the tree was marked. A scan lifts the mark from
  // whatever it finds again.
  StoredFile(docs, "a.txt")->SetObsolete(true);
  // The key "\" stands for the scanned folder itself. Lifting the obsolete marks is not reported
  // as a change.
  EXPECT_FALSE(docs->InsertFiles(L"\\", {FileEntry("a.txt")})) << "a stored file found again unchanged";
  EXPECT_FALSE(docs->IsObselete());
  EXPECT_FALSE(docs->FindChild("a.txt", FIND_ALL)->IsObselete());
  // The same file with another time is a change, so the result is now true.
  EXPECT_TRUE(docs->InsertFiles(L"\\", {FileEntry("a.txt", 5000)}));
  EXPECT_TRUE(docs->InsertFiles(L"Sub\\", {FileEntry("b.txt")}));
  Node* sub = docs->FindChild("Sub", FIND_ALL);
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->IsFolder());
  EXPECT_NE(sub->FindChild("b.txt", FIND_ALL), nullptr);
  EXPECT_TRUE(Logged("loaded: b.txt"));
  // Missing is not on disk, so the insert ends at the first part of the key that cannot be found,
  // and no half-built folder stays in the tree.
  EXPECT_FALSE(docs->InsertFiles(L"Missing\\Deeper\\", {FileEntry("c.txt")}));
  EXPECT_TRUE(Logged("InsertFiles failed -- file not found: C:\\share\\Docs\\Missing"));
  EXPECT_EQ(docs->FindChild("Missing", FIND_ALL), nullptr);
}

TEST_F(NodeTest, UpdateTreesHoldChangedNodesUnderTheirAncestorsOnly) {
  Node* sub = docs->AddChild(new Node(FolderEntry("Sub")));
  // Docs and Sub are made stored so that they have no change of their own. They can appear in the
  // update tree only as the way to changed nodes.
  docs->SetRecStatus(REC_STORED);
  sub->SetRecStatus(REC_STORED);
  StoredFile(sub, "same.txt");
  Node* changed = StoredFile(sub, "changed.txt");
  changed->Update(FileEntry("changed.txt", 9999));
  Node* gone = docs->AddChild(new Node(FolderEntry("Gone")));
  gone->SetRecStatus(REC_STORED);
  StoredFile(gone, "inside.txt");
  bool detach;
  gone->MarkDeleted(detach);
  // inside.txt becomes obsolete as well, so its absence from the update tree comes from its
  // deleted parent and not from being unchanged.
  Node::MarkObsoleteTree(gone);

  // The update tree starts from a copy of the root, and MakeUpdateTree adds to it what has to be
  // reported.
  std::unique_ptr<Node> update(root->Clone());
  Node::MakeUpdateTree(update.get(), root.get());
  Node* newDocs = update->FindNode(L"C:\\share\\Docs", FIND_ALL);
  ASSERT_NE(newDocs, nullptr);
  // Sub, which leads to changed.txt, and Gone.
  EXPECT_EQ(newDocs->GetChildren().size(), 2u);
  Node* newChanged = update->FindNode(L"C:\\share\\Docs\\Sub\\changed.txt", FIND_ALL);
  ASSERT_NE(newChanged, nullptr);
  EXPECT_EQ(newChanged->GetSyncStatus(), SYNC_UPDATE);
  EXPECT_EQ(update->FindNode(L"C:\\share\\Docs\\Sub\\same.txt", FIND_ALL), nullptr);
  Node* newGone = update->FindNode(L"C:\\share\\Docs\\Gone", FIND_ALL);
  ASSERT_NE(newGone, nullptr);
  EXPECT_EQ(newGone->GetSyncStatus(), SYNC_DELETE);
  EXPECT_TRUE(newGone->GetChildren().empty()) << "below a deleted folder nothing is visited";
  EXPECT_EQ(newChanged->GetStoreState(), 2);
}

TEST_F(NodeTest, WalksVisitEveryNodeBelowTheRootAndStopWhenAsked) {
  StoredFile(docs, "a");
  StoredFile(docs, "b");
  // Writes "+" for each visit and "-" for each leave, so one string shows both the order and the
  // nesting.
  struct Recorder : NodeIterator {
    explicit Recorder(bool first) : NodeIterator(first) {}
    void Visit(Node* n) override {
      order += "+" + n->GetNameA();
      if (n->GetNameA() == stopAt) m_stop = true;
    }
    void Leave(Node* n) override { order += "-" + n->GetNameA(); }
    std::string order, stopAt;
  };
  // The flag set to true puts the visit of a folder after its children. Leave comes after the
  // children either way, which gives "+Docs-Docs" at the end of the second walk.
  Recorder before(false), after(true), stopping(false);
  root->Walk(before);
  root->Walk(after);
  stopping.stopAt = "a";
  root->Walk(stopping);
  EXPECT_EQ(before.order, "+Docs+a-a+b-b-Docs");
  EXPECT_EQ(after.order, "+a-a+b-b+Docs-Docs");
  // The stop takes effect at once: b is not visited, and neither a nor Docs, already entered, gets
  // its Leave.
  EXPECT_EQ(stopping.order, "+Docs+a");
}

}  // namespace
