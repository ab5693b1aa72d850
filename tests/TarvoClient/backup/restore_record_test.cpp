/*
 * Checks the bookkeeping of file restores at two levels: one restore record on its own, and the
 * table that holds records by restore id. Record tests add active files, feed transferred bytes,
 * complete or fail the files, then look at the counters or at the session XML. That XML is also
 * read back, through the scoreboard envelope and from hand-made session elements. Table tests
 * open, cancel, resume and end restores and check the error texts and overall figures that result.
 * Call order matters, since writing a record or ending a restore changes what the next call sees.
 */
#include <gtest/gtest.h>

#include <string>

#include "BackupTestSupport.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "backup/RestoreTable.h"
#include "scoreboard/ScoreboardNotification.h"

using tarvo::test::BackupTest;

namespace {

class RestoreRecordTest : public BackupTest {
 protected:
  // An entry of restore 7 for the file under C: (not made on disk).
  static RestoreFileEntry Entry(int32_t messageId, const std::wstring& relative, int64_t size) {
    RestoreFileEntry entry;
    entry.messageId = messageId;
    // Keeps the two ids apart, so a swap shows: message 1 must appear as file-id 1001 in the
    // written text.
    entry.fileId = messageId + 1000;
    entry.restoreId = 7;
    entry.fileSize = size;
    entry.localPath = Win(L"Restore\\" + relative);
    entry.fileDate = L"1700000000000";
    return entry;
  }
  // The "session" text the record writes as the scoreboard writes it.
  static std::string Written(CRestoreRecord& record) {
    CUtf8StreamMem out;
    {
      // The inner scope destroys the writer before the stream is read, so whatever it emits as
      // late as its destructor is still in the text.
      CXmlWriter writer(out, true, false);
      record.WriteXml(writer);
    }
    return out.GetText();
  }
};

TEST_F(RestoreRecordTest, ActiveFilesAreKeyedByPathAndOnlyActiveFilesCount) {
  CRestoreRecord record(7, 100, Win(L"Restore\\"), 3000, 3);
  record.AddActiveFile(Entry(1, L"a.txt", 1000));
  record.AddActiveFile(Entry(2, L"a.txt", 1000));  // the same path under another message: ignored
  ASSERT_EQ(record.activeFiles.size(), 1u);
  EXPECT_EQ(record.activeFiles.front().messageId, 1);

  // Neither completing nor failing a file that is not active changes a counter.
  EXPECT_FALSE(record.CompleteFile(Entry(3, L"b.txt", 500)));
  record.FailFile(Entry(3, L"b.txt", 500));
  EXPECT_EQ(record.currentFiles, 0);
  EXPECT_EQ(record.failedFiles, 0);

  // A file of 600 bytes announced as 1000 is counted with the announced size, and the mismatch logged.
  MakeFile("Restore/a.txt", 600);
  EXPECT_TRUE(record.CompleteFile(Entry(1, L"a.txt", 1000)));
  EXPECT_EQ(record.currentBytes, 1000);
  EXPECT_EQ(record.currentFiles, 1);
  EXPECT_TRUE(record.activeFiles.empty());
  EXPECT_TRUE(LoggedText(_W2S(Win(L"Restore\\a.txt")) + " file size mismatch.  Expected=1000, Received=600"));

  // A completed file that is not on disk stays completed but is not counted.
  record.AddActiveFile(Entry(4, L"gone.txt", 10));
  // The result tells whether the file was counted, not whether it left the active list:
  // completedFiles grows to 2 (a.txt and gone.txt) while currentFiles stays 1.
  EXPECT_FALSE(record.CompleteFile(Entry(4, L"gone.txt", 10)));
  EXPECT_EQ(record.currentFiles, 1);
  EXPECT_EQ(record.completedFiles.size(), 2u);

  record.AddActiveFile(Entry(5, L"c.txt", 10));
  record.FailFile(Entry(5, L"c.txt", 10));
  EXPECT_EQ(record.failedFiles, 1);
}

TEST_F(RestoreRecordTest, EachWrittenFormCarriesOnlyWhatCompletedSinceTheFormBefore) {
  CRestoreRecord record(7, 100, Win(L"Restore"), 3000, 3);
  MakeFile("Restore/a.txt", 1000);
  record.AddActiveFile(Entry(1, L"a.txt", 1000));
  record.CompleteFile(Entry(1, L"a.txt", 1000));
  record.AddCompletedFolder(Win(L"Restore\\sub & more"));
  record.AddActiveFile(Entry(2, L"b<1>.txt", 2000));
  // Bytes are credited by message id. The stat below adds them to the finished file: 1000 + 500
  // gives cBytes 1500, while cFiles stays 1.
  record.AddTransferBytes(2, 500);

  // Writing uses up the finished files and folders, so this call must come before the second one
  // and both must use the same record.
  const std::string first = Written(record);
  // Folders are written relative to the record's path but keep the leading backslash, and the
  // ampersand is escaped.
  EXPECT_NE(first.find("<cFolders><folder>\\sub &amp; more</folder>"), std::string::npos) << first;
  // bytes-transferred is the entry's own counter, still 0 because no transfer bytes were added for
  // message 1; the completed total uses the announced size instead.
  EXPECT_NE(first.find("<cFiles><transferDescriptor message-id=\"1\" file-id=\"1001\" restore-id=\"7\" "
                       "file-date=\"1700000000000\" start-offset=\"0\" file-size=\"1000\" "
                       "bytes-transferred=\"0\" error=\"0\" resumed=\"0\">"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("<stat rBytes=\"3000\" cBytes=\"1500\" rFiles=\"3\" cFiles=\"1\" cFolders=\"1\" "
                       "secsLeft=\"0\" bps=\"0\"></stat>"),
            std::string::npos)
      << first;
  // rfind with position 0 can match only at the start, so this checks that the session element
  // opens the text.
  EXPECT_EQ(first.rfind("<session requested-byte-count=\"3000\" requested-file-count=\"3\" path=\"", 0), 0u) << first;

  const std::string second = Written(record);
  // The bracket matters: the stat element still has a cFiles attribute, so a search for the bare
  // name would match it. The folder search below needs its opening bracket for the same reason.
  EXPECT_EQ(second.find("cFiles>"), std::string::npos) << second;
  EXPECT_EQ(second.find("<cFolders"), std::string::npos) << second;
  EXPECT_NE(second.find("<aFiles><transferDescriptor message-id=\"2\""), std::string::npos) << second;
  EXPECT_NE(second.find("b&lt;1&gt;.txt</transferDescriptor>"), std::string::npos) << second;
}

TEST_F(RestoreRecordTest, ARecordTravelsThroughTheScoreboardEnvelope) {
  CRestoreRecord record(7, 100, Win(L"Restore & co"), 3000, 3);
  RestoreFileEntry entry = Entry(2, L"b&c.txt", 2000);
  entry.resumed = true;
  entry.startOffset = 300;
  record.AddActiveFile(entry);
  // Only these 700 bytes reach currentBytes; the start offset of 300 travels as a field of the
  // entry and is not added.
  record.AddTransferBytes(2, 700);
  record.AddCompletedFolder(Win(L"Restore & co\\sub"));
  record.failedFiles = 2;

  CScoreboardNotification envelope(record.GetTypeName(), record.GetName());
  envelope.SetObject(record);
  CRestoreRecord back;
  ASSERT_TRUE(envelope.GetObject(back));
  EXPECT_EQ(back.restoreId, 7);
  EXPECT_EQ(back.path, Win(L"Restore & co"));
  EXPECT_EQ(back.state, RestoreStateRunning);
  EXPECT_EQ(back.failedFiles, 2);
  ASSERT_EQ(back.activeFiles.size(), 1u);
  EXPECT_EQ(back.activeFiles.front().localPath, entry.localPath);
  EXPECT_EQ(back.activeFiles.front().bytesTransferred, 700);
  EXPECT_TRUE(back.activeFiles.front().resumed);
  EXPECT_EQ(back.activeFiles.front().startOffset, 300);
  ASSERT_EQ(back.completedFolderPaths.size(), 1u);
  // The folder comes back in its relative written form, unlike the file's localPath, which returns
  // in full.
  EXPECT_EQ(back.completedFolderPaths.front(), L"\\sub");
  // The requested totals come back in the stat only.
  EXPECT_EQ(back.stat.requestedBytes, 3000);
  EXPECT_EQ(back.stat.currentBytes, 700);
  // Code holding a record that was read back must take the totals from stat, as the record's own
  // field keeps its default.
  EXPECT_EQ(back.requestedBytes, 0);
}

TEST_F(RestoreRecordTest, StateTextsAreMatchedExactly) {
  // Matching is case-sensitive, so "Running" gives 0, the same state as empty or unknown text.
  const struct {
    const wchar_t* text;
    int32_t state;
  } cases[] = {{L"running", 1}, {L"Running", 0}, {L"cancelled", 2}, {L"error", 3}, {L"disconnect", 4},
               {L"completed", 5}, {L"pending-complete", 6}, {L"", 0}, {L"unknown", 0}};
  for (const auto& c : cases) {
    XMLElement session;
    ASSERT_TRUE(XMLServices::LoadFromString(
        std::wstring(L"<session id=\"3\" state=\"") + c.text + L"\"><stat rBytes=\"9\"/></session>", session));
    CRestoreRecord record;
    ASSERT_TRUE(record.ReadSession(session));
    EXPECT_EQ(record.state, c.state) << _W2S(c.text);
    EXPECT_EQ(record.restoreId, 3);
    EXPECT_EQ(record.stat.requestedBytes, 9);
  }
  // A number outside the known states is written as "unknown", which reads back as 0.
  EXPECT_EQ(RestoreStateToText(17), L"unknown");
  XMLElement other;
  // The element name must match in full; a valid id does not help.
  ASSERT_TRUE(XMLServices::LoadFromString(L"<sessions id=\"3\"/>", other));
  CRestoreRecord record;
  EXPECT_FALSE(record.ReadSession(other));
}

TEST_F(RestoreRecordTest, TableStatesAnswerFileRequestsWithTheirErrorTexts) {
  CRestoreTable table;
  std::wstring error = L"stale";
  ASSERT_TRUE(table.AddRestore(7, 100, Win(L"Restore"), 3000, 3, error));
  // A successful add clears the text left from before.
  EXPECT_EQ(error, L"");
  EXPECT_TRUE(table.CheckRestoreRunning(7, error));

  // A missing restore leaves the text as it was.
  error = L"kept";
  EXPECT_FALSE(table.CheckRestoreRunning(8, error));
  EXPECT_EQ(error, L"kept");

  ASSERT_TRUE(table.AddActiveFile(Entry(1, L"a.txt", 1000)));
  CRestoreRecord cancelled;
  ASSERT_TRUE(table.CancelRestore(7, cancelled));
  EXPECT_EQ(cancelled.activeFiles.size(), 1u);  // copied out before the cancel
  // A cancelled restore stays in the table, which is why this check can give a reason, unlike the
  // missing id 8.
  EXPECT_FALSE(table.CheckRestoreRunning(7, error));
  EXPECT_EQ(error, L"9:Err_CancelledByUser");

  // Re-opening the id replaces the record and its active files.
  ASSERT_TRUE(table.AddRestore(7, 101, Win(L"Restore"), 3000, 3, error));
  RestoreFileEntry found;
  EXPECT_FALSE(table.GetTransfer(1, found));
  EXPECT_TRUE(table.CheckRestoreRunning(7, error));

  CRestoreRecord ended;
  // The second argument decides the final state: 1 ends in error. Ending also removes the record,
  // so a second end fails and the id then behaves like one never added.
  EXPECT_TRUE(table.EndRestore(7, 1, ended));
  EXPECT_EQ(ended.state, RestoreStateError);
  EXPECT_FALSE(table.EndRestore(7, 0, ended));
  error = L"kept";
  EXPECT_FALSE(table.CheckRestoreRunning(7, error));
  EXPECT_EQ(error, L"kept");
}

TEST_F(RestoreRecordTest, OverallFiguresCountRunningRestoresOnly) {
  CRestoreTable table;
  std::wstring error;
  int percent = -1;
  EXPECT_FALSE(table.GetOverallPercent(percent));
  EXPECT_EQ(table.GetMaxSecondsLeft(), 0);

  // Restore 1 starts with 250 of its 1000 bytes already completed.
  table.ResumeRestore(1, 100, Win(L"One"), 1000, 2, 1, 250, error);
  table.AddRestore(2, 101, Win(L"Two"), 9000, 2, error);
  CRestoreRecord copy;
  table.CancelRestore(2, copy);
  RestoreFileEntry entry = Entry(5, L"x", 400);
  // Entry builds files of restore 7, so both the id and the path are redirected to restore 1.
  entry.restoreId = 1;
  entry.localPath = Win(L"One\\x");
  entry.startOffset = 250;
  ASSERT_TRUE(table.AddTransferFromRequest(entry));  // counts the 250 bytes already on disk
  int64_t bytes = 0;
  ASSERT_TRUE(table.GetBytesTransferredForPath(entry.localPath, bytes));
  EXPECT_EQ(bytes, 250);

  ASSERT_TRUE(table.GetOverallPercent(percent));
  EXPECT_EQ(percent, 50);  // 250 completed + 250 on disk of 1000; the cancelled 9000 do not count
  // Unlike the percentage, bytes left include the cancelled restore: 1000 - 500 for the first plus
  // the untouched 9000.
  EXPECT_EQ(table.GetTotalBytesLeft(), 500 + 9000);
  EXPECT_EQ(table.GetMaxSecondsLeft(), 0);  // no rate measured yet

  CRestoreRecord ended;
  table.EndRestore(1, 0, ended);
  EXPECT_FALSE(table.GetOverallPercent(percent));  // only a cancelled restore is left
}

}  // namespace
