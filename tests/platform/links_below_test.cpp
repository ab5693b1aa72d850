// Opens and lists below a folder that another user can write: no link is followed at any step, whether the
// kernel resolves the path in one call or the layer walks it one component at a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "OtherUser.h"
#include "PathsInternal.h"
#include "StringsInternal.h"
#include "Sandbox.h"
#include "windows.h"

namespace fs = std::filesystem;
using tarvo::test::RunAsNobody;

namespace {

class LinksBelow : public tarvo::test::SandboxTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    platform::test::SetBeneathWalkForced(GetParam());
    WriteFileBytes("Outside\\secret.txt", "outside");
    WriteFileBytes("Shared\\real\\file.txt", "inside");
    fs::create_directories(Posix("Outside\\folder"));
    // Another user owns the shared folder and plants its links as itself.
    if (!tarvo::test::CanActAsOtherUser()) GTEST_SKIP() << "needs root and setpriv";
    tarvo::test::GiveFolderToNobody(Posix("Shared"), Box().Root());
    ASSERT_EQ(RunAsNobody("cd '" + Posix("Shared") + "' && ln -s '" + Posix("Outside\\secret.txt") +
                          "' filelink && ln -s '" + Posix("Outside\\folder") + "' folderlink && ln -s '" +
                          Posix("Outside\\none.txt") + "' dangling"),
              0);
  }
  void TearDown() override {
    platform::test::SetBeneathWalkForced(false);
    SandboxTest::TearDown();
  }
  HANDLE Open(const wchar_t* path, DWORD access, DWORD disposition, const wchar_t* folder = L"C:\\Shared") {
    return platform::CreateFileBelowW(folder, path, access, FILE_SHARE_READ, disposition,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS);
  }
};

TEST_P(LinksBelow, NoStepBelowTheFolderIsFollowed) {
  const struct {
    const wchar_t* path;
    DWORD access;
    DWORD disposition;
    DWORD error;  // 0: opens
  } cases[] = {
      {L"C:\\Shared\\real\\file.txt", GENERIC_READ, OPEN_EXISTING, 0},
      {L"C:\\Shared\\REAL\\File.TXT", GENERIC_READ, OPEN_EXISTING, 0},  // names found ignoring case
      {L"C:\\Shared\\real", GENERIC_READ, OPEN_EXISTING, 0},
      {L"C:\\Shared\\real\\new.txt", GENERIC_WRITE, CREATE_NEW, 0},
      {L"C:\\Shared\\filelink", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {L"C:\\Shared\\filelink", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {L"C:\\Shared\\folderlink", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {L"C:\\Shared\\folderlink\\made.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {L"C:\\Shared\\dangling", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {L"C:\\Shared\\dangling", GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
      {L"C:\\Outside\\secret.txt", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},  // not in the folder
  };
  for (const auto& c : cases) {
    HANDLE h = Open(c.path, c.access, c.disposition);
    if (c.error == 0) {
      EXPECT_NE(h, INVALID_HANDLE_VALUE) << platform::Narrow(c.path) << " " << GetLastError();
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << platform::Narrow(c.path);
      EXPECT_EQ(GetLastError(), c.error) << platform::Narrow(c.path);
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  EXPECT_FALSE(fs::exists(Posix("Outside\\folder\\made.txt")));
  EXPECT_FALSE(fs::exists(Posix("Outside\\none.txt")));
  EXPECT_EQ(ReadFileBytes("Outside\\secret.txt"), "outside");

  // Without a folder the drive root is the folder: the link is refused wherever it stands.
  HANDLE h = Open(L"C:\\Shared\\folderlink\\x.txt", GENERIC_WRITE, CREATE_ALWAYS, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(platform::HasNoLinkBelow(nullptr, L"C:\\Shared\\folderlink\\missing\\deeper"));
  EXPECT_FALSE(platform::HasNoLinkBelow(nullptr, L"C:\\Shared\\dangling"));
  EXPECT_TRUE(platform::HasNoLinkBelow(nullptr, L"C:\\Shared\\real\\missing\\deeper"));
  EXPECT_TRUE(platform::HasNoLinkBelow(L"C:\\Shared", L"C:\\Shared"));
  EXPECT_FALSE(platform::HasNoLinkBelow(L"C:\\Shared\\real", L"C:\\Shared\\filelink"));
}

TEST_P(LinksBelow, AReplacementTakesTheLinksPlaceAndLeavesItsTargetAlone) {
  const std::string text = "[.ShellClassInfo]\r\n";
  ASSERT_TRUE(platform::ReplaceFileBelowW(nullptr, L"C:\\Shared\\filelink", text.data(),
                                          static_cast<DWORD>(text.size()),
                                          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
      << GetLastError();
  EXPECT_EQ(ReadFileBytes("Outside\\secret.txt"), "outside");
  struct stat st;
  ASSERT_EQ(lstat(Posix("Shared\\filelink").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(ReadFileBytes("Shared\\filelink"), text);
  EXPECT_EQ(GetFileAttributesW(L"C:\\Shared\\filelink") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // Replaced again, over the regular file it now is; nothing of the new names is left beside it.
  ASSERT_TRUE(platform::ReplaceFileBelowW(nullptr, L"C:\\Shared\\filelink", "2", 1, 0));
  EXPECT_EQ(ReadFileBytes("Shared\\filelink"), "2");
  size_t names = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Posix("Shared"))) ++names;
  EXPECT_EQ(names, 4u);  // real, filelink, folderlink, dangling

  // Through a linked folder nothing is written, neither there nor here.
  EXPECT_FALSE(platform::ReplaceFileBelowW(nullptr, L"C:\\Shared\\folderlink\\desktop.ini", "x", 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_empty(Posix("Outside\\folder")));
}

TEST_P(LinksBelow, FoldersAreMadeAndFilesMovedWithoutGoingThroughALink) {
  EXPECT_TRUE(platform::CreateFoldersBelowW(nullptr, L"C:\\Shared\\real\\a\\b"));
  EXPECT_TRUE(fs::is_directory(Posix("Shared\\real\\a\\b")));
  EXPECT_TRUE(platform::CreateFoldersBelowW(nullptr, L"C:\\Shared\\real\\a\\b"));  // there already
  EXPECT_FALSE(platform::CreateFoldersBelowW(nullptr, L"C:\\Shared\\folderlink\\made"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(platform::CreateFoldersBelowW(nullptr, L"C:\\Shared\\real\\file.txt\\x"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  WriteFileBytes("incoming.tmp", "restored");
  EXPECT_FALSE(platform::MoveFileBelowW(L"C:\\incoming.tmp", nullptr, L"C:\\Shared\\folderlink\\f.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(platform::MoveFileBelowW(L"C:\\incoming.tmp", nullptr, L"C:\\Shared\\dangling"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);  // never replaced, a link neither
  EXPECT_FALSE(platform::MoveFileBelowW(L"C:\\incoming.tmp", nullptr, L"C:\\Shared\\real\\file.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFileBytes("Shared\\real\\file.txt"), "inside");
  ASSERT_TRUE(platform::MoveFileBelowW(L"C:\\incoming.tmp", nullptr, L"C:\\Shared\\real\\a\\b\\f.txt"));
  EXPECT_EQ(ReadFileBytes("Shared\\real\\a\\b\\f.txt"), "restored");
  EXPECT_EQ(ReadFileBytes("incoming.tmp"), "<missing>");
  EXPECT_TRUE(fs::is_empty(Posix("Outside\\folder")));
  EXPECT_FALSE(fs::exists(Posix("Outside\\none.txt")));
}

// The names a below-listing gives, or its last error as "error <n>".
std::vector<std::string> ListBelow(const wchar_t* folder, const wchar_t* pattern) {
  WIN32_FIND_DATAW data;
  HANDLE find = platform::FindFirstFileBelowW(folder, pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return {"error " + std::to_string(GetLastError())};
  std::vector<std::string> names;
  do {
    names.push_back(platform::Narrow(data.cFileName));
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) names.back() += " (link)";
    if (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) names.back() += " (hidden)";
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

TEST_P(LinksBelow, AListingBelowTheFolderNeverGoesThroughALink) {
  WriteFileBytes("Outside\\folder\\visible.txt", "outside");
  fs::create_directories(Posix("Outside\\folder\\sub"));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Shared\\real\\file.txt", FILE_ATTRIBUTE_HIDDEN));
  using Names = std::vector<std::string>;
  const Names denied{"error 5"};
  const struct {
    const wchar_t* folder;
    const wchar_t* pattern;
    Names names;
  } cases[] = {
      // A real folder is listed, its entries' stored attributes read relative to it.
      {L"C:\\Shared", L"C:\\Shared\\real\\*", {".", "..", "file.txt (hidden)"}},
      {L"C:\\Shared", L"C:\\Shared\\REAL\\*.txt", {"file.txt (hidden)"}},
      {L"C:\\Shared", L"C:\\Shared\\real\\file.txt", {"file.txt (hidden)"}},
      {nullptr, L"C:\\Shared\\real\\*.txt", {"file.txt (hidden)"}},
      // Links in the listed folder are listed as themselves.
      {L"C:\\Shared", L"C:\\Shared\\*", {".", "..", "dangling (link)", "filelink (link)", "folderlink (link)", "real"}},
      {L"C:\\Shared", L"C:\\Shared\\folderlink", {"folderlink (link)"}},
      // The listed folder is a link, or one lies on the way: refused, with or without a folder given.
      {L"C:\\Shared", L"C:\\Shared\\folderlink\\*", denied},
      {L"C:\\Shared", L"C:\\Shared\\folderlink\\visible.txt", denied},
      {L"C:\\Shared", L"C:\\Shared\\folderlink\\sub\\*", denied},
      {nullptr, L"C:\\Shared\\folderlink\\*", denied},
      {L"C:\\Shared", L"C:\\Shared\\dangling\\*", denied},
      {L"C:\\Shared", L"C:\\Shared\\filelink\\*", denied},
      // Outside the folder, also by "..".
      {L"C:\\Shared\\real", L"C:\\Shared\\real\\..\\*", denied},
      {L"C:\\Shared", L"C:\\Shared\\..\\Outside\\*", denied},
      {L"C:\\Shared", L"C:\\Outside\\folder\\*", denied},
      // Nothing there.
      {L"C:\\Shared", L"C:\\Shared\\none\\*", {"error 3"}},
      {L"C:\\Shared", L"C:\\Shared\\real\\none.txt", {"error 2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListBelow(c.folder, c.pattern), c.names) << platform::Narrow(c.pattern);
  }
  // The plain listing still goes where the path leads, links included.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"C:\\Shared\\folderlink\\*.txt", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::Narrow(data.cFileName), "visible.txt");
  FindClose(find);
}

INSTANTIATE_TEST_SUITE_P(OpenAt2AndWalk, LinksBelow, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "OpenAt2"; });

}  // namespace
