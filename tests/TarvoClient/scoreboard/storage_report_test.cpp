// The storage progress report as its receivers meet it: the envelope's bytes, and a fresh report read
// back from them.
#include <gtest/gtest.h>

#include "Core/StringUtil.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "ScoreboardTestSupport.h"
#include "scoreboard/ScoreboardStorageReport.h"

namespace {

// The object's content as the envelope carries it.
std::string StorageContent(CScoreboardStorageReport& report) {
  CScoreboardNotification envelope(CScoreboardStorageReport::kName, CScoreboardStorageReport::kName);
  envelope.SetObject(report);
  const std::string& text = envelope.GetText();
  // The first search finds the object's start tag and the second its closing bracket, so
  // attributes in the tag do not matter. The end is taken from the last closing tag, and what lies
  // between is returned unchanged.
  size_t begin = text.find('>', text.find("<object")) + 1;
  return text.substr(begin, text.rfind("</object>") - begin);
}

// Builds a real envelope around a blank report and swaps its content for the given text, so the
// reader meets the usual surroundings. The report to read into is passed by value: a caller can
// hand in a filled one to see what reading keeps, and its own object stays as it was.
CScoreboardStorageReport ReadStorageReport(const std::string& content, CScoreboardStorageReport report = {}) {
  CScoreboardNotification envelope(CScoreboardStorageReport::kName, CScoreboardStorageReport::kName);
  CScoreboardStorageReport writer;
  envelope.SetObject(writer);
  std::string text = envelope.GetText();
  size_t begin = text.find('>', text.find("<object")) + 1;
  text.replace(begin, text.rfind("</object>") - begin, content);
  XMLElement root;
  EXPECT_TRUE(XMLServices::LoadFromString(_S2W(text), root));
  report.ReadXml(root.FindChild(L"object"));
  return report;
}

TEST(StorageReport, AnEmptyReportWritesOnlyAliveAndAnEmptyStorParams) {
  CScoreboardStorageReport report;
  // Zero numbers, empty texts and empty lists are left out, while StorParams is written even when
  // it has nothing to say. The alive element says true although the field is false here, so a true
  // flag marks a report that was read.
  EXPECT_EQ(StorageContent(report), "<alive>true</alive>\n<StorParams></StorParams>\n");
  CScoreboardStorageReport back = ReadStorageReport(StorageContent(report));
  EXPECT_TRUE(back.alive);
  EXPECT_FALSE(report.alive) << "a report built here is not alive";
  EXPECT_EQ(back.bytesPerSecond, 0);
}

TEST(StorageReport, FieldsListsAndParametersComeBackAsWritten) {
  CScoreboardStorageReport report;
  report.bytesPerSecond = -1;  // travels as its 32 bits
  report.percent = 42;
  report.filesCompleted = 3;
  report.filesTotal = 9;
  // More than 32 bits can hold, so a narrowed field anywhere on the way would be noticed.
  report.bytesLeft = 5000000000;
  report.syncRequired = true;
  report.storageParams.filesTotal = 5;
  report.storageParams.filesTotalOffline = 7;
  report.storageParams.warningMessage = L"quota < 10% & falling";
  report.AddActiveFile(L"C:\\Docs\\a.txt", 512, 1024, 50, L"");
  // The zero bytes and zero percent of this file leave no bytesTran or perc element, just as the
  // empty status above leaves no stat.
  report.AddActiveFile(L"C:\\Docs\\b.txt", 0, 10, 0, L"preparing");
  report.AddCompletedFile(L"C:\\Docs\\c.txt", 2048);
  std::string content = StorageContent(report);
  // Receivers depend on these exact names and this order, so the whole text is compared. The lists
  // come first, then the report's own figures, then the parameters. The same name may stand at
  // several levels: perc is a file's percent inside rec and the report's outside it.
  EXPECT_EQ(content,
            "<FilesA><rec><name>C:\\Docs\\a.txt</name>\n<bytesTran>512</bytesTran>\n<fileSz>1024</fileSz>\n"
            "<perc>50</perc>\n</rec>\n<rec><name>C:\\Docs\\b.txt</name>\n<fileSz>10</fileSz>\n<stat>preparing</stat>\n"
            "</rec>\n</FilesA>\n<FilesC><rec><name>C:\\Docs\\c.txt</name>\n<fileSz>2048</fileSz>\n</rec>\n</FilesC>\n"
            "<bps>4294967295</bps>\n<perc>42</perc>\n<filesC>3</filesC>\n<filesT>9</filesT>\n<bytesL>5000000000</bytesL>\n"
            "<SyncReq>true</SyncReq>\n<alive>true</alive>\n<StorParams><filesT>5</filesT>\n<filesTO>7</filesTO>\n"
            "<warnM>quota &lt; 10% &amp; falling</warnM>\n</StorParams>\n");
  CScoreboardStorageReport back = ReadStorageReport(content);
  // 4294967295 is 2^32 - 1, which becomes -1 again when it is taken back into a signed 32-bit
  // field.
  EXPECT_EQ(back.bytesPerSecond, -1);
  EXPECT_EQ(back.bytesLeft, 5000000000);
  EXPECT_TRUE(back.syncRequired && back.alive);
  EXPECT_EQ(back.storageParams.filesTotal, 5);
  EXPECT_EQ(back.storageParams.filesTotalOffline, 7);
  EXPECT_EQ(back.storageParams.warningMessage, L"quota < 10% & falling");
  ASSERT_EQ(back.activeFiles.size(), 2u);
  EXPECT_EQ(back.activeFiles[0].name, L"C:\\Docs\\a.txt");
  EXPECT_EQ(back.activeFiles[0].percent, 50);
  EXPECT_EQ(back.activeFiles[1].status, L"preparing");
  ASSERT_EQ(back.completedFiles.size(), 1u);
  EXPECT_EQ(back.completedFiles[0].fileSize, 2048);
}

TEST(StorageReport, APostEmptiesTheCompletedFiles) {
  CTarvoScoreboard board("server");
  tarvo::test::ScoreRecorder recorder;
  board.Subscribe(&recorder);
  board.Start();
  CScoreboardStorageReport report;
  report.AddCompletedFile(L"C:\\Docs\\c.txt", 2048);
  report.AddActiveFile(L"C:\\Docs\\a.txt", 1, 2, 50, L"");
  // The first post carries both lists and then drops the completed files, so the second, made
  // without any change in between, carries only the active one.
  report.PostTo(&board);
  report.PostTo(&board);
  // Posts reach the recorder through the board's pass, so the list is complete only after this.
  ASSERT_TRUE(recorder.Sync(board));
  std::vector<CScoreboardNotification> posted = recorder.Notifications();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_NE(posted[0].GetText().find("<FilesC>"), std::string::npos);
  EXPECT_EQ(posted[1].GetText().find("<FilesC>"), std::string::npos) << "each completed file is reported once";
  EXPECT_NE(posted[1].GetText().find("<FilesA>"), std::string::npos) << "the active files stay until rebuilt";
  CScoreboardStorageReport received;
  ASSERT_TRUE(posted[1].GetObject(received));
  EXPECT_EQ(received.activeFiles.size(), 1u);
  // The recorder is declared after the board and is therefore destroyed first. Without this call
  // the board would still hold its address at that point.
  board.Unsubscribe(&recorder);
  board.Stop();
}

TEST(StorageReport, AWalkEndsAtTextButNotAtTheWritersLineFeeds) {
  // The line feed before the first rec is passed over and the foreign element is skipped, so "one"
  // and "two" are read. The word "stray" then ends the walk before "three". The second list is
  // walked on its own and is not affected.
  CScoreboardStorageReport back = ReadStorageReport(
      "<FilesA>\n<rec><name>one</name></rec>\n<other><name>skipped</name></other><rec><name>two</name></rec>"
      "stray<rec><name>three</name></rec></FilesA><FilesC><rec><fileSz>4</fileSz></rec></FilesC>");
  ASSERT_EQ(back.activeFiles.size(), 2u);
  EXPECT_EQ(back.activeFiles[1].name, L"two");
  ASSERT_EQ(back.completedFiles.size(), 1u);
  EXPECT_EQ(back.completedFiles[0].fileSize, 4);
  // The content has no alive element, so the flag stays false.
  EXPECT_FALSE(back.alive);
}

TEST(StorageReport, WithoutStorParamsTheHeldParametersStay) {
  // Stands for a report that already holds parameters and a file from an earlier read. The new
  // content brings neither StorParams nor a list, which shows that the two are treated
  // differently: missing parameters keep their values, missing lists become empty.
  CScoreboardStorageReport held;
  held.storageParams.infoUrl = L"https://info";
  held.storageParams.filesBanned = 3;
  held.AddActiveFile(L"old", 1, 1, 1, L"");
  CScoreboardStorageReport back = ReadStorageReport("<bps>7</bps>", held);
  EXPECT_EQ(back.storageParams.infoUrl, L"https://info");
  EXPECT_EQ(back.storageParams.filesBanned, 3);
  EXPECT_TRUE(back.activeFiles.empty()) << "the lists are always rebuilt";
  EXPECT_EQ(back.bytesPerSecond, 7);
}

}  // namespace
