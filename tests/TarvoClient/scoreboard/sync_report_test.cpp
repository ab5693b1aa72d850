// The sync progress report: its XML below the envelope's object element, how it reads back, its keys
// (paths for uploads, the low 32 bits of the context for downloads), and that posting empties it.
#include <gtest/gtest.h>

#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "ScoreboardFixture.h"
#include "scoreboard/ScoreboardSyncReport.h"

namespace tarvo::test {
namespace {

using SyncReportTest = ScoreboardTest;

std::string SyncReportXml(IStreamableScoreboardNotification& object) {
  CUtf8StreamMem out;
  {
    // The inner block ends the writer's life before the stream is read, so nothing it might finish
    // on destruction can be missing from the text.
    CXmlWriter writer(out, true, false);
    object.WriteXml(writer);
  }
  return out.GetText();
}

// Wraps the given children in the smallest envelope the reader needs, so a test can supply XML
// that the writer itself would not produce. The result is what ReadXml returned; a parsing failure
// is reported separately.
bool ReadSyncReportXml(const std::string& content, IStreamableScoreboardNotification& to) {
  XMLElement root;
  EXPECT_TRUE(XMLServices::LoadFromString(_S2W("<scoreboardNotification><object>" + content +
                                               "</object></scoreboardNotification>"),
                                          root));
  return to.ReadXml(root.FindChild(L"object"));
}

TEST_F(SyncReportTest, AReportCarriesItsRecordsUnderTheirKeysAndWholeRates) {
  CScoreboardSyncReport report;
  EXPECT_EQ(report.GetName(), L"SyncStatusReport");
  // An untouched report writes nothing but the real element, since zero figures and empty lists
  // are left out.
  EXPECT_EQ(SyncReportXml(report), "<real>true</real>\n");
  EXPECT_FALSE(report.received);

  SyncUploadRecord up;
  up.lastUpdate = 1700000000;
  up.fileName = L"C:\\P\\R&D.txt";
  up.fileSize = 10;
  up.bytesCompleted = 4;
  // The map's key becomes the idx element. The record's false flags are left out, while its
  // status, not set here, is written as NEW.
  report.SetActiveUploads({{L"C:\\P\\R&D.txt", up}});
  SyncDownloadRecord five;
  five.context = 5;
  five.fileName = L"C:\\P\\five";
  five.changedBy = L"bob";
  SyncDownloadRecord wide;
  // 3 * 4294967296 + 4294967294 gives 17179869182, which is the ctx expected below. The sum does
  // not carry into the upper half, so the lower one is exactly 0xFFFFFFFE.
  wide.context = (int64_t{3} << 32) + 0xFFFFFFFE;  // low 32 bits: -2
  // The second record is held under its full 64-bit context but written with idx -2, so after
  // reading it is found under another key than here. Two contexts that share their low half would
  // get the same idx.
  report.SetActiveDownloads({{5, five}, {wide.context, wide}});
  SyncUploadRecord done = up;
  done.complete = done.completeOk = true;
  done.status = L"OK";
  // Completed records form a list and not a map, so they are written without an idx.
  report.SetCompletedUploads({done});
  SyncDownloadRecord got = five;
  got.complete = true;
  report.SetCompletedDownloads({got});
  report.SetNotifications({{L"C:\\P\\<a>", 0, L""}, {L"C:\\P\\b", 7, L"x&y"}});
  // Rates lose their fraction and are not rounded: 1234.9 is written as 1234. The 0.9 below
  // becomes 0 and is then left out like other zeros, so the expected text has no element for it.
  report.upBps = 1234.9;
  report.dnBps = 0.9;
  report.upC = 1;
  // Only zero is left out, so a negative figure is written, and with its sign.
  report.allLeft = -1;
  report.projectFolder = L"C:\\P";
  EXPECT_EQ(SyncReportXml(report),
            "<ActiveUploads><rec><idx>C:\\P\\R&amp;D.txt</idx>\n<updateL>1700000000</updateL>\n"
            "<nameF>C:\\P\\R&amp;D.txt</nameF>\n<fileS>10</fileS>\n<bytesC>4</bytesC>\n<stat>NEW</stat>\n</rec>\n"
            "</ActiveUploads>\n"
            "<ActiveDownloads><rec><idx>5</idx>\n<ctx>5</ctx>\n<nameF>C:\\P\\five</nameF>\n<stat>NEW</stat>\n"
            "<cby>bob</cby>\n</rec>\n<rec><idx>-2</idx>\n<ctx>17179869182</ctx>\n<stat>NEW</stat>\n</rec>\n"
            "</ActiveDownloads>\n"
            "<CompletedUploads><rec><updateL>1700000000</updateL>\n<nameF>C:\\P\\R&amp;D.txt</nameF>\n"
            "<fileS>10</fileS>\n<bytesC>4</bytesC>\n<comp>true</comp>\n<compOK>true</compOK>\n<stat>OK</stat>\n"
            "</rec>\n</CompletedUploads>\n"
            "<CompletedDownloads><rec><ctx>5</ctx>\n<nameF>C:\\P\\five</nameF>\n<comp>true</comp>\n"
            "<stat>NEW</stat>\n<cby>bob</cby>\n</rec>\n</CompletedDownloads>\n"
            "<Notifications><Item sync=\"0\" extra=\"\">C:\\P\\&lt;a&gt;</Item>\n"
            "<Item sync=\"7\" extra=\"x&amp;y\">C:\\P\\b</Item>\n</Notifications>\n"
            "<upC>1</upC>\n<upBps>1234</upBps>\n<allLeft>-1</allLeft>\n<mpf>C:\\P</mpf>\n<real>true</real>\n");

  CScoreboardNotification envelope(report.GetTypeName(), report.GetName());
  envelope.SetObject(report);
  CScoreboardSyncReport copy;
  // From here the same content goes through a real envelope into a second report, so writer and
  // reader are checked against each other and not just against the fixed text.
  ASSERT_TRUE(envelope.GetObject(copy));
  // Reading sets this flag; it was false on the report that was built above.
  EXPECT_TRUE(copy.received);
  const auto uploads = copy.ActiveUploads();
  ASSERT_EQ(uploads.count(L"C:\\P\\R&D.txt"), 1u);
  EXPECT_EQ(uploads.at(L"C:\\P\\R&D.txt").bytesCompleted, 4);
  const auto downloads = copy.ActiveDownloads();
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads.at(5).changedBy, L"bob");
  ASSERT_EQ(downloads.count(-2), 1u);  // the key is the context's low half, sign-widened
  EXPECT_EQ(downloads.at(-2).context, wide.context);
  EXPECT_EQ(copy.CompletedUploads().front().status, L"OK");
  EXPECT_TRUE(copy.CompletedDownloads().front().complete);
  const auto items = copy.Notifications();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, L"C:\\P\\<a>");
  EXPECT_EQ(items[1].extra, L"x&y");
  // The fraction was lost in writing, so the copy holds 1234 and not the 1234.9 of the source.
  EXPECT_EQ(copy.upBps, 1234.0);
  EXPECT_EQ(copy.dnBps, 0.0);
  EXPECT_EQ(copy.allLeft, -1);
  EXPECT_EQ(copy.projectFolder, L"C:\\P");

  // The status page's copy; then the report is emptied by posting, its received flag kept.
  CScoreboardSyncReport page;
  page.CopyFrom(copy);
  EXPECT_EQ(page.ActiveDownloads().size(), 2u);
  EXPECT_TRUE(page.received);
  // Called directly, without a board, to show what posting leaves behind: lists, figures and
  // folder are gone from the XML.
  copy.OnPosted();
  EXPECT_EQ(SyncReportXml(copy), "<real>true</real>\n");
  EXPECT_TRUE(copy.received);
}

TEST_F(SyncReportTest, ReadingTakesTheLaterOfTwoKeysAndSkipsForeignChildren) {
  CScoreboardSyncReport report;
  // Both upload records have the key "a", so the second replaces the first and its size 2 remains.
  // The unknown x and Other elements are passed over without ending the walk, an idx in a
  // completed record has no effect, and an Item may lack its extra attribute.
  ASSERT_TRUE(ReadSyncReportXml("<ActiveUploads><rec><idx>a</idx><fileS>1</fileS></rec><x/>"
                          "<rec><idx>a</idx><fileS>2</fileS></rec></ActiveUploads>"
                          "<CompletedUploads><rec><idx>ignored</idx><fileS>3</fileS></rec></CompletedUploads>"
                          "<Notifications><Item sync=\"-4\">p</Item><Other sync=\"1\">q</Other></Notifications>",
                          report));
  const auto uploads = report.ActiveUploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads.at(L"a").fileSize, 2);
  ASSERT_EQ(report.CompletedUploads().size(), 1u);
  EXPECT_EQ(report.CompletedUploads().front().fileSize, 3);
  ASSERT_EQ(report.Notifications().size(), 1u);
  EXPECT_EQ(report.Notifications()[0].sync, -4);
  EXPECT_FALSE(report.received);  // no "real"
}

TEST_F(SyncReportTest, PostingWritesTheReportOutAndEmptiesIt) {
  CTarvoScoreboard board("test");
  ScoreRecorder recorder;
  board.Subscribe(&recorder);
  board.Start();
  CScoreboardSyncReport report;
  report.SetNotifications({{L"C:\\P\\a", 3, L""}});
  report.upC = 2;
  // The first call sends the notification and the count, then empties the report. The second
  // therefore sends a report with just the folder, which is passed again with each call.
  report.SetProjectFolderAndPost(L"C:\\Projects", &board);
  report.SetProjectFolderAndPost(L"C:\\Projects", &board);
  ASSERT_TRUE(recorder.Sync(board));
  std::vector<CScoreboardNotification> sent;
  // Other notifications on the board must not disturb the count, so only envelopes with this
  // report's name are kept, in the order they were delivered.
  for (const CScoreboardNotification& envelope : recorder.Notifications())
    if (envelope.GetName() == L"SyncStatusReport") sent.push_back(envelope);
  // Ends the test on a wrong count, because the lines below index both entries.
  ASSERT_EQ(sent.size(), 2u);
  CScoreboardSyncReport first;
  ASSERT_TRUE(sent[0].GetObject(first));
  EXPECT_EQ(first.upC, 2);
  EXPECT_EQ(first.Notifications().size(), 1u);
  EXPECT_EQ(first.projectFolder, L"C:\\Projects");
  CScoreboardSyncReport second;
  ASSERT_TRUE(sent[1].GetObject(second));
  // Nothing was set between the two posts, so a count of 2 here would mean that the same progress
  // was reported twice.
  EXPECT_EQ(second.upC, 0);
  EXPECT_TRUE(second.Notifications().empty());
  // The board outlives the recorder, which is declared after it, so the recorder has to be taken
  // off before it is destroyed.
  board.Unsubscribe(&recorder);
  board.Stop();
}

}  // namespace
}  // namespace tarvo::test
