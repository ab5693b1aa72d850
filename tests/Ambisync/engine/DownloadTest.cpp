// Downloads from the server, on the running engine with a real sync database and real folders: the
// server's download request (its checks, the record the host gets), the host's download result, the
// placement of the cached copy at the item's path, a copy lost from the cache and the request that asks
// the server for the file again. The host's part is the test's: it writes the file into the cache path
// the record names and reports the result, as the agent's file inbox does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "command/DownloadFileRequest.h"
#include "db/AmbisyncInterface.h"
#include "db/DownloadRequest.h"
#include "db/Sqlite3x.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"
#include "windows/FileEntry.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

using test::EngineTest;

constexpr uint64_t kPlentyFree = 100'000'000'000;

// What a test reads of an item row.
struct SDownloadRow {
  bool found = false;
  int32_t status = -1;
  uint32_t flags = 0;
  std::string name;
  std::string lut;
  std::string signature;
  int64_t size = 0;
};

class DownloadTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Start(Settings());
    ASSERT_EQ(State(), CUpdateEngine::kRunning);
    SetFree(kPlentyFree);
    OnEngine([](CUpdateEngine& engine) {
      engine.Scheduler().NotifyConnected(true);
      engine.Store()->CreateProjectRoot("C:\\Projects", "P", "p-1", "P", "ann", PERM_OWNER);
    });
    fs::create_directories(Posix("Projects\\P"));
  }
  void SetFree(uint64_t bytes) {
    OnEngine([bytes](CUpdateEngine& engine) {
      engine.SetFreeDiskSpaceForTests([bytes](const std::string&) { return bytes; });
    });
  }
  static ParameterMap Request(const std::string& fileId = "f-1", const std::string& transferId = "41",
                              const std::string& size = "11") {
    return {{"projectid", "p-1"}, {"parentid", "p-1"},      {"filename", "report.txt"},
            {"timestamp", "1700000100"}, {"size", size},    {"fileid", fileId},
            {"lut", "l1"},        {"transfer_fileid", transferId}, {"md5", "0123abcd"}};
  }
  void Send(uint32_t messageId, const ParameterMap& parameters) {
    m_Proxy->DownloadFileRequest(messageId, parameters, m_Core);
    Settle();
  }
  // The host's end of the transfer.
  void Finished(uint64_t transferId, int32_t status, const std::string& signature = std::string()) {
    m_Proxy->Post([=](CUpdateEngine& engine) { engine.OnDownloadRequestFinished(transferId, status, signature); });
    Settle();
  }
  // The host writes the file into the cache file the record names.
  void WriteCacheFile(const SDownloadRequestData& record, const std::string& bytes) {
    ASSERT_EQ(record.cachePath.rfind("C:\\", 0), 0u) << record.cachePath;
    WriteFileBytes(record.cachePath.substr(3), bytes);
  }
  SDownloadRow Row(const std::string& fileId) {
    SDownloadRow row;
    OnEngine([&](CUpdateEngine& engine) {
      if (CSmartPtr<CSyncItem> item = engine.Store()->GetItemByFileId(fileId)) {
        row = {true,
               item->GetStatus(),
               item->GetFlags(),
               item->HasName() ? item->GetName() : std::string(),
               item->HasSrvLut() ? item->GetSrvLut() : std::string(),
               item->HasSignature() ? item->GetSignature() : std::string(),
               item->GetSize()};
      }
    });
    return row;
  }
  // A file row below the project root that the server knows but the agent does not hold.
  void AddMissingFile(const std::string& name, const std::string& fileId, const std::string& lut,
                      int32_t permissions) {
    OnEngine([&](CUpdateEngine& engine) {
      CSmartPtr<CSyncItem> root = engine.Store()->GetItemByFileId("p-1");
      ASSERT_TRUE(root);
      CSmartPtr<CSyncItem> item = new CSyncItem(root->GetId(), ITEM_FILE, name, fileId, lut, permissions, FLAG_MISSING);
      if (lut.empty()) item->ClearSrvLut();
      item->SetMtime(1700000200);
      item->SetSize(5);
      engine.Store()->CreateItem(*item);
      engine.Scheduler().UpdateItemCommands(item);
    });
    Settle();
  }
  std::vector<std::string> Replies() { return m_Host.Calls("SendReply"); }
  std::vector<std::string> FileRequests() { return m_Host.Calls("SendRequest 183"); }
  // The message id the host gave the last request sent (its place among all sent).
  uint32_t LastRequestId() { return static_cast<uint32_t>(m_Host.Calls("SendRequest").size()); }
  void Answer(uint32_t type, uint32_t messageId, const std::string& body) {
    m_Proxy->Post([=](CUpdateEngine& engine) { engine.HandleResponseMessage(type, messageId, body); });
    Settle();
  }
  void Reconnect() {
    OnEngine([](CUpdateEngine& engine) {
      engine.SetConnected(false);
      engine.SetConnected(true);
    });
  }
};

TEST_F(DownloadTest, RefusedRequestsAreAnsweredWithTheirCodeAndRecordNothing) {
  AddRefusedParents();
  struct SCase {
    const char* what;
    const char* name;   // the parameter changed
    const char* value;  // nullptr: left out
    const char* code;
  };
  const SCase cases[] = {
      {"no transfer id", "transfer_fileid", nullptr, "INVALID_PARAMETER"},
      {"no md5", "md5", nullptr, "INVALID_PARAMETER"},
      {"an empty name", "filename", "", "INVALID_PARAMETER"},
      {"an unknown parent", "parentid", "d-none", "PARENT_NOT_FOUND"},
      {"a file as parent", "parentid", "f-a", "PARENT_NOT_FOUND"},
      {"a parent being deleted", "parentid", "d-old", "PARENT_DELETE_PENDING"},
  };
  uint32_t messageId = 100;
  for (const SCase& c : cases) {
    ParameterMap parameters = Request();
    if (c.value) {
      parameters[c.name] = c.value;
    } else {
      parameters.erase(c.name);
    }
    Send(++messageId, parameters);
    EXPECT_EQ(Replies().back(), "SendReply 4 " + std::to_string(messageId) + " [" + c.code + "]") << c.what;
    EXPECT_FALSE(Row("f-1").found) << c.what;
  }
  EXPECT_TRUE(m_Core.Downloads().empty());
}

TEST_F(DownloadTest, FiveHundredMebibytesMustStayFreeWhereAResumedDownloadCountsOnlyItsRest) {
  SetFree(600'000'000);
  Send(7, Request("f-1", "41", "100000000"));
  EXPECT_EQ(Replies(), std::vector<std::string>{"SendReply 4 7 [OUT_OF_DISK_SPACE]"});
  EXPECT_FALSE(Row("f-1").found);
  EXPECT_TRUE(m_Core.Downloads().empty());

  ParameterMap resumed = Request("f-1", "41", "100000000");
  resumed["offset"] = "30000000";
  Send(8, resumed);
  EXPECT_EQ(Replies().size(), 1u) << "an accepted download gets no reply";
  const std::vector<SDownloadRequestData> downloads = m_Core.Downloads();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].offset, 30'000'000);
  EXPECT_EQ(downloads[0].size, 100'000'000);
}

TEST_F(DownloadTest, AnAcceptedDownloadIsFetchedIntoTheCacheAndPlacedAtTheItemsPath) {
  ParameterMap parameters = Request();
  parameters["metainfo"] = "4d6574";
  parameters["changedbyfullname"] = "Bea Example";
  Send(9, parameters);
  EXPECT_TRUE(Replies().empty());
  const std::vector<SDownloadRequestData> downloads = m_Core.Downloads();
  ASSERT_EQ(downloads.size(), 1u);
  const SDownloadRequestData& record = downloads[0];
  EXPECT_EQ(record.fileId, 41u);
  EXPECT_EQ(record.messageId, 9u);
  EXPECT_EQ(record.targetPath, "C:\\Projects\\P\\report.txt");
  EXPECT_EQ(record.cachePath.rfind("C:\\Projects\\.cache\\", 0), 0u) << record.cachePath;
  EXPECT_EQ(record.md5, "0123abcd");
  EXPECT_EQ(record.metainfo, "Met");
  EXPECT_EQ(record.changedByFullName, "Bea Example");
  EXPECT_EQ(record.mtime, 1700000100);
  EXPECT_EQ(record.size, 11);
  const SDownloadRow waiting = Row("f-1");
  EXPECT_EQ(waiting.status, SERVER_DIRTY);
  EXPECT_EQ(waiting.flags, static_cast<uint32_t>(FLAG_REQ_UPDATE));

  WriteCacheFile(record, "hello world");
  Finished(41, 0, "sig-1");
  EXPECT_EQ(ReadFileBytes("Projects\\P\\report.txt"), "hello world");
  EXPECT_EQ(ReadFileBytes(record.cachePath.substr(3)), "<missing>");
  const SDownloadRow placed = Row("f-1");
  EXPECT_EQ(placed.status, IN_SYNC);
  EXPECT_EQ(placed.flags, 0u);
  EXPECT_EQ(placed.name, "report.txt");
  EXPECT_EQ(placed.lut, "l1");
  EXPECT_EQ(placed.signature, "sig-1");
  EXPECT_EQ(placed.size, 11);
}

// A new version of a file the agent holds: the old content goes into the sync trash, recorded with the
// path it had, and the new one takes its place.
TEST_F(DownloadTest, ANewVersionReplacesTheFileAndTheOldContentGoesToTheTrash) {
  Send(9, Request());
  ASSERT_EQ(m_Core.Downloads().size(), 1u);
  WriteCacheFile(m_Core.Downloads()[0], "hello world");
  Finished(41, 0, "sig-1");
  ASSERT_EQ(ReadFileBytes("Projects\\P\\report.txt"), "hello world");

  const SFileEntry placed("C:\\Projects\\P\\report.txt");
  ParameterMap second = Request("f-1", "42", "7");
  second["lut"] = "l2";
  second["exp_timestamp"] = std::to_string(placed.mtime);
  second["exp_size"] = "11";
  Send(10, second);
  ASSERT_EQ(m_Core.Downloads().size(), 2u);
  WriteCacheFile(m_Core.Downloads()[1], "goodbye");
  Finished(42, 0, "sig-2");
  EXPECT_EQ(ReadFileBytes("Projects\\P\\report.txt"), "goodbye");
  const SDownloadRow row = Row("f-1");
  EXPECT_EQ(row.status, IN_SYNC);
  EXPECT_EQ(row.lut, "l2");
  std::string trashName;
  OnEngine([&](CUpdateEngine& engine) {
    sqlite3x::sqlite3_command select(*engine.Database(), "select name from deleted_files where original_path=?");
    select.bind(1, std::string("C:\\Projects\\P\\report.txt"));
    sqlite3x::sqlite3_reader found = select.executereader();
    if (found.read()) trashName = found.getstring(0);
  });
  ASSERT_FALSE(trashName.empty());
  EXPECT_EQ(ReadFileBytes("Projects\\.trash\\" + trashName), "hello world");
  EXPECT_TRUE(m_Status.conflicts.empty()) << "the old content was the synchronised one";
}

TEST_F(DownloadTest, ASecondRequestForATransferUnderWayIsRefusedAndNotRegisteredTwice) {
  Send(10, Request("f-1", "41"));
  ParameterMap second = Request("f-2", "41");
  second["filename"] = "other.txt";
  Send(11, second);
  EXPECT_EQ(Replies(), std::vector<std::string>{"SendReply 4 11 [INVALID_PARAMETER]"});
  ASSERT_EQ(m_Core.Downloads().size(), 1u);
  EXPECT_EQ(m_Core.Downloads()[0].targetPath, "C:\\Projects\\P\\report.txt");
  // The transfer still belongs to the first file.
  WriteCacheFile(m_Core.Downloads()[0], "first");
  Finished(41, 0);
  EXPECT_EQ(ReadFileBytes("Projects\\P\\report.txt"), "first");
  EXPECT_EQ(ReadFileBytes("Projects\\P\\other.txt"), "<missing>");
}

TEST_F(DownloadTest, ADownloadTheCacheCannotNameIsRefusedSoThatTheServerDoesNotWaitForIt) {
  ParameterMap parameters = Request();
  parameters["lut"] = std::string(130, 'v');
  Send(17, parameters);
  EXPECT_EQ(Replies(), std::vector<std::string>{"SendReply 4 17 [FAILURE]"});
  EXPECT_TRUE(m_Core.Downloads().empty());
}

TEST_F(DownloadTest, NoContentOnTheServerRecordsTheVersionAndAsksForTheContent) {
  ParameterMap parameters = Request();
  parameters["nocontent"] = "y";
  Send(12, parameters);
  EXPECT_EQ(Replies(), std::vector<std::string>{"SendReply 4 12 [CONTENT_NEEDED]"});
  EXPECT_TRUE(m_Core.Downloads().empty());
  const SDownloadRow row = Row("f-1");
  EXPECT_EQ(row.status, SERVER_DIRTY);
  EXPECT_EQ(row.lut, "l1");
}

TEST_F(DownloadTest, AFailedDownloadFinishesTheCommandAndLeavesTheItemToBeDownloaded) {
  Send(13, Request());
  Finished(41, -1);
  EXPECT_EQ(Logged("Download failed - setting finished"), 1u);
  EXPECT_EQ(Logged("Received updates start"), 1u);
  const SDownloadRow row = Row("f-1");
  EXPECT_EQ(row.status, SERVER_DIRTY);
  EXPECT_EQ(row.flags, static_cast<uint32_t>(FLAG_REQ_UPDATE));
  EXPECT_EQ(ReadFileBytes("Projects\\P\\report.txt"), "<missing>");
}

// A download that failed because the volume it was written to is full: no download of it comes on its
// own (the server heard that there was no room), so the file is asked for again once it fits: its
// volume holds it and the drive keeps its reserve after it. Then the server's new download arrives.
TEST_F(DownloadTest, ADownloadThatFoundNoRoomIsAskedForAgainOnceThereIsRoom) {
  std::atomic<uint64_t> cacheFree{5};
  std::atomic<uint64_t> driveFree{kPlentyFree};
  OnEngine([&](CUpdateEngine& engine) {
    engine.SetFreeDiskSpaceForTests([&](const std::string& path) {
      return path.find("\\.cache") != std::string::npos ? cacheFree.load() : driveFree.load();
    });
  });
  Send(13, Request());
  ASSERT_EQ(m_Core.Downloads().size(), 1u);
  Finished(41, IAmbisync::kDownloadOutOfDiskSpace);
  EXPECT_EQ(Logged("Download failed - setting finished"), 1u);
  const SDownloadRow waiting = Row("f-1");
  EXPECT_EQ(waiting.status, SERVER_DIRTY);
  EXPECT_EQ(waiting.flags, static_cast<uint32_t>(FLAG_MISSING));

  Advance(31);
  EXPECT_TRUE(FileRequests().empty()) << "the cache's volume holds 5 of the 11 bytes";
  cacheFree = 11;
  driveFree = CUpdateEngine::kKeepFreeBytes + 10;
  Advance(31);
  EXPECT_TRUE(FileRequests().empty()) << "the drive would keep less than its reserve";
  driveFree = kPlentyFree;
  Advance(31);
  const std::vector<std::string> sent = FileRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("<fileid>f-1</fileid>"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("<lut>l1</lut>"), std::string::npos) << sent[0];
  Answer(5, LastRequestId(), "");

  Send(14, Request("f-1", "42"));
  ASSERT_EQ(m_Core.Downloads().size(), 2u);
  WriteCacheFile(m_Core.Downloads()[1], "hello world");
  Finished(42, 0, "sig-1");
  EXPECT_EQ(ReadFileBytes("Projects\\P\\report.txt"), "hello world") << "placed at once: no local file of it ever moved";
  EXPECT_EQ(Row("f-1").status, IN_SYNC);
  Advance(7300);
  EXPECT_EQ(FileRequests().size(), 1u) << "a file in sync is asked for no more";
}

// A download the drive had no room for is refused and nothing of it is recorded; the server is asked
// for the file again once it fits, and its new download arrives.
TEST_F(DownloadTest, ADownloadRefusedForWantOfRoomIsAskedForAgainOnceItFits) {
  SetFree(CUpdateEngine::kKeepFreeBytes + 5);
  Send(7, Request());
  EXPECT_EQ(Replies(), std::vector<std::string>{"SendReply 4 7 [OUT_OF_DISK_SPACE]"});
  EXPECT_FALSE(Row("f-1").found);
  Advance(31);
  EXPECT_TRUE(FileRequests().empty()) << "11 bytes would still leave less than the reserve";
  SetFree(kPlentyFree);
  Advance(31);
  const std::vector<std::string> sent = FileRequests();
  ASSERT_EQ(sent.size(), 1u);
  for (const char* part : {"cl_sync_req_file", "<fileid>f-1</fileid>", "<lut>l1</lut>", "<size>11</size>",
                           "<timestamp>1700000100</timestamp>"}) {
    EXPECT_NE(sent[0].find(part), std::string::npos) << part << " in " << sent[0];
  }
  Answer(5, LastRequestId(), "");

  Send(8, Request("f-1", "42"));
  ASSERT_EQ(m_Core.Downloads().size(), 1u);
  WriteCacheFile(m_Core.Downloads()[0], "hello world");
  Finished(42, 0, "sig-1");
  EXPECT_EQ(ReadFileBytes("Projects\\P\\report.txt"), "hello world");
  Advance(120);
  EXPECT_EQ(FileRequests().size(), 1u) << "asked for once";
}

// A full volume found again at once: the file is not asked for again within 30 s of the failure, even
// where the volume seems to have room (a quota the free bytes do not show).
TEST_F(DownloadTest, AFileWhoseDownloadFoundNoRoomIsNotAskedForAgainWithinThirtySeconds) {
  Send(13, Request());
  Finished(41, IAmbisync::kDownloadOutOfDiskSpace);
  Advance(29);
  EXPECT_TRUE(FileRequests().empty());
  Advance(31);
  EXPECT_EQ(FileRequests().size(), 1u);
}

TEST_F(DownloadTest, ACompletedDownloadWhoseCopyIsNotInTheCacheCountsAsPlaced) {
  Send(14, Request());
  OnEngine([](CUpdateEngine& engine) {
    const int64_t id = engine.Store()->GetItemByFileId("f-1")->GetId();
    engine.Scheduler().OnFileResponse(id, DOWNLOAD_RESPONSE, os::SUCCESS,
                                      {{"size", "11"}, {"lut", "l1"}, {"completed", "1"}});
  });
  EXPECT_EQ(Row("f-1").status, IN_SYNC);
}

TEST_F(DownloadTest, ACopyLostFromTheCacheIsAskedForAgainAndTheRequestHoldsTwoHours) {
  Send(15, Request());
  Finished(41, 0);  // the host reports success, but no copy reached the cache
  EXPECT_EQ(Row("f-1").status, PENDING_UPDATE);
  for (int step = 0; step < 3; ++step) Advance(5);
  EXPECT_EQ(Row("f-1").status, PENDING_UPDATE) << "the fourth placement miss";
  EXPECT_TRUE(FileRequests().empty());
  Advance(5);
  const SDownloadRow lost = Row("f-1");
  EXPECT_EQ(lost.status, SERVER_DIRTY) << "the fifth placement miss";
  EXPECT_EQ(lost.flags, static_cast<uint32_t>(FLAG_MISSING));

  std::vector<std::string> sent = FileRequests();
  ASSERT_EQ(sent.size(), 1u);
  for (const char* part : {"cl_sync_req_file", "<fileid>f-1</fileid>", "<lut>l1</lut>", "<size>11</size>",
                           "<timestamp>1700000100</timestamp>"}) {
    EXPECT_NE(sent[0].find(part), std::string::npos) << part << " in " << sent[0];
  }
  Answer(5, LastRequestId(), "");
  Advance(3600);
  Reconnect();
  Advance(3599);
  EXPECT_EQ(FileRequests().size(), 1u) << "held for two hours, across a new connection";
  Advance(2);
  EXPECT_EQ(FileRequests().size(), 2u);

  // Any refusal but "EXISTS" is asked again after two minutes.
  Answer(7, LastRequestId(), "NOT_FOUND;no such file");
  Advance(119);
  EXPECT_EQ(FileRequests().size(), 2u);
  Advance(2);
  EXPECT_EQ(FileRequests().size(), 3u);
  // "EXISTS": the server is sending the file already.
  Answer(7, LastRequestId(), "EXISTS;download under way");
  Advance(7199);
  EXPECT_EQ(FileRequests().size(), 3u);
  Advance(2);
  EXPECT_EQ(FileRequests().size(), 4u);
}

TEST_F(DownloadTest, AMissingFileIsRequestedOnlyWithAccessAndWithoutALutItNeverHad) {
  AddMissingFile("view.txt", "f-view", "7", PERM_VIEW);
  EXPECT_TRUE(FileRequests().empty()) << "permission 20 asks for nothing";
  AddMissingFile("nolut.txt", "f-nolut", "", PERM_ACCESS);
  const std::vector<std::string> sent = FileRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("<fileid>f-nolut</fileid>"), std::string::npos) << sent[0];
  EXPECT_EQ(sent[0].find("<lut>"), std::string::npos) << sent[0];
}


// ---- a database whose writes fail with an I/O error on demand

// The default file system of SQLite with one change: while failWrites is set, every write of every
// file fails with SQLITE_IOERR_WRITE. Registered as the default for one test, so the engine's own
// connection uses it.
namespace iofail {

std::atomic<bool> failWrites{false};
sqlite3_vfs* real = nullptr;
sqlite3_vfs vfs;
sqlite3_io_methods methods;

struct SFile {
  sqlite3_file base;
  sqlite3_file* real;  // right behind this header, in the room SQLite gives the file
};

sqlite3_file* Inner(sqlite3_file* file) { return reinterpret_cast<SFile*>(file)->real; }

int Close(sqlite3_file* f) { return Inner(f)->pMethods->xClose(Inner(f)); }
int Read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  return Inner(f)->pMethods->xRead(Inner(f), buffer, amount, offset);
}
int Write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  if (failWrites) return SQLITE_IOERR_WRITE;
  return Inner(f)->pMethods->xWrite(Inner(f), buffer, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Inner(f)->pMethods->xTruncate(Inner(f), size); }
int Sync(sqlite3_file* f, int flags) { return Inner(f)->pMethods->xSync(Inner(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Inner(f)->pMethods->xFileSize(Inner(f), size); }
int Lock(sqlite3_file* f, int level) { return Inner(f)->pMethods->xLock(Inner(f), level); }
int Unlock(sqlite3_file* f, int level) { return Inner(f)->pMethods->xUnlock(Inner(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Inner(f)->pMethods->xCheckReservedLock(Inner(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Inner(f)->pMethods->xFileControl(Inner(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Inner(f)->pMethods->xSectorSize(Inner(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Inner(f)->pMethods->xDeviceCharacteristics(Inner(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Inner(f)->pMethods->xShmMap(Inner(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Inner(f)->pMethods->xShmLock(Inner(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Inner(f)->pMethods->xShmBarrier(Inner(f)); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) { return Inner(f)->pMethods->xShmUnmap(Inner(f), deleteFlag); }
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return Inner(f)->pMethods->xFetch(Inner(f), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return Inner(f)->pMethods->xUnfetch(Inner(f), offset, page);
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  SFile* shim = reinterpret_cast<SFile*>(file);
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  const int result = real->xOpen(real, name, shim->real, flags, outFlags);
  // SQLite closes what has methods, also after a failed open.
  shim->base.pMethods = shim->real->pMethods != nullptr ? &methods : nullptr;
  return result;
}

void Install() {
  real = sqlite3_vfs_find(nullptr);
  vfs = *real;
  vfs.zName = "tarvo-iofail";
  vfs.szOsFile = static_cast<int>(sizeof(SFile)) + real->szOsFile;
  vfs.xOpen = Open;
  methods = sqlite3_io_methods{3,         Close,      Read,       Write,      Truncate, Sync,
                               FileSize,  Lock,       Unlock,     CheckReservedLock,   FileControl,
                               SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier,
                               ShmUnmap,  Fetch,      Unfetch};
  sqlite3_vfs_register(&vfs, 1);
}

void Remove() {
  failWrites = false;
  sqlite3_vfs_unregister(&vfs);
}

}  // namespace iofail

class DownloadIoErrorTest : public DownloadTest {
 protected:
  void SetUp() override {
    iofail::Install();
    DownloadTest::SetUp();
  }
  void TearDown() override {
    DownloadTest::TearDown();
    iofail::Remove();
  }
  size_t LinesStarting(const std::string& start) const {
    size_t count = 0;
    for (const LogCapture::Line& line : m_Log.Lines()) count += line.text.rfind(start, 0) == 0;
    return count;
  }
  size_t LinesHolding(const std::string& part) const {
    size_t count = 0;
    for (const LogCapture::Line& line : m_Log.Lines()) count += line.text.find(part) != std::string::npos;
    return count;
  }
};

TEST_F(DownloadIoErrorTest, AnIoErrorWhileRecordingTheResultIsQueuedAgainAFewDozenTimesThenReported) {
  OnEngine([](CUpdateEngine& engine) { engine.SetRequeuePauseForTests(0); });
  Send(16, Request());
  ASSERT_EQ(m_Core.Downloads().size(), 1u);
  WriteCacheFile(m_Core.Downloads()[0], "hello world");
  iofail::failWrites = true;
  m_Proxy->Post([](CUpdateEngine& engine) { engine.OnDownloadRequestFinished(41, 0, "sig"); });
  // Each try queues the next behind the calls waiting on the engine thread.
  for (int round = 0; round < 500 && LinesHolding("db error (778)") == 0; ++round) OnEngine([](CUpdateEngine&) {});
  iofail::failWrites = false;
  const size_t tries = LinesStarting("Download file request update exception: [778: ");
  // The step that waited for the download counted one retry, each try one more: the 49th try, at retry
  // count 50, passes the error on to the engine.
  EXPECT_EQ(tries, static_cast<size_t>(CDownloadFileRequest::kIoErrorRetries - 1));
  EXPECT_EQ(LinesHolding("db error (778)"), 1u);
  Settle();
  EXPECT_EQ(LinesStarting("Download file request update exception: ["), tries) << "not tried again afterwards";
  EXPECT_EQ(ReadFileBytes("Projects\\P\\report.txt"), "<missing>");
}

}  // namespace
}  // namespace tarvo::sync
