// The share storage's change handling over real folders in the sandbox: watch events turned into tree
// changes (a rename across the backup filter, a repeated change), the shares reconciled with the
// backup configuration and the disk (a folder spelled in another letter case), and a share whose watch
// cannot be kept up repaired once, then rescanned instead, and the maintenance rescan of folders that
// changed too often.
#include <gtest/gtest.h>

#include <filesystem>

#include "FileSystem/share/ProjectFileEvents.h"
#include "ShareStorageTestSupport.h"
#include "config/ClientConfiguration.h"

namespace tarvo::test {
namespace {

class ShareChangesTest : public ShareStorageTest {
 protected:
  void SetUp() override {
    ShareStorageTest::SetUp();
    WriteDoc("a.txt", "a");
    Begin();
    AddDocsShareAndScan();
  }
  Node* Find(const std::wstring& path) {
    CSLockGuard guard(*engine);
    Storage* share = engine->FindStorage(L"C:\\Docs");
    return share ? share->FindNode(path, FIND_ACTIVE) : nullptr;
  }
  // ReconcileShares as the xml-generation state runs it; whether shares were added or marked.
  bool Reconcile() {
    CSLockGuard guard(*engine);
    bool changed = false;
    bool onlineChanged = false;
    engine->ReconcileShares(changed, onlineChanged);
    return changed;
  }
  bool Logged(const std::string& text) {
    const auto texts = LogTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

TEST_F(ShareChangesTest, ARenameAcrossTheFilterIsAnAddOrARemoveAndARepeatedChangeIsAppliedOnce) {
  configuration->SetFilters({L"*.tmp"});
  WriteDoc("draft.tmp", "d");
  std::filesystem::rename(Box().DriveC() + "/Docs/draft.tmp", Box().DriveC() + "/Docs/final.txt");
  engine->On_FileNameChanged(L"C:\\Docs\\draft.tmp", L"C:\\Docs\\final.txt");
  Pass();
  Node* added = Find(L"C:\\Docs\\final.txt");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->GetRecStatus(), REC_NEW);

  std::filesystem::rename(Box().DriveC() + "/Docs/a.txt", Box().DriveC() + "/Docs/a.tmp");
  engine->On_FileNameChanged(L"C:\\Docs\\a.txt", L"C:\\Docs\\a.tmp");
  Pass();
  EXPECT_EQ(Find(L"C:\\Docs\\a.txt"), nullptr) << "removed: the new name is filtered out";
  EXPECT_EQ(Find(L"C:\\Docs\\a.tmp"), nullptr);

  // The same add twice in a row is queued once; with another change between, twice.
  engine->On_FileAdded(L"C:\\Docs\\final.txt");
  engine->On_FileAdded(L"C:\\Docs\\final.txt");
  ShareChange change;
  int queued = 0;
  while (engine->Requests().PopChange(change)) ++queued;
  EXPECT_EQ(queued, 1);
}

// The sync-engine host hears of every change first; what it consumes the share storage leaves alone.
class ConsumingEvents : public IProjectFileEvents {
 public:
  bool OnItemCreated(const std::wstring& path) override { return Take(L"created " + path); }
  bool OnItemChanged(const std::wstring& path) override { return Take(L"changed " + path); }
  bool OnItemDeleted(const std::wstring& path) override { return Take(L"deleted " + path); }
  bool OnItemRenamed(const std::wstring& from, const std::wstring& to) override { return Take(L"renamed " + from + L" " + to); }
  bool Take(const std::wstring& text) {
    seen.push_back(text);
    return consume;
  }
  bool consume = true;
  std::vector<std::wstring> seen;
};

TEST_F(ShareChangesTest, ChangesTheSyncHostConsumesAreNotTheShareStoragesOwn) {
  ConsumingEvents sync;
  IProjectFileEvents* previous = SetProjectFileEvents(&sync);
  engine->On_FileAdded(L"C:\\Docs\\p.txt");
  engine->On_FileModified(L"C:\\Docs\\a.txt");
  engine->On_FileRemoved(L"C:\\Docs\\a.txt");
  engine->On_FileNameChanged(L"C:\\Docs\\a.txt", L"C:\\Docs\\b.txt");
  ShareChange change;
  EXPECT_FALSE(engine->Requests().PopChange(change));
  EXPECT_EQ(sync.seen.size(), 4u);
  sync.consume = false;  // not a project file: the share storage takes it
  engine->On_FileAdded(L"C:\\Docs\\a.txt");
  EXPECT_TRUE(engine->Requests().PopChange(change));
  EXPECT_EQ(sync.seen.back(), L"created C:\\Docs\\a.txt");
  SetProjectFileEvents(previous);
}

TEST_F(ShareChangesTest, AShareWhoseFolderTheDiskSpellsInAnotherCaseIsMarkedForDeletion) {
  EXPECT_FALSE(Reconcile()) << "the share matches its folder";
  // The disk now spells the folder "docs": the share keyed "C:\\Docs" no longer matches it.
  std::filesystem::rename(Box().DriveC() + "/Docs", Box().DriveC() + "/docs");
  EXPECT_TRUE(Reconcile());
  EXPECT_TRUE(Logged("MarkForDeletion: C:\\Docs"));
  CSLockGuard guard(*engine);
  Storage* docs = engine->FindStorage(L"C:\\Docs");
  ASSERT_NE(docs, nullptr);
  EXPECT_TRUE(docs->m_markedForDeletion);
  EXPECT_TRUE(docs->GetRootNode()->IsObselete());
}

TEST_F(ShareChangesTest, AnUnwatchedShareIsRepairedOnceThenGivenUpToRescans) {
  // The watches cannot be begun: every repair of the share's watch fails. Share-index debugging (a
  // developer setting) makes the give-up beep.
  CClientConfiguration settings;
  settings.SetBool(L"$disable_file_watcher", true);
  settings.SetBool(L"$shareinfo_debug", true);
  this->settings->SetDebug(DeveloperModeCode());
  SetServiceSettings(&settings);
  const int beeps = platform::test::BeepCount();
  auto logged = [&](const std::string& text) {
    const auto texts = LogTexts();
    return std::count(texts.begin(), texts.end(), text);
  };
  Reconcile();
  EXPECT_EQ(logged("Fixing failed watcher for: C:\\Docs"), 1);
  EXPECT_EQ(logged("RequestScan C:\\Docs"), 1);
  {
    CSLockGuard guard(*engine);
    Storage* docs = engine->FindStorage(L"C:\\Docs");
    EXPECT_FALSE(docs->m_watched) << "not watched: rescans must not skip it";
    EXPECT_FALSE(docs->m_watchGivenUp);
  }
  engine->RescanAll(false);
  EXPECT_EQ(logged("RequestScan C:\\Docs"), 2);

  EXPECT_EQ(platform::test::BeepCount(), beeps);

  // Lost again within 300 s: no more repairs, a rescan instead (with two beeps), and rescans from now on.
  Reconcile();
  EXPECT_EQ(logged("Fixing failed watcher for: C:\\Docs"), 1);
  EXPECT_EQ(logged("RequestScan C:\\Docs"), 3);
  EXPECT_EQ(platform::test::BeepCount(), beeps + 2);
  Reconcile();
  EXPECT_EQ(logged("RequestScan C:\\Docs"), 3);
  engine->RescanAll(false);
  EXPECT_EQ(logged("RequestScan C:\\Docs"), 4);
  {
    CSLockGuard guard(*engine);
    EXPECT_TRUE(engine->FindStorage(L"C:\\Docs")->m_watchGivenUp);
  }
  SetServiceSettings(nullptr);
}

TEST_F(ShareChangesTest, AFolderWithManyChangesIsRescannedWholeOnceWithTheFoldersInIt) {
  WriteDoc("Sub/Deep/b.txt", "b");
  DirectoryScanHandler(scanner.get(), L"C:\\Docs").Execute(nullptr);
  Pass();
  {
    CSLockGuard guard(*engine);
    Storage* docs = engine->FindStorage(L"C:\\Docs");
    docs->FindNode(L"C:\\Docs\\Sub", FIND_ALL)->SetChangeCount(51);
    docs->FindNode(L"C:\\Docs\\Sub\\Deep", FIND_ALL)->SetChangeCount(80);
    docs->FindNode(L"C:\\Docs", FIND_ALL)->SetChangeCount(50);  // not more than 50: trusted to the events
    engine->MaintenanceScan();
  }
  EXPECT_TRUE(Logged("maint-scan added: C:\\Docs\\Sub"));
  EXPECT_FALSE(Logged("maint-scan added: C:\\Docs\\Sub\\Deep")) << "inside a folder already listed";
  EXPECT_FALSE(Logged("maint-scan added: C:\\Docs"));
  EXPECT_TRUE(Logged("RequestScan C:\\Docs\\Sub"));
  CSLockGuard guard(*engine);
  EXPECT_EQ(engine->FindStorage(L"C:\\Docs")->FindNode(L"C:\\Docs\\Sub\\Deep", FIND_ALL)->GetChangeCount(), 0);
}

// A copy of many files: past 10,000 queued changes the list collapses into one rescan of the shares
// (its memory bounded), later changes are dropped until that rescan is taken, and a change after it
// is queued again. A watch that lost changes (its queue overflowed) rescans its folder.
TEST_F(ShareChangesTest, TooManyChangesCollapseIntoOneRescanAndALostWatchRescansItsFolder) {
  auto logged = [&](const std::string& text) {
    const auto texts = LogTexts();
    return std::count(texts.begin(), texts.end(), text);
  };
  const auto scansBefore = logged("RequestScan C:\\Docs");
  CShareStorageExternalRequests& requests = engine->Requests();
  for (size_t i = 0; i <= CShareStorageExternalRequests::kMaxChanges + 5; ++i)
    requests.PushChange({ShareChange::AddOrUpdate, L"C:\\Docs\\copy" + std::to_wstring(i) + L".txt", L""});
  Pass();
  EXPECT_EQ(logged("more than 10000 changes queued: the shares are scanned again"), 1);
  EXPECT_EQ(logged("RequestScan C:\\Docs"), scansBefore + 1);
  EXPECT_EQ(Find(L"C:\\Docs\\copy0.txt"), nullptr) << "no change was applied one by one";
  ShareChange change;
  EXPECT_FALSE(requests.PopChange(change)) << "nothing else was queued";
  requests.PushChange({ShareChange::Remove, L"C:\\Docs\\a.txt", L""});
  ASSERT_TRUE(requests.PopChange(change)) << "after the rescan, changes queue again";
  EXPECT_EQ(change.path, L"C:\\Docs\\a.txt");

  DirectoryScanHandler(scanner.get(), L"C:\\Docs").Execute(nullptr);  // the rescan runs
  Pass();
  engine->On_RescanNeeded(L"C:\\Docs\\Sub");
  Pass();
  EXPECT_EQ(logged("RequestScan C:\\Docs\\Sub"), 1);
}

}  // namespace
}  // namespace tarvo::test
