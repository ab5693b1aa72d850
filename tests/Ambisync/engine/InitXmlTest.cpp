// The server's init request on a running engine with a real sync database: the document sent back
// byte for byte (and read by xmllint), the refusals, the full scan, the items left out and what the
// purge of the server's pending input leaves in the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "engine/FileCache.h"
#include "engine/GenerateInitXml.h"
#include "store/SyncStore.h"
#include "windows/FileEntry.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

// The tests write rows straight into the sync database and then either send request 10 through the
// engine or run the generator directly. An accepted request is answered with reply 32, followed by
// the document as request 166; a refused one gets reply 4 and nothing more. Expected documents are
// put together from kHead, a body and kTail and compared as whole strings, so order, spacing and
// line breaks count. StartWithProject has to come before Add, as it starts the engine and supplies
// the root id that new rows hang from.
constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<request id=\"cl_sync_resp_init\"><parameters>";
// Closes the two elements kHead leaves open, so an empty body still gives a complete document.
constexpr const char* kTail = "</parameters>\n</request>\n";

class InitXmlTest : public test::EngineTest {
 protected:
  // The project Plans (p-1), its root folder in sync.
  void StartWithProject() {
    Start(Settings());
    ASSERT_EQ(State(), CUpdateEngine::kRunning);
    OnEngine([this](CUpdateEngine& engine) {
      engine.Scheduler().NotifyConnected(true);
      // The 60 given here returns as perm="60" in the expected documents.
      m_RootId = engine.Store()->CreateProjectRoot("C:\\Projects", "Plans", "p-1", "Plans", "", 60)->GetId();
    });
  }
  // Adds an item below the parent: local name, status, flags, server file id ("" none), mtime, size;
  // the adjustment sets the rest. Its id (0 when the row could not be made).
  int64_t Add(int64_t parentId, int32_t type, const std::string& name, int32_t status, uint32_t flags,
              const std::string& fileId, const std::function<void(CSyncItem&)>& adjust = {}) {
    int64_t id = 0;
    OnEngine([&](CUpdateEngine& engine) {
      // The constructor is given "x" where a row shall have no server file id; ClearSrvFileId
      // removes it again below.
      CSmartPtr<CSyncItem> item = new CSyncItem(parentId, type, name, fileId.empty() ? "x" : fileId, "", 60, flags);
      // Server name, file id and lut are cleared before the adjustment runs, so whatever a test
      // sets there survives.
      item->ClearServerName();
      if (fileId.empty()) item->ClearSrvFileId();
      item->ClearSrvLut();
      // With an empty name SetName is not called; the purge test makes rows this way and gives
      // them a server name only.
      if (!name.empty()) item->SetName(name);
      item->SetStatus(status);
      // The fixed time and size return in the documents as date="1600000000" and, for files,
      // size="12"; folders are written without a size.
      item->SetMtime(1'600'000'000);
      item->SetSize(type == ITEM_FILE ? 12 : 0);
      if (adjust) adjust(*item);
      // The row itself: the store's reports of a new item would act on it.
      item->Insert(*engine.Database());
      id = item->GetId();
    });
    return id;
  }
  // The server's init request; the replies and requests sent meanwhile.
  std::vector<std::string> Request(uint32_t messageId, const ParameterMap& parameters) {
    // Calls made by the start or by an earlier request are skipped by their position, so a test
    // can send several requests and see just the new answers.
    const size_t before = m_Host.Calls().size();
    OnEngine([&](CUpdateEngine& engine) { engine.OnServerRequest(10, messageId, parameters); });
    Settle();
    std::vector<std::string> calls = m_Host.Calls();
    std::vector<std::string> sent;
    for (size_t i = before; i < calls.size(); ++i) {
      // Host calls of other kinds are dropped, which lets the tests compare the complete list of
      // answers.
      if (calls[i].rfind("SendReply", 0) == 0 || calls[i].rfind("SendRequest", 0) == 0) sent.push_back(calls[i]);
    }
    return sent;
  }
  // Wraps a body the way the recording host notes down a request, so one string comparison covers
  // both the request number and the document.
  static std::string Document(const std::string& body) { return "SendRequest 166 [" + std::string(kHead) + body + kTail + "]"; }
  // "status flags name server_name" of the row; "<none>" when it is gone.
  std::string RowOf(int64_t id) {
    std::string text = "<none>";
    OnEngine([&](CUpdateEngine& engine) {
      CSmartPtr<CSyncItem> item = engine.Store()->GetItem(id);
      if (!item) return;
      // A name that is not set shows as "-", so a row reading "known.txt -" has a local name and
      // no server name.
      text = std::to_string(item->GetStatus()) + " " + std::to_string(item->GetFlags()) + " " +
             (item->HasName() ? item->GetName() : "-") + " " + (item->HasServerName() ? item->GetServerName() : "-");
    });
    return text;
  }
  // Whether xmllint reads the text as a well-formed document.
  bool XmllintReads(const std::string& text) {
    // The stream is closed before xmllint opens the file. Without xmllint on the machine the shell
    // returns a non-zero code as well, so the check fails rather than passes unnoticed.
    const std::string path = Posix("init.xml");
    std::ofstream(path, std::ios::binary) << text;
    return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
  }

  int64_t m_RootId = 0;
};

TEST_F(InitXmlTest, TheDocumentIsByteExactAndWellFormed) {
  StartWithProject();
  // The name holds an ampersand and quotation marks to exercise attribute escaping, and the
  // negative lock id must come out with its sign as lid="-5".
  const int64_t docs = Add(m_RootId, ITEM_FOLDER, "Docs & \"Co\"", IN_SYNC, 0, "d-1", [](CSyncItem& item) {
    item.SetLockId(-5);
  });
  Add(docs, ITEM_FILE, "a\tb.txt", IN_SYNC, 0, "f-1", [](CSyncItem& item) {
    item.SetMd5("m<5>");
    item.SetSrvLut("lut'1");
  });
  // A local file the server does not know, a local change, a rename from the server still to be given.
  Add(docs, ITEM_FILE, "new 100%.txt", AGENT_DIRTY, 0, "");
  // The document gives this file its server name, old.txt, and marks it dirty. The file r.txt
  // below has its change from the server's side and is written without the mark.
  Add(m_RootId, ITEM_FILE, "changed.txt", AGENT_DIRTY, 0, "f-2", [](CSyncItem& item) { item.SetServerName("old.txt"); });
  Add(m_RootId, ITEM_FILE, "r.txt", SERVER_DIRTY, FLAG_REQ_RENAME, "f-3");
  // Siblings come in the order the database returns them (its plan walks the folder's rows in the
  // order they were made here).
  const std::vector<std::string> sent = Request(41, {{"projectid", "p-1"}});
  // Names go through two escapes. A tab becomes %9; and the percent sign %25;, that is the
  // character code in hex between a percent sign and a semicolon; XML's special characters become
  // entities. The file without a server id has no id attribute.
  const std::string body =
      "<projectid>p-1</projectid>\n<project id=\"p-1\" name=\"Plans\" perm=\"60\">"
      "<folder id=\"d-1\" name=\"Docs &amp; &quot;Co&quot;\" date=\"1600000000\" perm=\"60\" lid=\"-5\">"
      "<file id=\"f-1\" name=\"a%9;b.txt\" size=\"12\" date=\"1600000000\" md5=\"m&lt;5&gt;\" lut=\"lut&apos;1\"/>\n"
      "<file name=\"new 100%25;.txt\" size=\"12\" date=\"1600000000\" dirty=\"Y\"/>\n"
      "</folder>\n"
      "<file id=\"f-2\" name=\"old.txt\" size=\"12\" date=\"1600000000\" dirty=\"Y\"/>\n"
      "<file id=\"f-3\" name=\"r.txt\" size=\"12\" date=\"1600000000\"/>\n"
      "</project>\n";
  // The reply has to come before the document.
  ASSERT_EQ(sent, (std::vector<std::string>{"SendReply 32 41 []", Document(body)}));
  EXPECT_TRUE(XmllintReads(std::string(kHead) + body + kTail));
  EXPECT_TRUE(m_Log.Has("critical", "Sync init xml request: projectid=p-1"));
  const std::vector<std::string> scans = Scans();
  EXPECT_EQ(std::count(scans.begin(), scans.end(), "C:\\Projects\\Plans recursive"), 0) << "no full scan was asked for";
}

// The project is looked up by the raw text p<&>, while the document holds the escaped form in both
// the projectid element and the id attribute.
TEST_F(InitXmlTest, TheProjectIdIsEscapedLikeEveryOtherValue) {
  Start(Settings());
  OnEngine([](CUpdateEngine& engine) {
    engine.Store()->CreateProjectRoot("C:\\Projects", "Odd", "p<&>", "Odd", "", 60);
  });
  const std::vector<std::string> sent = Request(42, {{"projectid", "p<&>"}});
  const std::string body = "<projectid>p&lt;&amp;&gt;</projectid>\n<project id=\"p&lt;&amp;&gt;\" name=\"Odd\" perm=\"60\"></project>\n";
  ASSERT_EQ(sent, (std::vector<std::string>{"SendReply 32 42 []", Document(body)}));
  EXPECT_TRUE(XmllintReads(std::string(kHead) + body + kTail));
}

TEST_F(InitXmlTest, RefusalsSendNoDocument) {
  StartWithProject();
  // These rows exist under the ids d-1 and f-1, so the last two cases are refused because the
  // items are no project roots, not because the ids are unknown.
  const int64_t docs = Add(m_RootId, ITEM_FOLDER, "Docs", IN_SYNC, 0, "d-1");
  Add(docs, ITEM_FILE, "a.txt", IN_SYNC, 0, "f-1");
  struct SCase {
    ParameterMap parameters;
    const char* code;
  } const cases[] = {
      {{{"fullscan", "true"}}, "INVALID_PARAMETER"},
      {{{"projectid", "p-none"}}, "FILE_NOT_FOUND"},
      {{{"projectid", "d-1"}}, "FILE_NOT_FOUND"},  // a folder below a root
      {{{"projectid", "f-1"}}, "FILE_NOT_FOUND"},
  };
  uint32_t messageId = 50;
  for (const SCase& c : cases) {
    ++messageId;
    // Request returns every reply and request sent, so a list with a single entry also proves that
    // no document followed.
    EXPECT_EQ(Request(messageId, c.parameters),
              std::vector<std::string>{"SendReply 4 " + std::to_string(messageId) + " [" + c.code + "]"})
        << ParametersToString(c.parameters);
  }
}

TEST_F(InitXmlTest, OnlyTheExactTextTrueStartsAFullScan) {
  StartWithProject();
  // Starting the engine may ask for scans of its own, so the later lists are compared with this
  // one and not with an empty list.
  const std::vector<std::string> atStart = Scans();
  for (const char* value : {"TRUE", "1", "yes"}) {
    Request(60, {{"projectid", "p-1"}, {"fullscan", value}});
    EXPECT_EQ(Scans(), atStart) << value;
  }
  Request(61, {{"projectid", "p-1"}, {"fullscan", "true"}});
  std::vector<std::string> expected = atStart;
  // Exactly one scan is added, at the end of the list: the project's own folder, recursively.
  expected.push_back("C:\\Projects\\Plans recursive");
  EXPECT_EQ(Scans(), expected);
  EXPECT_TRUE(m_Log.Has("critical", "Starting full scan of projectid p-1: C:\\Projects\\Plans"));
}

TEST_F(InitXmlTest, ItemsLeftOutAndRecoveryItemsCounted) {
  StartWithProject();
  // Left out with everything below it, counted once.
  const int64_t gone = Add(m_RootId, ITEM_FOLDER, "Gone", AGENT_OBSOLETE, FLAG_RECOVERY, "d-g");
  Add(gone, ITEM_FILE, "inside.txt", AGENT_OBSOLETE, FLAG_RECOVERY, "f-g");
  // This row and the next three are left out for their state alone. None has the recovery flag, so
  // they do not add to the count.
  Add(m_RootId, ITEM_FILE, "placeholder", NEW_PLACEHOLDER, 0, "f-p");
  Add(m_RootId, ITEM_FILE, "deleting", PENDING_DELETE, 0, "f-d");
  Add(m_RootId, ITEM_FILE, "conflict", DIRTY_REJECTED, FLAG_CONFLICT, "f-c");
  // FLAG_REQ_UPDATE makes the difference here: the server-dirty file with FLAG_REQ_RENAME in the
  // byte-exact test is written.
  Add(m_RootId, ITEM_FILE, "from server", SERVER_DIRTY, FLAG_REQ_UPDATE, "f-s");
  // Written: obsolete without the recovery mark and no command waiting, a server-dirty folder.
  Add(m_RootId, ITEM_FILE, "obsolete", AGENT_OBSOLETE, 0, "f-o");
  Add(m_RootId, ITEM_FOLDER, "srvdir", SERVER_DIRTY, 0, "d-s");
  std::string text;
  uint32_t leftOut = 0;
  bool generated = false;
  OnEngine([&](CUpdateEngine& engine) {
    // The generator lives only inside this engine task, so its text and count are copied out
    // before the lambda ends.
    CGenerateInitXml generator(engine);
    generated = generator.Generate(*engine.Store()->GetItem(m_RootId));
    text = generator.Text();
    leftOut = generator.LeftOutRecoveryItems();
  });
  ASSERT_TRUE(generated);
  // Gone counts as one. The file inside it has the recovery flag too, but the walk does not go
  // below a folder that is left out.
  EXPECT_EQ(leftOut, 1u);
  EXPECT_EQ(text, std::string(kHead) +
                      "<projectid>p-1</projectid>\n<project id=\"p-1\" name=\"Plans\" perm=\"60\">"
                      "<file id=\"f-o\" name=\"obsolete\" size=\"12\" date=\"1600000000\"/>\n"
                      "<folder id=\"d-s\" name=\"srvdir\" date=\"1600000000\" perm=\"60\"></folder>\n"
                      "</project>\n" + kTail);
  // A file is no project.
  OnEngine([&](CUpdateEngine& engine) {
    CGenerateInitXml generator(engine);
    // The variable still holds true from the first run, so the false expected below can only come
    // from this call.
    generated = generator.Generate(*engine.Store()->GetItemByFileId("f-o"));
  });
  EXPECT_FALSE(generated);
}

// The root is still found, so the request is accepted. As the root itself is pending deletion,
// even the projectid element is missing from the document.
TEST_F(InitXmlTest, ARootLeftOutStillGetsTheCommitAndAnEmptyParametersElement) {
  StartWithProject();
  OnEngine([this](CUpdateEngine& engine) {
    CSmartPtr<CSyncItem> root = engine.Store()->GetItem(m_RootId);
    root->SetStatus(PENDING_DELETE);
    engine.Store()->UpdateItem(*root, 0);
  });
  EXPECT_EQ(Request(70, {{"projectid", "p-1"}}), (std::vector<std::string>{"SendReply 32 70 []", Document("")}));
}

TEST_F(InitXmlTest, PurgeInputDropsTheServersPendingInput) {
  StartWithProject();
  // Without a local name the folder is known from the server alone, so the purge removes its row
  // along with the file below it; fresh.txt goes the same way.
  const int64_t onlyServer = Add(m_RootId, ITEM_FOLDER, "", SERVER_DIRTY, FLAG_REQ_UPDATE, "d-new",
                                 [](CSyncItem& item) { item.SetServerName("Fresh"); });
  Add(onlyServer, ITEM_FILE, "", SERVER_DIRTY, FLAG_REQ_UPDATE, "f-inner", [](CSyncItem& item) { item.SetServerName("in.txt"); });
  const int64_t serverFile = Add(m_RootId, ITEM_FILE, "", SERVER_DIRTY, FLAG_REQ_UPDATE, "f-new",
                                 [](CSyncItem& item) { item.SetServerName("fresh.txt"); });
  // These two pending deletions differ in the server file id: known.txt has one and returns to in
  // sync, unknown.txt has none and loses its row.
  const int64_t known = Add(m_RootId, ITEM_FILE, "known.txt", PENDING_DELETE, 0, "f-k");
  const int64_t unknown = Add(m_RootId, ITEM_FILE, "unknown.txt", PENDING_DELETE, 0, "");
  // Rows with a local name stay. The purge drops the server name and clears the flags, so Theirs
  // and server.txt are forgotten and Mine and local.txt remain.
  const int64_t named = Add(m_RootId, ITEM_FOLDER, "Mine", SERVER_DIRTY, FLAG_REQ_UPDATE, "d-m",
                            [](CSyncItem& item) { item.SetServerName("Theirs"); });
  const int64_t renamed = Add(m_RootId, ITEM_FILE, "local.txt", SERVER_DIRTY, FLAG_REQ_RENAME, "f-r",
                              [](CSyncItem& item) { item.SetServerName("server.txt"); });
  const std::vector<std::string> sent = Request(80, {{"projectid", "p-1"}, {"purge-input", "true"}});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "SendReply 32 80 []");
  // The document is made after the purge: known.txt would be left out as a pending deletion, but
  // is listed because it is in sync by then.
  EXPECT_EQ(sent[1], Document("<projectid>p-1</projectid>\n<project id=\"p-1\" name=\"Plans\" perm=\"60\">"
                              "<file id=\"f-k\" name=\"known.txt\" size=\"12\" date=\"1600000000\"/>\n"
                              "<folder id=\"d-m\" name=\"Mine\" date=\"1600000000\" perm=\"60\"></folder>\n"
                              "<file id=\"f-r\" name=\"local.txt\" size=\"12\" date=\"1600000000\"/>\n"
                              "</project>\n"));
  EXPECT_EQ(RowOf(onlyServer), "<none>");
  EXPECT_EQ(RowOf(serverFile), "<none>");
  EXPECT_EQ(RowOf(unknown), "<none>");
  EXPECT_EQ(RowOf(known), std::to_string(IN_SYNC) + " 0 known.txt -");
  EXPECT_EQ(RowOf(named), std::to_string(IN_SYNC) + " 0 Mine -");
  EXPECT_EQ(RowOf(renamed), std::to_string(IN_SYNC) + " 0 local.txt -");
  // Starts at 1, so the check below fails if the lambda does not run.
  size_t inner = 1;
  OnEngine([&](CUpdateEngine& engine) { inner = engine.Store()->GetItemByFileId("f-inner") ? 1 : 0; });
  EXPECT_EQ(inner, 0u) << "the folder's rows went with it";
}

TEST_F(InitXmlTest, PurgeInputOnlyForTheExactTextTrue) {
  StartWithProject();
  const int64_t known = Add(m_RootId, ITEM_FILE, "known.txt", PENDING_DELETE, 0, "f-k");
  // With "True" nothing is purged: the deletion is still pending, so the project comes out empty
  // and the row keeps its status.
  EXPECT_EQ(Request(81, {{"projectid", "p-1"}, {"purge-input", "True"}}),
            (std::vector<std::string>{"SendReply 32 81 []",
                                      Document("<projectid>p-1</projectid>\n<project id=\"p-1\" name=\"Plans\" perm=\"60\"></project>\n")}));
  EXPECT_EQ(RowOf(known), std::to_string(PENDING_DELETE) + " 0 known.txt -");
}

TEST_F(InitXmlTest, AnUnappliedDownloadIsReportedWhileItsCopyIsInTheCache) {
  StartWithProject();
  const int64_t file = Add(m_RootId, ITEM_FILE, "p.txt", PENDING_UPDATE, 0, "f-u", [](CSyncItem& item) { item.SetSrvLut("L2"); });
  // The text stops before the closing of the file element, so each request below can add its own
  // ending.
  const std::string body = "<projectid>p-1</projectid>\n<project id=\"p-1\" name=\"Plans\" perm=\"60\">"
                           "<file id=\"f-u\" name=\"p.txt\" size=\"12\" date=\"1600000000\" lut=\"L2\"";
  // No copy lies in the cache yet, so the pending update shows only through its lut. The document
  // is the last call sent, hence back().
  EXPECT_EQ(Request(90, {{"projectid", "p-1"}}).back(), Document(body + "/>\n</project>\n"));
  std::string cacheFolder;
  OnEngine([&](CUpdateEngine& engine) { cacheFolder = engine.Config()->Folders().cacheFolder; });
  std::string name;
  // The name is taken from the cache's own rule, as a lut may be stored in encoded form and a name
  // spelled out here could miss the file.
  ASSERT_TRUE(CFileCache::CacheFileName(file, "L2", name));
  // Posix takes paths without the drive, so substr(3) below cuts off "C:\"; the assertion makes
  // sure that this is what gets cut.
  ASSERT_EQ(cacheFolder.rfind("C:\\", 0), 0u);
  const std::string cachePath = cacheFolder + "\\" + name;
  fs::create_directories(Posix(cacheFolder.substr(3)));
  std::ofstream(Posix(cachePath.substr(3)), std::ios::binary) << "downloaded copy";
  SFileEntry copy;
  // The copy carries the time at which it was written, so the expected date is read back from the
  // file.
  ASSERT_EQ(copy.Load(cachePath), os::SUCCESS);
  // The 15 is the length of "downloaded copy"; the size attribute still shows the 12 stored in the
  // row.
  EXPECT_EQ(Request(91, {{"projectid", "p-1"}}).back(),
            Document(body + " unapplied_size=\"15\" unapplied_date=\"" + std::to_string(copy.mtime) + "\"/>\n</project>\n"));
}

}  // namespace
}  // namespace tarvo::sync
