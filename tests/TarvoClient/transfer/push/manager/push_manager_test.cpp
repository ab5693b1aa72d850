// The file push manager's list as the server drives it: push lists, single requests and cancels, the
// server's answers to a push, the retry delay, the progress rows, and the state file across a restart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "PushManagerTestSupport.h"
#include "Core/MD5.h"
#include "protocol/TarvoMessageTypes.h"
#include "scoreboard/ScoreboardStorageReport.h"
#include "transfer/push/PushStatusTexts.h"
#include "win_error.h"

namespace tarvo::test {
namespace {

using Paths = std::vector<std::wstring>;

// A request record of a "cl_file_push" as the server's answer finds it.
CMessageEnvelope PushRequestFor(const std::wstring& path) {
  // The path goes in through the memo alone, so OnPushOK and OnPushFailed can find the item or the
  // delta record only by the memo of the envelope they are given.
  CTarvoMessage message(cl_file_push);
  message.SetMemo(path);
  message.SetFlags(MFLAG_STORE_NOTIFY | MFLAG_FILE_PUSH);
  return CMessageEnvelope(message);
}

CTarvoMessage ServerError(const std::wstring& text) {
  // The payload text is the server's reason; OnPushFailed repeats it after "Message: " in the box
  // it posts to the scoreboard.
  CTarvoMessage response(srv_error);
  response.SetPayloadText(text);
  return response;
}

// The second list names A before B, yet B comes out first: a file that is named again keeps its
// item and its place, new files are appended after it, and a file no longer named loses its item
// and its cached copy.
TEST_F(PushManagerTest, APushListReplacesTheWantedSetKeepingTheFilesNamedAgain) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa"), b = MakeDoc(L"b.bin", "bbbb"), c = MakeDoc(L"c.bin", "cccc");
  HandlePushList(PushListXml({{b, 0}, {c, 0}}));
  ASSERT_EQ(ListedPaths(), (Paths{b, c}));
  // File ids are handed out as items are created, so an unchanged id further down proves that B's
  // item was updated and not made anew.
  const int64_t bId = ItemOf(b).FileId();
  // Copies in the cache: B's and C's, and one that belongs to no item.
  for (const std::wstring& cached : {manager->CachePathFor(b), manager->CachePathFor(c),
                                     manager->PushCacheFolder() + L"0123456789abcdef0123456789abcdef"}) {
    // The copies have to be made between the two lists, because it is the arrival of the second
    // one that sweeps the cache. The folder may not exist yet at this point.
    std::filesystem::create_directories(std::filesystem::path(PosixOfWin(cached)).parent_path());
    std::ofstream(PosixOfWin(cached)) << "copy";
  }

  HandlePushList(PushListXml({{a, 0}, {b, 2}}));
  EXPECT_EQ(ListedPaths(), (Paths{b, a}));
  EXPECT_EQ(ItemOf(b).FileId(), bId);
  EXPECT_EQ(ItemOf(b).FileOffset(), 2);
  // A list's arrival first marks the items it finds for deletion, and naming a file again takes
  // its mark away. A mark left on B would mean that the update missed it.
  EXPECT_FALSE(ItemOf(b).IsMarkedForDelete());
  EXPECT_EQ(ItemOf(a).State(), PUSH_NEW);
  EXPECT_EQ(ItemOf(a).Priority(), 4);
  EXPECT_TRUE(ExistsOnDisk(manager->CachePathFor(b)));
  EXPECT_FALSE(ExistsOnDisk(manager->CachePathFor(c)));
  EXPECT_FALSE(ExistsOnDisk(manager->PushCacheFolder() + L"0123456789abcdef0123456789abcdef"));
  EXPECT_TRUE(Logged("will add: a.bin [NEW]"));
  EXPECT_TRUE(Logged("update existing: \"b.bin [NEW]"));
}

TEST_F(PushManagerTest, APushListsArrivalWritesEachFileOnceAndTheListBeforeAndAfter) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa"), b = MakeDoc(L"b.bin", "bbbb"), c = MakeDoc(L"c.bin", "cccc");
  // This one compares whole log lines, while countContaining below looks for a piece of a line.
  // The difference matters for "a.bin [NEW] age:0:mins", which is a line of the dump and also the
  // tail of the "will add: " line: an exact match counts the dump's line alone.
  auto count = [this](const std::string& text) {
    const std::vector<std::string> texts = LogTexts();
    return std::count(texts.begin(), texts.end(), text);
  };
  auto countContaining = [this](const std::string& piece) {
    const std::vector<std::string> texts = LogTexts();
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& text) { return text.find(piece) != std::string::npos; });
  };
  HandlePushList(PushListXml({{a, 0}, {b, 0}}));
  EXPECT_EQ(count("*** PUSH LIST EMPTY (push list prior to update)***"), 1);
  EXPECT_EQ(count("*** BEGIN PUSH LIST (push list processing completed)***"), 1);
  // None of these intermediate dumps may appear, as each would write the same files once more.
  for (const char* title : {"new items", "items to be add", "master list, new items just added"})
    EXPECT_EQ(countContaining(std::string("PUSH LIST (") + title + ")"), 0) << title;
  for (const std::string name : {"a.bin", "b.bin"}) {
    const std::string path = "C:\\Docs\\" + name;
    EXPECT_EQ(countContaining("[PUSH] " + path + " 4 "), 1) << name;
    EXPECT_EQ(countContaining("][" + name + "]File Size = 4"), 1) << name;
    EXPECT_EQ(count("will add: " + name + " [NEW] age:0:mins"), 1) << name;
    EXPECT_EQ(count("added push list item: " + path), 1) << name;
    EXPECT_EQ(count(name + " [NEW] age:0:mins"), 1) << name << ": once in the dump of the list after";
    EXPECT_EQ(countContaining(path + "=to="), 0) << name << ": an empty cache has no copy to look for";
  }

  // The first pass: each item's steps and changes are written once, by their own lines.
  Advance(10);
  // A new item waits 10 seconds before its first look, so the clock moves on by exactly that much.
  // The engine thread's interval is an hour in these tests, which leaves this call as the pass
  // that moves the items from CALMING to ACQUIRING.
  manager->RunPass();
  for (const std::string name : {"a.bin", "b.bin"}) {
    EXPECT_EQ(countContaining("][" + name + "]File Calmed!"), 1) << name;
    EXPECT_EQ(countContaining("][" + name + "]RequestStateChange: requestState from [CALMING] to [ACQUIRING]"), 1)
        << name;
    EXPECT_EQ(countContaining(name + " [ACQUIRING] age:"), 0) << name << ": no dump repeats the change";
  }

  // A list that names b again and c: the list before is dumped as it stands, marked.
  HandlePushList(PushListXml({{b, 0}, {c, 0}}));
  // The dump of the list before is written after the marking and before B is matched with the new
  // list, hence the mark on an item that stays. Ten seconds of age still read as 0 minutes.
  EXPECT_EQ(countContaining("b.bin [ACQUIRING] age:0:mins marked-for-delete"), 1);
  // The counts run over the whole test's log: B was added as new by the first list, so this second
  // list gives its first and single update line.
  EXPECT_EQ(countContaining("update existing: \"b.bin"), 1);
  EXPECT_EQ(count("will add: c.bin [NEW] age:0:mins"), 1);
}

TEST_F(PushManagerTest, APushListWithoutRequestAndFilesOrWithMissingFilesLeavesThemOut) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa");
  // The first document has the wrong root element, the second has the right root but no files
  // element. Both count as an empty list and clear what was wanted before.
  for (const wchar_t* document : {L"<push><files priority=\"1\"/></push>", L"<request><nofiles/></request>"}) {
    // The list is filled again in each round, so that the empty list afterwards is the work of
    // this round's document.
    HandlePushList(PushListXml({{a, 0}}));
    ASSERT_EQ(ListedPaths(), (Paths{a}));
    HandlePushList(document);
    EXPECT_TRUE(ListedPaths().empty()) << _W2S(document);
  }
  // The second file was never made, so its entry carries no real size or time. Its load fails and
  // is logged, and the entry beside it is still taken.
  HandlePushList(PushListXml({{a, 0}, {L"C:\\Docs\\gone.bin", 0}}));
  EXPECT_EQ(ListedPaths(), (Paths{a}));
  EXPECT_TRUE(Logged("Check Failed: \"_LoadPushListItem( newPushList, path"));
}

TEST_F(PushManagerTest, ASingleRequestChangesOnlyOffsetAndPriorityOfAListedFile) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa"), b = MakeDoc(L"b.bin", "bbbbbb");
  // Before any push list: the manager's start values, priority 0 and no give-up time.
  manager->RequestFilePush(b, 0, 6, InfoOf(b).writeTime, 6, L"md5b");
  EXPECT_EQ(ItemOf(b).Priority(), 0);
  EXPECT_EQ(ItemOf(b).AcquireMax(), ItemOf(b).RequestTime());
  EXPECT_EQ(ItemOf(b).ServerMd5(), L"md5b");

  // B is already listed by the single request above, so it keeps its place and A is appended,
  // which gives the order B, A checked further down.
  HandlePushList(PushListXml({{a, 0}, {b, 0}}, 3, 30));
  const CPushItem before = ItemOf(a);
  // Without this step a request time stamped anew would equal the old one, and the comparison
  // below could not tell them apart.
  Advance(5);
  // Size 99, time stamp 12345 and the MD5 "other" all differ from what A's item holds, so a value
  // that wrongly got through would show. Offset 3 and priority 6 are the two that should.
  manager->RequestFilePush(a, 3, 99, 12345, 6, L"other");
  const CPushItem after = ItemOf(a);
  EXPECT_EQ(after.FileOffset(), 3);
  EXPECT_EQ(after.Priority(), 6);
  EXPECT_EQ(after.FileSize(), before.FileSize());
  EXPECT_EQ(after.FileTimeStamp(), before.FileTimeStamp());
  EXPECT_EQ(after.RequestTime(), before.RequestTime());
  EXPECT_EQ(after.ServerMd5(), before.ServerMd5());

  manager->RequestFilePush(L"C:\\Docs\\gone.bin", 0, 1, 1, 1, L"");
  EXPECT_TRUE(Logged("Unable to push file, it doesn't seem to exist: C:\\Docs\\gone.bin"));
  EXPECT_EQ(ListedPaths(), (Paths{b, a}));
  manager->CancelPush(b);
  EXPECT_EQ(ListedPaths(), (Paths{a}));
}

// No push list is handled here, so the manager has no item for the file: the confirmation has to
// reach the delta record by the path in the memo.
TEST_F(PushManagerTest, TheServersConfirmationCommitsTheDeltaRecordEvenForAnUnlistedFile) {
  const std::wstring a = MakeDoc(L"a.bin", "version one");
  const std::wstring copy = manager->CachePathFor(a);
  std::filesystem::create_directories(std::filesystem::path(PosixOfWin(copy)).parent_path());
  std::ofstream(PosixOfWin(copy)) << "version one";
  CDeltaSupport::DeltaResult result;
  // This leaves a record whose committed hash is still empty. The version becomes the committed
  // one when the server confirms it, not when it is prepared.
  delta->ProcessFile({a, copy, L"", MD5OfString(L"unused")}, result, nullptr);
  DeltaRecord record;
  ASSERT_TRUE(delta->GetRecord(a, record));
  ASSERT_TRUE(record.committedItem.hash.empty());

  manager->OnPushOK(PushRequestFor(a));
  ASSERT_TRUE(delta->GetRecord(a, record));
  EXPECT_FALSE(record.committedItem.hash.empty());
}

// A refusal has two outcomes, chosen by whether the source file still exists: the item calms for
// another try behind the others, or it leaves the list.
TEST_F(PushManagerTest, ARefusedPushCalmsAtTheEndOfTheListOrDropsTheDeletedFile) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa"), b = MakeDoc(L"b.bin", "bbbb");
  HandlePushList(PushListXml({{a, 0}, {b, 0}}));
  // A stood first and moves behind B, so a file the server refuses does not hold up the rest of
  // the list.
  manager->OnPushFailed(ServerError(L"quota exceeded"), PushRequestFor(a));
  EXPECT_EQ(ListedPaths(), (Paths{b, a}));
  const CPushItem refused = ItemOf(a);
  EXPECT_EQ(refused.State(), PUSH_CALMING);
  EXPECT_TRUE(refused.FailedBefore());
  // The retry starts over as a plain push: the type is back to "native" and no delta file is kept
  // from the refused attempt.
  EXPECT_EQ(refused.PushType(), L"native");
  EXPECT_TRUE(refused.DiffAsset().empty());
  EXPECT_EQ(refused.RetryCount(), 1);
  const auto boxes = service.Posted(L"show.message.box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].GetString(L"msg", L""), L"Push Failed!\nFilename: " + a + L"\nMessage: quota exceeded");
  EXPECT_EQ(boxes[0].GetString(L"type", L""), L"0");

  // The file has to be gone before the refusal arrives, since its absence is what makes the
  // manager drop the item.
  std::filesystem::remove(PosixOfWin(b));
  manager->OnPushFailed(ServerError(L"gone"), PushRequestFor(b));
  EXPECT_EQ(ListedPaths(), (Paths{a}));
}

TEST_F(PushManagerTest, TheRetryDelayOfAnIdleUserMakesCalmingItemsDueOnce) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa");
  HandlePushList(PushListXml({{a, 0}}));
  // Changed after the request: the first look finds it not calm, and it calms for 60 s.
  MakeDoc(L"a.bin", "aaaaaa");
  Advance(10);
  manager->RunPass();
  ASSERT_EQ(ItemOf(a).State(), PUSH_CALMING);
  // The file grew from 4 to 6 bytes after the request had noted its size, so the pass at 10
  // seconds puts the next look 60 seconds after itself.
  ASSERT_EQ(ItemOf(a).NextTime(), s_pushNow + 60);

  // With an idle user the waiting item is pulled forward from 60 seconds ahead to the present
  // moment.
  manager->SetRetryDelay(15, true);
  EXPECT_EQ(ItemOf(a).NextTime(), s_pushNow);
  EXPECT_EQ(CPushItem::GetRetryDelay(), 15);
  Advance(3);
  // The item has been due for 3 seconds already. The same call again must leave its time alone and
  // not move it up to the new present.
  manager->SetRetryDelay(15, true);
  EXPECT_EQ(ItemOf(a).NextTime(), s_pushNow - 3);
  // Without an idle user the call changes the delay the push items share and leaves the listed
  // items' times as they are.
  manager->SetRetryDelay(-1, false);
  EXPECT_EQ(ItemOf(a).NextTime(), s_pushNow - 3);
  EXPECT_EQ(CPushItem::GetRetryDelay(), -1);
}

// The report as the storage progress page reads it: its envelope's text, and the report read back.
struct ReceivedReport {
  std::string text;
  CScoreboardStorageReport report;
};

ReceivedReport Receive(CScoreboardStorageReport& sent) {
  CScoreboardNotification envelope(CScoreboardStorageReport::kName, CScoreboardStorageReport::kName);
  envelope.SetObject(sent);
  ReceivedReport received;
  received.text = envelope.GetText();
  EXPECT_TRUE(envelope.GetObject(received.report));
  return received;
}

// The "FilesA" element of an envelope's text.
std::string FilesA(const std::string& text) {
  // The result starts at the opening tag and stops before the closing one; it is empty when either
  // tag is not found.
  const size_t begin = text.find("<FilesA>");
  const size_t end = text.find("</FilesA>");
  return begin == std::string::npos || end == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

// The expected rows are built one by one through AddActiveFile and compared as raw text, so the
// manager's own way of writing them must agree in escaping, order and sizes. Waiting times are
// shown rounded down: 75 seconds read "1 minute 10 seconds".
TEST_F(PushManagerTest, ProgressRowsDescribeEachItemThatIsNotSentAsTheRowsOfItsOwnWouldRead) {
  // One item in each state, in list order; the rows' texts are the built-in English ones.
  struct Row {
    const wchar_t* name;
    std::function<void(CPushItem&)> step;
    const wchar_t* status;  // null: no row
  };
  const std::wstring cache = L"C:\\Cache\\copy.bin";
  MakeFileAt(cache, std::string(1536, 'c'));
  const std::vector<Row> rows = {
      {L"new.bin", [](CPushItem&) {}, L"Waiting for file (10 seconds)"},
      {L"due.bin", [](CPushItem& item) { item.RecheckNow(); }, L"Waiting for file"},
      {L"calm & co.bin", [](CPushItem& item) { item.StartCalming(75); }, L"Waiting for file (1 minute 10 seconds)"},
      {L"acquire.bin", [](CPushItem& item) { item.FileCalmed(); }, L"Acquiring File"},
      {L"shadow.bin", [](CPushItem& item) { item.FatalNotCalm(true); }, L"Acquiring Shadow Copy"},
      {L"copy.bin",
       [](CPushItem& item) {
         // A null thread is enough to put the item into the copying state; no copier runs in this
         // test.
         item.SetCopyThread(nullptr, PUSH_COPYING);
         item.SetCopyPercent(40);
       },
       L"Copying to cache (40%)"},
      {L"delta.bin",
       [](CPushItem& item) {
         // The state is the same as that of vss.bin below. The delta percentage is what turns the
         // row from "Copying shadow to cache" into "Preparing delta".
         item.SetCopyThread(nullptr, PUSH_COPYING_SHADOW);
         item.SetDeltaPercent(50);
       },
       L"Preparing delta (50%)"},
      {L"vss.bin", [](CPushItem& item) { item.SetCopyThread(nullptr, PUSH_COPYING_SHADOW); },
       L"Copying shadow to cache (0%)"},
      {L"ready.bin", [&](CPushItem& item) { item.AcquireOK(cache, L"", L"native", L"md5"); }, L"Ready to send (1.5 KB)"},
      {L"sent.bin", [&](CPushItem& item) {
         item.AcquireOK(cache, L"", L"native", L"md5");
         item.SendOK();
       }, nullptr},
      {L"error.bin", [](CPushItem& item) { item.PushError(L"disk full"); }, L"Error!"},
  };
  std::vector<std::pair<std::wstring, int64_t>> files;
  for (const Row& row : rows) files.push_back({MakeDoc(row.name, std::string(2048, 'x')), 0});
  HandlePushList(PushListXml(files));
  for (size_t i = 0; i < rows.size(); ++i) {
    // ItemOf returns a copy of the master item, so the step has no effect on the manager's list
    // until StoreItem puts the copy back.
    CPushItem item = ItemOf(files[i].first);
    rows[i].step(item);
    manager->StoreItem(item);
  }

  CScoreboardStorageReport report;
  manager->AddStatusReport(report);
  const ReceivedReport first = Receive(report);
  // What a report of the same rows, each added on its own, sends.
  CScoreboardStorageReport expected;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].status)
      expected.AddActiveFile(files[i].first, 0, ItemOf(files[i].first).FileSize(), 0, rows[i].status);
  EXPECT_EQ(FilesA(first.text), FilesA(Receive(expected).text));
  EXPECT_NE(first.text.find("<name>C:\\Docs\\calm &amp; co.bin</name>"), std::string::npos);
  // Of the 11 items the sent one has no row, which leaves 10. It stands after ready.bin, so index
  // 8 below is still ready.bin, with the 1536 bytes of its cached copy in place of the source's
  // 2048.
  ASSERT_EQ(first.report.activeFiles.size(), rows.size() - 1);
  EXPECT_EQ(first.report.activeFiles[8].fileSize, 1536) << "a ready item shows the size of its copy";

  // Rows kept from one report to the next follow what changed: the time left, a copy's progress, an
  // item gone.
  Advance(10);
  // Index 5 is copy.bin and index 3, cancelled below, is acquire.bin. With that one gone the later
  // rows move up by one, so shadow.bin is read at 3 and copy.bin at 4, and 9 rows remain.
  CPushItem copying = ItemOf(files[5].first);
  copying.SetCopyPercent(80);
  manager->StoreItem(copying);
  manager->CancelPush(files[3].first);
  report = CScoreboardStorageReport();
  manager->AddStatusReport(report);
  const ReceivedReport second = Receive(report);
  ASSERT_EQ(second.report.activeFiles.size(), rows.size() - 2);
  EXPECT_EQ(second.report.activeFiles[0].status, L"Waiting for file");
  // Of the 75 seconds 65 are left, which read as "1 minute" after rounding down. The new item's 10
  // seconds are used up, so its row names no time at all.
  EXPECT_EQ(second.report.activeFiles[2].status, L"Waiting for file (1 minute)");
  EXPECT_EQ(second.report.activeFiles[3].name, files[4].first);
  EXPECT_EQ(second.report.activeFiles[4].status, L"Copying to cache (80%)");
}

TEST_F(PushManagerTest, ProgressRowsFollowTheStringTablesTextsAndTheParametersTheyName) {
  // A language whose text of a waiting item names its size and retries: items of one size share a text,
  // another size has its own.
  const std::wstring a = MakeDoc(L"a.bin", std::string(2048, 'a')), b = MakeDoc(L"b.bin", std::string(2048, 'b')),
                     c = MakeDoc(L"c.bin", std::string(5, 'c'));
  // A and B have the same size, but B starts at offset 1024, so 2048 - 1024 leaves 1 KB to show.
  // Rows may share a text only when the amount left is the same too.
  HandlePushList(PushListXml({{a, 0}, {b, 1024}, {c, 0}}));
  for (const std::wstring& path : {a, b, c}) {
    CPushItem item = ItemOf(path);
    item.FileCalmed();
    manager->StoreItem(item);
  }
  // In "%percent%%" the first two signs enclose the parameter's name and the third is a literal
  // percent sign, which gives "0%".
  SetUIString(L"ui.dialog.store.acquire", L"Next: %bytes% after %tries% tries, %percent%% read");
  CScoreboardStorageReport report;
  manager->AddStatusReport(report);
  ReceivedReport received = Receive(report);
  ASSERT_EQ(received.report.activeFiles.size(), 3u);
  EXPECT_EQ(received.report.activeFiles[0].status, L"Next: 2 KB after 0 tries, 0% read");
  EXPECT_EQ(received.report.activeFiles[1].status, L"Next: 1 KB after 0 tries, 0% read") << "the size less the offset";
  EXPECT_EQ(received.report.activeFiles[2].status, L"Next: 5 bytes after 0 tries, 0% read");

  // The language changes between two reports: the next one shows its texts.
  SetUIString(L"ui.dialog.store.acquire", L"Acquiring \"%msg%\"");
  CPushItem failed = ItemOf(c);
  // The item goes through a delay and back to acquiring, so its row is composed again from an item
  // with a failed try behind it. Its %msg% is still empty.
  failed.AcquireDelayed();
  failed.FileCalmed();
  manager->StoreItem(failed);
  report = CScoreboardStorageReport();
  manager->AddStatusReport(report);
  received = Receive(report);
  ASSERT_EQ(received.report.activeFiles.size(), 3u);
  EXPECT_EQ(received.report.activeFiles[0].status, L"Acquiring \"\"");
  EXPECT_EQ(received.report.activeFiles[2].status, L"Acquiring \"\"");
}

TEST_F(PushManagerTest, ProgressRowsOfALongListFollowEveryChangeAsRowsMadeAfreshWould) {
  // Hundreds of items kept from one report to the next: after each change the rows read as a report
  // whose rows are each made on their own from the items as they are now.
  std::vector<std::wstring> paths;
  // The sizes run from 100 to 399 bytes, one per file, so a text that names the size belongs to
  // exactly one row.
  for (int i = 0; i < 300; ++i) paths.push_back(MakeDoc(L"f" + std::to_wstring(i) + L".bin", std::string(100 + i, 'x')));
  std::vector<std::pair<std::wstring, int64_t>> files;
  for (const std::wstring& path : paths) files.push_back({path, 0});
  HandlePushList(PushListXml(files));
  auto store = [&](size_t index, const std::function<void(CPushItem&)>& step) {
    CPushItem item = ItemOf(paths[index]);
    step(item);
    manager->StoreItem(item);
  };
  for (size_t i = 0; i < paths.size(); ++i)
    store(i, [&](CPushItem& item) {
      // The two waiting items stand far apart in the list. Their rows change with the clock alone,
      // without any item being stored.
      if (i == 7 || i == 250)
        item.StartCalming(30);  // waiting, its time left shown
      else
        item.FileCalmed();
    });
  // Compares the manager's rows with rows composed afresh from the present items, and returns the
  // text for further checks. Each call also leaves the manager with the rows that the next report
  // starts from, so the order of the calls below is part of the test.
  auto check = [&](const char* after) {
    SCOPED_TRACE(after);
    CScoreboardStorageReport report;
    manager->AddStatusReport(report);
    CScoreboardStorageReport expected;
    for (const CPushItem& item : manager->Items())
      if (item.State() != PUSH_SENT)
        expected.AddActiveFile(item.FileRequested(), 0, item.FileSize(), 0,
                               CPushStatusTexts::Compose(item, TimeTool::Now(), false));
    const std::string rows = FilesA(Receive(report).text);
    EXPECT_EQ(rows, FilesA(Receive(expected).text));
    return rows;
  };
  check("the list's arrival");
  check("a second report with nothing changed");
  Advance(12);
  const std::string later = check("the time left of the waiting items ran on");
  // 30 - 12 leaves 18 seconds, shown rounded down as 15.
  EXPECT_NE(later.find("Waiting for file (15 seconds)"), std::string::npos);

  store(100, [](CPushItem& item) {
    item.SetCopyThread(nullptr, PUSH_COPYING);
    item.SetCopyPercent(30);
  });
  check("an item in the middle of the list is being copied");
  manager->CancelPush(paths[0]);
  manager->CancelPush(paths[63]);
  manager->CancelPush(paths[299]);
  // This takes out 64 neighbours, 128 to 191. Together with the three single items 67 of the 300
  // go, while 64 and 200, needed next, stay.
  for (size_t i = 128; i < 192; ++i) manager->CancelPush(paths[i]);
  check("the first, the last and a stretch of items went");
  manager->OnPushFailed(ServerError(L"busy"), PushRequestFor(paths[64]));
  manager->OnPushFailed(ServerError(L"busy"), PushRequestFor(paths[200]));
  check("two refused items moved to the end");
  const std::wstring late = MakeDoc(L"late.bin", "late");
  manager->RequestFilePush(late, 0, 4, InfoOf(late).writeTime, 4, L"");
  check("an item came after them");
  // Item 64 now stands near the end of the list, so its row has to be found by its present place
  // and not by the one it had.
  store(64, [](CPushItem& item) { item.FileCalmed(); });
  check("a moved item took a step");

  // The language changes and nothing else: every row shows its texts.
  SetUIString(L"ui.dialog.store.acquire", L"Next in line: %bytes%");
  const std::string translated = check("the string table's text changed");
  // f0, the file of 100 bytes, was cancelled above; the 101 bytes are those of f1, which is still
  // acquiring.
  EXPECT_NE(translated.find("Next in line: 101 bytes"), std::string::npos);
  SetUIString(L"ui.dialog.store.acquire", L"Queued: %bytes%");
  EXPECT_NE(check("the text changed again").find("Queued: 101 bytes"), std::string::npos);
}

TEST_F(PushManagerTest, TheSavedListComesBackAtTheNextStartAndOnlyItsBackupStays) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa"), b = MakeDoc(L"b&c.bin", "bbbb"), c = MakeDoc(L"c.bin", "cccc");
  // The document says priority 5 while HandlePushList passes its default of 4 beside it; the saved
  // items below carry the document's value.
  HandlePushList(PushListXml({{a, 0}, {b, 7}, {c, 0}}, 5, 2));
  manager->OnShutdown();
  const std::wstring stateFile = CFilePushManager::StateFilePath();
  // The text has to be read here, because the next Start moves the state file away.
  const std::string saved = BytesOf(stateFile);
  // The declaration line ends as the XML writer ends it.
  ASSERT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>", 0), 0u) << saved;
  EXPECT_NE(saved.find("?>\r\n<push-requests><request file=\"C:\\Docs\\a.bin\" state=\"0\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("<request file=\"C:\\Docs\\b&amp;c.bin\" state=\"0\" requestTime=\"1700000000\" offset=\"7\""),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find("priority=\"5\" error=\"\" fileid=\"2\" server-md5=\"\" push-type=\"native\"></request>\r\n"),
            std::string::npos)
      << saved;
  // The closing tag has 16 characters and the two line ends have 4, which makes the 20 compared.
  EXPECT_EQ(saved.substr(saved.size() - 20), "\r\n</push-requests>\r\n");
  auto modeOf = [&](const std::wstring& path) {
    struct stat st {};
    // A missing file gives 01000, a value that cannot equal 0600, so the check fails for it as
    // well.
    return stat(PosixOfWin(path).c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
  };
  EXPECT_EQ(modeOf(stateFile), 0600u) << "the push list is its owner's alone";
  manager.reset();

  manager = std::make_unique<WatchedPushManager>();
  manager->Start();
  EXPECT_EQ(ListedPaths(), (Paths{a, b, c}));
  for (const CPushItem& item : manager->Items()) {
    EXPECT_EQ(item.State(), PUSH_NEW);
    // A restored item does not wait the 10 seconds of a new one: with time 0 it is due at the
    // first pass.
    EXPECT_EQ(item.NextTime(), 0);
  }
  EXPECT_EQ(ItemOf(b).FileOffset(), 7);
  EXPECT_EQ(ItemOf(c).FileId(), 3);
  // Loading turns the state file into its backup, with content and mode unchanged. A state file
  // appears again when the list is next saved.
  EXPECT_FALSE(ExistsOnDisk(stateFile));
  EXPECT_EQ(BytesOf(stateFile + L".backup"), saved);
  EXPECT_EQ(modeOf(stateFile + L".backup"), 0600u);
}

TEST_F(PushManagerTest, ADamagedOrMissingStateFileGivesThePendingPushesOfItsBackup) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa"), b = MakeDoc(L"b.bin", "bbbb");
  HandlePushList(PushListXml({{a, 0}, {b, 3}}));
  manager->OnShutdown();
  manager.reset();
  const std::wstring stateFile = CFilePushManager::StateFilePath();
  const std::wstring backupFile = stateFile + L".backup";
  const std::string saved = BytesOf(stateFile);
  // Half of the text lacks the closing root tag, so it cannot be read as a complete document.
  const std::string damaged = saved.substr(0, saved.size() / 2);
  struct Row {
    const char* what;
    bool stateFileThere;
  };
  for (const Row& row : {Row{"damaged", true}, Row{"missing", false}}) {
    // A state file is there in both rounds, first from the shutdown above and then from the one
    // that ends the previous round.
    std::filesystem::remove(PosixOfWin(stateFile));
    if (row.stateFileThere) MakeFileAt(stateFile, damaged);
    MakeFileAt(backupFile, saved);
    manager = std::make_unique<WatchedPushManager>();
    manager->Start();
    EXPECT_EQ(ListedPaths(), (Paths{a, b})) << row.what;
    EXPECT_EQ(ItemOf(b).FileOffset(), 3) << row.what;
    EXPECT_TRUE(Logged("FPM push state read from " + _W2S(backupFile) + ": " + _W2S(stateFile) + " is " + row.what))
        << row.what;
    // The damaged file is kept aside, so the save that follows leaves the good copy as the backup.
    EXPECT_FALSE(ExistsOnDisk(stateFile)) << row.what;
    // The name kept aside has a varying part after ".damaged-", so the folder is searched for that
    // piece.
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(PosixOfWin(stateFile)).parent_path()))
      if (entry.path().filename().string().find(".damaged-") != std::string::npos) aside.push_back(entry.path().string());
    ASSERT_EQ(aside.size(), row.stateFileThere ? 1u : 0u) << row.what;
    if (row.stateFileThere) {
      std::ifstream in(aside[0], std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
      // Removed so that the next round, which expects no file kept aside, does not count this one.
      std::filesystem::remove(aside[0]);
    }
    manager->OnShutdown();
    EXPECT_EQ(BytesOf(backupFile), saved) << row.what;
    manager.reset();
  }
  manager = std::make_unique<WatchedPushManager>();
}

TEST_F(PushManagerTest, ASaveThatFailsLeavesThePreviousStateFile) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa"), b = MakeDoc(L"b.bin", "bbbb");
  HandlePushList(PushListXml({{a, 0}}));
  manager->OnShutdown();
  const std::wstring stateFile = CFilePushManager::StateFilePath();
  const std::string saved = BytesOf(stateFile);
  // The push list starts the manager again, which loads the file and keeps it as its backup.
  HandlePushList(PushListXml({{a, 0}, {b, 0}}));
  ASSERT_EQ(BytesOf(stateFile + L".backup"), saved);
  // The new content does not reach the disk: no half-written state file, and the last list stays.
  platform::test::InjectFault(PosixOfWin(stateFile) + ".tmp", "FlushFileBuffers", ERROR_DISK_FULL, 1);
  // The save writes to a ".tmp" file first, and the failed flush stops it before that file takes
  // the state file's name.
  manager->OnShutdown();
  platform::test::ClearFaults();
  // The start before had already moved the state file to its backup, so after the failed save the
  // backup, with A alone, is the list that remains.
  EXPECT_FALSE(ExistsOnDisk(stateFile));
  EXPECT_EQ(BytesOf(stateFile + L".backup"), saved);
  EXPECT_TRUE(Logged("FPM failed to save the push state to " + _W2S(stateFile) + ": disk_write_error"));
}

}  // namespace
}  // namespace tarvo::test
