// Moves over existing targets, moves to another volume, and the recycle bin, on real files in the
// sandbox; the other volume is a tmpfs mounted inside the sandbox for the test.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>

#include "LogCapture.h"
#include "Sandbox.h"
#include "windows/FileOps.h"

namespace fs = std::filesystem;

namespace tarvo::os {
namespace {

// A tmpfs at the folder while it lives; unmounted in every outcome.
class ScopedTmpfs {
 public:
  // A refused mount does not throw: the reason is kept as text, so that a test can skip itself and
  // say why. The folder is created first because mount needs an existing mount point.
  explicit ScopedTmpfs(const std::string& folder) : m_Folder(folder) {
    fs::create_directories(folder);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0) {
      m_Mounted = true;
    } else {
      m_Error = std::strerror(errno);
    }
  }
  // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open. Tests
  // hold this object as a local, so it goes before the fixture is torn down.
  ~ScopedTmpfs() {
    if (m_Mounted) umount2(m_Folder.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return m_Mounted; }
  const std::string& Error() const { return m_Error; }

 private:
  std::string m_Folder;
  bool m_Mounted = false;
  std::string m_Error;
};

class FileMoves : public tarvo::test::SandboxTest {
 protected:
  static std::string C(const std::string& relative) { return "C:\\" + relative; }
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present.
  bool OnDisk(const std::string& relative) const { return fs::exists(fs::symlink_status(Posix(relative))); }
  // The struct is zeroed first, so a path that lstat cannot read gives mode 0 rather than leftover
  // bytes. The mask drops the file type and keeps the permission, set-id and sticky bits.
  mode_t Mode(const std::string& relative) const {
    struct stat st {};
    lstat(Posix(relative).c_str(), &st);
    return st.st_mode & 07777;
  }
  // The names in the folder under C:, sorted, blank-separated.
  std::string Names(const std::string& relative) const {
    // A directory iterator has no fixed order, so the names are sorted to make two listings
    // comparable: b and a give "a b". A missing folder gives the same empty text as an empty one.
    std::vector<std::string> names;
    if (fs::exists(Posix(relative))) {
      for (const auto& entry : fs::directory_iterator(Posix(relative))) names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
  }
  std::string TempFolder() const {
    const char* tmp = getenv("TMPDIR");
    return tmp ? tmp : "/tmp";
  }

  tarvo::sync::test::LogCapture m_Log;
};

TEST_F(FileMoves, MoveReplacesAndTakesTheFolderPermissions) {
  WriteFileBytes("a.txt", "new");
  WriteFileBytes("dest\\a.txt", "old");
  ASSERT_EQ(chmod(Posix("a.txt").c_str(), 0600), 0);
  ASSERT_EQ(chmod(Posix("dest").c_str(), 0750), 0);
  EXPECT_EQ(MoveFile(C("a.txt"), C("dest\\a.txt")), SUCCESS);
  EXPECT_EQ(ReadFileBytes("dest\\a.txt"), "new");
  EXPECT_FALSE(OnDisk("a.txt"));
  // The folder's 0750 without its execute bits gives 0640. The file's own 0600 would remain if the
  // permissions were not taken from the new folder.
  EXPECT_EQ(Mode("dest\\a.txt"), 0640u);
  EXPECT_EQ(m_Log.Count(), 0u);

  // Nothing to move: FILE_NOT_FOUND and no alert.
  EXPECT_EQ(MoveFile(C("gone.txt"), C("dest\\gone.txt")), FILE_NOT_FOUND);
  EXPECT_EQ(m_Log.Count(), 0u);
}

TEST_F(FileMoves, APermissionCopyThatFailsIsAnAlertNotAFailure) {
  // The layer refuses to set a DACL on a link: the moved link keeps its own.
  WriteFileBytes("target.txt", "t");
  fs::create_directories(Posix("dest"));
  fs::create_symlink(Posix("target.txt"), Posix("link"));
  // The move has already happened when the permission copy fails, so the caller still gets SUCCESS
  // and the failure shows only in the log.
  EXPECT_EQ(MoveFile(C("link"), C("dest\\link")), SUCCESS);
  EXPECT_TRUE(fs::is_symlink(Posix("dest\\link")));
  EXPECT_TRUE(m_Log.Has("alert", "Unable to update security permissions on C:\\dest\\link"));
}

TEST_F(FileMoves, AnotherVolumeIsRefusedAndLeavesTheFile) {
  ScopedTmpfs other(Posix("mnt"));
  if (!other.Mounted()) GTEST_SKIP() << "mounting a tmpfs was refused (" << other.Error() << "): test needs root";
  WriteFileBytes("a.txt", "a");
  // Both calls meet the same error 17 but report it differently: RenameFile logs it as an unknown
  // code and returns FILE_NOT_FOUND, MoveFile raises an alert and returns PERMISSION_NOT_ALLOWED.
  // Neither falls back to copying and deleting, so the source stays whole.
  EXPECT_EQ(RenameFile(C("a.txt"), C("mnt\\a.txt")), FILE_NOT_FOUND);
  EXPECT_TRUE(m_Log.Has("critical", "unknown GetLastError() code returned 17"));
  EXPECT_EQ(MoveFile(C("a.txt"), C("mnt\\a.txt")), PERMISSION_NOT_ALLOWED);
  EXPECT_TRUE(m_Log.Has("alert", "moveFile failed 17"));
  EXPECT_EQ(ReadFileBytes("a.txt"), "a");
  EXPECT_FALSE(OnDisk("mnt\\a.txt"));
}

TEST_F(FileMoves, TrashKeepsTheFileAndWhereItWas) {
  WriteFileBytes("docs\\report.txt", "r1");
  EXPECT_EQ(MoveToTrash(C("docs\\report.txt")), SUCCESS);
  EXPECT_FALSE(OnDisk("docs\\report.txt"));
  EXPECT_EQ(ReadFileBytes("home\\.local\\share\\Trash\\files\\report.txt"), "r1");
  const std::string info = ReadFileBytes("home\\.local\\share\\Trash\\info\\report.txt.trashinfo");
  // rfind with position 0 matches only at the start, so this is a prefix test. The deletion date
  // differs from run to run and is left uncompared.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + Posix("docs\\report.txt") + "\nDeletionDate=", 0), 0u) << info;

  // A second file of the name, and a path beyond the shell's classic buffer.
  WriteFileBytes("docs\\report.txt", "r2");
  EXPECT_EQ(MoveToTrash(C("docs\\report.txt")), SUCCESS);
  // The name is already taken in the bin, so a number goes in before the extension and the first
  // file is not overwritten.
  EXPECT_EQ(ReadFileBytes("home\\.local\\share\\Trash\\files\\report.2.txt"), "r2");
  std::string deep;
  // Six folders of 100 letters and a backslash make 606 characters; with "C:\" and "long.txt" the
  // path has 617, well over 518. Each single name stays below the 255 bytes that Linux file
  // systems commonly allow.
  for (int i = 0; i < 6; ++i) deep += std::string(100, static_cast<char>('a' + i)) + "\\";
  WriteFileBytes(deep + "long.txt", "l");
  ASSERT_GT((C(deep) + "long.txt").size(), 518u);
  EXPECT_EQ(MoveToTrash(C(deep + "long.txt")), SUCCESS);
  EXPECT_EQ(ReadFileBytes("home\\.local\\share\\Trash\\files\\long.txt"), "l");

  EXPECT_EQ(MoveToTrash(C("docs\\never.txt")), FILE_NOT_FOUND);
}

TEST_F(FileMoves, TrashBelowAFolderGoesThroughNoLinkOnTheWay) {
  WriteFileBytes("Projects\\P\\mine.txt", "mine");
  WriteFileBytes("Outside\\mine.txt", "outside");
  fs::create_directory_symlink(Posix("Outside"), Posix("Projects\\Linked"));
  // The first argument is the folder the file must lie below. By its text the path does, but
  // Linked leads out to Outside, so the call is refused. The two files share a name and differ in
  // content, which shows which one was touched.
  EXPECT_EQ(MoveToTrash(C("Projects"), C("Projects\\Linked\\mine.txt")), PERMISSION_NOT_ALLOWED);
  EXPECT_EQ(ReadFileBytes("Outside\\mine.txt"), "outside");
  EXPECT_EQ(MoveToTrash(C("Projects"), C("Projects\\P\\mine.txt")), SUCCESS);
  EXPECT_FALSE(OnDisk("Projects\\P\\mine.txt"));
  EXPECT_EQ(ReadFileBytes("home\\.local\\share\\Trash\\files\\mine.txt"), "mine");
}

TEST_F(FileMoves, ARefusedTrashLosesNothingAndTouchesNoOtherTempEntry) {
  ScopedTmpfs other(Posix("mnt"));
  if (!other.Mounted()) GTEST_SKIP() << "mounting a tmpfs was refused (" << other.Error() << "): test needs root";
  // The bin and the temporary folder are both on another volume than the file.
  WriteFileBytes("mnt\\a.txt", "mine");
  fs::create_directories(TempFolder());
  // A file of the same name waits in the temporary folder: a move that went by way of that folder
  // under the plain name would overwrite it.
  std::ofstream(TempFolder() + "/a.txt") << "someone else's";
  // Listed after that file is in place, so an equal listing at the end means no name was added or
  // removed. Names alone would not show an overwrite, hence the separate check of the content.
  const std::string before = Names("tmp");
  EXPECT_EQ(MoveToTrash(C("mnt\\a.txt")), PERMISSION_NOT_ALLOWED);
  EXPECT_EQ(ReadFileBytes("mnt\\a.txt"), "mine");
  std::ifstream kept(TempFolder() + "/a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's");
  EXPECT_TRUE(m_Log.Has("alert", "moveFile failed 17"));
  EXPECT_EQ(Names("tmp"), before);
}

}  // namespace
}  // namespace tarvo::os
