/*
 * Checks path helpers in two groups: text functions that need no disk, and file wrappers that act
 * on real files in a sandbox folder. The sandbox tests name one place in two ways, Win for the
 * wrappers and Posix for the standard library, so a wrapper's result can be confirmed without
 * using the wrapper again. The last test opens a log first, because it reads the failure text back
 * from it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Core/LongPath.h"
#include "LogTestSupport.h"
#include "Sandbox.h"

namespace {

using tarvo::test::LogTest;
using tarvo::test::SandboxTest;

TEST(LongPath, ExtendedLengthForms) {
  EXPECT_EQ(MakeLongPath(L"C:\\data\\"), L"\\\\?\\C:\\data");
  EXPECT_EQ(MakeLongPath(L"\\\\srv\\share\\dir"), L"\\\\?\\UNC\\srv\\share\\dir");
  // A path that already has the prefix comes back unchanged, so converting twice does no harm.
  EXPECT_EQ(MakeLongPath(L"\\\\?\\C:\\x"), L"\\\\?\\C:\\x");
}

TEST(LongPath, PathTexts) {
  // One call removes one backslash: of the two at the end here, one stays.
  EXPECT_EQ(RemoveTrailingBackslash(L"C:\\a\\\\"), L"C:\\a\\");
  EXPECT_EQ(RemoveTrailingBackslash(L""), L"");
  EXPECT_EQ(RemoveTrailingChar(std::string("a/"), '/'), "a");
  std::wstring p = L"C:\\a\\";
  EXPECT_EQ(AppendPath(p, L"b"), L"C:\\a\\b");
  std::wstring empty;
  EXPECT_EQ(AppendPath(empty, L"b"), L"b");
  std::wstring folder = L"C:\\a";
  // An empty name still adds the separator, whereas an empty base above gets none.
  EXPECT_EQ(AppendPath(folder, L""), L"C:\\a\\");
  EXPECT_EQ(GetBackupFileName(L"x.cfg"), L"x.cfg.backup");
}

TEST_F(SandboxTest, FindFirstFileLongFindsAFolderWrittenWithATrailingBackslash) {
  std::filesystem::create_directories(Posix("data"));
  WIN32_FIND_DATAW data;
  HANDLE plain = FindFirstFileW(Win(L"data\\").c_str(), &data);
  EXPECT_EQ(plain, INVALID_HANDLE_VALUE) << "the first attempt fails";
  HANDLE h = FindFirstFileLong(Win(L"data\\"), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, L"data");
  FindClose(h);
  EXPECT_TRUE(FileExistsLong(Win(L"data\\")));
  EXPECT_FALSE(FileExistsLong(Win(L"nothing")));
}

TEST_F(SandboxTest, MakeBackupFileKeepsOnlyTheNewBackup) {
  WriteFileBytes("s.cfg", "new");
  WriteFileBytes("s.cfg.backup", "old");
  EXPECT_TRUE(MakeBackupFile(Win(L"s.cfg")));
  EXPECT_EQ(ReadFileBytes("s.cfg"), "<missing>");
  EXPECT_EQ(ReadFileBytes("s.cfg.backup"), "new");
  // Kept in place: a copy, the file keeps its name and content.
  WriteFileBytes("s.cfg", "newer");
  EXPECT_TRUE(MakeBackupFile(Win(L"s.cfg"), true));
  EXPECT_EQ(ReadFileBytes("s.cfg"), "newer");
  EXPECT_EQ(ReadFileBytes("s.cfg.backup"), "newer");
  // A backup that cannot be made says so: here its name is taken by a folder.
  std::remove(Posix("s.cfg.backup").c_str());
  // Writing x below this name turns the backup's name into a folder, which a file copy cannot
  // replace.
  WriteFileBytes("s.cfg.backup\\x", "");
  EXPECT_FALSE(MakeBackupFile(Win(L"s.cfg"), true));
  EXPECT_EQ(ReadFileBytes("s.cfg"), "newer");
  // A missing source counts as success, and no empty backup appears.
  EXPECT_TRUE(MakeBackupFile(Win(L"none.cfg")));
  EXPECT_EQ(ReadFileBytes("none.cfg.backup"), "<missing>");
}

TEST_F(SandboxTest, WrappersRetryWithTheLongForm) {
  // A path of more than 260 characters fails without "\\?\" and works with it.
  std::wstring deep = Win(L"");
  std::string posixDeep = Posix("");
  for (int i = 0; i < 30; ++i) {
    // Each level adds 9 characters ("folder", two digits, a backslash), so 30 levels add 270 and
    // pass 260 however short the sandbox root is.
    deep += L"folder" + std::to_wstring(i / 10) + std::to_wstring(i % 10) + L"\\";
    posixDeep += "folder" + std::to_string(i / 10) + std::to_string(i % 10) + "/";
  }
  std::filesystem::create_directories(posixDeep);
  std::wstring file = deep + L"f.txt";
  ASSERT_GT(file.size(), 260u);
  HANDLE h = CreateFileLong(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(MoveFileExLong(file, deep + L"g.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(CopyFileLogged(deep + L"g.txt", deep + L"h.txt", TRUE));
  EXPECT_TRUE(DeleteFileLong(deep + L"g.txt"));
  EXPECT_TRUE(CreateDirectoryLong(deep + L"sub"));
  EXPECT_TRUE(std::filesystem::is_directory(posixDeep + "sub"));
  EXPECT_TRUE(std::filesystem::exists(posixDeep + "h.txt"));

  // Cleared first, so the code read below must come from the failing delete.
  SetLastError(0);
  EXPECT_FALSE(DeleteFileLong(Win(L"missing\\x.txt")));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << "the long form's code";
}

TEST_F(LogTest, CreateFileLongLogsItsFinalFailure) {
  OpenLog();
  HANDLE h = CreateFileLong(Win(L"missing\\x.txt"), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  // Error 3 means the folder is missing, not just the file. The logged path is the caller's own,
  // without the long prefix.
  EXPECT_NE(LogBytes().find(" --> opening file: C:\\missing\\x.txt: GetLastError() returned 3:"), std::string::npos)
      << LogBytes();
  HANDLE r = OpenFileForRead(Win(L"missing\\x.txt"), 0);
  EXPECT_EQ(r, INVALID_HANDLE_VALUE);
}

}  // namespace
