// The desktop-integration messages as the shell extension sends them (UTF-16LE bytes) turned into
// requests, and the status cache with an injected clock: hits and misses, stores, expiry at one hour,
// the removals by path and the refresh queue.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Core/StringUtil.h"
#include "desktop/DI_Cache.h"
#include "desktop/DesktopIntegrationRequest.h"
#include "DiTestSupport.h"
#include "Sandbox.h"

namespace tarvo::test {
namespace {


// The bytes a client writes for the text: UTF-16LE with its NUL.

CDesktopIntegrationRequest FromWire(const std::wstring& text) {
  // The buffer already ends in a NUL unit, so a test that wants text behind the terminator appends
  // to these bytes.
  std::string bytes = Utf16Bytes(text);
  // Decoding and parsing are two steps: DecodeMessage turns the byte count into wide text, and the
  // constructor reads the marker, type and path from that text. Going through both keeps the wire
  // format under test.
  return CDesktopIntegrationRequest(CDesktopIntegrationRequest::DecodeMessage(bytes.data(), bytes.size()));
}

class DiProtocolTest : public SandboxTest {};

// The marker picks how the rest is read. "!" takes a two-letter verb, "$" takes a command name
// ending at the bar, and other text gives type 0 with empty fields. A malformed message is still a
// request with a bare reply, so the caller needs no error path.
TEST_F(DiProtocolTest, MessagesGiveTypePathAndCommand) {
  struct Case {
    std::wstring message;
    uint32_t type;
    std::string command, folder, name, fullPath;
  };
  // The path is split at its last separator before the final character: "C:\Projects\A\" gives
  // folder "C:\Projects" and name "A\", keeping the trailing backslash, while "C:" has no
  // separator and is all folder. An unknown verb such as "gx" or "cz" gives type 0 but still has
  // its path parsed, whereas "zz" leaves even the path empty.
  const Case cases[] = {
      {L"!gi|C:\\Projects\\A\\b.txt", 1, "", "C:\\Projects\\A", "b.txt", "C:\\Projects\\A\\b.txt"},
      {L"!gm|C:\\Projects\\A\\", 2, "", "C:\\Projects", "A\\", "C:\\Projects\\A\\"},
      {L"!gi|C:", 1, "", "C:", "", "C:"},
      {L"$file_lock|C:\\Projects\\A\\b.txt", 3, "file_lock", "C:\\Projects\\A", "b.txt", "C:\\Projects\\A\\b.txt"},
      {L"!cc|C:\\P\\x", 4, "", "C:\\P", "x", "C:\\P\\x"},
      {L"!cr|C:\\P\\x", 5, "", "C:\\P", "x", "C:\\P\\x"},
      {L"!cm|C:\\P\\x", 6, "", "C:\\P", "x", "C:\\P\\x"},
      {L"!cd|C:\\P\\x", 7, "", "C:\\P", "x", "C:\\P\\x"},
      {L"!gx|C:\\a", 0, "", "C:", "a", "C:\\a"},
      {L"!zz|C:\\a", 0, "", "", "", ""},
      {L"!cz|C:\\a", 0, "", "C:", "a", "C:\\a"},
      {L"#abc", 0, "", "", "", ""},
      {L"!g", 0, "", "", "", ""},
      {L";hello", 0, "", "", "", ""},
      {L"", 0, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(_W2S(c.message));
    CDesktopIntegrationRequest r = FromWire(c.message);
    EXPECT_EQ(r.GetType(), c.type);
    // Even the empty and unrecognised messages count as shell requests; the other kind needs the
    // "*" marker used in the office test below.
    EXPECT_EQ(r.GetKind(), CDesktopIntegrationRequest::kKindShell);
    EXPECT_EQ(r.GetCommand(), c.command);
    EXPECT_EQ(r.GetFolder(), c.folder);
    EXPECT_EQ(r.GetName(), c.name);
    EXPECT_EQ(r.GetFullPath(), c.fullPath);
    // Parsing does not touch the cache, so the state keeps its initial value until a lookup
    // misses.
    EXPECT_EQ(r.GetCacheState(), CDesktopIntegrationRequest::kCacheNotConsulted);
    // Nobody answered: the bare reply.
    EXPECT_EQ(r.GetReplyText(), kDiDeclaration);
  }
}

TEST_F(DiProtocolTest, TextEndsAtItsFirstNulAndNonAsciiArrivesAsUtf8) {
  std::string bytes = Utf16Bytes(L"!gi|C:\\P\\\u00e9t\u00e9 \u6587.txt");
  // Utf16Bytes has already written one NUL after the file name, so this appended text lies behind
  // the terminator and must not leak into the name or the raw text.
  bytes += Utf16Bytes(L"garbage after the NUL");
  CDesktopIntegrationRequest r(CDesktopIntegrationRequest::DecodeMessage(bytes.data(), bytes.size()));
  // U+00E9 becomes the two bytes C3 A9 and U+6587 the three bytes E6 96 87, so lengths taken from
  // the request are in bytes, not characters.
  EXPECT_EQ(r.GetName(), "\xc3\xa9t\xc3\xa9 \xe6\x96\x87.txt");
  EXPECT_EQ(r.GetRawText(), "!gi|C:\\P\\\xc3\xa9t\xc3\xa9 \xe6\x96\x87.txt");
  // No NUL at all, and an odd last byte: the text is what whole units there are.
  std::string unterminated = Utf16Bytes(L"!gi|C:\\x").substr(0, 16) + "!";
  // The text is 8 units or 16 bytes, and the extra "!" makes 17. Decoding keeps 17 / 2 = 8 whole
  // units and drops the last byte instead of reading past the buffer.
  EXPECT_EQ(_W2S(CDesktopIntegrationRequest::DecodeMessage(unterminated.data(), unterminated.size())), "!gi|C:\\x");
}

// Attributes of the root element and its child elements land in one flat property set, so an
// attribute and a child of the same name would share a key. The path of such a request comes from
// documentFullName, not from text after a bar.
TEST_F(DiProtocolTest, OfficeMessageFillsThePropertiesAndThePath) {
  CDesktopIntegrationRequest r = FromWire(
      L"*<message type=\"DOCUMENT_OPEN\" application=\"Word\"><documentFullName>C:\\P\\A\\r.docx</documentFullName>"
      L"<windowId>7</windowId><pipeName>addin1</pipeName></message>");
  EXPECT_EQ(r.GetKind(), CDesktopIntegrationRequest::kKindOffice);
  EXPECT_EQ(r.GetType(), 0u);
  // The "*" marker is stripped from the raw text, so it can go to an XML parser as it is; a shell
  // message keeps its "!" there.
  EXPECT_EQ(r.GetRawText().substr(0, 9), "<message ");
  EXPECT_EQ(r.Properties().Get("type"), "DOCUMENT_OPEN");
  EXPECT_EQ(r.Properties().Get("application"), "Word");
  EXPECT_EQ(r.Properties().Get("windowId"), "7");
  EXPECT_EQ(r.Properties().Get("pipeName"), "addin1");
  EXPECT_EQ(r.GetFullPath(), "C:\\P\\A\\r.docx");
  // Not well-formed: no properties, no path.
  CDesktopIntegrationRequest bad = FromWire(L"*<message type=\"x\"");
  // A parse failure is shown by empty properties alone; the request is still constructed and
  // nothing is thrown.
  EXPECT_TRUE(bad.Properties().Empty());
  EXPECT_EQ(bad.GetFullPath(), "");
}

TEST_F(DiProtocolTest, CopyStartsAFreshReplyAndKeepsTheRest) {
  CDesktopIntegrationRequest r = FromWire(L"$cmd|C:\\P\\x");
  r.Properties().Set("k", "v");
  // The source gets reply text of its own first, so a copy that took the reply along would differ
  // from the bare declaration checked below.
  r.AppendReply("<reply/>");
  CDesktopIntegrationRequest copy(r);
  EXPECT_EQ(copy.GetReplyText(), kDiDeclaration);
  EXPECT_EQ(copy.GetCommand(), "cmd");
  EXPECT_EQ(copy.GetFullPath(), "C:\\P\\x");
  EXPECT_EQ(copy.Properties().Get("k"), "v");
}

// The status cache with a clock the test sets.
class DiCacheTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // The lambda reads the member at each call, so a test moves time by changing "now" and needs
    // no sleep. It captures the fixture, which outlives the cache it holds.
    cache.SetClockForTests([this] { return now; });
  }
  // Each kept reply begins with its own XML declaration, as a request's reply text does, which is
  // why a hit yields two declarations in a row. The name goes into the reply unescaped.
  static CDI_DeliveredItems Items(std::initializer_list<std::string> names) {
    CDI_DeliveredItems items;
    for (const std::string& name : names) {
      items[name].reply = kDiDeclaration + "<reply>" + name + "</reply>\n";
      items[name].properties.Set("id", "id-" + name);
    }
    return items;
  }
  // Counted in seconds, the unit of the one-hour limit; the start value is arbitrary, as the tests
  // use differences.
  int64_t now = 1'700'000'000;
  CDI_Cache cache;
};

TEST_F(DiCacheTest, LookupsReportWhatIsMissingAndHitsAppendTheKeptReply) {
  CDesktopIntegrationRequest uncachedFolder(std::string("C:\\P\\A\\b.txt"), nullptr);
  EXPECT_FALSE(cache.AnswerRequest(uncachedFolder));
  // The two miss states tell the caller what to fetch: here the whole folder is unknown, while
  // below the folder is known and lacks this one item.
  EXPECT_EQ(uncachedFolder.GetCacheState(), CDesktopIntegrationRequest::kFolderNotCached);

  cache.StoreFolder(nullptr, "C:\\P\\A", Items({"a.txt"}));
  CDesktopIntegrationRequest uncachedItem(std::string("C:\\P\\A\\b.txt"), nullptr);
  EXPECT_FALSE(cache.AnswerRequest(uncachedItem));
  EXPECT_EQ(uncachedItem.GetCacheState(), CDesktopIntegrationRequest::kItemNotCached);

  CDesktopIntegrationRequest hit(std::string("C:\\P\\A\\a.txt"), nullptr);
  EXPECT_TRUE(cache.AnswerRequest(hit));
  // A hit leaves the state as it was, so the return value, not the state, tells whether the
  // request was answered.
  EXPECT_EQ(hit.GetCacheState(), CDesktopIntegrationRequest::kCacheNotConsulted);
  // The request's declaration, then the kept reply with its own.
  EXPECT_EQ(hit.GetReplyText(), kDiDeclaration + kDiDeclaration + "<reply>a.txt</reply>\n");
  EXPECT_EQ(hit.Properties().Get("id"), "id-a.txt");
  // Keys are exact: another case is another folder.
  CDesktopIntegrationRequest otherCase(std::string("C:\\p\\A\\a.txt"), nullptr);
  EXPECT_FALSE(cache.AnswerRequest(otherCase));
}

TEST_F(DiCacheTest, StoreItemNeedsItsFolderAndMergesNonEmptyProperties) {
  // An item is refused while its folder is unknown, and the failed store must not create that
  // folder; otherwise a folder holding one item would look fully loaded.
  CDesktopIntegrationRequest orphan(std::string("C:\\Q\\x.txt"), nullptr);
  EXPECT_FALSE(cache.StoreItem(orphan));
  EXPECT_FALSE(cache.HasFolder("C:\\Q"));

  // Storing an empty list still makes the folder known, which is enough for later item stores.
  cache.StoreFolder(nullptr, "C:\\P", {});
  CDesktopIntegrationRequest first(std::string("C:\\P\\x.txt"), nullptr);
  first.Properties().Set("lockHolder", "Ann");
  first.Properties().Set("stat", "1");
  first.AppendReply("<one/>");
  EXPECT_TRUE(cache.StoreItem(first));
  CDesktopIntegrationRequest second(std::string("C:\\P\\x.txt"), nullptr);
  // Properties are merged: an empty value leaves the kept one alone, so the holder survives, while
  // "stat" goes from 1 to 3.
  second.Properties().Set("lockHolder", "");
  second.Properties().Set("stat", "3");
  second.AppendReply("<two/>");
  EXPECT_TRUE(cache.StoreItem(second));

  CDI_CacheData props;
  ASSERT_TRUE(cache.GetItemProperties("C:\\P\\x.txt", props));
  EXPECT_EQ(props.Get("lockHolder"), "Ann");
  EXPECT_EQ(props.Get("stat"), "3");
  CDesktopIntegrationRequest hit(std::string("C:\\P\\x.txt"), nullptr);
  ASSERT_TRUE(cache.AnswerRequest(hit));
  // Unlike the properties, the reply is replaced as a whole: "<one/>" is gone, and the second
  // declaration is the one the stored request's reply began with.
  EXPECT_EQ(hit.GetReplyText(), kDiDeclaration + kDiDeclaration + "<two/>");
}

// With the start at t, the kept folder is last used at t+1 and the other at t. Expiry runs at
// t+3601, so their ages are 3600 and 3601: the limit itself still survives.
TEST_F(DiCacheTest, AFolderUnusedForMoreThanAnHourExpires) {
  cache.StoreFolder(nullptr, "C:\\P\\Kept", Items({"a"}));
  cache.StoreFolder(nullptr, "C:\\P\\Gone", Items({"a"}));
  now += 1;
  cache.StoreFolder(nullptr, "C:\\P\\Kept", Items({"b"}));  // a non-empty store is a use
  cache.StoreFolder(nullptr, "C:\\P\\Gone", {});            // an empty one is not
  now += 3600;
  cache.ExpireLocked();
  EXPECT_TRUE(cache.HasFolder("C:\\P\\Kept")) << "3600 s survive";
  EXPECT_FALSE(cache.HasFolder("C:\\P\\Gone")) << "3601 s do not";
  // An answer is a use too.
  now += 3000;
  // This hit happens at t+6601 and expiry runs at t+10201, again exactly 3600 later. Had the
  // answer not counted as a use, the age would be 7200 since the store at t+1.
  CDesktopIntegrationRequest hit(std::string("C:\\P\\Kept\\b"), nullptr);
  EXPECT_TRUE(cache.AnswerRequest(hit));
  now += 3600;
  cache.ExpireLocked();
  EXPECT_TRUE(cache.HasFolder("C:\\P\\Kept"));
}

TEST_F(DiCacheTest, RemovalsMatchAnywhereInTheFolderPath) {
  for (const char* folder : {"C:\\P", "C:\\P\\a", "C:\\P\\a\\b", "C:\\Q", "X:\\copy\\C:\\P\\z", "C:\\Pa"})
    cache.StoreFolder(nullptr, folder, {});
  std::vector<std::string> removed;
  // The argument is searched for as plain text, so its trailing backslash matters: "C:\P" and
  // "C:\Pa" do not contain "C:\P\" and stay, while the path under "X:\copy" does contain it and
  // goes. The removed paths are reported back to the caller.
  cache.RemoveFoldersUnder("C:\\P\\", removed);
  EXPECT_EQ(removed, (std::vector<std::string>{"C:\\P\\a", "C:\\P\\a\\b", "X:\\copy\\C:\\P\\z"}));
  EXPECT_TRUE(cache.HasFolder("C:\\P"));
  EXPECT_TRUE(cache.HasFolder("C:\\Q"));
  EXPECT_TRUE(cache.HasFolder("C:\\Pa"));
  // Without the trailing backslash the match is wider and also takes the sibling "C:\Pa", so a
  // caller that means one folder tree has to pass the separator.
  cache.RemoveFoldersContaining("C:\\P");
  EXPECT_FALSE(cache.HasFolder("C:\\P"));
  EXPECT_FALSE(cache.HasFolder("C:\\Pa"));
  EXPECT_TRUE(cache.HasFolder("C:\\Q"));
}

TEST_F(DiCacheTest, RefreshQueueIsFirstInFirstOutWithDuplicates) {
  // The repeated path is queued twice on purpose: the queue does not merge duplicates, so a
  // consumer may refresh the same path again.
  for (const char* path : {"C:\\a", "C:\\b", "C:\\a"}) cache.QueueRefresh(path);
  std::vector<std::string> popped;
  std::string path;
  while (cache.PopRefresh(path)) popped.push_back(path);
  EXPECT_EQ(popped, (std::vector<std::string>{"C:\\a", "C:\\b", "C:\\a"}));
}

TEST_F(DiCacheTest, DebugDocumentHoldsFoldersItemsPropertiesAndReplies) {
  cache.StoreFolder(nullptr, "C:\\P", Items({"a&b"}));
  CUtf8StreamMem out;
  CXmlWriter writer(out, true, false);
  cache.WriteDebugXml(writer);
  // Names and property values are escaped, "a&b" becoming "a&amp;b", but the kept reply is written
  // raw because it is already markup. Its XML declaration is dropped, since one inside an element
  // would not be well-formed.
  EXPECT_EQ(out.GetText(),
            "<CDI_Cache><cacheFolder name=\"C:\\P\"><CDI_CacheFolder path=\"C:\\P\"><item name=\"a&amp;b\">"
            "<extraData><item prop=\"id\" val=\"id-a&amp;b\"></item>\n</extraData>\n"
            "<response><reply>a&b</reply>\n</response>\n</item>\n</CDI_CacheFolder>\n</cacheFolder>\n</CDI_Cache>\n");
}

}  // namespace
}  // namespace tarvo::test
