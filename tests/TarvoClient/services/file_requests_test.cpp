// The file requests as the server meets them: the order of the checks of srv_req_file2 and their
// words, the cl_file that carries the file from the offset (and the storage manager's upload of a
// "store" request, counted as its chunks go), cl_file_info2's 24 bytes, and the any-file request with
// its copy of a file that may change.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <utime.h>

#include "ServicesTestSupport.h"
#include "Core/LongPath.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "config/PathTools.h"
#include "protocol/TransferOwners.h"
#include "services/FileServices.h"
#include "transfer/push/StorageManager.h"
#include "WaitUntil.h"

namespace tarvo::test {
namespace {

// The two times differ so that a swap of them shows in the answers: in hexadecimal 1700000000 is
// 6553F100 and 1600000000 is 5F5E1000, the words that the file information test looks for.
constexpr int64_t kWriteTime = 1700000000;
constexpr int64_t kAccessTime = 1600000000;

// Each test starts with a ten-byte file in C:\Docs, which the service treats as shared, and a
// one-byte file in C:\Other, which it does not. The sizes and times are fixed here because the
// expected answers quote them.
class FileRequestsTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    MakeFile("Docs\\a.txt", "0123456789");
    MakeFile("Other\\b.txt", "b");
  }
  // The block hook is static and holds lambdas that refer to a test's locals, so it is cleared
  // even when a test ends early on a failed assertion. The any-file test leaves its hook set and
  // relies on this.
  void TearDown() override {
    CFileServices::SetBlockHookForTests(nullptr);
    ServicesTest::TearDown();
  }
  void MakeFile(const std::string& relative, const std::string& bytes) {
    WriteFileBytes(relative, bytes);
    // utimbuf takes the access time first and the write time second. The times are set after the
    // bytes, since writing would move them again.
    const utimbuf times{kAccessTime, kWriteTime};
    ASSERT_EQ(utime(Posix(relative).c_str(), &times), 0);
  }
  // Gives the answer as one line: "message", the type and the message id when something was sent,
  // or "error", the id and the words when it was refused.
  std::string File2(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
    return Answer(srv_req_file2, Parameters(values));
  }
  CFileServices& Family() { return *static_cast<CFileServices*>(dispatcher->GetService(L"fileServices")); }
  // The POSIX form of a path of the layer.
  static std::string PosixOf(const std::wstring& path) {
    std::string posix;
    EXPECT_TRUE(platform::MapToPosixPath(path.c_str(), posix));
    return posix;
  }
  // The temporary copies of the any-file request left in the data folder.
  size_t CopiesLeft() {
    size_t count = 0;
    // The temporary folder is found by asking for a temporary name and taking its parent, so the
    // test does not depend on where the layer puts such files.
    const std::string folder = std::filesystem::path(PosixOf(MakeTempFileName(L"probe", L"x"))).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      count += entry.path().filename().string().find("backup.dat") != std::string::npos;
    return count;
  }
};

TEST_F(FileRequestsTest, FileRequestChecksComeInTheirOrder) {
  MakeFile("Docs\\sub\\c.txt", "c");
  // Most refused requests break more than one rule, and the answer shows which check comes first.
  // With size 11 and timestamp 5 both wrong, the size is reported; with timestamp 5 and offset 11,
  // the timestamp is. A size of -1 and a timestamp of 0 count as not given. Offset 10 equals the
  // file's size and is accepted, while 11 is refused.
  struct Case {
    std::vector<std::pair<std::wstring, std::wstring>> values;
    std::string answer;
  } cases[] = {
      {{{L"filename", L"C:\\Docs\\none.txt"}, {L"size", L"3"}}, "error 40 FILE_NOT_FOUND"},
      {{{L"filename", L"C:\\Other\\b.txt"}, {L"push", L"true"}}, "error 40 FILE_NOT_SHARED"},
      {{{L"filename", L"C:\\Docs\\a.txt"}, {L"push", L"true"}, {L"size", L"3"}}, "error 40 PUSH_REQUIRED"},
      {{{L"filename", L"C:\\Docs\\a.txt"}, {L"size", L"11"}, {L"timestamp", L"5"}},
       "error 40 FILE_WRONG_SIZE;requested file size incorrect, expected=11, actual=10"},
      {{{L"filename", L"C:\\Docs\\a.txt"}, {L"timestamp", L"5"}, {L"start-offset", L"11"}},
       "error 40 FILE_WRONG_TIMESTAMP;requested time stamp incorrect, expected=5, actual =1700000000"},
      {{{L"filename", L"C:\\Docs\\a.txt"}, {L"size", L"10"}, {L"timestamp", L"1700000000"}, {L"start-offset", L"11"}},
       "error 40 INVALID_REQUEST;startOffset is greater than file size, startOffset=11, file size=10"},
      {{{L"filename", L"C:\\Docs\\a.txt"}, {L"start-offset", L"-1"}},
       "error 40 INVALID_REQUEST;startOffset is negative, startOffset=-1, file size=10"},
      {{{L"filename", L"C:\\Docs\\a.txt"}, {L"start-offset", L"10"}}, "message cl_file 40"},  // an empty remainder
      {{{L"filename", L"C:\\Docs\\a.txt"}, {L"size", L"-1"}, {L"timestamp", L"0"}}, "message cl_file 40"},
      {{{L"filename", L"C:\\Docs\\..\\Docs\\a.txt"}},
       "error 40 INVALID_REQUEST;path is not canonical: \"C:\\Docs\\..\\Docs\\a.txt\""},
      {{{L"filename", L"Docs\\a.txt"}}, "error 40 INVALID_REQUEST;path is not absolute: \"Docs\\a.txt\""},
      // A shared folder is no shared file: nothing of it goes out as a file's content.
      {{{L"filename", L"C:\\Docs\\sub"}}, "error 40 FILE_NOT_SHARED"},
      {{{L"filename", L"C:\\Docs"}, {L"size", L"-1"}}, "error 40 FILE_NOT_SHARED"},
  };
  for (const Case& c : cases) EXPECT_EQ(File2(c.values), c.answer);
  // The older request carries the bare path as its payload, without a parameter list, and is held
  // to the same sharing rule.
  EXPECT_EQ(Answer(srv_req_file, L"C:\\Docs\\a.txt"), "message cl_file 40");
  EXPECT_EQ(Answer(srv_req_file, L"C:\\Other\\b.txt"), "error 40 FILE_NOT_SHARED");
  EXPECT_EQ(Answer(srv_req_file, L"C:\\Docs\\sub"), "error 40 FILE_NOT_SHARED");
  EXPECT_EQ(Answer(srv_req_file_formatted2, L""), "error 40 NOT_SUPPORTED");
  // Bad requests are ordinary input: they get an error answer and must not trip an internal check.
  EXPECT_FALSE(Logged("Check Failed")) << LogBytes();

  // The developer's debug push: the file's name (any case) or a pattern of the path gets the set word.
  for (const wchar_t* setting : {L"A.TXT", L"C:\\Docs\\*.txt"}) {
    // The request names no timestamp at all, so the timestamp error can come only from the
    // setting. The file is otherwise served, as the non-matching name below shows.
    m_configuration.SetValue(L"always_push_file", setting, false);
    EXPECT_EQ(Answer(srv_req_file, L"C:\\Docs\\a.txt"), "error 40 FILE_WRONG_TIMESTAMP;debug push") << _W2S(setting);
  }
  m_configuration.SetValue(L"always_push_file", L"other.txt", false);
  EXPECT_EQ(Answer(srv_req_file, L"C:\\Docs\\a.txt"), "message cl_file 40");
}

TEST_F(FileRequestsTest, TheAnswerCarriesTheFileFromTheOffsetAndAStoreBeginsItsUpload) {
  // The manager is started before the request goes out, because the upload has to be in its list
  // as soon as the answer is sent.
  CStorageManager storage(nullptr);
  storage.Start();
  storage.OnBroadcast(true);
  EXPECT_EQ(File2({{L"filename", L"C:\\Docs\\a.txt"}, {L"start-offset", L"4"}, {L"store", L"auto"}}),
            "message cl_file 40");
  // The messages are copied here because the next request replaces those in the session; the
  // checks further down still need the first answer.
  const std::vector<CTarvoMessage> sent = session.Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(File2({{L"filename", L"C:\\Docs\\a.txt"}, {L"store", L"Auto"}}), "message cl_file 40");
  EXPECT_FALSE(session.Messages()[0].CheckFlag(MFLAG_STORE_NOTIFY)) << "not \"auto\": no upload";
  const CTarvoMessage& file = sent[0];
  EXPECT_EQ(file.GetType(), cl_file);
  EXPECT_EQ(file.GetMessageId(), 40);
  EXPECT_EQ(file.GetPriority(), 4);
  // The message holds no file bytes, only the path and the offset to read from.
  EXPECT_EQ(file.GetPayloadLength(), 0u);
  EXPECT_EQ(file.GetFileName(), L"C:\\Docs\\a.txt");
  EXPECT_EQ(file.GetStartOffset(), 4u);
  // This is the user's own file, so it must not be marked for deletion after sending, unlike the
  // copy made for an any-file request.
  EXPECT_FALSE(file.GetDeleteFile());
  EXPECT_TRUE(file.CheckFlag(MFLAG_STORE_NOTIFY));

  // The request's upload, and the bytes the connection reports as sent for it.
  std::vector<CStorageManager::ActiveTransfer> transfers = storage.GetActiveTransfers();
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].filename, L"C:\\Docs\\a.txt");
  EXPECT_EQ(transfers[0].messageId, 40);
  EXPECT_EQ(transfers[0].fileSize, 10);
  EXPECT_EQ(transfers[0].bytesCopied, 4);  // counted from the offset on
  ASSERT_NE(ChunkedTransferOwners(), nullptr);
  // The memo ties the message to its upload. The count began at the offset, 4, so the 6 remaining
  // bytes bring it to 10, the whole file.
  ChunkedTransferOwners()->AddSentBytes(file.GetMemo(), 6);
  EXPECT_EQ(storage.GetActiveTransfers()[0].bytesCopied, 10);
  storage.OnShutdown();
  // The global pointer is cleared because the manager is a local of this test and would otherwise
  // be reachable after its end.
  SetChunkedTransferOwners(nullptr);
}

TEST_F(FileRequestsTest, FileInformationIsTwentyFourBigEndianBytes) {
  std::filesystem::create_directories(Posix("Docs\\Sub"));
  WriteFileBytes("Docs\\big.bin", "");
  // The size needs more than 32 bits, so both size words are put to use: 0x140000000 is sent as
  // 00000001 and then 40000000.
  std::filesystem::resize_file(Posix("Docs\\big.bin"), 0x140000000ull);  // 5 GiB, sparse
  struct Case {
    int32_t type;
    std::wstring payload;
    // In order these are the access time, the write time, the high and low halves of the size, and
    // a last word that is 0 for a file and FFFFFFFF for a folder. A case may give fewer words, as
    // the comparison is made from the end.
    std::string words;  // the last five words (the creation time varies)
  } cases[] = {
      {srv_req_file_info2, Parameters({{L"filename", L"C:\\Docs\\a.txt"}}),
       "5F5E1000 6553F100 00000000 0000000A 00000000"},
      {srv_req_file_info, L"C:\\Docs\\big.bin", "00000001 40000000 00000000"},
      {srv_req_file_info, L"C:\\Docs\\Sub", "FFFFFFFF"},
  };
  for (const Case& c : cases) {
    session.Clear();
    // Id 41 and priority 6 differ from the 40 and 4 seen in the other tests, which shows that the
    // answer takes them from the request.
    Dispatch(c.type, c.payload, 41, 6);
    const std::vector<CTarvoMessage> sent = session.Messages();
    ASSERT_EQ(sent.size(), 1u) << _W2S(c.payload) << session.LastAnswer();
    EXPECT_EQ(sent[0].GetType(), cl_file_info2);
    EXPECT_EQ(sent[0].GetMessageId(), 41);
    EXPECT_EQ(sent[0].GetPriority(), 6);
    ASSERT_EQ(sent[0].GetPayloadLength(), 24u);
    std::string words;
    const std::string bytes(reinterpret_cast<const char*>(sent[0].GetPayload()), 24);
    const std::string hex = Hex(bytes);  // "AA BB ..."
    for (size_t word = 0; word < 6; ++word) {
      if (!words.empty()) words += ' ';
      // Each byte takes three characters in the dump, two digits and a space. Byte 2 of word 1 is
      // byte 6 overall, so its digits start at 18.
      for (size_t b = 0; b < 4; ++b) words += hex.substr((word * 4 + b) * 3, 2);
    }
    EXPECT_EQ(words.substr(words.size() - c.words.size()), c.words) << words;
  }
  EXPECT_EQ(Answer(srv_req_file_info2, Parameters({{L"file", L"C:\\Docs\\a.txt"}})), "error 40 invalid xml request");
  EXPECT_EQ(Answer(srv_req_file_info, L"C:\\Other\\b.txt"), "error 40 FILE_NOT_SHARED");
  EXPECT_EQ(Answer(srv_req_file_info, L"C:\\Docs\\none"), "error 40 FILE_NOT_FOUND");
}

TEST_F(FileRequestsTest, AnyFileIsACopyOnlyWhileRemoteAccessIsOn) {
  CGlobalRequestQueue queue(1);
  queue.Start();
  // The answer may come from the queue's worker after Dispatch has returned, so it is waited for.
  // Clearing the session first keeps an earlier answer from ending the wait.
  auto answerOf = [&](const std::wstring& path) {
    session.Clear();
    Dispatch(srv_req_any_file, Parameters({{L"fullpath", path}}));
    WaitUntil([&] { return !session.Answers().empty(); }, std::chrono::seconds(20), "the any-file answer");
    return session.LastAnswer();
  };
  SetRemoteAccess(false);
  // The file does not exist, yet the answer is DISABLED: the switch is checked before the disk, so
  // nothing is revealed about the path.
  EXPECT_EQ(answerOf(L"C:\\Other\\none.txt"), "error 40 DISABLED");
  SetRemoteAccess(true);
  EXPECT_EQ(answerOf(L"C:\\Other\\none.txt"), "error 40 FILE_NOT_FOUND");
  EXPECT_EQ(answerOf(L"C:\\Other\\b.txt"), "message cl_resp_any_file 40");
  // Taken by value, since the next request clears the session and the copy's name is needed again
  // for the deletion below.
  const CTarvoMessage answer = session.Messages()[0];
  EXPECT_EQ(answer.GetPriority(), 4);
  EXPECT_EQ(CParameterList(answer.GetPayloadText()).GetString(L"size"), L"1");
  EXPECT_TRUE(answer.GetDeleteFile());
  EXPECT_NE(answer.GetFileName(), L"C:\\Other\\b.txt");
  EXPECT_EQ(WinFileBytes(answer.GetFileName()), "b");
  FolderBrowser::FileInfo copy;
  ASSERT_TRUE(FolderBrowser::GetFileInfo(copy, answer.GetFileName()));
  // The copy keeps the write time of its source.
  EXPECT_EQ(copy.writeTime, kWriteTime);
  struct stat mode {};
  ASSERT_EQ(stat(PosixOf(answer.GetFileName()).c_str(), &mode), 0);
  // The mask 077 covers the group's and others' permission bits, all of which must be off.
  EXPECT_EQ(mode.st_mode & 077, 0u) << "a copy of any file is the agent's alone";

  // A file that changes under every copy: three tries, then its word, and no copy left behind.
  std::string grown = "b";
  // The string grows with each call, to "b+", then "b++", so every new try meets another change.
  CFileServices::SetBlockHookForTests([&] { WriteFileBytes("Other\\b.txt", grown += "+"); });
  // The first answer's copy is still on disk, as no connection has sent and removed it; left
  // there, it would be counted by CopiesLeft.
  DeleteFileLong(answer.GetFileName());
  EXPECT_EQ(answerOf(L"C:\\Other\\b.txt"), "error 40 FILE_CHANGED");
  EXPECT_EQ(CopiesLeft(), 0u);
  EXPECT_FALSE(Logged("Check Failed")) << LogBytes();
  queue.OnShutdown();
}

TEST_F(FileRequestsTest, ACopyNeedsHalfAGigabyteToSpareAndAnUnchangedSource) {
  ULARGE_INTEGER available{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &available, nullptr, nullptr));
  // A megabyte short of the size and the reserve (a sparse file takes no room of its own).
  const uint64_t reserve = CFileServices::kCopyReserveBytes;
  // With 2000 MiB free and a reserve of 500, the size would be 1501 MiB, and 1501 plus 500 is 1
  // MiB too much. When less than the reserve is free, the subtraction would wrap around, so a
  // plain 1 MiB is used, which is already too large.
  const uint64_t size = available.QuadPart > reserve ? available.QuadPart - reserve + 1048576 : 1048576;
  WriteFileBytes("Other\\huge.bin", "");
  std::filesystem::resize_file(Posix("Other\\huge.bin"), size);
  int64_t copied = 0;
  std::wstring error;
  EXPECT_FALSE(CFileServices::AcquireFileCopy(L"C:\\Other\\huge.bin", L"C:\\Copies\\huge.bin", copied, error));
  EXPECT_EQ(error, L"NOT_ENOUGH_SPACE");
  // The space is checked before the target is created, so a refusal leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(Posix("Copies\\huge.bin")));

  EXPECT_FALSE(CFileServices::AcquireFileCopy(L"C:\\Other\\none.bin", L"C:\\Copies\\b.txt", copied, error));
  EXPECT_EQ(error, L"FILE_NOT_FOUND");

  // A source of several blocks that grows after the first one.
  const std::string bytes(200000, 'x');
  MakeFile("Other\\c.bin", bytes);
  int blocks = 0;
  CFileServices::SetBlockHookForTests([&] {
    // The source changes just once, at the second call, so a fresh try would succeed. The failure
    // expected below shows that AcquireFileCopy does not try again by itself.
    if (++blocks == 2) WriteFileBytes("Other\\c.bin", bytes + "more");
  });
  EXPECT_FALSE(CFileServices::AcquireFileCopy(L"C:\\Other\\c.bin", L"C:\\Copies\\c.bin", copied, error));
  EXPECT_EQ(error, L"FILE_CHANGED");
  CFileServices::SetBlockHookForTests(nullptr);
  // The source is put back to its 200000 bytes, and the same target is used again: the failed
  // attempt must not stand in the way of the next.
  MakeFile("Other\\c.bin", bytes);
  EXPECT_TRUE(CFileServices::AcquireFileCopy(L"C:\\Other\\c.bin", L"C:\\Copies\\c.bin", copied, error)) << _W2S(error);
  EXPECT_EQ(copied, 200000);
  EXPECT_EQ(ReadFileBytes("Copies\\c.bin"), bytes);
}

}  // namespace
}  // namespace tarvo::test
