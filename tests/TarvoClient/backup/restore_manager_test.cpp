#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "BackupTestSupport.h"
#include "OtherUser.h"
#include "CommandOutput.h"
#include "Core/ParameterList.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "Core/VolumeManager.h"
#include "WaitUntil.h"
#include "backup/RestoreManager.h"
#include "config/ClientConfiguration.h"
#include "config/PathTools.h"
#include "win_path.h"

using tarvo::test::BackupTest;
using tarvo::test::CommandOutput;
using tarvo::test::ServiceBoard;

namespace {

std::string PosixPathOf(const std::wstring& windowsPath) {
  std::string posix;
  EXPECT_TRUE(platform::MapToPosixPath(windowsPath.c_str(), posix)) << _W2S(windowsPath);
  return posix;
}

std::string Md5Of(const std::string& posix) { return CommandOutput("md5sum < '" + posix + "'").substr(0, 32); }

// The file inbox as the manager meets it: it makes the partial file of a new transfer, checks a continued
// one, and leaves the chunks, the end and the failures to the test, which plays the server's part.
class FakeInbox : public IFileInbox {
 public:
  struct Transfer : CFileInboxTransfer {
    explicit Transfer(const FileInboxRequest& request) : CFileInboxTransfer(request) {}
  };

  bool BeginFileTransfer(const FileInboxRequest& request) override {
    std::lock_guard<std::mutex> guard(lock);
    ++begun;
    if (refuse || request.pNotification == nullptr) return false;
    FileInboxRequest copy = request;
    if (copy.targetPath.empty()) {
      copy.targetPath = MakeTempFileName(L"incoming", L"transfer");
      std::filesystem::create_directories(std::filesystem::path(PosixPathOf(copy.targetPath)).parent_path());
      std::ofstream(PosixPathOf(copy.targetPath), std::ios::binary);
    } else if (copy.startOffset > 0) {
      std::error_code error;
      const auto size = std::filesystem::file_size(PosixPathOf(copy.targetPath), error);
      if (error || size < static_cast<uintmax_t>(copy.startOffset)) return false;
    }
    auto transfer = std::make_unique<Transfer>(copy);
    transfer->m_BytesCopied = copy.startOffset > 0 ? copy.startOffset : 0;
    transfers[copy.contextId] = std::move(transfer);
    return true;
  }
  bool CancelTransfer(int32_t contextId, std::wstring& path) override {
    std::lock_guard<std::mutex> guard(lock);
    auto found = transfers.find(contextId);
    if (found == transfers.end()) return false;
    path = found->second->m_Request.targetPath;
    transfers.erase(found);
    return true;
  }

  Transfer* Find(int32_t contextId) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = transfers.find(contextId);
    return found == transfers.end() ? nullptr : found->second.get();
  }
  // Writes a chunk at the end of what was written and reports it.
  void Write(int32_t contextId, const std::string& bytes) {
    Transfer* transfer = Find(contextId);
    ASSERT_NE(transfer, nullptr);
    std::fstream file(PosixPathOf(transfer->m_Request.targetPath), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(transfer->m_BytesCopied));
    file << bytes;
    file.close();
    transfer->m_BytesCopied += bytes.size();
    transfer->m_Request.pStatusNotification->OnFileTransferProgress(*transfer, static_cast<uint32_t>(bytes.size()));
  }
  // The end of a transfer: the owner's call, then the inbox's own deletion of a new file not kept.
  bool End(int32_t contextId, bool complete) {
    std::unique_ptr<Transfer> transfer;
    {
      std::lock_guard<std::mutex> guard(lock);
      auto found = transfers.find(contextId);
      if (found == transfers.end()) return false;
      transfer = std::move(found->second);
      transfers.erase(found);
    }
    bool keep = false;
    if (complete)
      transfer->m_Request.pNotification->OnFileTransferComplete(*transfer, &keep);
    else
      transfer->m_Request.pNotification->OnFileTransferFailed(*transfer, transfer->m_BytesCopied, &keep);
    if (!keep && transfer->m_Request.startOffset <= 0) std::filesystem::remove(PosixPathOf(transfer->m_Request.targetPath));
    return keep;
  }

  std::mutex lock;
  std::map<int64_t, std::unique_ptr<Transfer>> transfers;
  int begun = 0;
  bool refuse = false;
};

class FakeRestoreServices : public IRestoreServices {
 public:
  void SendRestoreOk(int32_t messageId) override { Add(messageId, L"ok"); }
  void SendRestoreError(const std::wstring& text, int32_t messageId) override { Add(messageId, text); }
  IFileInbox* GetFileInbox() override { return &inbox; }

  // The last answer to the message, or "<none>".
  std::wstring Reply(int32_t messageId) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = replies.find(messageId);
    return found == replies.end() ? L"<none>" : found->second;
  }

  FakeInbox inbox;

 private:
  void Add(int32_t messageId, const std::wstring& text) {
    std::lock_guard<std::mutex> guard(lock);
    replies[messageId] = text;
  }
  std::mutex lock;
  std::map<int32_t, std::wstring> replies;
};

class RestoreManagerTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    board = std::make_unique<ServiceBoard>();
    manager = std::make_unique<CRestoreManager>(nullptr);
    manager->SetRestoreServices(&services);
    manager->Start();
    destination = Win(L"Restored");
  }
  void TearDown() override {
    manager->SetRestoreServices(nullptr);
    manager->OnShutdown();
    manager.reset();
    board.reset();
    BackupTest::TearDown();
  }
  // Opens restore 7 into C:\Restored.
  void Open() {
    std::wstring error;
    ASSERT_TRUE(manager->RestoreStart(7, 1, destination, 1 << 20, 10, error)) << _W2S(error);
  }
  // A srv_req_restore_file for the file below C:\Restored under the message id.
  void RequestFile(int32_t messageId, const std::wstring& relative, int64_t size, int64_t startOffset = 0,
                   const std::wstring& timestamp = L"1700000000123") {
    CParameterList list;
    list.SetString(L"filename", destination + L"\\" + relative);
    list.SetInt64(L"size", size);
    list.SetInt(L"file-id", messageId + 500);
    list.SetString(L"timestamp", timestamp);
    list.SetInt64(L"start-offset", startOffset);
    list.SetInt(L"restore-id", 7);
    list.SetString(L"resume", startOffset > 0 ? L"true" : L"false");
    manager->RestoreFile(&services, list.ToXml(), messageId);
  }
  void RequestFolder(int32_t messageId, const std::wstring& name) {
    CParameterList list;
    list.SetString(L"name", name);
    list.SetInt(L"restore-id", 7);
    list.SetInt64(L"timestamp", 1600000000);
    manager->RestoreFolder(&services, list.ToXml(), messageId);
  }

  std::unique_ptr<ServiceBoard> board;
  FakeRestoreServices services;
  std::unique_ptr<CRestoreManager> manager;
  std::wstring destination;
};

TEST(RestorePathTest, ServerPathsAreSanitisedComponentByComponent) {
  const struct {
    const wchar_t* path;
    bool isFile;
    const wchar_t* safe;
  } cases[] = {
      {L"C:\\R\\con", true, L"C:\\R\\_con"},
      {L"C:\\R\\CoN", true, L"C:\\R\\_CoN"},
      {L"C:\\R\\ a:b ", true, L"C:\\R\\_a_b_"},
      {L"C:\\R\\LPT1.txt", true, L"C:\\R\\LPT1.txt"},
      {L"C:\\R\\clock$", true, L"C:\\R\\_clock$"},
      {L"C:\\R\\a|b\\c?*.txt", true, L"C:\\R\\a_b\\c__.txt"},
      {L"C:\\R\\x<y\t>", false, L"C:\\R\\x_y__"},
      {L"C:\\R\\nul\\", false, L"C:\\R\\_nul\\"},
      {L"C:\\R\\..\\x.txt", true, L"C:\\R\\..\\x.txt"},  // kept here, refused by the confinement
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeRestorePath(c.path, c.isFile), c.safe) << _W2S(c.path);
}

TEST(RestorePathTest, OnlyPlainPathsBelowTheDestinationAreConfined) {
  const struct {
    const wchar_t* destination;
    const wchar_t* path;
    bool isFile;
    bool confined;
  } cases[] = {
      {L"C:\\R", L"C:\\R\\a.txt", true, true},
      {L"C:\\R\\", L"c:\\r\\sub\\A.txt", true, true},
      {L"C:\\R", L"C:\\R\\..\\a.txt", true, false},
      {L"C:\\R", L"C:\\R\\.\\a.txt", true, false},
      {L"C:\\R", L"C:\\Rx\\a.txt", true, false},
      {L"C:\\R", L"D:\\R\\a.txt", true, false},
      {L"C:\\R", L"C:\\R\\a.txt:secret", true, false},
      {L"C:\\R", L"C:\\R", true, false},
      {L"C:\\R", L"C:\\R", false, true},
      {L"C:\\R\\..\\Windows", L"C:\\Windows\\a.txt", true, false},
      {L"", L"C:\\R", false, true},
      {L"", L"\\\\server\\share\\R", false, true},
      {L"", L"\\\\?\\C:\\R", false, false},
      {L"", L"\\\\.\\PhysicalDrive0", false, false},
      {L"", L"R\\relative", false, false},
      {L"", L"", false, false},
      // "/" separates to the file functions: a ".." behind one leaves the destination.
      {L"C:\\R", L"C:\\R\\a/../../x", true, false},
      {L"C:\\R", L"C:\\R\\a/b", true, false},
      {L"C:\\R", L"C:\\R\\....", true, false},  // the name's trailing dots drop: the folder itself
      {L"C:\\R", L"C:\\R\\. .\\x", true, false},
      {L"", L"C:/R", false, false},
      // A share root names its server and its share.
      {L"", L"\\\\", false, false},
      {L"", L"\\\\\\", false, false},
      {L"", L"\\\\\\\\", false, false},
      {L"", L"\\\\server", false, false},
      {L"", L"\\\\server\\", false, false},
      {L"", L"\\\\\\share\\R", false, false},
      {L"", L"\\\\server\\\\R", false, false},
      {L"", L"\\\\server/share\\R", false, false},
      {L"\\\\server\\share", L"\\\\SERVER\\share\\R\\a.txt", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsRestorePathConfined(c.destination, c.path, c.isFile), c.confined)
        << _W2S(c.destination) << " / " << _W2S(c.path);
}

// Server paths made of the characters that matter to paths, many of them: sanitising twice gives what
// sanitising once gave, and a path found confined resolves (as the file functions resolve it, "/" and
// ".." included) to a place inside the destination.
TEST(RestorePathTest, SanitisingIsIdempotentAndConfinedPathsResolveInside) {
  const wchar_t alphabet[] = L"\\\\//..:: aC?*|\x01";
  const std::wstring destination = L"C:\\R";
  const std::wstring prefixes[] = {L"", L"C:\\R\\", L"C:\\R", L"\\\\", L"\\\\s\\h\\", L"C:"};
  wchar_t full[4096];
  wchar_t base[4096];
  ASSERT_GT(GetFullPathNameW(destination.c_str(), 4096, base, nullptr), 0u);
  const std::wstring inside = std::wstring(base) + L"\\";
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 6000; ++round) {
    std::wstring path = prefixes[(next() >> 16) % std::size(prefixes)];
    const size_t length = (next() >> 16) % 10;
    for (size_t i = 0; i < length; ++i) path += alphabet[(next() >> 16) % (std::size(alphabet) - 1)];
    for (bool isFile : {false, true}) {
      const std::wstring once = SanitizeRestorePath(path, isFile);
      ASSERT_EQ(SanitizeRestorePath(once, isFile), once) << _W2S(path) << " as " << (isFile ? "file" : "folder");
      if (!IsRestorePathConfined(destination, once, isFile)) continue;
      ASSERT_GT(GetFullPathNameW(once.c_str(), 4096, full, nullptr), 0u) << _W2S(once);
      const std::wstring resolved = std::wstring(full) + L"\\";
      ASSERT_TRUE(EqualsNoCase(resolved.substr(0, inside.size()), inside) && (!isFile || resolved.size() > inside.size()))
          << _W2S(path) << " sanitised to " << _W2S(once) << " resolves to " << _W2S(resolved);
    }
  }
}

// Another user who can write the folder above a restore's destination makes the destination, or a
// folder on its way, a link to a folder elsewhere: the restore and its files and folders are refused
// and nothing reaches the link's target.
TEST_F(RestoreManagerTest, ALinkAtOrAboveTheDestinationIsRefused) {
  if (!tarvo::test::CanActAsOtherUser()) GTEST_SKIP() << "needs root and setpriv";
  MakeFolder("Shared");
  MakeFolder("Outside");
  tarvo::test::GiveFolderToNobody(Posix("Shared"), Box().Root());
  ASSERT_EQ(tarvo::test::RunAsNobody("cd '" + Posix("Shared") + "' && ln -s '" + Posix("Outside") +
                                     "' linkdest && ln -s '" + Posix("Outside") + "' up"),
            0);
  std::wstring error;
  EXPECT_FALSE(manager->RestoreStart(7, 1, Win(L"Shared\\linkdest"), 100, 1, error));
  EXPECT_EQ(error, L"3:Err_InvalidPath");
  EXPECT_FALSE(manager->RestoreStart(7, 1, Win(L"Shared\\up\\dest"), 100, 1, error));
  EXPECT_EQ(error, L"3:Err_InvalidPath");
  std::map<std::wstring, std::wstring> values;
  EXPECT_FALSE(manager->QueryRestore(Win(L"Shared\\up\\new"), 100, values, error));
  EXPECT_EQ(error, L"3:Err_InvalidPath");

  // The destination made a link once the restore has begun: its files and folders are refused.
  destination = Win(L"Shared\\dest");
  Open();
  ASSERT_EQ(tarvo::test::RunAsNobody("ln -s '" + Posix("Outside") + "' '" + Posix("Shared/dest") + "'"), 0);
  RequestFolder(40, destination + L"\\Photos");
  EXPECT_EQ(services.Reply(40), L"3:Err_InvalidPath");
  RequestFile(41, L"a.txt", 3);
  EXPECT_EQ(services.Reply(41), L"3:Err_InvalidPath");
  EXPECT_TRUE(std::filesystem::is_empty(Posix("Outside")));
}

TEST_F(RestoreManagerTest, AQueryChoosesADatedFolderAndChecksRoomAndExistence) {
  uint64_t freeBytes = 1ull << 40;
  bool readable = true;
  std::wstring askedRoot;
  manager->SetFreeSpaceSourceForTests([&](const std::wstring& root, uint64_t& bytes) {
    askedRoot = root;
    bytes = freeBytes;
    return readable;
  });
  std::map<std::wstring, std::wstring> values;
  std::wstring error;
  SYSTEMTIME before;
  GetLocalTime(&before);
  ASSERT_TRUE(manager->QueryRestore(L"?", 1000, values, error)) << _W2S(error);
  const std::wstring chosen = values[L"destination-folder"];
  const std::wstring base = g_ServiceSettings()->GetRestoreFolder();
  ASSERT_FALSE(base.empty());
  ASSERT_EQ(chosen.rfind(base, 0), 0u) << _W2S(chosen);
  const std::wstring date = chosen.substr(base.size());
  std::wsmatch parts;
  ASSERT_TRUE(std::regex_match(date, parts, std::wregex(L"(\\d\\d)\\.(\\d\\d)\\.(\\d\\d) \\d\\d\\.\\d\\d\\.\\d\\d\\\\")))
      << _W2S(date);
  EXPECT_EQ(std::stoi(parts[1].str()), before.wMonth);
  EXPECT_EQ(std::stoi(parts[2].str()), before.wDay);
  EXPECT_EQ(std::stoi(parts[3].str()), before.wYear % 100);
  EXPECT_EQ(askedRoot, CSplitPath(chosen).GetDrive() + L"\\");

  // 1,000 bytes need 513,000 free: exactly that much is too little.
  values.clear();
  freeBytes = 513000;
  EXPECT_FALSE(manager->QueryRestore(Win(L"New"), 1000, values, error));
  EXPECT_EQ(error, L"4:Err_OutOfDisk");
  EXPECT_TRUE(values.empty());
  freeBytes = 513001;
  EXPECT_TRUE(manager->QueryRestore(Win(L"New"), 1000, values, error));
  EXPECT_EQ(askedRoot, L"C:\\");
  readable = false;  // a free space that cannot be read is no room
  EXPECT_FALSE(manager->QueryRestore(Win(L"New"), 1000, values, error));
  EXPECT_EQ(error, L"4:Err_OutOfDisk");
  readable = true;

  MakeFolder("Existing");
  EXPECT_FALSE(manager->QueryRestore(Win(L"Existing"), 1000, values, error));
  EXPECT_EQ(error, L"2:Err_FolderExists");
  EXPECT_FALSE(manager->QueryRestore(Win(L"New\\..\\Existing"), 1000, values, error));
  EXPECT_EQ(error, L"3:Err_InvalidPath");
}

TEST_F(RestoreManagerTest, RestoresOpenEndAndCancelWithTheirErrorTexts) {
  std::wstring error;
  EXPECT_FALSE(manager->RestoreStart(7, 1, destination, 1000, 0, error));
  EXPECT_EQ(error, L"8:Err_InvalidRequest");
  EXPECT_FALSE(manager->RestoreStart(7, 1, destination, 0, 3, error));
  EXPECT_EQ(error, L"8:Err_InvalidRequest");
  RequestFile(10, L"a.txt", 5);
  EXPECT_EQ(services.Reply(10), L"");  // no such restore: the refusal carries no text
  EXPECT_TRUE(manager->RestoreResume(8, 2, Win(L"Other"), 0, 0, 0, 0, error));  // a resume may carry zeros
  EXPECT_FALSE(manager->RestoreEnd(9, 0, error));
  EXPECT_EQ(error, L"8:Err_InvalidRequest");

  Open();
  auto opened = board->Posted(L"notify.restore_open_dialog");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].GetInt(L"restoreID"), 7);
  EXPECT_EQ(opened[1].GetString(L"path"), destination);
  ASSERT_EQ(board->Posted(L"notify.restore_close_dialog").size(), 1u);

  RequestFile(11, L"a.txt", 5);
  ASSERT_NE(services.inbox.Find(11), nullptr);
  EXPECT_EQ(services.Reply(11), L"<none>");  // waits for the download

  // The user cancels on the interactive agent: the open request and every later one are refused.
  board->board.NotifyRestoreUserCancel(7);
  ASSERT_TRUE(tarvo::test::WaitUntil([&] { return services.Reply(11) != L"<none>"; }, std::chrono::seconds(10),
                                     "the cancelled request's answer"));
  EXPECT_EQ(services.Reply(11), L"9:Err_CancelledByUser");
  RequestFile(12, L"b.txt", 5);
  EXPECT_EQ(services.Reply(12), L"9:Err_CancelledByUser");

  ASSERT_TRUE(manager->RestoreEnd(7, 2, error));
  auto cancelled = board->Posted(L"notify.restore_cancelled");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].GetString(L"restoreName"), L"Restored");
  EXPECT_EQ(cancelled[0].GetInt(L"filesRequested"), 10);
  RequestFile(13, L"c.txt", 5);
  EXPECT_EQ(services.Reply(13), L"");  // ended: no longer in the table
}

TEST_F(RestoreManagerTest, ADownloadLandsBelowTheDestinationWithItsBytesAndDate) {
  Open();
  const std::string first(70000, 'x');
  const std::string second = "the end of the file\n";
  RequestFile(20, L"sub\\data.bin", static_cast<int64_t>(first.size() + second.size()));
  services.inbox.Write(20, first);
  services.inbox.Write(20, second);
  RestoreFileEntry active;
  ASSERT_TRUE(manager->GetTable().GetTransfer(20, active));
  EXPECT_EQ(active.bytesTransferred, static_cast<int64_t>(first.size() + second.size()));
  EXPECT_TRUE(services.inbox.End(20, true));
  EXPECT_EQ(services.Reply(20), L"ok");

  WriteFileBytes("expected.bin", first + second);
  EXPECT_EQ(Md5Of(Posix("Restored/sub/data.bin")), Md5Of(Posix("expected.bin")));
  struct stat info {};
  ASSERT_EQ(::stat(Posix("Restored/sub/data.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1700000000);

  manager->OnMaintenanceTimer();
  auto records = board->Posted(L"RestoreRecord");
  ASSERT_FALSE(records.empty());

  // An existing file is never replaced: the download is refused and the file keeps its bytes.
  WriteFileBytes("Restored/mine.txt", "mine");
  RequestFile(21, L"mine.txt", 5);
  services.inbox.Write(21, "other");
  EXPECT_FALSE(services.inbox.End(21, true));
  EXPECT_EQ(services.Reply(21), L"10:Err_FileBusy");
  EXPECT_EQ(ReadFileBytes("Restored/mine.txt"), "mine");
}

TEST_F(RestoreManagerTest, NothingIsWrittenOutsideTheDestination) {
  Open();
  MakeFolder("Restored");
  MakeFolder("Outside");
  std::filesystem::create_directory_symlink(Posix("Outside"), Posix("Restored/link"));

  RequestFile(30, L"..\\escaped.txt", 5);
  EXPECT_EQ(services.Reply(30), L"3:Err_InvalidPath");
  RequestFile(31, L"link\\through.txt", 5);
  EXPECT_EQ(services.Reply(31), L"3:Err_InvalidPath");
  RequestFolder(32, destination + L"\\..\\Evil");
  EXPECT_EQ(services.Reply(32), L"3:Err_InvalidPath");
  RequestFolder(33, destination + L"\\link\\Inside");
  EXPECT_EQ(services.Reply(33), L"3:Err_InvalidPath");
  EXPECT_EQ(services.inbox.begun, 0);
  EXPECT_FALSE(std::filesystem::exists(Posix("Evil")));
  EXPECT_TRUE(std::filesystem::is_empty(Posix("Outside")));

  // A link planted while the file downloads is not followed either.
  RequestFile(34, L"later\\f.txt", 3);
  services.inbox.Write(34, "abc");
  std::filesystem::create_directory_symlink(Posix("Outside"), Posix("Restored/later"));
  services.inbox.End(34, true);
  EXPECT_EQ(services.Reply(34), L"10:Err_FileBusy");
  EXPECT_TRUE(std::filesystem::is_empty(Posix("Outside")));

  // A folder of the restore is made, with its date.
  RequestFolder(35, destination + L"\\Photos");
  EXPECT_EQ(services.Reply(35), L"ok");
  EXPECT_TRUE(std::filesystem::is_directory(Posix("Restored/Photos")));
  CRestoreRecord record;
  manager->GetTable().CancelRestore(7, record);
  EXPECT_EQ(record.completedFolders, 1);
}

TEST_F(RestoreManagerTest, ADownloadThatGoesWrongIsAnsweredAndCanBeAskedForAgain) {
  Open();
  // More bytes on disk than the inbox counted: refused, the file left where the inbox wrote it.
  RequestFile(40, L"a.txt", 4);
  services.inbox.Write(40, "abcd");
  const std::wstring written = services.inbox.Find(40)->m_Request.targetPath;
  std::ofstream(PosixPathOf(written), std::ios::app) << "extra";
  EXPECT_TRUE(services.inbox.End(40, true));
  EXPECT_EQ(services.Reply(40), L"8:Err_InvalidRequest");
  EXPECT_TRUE(std::filesystem::exists(PosixPathOf(written)));

  // The server asks again: the file is no longer held by the failed request. A date too short to hold
  // milliseconds leaves the file's own date.
  RequestFile(41, L"a.txt", 4, 0, L"12");
  services.inbox.Write(41, "abcd");
  services.inbox.End(41, true);
  EXPECT_EQ(services.Reply(41), L"ok");
  EXPECT_EQ(ReadFileBytes("Restored/a.txt"), "abcd");

  // The downloaded file cannot be read: an I/O error, and the file counts as failed.
  RequestFile(42, L"b.txt", 4);
  services.inbox.Write(42, "abcd");
  std::filesystem::remove(PosixPathOf(services.inbox.Find(42)->m_Request.targetPath));
  services.inbox.End(42, true);
  EXPECT_EQ(services.Reply(42), L"6:Err_IOError");

  // The destination's volume is offline.
  RequestFile(43, L"c.txt", 4);
  services.inbox.Write(43, "abcd");
  CVolumeManager::Instance().SetVolumeState(L"C:\\", CVolumeManager::vs_offline);
  services.inbox.End(43, true);
  CVolumeManager::Instance().SetVolumeState(L"C:\\", CVolumeManager::vs_online);
  EXPECT_EQ(services.Reply(43), L"6:Err_IOError");
  EXPECT_FALSE(std::filesystem::exists(Posix("Restored/c.txt")));

  // The inbox cannot take the download.
  services.inbox.refuse = true;
  RequestFile(44, L"d.txt", 4);
  EXPECT_EQ(services.Reply(44), L"8:Err_InvalidRequest");

  CRestoreRecord record;
  manager->GetTable().CancelRestore(7, record);
  EXPECT_EQ(record.failedFiles, 3);
  EXPECT_EQ(record.currentFiles, 1);
  EXPECT_TRUE(record.activeFiles.empty());
}

TEST_F(RestoreManagerTest, ABrokenDownloadIsKeptAndResumedToTheWholeFile) {
  manager->Activate();
  Open();
  const std::string whole = "0123456789abcdefghij";
  const std::wstring file = destination + L"\\big.bin";
  RequestFile(50, L"big.bin", static_cast<int64_t>(whole.size()));
  services.inbox.Write(50, whole.substr(0, 8));

  // The connection is lost mid-download: the partial file goes into the cache under its destination.
  manager->Deactivate();
  EXPECT_EQ(board->Posted(L"notify.restore_shutdown").size(), 1u);
  EXPECT_EQ(services.Reply(50), L"<none>");
  bool exists = false;
  int64_t bytes = 0;
  ASSERT_TRUE(manager->QueryFileStatus(file, exists, bytes));
  EXPECT_TRUE(exists);
  EXPECT_EQ(bytes, 8);
  ASSERT_TRUE(manager->QueryFileStatus(destination + L"\\unknown.bin", exists, bytes));
  EXPECT_FALSE(exists);

  // The state file saved at the tick carries the kept file to the next run.
  manager->OnMaintenanceTimer();
  EXPECT_TRUE(LoggedText("Saving restore data"));
  std::ofstream(PosixPathOf(CRestoreCache::GetRestoreFolder()) + "/1600000000_stray.transfer") << "stray";
  manager->SetRestoreServices(nullptr);
  manager->OnShutdown();
  manager.reset();
  manager = std::make_unique<CRestoreManager>(nullptr);
  manager->SetRestoreServices(&services);
  manager->Start();
  manager->Activate();
  EXPECT_TRUE(manager->GetCache().HasAsset(file));
  EXPECT_FALSE(std::filesystem::exists(PosixPathOf(CRestoreCache::GetRestoreFolder()) + "/1600000000_stray.transfer"));

  // The server opens the restore again and asks for the rest: a failed start keeps the part for later.
  std::wstring error;
  ASSERT_TRUE(manager->RestoreResume(7, 3, destination, 1 << 20, 10, 0, 0, error));
  services.inbox.refuse = true;
  RequestFile(51, L"big.bin", static_cast<int64_t>(whole.size()), 8);
  EXPECT_EQ(services.Reply(51), L"7:Err_FileDoesntExist");
  RestoreFileEntry entry;
  EXPECT_FALSE(manager->GetTable().GetTransfer(51, entry));
  EXPECT_TRUE(manager->GetCache().HasAsset(file));
  services.inbox.refuse = false;

  RequestFile(52, L"big.bin", static_cast<int64_t>(whole.size()), 8);
  FakeInbox::Transfer* resumed = services.inbox.Find(52);
  ASSERT_NE(resumed, nullptr);
  EXPECT_EQ(resumed->m_Request.startOffset, 8);
  EXPECT_FALSE(manager->GetCache().HasAsset(file));
  ASSERT_TRUE(manager->GetTable().GetTransfer(52, entry));
  EXPECT_EQ(entry.bytesTransferred, 8);  // the part on disk counts
  services.inbox.Write(52, whole.substr(8));
  services.inbox.End(52, true);
  EXPECT_EQ(services.Reply(52), L"ok");
  WriteFileBytes("whole.bin", whole);
  EXPECT_EQ(Md5Of(Posix("Restored/big.bin")), Md5Of(Posix("whole.bin")));
}

// A reconnect at once after the connection was lost (before any tick) reads the state file again: the
// part kept at the loss is in it, and stays on disk.
TEST_F(RestoreManagerTest, AQuickReconnectKeepsThePartOfTheBrokenDownload) {
  manager->Activate();
  Open();
  const std::wstring file = destination + L"\\part.bin";
  RequestFile(80, L"part.bin", 80000);
  services.inbox.Write(80, std::string(50000, 'p'));
  manager->Deactivate();
  manager->Activate();
  bool exists = false;
  int64_t bytes = 0;
  ASSERT_TRUE(manager->QueryFileStatus(file, exists, bytes));
  EXPECT_TRUE(exists);
  EXPECT_EQ(bytes, 50000);
  FolderBrowser::FileInfo kept;
  ASSERT_TRUE(manager->GetCache().GetAssetInfo(file, kept));
  EXPECT_EQ(std::filesystem::file_size(PosixPathOf(_S2W(kept.path))), 50000u);
}

TEST_F(RestoreManagerTest, AResumeBeyondTheKeptPartIsRefusedAndTheKeptPartDropped) {
  manager->Activate();
  Open();
  RequestFile(60, L"f.bin", 10);
  services.inbox.Write(60, "12345");
  services.inbox.End(60, false);  // the inbox gives the transfer up: the part is kept
  FolderBrowser::FileInfo kept;
  ASSERT_TRUE(manager->GetCache().GetAssetInfo(destination + L"\\f.bin", kept));
  EXPECT_EQ(kept.size, 5u);

  RequestFile(61, L"f.bin", 10, 6);
  EXPECT_EQ(services.Reply(61), L"7:Err_FileDoesntExist");
  EXPECT_FALSE(manager->GetCache().HasAsset(destination + L"\\f.bin"));
  EXPECT_FALSE(std::filesystem::exists(PosixPathOf(_S2W(kept.path))));
  RequestFile(62, L"f.bin", 10, 5);  // nothing kept any more
  EXPECT_EQ(services.Reply(62), L"7:Err_FileDoesntExist");
}

TEST_F(RestoreManagerTest, AWithdrawnFamilyIsNoLongerAnswered) {
  Open();
  RequestFile(70, L"late.txt", 4);
  services.inbox.Write(70, "late");
  // The family stops while the download is still open; its end must not reach the family that went.
  manager->SetRestoreServices(nullptr);
  services.inbox.End(70, true);
  EXPECT_EQ(services.Reply(70), L"<none>");
  EXPECT_EQ(ReadFileBytes("Restored/late.txt"), "late");
}

}  // namespace
