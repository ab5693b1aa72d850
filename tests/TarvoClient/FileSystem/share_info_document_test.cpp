// The share-info documents written from real share trees in the sandbox: what a complete document and a
// change document hold (removed shares, removed entries, settled trees), that every form is well-formed
// for a real XML reader (xmllint), the filtering pass's decision, and the change file's name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Core/Utf8Stream.h"
#include "Core/VolumeManager.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "FileSystem/ShareInfoDocument.h"
#include "FileSystem/ShareinfoFilterIterator.h"
#include "FileSystem/ShareinfoFiltering.h"
#include "FileSystem/Storage.h"
#include "NodeTestSupport.h"

namespace {

// The fixture keeps two shares, Docs and Music, as storages over real files in the sandbox. A test
// scans them into trees, changes the disk or a tree, renders the result through Document and
// compares pieces of the text.
class ShareInfoDocumentTest : public tarvo::test::NodeLogTest {
 protected:
  // The files exist before the shares are made, but nothing is read here: a share's tree stays
  // empty until a test calls ScanInto, which one test uses to get a share without content.
  void SetUp() override {
    NodeLogTest::SetUp();
    volumes = std::make_unique<CVolumeManager>();
    scanner = std::make_unique<CFileScanner>(nullptr);
    WriteDoc("Docs/a.txt", "a");
    WriteDoc("Docs/Sub/b.txt", "bb");
    WriteDoc("Music/song.mp3", "la");
    docs = MakeShare(L"Docs");
    music = MakeShare(L"Music");
  }
  // Runs in the reverse order of SetUp, so no share outlives the scanner and volume manager that
  // were made before it.
  void TearDown() override {
    docs.reset();
    music.reset();
    scanner.reset();
    volumes.reset();
    NodeLogTest::TearDown();
  }
  // SharePath and DocDisk name the same file from two sides: for Docs and a.txt the first gives
  // C:\Users\Ann\Docs\a.txt for the engine, the second the real path below the sandbox's drive
  // folder.
  static std::wstring SharePath(const std::wstring& name) { return L"C:\\Users\\Ann\\" + name; }
  std::string DocDisk(const std::string& relative) { return Box().DriveC() + "/Users/Ann/" + relative; }
  void WriteDoc(const std::string& relative, const std::string& bytes) {
    std::filesystem::path path = DocDisk(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << bytes;
  }
  std::unique_ptr<Storage> MakeShare(const std::wstring& name) {
    auto share = std::make_unique<Storage>();
    share->SetShareName(name);
    share->SetShareRoot(SharePath(name), L"");
    return share;
  }
  // Runs the scan on the test's own thread, so its result can be taken right after Execute. The
  // scan data only borrows the result map, which must therefore live until the share has loaded
  // it. The return type is void because ASSERT_TRUE needs that.
  void ScanInto(Storage& share) {
    DirectoryScanHandler(scanner.get(), share.GetRootPath()).Execute(nullptr);
    std::wstring folder;
    std::unique_ptr<ScanResultMap> result;
    ASSERT_TRUE(scanner->TakeCompletedScan(folder, result));
    ScanData data{folder, result.get(), nullptr, nullptr};
    share.LoadThreadedScanData(data);
  }
  // The source holds raw pointers to the fixture's shares, so it must be used while they live. The
  // third included path has a null storage, so documents made from this source also show that a
  // path without a share adds nothing.
  ShareInfoDocumentSource Source(const std::wstring& sequence = L"7") {
    ShareInfoDocumentSource source;
    source.sequence = sequence;
    source.version = L"1.2.3";
    source.protocol = L"418";
    source.tableOrder = {docs.get(), music.get()};
    source.included = {{docs->GetRootPath(), docs.get()}, {music->GetRootPath(), music.get()},
                       {L"C:\\Users\\Ann\\NoShare", nullptr}};
    return source;
  }
  // The document as the file's bytes (declaration, escaping of special characters, CR LF line ends),
  // checked by xmllint.
  std::string Document(const ShareInfoDocumentSource& source, bool changesOnly, bool forServer,
                       bool* written = nullptr) {
    bool result;
    {
      // The inner block closes the stream and destroys the writer before xmllint and the read
      // below open the same file; otherwise they could meet an unfinished document.
      CSecureUtf8Stream stream(L"C:\\doc.xml");
      CXmlWriter writer(stream, false, true);
      result = WriteShareInfoDocument(writer, source, changesOnly, forServer);
      stream.Close();
    }
    if (written) *written = result;
    const std::string lint = "xmllint --noout '" + Box().DriveC() + "/doc.xml' 2>&1";
    // A non-fatal check, so a malformed document is still returned and the caller can print it. A
    // failure to run xmllint also fails here.
    EXPECT_EQ(std::system(lint.c_str()), 0) << "not well-formed";
    std::ifstream in(Box().DriveC() + "/doc.xml", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool Has(const std::string& xml, const std::string& piece) { return xml.find(piece) != std::string::npos; }
  // The share to be destroyed: the change handling marks its root obsolete.
  static void MarkForDeletion(Storage& share) { share.GetRootNode()->SetObsolete(true); }

  std::unique_ptr<CVolumeManager> volumes;
  std::unique_ptr<CFileScanner> scanner;
  std::unique_ptr<Storage> docs;
  std::unique_ptr<Storage> music;
};

TEST_F(ShareInfoDocumentTest, ACompleteDocumentListsWhatExistsAndLeavesOutRemovedSharesAndEntries) {
  ScanInto(*docs);
  ScanInto(*music);
  // Settles both trees as a confirmed report does, so the removal below is a change made after it.
  docs->AfterUpdate();
  music->AfterUpdate();
  std::filesystem::remove(DocDisk("Docs/Sub/b.txt"));
  ScanInto(*docs);  // b.txt found removed: obsolete until the next confirmed report
  MarkForDeletion(*music);

  bool written = false;
  std::string complete = Document(Source(), false, true, &written);
  EXPECT_TRUE(written);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test. It also fixes that Docs follows the opening tag without a line break.
  EXPECT_EQ(complete.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<desktop operation=\"init\" sequence=\"7\" "
                           "version=\"1.2.3\" protocol=\"418\"><share name=\"Docs\"", 0), 0u) << complete;
  EXPECT_TRUE(Has(complete, "name=\"a.txt\""));
  // Looks for the bare name, so even an entry marked as deleted would fail the test.
  EXPECT_FALSE(Has(complete, "b.txt")) << complete;
  EXPECT_FALSE(Has(complete, "Music")) << complete;
  EXPECT_FALSE(Has(complete, "volumeID"));

  // The database keeps both: the removal still has to reach the server.
  std::string database = Document(Source(), false, false);
  EXPECT_TRUE(Has(database, "name=\"b.txt\""));
  EXPECT_TRUE(Has(database, "name=\"Music\""));
  EXPECT_TRUE(Has(database, "volumeID=\""));
}

TEST_F(ShareInfoDocumentTest, AChangeDocumentListsARemovedShareOnceThenOnlyTheChangesSinceTheReport) {
  ScanInto(*docs);
  ScanInto(*music);
  docs->AfterUpdate();
  music->AfterUpdate();
  // Starts as true so that the false expected below must come from the call.
  bool written = true;
  std::string nothing = Document(Source(), true, true, &written);
  EXPECT_FALSE(written);
  EXPECT_TRUE(Logged("GenerateXML: No Changes to: C:\\Users\\Ann\\Docs"));
  EXPECT_TRUE(Logged("GenerateXml -- NO CHANGES PRODUCED"));
  EXPECT_TRUE(Has(nothing, "<desktop operation=\"update\" sequence=\"7\" version=\"1.2.3\" protocol=\"418\"></desktop>"));

  MarkForDeletion(*music);
  WriteDoc("Docs/c.txt", "ccc");
  ASSERT_NE(docs->UpdateNode(SharePath(L"Docs\\c.txt")), nullptr);
  std::string change = Document(Source(), true, true, &written);
  EXPECT_TRUE(written);
  // Music comes first although the table order puts Docs before it, and it carries no entries,
  // just the delete mark.
  EXPECT_TRUE(Has(change, "<share name=\"Music\" path=\"C:\\Users\\Ann\\Music\" type=\"folder\" op=\"delete\" "
                          "offline=\"0\"></share>\r\n<share name=\"Docs\"")) << change;
  EXPECT_TRUE(Has(change, "name=\"c.txt\""));
  EXPECT_TRUE(Has(change, "op=\"new\""));
  EXPECT_FALSE(Has(change, "a.txt")) << "unchanged";

  // The server confirmed it: the shares are settled and the removed one is gone from the table.
  docs->AfterUpdate();
  ShareInfoDocumentSource next = Source(L"8");
  // Music still exists in the fixture with an obsolete root, so both lists are replaced to leave
  // it out.
  next.tableOrder = {docs.get()};
  next.included = {{docs->GetRootPath(), docs.get()}};
  std::filesystem::remove(DocDisk("Docs/a.txt"));
  // The tree is told of this one path without a new scan. Unlike in a complete document for the
  // server, the removed entry must now appear by name.
  ASSERT_TRUE(docs->DeleteNode(SharePath(L"Docs\\a.txt")));
  change = Document(next, true, true, &written);
  EXPECT_TRUE(written);
  EXPECT_TRUE(Has(change, "name=\"a.txt\""));
  EXPECT_FALSE(Has(change, "c.txt")) << "reported before: " << change;
  EXPECT_FALSE(Has(change, "Music"));
}

TEST_F(ShareInfoDocumentTest, AShareWithoutContentIsSkippedAndAStoppedWriterStillEndsTheDocument) {
  ScanInto(*docs);  // music never scanned: no content
  ShareInfoDocumentSource source = Source();
  bool written = false;
  std::string complete = Document(source, false, true, &written);
  EXPECT_TRUE(written);
  EXPECT_TRUE(Logged("GenerateXML: No ActiveNodes: C:\\Users\\Ann\\Music"));
  // The writer is told to stop as soon as it asks. The result is false and no share is written,
  // yet the root element is closed, so the xmllint check still passes.
  source.keepRunning = [] { return false; };
  std::string stopped = Document(source, false, true, &written);
  EXPECT_FALSE(written);
  EXPECT_TRUE(Has(stopped, "<desktop operation=\"init\" sequence=\"7\" version=\"1.2.3\" protocol=\"418\"></desktop>"));
}

TEST_F(ShareInfoDocumentTest, TheFilterPassHoldsBackOnlyModifiedFilesItsRulesWait) {
  ScanInto(*docs);
  docs->AfterUpdate();
  CShareinfoFiltering filtering;
  XMLElement rules;
  // The size rule "gte 0" fits any size, so the name pattern alone decides which files wait 600
  // seconds.
  ASSERT_TRUE(XMLServices::LoadFromString(
      LR"(<agent-filtering><file-filter expression="\.txt$"><size expression="gte 0"><delay>600</delay></size></file-filter></agent-filtering>)",
      rules));
  filtering.Load(rules);

  // First modification: let through, and the rule's timer starts.
  std::ofstream(DocDisk("Docs/a.txt")) << "changed!";
  docs->UpdateNode(SharePath(L"Docs\\a.txt"));
  // The order matters: the walk collects the decisions, and UpdateDirtyRules then starts the
  // timers of the rules that matched, so a rule's first match still goes through. AfterUpdate is
  // not called between passes, so a.txt stays modified and is judged again in each.
  auto pass = [&] {
    filtering.ClearDirty();
    ShareinfoFilterIterator iterator(filtering);
    docs->Walk(iterator);
    filtering.UpdateDirtyRules();
    return iterator.Conclude();
  };
  EXPECT_TRUE(pass());
  EXPECT_FALSE(pass()) << "the rule now waits 600 s";
  EXPECT_TRUE(Logged("nothing new, but filtering returns false"));

  // A new file is never held back.
  WriteDoc("Docs/new.txt", "n");
  docs->UpdateNode(SharePath(L"Docs\\new.txt"));
  // One new file is enough to let the whole pass through while a.txt is still waiting, hence one
  // changed and one new node in the log.
  EXPECT_TRUE(pass());
  EXPECT_TRUE(Logged("Filtering completed: changedNodes=1 newNodes=1, deletedNodes=0, renamed=0"));
}

// A sequence is used as it is when it has 1 to 64 characters, each an ASCII letter, digit,
// underscore or hyphen; the other cases give "0". Separators, dots and colons thus stay out of the
// file name, and 64 against 65 letters marks the length limit.
TEST(ShareInfoFileNames, TheSequenceNamesTheChangeFileOnlyWhenItIsPlainText) {
  const std::wstring base = L"C:\\cfg\\shareinfo_12.xml";
  EXPECT_EQ(ShareInfoCompleteFileName(base), L"C:\\cfg\\shareinfo_12.xml_complete.xml");
  struct Case {
    std::wstring sequence;
    std::wstring part;
  } cases[] = {
      {L"42", L"42"},
      {L"aZ_9-x", L"aZ_9-x"},
      {std::wstring(64, L'a'), std::wstring(64, L'a')},
      {std::wstring(65, L'a'), L"0"},
      {L"", L"0"},
      {L"../x", L"0"},
      {L"..\\..\\x", L"0"},
      {L"a b", L"0"},
      {L"x.y", L"0"},
      {L"C:x", L"0"},
      {L"\u00e9t\u00e9", L"0"},
  };
  // The suffix goes after the base's full name, extension included: sequence 42 gives
  // C:\cfg\shareinfo_12.xml_change_42.xml.
  for (const Case& c : cases)
    EXPECT_EQ(ShareInfoChangeFileName(base, c.sequence), base + L"_change_" + c.part + L".xml")
        << std::string(c.sequence.begin(), c.sequence.end());
}

}  // namespace
