// The xml-generation state's action over a real share in the sandbox, as the worker's passes run it:
// the first document is complete, the server's confirmation settles the trees so the next change
// document holds only what changed since, a filter that holds every change back writes nothing, a
// share no longer included is reported deleted once, a sequence that cannot name a file gives a
// complete document, and a change document that cannot be written counts as no change. Every document
// is checked by xmllint. No server link runs: the document stays on disk as it would have been sent.
#include <gtest/gtest.h>

#include <filesystem>

#include "FileSystem/ShareInfoDocument.h"
#include "config/ClientConfiguration.h"
#include "ShareStorageTestSupport.h"

namespace tarvo::test {
namespace {

class ShareInfoSendingTest : public ShareStorageTest {
 protected:
  void SetUp() override {
    ShareStorageTest::SetUp();
    // Uncompressed, the message carries the document itself, which stays on disk while no link takes it.
    m_settings.SetBool(L"EnableCompression", false);
    SetServiceSettings(&m_settings);
    WriteDoc("a.txt", "a");
    WriteDoc("Sub/b.txt", "bb");
    Begin();
    AddDocsShareAndScan();
    // Watched as a scan with watching would leave it: no repair of its watch asks for a scan.
    engine->Watch(L"C:\\Docs");
  }
  void TearDown() override {
    ShareStorageTest::TearDown();
    SetServiceSettings(nullptr);
  }
  // Asks for a document and runs the pass that makes it.
  void Generate(bool changesOnly = true) {
    engine->RequestSendShareInfo(changesOnly);
    Pass();
  }
  // The server's confirmation, then the passes that settle the trees and write the database.
  void Confirm(const std::wstring& sequence) {
    engine->EndSyncOK(sequence);
    Pass(2);
  }
  std::wstring ChangeFile(const std::wstring& sequence) { return ShareInfoChangeFileName(DatabasePath(), sequence); }
  std::wstring CompleteFile() { return ShareInfoCompleteFileName(DatabasePath()); }
  // The document's bytes once xmllint found it well-formed; the file is removed, as sending would.
  std::string TakeDocument(const std::wstring& path) {
    EXPECT_TRUE(WellFormed(path)) << _W2S(path);
    std::string bytes = FileBytes(path);
    std::filesystem::remove(PosixOf(path));
    return bytes;
  }
  // Writes the file under C:\Docs and lets the watch's event reach the tree.
  void Change(const std::string& relative, const std::string& bytes) {
    WriteDoc(relative, bytes);
    engine->On_FileModified(L"C:\\Docs\\" + _S2W(relative));
    Pass();
  }
  static bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

 private:
  CClientConfiguration m_settings;
};

TEST_F(ShareInfoSendingTest, AfterAConfirmedReportTheNextChangeDocumentHoldsOnlyWhatChangedSince) {
  Generate();
  const std::string complete = TakeDocument(CompleteFile());
  EXPECT_TRUE(Has(complete, "<desktop operation=\"init\" sequence=\"0\"")) << complete;
  EXPECT_TRUE(Has(complete, "name=\"a.txt\""));
  EXPECT_TRUE(Has(complete, "name=\"b.txt\""));
  EXPECT_EQ(State(), SS_NORMAL_RUNNING) << "no server link took it";
  EXPECT_EQ(Dirty(), DS_SYNC_DIRTY);

  Confirm(L"42");
  EXPECT_EQ(State(), SS_NORMAL_RUNNING);
  EXPECT_EQ(Dirty(), DS_NONE) << "settled and written";
  Change("c.txt", "ccc");
  Generate();
  const std::string change = TakeDocument(ChangeFile(L"42"));
  EXPECT_TRUE(Has(change, "<desktop operation=\"update\" sequence=\"42\"")) << change;
  EXPECT_TRUE(Has(change, "name=\"c.txt\""));
  EXPECT_FALSE(Has(change, "a.txt")) << "reported before: " << change;
  EXPECT_FALSE(Has(change, "b.txt"));
  EXPECT_EQ(FileBytes(CompleteFile()), "<missing>");
}

TEST_F(ShareInfoSendingTest, AFilterThatHoldsEveryChangeBackWritesNothingAndStaysSyncDirty) {
  engine->SetShareInfoFilter(
      LR"(<agent-filtering><file-filter expression="\.txt$"><size expression="gte 0"><delay>600</delay></size></file-filter></agent-filtering>)");
  Generate();
  TakeDocument(CompleteFile());
  Confirm(L"42");
  Change("a.txt", "changed");
  Generate();
  EXPECT_TRUE(Has(TakeDocument(ChangeFile(L"42")), "name=\"a.txt\"")) << "the first change goes, the rule's wait begins";
  Confirm(L"43");

  Change("a.txt", "changed again");
  Generate();
  EXPECT_EQ(FileBytes(ChangeFile(L"43")), "<missing>");
  EXPECT_EQ(FileBytes(CompleteFile()), "<missing>");
  EXPECT_EQ(Dirty(), DS_SYNC_DIRTY);
  EXPECT_EQ(State(), SS_NORMAL_RUNNING);
  const auto texts = LogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "sync dirty AND filter !OK -- acting like no data modified"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "SendShareInfo - dirty nodes exist"), texts.end());

  // A new file is never held back.
  Change("new.txt", "n");
  Generate();
  const std::string change = TakeDocument(ChangeFile(L"43"));
  EXPECT_TRUE(Has(change, "name=\"new.txt\""));
  EXPECT_TRUE(Has(change, "name=\"a.txt\""));
}

TEST_F(ShareInfoSendingTest, AShareNoLongerIncludedIsReportedDeletedOnceAndThenDestroyed) {
  Generate();
  TakeDocument(CompleteFile());
  Confirm(L"42");
  // A share whose folder the backup configuration does not include (any more).
  std::filesystem::create_directories(Box().DriveC() + "/Music");
  std::ofstream(Box().DriveC() + "/Music/song.mp3") << "la";
  {
    CSLockGuard guard(*engine);
    engine->AddStorage(L"Music", L"C:\\Music", false, L"");
  }
  DirectoryScanHandler(scanner.get(), L"C:\\Music").Execute(nullptr);
  Pass();

  Generate();
  const std::string change = TakeDocument(ChangeFile(L"42"));
  EXPECT_TRUE(Has(change, "<share name=\"Music\" path=\"C:\\Music\" type=\"folder\" op=\"delete\" offline=\"0\"></share>"))
      << change;
  EXPECT_FALSE(Has(change, "song.mp3"));
  {
    CSLockGuard guard(*engine);
    EXPECT_EQ(engine->FindStorage(L"C:\\Music"), nullptr) << "destroyed once reported";
  }
  Confirm(L"43");
  Change("c.txt", "c");
  Generate();
  EXPECT_FALSE(Has(TakeDocument(ChangeFile(L"43")), "Music"));
}

TEST_F(ShareInfoSendingTest, ASequenceThatCannotNameAFileGivesACompleteDocumentInTheFolder) {
  Generate();
  TakeDocument(CompleteFile());
  for (const wchar_t* sequence : {L"../x", L"..\\..\\x", L"a b"}) {
    Confirm(sequence);
    Change("c.txt", _W2S(sequence));
    Generate();
    const std::string complete = TakeDocument(CompleteFile());
    EXPECT_TRUE(Has(complete, "<desktop operation=\"init\" sequence=\"0\"")) << complete;
    EXPECT_TRUE(Has(complete, "name=\"a.txt\""));
  }
  // Nothing was written anywhere else: the sandbox holds no file named x.xml or like a change file.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Box().Root())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find("x.xml"), std::string::npos) << entry.path();
    EXPECT_EQ(name.find("_change_"), std::string::npos) << entry.path();
  }
}

TEST_F(ShareInfoSendingTest, AChangeDocumentThatCannotBeWrittenCountsAsNoChangeAndLeavesNoFile) {
  Generate();
  TakeDocument(CompleteFile());
  Confirm(L"42");
  Change("c.txt", "ccc");
  // Where the change document would be written first, a folder stands: the write fails.
  std::filesystem::create_directories(PosixOf(ChangeFile(L"42") + L".tmp"));
  Generate();
  const auto texts = LogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "diff write failed: open_failed"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "EndSyncNoChange"), texts.end());
  EXPECT_EQ(FileBytes(ChangeFile(L"42")), "<missing>");
  EXPECT_EQ(State(), SS_NORMAL_RUNNING);

  // The next document, once the way is free, carries the change after all.
  std::filesystem::remove(PosixOf(ChangeFile(L"42") + L".tmp"));
  Generate();
  EXPECT_TRUE(Has(TakeDocument(ChangeFile(L"42")), "name=\"c.txt\""));
}

}  // namespace
}  // namespace tarvo::test
