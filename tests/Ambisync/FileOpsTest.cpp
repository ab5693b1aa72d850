// The file-system layer of the library on real files in the sandbox: status codes and error numbers,
// the long-path retry, folder creation and recursive deletion, unique names, file ids, exact-name
// tests, listings, deletes and moves that never replace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "LogCapture.h"
#include "Sandbox.h"
#include "base/StringUtil.h"
#include "platform_settings.h"
#include "windows.h"
#include "windows/FileOps.h"
#include "windows/LongPath.h"

namespace fs = std::filesystem;

namespace tarvo::os {
namespace {

// Names come in three forms: plain relative names for the sandbox helpers, C() for the UTF-8 calls
// and Win() for the wide ones. Posix() gives the place on disk, so results are checked past the
// layer under test.
class FileOps : public tarvo::test::SandboxTest {
 protected:
  // The variable goes first and the reload follows, so that a drive D: mapped by one test is not
  // still in the settings when the next begins. Unsetting a variable that was not set does no
  // harm.
  void TearDown() override {
    unsetenv("TARVO_DRIVE_D");
    platform::ReloadSettings();
    SandboxTest::TearDown();
  }
  // The UTF-8 Windows path of a name under C:.
  static std::string C(const std::string& relative) { return "C:\\" + relative; }
  // Missing parents are made too, and a folder that already exists is no error.
  void MakeFolder(const std::string& relative) { fs::create_directories(Posix(relative)); }
  // symlink_status looks at the link itself, so a dangling link still counts as present. The link
  // deletion test needs this: exists() on the plain path would call such a link gone while it
  // still stood there.
  bool OnDisk(const std::string& relative) const { return fs::exists(fs::symlink_status(Posix(relative))); }
  // A folder path under C: that is longer than MAX_PATH, made on disk; each component is 50 characters.
  std::string MakeLongFolder() {
    // Six components of 50 characters and five backslashes make 305 characters, beyond the 260 of
    // MAX_PATH even before the drive is added. The first component is 50 times 'a', which lets a
    // caller cut out the top folder with substr(0, 50).
    std::string relative;
    for (int i = 0; i < 6; ++i) relative += (i ? "\\" : "") + std::string(50, static_cast<char>('a' + i));
    MakeFolder(relative);
    return relative;
  }
  // gtest builds a new fixture for each test, so the counts below cover the entries of one test
  // alone.
  sync::test::LogCapture log;
};

// A drive path gets the prefix in front, while a UNC path swaps its two leading backslashes for
// the UNC form. A path that already carries either prefix comes back unchanged, so applying the
// function twice is harmless. A trailing backslash is kept; removing it is the job of the Strip
// functions.
TEST(LongPathForm, PrefixesDriveAndUncPathsOnce) {
  EXPECT_EQ(MakeLongPath(L"C:\\a"), L"\\\\?\\C:\\a");
  EXPECT_EQ(MakeLongPath(L"C:\\a\\"), L"\\\\?\\C:\\a\\");
  EXPECT_EQ(MakeLongPath(L"\\\\srv\\share\\a"), L"\\\\?\\UNC\\srv\\share\\a");
  EXPECT_EQ(MakeLongPath(L"\\\\?\\C:\\a"), L"\\\\?\\C:\\a");
  EXPECT_EQ(MakeLongPath(L"\\\\?\\UNC\\s\\x"), L"\\\\?\\UNC\\s\\x");
  EXPECT_EQ(StripTrailingBackslash(L"C:\\a\\"), L"C:\\a");
  EXPECT_EQ(StripTrailingBackslash(L"C:\\a"), L"C:\\a");
  // Only the character asked for is removed, and only at the end: the backslash inside stays.
  EXPECT_EQ(StripTrailingChar(L"a\\b/", L'/'), L"a\\b");
  EXPECT_EQ(StripTrailingBackslash(L""), L"");
}

TEST_F(FileOps, StatusTextsAndErrorNumbers) {
  EXPECT_STREQ(StatusName(SUCCESS), "SUCCESS");
  EXPECT_STREQ(StatusName(NOT_EMPTY_ERROR), "NOT_EMPTY_ERROR");
  EXPECT_STREQ(StatusName(RESOURCE_UNAVAILABLE), "RESOURCE_UNAVAILABLE");
  EXPECT_STREQ(FileChangedName(), "FILE_CHANGED");
  // The numbers are those of the Windows C runtime, where 38 is a name too long and 41 a folder
  // that is not empty. Linux uses 36 and 39 for these, so the table must keep literal numbers and
  // not the macros of the build platform.
  const std::pair<int, EStatusCode> statuses[] = {
      {0, SUCCESS},        {1, PERMISSION_NOT_ALLOWED}, {13, PERMISSION_NOT_ALLOWED}, {30, PERMISSION_NOT_ALLOWED},
      {2, FILE_NOT_FOUND}, {5, IO_ERROR},               {23, IO_ERROR},               {16, SHARING_VIOLATION},
      {17, FILE_EXISTS_ERROR}, {18, MOVE_INVALID_DEVICE}, {20, INVALID_PATH},          {21, INVALID_PATH},
      {22, INVALID_PATH},  {31, INVALID_PATH},          {28, OUT_OF_DISK_SPACE},      {38, INVALID_FILENAME},
      {41, NOT_EMPTY_ERROR},
  };
  for (const auto& [number, status] : statuses) EXPECT_EQ(ErrnoToStatus(number), status) << number;
  // Checked before 12 is tried: the mapped numbers must log nothing, so the single entry counted
  // next can only come from the unmapped one, which also turns into FAILURE.
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_EQ(ErrnoToStatus(12), FAILURE);
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Lines()[0].route, "error");
  EXPECT_EQ(log.Lines()[0].text, "unknown windows error code: 12");

  // ErrnoName has a table of its own. 16 is RESOURCE_UNAVAILABLE here but SHARING_VIOLATION as a
  // status, and 17 and 0 have no name although ErrnoToStatus knows both.
  const std::pair<int, const char*> names[] = {
      {1, "PERMISSION_NOT_ALLOWED"}, {13, "PERMISSION_NOT_ALLOWED"}, {30, "PERMISSION_NOT_ALLOWED"},
      {2, "FILE_NOT_FOUND"},         {5, "OPEN_FILE_FAILED"},        {24, "OPEN_FILE_FAILED"},
      {11, "SHARING_VIOLATION"},     {16, "RESOURCE_UNAVAILABLE"},   {28, "RESOURCE_UNAVAILABLE"},
      {17, "WINDOWS_ERROR_UNDEFINED"}, {0, "WINDOWS_ERROR_UNDEFINED"},
  };
  for (const auto& [number, name] : names) EXPECT_STREQ(ErrnoName(number), name) << number;
  EXPECT_EQ(ErrnoToStatus(28), OUT_OF_DISK_SPACE);  // the two namings differ on purpose
}

TEST_F(FileOps, LastErrorMapping) {
  const std::pair<DWORD, EStatusCode> cases[] = {
      {0, SUCCESS}, {2, FILE_NOT_FOUND}, {3, FILE_NOT_FOUND}, {5, PERMISSION_NOT_ALLOWED},
      {32, PERMISSION_NOT_ALLOWED}, {183, FILE_EXISTS_ERROR},
  };
  // The argument IO_ERROR is the fallback for unknown codes. No case expects it, so a match can't
  // have come from the fallback.
  for (const auto& [code, status] : cases) {
    // Set directly before the call under test, because other calls in between may overwrite the
    // thread's last error.
    SetLastError(code);
    EXPECT_EQ(LastErrorToStatus(IO_ERROR), status) << code;
  }
  EXPECT_EQ(log.Count(), 0u);
  // 112 is not in the mapping: the caller's fallback comes back unchanged and the code is logged
  // as critical.
  SetLastError(112);
  EXPECT_EQ(LastErrorToStatus(IO_ERROR), IO_ERROR);
  EXPECT_TRUE(log.Has("critical", "unknown GetLastError() code returned 112"));
}

TEST_F(FileOps, FindsAFolderThroughItsTrailingBackslash) {
  MakeFolder("dir");
  WIN32_FIND_DATAW data;
  // The plain FindFirstFileW does not accept a path ending in a backslash. The wrapper does, and
  // it returns the entry of the folder itself, not the first entry inside it.
  HANDLE found = FindFirstFileLong(Win(L"dir\\"), &data);
  ASSERT_NE(found, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::wstring(data.cFileName), L"dir");
  FindClose(found);
  EXPECT_TRUE(IsFolder(C("dir\\")));
  // Tolerating the backslash must not make a missing path appear to exist.
  EXPECT_FALSE(FileExists(C("missing\\")));
}

TEST_F(FileOps, PathsBeyondMaxPathWorkThroughTheLongForm) {
  const std::string folder = MakeLongFolder();
  const std::wstring longFolder = Win(Utf8ToWide(folder));
  // Without this length the refusal of the plain call below would prove nothing about the long
  // form.
  ASSERT_GT(longFolder.size(), static_cast<size_t>(MAX_PATH));
  const std::wstring child = longFolder + L"\\child";
  EXPECT_FALSE(CreateDirectoryW(child.c_str(), nullptr));  // the plain call is refused
  EXPECT_TRUE(CreateDirectoryLong(child));
  EXPECT_TRUE(OnDisk(folder + "\\child"));
  EXPECT_TRUE(IsFolder(child));
  WriteFileBytes(folder + "\\child\\f.txt", "x");
  HANDLE file = OpenForSequentialRead(child + L"\\f.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Closed before the tree is deleted, since an open file can stop the deletion, as the busy-file
  // test shows.
  CloseHandle(file);
  // The path handed over is short, only the first component, but its children grow past MAX_PATH
  // on the way down. The recursion therefore has to use the long form at each level and not just
  // for its argument.
  EXPECT_EQ(DeleteFolderTree(C(folder.substr(0, 50))), SUCCESS);
  EXPECT_FALSE(OnDisk(folder.substr(0, 50)));
}

// A whole-file write (the project list) is its owner's alone, also over a wider file or a stale new one.
TEST_F(FileOps, AWholeFileWriteIsItsOwnersAlone) {
  // Both the target and a leftover list.new start out readable by everyone (0644). Whichever of
  // the two the result might be built from, its old mode and its old content must not survive.
  WriteFileBytes("cfg\\list", "old");
  WriteFileBytes("cfg\\list.new", "stale");
  chmod(Posix("cfg\\list").c_str(), 0644);
  chmod(Posix("cfg\\list.new").c_str(), 0644);
  ASSERT_EQ(WriteWholeFile("", "C:\\cfg\\list", "p-1:C:\\Projects\\Plans\n"), SUCCESS);
  EXPECT_EQ(ReadFileBytes("cfg\\list"), "p-1:C:\\Projects\\Plans\n");
  struct stat st {};
  ASSERT_EQ(stat(Posix("cfg\\list").c_str(), &st), 0);
  // The mask leaves just the permission bits, as st_mode holds the file type as well.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(Posix("cfg\\list.new")));
}

// The two calls differ on an existing folder alone: CreateFolder reports FILE_EXISTS_ERROR,
// CreateFolderIfMissing succeeds. A file under the name fails both, so success from the second
// means that a folder is there.
TEST_F(FileOps, CreatingFolders) {
  WriteFileBytes("file", "x");
  EXPECT_EQ(CreateFolder(C("file")), FILE_EXISTS_ERROR);
  EXPECT_EQ(CreateFolderIfMissing("", C("file")), FILE_EXISTS_ERROR);
  EXPECT_EQ(CreateFolder(C("new")), SUCCESS);
  EXPECT_TRUE(fs::is_directory(Posix("new")));
  EXPECT_EQ(CreateFolder(C("new")), FILE_EXISTS_ERROR);
  EXPECT_EQ(CreateFolderIfMissing("", C("new")), SUCCESS);
  // One level is made at a time, and a missing parent is reported as PERMISSION_NOT_ALLOWED, not
  // as a path that was not found. CreateFolderPath is the call for several levels.
  EXPECT_EQ(CreateFolder(C("no\\parent")), PERMISSION_NOT_ALLOWED);

  EXPECT_EQ(CreateHiddenFolder("", C("new")), SUCCESS);  // an existing folder still becomes hidden
  EXPECT_EQ(GetFileAttributesW(Win(L"new").c_str()), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(CreateHiddenFolder("", C("cache")), SUCCESS);
  EXPECT_NE(GetFileAttributesW(Win(L"cache").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  // Made hidden again (each download asks): a folder hidden and read-only is hidden only afterwards,
  // one hidden already stays as it is.
  ASSERT_TRUE(SetFileAttributesW(Win(L"new").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(CreateHiddenFolder("", C("new")), SUCCESS);
  EXPECT_EQ(GetFileAttributesW(Win(L"new").c_str()), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(CreateHiddenFolder("", C("new")), SUCCESS);
  EXPECT_EQ(GetFileAttributesW(Win(L"new").c_str()), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
}

// A folder of the master project folder swapped for a link to a folder outside it (the master project
// folder is other users' to change), and a link at a file's own name: nothing is made, written or read
// through either, and what lies outside stays as it was.
TEST_F(FileOps, NothingIsCreatedWrittenOrReadThroughAFolderSwappedForALink) {
  const std::string master = C("Projects");
  WriteFileBytes("Outside\\list", "outside");
  fs::create_directories(Posix("Projects"));
  fs::create_directory_symlink(Posix("Outside"), Posix("Projects\\Plans"));
  fs::create_symlink(Posix("Outside\\list"), Posix("Projects\\linked"));
  // This path looks as if it were below the master folder, but each name under it would really
  // land in Outside.
  const std::string swapped = master + "\\Plans";

  EXPECT_EQ(CreateFolder(master, swapped + "\\New"), PERMISSION_NOT_ALLOWED);
  EXPECT_EQ(CreateFolderIfMissing(master, swapped + "\\New"), PERMISSION_NOT_ALLOWED);
  EXPECT_EQ(CreateHiddenFolder(master, swapped + "\\New"), PERMISSION_NOT_ALLOWED);
  EXPECT_FALSE(CreateFolderPath(master, swapped + "\\a\\b"));
  EXPECT_FALSE(CreateParentFolders(master, swapped + "\\c\\file.txt"));
  // Two ways to leave the folder: a link as a parent on the way, and a link as the last component.
  for (const std::string& path : {swapped + "\\list", master + "\\linked"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(WriteFileInPlace(master, path, "new"), SUCCESS);
    // Filled beforehand to show that a failed read empties the output instead of leaving the
    // caller with old bytes.
    std::string bytes = "stale";
    EXPECT_FALSE(ReadWholeFile(master, path, bytes));
    EXPECT_EQ(bytes, "");
  }
  EXPECT_NE(WriteWholeFile(master, swapped + "\\list", "new"), SUCCESS);
  // A link at the name itself may be replaced by the new file, but is never written through.
  WriteWholeFile(master, master + "\\linked", "new");
  EXPECT_EQ(ReadFileBytes("Outside\\list"), "outside");
  // The whole folder is listed, not just the names asked for, so that a half-made level such as
  // "a" or a temporary file left by a refused write would show up too.
  std::vector<std::string> outside;
  for (const auto& entry : fs::directory_iterator(Posix("Outside"))) outside.push_back(entry.path().filename());
  EXPECT_EQ(outside, std::vector<std::string>{"list"});

  // The same calls on ordinary folders below the master project folder work.
  EXPECT_EQ(CreateFolder(master, master + "\\Real"), SUCCESS);
  EXPECT_EQ(CreateFolder(master, master + "\\Real"), FILE_EXISTS_ERROR);
  // file.txt itself is not made, only a and b above it. The write that follows needs them, as it
  // is given a path whose folders must exist.
  EXPECT_TRUE(CreateParentFolders(master, master + "\\Real\\a\\b\\file.txt"));
  ASSERT_EQ(WriteWholeFile(master, master + "\\Real\\a\\b\\file.txt", "whole"), SUCCESS);
  std::string bytes;
  EXPECT_TRUE(ReadWholeFile(master, master + "\\Real\\a\\b\\file.txt", bytes));
  EXPECT_EQ(bytes, "whole");
  // The marker does not exist yet: writing in place also creates a new file.
  EXPECT_EQ(WriteFileInPlace(master, master + "\\Real\\marker", "m"), SUCCESS);
  EXPECT_EQ(ReadFileBytes("Projects\\Real\\marker"), "m");
  // The folder stayed below is made (hidden) by its own path.
  EXPECT_EQ(CreateHiddenFolder(C("Cache"), C("Cache")), SUCCESS);
  EXPECT_EQ(GetFileAttributesW(Win(L"Cache").c_str()), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(FileOps, CreateFolderPathMakesEveryMissingLevel) {
  MakeFolder("a");
  // Only "a" is there, so b, c and d have to be made in that order. Asking again for a path that
  // exists counts as success.
  EXPECT_TRUE(CreateFolderPath("", C("a\\b\\c\\d")));
  EXPECT_TRUE(fs::is_directory(Posix("a\\b\\c\\d")));
  EXPECT_TRUE(CreateFolderPath("", C("a\\b")));
  // The last component is taken as a file name and left out, whether or not anything exists there.
  EXPECT_TRUE(CreateParentFolders("", C("x\\y\\file.txt")));
  EXPECT_TRUE(fs::is_directory(Posix("x\\y")));
  EXPECT_FALSE(OnDisk("x\\y\\file.txt"));
  WriteFileBytes("f", "x");
  EXPECT_FALSE(CreateFolderPath("", C("f\\sub")));  // a file stands in the way
}

TEST_F(FileOps, DeleteFolderTreeClearsAttributesAndStopsAtABusyFile) {
  WriteFileBytes("tree\\a.txt", "a");
  WriteFileBytes("tree\\sub\\ro.txt", "r");
  WriteFileBytes("tree\\sub\\deeper\\h.txt", "h");
  // Three obstacles at different depths: a read-only file, a hidden system file and a read-only
  // folder. On the POSIX side a folder without write permission refuses to give up its entries, so
  // its attribute has to be cleared before its content is deleted, not after.
  ASSERT_TRUE(SetFileAttributesW(Win(L"tree\\sub\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(Win(L"tree\\sub\\deeper\\h.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesW(Win(L"tree\\sub\\deeper").c_str(), FILE_ATTRIBUTE_READONLY));  // a-w on the folder
  EXPECT_EQ(DeleteFolderTree(C("tree")), SUCCESS);
  EXPECT_FALSE(OnDisk("tree"));
  // Starts at -1 so that a getter that writes nothing is noticed. DeleteFolderTree leaves the C
  // runtime's error number in step with its status: 0 here, 2 for a missing tree and 41 for one
  // that could not be emptied.
  int crtError = -1;
  _get_errno(&crtError);
  EXPECT_EQ(crtError, 0);

  EXPECT_EQ(DeleteFolderTree(C("tree")), FILE_NOT_FOUND);
  _get_errno(&crtError);
  EXPECT_EQ(crtError, 2);

  WriteFileBytes("busy\\a\\open.txt", "o");
  WriteFileBytes("busy\\a\\z.txt", "z");
  // FILE_SHARE_DELETE is not granted, so the file can't be deleted while this handle is open.
  HANDLE open = CreateFileW(Win(L"busy\\a\\open.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  // The caller learns that a folder could not be emptied, not which file was in use.
  EXPECT_EQ(DeleteFolderTree(C("busy")), NOT_EMPTY_ERROR);
  _get_errno(&crtError);
  EXPECT_EQ(crtError, 41);
  EXPECT_TRUE(OnDisk("busy\\a\\open.txt"));
  EXPECT_TRUE(OnDisk("busy\\a\\z.txt"));  // listed after the busy file: the deletion stopped there
  CloseHandle(open);
  // RemoveTree takes a wide path and returns an error number instead of a status. With the handle
  // closed, what the stopped deletion left behind goes completely, so a failed deletion can simply
  // be repeated.
  EXPECT_EQ(RemoveTree(Win(L"busy")), 0);
  EXPECT_FALSE(OnDisk("busy"));
  // Neither the missing tree nor the busy one was logged: the status is all the caller gets.
  EXPECT_EQ(log.Count(), 0u);
}

// Links inside the tree (and a tree that is itself a link) go as links: what they point to, outside the
// tree, keeps its files and its attributes.
TEST_F(FileOps, DeleteFolderTreeRemovesLinksWithoutEnteringThem) {
  const std::string outside = Box().Root() + "/outside";
  fs::create_directories(outside + "/inner");
  for (const char* name : {"/keep.txt", "/inner/deep.txt", "/file.txt"}) {
    std::ofstream(outside + name) << "must survive";
  }
  // The mode serves as a witness: clearing the read-only attribute through the link would change
  // 0444.
  ASSERT_EQ(chmod((outside + "/keep.txt").c_str(), 0444), 0);
  WriteFileBytes("tree\\own.txt", "x");
  MakeFolder("tree\\sub");
  // Three kinds of link: to a folder, to a file and to nothing. The last one fails in code that
  // looks at the target before it deletes.
  fs::create_directory_symlink(outside, Posix("tree\\sub\\to-outside"));
  fs::create_symlink(outside + "/file.txt", Posix("tree\\to-file"));
  fs::create_symlink(outside + "/gone", Posix("tree\\dangling"));
  // A precondition of the test: the folder link carries the directory bit as well as the reparse
  // bit. Code that asked for the directory bit alone would walk into it.
  ASSERT_EQ(GetFileAttributesW(Win(L"tree\\sub\\to-outside").c_str()) &
                (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);

  EXPECT_EQ(DeleteFolderTree(C("tree")), SUCCESS);
  EXPECT_FALSE(OnDisk("tree"));
  for (const char* name : {"/keep.txt", "/inner/deep.txt", "/file.txt"}) {
    std::ifstream in(outside + name);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "must survive") << name;
  }
  struct stat st;
  ASSERT_EQ(stat((outside + "/keep.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);  // the attributes behind a link are not cleared either

  // The folder handed over is a link itself: the link goes, the folder it points to stays whole.
  fs::create_directory_symlink(outside, Posix("link-root"));
  EXPECT_EQ(DeleteFolderTree(C("link-root")), SUCCESS);
  EXPECT_FALSE(OnDisk("link-root"));
  EXPECT_TRUE(fs::exists(outside + "/inner/deep.txt"));
  EXPECT_EQ(log.Count(), 0u);
}

TEST_F(FileOps, DeleteFilesInFolderKeepsSubfolders) {
  WriteFileBytes("d\\a.txt", "a");
  WriteFileBytes("d\\b.txt", "b");
  WriteFileBytes("d\\sub\\c.txt", "c");
  // Only the files directly in the folder go. The subfolder stays with its content and is not an
  // error.
  EXPECT_EQ(DeleteFilesInFolder(C("d")), SUCCESS);
  EXPECT_FALSE(OnDisk("d\\a.txt"));
  EXPECT_FALSE(OnDisk("d\\b.txt"));
  EXPECT_TRUE(OnDisk("d\\sub\\c.txt"));
  // A missing folder is INVALID_PATH here, whereas DeleteFolderTree calls it FILE_NOT_FOUND.
  EXPECT_EQ(DeleteFilesInFolder(C("missing")), INVALID_PATH);
}

// The names have 16 characters out of 35: the ten digits and the small letters without 'l'. Each
// name is taken at once by an empty file, so later rounds run against a folder that fills up.
TEST_F(FileOps, UniqueNamesAreFreeAndOfTheAlphabet) {
  MakeFolder("u");
  for (int i = 0; i < 200; ++i) {
    const std::string name = MakeUniqueName(C("u"));
    ASSERT_EQ(name.size(), 16u);
    for (char c : name) {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << name;
      EXPECT_NE(c, 'l') << name;
    }
    EXPECT_FALSE(OnDisk("u\\" + name));
    WriteFileBytes("u\\" + name, "");  // taken from now on
  }
}

TEST_F(FileOps, FileIdsOfFoldersOnNtfsVolumesOnly) {
  MakeFolder("folder");
  struct stat st;
  ASSERT_EQ(stat(Posix("folder").c_str(), &st), 0);
  // In the sandbox the id of a folder is its inode number.
  EXPECT_EQ(GetFileId(C("folder")), static_cast<uint64_t>(st.st_ino));
  EXPECT_TRUE(IsNtfsVolume(L"C:\\folder"));
  EXPECT_EQ(log.Count(), 0u);

  // 0 stands for "no id". On an NTFS volume the failure is also logged with the last error, here 2
  // for a file not found.
  EXPECT_EQ(GetFileId(C("missing")), 0u);
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Lines()[0].route, "error");
  EXPECT_EQ(log.Lines()[0].text, "Unable to load file ID for: C:\\missing, LastError=2");

  fs::create_directories(Box().Root() + "/D/folder");
  // The folder exists behind D:, so the 0 below comes from the volume's file system and not from a
  // missing path. The reload has to follow the setenv for the new drive to count.
  setenv("TARVO_DRIVE_D", (Box().Root() + "/D;fs=FAT32").c_str(), 1);
  platform::ReloadSettings();
  EXPECT_FALSE(IsNtfsVolume(L"D:\\folder"));
  EXPECT_EQ(GetFileId("D:\\folder"), 0u);
  EXPECT_EQ(GetFileId("\\\\srv\\share\\folder"), 0u);
  // A path in the long form is not recognised as being on a drive, even though C: itself is NTFS.
  // Callers have to ask with the plain path.
  EXPECT_FALSE(IsNtfsVolume(L"\\\\?\\C:\\folder"));
  EXPECT_FALSE(IsNtfsVolume(L"Q:\\unmapped"));
  EXPECT_EQ(log.Count(), 1u);  // off NTFS volumes nothing is logged
}

TEST_F(FileOps, FreeDiskSpaceOfTheDrive) {
  setenv("TARVO_DRIVE_D", (Box().Root() + ";free=524287999").c_str(), 1);
  platform::ReloadSettings();
  uint64_t bytes = 1;
  // The path need not exist; its drive alone decides, and the configured number must come back to
  // the byte.
  GetFreeDiskSpace("D:\\any\\path", bytes);
  EXPECT_EQ(bytes, 524287999u);
  GetFreeDiskSpace("C:\\", bytes);
  EXPECT_GT(bytes, 0u);
  // By now bytes holds the positive value of C:, so the 0 proves that an unknown drive is written
  // as 0 and not left alone. The number by itself can't tell a full drive from an unknown one.
  GetFreeDiskSpace("Q:\\x", bytes);
  EXPECT_EQ(bytes, 0u);
}

TEST_F(FileOps, ExactNameTellsTheLetterCaseOnDisk) {
  WriteFileBytes("README.TXT", "x");
  EXPECT_TRUE(FileExists(Win(L"Readme.txt")));  // found ignoring case
  // The same path passes FileExists and fails here, because the name as stored on disk is compared
  // letter by letter.
  EXPECT_FALSE(ExistsWithExactName(Win(L"Readme.txt")));
  EXPECT_TRUE(ExistsWithExactName(Win(L"README.TXT")));
  EXPECT_FALSE(ExistsWithExactName(Win(L"missing.txt")));
}

TEST(ReservedNames, WholeNamesOnly) {
  // Letter case does not matter. The name must match as a whole: an extension, an extra letter, a
  // missing digit, a 0 or a second digit makes it an ordinary name.
  for (const char* name : {"com1", "CLOCK$", "con", "Nul", "lpt9", "AUX", "prn"}) EXPECT_TRUE(IsReservedName(name)) << name;
  for (const char* name : {"COM10", "con.txt", "com0", "", "CONX", "LPT"}) EXPECT_FALSE(IsReservedName(name)) << name;
}

TEST_F(FileOps, DeleteFileTellsMissingFromRefused) {
  WriteFileBytes("a.txt", "a");
  EXPECT_EQ(DeleteFile(C("a.txt")), SUCCESS);
  EXPECT_FALSE(OnDisk("a.txt"));
  EXPECT_EQ(DeleteFile(C("a.txt")), FILE_NOT_FOUND);
  MakeFolder("folder");
  // A folder is refused and left alone, with a status that differs from that of a missing file.
  EXPECT_EQ(DeleteFile(C("folder")), PERMISSION_NOT_ALLOWED);
  EXPECT_TRUE(OnDisk("folder"));
}

TEST_F(FileOps, RenameNeverReplaces) {
  WriteFileBytes("from.txt", "from");
  WriteFileBytes("to.txt", "to");
  EXPECT_EQ(RenameFile(C("from.txt"), C("to.txt")), FILE_EXISTS_ERROR);
  // Both contents are checked: a replacing move would have left "from" in to.txt and no source.
  EXPECT_EQ(ReadFileBytes("from.txt"), "from");
  EXPECT_EQ(ReadFileBytes("to.txt"), "to");
  EXPECT_EQ(RenameFile(C("from.txt"), C("new.txt")), SUCCESS);
  EXPECT_EQ(ReadFileBytes("new.txt"), "from");
  EXPECT_FALSE(OnDisk("from.txt"));
  MakeFolder("dir\\inner");
  EXPECT_EQ(RenameFile(C("dir"), C("moved")), SUCCESS);
  EXPECT_TRUE(fs::is_directory(Posix("moved\\inner")));
  EXPECT_EQ(RenameFile(C("gone.txt"), C("x.txt")), FILE_NOT_FOUND);
}

TEST_F(FileOps, DaclRoundTripOnTheLongForm) {
  WriteFileBytes("secured.txt", "s");
  WriteFileBytes("other.txt", "o");
  // The sandbox expresses the DACL as permission bits, so copying it from secured.txt must turn
  // 0644 of other.txt into 0600. These two calls return Win32 error codes, not the library's
  // status codes.
  ASSERT_EQ(chmod(Posix("secured.txt").c_str(), 0600), 0);
  ASSERT_EQ(chmod(Posix("other.txt").c_str(), 0644), 0);
  CFileDacl dacl;
  ASSERT_EQ(GetFileDacl(Win(L"secured.txt"), dacl), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl.Dacl(), nullptr);
  EXPECT_EQ(SetFileDacl(Win(L"other.txt"), dacl.Dacl()), static_cast<DWORD>(ERROR_SUCCESS));
  struct stat st;
  ASSERT_EQ(stat(Posix("other.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CFileDacl missing;
  EXPECT_EQ(GetFileDacl(Win(L"missing.txt"), missing), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileOps, ListFolderMatchingLeavesOutHiddenAndSystemEntries) {
  WriteFileBytes("l\\b.txt", "");
  WriteFileBytes("l\\A.txt", "");
  // This entry gets no attribute below and is still missing from the list: a leading dot is enough
  // to count as hidden here.
  WriteFileBytes("l\\.dot", "");
  WriteFileBytes("l\\hidden.txt", "");
  WriteFileBytes("l\\system.txt", "");
  MakeFolder("l\\sub");
  ASSERT_TRUE(SetFileAttributesW(Win(L"l\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(Win(L"l\\system.txt").c_str(), FILE_ATTRIBUTE_SYSTEM));
  std::list<std::string> names;
  EXPECT_EQ(ListFolderMatching(C("l"), ".*", names), SUCCESS);
  EXPECT_EQ(names, (std::list<std::string>{"A.txt", "b.txt", "sub"}));
  names.clear();
  EXPECT_EQ(ListFolderMatching(C("l"), "^b", names), SUCCESS);
  EXPECT_EQ(names, (std::list<std::string>{"b.txt"}));
  names.clear();
  // The pattern is not a valid expression. The call still succeeds with no names, so a caller
  // can't tell a bad pattern from one that matches nothing.
  EXPECT_EQ(ListFolderMatching(C("l"), "(unclosed", names), SUCCESS);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(ListFolderMatching(C("missing"), ".*", names), INVALID_PATH);
  // A file given as the folder is answered like a missing folder.
  EXPECT_EQ(ListFolderMatching(C("l\\b.txt"), ".*", names), INVALID_PATH);
}

}  // namespace
}  // namespace tarvo::os
