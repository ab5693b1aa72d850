// The server's requests with the values a hostile or broken server sends: paths that climb out of the
// share, name another drive or a share, or that Windows would alter; offsets, sizes and counts
// that are negative, past the end or near the 64-bit limits. Each is refused with the answer the
// request already has for a bad request, and nothing on the disk changes outside what the request may
// touch.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

#include "ScoreboardLog.h"
#include "ServicesTestSupport.h"
#include "WaitUntil.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "backup/RestoreManager.h"
#include "services/FileServices.h"
#include "services/RemoteAccess.h"

namespace tarvo::test {
namespace {

using Values = std::vector<std::pair<std::wstring, std::wstring>>;

class HostileRequestsTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    SetRemoteAccess(true);
    m_features.SetFeature(L'R', L'1');
    m_pace = CFileServices::SetMd5PaceForTests(0);
    WriteFileBytes("Docs\\a.txt", "0123456789");
    WriteFileBytes("Docs\\sub\\c.txt", "c");
    WriteFileBytes("Other\\b.txt", "outside");
  }
  // The restore manager told that every drive has all the room there is, and the session started.
  void StartWithRoomWithoutEnd(CRestoreManager& manager) {
    manager.SetFreeSpaceSourceForTests([](const std::wstring&, uint64_t& bytes) {
      bytes = UINT64_MAX;
      return true;
    });
    dispatcher->OnStart();
    dispatcher->OnConnected();
  }
  void TearDown() override {
    CFileServices::SetMd5PaceForTests(m_pace);
    ServicesTest::TearDown();
  }
  // Every file and folder under C: with its size, but the agent's own folders (its temporary answers
  // and resume records come and go there).
  std::map<std::string, uintmax_t> Tree() {
    std::map<std::string, uintmax_t> tree;
    const std::filesystem::path root = Box().DriveC();
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it) {
      const std::string relative = std::filesystem::relative(it->path(), root).string();
      if (relative.rfind("Docs", 0) != 0 && relative.rfind("Other", 0) != 0) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      tree[relative] = it->is_regular_file() ? it->file_size() : 0;
    }
    return tree;
  }
  std::string With(int32_t type, const Values& values) { return Answer(type, Parameters(values)); }

  DWORD m_pace = 0;
};

// Paths that no request may act on: each is refused before anything is read or changed.
const std::wstring kRefusedPaths[] = {
    L"C:\\Docs\\..\\Other\\b.txt",
    L"C:\\Docs\\.\\..\\Other",
    L"C:\\Docs\\..\\..\\..\\..\\etc\\passwd",
    L"..\\Other\\b.txt",
    L"\\Other\\b.txt",
    L"/Other/b.txt",
    L"C:Other\\b.txt",
    L"C:..\\Other\\b.txt",
    L"\\\\?\\C:\\Docs\\..\\Other\\b.txt",
    L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Other\\b.txt",
    L"\\\\.\\C:\\Other\\b.txt",
    L"\\\\..\\C$\\Other\\b.txt",
    L"\\\\server\\..\\Other",
    L"C:\\Docs\\a.txt.",
    L"C:\\Docs\\a.txt ",
    L"C:\\Docs\\sub.\\c.txt",
    L"C:\\Docs\\a.txt::$DATA",
    L"C:\\Docs\\a?.txt",
};

TEST_F(HostileRequestsTest, PathsOutsideOrNotAsWrittenAreRefusedByEveryRequest) {
  CGlobalRequestQueue queue(1);  // the any-file request's worker
  queue.Start();
  const std::map<std::string, uintmax_t> before = Tree();
  for (const std::wstring& path : kRefusedPaths) {
    SCOPED_TRACE(_W2S(path));
    session.Clear();
    Dispatch(srv_req_any_file, Parameters({{L"fullpath", path}}));
    WaitUntil([&] { return !session.Answers().empty(); }, std::chrono::seconds(20), "the any-file answer");
    EXPECT_EQ(session.LastAnswer().rfind("error 40 ", 0), 0u) << session.LastAnswer();
    // Reads for the server.
    EXPECT_EQ(With(srv_req_file2, {{L"filename", path}}).rfind("error 40 ", 0), 0u) << session.LastAnswer();
    EXPECT_EQ(Answer(srv_req_file, path).rfind("error 40 ", 0), 0u) << session.LastAnswer();
    EXPECT_EQ(With(srv_req_file_info2, {{L"filename", path}}).rfind("error 40 ", 0), 0u) << session.LastAnswer();
    EXPECT_EQ(With(srv_req_md5, {{L"file", path}}).rfind("error 40 ", 0), 0u) << session.LastAnswer();
    // Changes, with remote access on.
    EXPECT_EQ(With(srv_create_folder, {{L"folder", path}}).rfind("error 40 ", 0), 0u) << session.LastAnswer();
    EXPECT_EQ(With(srv_delete_item, {{L"itemname", path}}).rfind("error 40 ", 0), 0u) << session.LastAnswer();
    EXPECT_EQ(With(srv_rename_item, {{L"srcitem", L"C:\\Docs\\a.txt"}, {L"dstitem", path}}).rfind("error 40 ", 0), 0u)
        << session.LastAnswer();
    EXPECT_EQ(With(srv_rename_item, {{L"srcitem", path}, {L"dstitem", L"C:\\Docs\\moved.txt"}}).rfind("error 40 ", 0), 0u)
        << session.LastAnswer();
    EXPECT_EQ(With(srv_copy_item, {{L"srcItem", L"C:\\Docs\\a.txt"}, {L"dstItem", path}}).rfind("error 40 ", 0), 0u)
        << session.LastAnswer();
    EXPECT_EQ(With(srv_move_item, {{L"srcItem", path}, {L"dstItem", L"C:\\Docs\\moved.txt"}}).rfind("error 40 ", 0), 0u)
        << session.LastAnswer();
    // A file sent to the PC is refused at once: nothing is received for it.
    EXPECT_EQ(With(srv_req_transfer_file, {{L"file-id", L"9"}, {L"filename", path}}).rfind("error 40 ", 0), 0u)
        << session.LastAnswer();
  }
  EXPECT_EQ(Tree(), before) << "a refused request changed the disk";
  EXPECT_EQ(ReadFileBytes("Other\\b.txt"), "outside");
  // A NUL inside a path (no request's text carries one) would end it early for Windows.
  static constexpr wchar_t kCut[] = L"C:\\Docs\\a.txt\0\\..\\..\\Other\\b.txt";
  const std::wstring cut(kCut, std::size(kCut) - 1);
  for (RemotePathUse use : {RemotePathUse::kSharedRead, RemotePathUse::kSharedFile, RemotePathUse::kAnyRead,
                            RemotePathUse::kChange})
    EXPECT_EQ(CheckRemotePath(cut, use).verdict, RemotePath::kRefused) << static_cast<int>(use);
}

// Paths the check lets through but no file system holds (another drive, a share that is not there, a
// name longer than a file system allows): answered with an error, and nothing is made.
TEST_F(HostileRequestsTest, PathsThatNameNothingFailWithoutTouchingTheDisk) {
  const std::map<std::string, uintmax_t> before = Tree();
  const std::wstring longName = L"C:\\Docs\\" + std::wstring(300, L'n');
  const std::wstring longFolder = L"C:\\Docs\\" + std::wstring(300, L'n') + L"\\a.txt";
  for (const std::wstring& path : {std::wstring(L"Q:\\Other\\b.txt"), std::wstring(L"\\\\nohost\\noshare\\b.txt"),
                                   longName, longFolder, std::wstring()}) {
    SCOPED_TRACE(_W2S(path));
    EXPECT_EQ(With(srv_req_file2, {{L"filename", path}}).rfind("error 40 ", 0), 0u) << session.LastAnswer();
    EXPECT_EQ(With(srv_req_md5, {{L"file", path}}).rfind("error 40 ", 0), 0u) << session.LastAnswer();
    EXPECT_EQ(With(srv_delete_item, {{L"itemname", path}}).rfind("error 40 ", 0), 0u) << session.LastAnswer();
    EXPECT_EQ(With(srv_copy_item, {{L"srcItem", L"C:\\Docs\\a.txt"}, {L"dstItem", path}}).rfind("error 40 ", 0), 0u)
        << session.LastAnswer();
    if (path.rfind(L"C:", 0) == 0) {
      EXPECT_EQ(With(srv_create_folder, {{L"folder", path}}).rfind("error 40 ", 0), 0u) << session.LastAnswer();
    }
  }
  EXPECT_EQ(Tree(), before);
}

// A path of thousands of missing steps is answered like any missing path, and soon: its check looks at
// a handful of its steps, not at each (which took minutes); a path longer than Windows allows is none.
TEST_F(HostileRequestsTest, APathOfThousandsOfMissingStepsIsAnsweredAsMissing) {
  std::wstring deep = L"C:\\Docs";
  for (int i = 0; i < 3000; ++i) deep += L"\\a";
  EXPECT_EQ(With(srv_req_file2, {{L"filename", deep}}), "error 40 FILE_NOT_FOUND");
  EXPECT_EQ(With(srv_req_md5, {{L"file", deep}}).rfind("error 40 FILE_NOT_FOUND;", 0), 0u);
  EXPECT_EQ(With(srv_delete_item, {{L"itemname", deep}}), "error 40 FILE_NOT_FOUND");
  EXPECT_EQ(With(srv_rename_item, {{L"srcitem", deep}, {L"dstitem", deep + L"\\b"}}), "error 40 FILE_NOT_FOUND");
  // Longer than any Windows path: refused before it is looked at.
  std::wstring longer = deep;
  while (longer.size() <= 32767) longer += L"\\a";
  for (int32_t type : {srv_req_file2, srv_req_file_info2})
    EXPECT_EQ(With(type, {{L"filename", longer}}), "error 40 INVALID_REQUEST;path is longer than Windows allows");
  EXPECT_EQ(With(srv_create_folder, {{L"folder", longer + longer}}),
            "error 40 INVALID_REQUEST;path is longer than Windows allows");
  // Under an existing folder the check still finds how far the path exists.
  WriteFileBytes("Docs\\sub\\deeper\\d.txt", "d");
  const RemotePath found = CheckRemotePath(L"C:\\Docs\\sub\\deeper\\d.txt", RemotePathUse::kSharedFile);
  EXPECT_EQ(found.verdict, RemotePath::kAllowed);
  for (const wchar_t* missing : {L"C:\\Docs\\sub\\deeper\\none\\x\\y.txt", L"C:\\Docs\\sub\\none.txt",
                                 L"C:\\none\\x.txt", L"Q:\\x.txt"}) {
    const RemotePath checked = CheckRemotePath(missing, RemotePathUse::kSharedRead);
    EXPECT_EQ(checked.verdict, RemotePath::kMissing) << _W2S(missing);
    EXPECT_EQ(checked.path, missing);
  }
}

// Offsets, sizes and times at and beyond their ranges: the checks of the request answer them, and a
// cl_file goes out only from an offset inside the file.
TEST_F(HostileRequestsTest, OffsetsAndSizesBeyondTheFileAreRefused) {
  struct Case {
    Values values;
    std::string answer;
  } cases[] = {
      {{{L"start-offset", L"9223372036854775807"}},
       "error 40 INVALID_REQUEST;startOffset is greater than file size, startOffset=9223372036854775807, file size=10"},
      {{{L"start-offset", L"-9223372036854775808"}},
       "error 40 INVALID_REQUEST;startOffset is negative, startOffset=-9223372036854775808, file size=10"},
      {{{L"start-offset", L"4294967295"}},
       "error 40 INVALID_REQUEST;startOffset is greater than file size, startOffset=4294967295, file size=10"},
      {{{L"start-offset", L"11"}},
       "error 40 INVALID_REQUEST;startOffset is greater than file size, startOffset=11, file size=10"},
      {{{L"size", L"9223372036854775807"}},
       "error 40 FILE_WRONG_SIZE;requested file size incorrect, expected=9223372036854775807, actual=10"},
      {{{L"size", L"-2"}}, "error 40 FILE_WRONG_SIZE;requested file size incorrect, expected=-2, actual=10"},
      {{{L"size", L"0"}}, "error 40 FILE_WRONG_SIZE;requested file size incorrect, expected=0, actual=10"},
  };
  for (Case& c : cases) {
    c.values.push_back({L"filename", L"C:\\Docs\\a.txt"});
    EXPECT_EQ(With(srv_req_file2, c.values), c.answer);
  }
  struct stat st {};
  ASSERT_EQ(stat(Posix("Docs\\a.txt").c_str(), &st), 0);
  EXPECT_EQ(With(srv_req_file2, {{L"filename", L"C:\\Docs\\a.txt"}, {L"timestamp", L"-9223372036854775808"}}),
            "error 40 FILE_WRONG_TIMESTAMP;requested time stamp incorrect, expected=-9223372036854775808, actual =" +
                std::to_string(st.st_mtime));
  for (const wchar_t* offset : {L"0", L"10"}) {
    EXPECT_EQ(With(srv_req_file2, {{L"filename", L"C:\\Docs\\a.txt"}, {L"start-offset", offset}}), "message cl_file 40");
    EXPECT_LE(session.Messages().back().GetStartOffset(), 10u);
  }
  // The digest's expected size and time: any value that is not the file's is the size or time error.
  for (const wchar_t* size : {L"-1", L"9223372036854775807", L"-9223372036854775808", L"4294967306"})
    EXPECT_EQ(With(srv_req_md5, {{L"file", L"C:\\Docs\\a.txt"}, {L"filesize", size}}).rfind("error 40 FILE_WRONG_SIZE;", 0),
              0u)
        << _W2S(size) << ": " << session.LastAnswer();
  EXPECT_EQ(With(srv_req_md5, {{L"file", L"C:\\Docs\\a.txt"}, {L"timestamp", L"-9223372036854775808"}})
                .rfind("error 40 FILE_WRONG_TIMESTAMP;", 0),
            0u);
}

// Dates at the ends of the 64-bit range: a file sent to the PC and a restored folder get the nearest
// date a file can carry, and the request succeeds as with any other date.
TEST_F(HostileRequestsTest, DatesBeyondWhatAFileCanCarryAreNoOverflow) {
  int32_t id = 50;
  for (const wchar_t* date : {L"9223372036854775807", L"-9223372036854775808", L"-11644473600001"}) {
    SCOPED_TRACE(_W2S(date));
    const std::wstring name = L"C:\\Docs\\dated" + std::to_wstring(id) + L".bin";
    session.Clear();
    Dispatch(srv_req_transfer_file, Parameters({{L"file-id", std::to_wstring(id)}, {L"filename", name}, {L"file-date", date}}),
             id);
    EXPECT_EQ(session.Answers(), std::vector<std::string>{});
    for (const std::string& data : {std::string("dated"), std::string()}) {
      CTarvoMessage chunk = ChunkMessage(static_cast<uint32_t>(id), data.empty() ? 2 : 1, data);
      EXPECT_TRUE(dispatcher->DispatchMessage(chunk));
    }
    dispatcher->GetService(L"fileInbox")->OnTimer();
    EXPECT_EQ(session.LastAnswer(), "ok " + std::to_string(id) + " ");
    EXPECT_EQ(ReadFileBytes(_W2S(name.substr(3))), "dated");
    ++id;
  }

  CRestoreManager manager(nullptr);
  StartWithRoomWithoutEnd(manager);
  ASSERT_EQ(With(srv_notify_restore_start, {{L"restore-id", L"3"}, {L"path", Win(L"R")}, {L"byte-count", L"10"},
                                            {L"file-count", L"1"}}),
            "ok 40 ");
  for (const wchar_t* date : {L"9223372036854775807", L"-9223372036854775808"})
    EXPECT_EQ(With(srv_req_restore_folder, {{L"restore-id", L"3"}, {L"name", Win(L"R\\sub") + date}, {L"timestamp", date}}),
              "ok 40 ");
  dispatcher->OnDisconnected();
}

// A restore's files and folders named outside its destination, or not as a folder below it, are refused
// and nothing is written; a device name is written under a name of its own inside the destination.
TEST_F(HostileRequestsTest, RestoreNamesOutsideTheDestinationAreRefused) {
  CRestoreManager manager(nullptr);
  dispatcher->OnStart();
  dispatcher->OnConnected();
  ASSERT_EQ(With(srv_notify_restore_start, {{L"restore-id", L"4"}, {L"path", L"C:\\R"}, {L"byte-count", L"100"},
                                            {L"file-count", L"9"}}),
            "ok 40 ");
  const std::map<std::string, uintmax_t> before = Tree();
  const wchar_t* refused[] = {L"C:\\R\\..\\Docs\\x.bin", L"C:\\R\\sub\\..\\..\\x.bin", L"C:\\R\\...\\x.bin",
                              L"\\\\?\\C:\\R\\..\\x.bin", L"C:R\\x.bin", L"R\\x.bin", L"\\R\\x.bin",
                              L"D:\\R\\x.bin", L"\\\\server\\share\\R\\x.bin", L"C:\\R", L"C:\\Rx\\x.bin", L""};
  int32_t id = 60;
  for (const wchar_t* name : refused) {
    SCOPED_TRACE(_W2S(name));
    session.Clear();
    Dispatch(srv_req_restore_file, Parameters({{L"restore-id", L"4"}, {L"filename", name}, {L"size", L"4"},
                                               {L"file-id", std::to_wstring(id)}}),
             id);
    EXPECT_EQ(session.LastAnswer(), "error " + std::to_string(id) + " 3:Err_InvalidPath");
    CTarvoMessage chunk = ChunkMessage(static_cast<uint32_t>(id), 1, "data"), last = ChunkMessage(static_cast<uint32_t>(id), 2, "");
    dispatcher->DispatchMessage(chunk);
    dispatcher->DispatchMessage(last);
    dispatcher->GetService(L"fileInbox")->OnTimer();
    // The destination itself is a folder the restore may make, and no file.
    if (std::wstring(name) != L"C:\\R") {
      EXPECT_EQ(With(srv_req_restore_folder, {{L"restore-id", L"4"}, {L"name", name}}), "error 40 3:Err_InvalidPath");
    }
    ++id;
  }
  EXPECT_EQ(Tree(), before);
  EXPECT_FALSE(std::filesystem::exists(Posix("x.bin")));
  EXPECT_FALSE(std::filesystem::exists(Posix("R\\x.bin")));
  EXPECT_FALSE(std::filesystem::exists(Posix("Rx")));

  session.Clear();
  Dispatch(srv_req_restore_file, Parameters({{L"restore-id", L"4"}, {L"filename", L"C:\\R\\CON"}, {L"size", L"4"},
                                             {L"file-id", L"90"}}),
           90);
  for (const char* data : {"data", ""}) {
    CTarvoMessage chunk = ChunkMessage(90, *data ? 1 : 2, data);
    dispatcher->DispatchMessage(chunk);
  }
  dispatcher->GetService(L"fileInbox")->OnTimer();
  EXPECT_EQ(session.LastAnswer(), "ok 90 ");
  EXPECT_EQ(ReadFileBytes("R\\_CON"), "data");
  dispatcher->OnDisconnected();
}

// The restore's counts from the server: sums and reserves near the 64-bit limits are no overflow, and a
// count that no restore can have is refused as a bad request.
TEST_F(HostileRequestsTest, RestoreCountsNearTheLimitsAreNoOverflow) {
  ScoreboardLog notices;  // the status figures are worked out for a scoreboard only
  CRestoreManager manager(nullptr);
  StartWithRoomWithoutEnd(manager);
  for (const wchar_t* bytes : {L"9223372036854775807", L"9223372036854775000", L"-1", L"-9223372036854775808"}) {
    SCOPED_TRACE(_W2S(bytes));
    EXPECT_EQ(With(srv_req_query_restore, {{L"path", L"?"}, {L"byte-count", bytes}}), "error 40 4:Err_OutOfDisk");
  }
  EXPECT_EQ(With(srv_req_query_restore, {{L"path", L"?"}, {L"byte-count", L"1000"}}), "message cl_resp_query_restore 40");

  // Counts below zero are no restore's.
  const Values refused[] = {
      {{L"byte-count", L"-1"}, {L"file-count", L"3"}},
      {{L"byte-count", L"1000"}, {L"file-count", L"-3"}},
      {{L"byte-count", L"-9223372036854775808"}, {L"file-count", L"-2147483648"}},
  };
  for (Values values : refused) {
    values.push_back({L"restore-id", L"5"});
    values.push_back({L"path", Win(L"R1")});
    EXPECT_EQ(With(srv_notify_restore_start, values), "error 40 8:Err_InvalidRequest");
    values.push_back({L"bytes-completed", L"0"});
    EXPECT_EQ(With(srv_notify_restore_resume, values), "error 40 8:Err_InvalidRequest");
  }
  EXPECT_EQ(With(srv_notify_restore_resume, {{L"restore-id", L"5"}, {L"path", Win(L"R1")}, {L"byte-count", L"10"},
                                             {L"file-count", L"1"}, {L"bytes-completed", L"-5"}}),
            "error 40 8:Err_InvalidRequest");
  EXPECT_EQ(With(srv_notify_restore_resume, {{L"restore-id", L"5"}, {L"path", Win(L"R1")}, {L"byte-count", L"10"},
                                             {L"file-count", L"1"}, {L"transfers-completed", L"-5"}}),
            "error 40 8:Err_InvalidRequest");

  // Two restores of the largest size, one resumed at the largest count done, then a file under way:
  // the overall figures the status shows are sums of them.
  for (int id : {1, 2})
    EXPECT_EQ(With(srv_notify_restore_resume,
                   {{L"restore-id", std::to_wstring(id)}, {L"path", Win(L"R" + std::to_wstring(id))},
                    {L"byte-count", L"9223372036854775807"}, {L"file-count", L"2147483647"},
                    {L"transfers-completed", L"2147483647"}, {L"bytes-completed", id == 1 ? L"9223372036854775807" : L"0"}}),
              "ok 40 ");
  session.Clear();
  Dispatch(srv_req_restore_file, Parameters({{L"restore-id", L"1"}, {L"filename", Win(L"R1\\f.bin")},
                                             {L"size", L"9223372036854775807"}, {L"file-id", L"77"}}),
           41);
  EXPECT_EQ(session.Answers(), std::vector<std::string>{}) << "the file is under way";
  CTarvoMessage chunk = ChunkMessage(77, 1, std::string(1000, 'x'));
  EXPECT_TRUE(dispatcher->DispatchMessage(chunk));
  EXPECT_EQ(session.Answers(), std::vector<std::string>{});
  // The status: the percent, the time and the bytes left (an overflow is a sanitizer report).
  manager.OnMaintenanceTimer();
  // The scores are applied by the scoreboard's thread. Half of the two restores' bytes are done.
  int percent = -1;
  std::wstring time, bytes;
  WaitUntil([&] { return notices.board.GetRestoreStatus(percent, time, bytes); }, std::chrono::seconds(10),
            "the restore status");
  EXPECT_EQ(percent, 50);
  dispatcher->OnDisconnected();
}

}  // namespace
}  // namespace tarvo::test
