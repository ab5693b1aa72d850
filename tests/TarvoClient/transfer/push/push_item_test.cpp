// Push items as the pipeline and the state file meet them: the calm time of a file's category, the
// calm check with its switch to shadow copies, what a failed push or a lasting error leaves behind,
// the history lines, and the "request" element written and read back.
#include <gtest/gtest.h>

#include "Core/Utf8Stream.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "PushTestSupport.h"
#include "transfer/push/PushItemList.h"

namespace tarvo::test {
namespace {

// Adds nothing to PushTest. The tests move the clock s_pushNow by hand, so due times compare as
// exact numbers and no test has to sleep.
class PushItemTest : public PushTest {};

// Each row sets the retry delay itself. With -1 the wait comes from the file: 60 s for data.bin,
// 15 s for the picture and the text file. With 15 set, the same data.bin waits 15 s, so a set
// delay wins over the category.
TEST_F(PushItemTest, TheCalmTimeFollowsTheFilesBackupSetOrTheRetryDelay) {
  struct Row {
    const wchar_t* path;
    int64_t retryDelay;
    int64_t seconds;
  };
  const Row rows[] = {
      {L"C:\\Docs\\data.bin", -1, 60}, {L"C:\\Docs\\photo.jpg", -1, 15}, {L"C:\\Docs\\letter.txt", -1, 15},
      {L"C:\\Docs\\data.bin", 15, 15},
  };
  for (const Row& row : rows) {
    CPushItem::SetRetryDelay(row.retryDelay);
    CPushItem item;
    item.Initialize(row.path, 0, 0, 0, 30, L"");
    EXPECT_EQ(item.NextTime(), s_pushNow + 10) << "a new request is looked at after 10 s";
    // The retry starts the wait afresh from the current time, so the difference to s_pushNow below
    // is the calm time itself and no longer the 10 s of a new request.
    item.NotCalmRetry();
    EXPECT_EQ(item.State(), PUSH_CALMING);
    EXPECT_EQ(item.NextTime() - s_pushNow, row.seconds) << _W2S(row.path) << " delay " << row.retryDelay;
  }
}

// The switch needs three things at once: an even count of failures from 4 on, an age above 240 s,
// and shadow copies still allowed. The file on disk never changes here, so kCalm is the plain
// answer and kFatal is the sign that the ordinary copy is given up. Rows 4 and 6 switch, 3 and 5
// do not, 2 is too few, and exactly 240 s is too young.
TEST_F(PushItemTest, AFileThatKeepsChangingGoesToTheShadowCopyOnItsEvenFailuresAfter240Seconds) {
  MakeFileAt(L"C:\\Docs\\busy.bin", "abc");
  struct Row {
    int failures;
    int64_t age;
    bool shadowAllowed;
    int result;
  };
  const Row rows[] = {
      {3, 241, true, CPushItem::kCalm},  {4, 241, true, CPushItem::kFatal}, {5, 241, true, CPushItem::kCalm},
      {6, 241, true, CPushItem::kFatal}, {2, 241, true, CPushItem::kCalm},  {4, 240, true, CPushItem::kCalm},
      {4, 241, false, CPushItem::kCalm},
  };
  for (const Row& row : rows) {
    const int64_t start = s_pushNow;
    CPushItem item = RequestFor(L"C:\\Docs\\busy.bin");
    for (int i = 0; i < row.failures; ++i) item.AcquireFailed(0);
    if (!row.shadowAllowed) {
      item.AcquireFailed(0);
      // The row's 4 failures, the extra one above and this one make 6. An allowed item with 6
      // failures would switch at 241 s, so the kCalm expected below can come from the lost
      // permission alone and not from an odd count.
      item.VssNotSupported();  // counts a failure of its own
      EXPECT_EQ(item.AcquireFailures(), row.failures + 2);
    }
    // The item was made at start, so moving the clock forward gives the request its age. The clock
    // is put back at the end of the round, otherwise the ages would add up from row to row.
    s_pushNow = start + row.age;
    EXPECT_EQ(item.CalmCheck(), row.result) << row.failures << " failures, " << row.age << " s";
    s_pushNow = start;
  }
}

TEST_F(PushItemTest, AChangedFileIsNotCalmAndADeletedOneCountsAsCalm) {
  MakeFileAt(L"C:\\Docs\\grow.bin", "abc");
  CPushItem item = RequestFor(L"C:\\Docs\\grow.bin");
  EXPECT_EQ(item.CalmCheck(), CPushItem::kCalm);
  // The size goes from 3 to 4 bytes, so the change shows even if both writes fall on the same time
  // stamp.
  MakeFileAt(L"C:\\Docs\\grow.bin", "abcd");
  EXPECT_EQ(item.CalmCheck(), CPushItem::kNotCalm);
  // The retry takes over the size now on disk. Without that the next check would compare with the
  // old 3 bytes again and the file could never become calm.
  item.NotCalmRetry();
  EXPECT_EQ(item.FileSize(), 4) << "a failure takes the file's current size";
  EXPECT_EQ(item.RetryCount(), 1);
  EXPECT_EQ(item.CalmCheck(), CPushItem::kCalm);
  // With the file gone there is nothing to compare, and the check answers kCalm, so a deleted file
  // does not stay in the calming loop.
  std::filesystem::remove(PosixOfWin(L"C:\\Docs\\grow.bin"));
  EXPECT_EQ(item.CalmCheck(), CPushItem::kCalm);
}

TEST_F(PushItemTest, AFailedPushDeletesTheCacheFilesAndGoesBackWholeAndUncompressed) {
  MakeFileAt(L"C:\\Docs\\a.txt", "hello");
  MakeFileAt(L"C:\\cache\\0123", "hello");
  MakeFileAt(L"C:\\cache\\0123.delta", "d");
  CPushItem item = RequestFor(L"C:\\Docs\\a.txt");
  // The arguments are the cached copy, the delta made from it, the push type and the MD5. When
  // both files are there, the delta is the one to send, as the GetDiffOrCacheAsset check shows.
  item.AcquireOK(L"C:\\cache\\0123", L"C:\\cache\\0123.delta", L"lfs-diff", L"5d41402abc4b2a76b9719d911017c592");
  ASSERT_EQ(item.State(), PUSH_READY_TO_SEND);
  EXPECT_EQ(item.GetDiffOrCacheAsset(), L"C:\\cache\\0123.delta");
  item.SendOK();
  // A failure after the send undoes all that AcquireOK set up: both files are deleted, both paths
  // emptied and the type returns to native. The item calms again, so the next attempt starts from
  // a new copy, and FailedBefore remembers that a push went wrong.
  item.PushFailed(L"bad delta");
  EXPECT_EQ(item.State(), PUSH_CALMING);
  EXPECT_TRUE(item.FailedBefore());
  EXPECT_EQ(item.PushType(), L"native");
  EXPECT_EQ(item.DiffAsset(), L"");
  EXPECT_EQ(item.CachedFileAsset(), L"");
  EXPECT_FALSE(ExistsOnDisk(L"C:\\cache\\0123"));
  EXPECT_FALSE(ExistsOnDisk(L"C:\\cache\\0123.delta"));
  EXPECT_EQ(item.NextTime() - s_pushNow, 15) << "a text file of the documents calms for 15 s";
}

TEST_F(PushItemTest, ALastingErrorIsReportedToTheUserAndKeepsNoCacheFile) {
  MakeFileAt(L"C:\\Docs\\a.txt", "hello");
  MakeFileAt(L"C:\\cache\\0123", "hello");
  CPushItem item = RequestFor(L"C:\\Docs\\a.txt");
  // Gives the item a cached copy without going through AcquireOK, so that PushError has a file to
  // delete.
  item.Resuming(L"C:\\cache\\0123");
  item.PushError(L"NO_DISK_SPACE_TO_COPY");
  EXPECT_EQ(item.State(), PUSH_ERROR);
  EXPECT_EQ(item.Error(), L"NO_DISK_SPACE_TO_COPY");
  EXPECT_FALSE(ExistsOnDisk(L"C:\\cache\\0123"));
  auto posted = service.Posted(L"backup_notify_error");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].GetString(L"file", L""), L"C:\\Docs\\a.txt");
  EXPECT_EQ(posted[0].GetString(L"msg", L""), L"NO_DISK_SPACE_TO_COPY");
}

// Assign takes over the fields of another item of the same request and returns whether anything
// differed. With true as its second argument it also logs a line for a changed field, which is how
// changes made on a copy reach the history of the master.
TEST_F(PushItemTest, HistoryLinesNameTheFileIdAndEachChangedField) {
  MakeFileAt(L"C:\\Docs\\a.txt", "hello");
  CPushItem master = RequestFor(L"C:\\Docs\\a.txt");
  CPushItem copy = master;
  copy.StartCalming(0);
  copy.SetOffset(512);
  EXPECT_TRUE(master.Assign(copy, true));
  EXPECT_FALSE(master.Assign(copy, true)) << "nothing differs any more";
  CPushItem diffOnly = master;
  MakeFileAt(L"C:\\d", "x");
  diffOnly.AcquireOK(master.FileRequested(), L"C:\\d", L"native", L"");
  // The states differ (ready to send against calming), so Assign returns true, but with false it
  // logs nothing. The count of one RequestStateChange line below proves it, since that line came
  // from the first Assign.
  EXPECT_TRUE(CPushItem(diffOnly).Assign(master, false));
  EXPECT_TRUE(Logged("CPI [PUSH][1][a.txt]Calming for 0 secs"));
  EXPECT_TRUE(Logged("[PUSH][1][a.txt]RequestStateChange: requestState from [NEW] to [CALMING]"));
  EXPECT_TRUE(Logged("[PUSH][1][a.txt]OffsetChange: requested offset from 0 to 512"));
  EXPECT_EQ(CountLogged("RequestStateChange"), 1u);
  // Numbers outside the known states, above or below, give a text instead of reading past a table.
  EXPECT_EQ(CPushItem::StateText(9), L"unknown");
  EXPECT_EQ(CPushItem::StateText(-1), L"unknown");
}

TEST_F(PushItemTest, TheStateFileFormIsReadBackAsANewRequestThatNeverReusesAnId) {
  CUtf8StreamMem stream;
  {
    CXmlWriter writer(stream, true, false);
    CPushItem item;
    // The order is path, file time, size, offset, minutes until giving up, server MD5. The 30
    // minutes show up as acquire-max: 1700000000 + 30 * 60 = 1700001800.
    item.Initialize(L"C:\\Docs\\a&b.txt", 1600000000, 1234, 512, 30, L"ffee");
    item.Resuming(L"C:\\push-cache\\abc");
    item.ToXml(writer);
  }
  EXPECT_EQ(stream.GetText(),
            "<request file=\"C:\\Docs\\a&amp;b.txt\" state=\"6\" requestTime=\"1700000000\" offset=\"512\" "
            "file-time=\"1600000000\" file-size=\"1234\" cache-asset=\"C:\\push-cache\\abc\" diff-asset=\"\" "
            "retry-count=\"0\" vss-ok=\"true\" acquire-failures=\"0\" acquire-max=\"1700001800\" priority=\"7\" "
            "error=\"\" fileid=\"1\" server-md5=\"ffee\" push-type=\"native\"></request>\n");

  // The first element carries values that must not survive the reading (state, both failure
  // counts, vss-ok) beside ones that must (offset, priority, push type). The second has an error,
  // which alone makes it PUSH_ERROR, and the third has a wrong name.
  const char* document =
      "<push-requests>"
      "<request file='C:\\a.txt' state='6' fileid='5' offset='512' retry-count='9' acquire-failures='9' "
      "vss-ok='false' priority='3' push-type='lfs-diff' cache-asset='C:\\c'></request>"
      "<request file='C:\\b.txt' fileid='9' error='NO_DISK_SPACE_TO_COPY'></request>"
      "<wrong file='C:\\c.txt' fileid='2'></wrong>"
      "</push-requests>";
  XMLElement root;
  ASSERT_TRUE(XMLServices::LoadFromString(_S2W(document), root));
  std::vector<CPushItem> items;
  for (XMLElement child = root.ChildrenBegin(), end = root.ChildrenEnd(); child != end; child.Next()) {
    items.emplace_back();
    items.back().FromXml(child);
  }
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].State(), PUSH_NEW) << "the stored state is for people to read";
  EXPECT_EQ(items[0].FileOffset(), 512);
  EXPECT_EQ(items[0].RetryCount(), 0);
  EXPECT_EQ(items[0].AcquireFailures(), 0);
  EXPECT_TRUE(items[0].IsShadowCopyAllowed()) << "from the setting, not the file";
  EXPECT_EQ(items[0].Priority(), 3);
  EXPECT_EQ(items[0].PushType(), L"lfs-diff");
  // A next time of 0 lies in the past, so an item read at the start is due at once and skips the
  // 10 s of a new request.
  EXPECT_EQ(items[0].NextTime(), 0);
  EXPECT_EQ(items[1].State(), PUSH_ERROR);
  EXPECT_EQ(items[2].FileRequested(), L"C:\\c.txt") << "a wrong element name is reported and read";
  EXPECT_TRUE(Logged("Check Failed: \"xml.NodeName() == XML_TAG_PUSH_ITEM\""));
  CPushItem next;
  next.Initialize(L"C:\\d.txt", 0, 0, 0, 0, L"");
  // Reading an id moves the counter to one past it unless it is already higher. Id 9 takes it to
  // 10, the later id 2 does not pull it back, and the new item takes the number after that, 11.
  EXPECT_EQ(next.FileId(), 11);
}

// The names the state file must give back as they were: its own escape character, a literal escape, a
// quotation mark, markup, white space and control codes, characters beyond U+FFFF and others.
const wchar_t* const kAwkwardNames[] = {
    L"100%.txt",        L"100%25;.txt",       L"say \"hi\".txt",       L"a&b<c>'d'.txt", L"tab\tname.txt",
    L"line\nbreak.txt", L"cr\r\nname.txt",    L"bell\x07esc\x1b.txt", L" edges .txt ",  L"smile \U0001F600.txt",
    L"caf\u00e9 \u4e2d.txt", L"%;%%;.txt",
};

// One state-file cycle: the items written as the manager saves them, and read back.
std::vector<CPushItem> ThroughStateFile(const std::vector<CPushItem>& items) {
  CUtf8StreamMem stream;
  {
    CXmlWriter writer(stream, false, true);
    writer.StartElement(L"push-requests", true);
    for (const CPushItem& item : items) item.ToXml(writer);
    writer.EndElement();
  }
  XMLElement root;
  // An ASSERT cannot be used in a function that returns a value, so a parse failure is noted here
  // and the function goes on. The caller compares the item counts before it indexes the result.
  EXPECT_TRUE(XMLServices::LoadFromString(_S2W(stream.GetText()), root)) << stream.GetText();
  std::vector<CPushItem> read;
  for (XMLElement child = root.ChildrenBegin(), end = root.ChildrenEnd(); child != end; child.Next()) {
    read.emplace_back();
    read.back().FromXml(child);
  }
  return read;
}

// Each name goes into all the text fields, not just the path, because each is an attribute of its
// own. Every name makes two items, one ready and one failed, so the 12 names give 24 items.
TEST_F(PushItemTest, TheStateFileGivesBackEveryNameAssetAndErrorAsWritten) {
  std::vector<CPushItem> items;
  for (const wchar_t* name : kAwkwardNames) {
    const std::wstring cache = L"C:\\push-cache\\" + std::wstring(name);
    MakeFileAt(cache, "copy");
    CPushItem ready;
    ready.Initialize(L"C:\\Docs\\" + std::wstring(name), 1600000000, 4, 0, 30, L"md5 " + std::wstring(name));
    ready.AcquireOK(cache, cache + L".diff", L"type " + std::wstring(name), L"ab12");
    items.push_back(ready);
    CPushItem failed;
    failed.Initialize(L"C:\\Failed\\" + std::wstring(name), 1600000000, 4, 0, 30, L"");
    failed.PushError(L"NO_DISK_SPACE_TO_COPY " + std::wstring(name));
    items.push_back(failed);
  }
  // Twice: what a start reads, the next shutdown writes again.
  const std::vector<CPushItem> once = ThroughStateFile(items);
  const std::vector<CPushItem> twice = ThroughStateFile(once);
  // Both readings are compared with the items first written, not with each other, so a loss that
  // happens the same way in each cycle is still found.
  for (const std::vector<CPushItem>* read : {&once, &twice}) {
    ASSERT_EQ(read->size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      const CPushItem& written = items[i];
      const CPushItem& back = (*read)[i];
      // PrintToString writes control codes as escapes, which keeps a failure message readable for
      // names with a line break or a bell.
      const std::string what = ::testing::PrintToString(_W2S(written.FileRequested()));
      EXPECT_EQ(back.FileRequested(), written.FileRequested()) << what;
      EXPECT_EQ(back.CachedFileAsset(), written.CachedFileAsset()) << what;
      EXPECT_EQ(back.DiffAsset(), written.DiffAsset()) << what;
      EXPECT_EQ(back.Error(), written.Error()) << what;
      EXPECT_EQ(back.ServerMd5(), written.ServerMd5()) << what;
      EXPECT_EQ(back.PushType(), written.PushType()) << what;
      // The ready items were written as ready to send but come back as new. The error text, not
      // the stored state, decides which items return as PUSH_ERROR.
      EXPECT_EQ(back.State(), written.Error().empty() ? PUSH_NEW : PUSH_ERROR) << what;
    }
  }
}

// A state file may name any id, the highest one too: the counter never runs past it, and the next new
// item still gets an id no other item of the file has.
TEST_F(PushItemTest, TheHighestFileIdOfAStateFileLeavesTheCounterAtTheTop) {
  for (int64_t id : {INT64_MAX - 1, INT64_MAX}) {
    // The counter is shared by all items, so each round starts it again instead of going on from
    // what the round before left.
    CPushItem::ResetFileIdsForTests();
    const std::wstring document = L"<push-requests><request file='C:\\a.txt' fileid='" + std::to_wstring(id) +
                                  L"'></request></push-requests>";
    XMLElement root;
    ASSERT_TRUE(XMLServices::LoadFromString(document, root));
    CPushItem read;
    read.FromXml(root.ChildrenBegin());
    EXPECT_EQ(read.FileId(), id);
    // INT64_MAX - 1 moves the counter one up, to INT64_MAX. For INT64_MAX itself there is no next
    // number, and adding one would overflow a signed integer, so the counter stays there.
    EXPECT_EQ(CPushItem::LastFileId(), INT64_MAX);
    CPushItem next;
    next.Initialize(L"C:\\b.txt", 0, 0, 0, 0, L"");
    // From the top the counter starts over at 1, which is free because the one item read holds a
    // number at the other end of the range.
    EXPECT_EQ(next.FileId(), 1) << id;
  }
}

// The manager's list: what is due comes in list order, the bytes of each state follow every change,
// and a second item of one file (a state file may hold one) takes over when the first goes or moves.
TEST_F(PushItemTest, TheListGivesWhatIsDueInListOrderAndKeepsItsIndexesAcrossChanges) {
  CPushItemList list;
  auto item = [](const wchar_t* path, int64_t size) {
    CPushItem made;
    made.Initialize(path, 1, size, 0, 30, L"");
    return made;
  };
  list.Append(item(L"C:\\a", 10));
  list.Append(item(L"C:\\b", 20));
  list.Append(item(L"C:\\c", 40));
  list.Append(item(L"C:\\a", 80));  // the second item of C:\a
  // 10 + 20 + 40 + 80: both items of C:\a count, though Find returns just the first of them.
  EXPECT_EQ(list.Bytes(PUSH_NEW), 150);
  EXPECT_TRUE(list.Due(PUSH_NEW, s_pushNow + 9).empty()) << "new items are due after 10 s";
  // c comes due first, then b: the selection keeps the list's order.
  list.Update(list.Find(L"C:\\c"), [](CPushItem& i) { i.StartCalming(0); });
  // Changes go through Update, so the list can carry the item's bytes from one state's sum to the
  // other and file it under its new due time. After the two updates 10 + 80 = 90 bytes are new and
  // 20 + 40 = 60 are calming.
  list.Update(list.Find(L"C:\\b"), [](CPushItem& i) { i.StartCalming(5); });
  EXPECT_EQ(list.Bytes(PUSH_NEW), 90);
  EXPECT_EQ(list.Bytes(PUSH_CALMING), 60);
  auto paths = [](const std::vector<CPushItem>& items) {
    std::vector<std::wstring> found;
    for (const CPushItem& i : items) found.push_back(i.FileRequested());
    return found;
  };
  EXPECT_EQ(paths(list.Due(PUSH_CALMING, s_pushNow)), (std::vector<std::wstring>{L"C:\\c"}));
  // b comes due 5 s after c and still stands first, because it was appended first.
  EXPECT_EQ(paths(list.Due(PUSH_CALMING, s_pushNow + 5)), (std::vector<std::wstring>{L"C:\\b", L"C:\\c"}));
  EXPECT_EQ(paths(list.Due(PUSH_NEW, 0)), (std::vector<std::wstring>{L"C:\\a", L"C:\\a"})) << "0: every one";
  list.MoveToEnd(list.Find(L"C:\\b"));
  EXPECT_EQ(paths(list.Due(PUSH_CALMING, s_pushNow + 5)), (std::vector<std::wstring>{L"C:\\c", L"C:\\b"}));

  EXPECT_EQ(list.Find(L"C:\\a")->item.FileSize(), 10) << "the first of the file";
  // The order was a(10), c, a(80), b and becomes c, a(80), b, a(10). Find must now give the item
  // of 80 bytes, and after that one is erased the item of 10 again.
  list.MoveToEnd(list.Find(L"C:\\a"));
  EXPECT_EQ(list.Find(L"C:\\a")->item.FileSize(), 80) << "the other one is first now";
  list.Erase(list.Find(L"C:\\a"));
  EXPECT_EQ(list.Find(L"C:\\a")->item.FileSize(), 10);
  list.Erase(list.Find(L"C:\\a"));
  EXPECT_EQ(list.Find(L"C:\\a"), nullptr);
  EXPECT_EQ(list.Bytes(PUSH_NEW), 0);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(paths(list.Copies()), (std::vector<std::wstring>{L"C:\\c", L"C:\\b"}));
}

// The first due item of a state in list order, from a given place on: items ahead that are not due yet
// (few, or more than the short walk in order looks at), an item moved to the end, and none left.
TEST_F(PushItemTest, TheFirstDueItemIsTheFirstInListOrderHoweverManyAheadAreNotDue) {
  // The answers below must be the same for every count, whether the list finds the item in its
  // short walk or has to search another way.
  for (int notDueAhead : {0, 3, 64, 65, 200}) {
    SCOPED_TRACE("not due ahead: " + std::to_string(notDueAhead));
    CPushItemList list;
    // The item is appended first and changed in place afterwards. The paths are all different, so
    // Find returns the entry just added.
    auto add = [&list](const std::wstring& path, int calmSeconds) {
      CPushItem made;
      made.Initialize(path, 1, 1, 0, 30, L"");
      list.Append(made);
      list.Update(list.Find(path), [calmSeconds](CPushItem& i) { i.StartCalming(calmSeconds); });
    };
    for (int i = 0; i < notDueAhead; ++i) add(L"C:\\later" + std::to_wstring(i), 60);
    add(L"C:\\due1", 0);
    add(L"C:\\due2", 0);
    add(L"C:\\last", 60);
    // The start is an order number and is itself included, hence the + 1 below to go on behind an
    // entry already seen. FirstDue returns null when nothing is due from there on.
    auto firstFrom = [&](uint64_t from) -> std::wstring {
      const CPushItemList::Entry* entry = list.FirstDue(PUSH_CALMING, s_pushNow, from);
      return entry ? entry->item.FileRequested() : L"(none)";
    };
    EXPECT_EQ(firstFrom(0), L"C:\\due1");
    EXPECT_EQ(firstFrom(list.Find(L"C:\\due1")->order + 1), L"C:\\due2");
    EXPECT_EQ(firstFrom(list.Find(L"C:\\due2")->order + 1), L"(none)");
    // At 60 s the items ahead of due1 are due as well. Starting behind due2 leaves them out, so
    // the answer is C:\last for every count.
    EXPECT_EQ(list.FirstDue(PUSH_CALMING, s_pushNow + 60, list.Find(L"C:\\due2")->order + 1)->item.FileRequested(),
              L"C:\\last") << "due once its time has come";
    // The move gives due1 a new order number above all others, so it is now found when the search
    // starts behind due2.
    list.MoveToEnd(list.Find(L"C:\\due1"));
    EXPECT_EQ(firstFrom(0), L"C:\\due2");
    EXPECT_EQ(firstFrom(list.Find(L"C:\\due2")->order + 1), L"C:\\due1") << "moved behind the others";
    // With due2 calming for another 60 s and due1 erased, all that is left is calming but not due,
    // so FirstDue finds nothing while InState still lists them.
    list.Update(list.Find(L"C:\\due2"), [](CPushItem& i) { i.StartCalming(60); });
    list.Erase(list.Find(L"C:\\due1"));
    EXPECT_EQ(firstFrom(0), L"(none)");
    EXPECT_EQ(list.InState(PUSH_CALMING).back()->item.FileRequested(), L"C:\\last") << "in list order";
  }
}

}  // namespace
}  // namespace tarvo::test
