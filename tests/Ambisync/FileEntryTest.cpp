// Reading one file or folder from the disk into an SFileEntry, with the host asked for the
// modification time of plain files only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

#include "Sandbox.h"
#include "base/SyncLog.h"
#include "windows.h"
#include "windows/FileEntry.h"
#include "windows/FileOps.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

// The host's side: knows one time for one path, and records every question.
class FakeHost : public IHostFileInfo {
 public:
  // The constructor registers this object and the destructor registers null, so no pointer to a
  // dead fake stays behind. Copying is deleted because a copy's destructor would clear the
  // registration while the first object still lives.
  FakeHost() { SetHostFileInfo(this); }
  ~FakeHost() { SetHostFileInfo(nullptr); }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // The path is recorded before it is compared, so refused questions count in asked as well. Only
  // an exact match with knownPath is answered; otherwise the result is -1 and *mtime is left
  // untouched.
  int GetFileInfo(const std::string& path, int64_t* mtime) override {
    std::lock_guard<std::mutex> hold(lock);
    asked.push_back(path);
    if (path != knownPath) return -1;
    *mtime = knownTime;
    return 0;
  }

  std::mutex lock;
  std::vector<std::string> asked;
  std::string knownPath;
  int64_t knownTime = 0;
};

class FileEntryLoad : public tarvo::test::SandboxTest {
 protected:
  // Sets access and modification time alike, with zero nanoseconds, so the tests can compare whole
  // seconds. A link would be stamped itself, not its target.
  void SetModified(const std::string& relative, int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Posix(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // A new fake for each test, so asked starts out empty. As a member it is built after the sandbox
  // base and unregistered before that base is destroyed.
  FakeHost host;
};

TEST_F(FileEntryLoad, PlainFileTakesTheHostsTime) {
  WriteFileBytes("doc.txt", "12345");
  SetModified("doc.txt", 1700000000);
  SFileEntry entry;
  // Set beforehand to show that Load leaves the name alone.
  entry.name = "kept";
  EXPECT_EQ(entry.Load("C:\\doc.txt"), os::SUCCESS);
  EXPECT_EQ(entry.mode, 0u);
  EXPECT_EQ(entry.mtime, 1700000000);
  EXPECT_EQ(entry.size, 5u);
  EXPECT_EQ(entry.fileId, 0u);
  EXPECT_FALSE(entry.hiddenOrSystem);
  EXPECT_EQ(entry.name, "kept");
  // One load asks once, with the path in its Windows form. The host refused it, so the 1700000000
  // from the disk stood.
  EXPECT_EQ(host.asked, std::vector<std::string>{"C:\\doc.txt"});

  host.knownPath = "C:\\doc.txt";
  host.knownTime = 1234;
  // Now the host knows the path: its 1234 replaces the disk's 1700000000, while the size still
  // comes from the file.
  SFileEntry corrected("C:\\doc.txt");
  EXPECT_EQ(corrected.mtime, 1234);
  EXPECT_EQ(corrected.size, 5u);
}

TEST_F(FileEntryLoad, PlainFileCarriesItsChangeTimeAndAFolderNone) {
  WriteFileBytes("doc.txt", "12345");
  const SFileEntry entry("C:\\doc.txt");
  EXPECT_NE(entry.changeTime, 0);
  EXPECT_EQ(entry.changeTime, os::GetChangeTime("C:\\doc.txt"));
  fs::create_directories(Posix("dir"));
  EXPECT_EQ(SFileEntry("C:\\dir").changeTime, 0);
}

TEST_F(FileEntryLoad, TheEpochGivesZero) {
  WriteFileBytes("old.txt", "");
  SetModified("old.txt", 0);
  SFileEntry entry("C:\\old.txt");
  EXPECT_EQ(entry.mtime, 0);
  // One day before the epoch: a negative time must come through with its sign, not be clamped to
  // zero or taken for an error.
  SetModified("old.txt", -86400);
  EXPECT_EQ(entry.Load("C:\\old.txt"), os::SUCCESS);
  EXPECT_EQ(entry.mtime, -86400);
}

TEST_F(FileEntryLoad, HiddenAndSystemFilesAreNotAskedFor) {
  WriteFileBytes("h.txt", "h");
  WriteFileBytes("s.txt", "s");
  // No attribute is set on this one; its leading dot alone makes it count as hidden.
  WriteFileBytes(".profile", "p");
  ASSERT_TRUE(SetFileAttributesW(Win(L"h.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(Win(L"s.txt").c_str(), FILE_ATTRIBUTE_SYSTEM));
  for (const char* path : {"C:\\h.txt", "C:\\s.txt", "C:\\.profile"}) {
    SFileEntry entry(path);
    EXPECT_TRUE(entry.hiddenOrSystem) << path;
    EXPECT_EQ(entry.size, 1u) << path;
  }
  EXPECT_TRUE(host.asked.empty());
}

TEST_F(FileEntryLoad, FolderCarriesItsIdAndIsNotAskedFor) {
  fs::create_directories(Posix("dir\\sub"));
  SetModified("dir", 1600000000);
  struct stat st;
  ASSERT_EQ(stat(Posix("dir").c_str(), &st), 0);
  SFileEntry entry;
  EXPECT_EQ(entry.Load("C:\\dir\\"), os::SUCCESS);  // a trailing backslash still names the folder
  // 0x4000 is the directory bit of a POSIX file mode; a plain file gives 0 here.
  EXPECT_EQ(entry.mode, 0x4000u);
  EXPECT_TRUE(entry.IsFolder());
  EXPECT_EQ(entry.fileId, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(entry.mtime, 1600000000);
  EXPECT_TRUE(host.asked.empty());
}

TEST_F(FileEntryLoad, AMissingPathChangesNothing) {
  WriteFileBytes("f.txt", "abc");
  SFileEntry entry("C:\\f.txt");
  // The entry already holds the values of f.txt, so a failed Load that cleared or half filled it
  // would show in the comparisons below.
  const SFileEntry before = entry;
  EXPECT_EQ(entry.Load("C:\\missing.txt"), os::FILE_NOT_FOUND);
  EXPECT_EQ(entry.Load("C:\\nofolder\\x"), os::FILE_NOT_FOUND);
  EXPECT_EQ(entry.mode, before.mode);
  EXPECT_EQ(entry.mtime, before.mtime);
  EXPECT_EQ(entry.size, before.size);
  EXPECT_EQ(entry.fileId, before.fileId);
  EXPECT_EQ(entry.hiddenOrSystem, before.hiddenOrSystem);

  // A constructor returns no error code, so a path that cannot be loaded shows only as an entry
  // with its default values.
  SFileEntry empty("");
  EXPECT_EQ(empty.mode, 0u);
  EXPECT_EQ(empty.prev, nullptr);
  EXPECT_EQ(empty.next, nullptr);
  EXPECT_EQ(empty.size, 0u);
}

}  // namespace
}  // namespace tarvo::sync
