// The file inbox: chunks as the server lays them out (a 12-byte big-endian header and the data) written
// into the owners' files, the checks at the end against the system's md5sum, continued files with their
// resume history, and the ways a transfer fails (a write error, a vanished file, a second transfer under
// one file id, the lost connection), each told to the owner once; only files a transfer made are removed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../config/ConfigTestSupport.h"
#include "ServicesTestSupport.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "WaitUntil.h"
#include "config/TarvoClientSettings.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "services/FileInbox.h"
#include "win_error.h"
#include "win_sync.h"

namespace tarvo::test {
namespace {

// An owner that records how each of its transfers ended.
class RecordingOwner : public IFileInboxNotification, public IFileInboxStatusNotification {
 public:
  struct End {
    bool complete = false;
    std::wstring path;
    uint64_t bytes = 0;
    std::string content;  // the target file's bytes at the callback
    DWORD writeError = 0;
  };

  // The test may go on (and end) once an end is recorded: nothing of the owner is used after it.
  void OnFileTransferComplete(CFileInboxTransfer& transfer, bool* keepFile) override {
    *keepFile = keep;
    Record(transfer, true, transfer.m_BytesCopied);
  }
  void OnFileTransferFailed(CFileInboxTransfer& transfer, uint64_t bytesReceived, bool* keepFile) override {
    *keepFile = keep;
    Record(transfer, false, bytesReceived);
  }
  void OnFileTransferProgress(CFileInboxTransfer&, uint32_t bytesWritten) override { progress += bytesWritten; }

  // Waits (generously) for the count of ends.
  bool WaitForEnds(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return ends.size() >= count; });
  }
  std::vector<End> Ends() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return ends;
  }

  bool keep = false;
  uint64_t progress = 0;  // written under the inbox lock

 private:
  void Record(CFileInboxTransfer& transfer, bool complete, uint64_t bytes) {
    End end{complete, transfer.m_Request.targetPath, bytes, "", transfer.m_WriteError};
    // Read through the layer: the path may lie in the data folder as well as on C:.
    HANDLE file = OpenFileForRead(end.path, 0);
    if (file != INVALID_HANDLE_VALUE) {
      char buffer[65536];
      DWORD read = 0;
      while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) end.content.append(buffer, read);
      CloseHandle(file);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ends.push_back(end);
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<End> ends;
};

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

class FileInboxTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    m_settings = std::make_unique<TarvoClientSettings>(false);
    m_settings->Init();
    m_queue = std::make_unique<CGlobalRequestQueue>(2);
    m_queue->Start();
    inbox = std::make_shared<CFileInboxReceiver>();
  }
  void TearDown() override {
    platform::test::ClearFaults();
    inbox.reset();
    m_queue->OnShutdown();
    m_queue.reset();
    m_settings.reset();
    ConfigTest::TearDown();
  }

  FileInboxRequest Request(const std::wstring& name, int64_t fileId, RecordingOwner& owner) {
    FileInboxRequest request;
    request.targetPath = name.empty() ? name : Win(name);
    request.contextId = fileId + 1000;
    request.fileId = fileId;
    request.historyKey = request.targetPath;
    request.pNotification = &owner;
    request.pStatusNotification = &owner;
    return request;
  }
  // The data in chunks of the size, then the empty chunk, through the message handler: the transfer is
  // finished on the global queue. With finishHere the empty chunk is deposited without that request and
  // the test's own timer pass finishes the transfer, so that all is done (the file kept or deleted) on
  // return.
  void Send(uint32_t fileId, const std::string& data, size_t chunkSize, bool finishHere = false) {
    uint32_t chunkId = 0;
    for (size_t at = 0; at < data.size(); at += chunkSize)
      inbox->HandleChunkMessage(ChunkMessage(fileId, ++chunkId, data.substr(at, chunkSize)));
    if (!finishHere) {
      inbox->HandleChunkMessage(ChunkMessage(fileId, ++chunkId, ""));
      return;
    }
    ASSERT_TRUE(inbox->DepositChunk(fileId, ++chunkId, 0, nullptr));
    inbox->OnTimer();
  }
  // The MD5 of a sandbox file as md5sum gives it.
  std::string ToolMd5(const std::string& relative) {
    FILE* pipe = popen(("md5sum '" + Posix(relative) + "'").c_str(), "r");
    char text[64] = {0};
    if (pipe) {
      if (!fgets(text, sizeof(text), pipe)) text[0] = 0;
      pclose(pipe);
    }
    return std::string(text).substr(0, 32);
  }
  bool Exists(const std::string& relative) { return std::filesystem::exists(Posix(relative)); }

  std::shared_ptr<CFileInboxReceiver> inbox;

 private:
  std::unique_ptr<TarvoClientSettings> m_settings;
  std::unique_ptr<CGlobalRequestQueue> m_queue;
};

TEST_F(FileInboxTest, TheChunksMakeTheFileAndTheEmptyChunkHandsItVerifiedToItsOwnerAtOnce) {
  const std::string data = RandomBytes(200'000, 1);
  WriteFileBytes("source.bin", data);
  RecordingOwner owner;
  owner.keep = true;
  FileInboxRequest request = Request(L"in\\file.bin", 7, owner);
  std::filesystem::create_directories(Posix("in"));
  request.expectedMd5 = _S2W(ToolMd5("source.bin"));
  request.expectedSize = static_cast<int64_t>(data.size());
  request.timestamp = 1'600'000'000;
  ASSERT_TRUE(inbox->BeginFileTransfer(request));
  EXPECT_TRUE(Logged("Begin File Tranfer OK: ContextId=1007 FileId=7"));

  Send(7, data, 65536);  // no timer pass: the empty chunk's request on the global queue finishes it
  ASSERT_TRUE(owner.WaitForEnds(1));
  const RecordingOwner::End end = owner.Ends()[0];
  EXPECT_TRUE(end.complete);
  EXPECT_EQ(end.path, Win(L"in\\file.bin"));
  EXPECT_EQ(end.bytes, data.size());
  EXPECT_EQ(owner.progress, data.size());
  EXPECT_EQ(ReadFileBytes("in\\file.bin"), data);
  EXPECT_EQ(ToolMd5("in/file.bin"), ToolMd5("source.bin"));
  EXPECT_EQ(std::filesystem::last_write_time(Posix("in/file.bin")).time_since_epoch(),
            std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'600'000'000)))
                .time_since_epoch());
  EXPECT_EQ(inbox->GetTransferCount(), 0u);
  // Nothing is answered for a chunk: the inbox has no way to the server at all.
  EXPECT_FALSE(Logged("Incoming Chunk lost"));
}

// The file's folder is swapped for a link to another folder holding a file of the same name while the
// file arrives: the dates set at its end change nothing there, and reach the file that arrived.
TEST_F(FileInboxTest, AFolderSwappedForALinkMidTransferGetsNoDatesSetThere) {
  RecordingOwner owner;
  owner.keep = true;
  FileInboxRequest request = Request(L"in\\file.bin", 8, owner);
  std::filesystem::create_directories(Posix("in"));
  WriteFileBytes("other/file.bin", "other");
  const auto otherTime = std::filesystem::last_write_time(Posix("other/file.bin"));
  request.timestamp = 1'600'000'000;
  ASSERT_TRUE(inbox->BeginFileTransfer(request));
  ASSERT_TRUE(inbox->DepositChunk(8, 1, 4, reinterpret_cast<const BYTE*>("data")));
  std::filesystem::rename(Posix("in"), Posix("in.real"));
  std::filesystem::create_directory_symlink(Posix("other"), Posix("in"));
  ASSERT_TRUE(inbox->DepositChunk(8, 2, 0, nullptr));
  inbox->OnTimer();
  ASSERT_EQ(owner.Ends().size(), 1u);
  EXPECT_EQ(std::filesystem::last_write_time(Posix("other/file.bin")), otherTime);
  EXPECT_EQ(ReadFileBytes("other/file.bin"), "other");
  EXPECT_EQ(ReadFileBytes("in.real/file.bin"), "data");
  EXPECT_EQ(std::filesystem::last_write_time(Posix("in.real/file.bin")).time_since_epoch(),
            std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'600'000'000)))
                .time_since_epoch());
}

struct EndCase {
  const char* name;
  std::wstring md5;  // "" / "null" / "right" / "RIGHT" (upper case) / a wrong digest
  int64_t size;      // -1 none, 0 none, 1 right, 2 wrong
  bool keep;
  bool complete;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class FileInboxEndTest : public FileInboxTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FileInboxEndTest, TheFinishedFileIsJudgedByItsMd5AndSizeAndKeptOnlyWhenAsked) {
  const EndCase& c = GetParam();
  const std::string data = RandomBytes(3000, 2);
  WriteFileBytes("source.bin", data);
  std::string right = ToolMd5("source.bin");
  RecordingOwner owner;
  owner.keep = c.keep;
  FileInboxRequest request = Request(L"got.bin", 11, owner);
  if (c.md5 == L"right") {
    request.expectedMd5 = _S2W(right);
  } else if (c.md5 == L"RIGHT") {
    for (char& ch : right) ch = static_cast<char>(toupper(ch));
    request.expectedMd5 = _S2W(right);
  } else {
    request.expectedMd5 = c.md5;
  }
  request.expectedSize = c.size == 1 ? 3000 : c.size == 2 ? 2999 : c.size;
  ASSERT_TRUE(inbox->BeginFileTransfer(request));
  Send(11, data, 1000, true);
  ASSERT_EQ(owner.Ends().size(), 1u);
  const RecordingOwner::End end = owner.Ends()[0];
  EXPECT_EQ(end.complete, c.complete);
  EXPECT_EQ(end.content, data) << "the owner sees the whole file in its callback";
  EXPECT_EQ(Exists("got.bin"), c.keep);
  if (c.md5 == L"RIGHT") {
    EXPECT_TRUE(Logged("expected md5 = '" + right + "'"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileInboxEndTest,
    ::testing::Values(EndCase{"NullMd5NoSize", L"null", -1, true, true}, EndCase{"EmptyMd5ZeroSize", L"", 0, false, true},
                      EndCase{"RightMd5RightSize", L"right", 1, true, true},
                      EndCase{"UpperCaseMd5", L"RIGHT", -1, true, false},
                      EndCase{"WrongMd5", L"0123456789abcdef0123456789abcdef", -1, false, false},
                      EndCase{"WrongSize", L"right", 2, false, false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(FileInboxTest, AMalformedOrUnknownChunkChangesNothing) {
  RecordingOwner owner;
  ASSERT_TRUE(inbox->BeginFileTransfer(Request(L"f.bin", 5, owner)));
  // Shorter than the header: ignored.
  CTarvoMessage shortOne(srv_post_file_chunk);
  shortOne.SetPayload("\0\0\0\5\0\0", 6, false);
  inbox->HandleChunkMessage(shortOne);
  // The size says one byte more (and one less) than the data: reported, dropped.
  inbox->HandleChunkMessage(ChunkMessage(5, 1, "abc", 1));
  inbox->HandleChunkMessage(ChunkMessage(5, 2, "abc", -1));
  EXPECT_EQ(CountLogged("Check Failed: \"chunkSize == remaining payload\""), 2u);
  // An id no transfer has: logged as lost.
  EXPECT_FALSE(inbox->DepositChunk(6, 3, 3, reinterpret_cast<const BYTE*>("xyz")));
  EXPECT_TRUE(Logged("Incoming Chunk lost: fileid=6, chunkID=3, chunkSize=3"));
  inbox->HandleChunkMessage(ChunkMessage(5, 4, "ok"));
  inbox->OnTimer();
  EXPECT_TRUE(owner.Ends().empty());
  inbox->HandleChunkMessage(ChunkMessage(5, 5, ""));
  ASSERT_TRUE(owner.WaitForEnds(1));
  EXPECT_EQ(owner.Ends()[0].content, "ok");
}

TEST_F(FileInboxTest, AFileIdAbove31BitsIsMatchedWhetherTheOwnerReadItSignedOrUnsigned) {
  RecordingOwner unsignedOwner, signedOwner, tooLarge;
  unsignedOwner.keep = signedOwner.keep = true;
  ASSERT_TRUE(inbox->BeginFileTransfer(Request(L"u.bin", 3'000'000'000LL, unsignedOwner)));
  ASSERT_TRUE(inbox->BeginFileTransfer(Request(L"s.bin", static_cast<int32_t>(4'000'000'000U), signedOwner)));
  EXPECT_FALSE(inbox->BeginFileTransfer(Request(L"l.bin", (1LL << 32) + 5, tooLarge)));
  EXPECT_FALSE(Exists("l.bin"));
  Send(3'000'000'000U, "unsigned", 100);
  Send(4'000'000'000U, "signed", 100);
  ASSERT_TRUE(unsignedOwner.WaitForEnds(1));
  ASSERT_TRUE(signedOwner.WaitForEnds(1));
  EXPECT_EQ(ReadFileBytes("u.bin"), "unsigned");
  EXPECT_EQ(ReadFileBytes("s.bin"), "signed");
  EXPECT_FALSE(Logged("Incoming Chunk lost"));
}

TEST_F(FileInboxTest, WithoutATargetPathTheFileIsANewTemporaryFileRemovedUnlessKept) {
  RecordingOwner owner;
  ASSERT_TRUE(inbox->BeginFileTransfer(Request(L"", 9, owner)));
  Send(9, "temporary", 4, true);
  ASSERT_EQ(owner.Ends().size(), 1u);
  const RecordingOwner::End end = owner.Ends()[0];
  EXPECT_TRUE(end.complete);
  EXPECT_EQ(end.content, "temporary");
  EXPECT_NE(end.path.find(L"-incoming.transfer"), std::wstring::npos) << _W2S(end.path);
  EXPECT_NE(end.path.find(L"\\~"), std::wstring::npos) << _W2S(end.path);
  EXPECT_EQ(GetFileAttributesW(end.path.c_str()), INVALID_FILE_ATTRIBUTES) << "not kept: deleted";
}

TEST_F(FileInboxTest, AContinuedFileWithItsHistoryGivesTheWholeFilesMd5) {
  constexpr size_t kMiB = 1 << 20;
  const std::string data = RandomBytes(12 * kMiB, 3);
  WriteFileBytes("whole.bin", data);
  RecordingOwner first, second;
  FileInboxRequest request = Request(L"part.bin", 21, first);
  request.historyKey = L"server\\name.bin";
  ASSERT_TRUE(inbox->BeginFileTransfer(request));
  // 11 MiB come, then the owner takes the transfer back (as a restore does when it stops).
  for (size_t at = 0; at < 11 * kMiB; at += kMiB)
    inbox->HandleChunkMessage(ChunkMessage(21, static_cast<uint32_t>(at / kMiB), data.substr(at, kMiB)));
  std::wstring path;
  EXPECT_FALSE(inbox->CancelTransfer(999, path));
  EXPECT_TRUE(path.empty());
  ASSERT_TRUE(inbox->CancelTransfer(1021, path));
  EXPECT_EQ(path, Win(L"part.bin"));
  EXPECT_EQ(std::filesystem::file_size(Posix("part.bin")), 11 * kMiB) << "the partial file is kept";
  EXPECT_TRUE(first.Ends().empty()) << "a cancelled transfer's owner is not told";
  inbox->HandleChunkMessage(ChunkMessage(21, 12, "late"));
  EXPECT_TRUE(Logged("Incoming Chunk lost: fileid=21"));

  // The continuation: from the history's point at 10 MiB, only the last MiB before the offset is read.
  FileInboxRequest resume = Request(L"part.bin", 22, second);
  resume.historyKey = L"server\\name.bin";
  resume.startOffset = static_cast<int64_t>(11 * kMiB);
  resume.expectedMd5 = _S2W(ToolMd5("whole.bin"));
  resume.expectedSize = static_cast<int64_t>(data.size());
  second.keep = true;
  ASSERT_TRUE(inbox->BeginFileTransfer(resume));
  EXPECT_TRUE(Logged("Using history: offset 0xa00000"));
  Send(22, data.substr(11 * kMiB), 256 * 1024);
  ASSERT_TRUE(second.WaitForEnds(1));
  EXPECT_TRUE(second.Ends()[0].complete);
  EXPECT_EQ(second.Ends()[0].bytes, data.size());
  EXPECT_EQ(ToolMd5("part.bin"), ToolMd5("whole.bin"));
}

TEST_F(FileInboxTest, AContinuationNeedsItsPartialFileAndNeverRemovesIt) {
  RecordingOwner owner;
  FileInboxRequest missing = Request(L"none.bin", 30, owner);
  missing.startOffset = 4;
  EXPECT_FALSE(inbox->BeginFileTransfer(missing));
  EXPECT_TRUE(Logged("download resume fails -- file asset does not exist " + _W2S(Win(L"none.bin"))));

  WriteFileBytes("short.bin", "abc");
  FileInboxRequest tooShort = Request(L"short.bin", 31, owner);
  tooShort.startOffset = 4;
  EXPECT_FALSE(inbox->BeginFileTransfer(tooShort));
  EXPECT_TRUE(Logged("download resume fails -- file asset not large enough "));
  EXPECT_EQ(ReadFileBytes("short.bin"), "abc") << "a file the transfer did not make stays";

  // Longer than the offset: written from the offset on, the old tail stays, and the size fails it. The
  // failed continuation leaves the file to its owner, though the owner did not ask to keep it.
  WriteFileBytes("long.bin", "0123456789");
  FileInboxRequest longer = Request(L"long.bin", 32, owner);
  longer.startOffset = 4;
  longer.expectedSize = 6;
  ASSERT_TRUE(inbox->BeginFileTransfer(longer));
  Send(32, "AB", 10, true);
  ASSERT_EQ(owner.Ends().size(), 1u);
  EXPECT_FALSE(owner.Ends()[0].complete);
  EXPECT_EQ(owner.Ends()[0].bytes, 6u);
  EXPECT_EQ(ReadFileBytes("long.bin"), "0123AB6789");
  EXPECT_EQ(inbox->GetTransferCount(), 0u);
}

TEST_F(FileInboxTest, AWriteErrorFailsTheTransferThoughNoSizeIsExpected) {
  RecordingOwner owner;
  ASSERT_TRUE(inbox->BeginFileTransfer(Request(L"full.bin", 40, owner)));
  inbox->HandleChunkMessage(ChunkMessage(40, 1, "first"));
  platform::test::InjectFault(Posix("full.bin"), "WriteFile", ERROR_DISK_FULL);
  inbox->HandleChunkMessage(ChunkMessage(40, 2, "second"));
  platform::test::ClearFaults();
  inbox->HandleChunkMessage(ChunkMessage(40, 3, "third"));
  // The timer pass fails it without waiting for the end.
  inbox->OnTimer();
  ASSERT_EQ(owner.Ends().size(), 1u);
  EXPECT_FALSE(owner.Ends()[0].complete);
  EXPECT_EQ(owner.Ends()[0].bytes, 5u);
  EXPECT_EQ(owner.Ends()[0].content, "first");
  EXPECT_EQ(owner.Ends()[0].writeError, static_cast<DWORD>(ERROR_DISK_FULL)) << "the owner can tell a full volume";
  EXPECT_FALSE(Exists("full.bin"));
  inbox->HandleChunkMessage(ChunkMessage(40, 4, ""));
  EXPECT_TRUE(Logged("Incoming Chunk lost: fileid=40, chunkID=4"));
  inbox->OnTimer();
  EXPECT_EQ(owner.Ends().size(), 1u) << "told once";
}

TEST_F(FileInboxTest, AFileGoneAtTheEndIsReportedToItsOwner) {
  RecordingOwner owner;
  ASSERT_TRUE(inbox->BeginFileTransfer(Request(L"gone.bin", 50, owner)));
  ASSERT_TRUE(inbox->DepositChunk(50, 1, 4, reinterpret_cast<const BYTE*>("data")));
  ASSERT_TRUE(inbox->DepositChunk(50, 2, 0, nullptr));  // directly: no request posted
  std::filesystem::remove(Posix("gone.bin"));
  inbox->OnTimer();
  ASSERT_EQ(owner.Ends().size(), 1u);
  EXPECT_FALSE(owner.Ends()[0].complete);
  EXPECT_TRUE(Logged("download failed -- file not there: " + _W2S(Win(L"gone.bin"))));
}

TEST_F(FileInboxTest, ASecondTransferUnderAFileIdFailsTheFirstBeforeItOpensItsFile) {
  RecordingOwner first, second;
  ASSERT_TRUE(inbox->BeginFileTransfer(Request(L"same.bin", 60, first)));
  inbox->HandleChunkMessage(ChunkMessage(60, 1, "old"));
  // The same file id and the same target: the first transfer's file goes before the second makes its own.
  second.keep = true;
  ASSERT_TRUE(inbox->BeginFileTransfer(Request(L"same.bin", 60, second)));
  ASSERT_EQ(first.Ends().size(), 1u);
  EXPECT_FALSE(first.Ends()[0].complete);
  EXPECT_EQ(first.Ends()[0].bytes, 3u);
  EXPECT_TRUE(Exists("same.bin"));
  Send(60, "new", 10, true);
  ASSERT_EQ(second.Ends().size(), 1u);
  EXPECT_TRUE(second.Ends()[0].complete);
  EXPECT_EQ(ReadFileBytes("same.bin"), "new");
  EXPECT_EQ(first.Ends().size(), 1u);
}

TEST_F(FileInboxTest, TheLostConnectionFailsEveryOwnerWithItsKeepChoice) {
  RecordingOwner keeper, dropper;
  keeper.keep = true;
  ASSERT_TRUE(inbox->BeginFileTransfer(Request(L"k.bin", 70, keeper)));
  ASSERT_TRUE(inbox->BeginFileTransfer(Request(L"d.bin", 71, dropper)));
  inbox->HandleChunkMessage(ChunkMessage(70, 1, "kept"));
  inbox->HandleChunkMessage(ChunkMessage(71, 1, "dropped"));
  inbox->OnDisconnected();
  EXPECT_EQ(inbox->GetTransferCount(), 0u);
  ASSERT_EQ(keeper.Ends().size(), 1u);
  ASSERT_EQ(dropper.Ends().size(), 1u);
  EXPECT_FALSE(keeper.Ends()[0].complete);
  EXPECT_EQ(keeper.Ends()[0].bytes, 4u);
  EXPECT_EQ(ReadFileBytes("k.bin"), "kept");
  EXPECT_FALSE(Exists("d.bin"));
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

class InboxFnRequest : public IRequest {
 public:
  explicit InboxFnRequest(std::function<void()> work) : m_work(std::move(work)) {}
  void Execute(HANDLE) override { m_work(); }
  const char* GetName() override { return "InboxFnRequest"; }

 private:
  std::function<void()> m_work;
};

TEST_F(FileInboxTest, AFinishingCheckStillQueuedWhenTheInboxGoesFindsNothing) {
  RecordingOwner owner;
  ASSERT_TRUE(inbox->BeginFileTransfer(Request(L"late.bin", 80, owner)));
  // Both workers held: the check that the empty chunk posts waits until the inbox is gone.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE after = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(PostGlobalRequest(new InboxFnRequest([gate] { WaitForSingleObject(gate, 20000); })));
  Send(80, "data", 10);
  inbox.reset();
  ASSERT_TRUE(PostGlobalRequest(new InboxFnRequest([after] { SetEvent(after); })));
  SetEvent(gate);
  EXPECT_EQ(WaitForSingleObject(after, 20000), WAIT_OBJECT_0);
  EXPECT_TRUE(owner.Ends().empty());
  EXPECT_FALSE(Exists("late.bin"));
  CloseHandle(gate);
  CloseHandle(after);
}

}  // namespace
}  // namespace tarvo::test
