// Folder change reads over real inotify: the records a watched tree gives for what is done in it, the
// ends of a watch (root gone, handle closed, cancel), overflow, and the completion port itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Inotifywait.h"
#include "Sandbox.h"
#include "windows.h"

namespace {

using tarvo::test::SandboxTest;

constexpr DWORD kWatchFilter = 0x5F;
constexpr ULONG_PTR kWatchKey = 7;

// One watched folder with one read outstanding at a time, as the directory watcher uses it.
class FolderReader {
 public:
  explicit FolderReader(const std::wstring& folder) {
    m_dir = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (m_dir != INVALID_HANDLE_VALUE) m_port = CreateIoCompletionPort(m_dir, nullptr, kWatchKey, 0);
  }
  ~FolderReader() {
    if (m_dir != INVALID_HANDLE_VALUE) CloseHandle(m_dir);
    if (m_port) CloseHandle(m_port);
  }
  bool Ok() const { return m_port != nullptr; }
  BOOL CloseDir() {
    BOOL closed = CloseHandle(m_dir);
    m_dir = INVALID_HANDLE_VALUE;
    return closed;
  }
  HANDLE Dir() const { return m_dir; }
  HANDLE Port() const { return m_port; }

  BOOL Read() { return ReadDirectoryChangesW(m_dir, m_buffer, sizeof m_buffer, TRUE, kWatchFilter, nullptr, &m_ov, nullptr); }

  struct Completion {
    bool taken = false;  // false: nothing within the time
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD bytes = 0;
    std::vector<std::wstring> records;  // "<action> <name>"
  };

  Completion Next(DWORD milliseconds = 10000) {
    Completion c;
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED ov = nullptr;
    c.ok = GetQueuedCompletionStatus(m_port, &bytes, &key, &ov, milliseconds);
    c.error = c.ok ? 0 : GetLastError();
    c.taken = ov != nullptr;
    if (!c.taken) return c;
    EXPECT_EQ(key, kWatchKey);
    EXPECT_EQ(ov, &m_ov);
    c.bytes = bytes;
    if (!c.ok || bytes == 0) return c;
    for (DWORD at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(m_buffer + at);
      EXPECT_EQ(at % 4, 0u);
      c.records.push_back(std::to_wstring(info->Action) + L" " +
                          std::wstring(info->FileName, info->FileNameLength / sizeof(WCHAR)));
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
      EXPECT_LT(at, bytes);
    }
    return c;
  }

  // The records of successive reads until one read brought the awaited record.
  std::vector<std::wstring> CollectUntil(const std::wstring& awaited) {
    std::vector<std::wstring> all;
    while (std::find(all.begin(), all.end(), awaited) == all.end()) {
      Completion c = Next();
      if (!c.taken || !c.ok) {
        ADD_FAILURE() << "the read ended with " << c.error << " before " << testing::PrintToString(awaited);
        break;
      }
      all.insert(all.end(), c.records.begin(), c.records.end());
      if (!Read()) {
        ADD_FAILURE() << "the next read failed with " << GetLastError();
        break;
      }
    }
    return all;
  }

 private:
  HANDLE m_dir = INVALID_HANDLE_VALUE;
  HANDLE m_port = nullptr;
  OVERLAPPED m_ov{};
  alignas(DWORD) BYTE m_buffer[32768];
};

// The records without a record repeating the one before it (a file's writes read in two parts give a
// modification in each), and without modifications at all unless kept.
std::vector<std::wstring> WithoutModifiedOrRepeats(const std::vector<std::wstring>& records,
                                                   bool keepModified = false) {
  std::vector<std::wstring> kept;
  for (const auto& r : records)
    if ((keepModified || r.rfind(L"3 ", 0) != 0) && (kept.empty() || kept.back() != r)) kept.push_back(r);
  return kept;
}

class FolderWatch : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    m_handles = platform::test::OpenHandleCount();
    ASSERT_EQ(mkdir(Posix("w").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Posix("outside").c_str(), 0755), 0);
  }
  void TearDown() override {
    platform::test::HoldFolderWatchCompletions(false);
    platform::test::SetFolderWatchQueueLimit(0);
    EXPECT_EQ(platform::test::OpenHandleCount(), m_handles);
    SandboxTest::TearDown();
  }
  void Touch(const std::string& relative, const std::string& bytes = "") {
    int fd = open(Posix(relative).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << relative;
    if (!bytes.empty()) {
      ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    close(fd);
  }
  void Move(const std::string& from, const std::string& to) {
    ASSERT_EQ(rename(Posix(from).c_str(), Posix(to).c_str()), 0) << from << " -> " << to;
  }

 private:
  size_t m_handles = 0;
};

TEST_F(FolderWatch, CreateWriteRenameOutInDeleteGiveTheirRecordsInOrder) {
  FolderReader reader(Win(L"w"));
  ASSERT_TRUE(reader.Ok());
  ASSERT_TRUE(reader.Read());
  Touch("w/a.txt", "some bytes");  // create, write in two events, close: one modification
  Move("w/a.txt", "w/b.txt");
  Move("w/b.txt", "outside/b.txt");
  Move("outside/b.txt", "w/c.txt");
  ASSERT_EQ(chmod(Posix("w/c.txt").c_str(), 0600), 0);
  ASSERT_EQ(unlink(Posix("w/c.txt").c_str()), 0);
  EXPECT_EQ(WithoutModifiedOrRepeats(reader.CollectUntil(L"2 c.txt"), true),
            (std::vector<std::wstring>{L"1 a.txt", L"3 a.txt", L"4 a.txt", L"5 b.txt", L"2 b.txt", L"1 c.txt",
                                       L"3 c.txt", L"2 c.txt"}));
}

// A folder made or moved in is watched before it is looked into: what it held is reported as added,
// and what is made in it later is reported under its path; a renamed folder's changes carry its new name.
TEST_F(FolderWatch, FoldersMadeMovedInOrRenamedAreWatchedUnderTheirPath) {
  ASSERT_EQ(mkdir(Posix("outside/t").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Posix("outside/t/deep").c_str(), 0755), 0);
  Touch("outside/t/deep/f");
  FolderReader reader(Win(L"w"));
  ASSERT_TRUE(reader.Ok());
  ASSERT_TRUE(reader.Read());
  Move("outside/t", "w/t");
  std::vector<std::wstring> first = reader.CollectUntil(L"1 t\\deep\\f");
  EXPECT_EQ(first, (std::vector<std::wstring>{L"1 t", L"1 t\\deep", L"1 t\\deep\\f"}));

  Touch("w/t/deep/later");
  ASSERT_EQ(mkdir(Posix("w/n").c_str(), 0755), 0);
  Touch("w/n/x");
  Move("w/t", "w/u");
  Touch("w/u/deep/after");
  // A file made in a new folder is seen by the look into it, by its own event, or both.
  EXPECT_EQ(WithoutModifiedOrRepeats(reader.CollectUntil(L"1 u\\deep\\after")),
            (std::vector<std::wstring>{L"1 t\\deep\\later", L"1 n", L"1 n\\x", L"4 t", L"5 u", L"1 u\\deep\\after"}));
}

TEST_F(FolderWatch, DeletingTheRootDeliversWhatCameBeforeThenFailsWith5) {
  Touch("w/a");
  FolderReader reader(Win(L"w"));
  ASSERT_TRUE(reader.Ok());
  ASSERT_TRUE(reader.Read());
  ASSERT_EQ(unlink(Posix("w/a").c_str()), 0);
  ASSERT_EQ(rmdir(Posix("w").c_str()), 0);
  std::vector<std::wstring> records;
  FolderReader::Completion c;
  for (int i = 0; i < 10; ++i) {
    c = reader.Next();
    ASSERT_TRUE(c.taken);
    if (!c.ok) break;
    records.insert(records.end(), c.records.begin(), c.records.end());
    ASSERT_TRUE(reader.Read());
  }
  EXPECT_EQ(records, (std::vector<std::wstring>{L"2 a"}));
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FolderWatch, ClosingTheHandleOrCancellingEndsTheReadWith995) {
  FolderReader reader(Win(L"w"));
  ASSERT_TRUE(reader.Ok());
  ASSERT_TRUE(reader.Read());
  ASSERT_TRUE(CancelIo(reader.Dir()));
  FolderReader::Completion c = reader.Next();
  EXPECT_TRUE(c.taken);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));

  ASSERT_TRUE(reader.Read());  // a cancelled watch reads on
  Touch("w/x");
  c = reader.Next();
  EXPECT_TRUE(c.ok);
  ASSERT_FALSE(c.records.empty());
  EXPECT_EQ(c.records[0], L"1 x");

  ASSERT_TRUE(reader.Read());
  HANDLE port = reader.Port();
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED ov = nullptr;
  // Drain what the file's close gave, then close the folder handle under an outstanding read.
  while (GetQueuedCompletionStatus(port, &bytes, &key, &ov, 200)) ASSERT_TRUE(reader.Read());
  ASSERT_TRUE(reader.CloseDir());
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 10000));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_NE(ov, nullptr);
}

// Past the queue limit between two reads the changes are dropped and the next read completes with 0
// bytes, once; what happens after it is reported again.
TEST_F(FolderWatch, ABurstPastTheQueueLimitGivesOneEmptyCompletion) {
  platform::test::SetFolderWatchQueueLimit(50);
  FolderReader reader(Win(L"w"));
  ASSERT_TRUE(reader.Ok());
  ASSERT_TRUE(reader.Read());
  platform::test::HoldFolderWatchCompletions(true);
  for (int i = 0; i < 200; ++i) Touch("w/f" + std::to_string(i));
  platform::test::HoldFolderWatchCompletions(false);
  FolderReader::Completion c = reader.Next();
  ASSERT_TRUE(c.taken);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.bytes, 0u);
  ASSERT_TRUE(reader.Read());
  Touch("w/after");
  std::vector<std::wstring> after = reader.CollectUntil(L"1 after");
  EXPECT_EQ(WithoutModifiedOrRepeats(after), std::vector<std::wstring>{L"1 after"})
      << "nothing of the burst comes after the empty completion";
}

TEST_F(FolderWatch, BadCallsFailWithTheirCodes) {
  Touch("w/file");
  HANDLE file = CreateFileW(Win(L"w\\file").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateIoCompletionPort(file, nullptr, 1, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(file);

  FolderReader reader(Win(L"w"));
  ASSERT_TRUE(reader.Ok());
  alignas(DWORD) BYTE buffer[256];
  OVERLAPPED ov{};
  EXPECT_FALSE(ReadDirectoryChangesW(reader.Dir(), buffer, sizeof buffer, TRUE, kWatchFilter, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateIoCompletionPort(reader.Dir(), reader.Port(), 2, 0), nullptr) << "tied already";
  ASSERT_TRUE(ReadDirectoryChangesW(reader.Dir(), buffer, sizeof buffer, TRUE, kWatchFilter, nullptr, &ov, nullptr));
  EXPECT_FALSE(ReadDirectoryChangesW(reader.Dir(), buffer, sizeof buffer, TRUE, kWatchFilter, nullptr, &ov, nullptr))
      << "one read at a time";

  HANDLE untied = CreateFileW(Win(L"outside").c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(untied, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadDirectoryChangesW(untied, buffer, sizeof buffer, TRUE, kWatchFilter, nullptr, &ov, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(untied);

  // The port alone: a posted packet comes back as it went; an empty wait times out with 258.
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  DWORD bytes = 1;
  ULONG_PTR key = 1;
  LPOVERLAPPED got = &ov;
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 10));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(got, nullptr);
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 42, 9, &ov));
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 0, 0, nullptr));
  EXPECT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 1000));
  EXPECT_EQ(bytes, 42u);
  EXPECT_EQ(key, 9u);
  EXPECT_EQ(got, &ov);
  EXPECT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 1000));
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(CloseHandle(port));
  EXPECT_FALSE(CloseHandle(port));
}

// The reference's lines until the one naming the marker, which the test made last.
std::vector<std::string> LinesUntil(tarvo::test::InotifywaitProcess& reference, const std::string& marker) {
  std::vector<std::string> lines;
  std::string line;
  while (reference.ReadLine(line)) {
    if (line.size() >= marker.size() && line.compare(line.size() - marker.size(), marker.size(), marker) == 0) break;
    lines.push_back(line);
  }
  return lines;
}

// inotifywait's lines as the records they stand for: a move's two halves in a row are one rename (it
// prints no cookie, so the test keeps other moves apart).
std::vector<std::wstring> ReferenceRecords(const std::vector<std::string>& lines, const std::string& root) {
  std::vector<std::wstring> records;
  auto relative = [&](const std::string& path) {
    std::wstring name;
    for (char c : path.substr(root.size() + 1)) name += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return name;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::string events, path;
    in >> events >> path;
    if (events.rfind("MOVED_FROM", 0) == 0 && i + 1 < lines.size() && lines[i + 1].rfind("MOVED_TO", 0) == 0) {
      std::string next = lines[i + 1].substr(lines[i + 1].find(' ') + 1);
      ++i;
      records.push_back(L"4 " + relative(path));
      records.push_back(L"5 " + relative(next));
    } else if (events.rfind("CREATE", 0) == 0 || events.rfind("MOVED_TO", 0) == 0) {
      records.push_back(L"1 " + relative(path));
    } else {
      records.push_back(L"2 " + relative(path));
    }
  }
  return records;
}

// The names that come and go in a tree of existing folders, as inotifywait sees them.
TEST_F(FolderWatch, NamesComingAndGoingMatchInotifywait) {
  for (const char* folder : {"w/a", "w/b", "w/a/deep"}) ASSERT_EQ(mkdir(Posix(folder).c_str(), 0755), 0);
  tarvo::test::InotifywaitProcess reference(Posix("w"), "create,delete,moved_from,moved_to");
  if (!reference.Ready()) GTEST_SKIP() << "inotifywait (inotify-tools) is not installed";
  FolderReader reader(Win(L"w"));
  ASSERT_TRUE(reader.Ok());
  ASSERT_TRUE(reader.Read());
  Touch("w/top");
  Touch("w/a/one");
  Touch("w/a/deep/two");
  Move("w/a/one", "w/a/uno");
  Move("w/a/deep/two", "w/b/two");
  Move("w/b/two", "outside/two");
  Touch("w/b/between");  // a move out and one in, in a row, would look like one rename to the reference
  Move("outside/two", "w/a/deep/back");
  Move("w/a/deep", "w/b/deep");
  Touch("w/b/deep/inside");
  ASSERT_EQ(unlink(Posix("w/top").c_str()), 0);
  Touch("w/end");
  std::vector<std::wstring> ours = WithoutModifiedOrRepeats(reader.CollectUntil(L"1 end"));
  ours.pop_back();
  EXPECT_EQ(ours, ReferenceRecords(LinesUntil(reference, "/end"), Posix("w")));
  EXPECT_EQ(ours.size(), 14u);  // what the operations make: nothing left out on both sides
}

}  // namespace
