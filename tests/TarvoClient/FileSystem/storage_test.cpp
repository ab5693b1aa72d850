// The share tree against real folders in the sandbox: scans loaded into the tree and settled, file
// events (update, delete, rename), and the tree XML of the three documents as their readers get it
// (the change example, renames across extensions, an offline share, the database attributes, a file
// dated after 2038).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "Core/Utf8Stream.h"
#include "Core/VolumeManager.h"
#include "Core/XmlWriter.h"
#include "FileSystem/Storage.h"
#include "NodeTestSupport.h"

namespace {

// Keeps a storage for the share "Docs" next to real files at the matching sandbox path. The tree
// knows nothing of those files until ScanAndLoad runs. The usual test order is ScanAndLoad,
// AfterUpdate to settle what was found, a change on disk or a file event, and then Xml to see what
// would be reported.
class StorageTest : public tarvo::test::NodeLogTest {
 protected:
  void SetUp() override {
    NodeLogTest::SetUp();
    volumes = std::make_unique<CVolumeManager>();
    scanner = std::make_unique<CFileScanner>(nullptr);
    Write("old.txt", "old");
    Write("Sub/keep.txt", "keep");
    storage = std::make_unique<Storage>();
    storage->SetShareName(L"Docs");
    storage->SetShareRoot(L"C:\\Users\\Ann\\Docs", L"");
  }
  // Releases in the reverse order of SetUp, so the storage goes while the scanner and the volume
  // manager still exist.
  void TearDown() override {
    storage.reset();
    scanner.reset();
    volumes.reset();
    NodeLogTest::TearDown();
  }
  // Maps a path relative to the share to the sandbox's own file. The client code under test names
  // the same place as C:\Users\Ann\Docs.
  std::string Disk(const std::string& relative) { return Box().DriveC() + "/Users/Ann/Docs/" + relative; }
  void Write(const std::string& relative, const std::string& bytes) {
    std::filesystem::path path = Disk(relative);
    // An ofstream does not create folders, so "Sub/keep.txt" needs its parent first. The stream is
    // a temporary and closes at the end of its statement, so the bytes are written out before a
    // scan can look.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << bytes;
  }
  // Scans the share folder and loads the result; whether the tree changed.
  bool ScanAndLoad() {
    // Execute is called directly on the test's thread instead of through a worker queue, so the
    // finished scan can be taken on the next lines without waiting.
    DirectoryScanHandler(scanner.get(), L"C:\\Users\\Ann\\Docs").Execute(nullptr);
    std::wstring folder;
    std::unique_ptr<ScanResultMap> result;
    EXPECT_TRUE(scanner->TakeCompletedScan(folder, result));
    // The scan data only borrows the result map and the counter. The map stays owned by this
    // function and must outlive the load call.
    ScanData data{folder, result.get(), &loaded, nullptr};
    return storage->LoadThreadedScanData(data);
  }
  // The two flags choose the document: (true, true) is the change report, (false, false) the
  // agent's own database and (false, true) the complete tree for the server. The result of
  // GenerateXml goes to produced, which tells whether there was anything to write.
  std::string Xml(bool update, bool forServer, bool* produced = nullptr) {
    CUtf8StreamMem out;
    CXmlWriter writer(out, true, false);
    bool result = storage->GenerateXml(writer, update, forServer);
    if (produced) *produced = result;
    return out.GetText();
  }
  // The attribute's value in the first element that carries name="<name>".
  std::string AttributeOf(const std::string& xml, const std::string& name, const std::string& attribute) {
    size_t at = xml.find("name=\"" + name + "\"");
    if (at == std::string::npos) return "<no entry>";
    size_t end = xml.find('>', at);
    // The leading space and the closing =" pin the whole attribute name, so a search for "name"
    // cannot stop inside "newname", nor one for "store" at "date_stored". A hit beyond the
    // element's ">" belongs to a later element and counts as none.
    size_t value = xml.find(" " + attribute + "=\"", at);
    if (value == std::string::npos || value > end) return "<none>";
    // Skips the name plus three characters, the space, the equals sign and the quote: for " op=\""
    // that is 2 + 3 = 5.
    value += attribute.size() + 3;
    return xml.substr(value, xml.find('"', value) - value);
  }
  // Expected dates are read from the file at run time, since its write time differs with each run.
  // Each byte is widened to one character, so the relative path must be ASCII.
  std::string DateOf(const std::string& relative) {
    FolderBrowser::FileInfo info;
    std::wstring path = L"C:\\Users\\Ann\\Docs\\" + std::wstring(relative.begin(), relative.end());
    EXPECT_TRUE(FolderBrowser::GetFileInfo(info, path));
    return std::to_string(static_cast<uint32_t>(info.writeTime));
  }
  std::unique_ptr<CVolumeManager> volumes;
  std::unique_ptr<CFileScanner> scanner;
  std::unique_ptr<Storage> storage;
  uint64_t loaded = 0;
};

TEST_F(StorageTest, ScansAddTheShareFolderFindRemovalsAndSettleAfterTheReport) {
  EXPECT_EQ(storage->GetRootNode()->GetName(), L"C:\\Users\\Ann\\");
  EXPECT_TRUE(ScanAndLoad());
  EXPECT_TRUE(Logged("LoadThreadedScanData - Add Folder C:\\Users\\Ann\\ Docs"));
  EXPECT_EQ(loaded, 2u);
  ASSERT_NE(storage->FindNode(L"C:\\Users\\Ann\\Docs\\Sub\\keep.txt", FIND_ALL), nullptr);
  // Marks everything found so far as reported. Without this step the second scan would still leave
  // new entries to write, and the change document below would not be empty.
  storage->AfterUpdate();
  EXPECT_EQ(storage->GetStatistics().files, 2);
  EXPECT_EQ(storage->GetStatistics().folders, 2);
  EXPECT_FALSE(ScanAndLoad()) << "nothing changed on disk";
  // Starts as true so that the false checked below must come from GenerateXml.
  bool produced = true;
  EXPECT_EQ(Xml(true, true, &produced), "");
  EXPECT_FALSE(produced);

  std::filesystem::remove(Disk("Sub/keep.txt"));
  EXPECT_TRUE(ScanAndLoad());
  EXPECT_TRUE(Logged("Scan removed: C:\\Users\\Ann\\Docs\\Sub\\keep.txt"));
  // The removed file stays in the tree, marked as deleted, until the change is reported; only the
  // AfterUpdate below drops the node and lowers the file count from 2 to 1.
  std::string change = Xml(true, true);
  EXPECT_EQ(AttributeOf(change, "keep.txt", "op"), "delete");
  EXPECT_EQ(AttributeOf(change, "old.txt", "op"), "<no entry>");
  storage->AfterUpdate();
  EXPECT_EQ(storage->FindNode(L"C:\\Users\\Ann\\Docs\\Sub\\keep.txt", FIND_ALL), nullptr);
  EXPECT_EQ(storage->GetStatistics().files, 1);
}

TEST_F(StorageTest, ARenameInTheFolderIsOneUpdatedEntryUnderItsUnchangedAncestor) {
  ASSERT_TRUE(ScanAndLoad());
  storage->AfterUpdate();
  std::filesystem::rename(Disk("old.txt"), Disk("new.txt"));
  Node* node = storage->RenameNode(L"C:\\Users\\Ann\\Docs\\old.txt", L"C:\\Users\\Ann\\Docs\\new.txt");
  ASSERT_NE(node, nullptr);
  // Taken from the tree's node and not from disk, because renaming a file also touches the write
  // time of the folder that holds it. The entry for Docs has no op: it is there only to lead to
  // the changed file.
  std::string docsDate = std::to_string(static_cast<uint32_t>(storage->FindNode(L"C:\\Users\\Ann\\Docs", FIND_ALL)->GetInfo().writeTime));
  EXPECT_EQ(Xml(true, true),
            "<share name=\"Docs\" path=\"C:\\Users\\Ann\\Docs\" type=\"folder\" offline=\"0\">"
            "<entry name=\"Docs\" date=\"" + docsDate + "\" type=\"folder\">"
            "<entry name=\"old.txt\" newname=\"new.txt\" date=\"" + DateOf("new.txt") + "\" op=\"update\" size=\"3\">"
            "</entry>\n</entry>\n</share>\n");
  // The change document leaves the tree as it was.
  EXPECT_EQ(Xml(true, true).find("newname=\"new.txt\"") != std::string::npos, true);
}

TEST_F(StorageTest, ARenameToAnotherExtensionIsADeleteAndANewEntry) {
  ASSERT_TRUE(ScanAndLoad());
  storage->AfterUpdate();
  // Going from .txt to .doc is not written as a newname update but as two entries, with the delete
  // ahead of the new one.
  std::filesystem::rename(Disk("old.txt"), Disk("old.doc"));
  storage->RenameNode(L"C:\\Users\\Ann\\Docs\\old.txt", L"C:\\Users\\Ann\\Docs\\old.doc");
  std::string change = Xml(true, true);
  EXPECT_EQ(AttributeOf(change, "old.txt", "op"), "delete");
  EXPECT_EQ(AttributeOf(change, "old.doc", "op"), "new");
  EXPECT_LT(change.find("old.txt"), change.find("old.doc")) << "deleted entries come first";
  EXPECT_EQ(change.find("newname"), std::string::npos);
}

TEST_F(StorageTest, AShareThatOnlyWentOfflineReportsAnUpdateWithoutEntries) {
  ASSERT_TRUE(ScanAndLoad());
  storage->AfterUpdate();
  // Only the drive disappears, with no delete event. The files must not be reported as deleted, so
  // the share element carries offline="1" and op="update" and has no children.
  volumes->OnDriveRemoval(L'C');
  EXPECT_FALSE(storage->CheckOnline(true));
  EXPECT_EQ(Xml(true, true), "<share name=\"Docs\" path=\"C:\\Users\\Ann\\Docs\" type=\"folder\" offline=\"1\" op=\"update\"></share>\n");
  storage->AfterUpdate();
  bool produced = true;
  Xml(true, true, &produced);
  EXPECT_FALSE(produced) << "reported once";
  volumes->OnDriveArrival(L'C');
}

TEST_F(StorageTest, TheDatabaseCarriesTheAgentsOwnAttributesAndNoOperations) {
  ASSERT_TRUE(ScanAndLoad());
  Node* keep = storage->FindNode(L"C:\\Users\\Ann\\Docs\\Sub\\keep.txt", FIND_ALL);
  // Gives keep.txt a stored state, which the attributes below show as thumb "1", date_stored
  // "1234" and store "Y". The other file, old.txt, is left alone and reads "N".
  keep->SetStoreStateUp(1, 1234);
  std::string database = Xml(false, false);
  const std::wstring key = CDriveRoot::GetVolumeKey(L"C:\\Users\\Ann\\Docs");
  const std::string volumeKey(key.begin(), key.end());
  // With an empty key the search below would look for volumeID="" and pass without showing that a
  // volume was identified.
  ASSERT_FALSE(volumeKey.empty());
  EXPECT_NE(database.find("offline=\"0\" volumeID=\"" + volumeKey + "\">"), std::string::npos) << database;
  EXPECT_EQ(database.find(" op="), std::string::npos);
  EXPECT_EQ(AttributeOf(database, "keep.txt", "name_8_3"), "keep.txt");
  EXPECT_EQ(AttributeOf(database, "keep.txt", "date_stored"), "1234");
  EXPECT_EQ(AttributeOf(database, "keep.txt", "attrib"), "A");
  EXPECT_EQ(AttributeOf(database, "keep.txt", "thumb"), "1");
  EXPECT_EQ(AttributeOf(database, "keep.txt", "store"), "Y");
  EXPECT_EQ(AttributeOf(database, "Sub", "store"), "Y") << "its only file is stored";
  EXPECT_EQ(AttributeOf(database, "old.txt", "store"), "N");
  EXPECT_EQ(AttributeOf(database, "Docs", "type"), "folder");
  // AfterUpdate has not run in this test, so the share still counts as unreported and gets
  // op="new". The short 8.3 names belong to the database alone.
  std::string complete = Xml(false, true);
  EXPECT_NE(complete.find("offline=\"0\" op=\"new\">"), std::string::npos) << "a share never reported is new";
  EXPECT_EQ(complete.find("name_8_3"), std::string::npos);
}

TEST_F(StorageTest, AFileDated2040SurvivesASaveAndLoadWithoutLookingChanged) {
  // 2222121600 is above 2147483647, the signed 32-bit limit, yet below 4294967296, so it survives
  // only where the date is handled as unsigned or wider.
  auto in2040 = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{2222121600}});  // 2040-06-01
  std::filesystem::last_write_time(Disk("old.txt"), in2040);
  ASSERT_TRUE(ScanAndLoad());
  storage->AfterUpdate();
  Node* scanned = storage->FindNode(L"C:\\Users\\Ann\\Docs\\old.txt", FIND_ALL);
  ASSERT_GT(scanned->GetInfo().writeTime, 0x7FFFFFFF);
  std::string written = AttributeOf(Xml(false, false), "old.txt", "date");
  EXPECT_EQ(written, "2222121600");

  // The entry as a loader rebuilds it from the file, then met again by the next scan.
  FolderBrowser::FileInfo reloaded = scanned->GetInfo();
  reloaded.writeTime = Storage::ParseEntryDate(std::wstring(written.begin(), written.end()));
  Node fromDatabase(reloaded);
  fromDatabase.SetRecStatus(REC_STORED);
  // Update compares the reloaded date with the scanned one. A date damaged on its way through the
  // text would make the file look modified and move it out of REC_STORED.
  EXPECT_FALSE(fromDatabase.Update(scanned->GetInfo()));
  EXPECT_EQ(fromDatabase.GetRecStatus(), REC_STORED);
  // Unusable text gives 0: empty, negative, with trailing characters, or one past the largest
  // unsigned 32-bit value.
  for (const wchar_t* bad : {L"", L"-5", L"12x", L"4294967296"}) EXPECT_EQ(Storage::ParseEntryDate(bad), 0) << bad;
}

TEST_F(StorageTest, FileEventsUpdateDeleteAndQueueNewFolders) {
  ASSERT_TRUE(ScanAndLoad());
  storage->AfterUpdate();
  Write("fresh.txt", "12345");
  Node* fresh = storage->UpdateNode(L"C:\\Users\\Ann\\Docs\\fresh.txt");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->GetRecStatus(), REC_NEW);
  // A node that was never reported needs no delete entry, so it leaves the tree at once. The file
  // old.txt was settled by AfterUpdate, so its node is kept as deleted.
  EXPECT_TRUE(storage->DeleteNode(L"C:\\Users\\Ann\\Docs\\fresh.txt"));
  EXPECT_EQ(storage->FindNode(L"C:\\Users\\Ann\\Docs\\fresh.txt", FIND_ALL), nullptr) << "new since the report";

  EXPECT_TRUE(storage->DeleteNode(L"C:\\Users\\Ann\\Docs\\old.txt"));
  // Lookups by path select the folders on the way with the same flags: a deleted file below a live
  // folder is not found as deleted, and a second delete finds nothing to do.
  EXPECT_FALSE(storage->DeleteNode(L"C:\\Users\\Ann\\Docs\\old.txt"));
  EXPECT_TRUE(Logged("DeleteNode-X-nop: C:\\Users\\Ann\\Docs\\old.txt"));
  EXPECT_FALSE(storage->DeleteNode(L"C:\\Users\\Ann\\Docs\\never.txt"));
  // The file was never removed from disk, only reported as deleted by the event, so the update
  // finds it and revives its node.
  Node* back = storage->UpdateNode(L"C:\\Users\\Ann\\Docs\\old.txt");
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(back->IsObselete()) << "a deleted node comes back";

  std::filesystem::create_directories(Disk("NewFolder"));
  // A new folder gives no node yet. Its path is queued in PendingFolders instead, so a null result
  // here is not a failure, unlike the path outside the share below, which is logged as failed.
  EXPECT_EQ(storage->UpdateNode(L"C:\\Users\\Ann\\Docs\\NewFolder"), nullptr);
  EXPECT_EQ(storage->PendingFolders().count(L"C:\\Users\\Ann\\Docs\\NewFolder"), 1u);
  EXPECT_EQ(storage->UpdateNode(L"C:\\Elsewhere\\x.txt"), nullptr);
  EXPECT_TRUE(Logged("Update failed for: C:\\Elsewhere\\x.txt"));
}

}  // namespace
