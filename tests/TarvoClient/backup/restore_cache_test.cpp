/*
 * Checks the cache that keeps partly downloaded files under their destination name, so that a
 * restore can be resumed. A test writes a partial file, stores it and then looks at the cache's
 * answers and at the disk, since storing and unstoring move files and replacing deletes them. The
 * list of kept files travels as XML inside a restore_manager element and is written only once a
 * list has been read. Tests that save or clean up therefore read an empty state first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "BackupTestSupport.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "backup/RestoreCache.h"

using tarvo::test::BackupTest;

namespace {

class RestoreCacheTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    // The base SetUp must run first, as PosixOf maps into the folder of the current test. The
    // restore folder is created here because tests put files of their own into it.
    folder = CRestoreCache::GetRestoreFolder();
    std::filesystem::create_directories(PosixOf(folder));
  }
  // The POSIX path of a path on C:.
  std::string PosixOf(const std::wstring& windowsPath) {
    std::string relative = _W2S(windowsPath.substr(3));
    for (char& c : relative)
      if (c == '\\') c = '/';
    return Posix(relative);
  }
  // A partial download with the bytes, under C:\Temp.
  std::wstring Partial(const std::string& name, const std::string& bytes) {
    // Store moves the file away, so a test that stores the same content twice has to create it
    // again.
    WriteFileBytes("Temp/" + name, bytes);
    return Win(L"Temp\\" + _S2W(name));
  }
  // The cache written as the state file holds it, then read into a fresh root element.
  static XMLElement SavedAndRead(CRestoreCache& cache) {
    CUtf8StreamMem out;
    {
      // The inner block ends the writer's life before the text is taken from the stream.
      CXmlWriter writer(out, false, false);
      // The cache writes only its own part, so the root element that ReadXml expects around it is
      // supplied here.
      writer.StartElement(std::wstring(L"restore_manager"), true);
      cache.WriteXml(writer);
      writer.EndElement();
    }
    XMLElement root;
    EXPECT_TRUE(XMLServices::LoadFromString(_S2W(out.GetText()), root));
    return root;
  }
  // Marks the cache as read from an empty state file.
  static void Loaded(CRestoreCache& cache) {
    XMLElement root;
    ASSERT_TRUE(XMLServices::LoadFromString(L"<restore_manager/>", root));
    // Reading replaces the list, so this has to come before any Store whose entry the test still
    // needs.
    cache.ReadXml(root);
  }

  std::wstring folder;
};

TEST_F(RestoreCacheTest, AStoredFileReplacesTheOneKeptUnderItsName) {
  CRestoreCache cache;
  const std::wstring name = Win(L"Restored\\a.txt");
  // A source file that doesn't exist makes Store fail without an entry and without marking the
  // cache as changed, so no save is caused.
  EXPECT_FALSE(cache.Store(name, Win(L"Temp\\missing")));
  EXPECT_FALSE(cache.HasAsset(name));
  EXPECT_FALSE(cache.TakeChanged());

  ASSERT_TRUE(cache.Store(name, Partial("one.transfer", "first")));
  FolderBrowser::FileInfo info;
  ASSERT_TRUE(cache.GetAssetInfo(name, info));
  const std::wstring firstKept = _S2W(info.path);
  // rfind with position 0 tests for a prefix: the kept file lies below the restore folder.
  EXPECT_EQ(firstKept.rfind(folder, 0), 0u);
  EXPECT_TRUE(cache.IsFileReferenced(firstKept));
  EXPECT_FALSE(std::filesystem::exists(Posix("Temp/one.transfer")));  // moved, not copied
  EXPECT_TRUE(cache.TakeChanged());
  // TakeChanged clears the mark it returns, so one change is reported once.
  EXPECT_FALSE(cache.TakeChanged());

  ASSERT_TRUE(cache.Store(name, Partial("two.transfer", "second!")));
  // The file kept before under the same name is deleted; otherwise it would stay on disk with no
  // entry pointing to it.
  EXPECT_FALSE(std::filesystem::exists(PosixOf(firstKept)));
  ASSERT_TRUE(cache.GetAssetInfo(name, info));
  // The 7 bytes of "second!" show that the entry describes the new file, not the 5 bytes of
  // "first".
  EXPECT_EQ(info.size, 7u);
  EXPECT_FALSE(cache.HasAsset(Win(L"restored\\A.TXT")));  // names compare exactly

  // A resume takes the kept file out to its new partial file.
  const std::wstring target = Win(L"Temp\\resume.incoming");
  ASSERT_TRUE(cache.Unstore(name, target));
  EXPECT_EQ(ReadFileBytes("Temp/resume.incoming"), "second!");
  EXPECT_FALSE(cache.HasAsset(name));
  // The entry left with the first call, so a second one fails and is logged, although the target
  // file exists by now.
  EXPECT_FALSE(cache.Unstore(name, target));
  EXPECT_TRUE(LoggedText("unable to unstore asset: " + _W2S(name) + " (not found)"));
}

TEST_F(RestoreCacheTest, TheListSurvivesASaveAndAReadAndMissingFilesAreDropped) {
  CRestoreCache cache;
  // The name holds characters that XML must escape, so finding it again after the save proves the
  // round trip. It is only a key here; no file of that name is created.
  const std::wstring ampersand = Win(L"Restored\\Tom & Jerry <1>.txt");
  const std::wstring other = Win(L"Restored\\b.txt");
  ASSERT_TRUE(cache.Store(ampersand, Partial("a.transfer", "aaa")));
  ASSERT_TRUE(cache.Store(other, Partial("b.transfer", "bb")));

  // Before the list was read from the state file nothing is written: the earlier run's list stays.
  EXPECT_TRUE(SavedAndRead(cache).FindChild(L"assetCache").IsEmpty());
  Loaded(cache);  // empty state file: the cache starts afresh
  EXPECT_FALSE(cache.HasAsset(ampersand));
  ASSERT_TRUE(cache.Store(ampersand, Partial("a.transfer", "aaa")));
  ASSERT_TRUE(cache.Store(other, Partial("b.transfer", "bb")));
  FolderBrowser::FileInfo info;
  ASSERT_TRUE(cache.GetAssetInfo(other, info));
  // Saved while both kept files exist, so the list names both and the loss is noticed only when it
  // is read.
  const XMLElement saved = SavedAndRead(cache);
  std::filesystem::remove(PosixOf(_S2W(info.path)));  // the kept file of b.txt vanishes between runs

  CRestoreCache next;
  // Reading checks each listed file on disk: b.txt is dropped with a log entry, and the other
  // stays with its 3 bytes.
  next.ReadXml(saved);
  EXPECT_TRUE(next.IsLoaded());
  EXPECT_TRUE(next.HasAsset(ampersand));
  EXPECT_FALSE(next.HasAsset(other));
  EXPECT_TRUE(LoggedText("MissingCacheItem: name = " + _W2S(other) + ", file = " + info.path));
  ASSERT_TRUE(next.GetAssetInfo(ampersand, info));
  EXPECT_EQ(info.size, 3u);
}

TEST_F(RestoreCacheTest, ConnectingDeletesOnlyStrayFilesOfTheRestoreFolder) {
  CRestoreCache cache;
  Loaded(cache);
  const std::wstring name = Win(L"Restored\\kept.txt");
  // Stored after the empty state was read, so the list refers to this file and the cleanup has to
  // leave it.
  ASSERT_TRUE(cache.Store(name, Partial("kept.transfer", "kept")));
  FolderBrowser::FileInfo info;
  ASSERT_TRUE(cache.GetAssetInfo(name, info));
  const std::string restoreFolder = PosixOf(folder);
  // The state file and its backup are in no list either, so the cleanup must spare them by
  // something other than a reference.
  std::ofstream(restoreFolder + "/restore_manager.xml") << "<restore_manager/>";
  std::ofstream(restoreFolder + "/restore_manager.xml.backup") << "<restore_manager/>";
  std::ofstream(restoreFolder + "/1700000000_stray.transfer") << "stray";

  // Only the stray transfer file goes. Deleting too much here would lose the parts that a later
  // resume needs, or the list that finds them.
  cache.RemoveUnreferencedFiles();
  EXPECT_TRUE(std::filesystem::exists(restoreFolder + "/restore_manager.xml"));
  EXPECT_TRUE(std::filesystem::exists(restoreFolder + "/restore_manager.xml.backup"));
  EXPECT_TRUE(std::filesystem::exists(PosixOf(_S2W(info.path))));
  EXPECT_FALSE(std::filesystem::exists(restoreFolder + "/1700000000_stray.transfer"));
}

}  // namespace
