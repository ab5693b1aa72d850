// The share storage's file database as the next start reads it: the bytes of a written file, a load
// that writes the same bytes back, the store states settled after a load, and the files that load
// nothing (empty sequence, a file entry with children, damaged XML, another root).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ShareStorageTestSupport.h"
#include "config/DesktopIntegrationServices.h"

namespace tarvo::test {
namespace {

class ShareDatabaseTest : public ShareStorageTest {
 protected:
  void Save(const std::wstring& path) {
    CSLockGuard guard(*engine);
    EXPECT_TRUE(engine->SaveDatabase(path));
  }
  Node* Find(const std::wstring& path) {
    CSLockGuard guard(*engine);
    Storage* storage = engine->FindStorage(L"C:\\Docs");
    return storage ? storage->FindNode(path, FIND_ALL) : nullptr;
  }
  // The opening tag of the first element that carries name="<name>".
  static std::string TagOf(const std::string& xml, const std::string& name) {
    size_t at = xml.find("name=\"" + name + "\"");
    if (at == std::string::npos) return "<no entry>";
    size_t start = xml.rfind('<', at);
    return xml.substr(start, xml.find('>', at) - start + 1);
  }
};

// Stands for the desktop-integration engine: the paths whose status refresh was asked for.
class RecordingStatusRefresh : public IDesktopStatusRefresh {
 public:
  void RequestStatusRefresh(const std::string& path) override { paths.push_back(path); }
  bool RequestFolderLoad(const std::string&) override { return false; }
  std::vector<std::string> paths;
};

TEST_F(ShareDatabaseTest, AStoreStateChangeAsksForTheItemsOverlayToBeRefreshed) {
  WriteDoc("a.txt", "alpha");
  Begin();
  AddDocsShareAndScan();
  RecordingStatusRefresh refresh;
  IDesktopStatusRefresh* previous = SetDesktopStatusRefresh(&refresh);
  engine->QueueNodeUpdate(L"C:\\Docs\\a.txt", true);
  engine->QueueNodeUpdate(L"C:\\Elsewhere\\x.txt", true);
  Pass();
  SetDesktopStatusRefresh(previous);
  EXPECT_EQ(refresh.paths, std::vector<std::string>{"C:\\Docs\\a.txt"});
}

TEST_F(ShareDatabaseTest, AWrittenDatabaseIsReadBackToTheSameBytes) {
  WriteDoc("a.txt", "alpha");
  WriteDoc("50% & co.txt", "percent");
  WriteDoc("Sub/b.txt", "bravo!");
  WriteDoc("Sub/Deep/c.txt", "c");
  Begin();
  AddDocsShareAndScan();
  engine->QueueNodeUpdate(L"C:\\Docs\\a.txt", true);
  engine->QueueNodeUpdate(L"C:\\Elsewhere\\x.txt", true);
  Pass();
  EXPECT_TRUE(Logged("No storage found for modifier: C:\\Elsewhere\\x.txt"));
  std::wstring first = DatabasePath();
  Save(first);
  struct stat st {};
  ASSERT_EQ(stat(PosixOf(first).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the database is its owner's alone";

  std::string bytes = FileBytes(first);
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<desktop operation=\"init\" sequence=\"0\" version=\"", 0),
            0u)
      << bytes.substr(0, 200);
  EXPECT_TRUE(WellFormed(first));
  EXPECT_EQ(bytes.find("/>"), std::string::npos);  // every element has its end tag
  std::string share = bytes.substr(bytes.find("<share "), bytes.find('>', bytes.find("<share ")) - bytes.find("<share ") + 1);
  EXPECT_EQ(share.rfind("<share name=\"Docs\" path=\"C:\\Docs\" type=\"folder\" offline=\"0\" volumeID=\":", 0), 0u)
      << share;
  // The percent sign is escaped by the agent's own rule, the ampersand as an entity.
  EXPECT_NE(bytes.find("name=\"50%25; &amp; co.txt\""), std::string::npos);
  std::string a = TagOf(bytes, "a.txt");
  EXPECT_NE(a.find(" size=\"5\""), std::string::npos) << a;
  EXPECT_NE(a.find(" store=\"Y\""), std::string::npos) << a;
  EXPECT_EQ(a.find(" date_stored=\"0\""), std::string::npos) << a;
  EXPECT_NE(TagOf(bytes, "b.txt").find(" store=\"N\""), std::string::npos);
  EXPECT_NE(TagOf(bytes, "Sub").find(" type=\"folder\""), std::string::npos);

  // The next start reads it back; written again, the file is the same byte for byte.
  engine->OnThreadStop();
  engine.reset();
  engine = std::make_unique<ShareStorage>(nullptr);
  Begin();
  EXPECT_TRUE(Logged("Loading data from " + _W2S(first)));
  EXPECT_FALSE(Logged("Failed to load: "));
  std::wstring second = first + L".again.xml";
  Save(second);
  EXPECT_EQ(FileBytes(second), bytes);
  Node* loaded = Find(L"C:\\Docs\\50% & co.txt");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetRecStatus(), REC_STORED);
}

TEST_F(ShareDatabaseTest, StoreStatesAreSettledFromTheChildrenUpAndTheFirstOfTwoNamesIsKept) {
  WriteFile(DatabasePath(),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<desktop operation=\"init\" sequence=\"s1\" version=\"1\" protocol=\"418\">"
            "<share name=\"Docs\" path=\"C:\\Docs\" type=\"folder\" offline=\"0\" volumeID=\"\">"
            "<entry name=\"Docs\" date=\"1\" type=\"folder\" store=\"N\">"
            "<entry name=\"All\" date=\"1\" type=\"folder\" store=\"N\">"
            "<entry name=\"Deep\" date=\"1\" type=\"folder\" store=\"N\">"
            "<entry name=\"d.txt\" date=\"1\" size=\"1\" date_stored=\"0\" store=\"Y\"></entry></entry>"
            "<entry name=\"e.txt\" date=\"4000000000\" size=\"9\" date_stored=\"-5\" attrib=\"RH\" thumb=\"-1\" store=\"Y\"></entry>"
            "</entry>"
            "<entry name=\"Some\" date=\"1\" type=\"folder\" store=\"Y\">"
            "<entry name=\"f.txt\" date=\"1\" size=\"1\" date_stored=\"1\" store=\"Y\"></entry>"
            "<entry name=\"g.txt\" date=\"1\" size=\"2\" date_stored=\"1\" store=\"N\"></entry>"
            "<entry name=\"g.txt\" date=\"1\" size=\"3\" date_stored=\"1\" store=\"Y\"></entry>"
            "</entry></entry></share></desktop>");
  int64_t before = static_cast<int64_t>(std::time(nullptr));
  Begin();
  EXPECT_EQ(engine->Requests().GetSequence(), L"s1");
  struct Case {
    const wchar_t* path;
    int32_t store;
  } cases[] = {
      {L"C:\\Docs\\All\\Deep", 1}, {L"C:\\Docs\\All", 1}, {L"C:\\Docs\\Some", 2}, {L"C:\\Docs", 2},
  };
  for (const Case& c : cases) {
    Node* node = Find(c.path);
    ASSERT_NE(node, nullptr) << _W2S(c.path);
    EXPECT_EQ(node->GetStoreState(), c.store) << _W2S(c.path);
  }
  Node* d = Find(L"C:\\Docs\\All\\Deep\\d.txt");
  ASSERT_NE(d, nullptr);
  EXPECT_GE(d->GetStoreDate(), before);  // stored at time 0: the load's time
  Node* e = Find(L"C:\\Docs\\All\\e.txt");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetInfo().writeTime, 4000000000LL);  // a date after 2038 survives
  EXPECT_EQ(e->GetStoreDate(), -5);
  EXPECT_EQ(e->GetAttributeText(), L"RH");
  EXPECT_EQ(e->GetThumbnailState(), -1);
  Node* g = Find(L"C:\\Docs\\Some\\g.txt");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->GetInfo().size, 2u);
  EXPECT_TRUE(Logged(" load -- dupe skipped g.txt"));
}

TEST_F(ShareDatabaseTest, AFileThatCannotBeTrustedLoadsNothingAndForcesACompleteDocument) {
  const std::string share = "<share name=\"Docs\" path=\"C:\\Docs\" type=\"folder\" offline=\"0\" volumeID=\"\">";
  const std::string folder = "<entry name=\"Docs\" date=\"1\" type=\"folder\" store=\"N\">";
  struct Case {
    const char* what;
    std::string bytes;
    bool failedLine;  // a broken entry ends the load without the line
  } cases[] = {
      {"empty sequence", "<desktop operation=\"init\" sequence=\"\">" + share + folder + "</entry></share></desktop>",
       true},
      {"file with children",
       "<desktop operation=\"init\" sequence=\"9\">" + share + folder +
           "<entry name=\"x.txt\" date=\"1\" size=\"1\"><entry name=\"y\" date=\"1\" size=\"1\"></entry></entry>"
           "</entry></share>" + share + "</share></desktop>",
       false},
      {"damaged", "<desktop operation=\"init\" sequence=\"9\">" + share + folder + "<entry name=\"x.t", true},
      {"another root", "<shares sequence=\"9\">" + share + folder + "</entry></share></shares>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(DatabasePath(), c.bytes);
    engine = nullptr;
    engine = std::make_unique<ShareStorage>(nullptr);
    size_t failures = CountLogged("Failed to load: " + _W2S(DatabasePath()));
    Begin();
    EXPECT_EQ(CountLogged("Failed to load: " + _W2S(DatabasePath())), failures + (c.failedLine ? 1 : 0));
    EXPECT_EQ(engine->GetStorages().size(), 0u);
    EXPECT_EQ(engine->Requests().GetSequence(), L"0");
    EXPECT_EQ(State(), SS_NORMAL_RUNNING);
    engine->OnThreadStop();
  }
  // A missing file says so and loads nothing as well.
  std::filesystem::remove(PosixOf(DatabasePath()));
  engine = nullptr;
  engine = std::make_unique<ShareStorage>(nullptr);
  Begin();
  EXPECT_TRUE(Logged("Storage file " + _W2S(DatabasePath()) + " does not exist"));
  EXPECT_EQ(engine->GetStorages().size(), 0u);
}

// Nesting: a tree as deep as the limit (1,024 levels of entries, no short names, nothing of it on disk) loads
// at once; one level more, or a file 100,000 levels deep, cannot be trusted: nothing loads, the next
// start scans afresh, and the agent does not crash.
TEST_F(ShareDatabaseTest, NestingDeeperThanAnyRealTreeCannotBeTrusted) {
  const std::string head = "<desktop operation=\"init\" sequence=\"9\">"
                           "<share name=\"Docs\" path=\"C:\\Docs\" type=\"folder\" offline=\"0\" volumeID=\"\">"
                           "<entry name=\"Docs\" date=\"1\" type=\"folder\" store=\"N\">";
  auto nested = [&](int levels) {
    std::string bytes = head;
    for (int i = 0; i < levels; ++i) bytes += "<entry name=\"d\" date=\"1\" type=\"folder\" store=\"N\">";
    bytes += "<entry name=\"leaf.txt\" date=\"1\" size=\"1\"></entry>";
    for (int i = 0; i < levels; ++i) bytes += "</entry>";
    return bytes + "</entry></share></desktop>";
  };
  struct Case {
    int folders;  // levels of folders between the share's folder and the file
    bool loads;
  } cases[] = {{1022, true}, {1023, false}, {100000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folders);
    WriteFile(DatabasePath(), nested(c.folders));
    engine = nullptr;
    engine = std::make_unique<ShareStorage>(nullptr);
    Begin();
    EXPECT_EQ(engine->GetStorages().size(), c.loads ? 1u : 0u);
    EXPECT_EQ(Logged("levels below"), !c.loads);
    if (c.loads) {
      std::wstring path = L"C:\\Docs";
      for (int i = 0; i < c.folders; ++i) path += L"\\d";
      Node* leaf = Find(path + L"\\leaf.txt");
      ASSERT_NE(leaf, nullptr);
      EXPECT_EQ(leaf->GetShortOrLongName(), "leaf.txt");
    } else {
      EXPECT_EQ(engine->Requests().GetSequence(), L"0");
    }
    engine->OnThreadStop();
  }
}

// A database that is missing or damaged (a save killed, a disk error) loads from its backup.
TEST_F(ShareDatabaseTest, AMissingOrDamagedDatabaseLoadsFromItsBackup) {
  const std::string good = "<desktop operation=\"init\" sequence=\"9\">"
                           "<share name=\"Docs\" path=\"C:\\Docs\" type=\"folder\" offline=\"0\" volumeID=\"\">"
                           "<entry name=\"Docs\" date=\"1\" type=\"folder\" store=\"N\">"
                           "<entry name=\"kept.txt\" date=\"1\" size=\"4\"></entry></entry></share></desktop>";
  for (bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "damaged");
    std::filesystem::remove(PosixOf(DatabasePath()));
    if (!missing) WriteFile(DatabasePath(), good.substr(0, good.size() / 2));
    WriteFile(DatabasePath() + L".backup", good);
    engine = nullptr;
    engine = std::make_unique<ShareStorage>(nullptr);
    Begin();
    EXPECT_EQ(engine->Requests().GetSequence(), L"9");
    EXPECT_NE(Find(L"C:\\Docs\\kept.txt"), nullptr);
    engine->OnThreadStop();
  }
}

}  // namespace
}  // namespace tarvo::test
