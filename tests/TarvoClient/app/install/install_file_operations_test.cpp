// The uninstall command's file operations on real trees: the private files emptied and removed, what
// cannot be deleted queued for the restart in inner-first order, links removed as links and mount points
// left with what is mounted there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "app/InstallHelper.h"

namespace tarvo::test {
namespace {

// Sets or clears the immutable flag of a file (chattr +i); false where the file system refuses it.
bool SetImmutable(const std::string& posix, bool on) {
  const int fd = ::open(posix.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

bool Exists(const std::string& posix) {
  struct stat st;
  return lstat(posix.c_str(), &st) == 0;
}

class InstallFileOperations : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    m_config = m_settings->GetConfigFolder();
    ASSERT_EQ(m_config.rfind(L"C:\\", 0), 0u) << _W2S(m_config);
    m_configRelative = Relative(m_config);
  }
  void TearDown() override {
    for (const std::string& path : m_immutable) SetImmutable(path, false);
    if (m_locked != INVALID_HANDLE_VALUE) CloseHandle(m_locked);
    for (const std::string& path : m_mounts) umount2(path.c_str(), MNT_DETACH);
    ShellTest::TearDown();
  }
  std::string InConfig(const std::string& relative) { return m_configRelative + "\\" + relative; }
  std::wstring WinInConfig(const std::string& relative) { return m_config + L"\\" + _S2W(relative); }
  // Makes the file impossible to delete now: immutable where the machine allows it, else held open here
  // without delete sharing (which the system refuses the same way).
  void Lock(const std::string& relative) {
    if (SetImmutable(Posix(relative), true)) {
      m_immutable.push_back(Posix(relative));
      return;
    }
    m_locked = CreateFileW(Win(_S2W(relative)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(m_locked, INVALID_HANDLE_VALUE);
  }

  std::wstring m_config;
  std::string m_configRelative;
  std::vector<std::string> m_immutable;
  std::vector<std::string> m_mounts;
  HANDLE m_locked = INVALID_HANDLE_VALUE;
};

TEST_F(InstallFileOperations, PrivateFilesGoAndAnUnknownSubfolderStays) {
  WriteFileBytes(InConfig("Data\\a\\b\\deep.bin"), "1");
  WriteFileBytes(InConfig("Data\\top.txt"), "2");
  WriteFileBytes(InConfig("cache\\c.txt"), "3");
  WriteFileBytes(InConfig("sync\\s\\t.db"), "4");  // "lfs" and the others are missing
  WriteFileBytes(InConfig("settings.xml"), "5");
  WriteFileBytes(InConfig("mine\\keep.txt"), "6");
  SetElevated(true);
  install::RemovePrivateFiles();
  SetElevated(false);
  for (const char* name : {"Data", "cache", "sync", "settings.xml"}) EXPECT_FALSE(Exists(Posix(InConfig(name)))) << name;
  EXPECT_EQ(ReadFileBytes(InConfig("mine\\keep.txt")), "6");
  // Nothing failed, so nothing waits for the restart; the configuration folder stays for "mine".
  EXPECT_EQ(PendingMoves(), "");
  EXPECT_TRUE(Exists(Posix(m_configRelative)));

  // With nothing left in it, the configuration folder goes too.
  std::remove(Posix(InConfig("mine\\keep.txt")).c_str());
  rmdir(Posix(InConfig("mine")).c_str());
  install::RemovePrivateFiles();
  EXPECT_FALSE(Exists(Posix(m_configRelative)));
}

TEST_F(InstallFileOperations, ALockedFileDeepInCacheIsQueuedWithItsFoldersInnerFirst) {
  WriteFileBytes(InConfig("cache\\x\\y\\locked.bin"), "L");
  WriteFileBytes(InConfig("cache\\x\\free.bin"), "F");
  WriteFileBytes(InConfig("resume\\r.txt"), "R");
  Lock(InConfig("cache\\x\\y\\locked.bin"));
  SetElevated(true);
  install::RemovePrivateFiles();
  SetElevated(false);
  EXPECT_FALSE(Exists(Posix(InConfig("cache\\x\\free.bin"))));
  EXPECT_FALSE(Exists(Posix(InConfig("resume"))));
  const std::wstring cache = WinInConfig("cache");
  std::string expected;
  for (const std::wstring& path : {cache + L"\\x\\y\\locked.bin", cache + L"\\x\\y", cache + L"\\x", cache, m_config})
    expected += "0\t" + _W2S(path) + "\t\n";
  EXPECT_EQ(PendingMoves(), expected);
}

TEST_F(InstallFileOperations, LinksAreRemovedAsLinksAndNeverEntered) {
  WriteFileBytes("outside\\dir\\precious.txt", "P");
  WriteFileBytes("outside\\file.txt", "F");
  WriteFileBytes(InConfig("Data\\plain.txt"), "1");
  ASSERT_EQ(symlink(Posix("outside/dir").c_str(), Posix(InConfig("Data\\linked-dir")).c_str()), 0);
  ASSERT_EQ(symlink(Posix("outside/file.txt").c_str(), Posix(InConfig("Data\\linked-file")).c_str()), 0);
  // A data folder that is itself a link.
  ASSERT_EQ(symlink(Posix("outside/dir").c_str(), Posix(InConfig("cache")).c_str()), 0);
  // And a tree for RemoveTree with links at every level.
  WriteFileBytes("Projects\\p\\a.txt", "A");
  ASSERT_EQ(symlink(Posix("outside/dir").c_str(), Posix("Projects/p/linked-dir").c_str()), 0);
  ASSERT_EQ(symlink(Posix("outside/file.txt").c_str(), Posix("Projects/linked-file").c_str()), 0);
  ASSERT_EQ(symlink(Posix("outside/dir").c_str(), Posix("linked-projects").c_str()), 0);

  SetElevated(true);
  install::RemovePrivateFiles();
  std::vector<std::wstring> printed;
  static std::vector<std::wstring>* s_printed = nullptr;
  s_printed = &printed;
  install::RemoveTree(Win(L"Projects"), [](const std::wstring& text) { s_printed->push_back(text); });
  install::RemoveTree(Win(L"linked-projects"), nullptr);
  SetElevated(false);

  EXPECT_EQ(ReadFileBytes("outside\\dir\\precious.txt"), "P");
  EXPECT_EQ(ReadFileBytes("outside\\file.txt"), "F");
  for (const char* gone : {"Data", "cache"}) EXPECT_FALSE(Exists(Posix(InConfig(gone)))) << gone;
  EXPECT_FALSE(Exists(Posix("Projects")));
  EXPECT_FALSE(Exists(Posix("linked-projects")));
  EXPECT_EQ(printed, (std::vector<std::wstring>{L"Removing: " + Win(L"Projects\\p"), L"Removing: " + Win(L"Projects")}));
  EXPECT_EQ(PendingMoves(), "");
}

TEST_F(InstallFileOperations, AMountPointIsLeftWithWhatIsMountedThere) {
  WriteFileBytes("Projects\\mnt\\.keep", "");
  std::remove(Posix("Projects/mnt/.keep").c_str());
  WriteFileBytes("Projects\\loose.txt", "x");
  if (mount("tarvo-test", Posix("Projects/mnt").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
    GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
  m_mounts.push_back(Posix("Projects/mnt"));
  WriteFileBytes("Projects\\mnt\\mounted.txt", "M");

  install::PathList failedFiles, failedFolders;
  install::DeleteFolderContents(Win(L"Projects"), false, failedFiles, failedFolders);
  EXPECT_EQ(ReadFileBytes("Projects\\mnt\\mounted.txt"), "M");
  EXPECT_FALSE(Exists(Posix("Projects/loose.txt")));
  EXPECT_TRUE(failedFiles.empty());
  EXPECT_TRUE(failedFolders.empty());

  install::RemoveTree(Win(L"Projects"), nullptr);
  EXPECT_EQ(ReadFileBytes("Projects\\mnt\\mounted.txt"), "M");
}

}  // namespace
}  // namespace tarvo::test
