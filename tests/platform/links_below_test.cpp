// Opens and lists below a folder that another user can write: no link is followed at any step, whether the
// kernel resolves the path in one call or the layer walks it one component at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "OtherUser.h"
#include "PathsInternal.h"
#include "StringsInternal.h"
#include "Sandbox.h"
#include "win_shell.h"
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

TEST_P(LinksBelow, ACopyReadsAndWritesNoFileThroughALink) {
  // A set-user-id bit stays behind: the copy is this process's, not the source owner's.
  ASSERT_EQ(chmod(Posix("Shared\\real\\file.txt").c_str(), 04755), 0);
  const struct {
    const wchar_t* from;
    const wchar_t* to;
    DWORD error;  // 0: copied
  } cases[] = {
      {L"C:\\Shared\\filelink", L"C:\\Shared\\real\\copy.txt", ERROR_ACCESS_DENIED},
      {L"C:\\Shared\\folderlink\\x.txt", L"C:\\Shared\\real\\copy.txt", ERROR_ACCESS_DENIED},
      {L"C:\\Shared\\real", L"C:\\Shared\\copy", ERROR_ACCESS_DENIED},  // a folder is no file
      {L"C:\\Shared\\real\\file.txt", L"C:\\Shared\\folderlink\\copy.txt", ERROR_ACCESS_DENIED},
      {L"C:\\Shared\\real\\file.txt", L"C:\\Shared\\dangling", ERROR_FILE_EXISTS},
      {L"C:\\Shared\\real\\file.txt", L"C:\\Shared\\filelink", ERROR_FILE_EXISTS},
      {L"C:\\Shared\\real\\file.txt", L"C:\\Shared\\real\\copy.txt", 0},
      {L"C:\\Shared\\real\\file.txt", L"C:\\Shared\\real\\copy.txt", ERROR_FILE_EXISTS},  // never replaced
  };
  WriteFileBytes("Outside\\folder\\x.txt", "outside");
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(platform::CopyFileBelowW(nullptr, c.from, c.to), c.error == 0 ? TRUE : FALSE) << platform::Narrow(c.to);
    if (c.error != 0) {
      EXPECT_EQ(GetLastError(), c.error) << platform::Narrow(c.from) << " -> " << platform::Narrow(c.to);
    }
  }
  EXPECT_EQ(ReadFileBytes("Shared\\real\\copy.txt"), "inside");
  struct stat st {};
  ASSERT_EQ(stat(Posix("Shared\\real\\copy.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadFileBytes("Outside\\secret.txt"), "outside");
  EXPECT_EQ(ReadFileBytes("Outside\\folder\\x.txt"), "outside");
  EXPECT_FALSE(fs::exists(Posix("Outside\\folder\\copy.txt")));
  EXPECT_FALSE(fs::exists(Posix("Outside\\none.txt")));
}

// The shell's delete of one item below the folder: its answer.
int ShellDeleteBelow(const wchar_t* folder, const std::wstring& item, bool toTrash) {
  std::wstring list = item;
  list.push_back(L'\0');
  list.push_back(L'\0');
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = list.c_str();
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | (toTrash ? FOF_ALLOWUNDO : 0);
  return platform::SHFileOperationBelowW(folder, &operation);
}

TEST_P(LinksBelow, TheShellsDeleteGoesThroughNoLinkOnTheWay) {
  WriteFileBytes("Outside\\folder\\x.txt", "outside");
  ASSERT_EQ(RunAsNobody("cd '" + Posix("Shared") + "' && mkdir tree && ln -s '" + Posix("Outside\\folder") +
                        "' tree/inner && echo t > tree/t.txt"),
            0);
  for (bool toTrash : {false, true}) {
    EXPECT_EQ(ShellDeleteBelow(nullptr, L"C:\\Shared\\folderlink\\x.txt", toTrash), 120) << toTrash;
    EXPECT_EQ(ShellDeleteBelow(L"C:\\Shared", L"C:\\Shared\\folderlink\\x.txt", toTrash), 120) << toTrash;
    EXPECT_EQ(ShellDeleteBelow(L"C:\\Shared", L"C:\\Outside\\secret.txt", toTrash), 120) << toTrash;
    EXPECT_EQ(ShellDeleteBelow(nullptr, L"C:\\Shared\\real\\none.txt", toTrash), 2) << toTrash;
  }
  EXPECT_EQ(ShellDeleteBelow(nullptr, L"C:\\", false), 116);
  // A tree goes with the links it holds, never what they lead to.
  EXPECT_EQ(ShellDeleteBelow(nullptr, L"C:\\Shared\\tree", false), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Posix("Shared\\tree"))));
  EXPECT_EQ(ShellDeleteBelow(L"C:\\Shared", L"C:\\Shared\\real\\file.txt", true), 0);
  EXPECT_EQ(ReadFileBytes("Shared\\real\\file.txt"), "<missing>");
  EXPECT_EQ(ReadFileBytes("Outside\\folder\\x.txt"), "outside");
  EXPECT_EQ(ReadFileBytes("Outside\\secret.txt"), "outside");
}

// The names of a listing from its first entry on (which data holds), closing it, or its last error as
// "error <n>".
std::vector<std::string> Names(HANDLE find, WIN32_FIND_DATAW& data) {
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

// The names a below-listing gives, or its last error.
std::vector<std::string> ListBelow(const wchar_t* folder, const wchar_t* pattern) {
  WIN32_FIND_DATAW data;
  return Names(platform::FindFirstFileBelowW(folder, pattern, &data), data);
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

TEST_P(LinksBelow, ASubfolderListedFromItsParentsListingGoesThroughNoLink) {
  WriteFileBytes("Outside\\folder\\visible.txt", "outside");
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Shared\\real\\file.txt", FILE_ATTRIBUTE_HIDDEN));
  WIN32_FIND_DATAW data;
  platform::ScopedFindHandle parent(platform::FindFirstFileBelowW(L"C:\\Shared", L"C:\\Shared\\*.*", &data));
  ASSERT_TRUE(parent.IsValid());
  ASSERT_TRUE(platform::FindHoldsFolder(parent.Get()));
  using List = std::vector<std::string>;
  const struct {
    const wchar_t* name;
    List names;
  } cases[] = {
      // A real folder: what its own below-listing gives, attributes read relative to it.
      {L"real", {".", "..", "file.txt (hidden)"}},
      // A link, to a folder, a file or nothing, is not opened.
      {L"folderlink", {"error 5"}},
      {L"filelink", {"error 5"}},
      {L"dangling", {"error 5"}},
      // Nothing there, and what is no single name of the folder.
      {L"none", {"error 3"}},
      {L"..", {"error 123"}},
      {L"real\\..\\..", {"error 123"}},
      {L"../Outside", {"error 123"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Names(platform::FindFirstSubfolderW(parent.Get(), c.name, &data), data), c.names)
        << platform::Narrow(c.name);
  EXPECT_EQ(ListBelow(L"C:\\Shared", L"C:\\Shared\\real\\*.*"), (List{".", "..", "file.txt (hidden)"}));

  // The parent's owner renames the folder away and puts a link to another folder in its place: the
  // listing it gave still reaches the folder it read, never the link's target.
  WriteFileBytes("Shared\\real\\sub\\inner.txt", "inside");
  platform::ScopedFindHandle real(platform::FindFirstSubfolderW(parent.Get(), L"real", &data));
  ASSERT_TRUE(real.IsValid());
  ASSERT_EQ(RunAsNobody("cd '" + Posix("Shared") + "' && mv real moved && ln -s '" + Posix("Outside") + "' real"), 0);
  EXPECT_EQ(Names(platform::FindFirstSubfolderW(real.Get(), L"sub", &data), data), (List{".", "..", "inner.txt"}));
  EXPECT_EQ(Names(platform::FindFirstSubfolderW(real.Get(), L"folder", &data), data), (List{"error 3"}));
  EXPECT_EQ(Names(platform::FindFirstSubfolderW(parent.Get(), L"real", &data), data), (List{"error 5"}));

  // Only a below-listing of every name holds its folder; another handle lists nothing this way.
  platform::ScopedFindHandle some(platform::FindFirstFileBelowW(L"C:\\Shared", L"C:\\Shared\\r*", &data));
  platform::ScopedFindHandle plain(FindFirstFileW(L"C:\\Shared\\*", &data));
  ASSERT_TRUE(some.IsValid() && plain.IsValid());
  EXPECT_FALSE(platform::FindHoldsFolder(some.Get()));
  EXPECT_FALSE(platform::FindHoldsFolder(plain.Get()));
  EXPECT_EQ(Names(platform::FindFirstSubfolderW(plain.Get(), L"real", &data), data), (List{"error 87"}));
}

// What a tree holds, link by link and file by file: names, types, modes, owners, stored attributes and
// contents, not following a link.
std::vector<std::string> TreeState(const std::string& root) {
  std::vector<std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    char word[8] = {};
    const ssize_t stored = lgetxattr(path.c_str(), "user.tarvo.attrib", word, sizeof word);
    std::string line = path.substr(root.size()) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) +
                       " " + std::to_string(stored);
    if (S_ISREG(st.st_mode)) line += " " + std::to_string(st.st_size);
    state.push_back(line);
  }
  std::sort(state.begin(), state.end());
  return state;
}

TEST_P(LinksBelow, DeletionsAndChangesBelowTheFolderNeverGoThroughALink) {
  WriteFileBytes("Outside\\folder\\victim.txt", "outside");
  fs::create_directories(Posix("Outside\\folder\\sub"));
  fs::create_directories(Posix("Shared\\real\\empty"));
  fs::create_directories(Posix("Shared\\real\\busy"));
  WriteFileBytes("Shared\\real\\busy\\kept.txt", "x");
  WriteFileBytes("Shared\\real\\readonly.txt", "x");
  ASSERT_EQ(chmod(Posix("Shared\\real\\readonly.txt").c_str(), 0444), 0);
  // The rights to hand out: a file of mode 0600's list, and the other user as owner.
  WriteFileBytes("Shared\\real\\template.txt", "x");
  ASSERT_EQ(chmod(Posix("Shared\\real\\template.txt").c_str(), 0600), 0);
  PACL dacl = nullptr;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR listDescriptor = nullptr, ownerDescriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(L"C:\\Shared\\real\\template.txt", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &listDescriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(GetNamedSecurityInfoW(L"C:\\Shared", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                  nullptr, &ownerDescriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  const std::vector<std::string> outside = TreeState(Posix("Outside"));

  enum Call { Delete, RemoveFolder, SetAttributes, SetRights, GetRights, Move };
  auto run = [&](Call call, const wchar_t* path) -> DWORD {
    BOOL done = FALSE;
    DWORD error = ERROR_SUCCESS;
    switch (call) {
      case Delete: done = platform::DeleteFileBelowW(L"C:\\Shared", path); break;
      case Move: done = platform::MoveFileExBelowW(L"C:\\Shared", path, L"C:\\Shared\\real\\moved", 0); break;
      case RemoveFolder: done = platform::RemoveDirectoryBelowW(L"C:\\Shared", path); break;
      case SetAttributes:
        done = platform::SetFileAttributesBelowW(L"C:\\Shared", path, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        break;
      case SetRights:
        error = platform::SetNamedSecurityInfoBelowW(L"C:\\Shared", path, SE_FILE_OBJECT,
                                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, owner,
                                                     nullptr, dacl, nullptr);
        return error;
      case GetRights: {
        PACL read = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        error = platform::GetNamedSecurityInfoBelowW(L"C:\\Shared", path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                     nullptr, nullptr, &read, nullptr, &descriptor);
        if (descriptor) LocalFree(descriptor);
        return error;
      }
    }
    return done ? ERROR_SUCCESS : GetLastError();
  };
  const struct {
    Call call;
    const wchar_t* path;
    DWORD error;
  } refused[] = {
      // A link on the way, or the entry itself a link where only a deletion may take it as itself.
      {Delete, L"C:\\Shared\\folderlink\\victim.txt", ERROR_ACCESS_DENIED},
      {RemoveFolder, L"C:\\Shared\\folderlink\\sub", ERROR_ACCESS_DENIED},
      {SetAttributes, L"C:\\Shared\\folderlink\\victim.txt", ERROR_ACCESS_DENIED},
      {SetAttributes, L"C:\\Shared\\filelink", ERROR_ACCESS_DENIED},
      {SetAttributes, L"C:\\Shared\\folderlink", ERROR_ACCESS_DENIED},
      {SetRights, L"C:\\Shared\\folderlink\\victim.txt", ERROR_ACCESS_DENIED},
      {SetRights, L"C:\\Shared\\filelink", ERROR_ACCESS_DENIED},
      {SetRights, L"C:\\Shared\\folderlink\\sub", ERROR_ACCESS_DENIED},
      {GetRights, L"C:\\Shared\\folderlink", ERROR_ACCESS_DENIED},
      {GetRights, L"C:\\Shared\\filelink", ERROR_ACCESS_DENIED},
      {Move, L"C:\\Shared\\folderlink\\victim.txt", ERROR_ACCESS_DENIED},
      // Outside the folder, by its path or by "..", and the folder itself, which has no name below it.
      {Delete, L"C:\\Outside\\secret.txt", ERROR_ACCESS_DENIED},
      {Delete, L"C:\\Shared\\..\\Outside\\secret.txt", ERROR_ACCESS_DENIED},
      {RemoveFolder, L"C:\\Shared", ERROR_ACCESS_DENIED},
      {SetRights, L"C:\\Outside\\secret.txt", ERROR_ACCESS_DENIED},
      {Move, L"C:\\Outside\\secret.txt", ERROR_ACCESS_DENIED},
      // The plain calls' own refusals.
      {Delete, L"C:\\Shared\\real\\readonly.txt", ERROR_ACCESS_DENIED},
      {Delete, L"C:\\Shared\\real\\empty", ERROR_ACCESS_DENIED},
      {Delete, L"C:\\Shared\\real\\none.txt", ERROR_FILE_NOT_FOUND},
      {RemoveFolder, L"C:\\Shared\\real\\busy", ERROR_DIR_NOT_EMPTY},
      {RemoveFolder, L"C:\\Shared\\real\\readonly.txt", ERROR_DIRECTORY},
      {RemoveFolder, L"C:\\Shared\\filelink", ERROR_DIRECTORY},
  };
  for (const auto& c : refused) EXPECT_EQ(run(c.call, c.path), c.error) << c.call << " " << platform::Narrow(c.path);
  EXPECT_FALSE(platform::MoveFileExBelowW(L"C:\\Shared", L"C:\\Shared\\real\\file.txt",
                                          L"C:\\Shared\\folderlink\\put.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(TreeState(Posix("Outside")), outside);

  // Real entries are changed and removed; links go as themselves and leave their targets alone.
  const struct {
    Call call;
    const wchar_t* path;
  } done[] = {
      {GetRights, L"C:\\Shared\\real"},
      {SetAttributes, L"C:\\Shared\\real\\file.txt"},
      {SetRights, L"C:\\Shared\\real\\busy\\kept.txt"},
      {Delete, L"C:\\Shared\\REAL\\template.txt"},
      {Delete, L"C:\\Shared\\filelink"},
      {Delete, L"C:\\Shared\\dangling"},
      {RemoveFolder, L"C:\\Shared\\real\\empty"},
      {RemoveFolder, L"C:\\Shared\\folderlink"},
      {Move, L"C:\\Shared\\real\\readonly.txt"},
  };
  for (const auto& c : done) EXPECT_EQ(run(c.call, c.path), ERROR_SUCCESS) << c.call << " " << platform::Narrow(c.path);
  EXPECT_EQ(GetFileAttributesW(L"C:\\Shared\\real\\file.txt") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  struct stat st;
  ASSERT_EQ(lstat(Posix("Shared\\real\\busy\\kept.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, tarvo::test::kNobodyUid);
  EXPECT_EQ(ReadFileBytes("Shared\\real\\moved"), "x");
  for (const char* gone : {"Shared\\real\\template.txt", "Shared\\filelink", "Shared\\dangling", "Shared\\real\\empty",
                           "Shared\\folderlink"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(Posix(gone)))) << gone;
  EXPECT_EQ(TreeState(Posix("Outside")), outside);
  LocalFree(listDescriptor);
  LocalFree(ownerDescriptor);
}

// Every below-form with its folder given as top, in an order in which each finds what it works on in a
// real top folder that holds victim.txt and sub: each one's last error (ERROR_SUCCESS when it did its work).
std::vector<std::pair<std::string, DWORD>> EveryCallBelow(const std::wstring& top) {
  const std::wstring victim = top + L"\\victim.txt";
  auto below = [&](const wchar_t* name) { return top + L"\\" + name; };
  auto done = [](BOOL ok) { return ok ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError(); };
  auto opened = [](HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return static_cast<DWORD>(ERROR_SUCCESS);
  };
  std::vector<std::pair<std::string, DWORD>> results;
  auto add = [&](const char* call, DWORD error) { results.emplace_back(call, error); };
  add("CreateFileBelowW new", opened(platform::CreateFileBelowW(top.c_str(), below(L"made.txt").c_str(), GENERIC_WRITE,
                                                                0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL)));
  add("CreateFileBelowW read",
      opened(platform::CreateFileBelowW(top.c_str(), victim.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL)));
  add("CreateFoldersBelowW", done(platform::CreateFoldersBelowW(top.c_str(), below(L"a\\b").c_str())));
  add("CreateDirectoryBelowW", done(platform::CreateDirectoryBelowW(top.c_str(), below(L"dir").c_str())));
  add("CopyFileBelowW", done(platform::CopyFileBelowW(top.c_str(), victim.c_str(), below(L"copy.txt").c_str())));
  add("SetFileAttributesBelowW",
      done(platform::SetFileAttributesBelowW(top.c_str(), victim.c_str(), FILE_ATTRIBUTE_HIDDEN)));
  // The permission repair's pair: the folder's list read, and a list that lets everyone in set on a file.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  add("GetNamedSecurityInfoBelowW",
      platform::GetNamedSecurityInfoBelowW(top.c_str(), top.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, &dacl, nullptr, &descriptor));
  if (descriptor) LocalFree(descriptor);
  PSECURITY_DESCRIPTOR open = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL everyone = nullptr;
  GetSecurityDescriptorDacl(open, &present, &everyone, &defaulted);
  add("SetNamedSecurityInfoBelowW",
      platform::SetNamedSecurityInfoBelowW(top.c_str(), victim.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, everyone, nullptr));
  LocalFree(open);
  WIN32_FIND_DATAW data;
  HANDLE find = platform::FindFirstFileBelowW(top.c_str(), below(L"*").c_str(), &data);
  add("FindFirstFileBelowW", find == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  add("HasNoLinkBelow", platform::HasNoLinkBelow(top.c_str(), victim.c_str()) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
  add("ReplaceFileBelowW", done(platform::ReplaceFileBelowW(top.c_str(), below(L"desktop.ini").c_str(), "x", 1, 0)));
  add("MoveFileBelowW", done(platform::MoveFileBelowW(L"C:\\incoming.tmp", top.c_str(), below(L"put.txt").c_str())));
  add("RemoveDirectoryBelowW", done(platform::RemoveDirectoryBelowW(top.c_str(), below(L"sub").c_str())));
  add("DeleteFileBelowW", done(platform::DeleteFileBelowW(top.c_str(), victim.c_str())));
  add("MoveFileExBelowW",
      done(platform::MoveFileExBelowW(top.c_str(), below(L"copy.txt").c_str(), below(L"moved").c_str(), 0)));
  add("SHFileOperationBelowW", static_cast<DWORD>(ShellDeleteBelow(top.c_str(), below(L"moved"), false)));
  return results;
}

// The owner of the folder that holds a top folder (a project folder in the user's home) renames it and
// puts a link to a folder only root may read in its place; or the top folder lies behind a link.
// Root's calls below the top folder then touch nothing there: every one is refused.
TEST_P(LinksBelow, ATopFolderThatIsALinkOrLiesBehindOneIsRefused) {
  ASSERT_EQ(chmod(Posix("Outside").c_str(), 0700), 0);
  WriteFileBytes("Outside\\folder\\victim.txt", "root's own");
  ASSERT_EQ(chmod(Posix("Outside\\folder\\victim.txt").c_str(), 0600), 0);
  fs::create_directories(Posix("Outside\\folder\\sub"));
  fs::create_directories(Posix("Outside\\folder\\inner\\sub"));
  WriteFileBytes("Outside\\folder\\inner\\victim.txt", "root's own");
  WriteFileBytes("incoming.tmp", "server file");
  ASSERT_EQ(RunAsNobody("cd '" + Posix("Shared") + "' && mkdir Projects && echo x > Projects/victim.txt && "
                        "mv Projects Projects.old && ln -s '" + Posix("Outside\\folder") + "' Projects"),
            0);
  const std::vector<std::string> outside = TreeState(Posix("Outside"));
  for (const wchar_t* top : {L"C:\\Shared\\Projects", L"C:\\Shared\\folderlink\\inner", L"C:\\Shared\\PROJECTS"}) {
    for (const auto& [call, error] : EveryCallBelow(top)) {
      const DWORD refused = std::string(call) == "SHFileOperationBelowW" ? 120 : ERROR_ACCESS_DENIED;
      EXPECT_EQ(error, refused) << call << " below " << platform::Narrow(top);
    }
  }
  EXPECT_EQ(TreeState(Posix("Outside")), outside);
  EXPECT_EQ(ReadFileBytes("incoming.tmp"), "server file");

  // The same calls on the real folder do their work: the refusals above are the link's.
  ASSERT_EQ(RunAsNobody("cd '" + Posix("Shared") + "' && rm Projects && mv Projects.old Projects && mkdir "
                        "Projects/sub"),
            0);
  for (const auto& [call, error] : EveryCallBelow(L"C:\\Shared\\Projects"))
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS)) << call;
  EXPECT_EQ(ReadFileBytes("Shared\\Projects\\put.txt"), "server file");
}

// A thread swaps the top folder for a link to root's folder and back as fast as it can while files are
// made below the top folder: each one lands in the real folder or is refused, none in the link's target.
TEST_P(LinksBelow, ATopFolderSwappedForALinkDuringTheCallsGetsNothingWritten) {
  ASSERT_EQ(chmod(Posix("Outside").c_str(), 0700), 0);
  fs::create_directories(Posix("Shared\\Projects"));
  const std::string projects = Posix("Shared\\Projects"), real = Posix("Shared\\Projects.real");
  const std::string target = Posix("Outside\\folder");
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      if (rename(projects.c_str(), real.c_str()) != 0 || symlink(target.c_str(), projects.c_str()) != 0) break;
      if (unlink(projects.c_str()) != 0 || rename(real.c_str(), projects.c_str()) != 0) break;
      ++swaps;
    }
  });
  int made = 0, refused = 0;
  for (int i = 0; (i < 300 || swaps.load() < 300 || refused == 0) && i < 100000; ++i) {
    const std::wstring name = L"C:\\Shared\\Projects\\f" + std::to_wstring(i) + L".txt";
    HANDLE h = platform::CreateFileBelowW(L"C:\\Shared\\Projects", name.c_str(), GENERIC_WRITE, 0, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL);
    if (h != INVALID_HANDLE_VALUE) {
      ++made;
      CloseHandle(h);
    } else {
      ++refused;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GE(swaps.load(), 300);
  EXPECT_GT(refused, 0);
  EXPECT_TRUE(fs::is_empty(target)) << "written through the link";
  const std::string folder = fs::is_directory(fs::symlink_status(projects)) ? projects : real;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), made);
}

// A file opened below with DELETE access is renamed and deleted through its handle in the folder it was
// opened in: the folder's owner swaps the folder for a link to root's folder between the open and the
// rename, and the rename and the delete still happen in the real folder (now under another name), while
// the link's target keeps what it had.
TEST_P(LinksBelow, AHandleRenamesAndDeletesInTheFolderItWasOpenedIn) {
  ASSERT_EQ(chmod(Posix("Outside").c_str(), 0700), 0);
  WriteFileBytes("Outside\\folder\\state.xml", "root's own");
  WriteFileBytes("Outside\\folder\\gone.tmp", "root's own");
  ASSERT_EQ(RunAsNobody("mkdir '" + Posix("Shared\\Data") + "' && echo old > '" + Posix("Shared\\Data\\STATE.xml") + "'"), 0);
  auto open = [](const wchar_t* path, DWORD access) {
    return platform::CreateFileBelowW(nullptr, path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  };
  HANDLE staged = open(L"C:\\Shared\\Data\\state.xml.tmp", GENERIC_WRITE | DELETE);
  HANDLE doomed = open(L"C:\\Shared\\Data\\gone.tmp", GENERIC_WRITE | DELETE);
  HANDLE plain = open(L"C:\\Shared\\Data\\plain.tmp", GENERIC_WRITE);
  ASSERT_NE(staged, INVALID_HANDLE_VALUE);
  ASSERT_NE(doomed, INVALID_HANDLE_VALUE);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(staged, "new", 3, &written, nullptr));
  ASSERT_EQ(RunAsNobody("cd '" + Posix("Shared") + "' && mv Data Data.old && ln -s '" + Posix("Outside\\folder") +
                        "' Data"),
            0);

  auto renameTo = [](HANDLE file, const std::wstring& name) {
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
    std::copy(name.begin(), name.end(), info->FileName);
    SetLastError(0);
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) ? 0u
                                                                                                    : GetLastError();
  };
  EXPECT_EQ(renameTo(plain, L"state.xml"), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "no DELETE access";
  EXPECT_EQ(renameTo(staged, L"..\\state.xml"), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(renameTo(staged, L"state.xml"), 0u);
  FILE_DISPOSITION_INFO disposition{TRUE};
  EXPECT_TRUE(SetFileInformationByHandle(doomed, FileDispositionInfo, &disposition, sizeof disposition));
  CloseHandle(staged);
  CloseHandle(doomed);
  CloseHandle(plain);

  EXPECT_EQ(ReadFileBytes("Outside\\folder\\state.xml"), "root's own");
  EXPECT_EQ(ReadFileBytes("Outside\\folder\\gone.tmp"), "root's own");
  EXPECT_EQ(ReadFileBytes("Shared\\Data.old\\STATE.xml"), "new") << "the name found ignoring case is replaced";
  EXPECT_FALSE(fs::exists(Posix("Shared\\Data.old\\state.xml.tmp")));
  EXPECT_FALSE(fs::exists(Posix("Shared\\Data.old\\gone.tmp")));
  EXPECT_TRUE(fs::exists(Posix("Shared\\Data.old\\plain.tmp")));
}

// The move to another drive reaches its source as it reaches its new name: from the source's drive root
// without following a link, so a folder swapped for a link to root's files moves none of them.
TEST_P(LinksBelow, AMoveReachesItsSourceWithoutALinkOnTheWay) {
  struct stat here, shm;
  ASSERT_EQ(stat(Box().Root().c_str(), &here), 0);
  const bool otherVolume = stat("/dev/shm", &shm) == 0 && shm.st_dev != here.st_dev;
  std::string d = otherVolume ? "/dev/shm/tarvo-links-XXXXXX" : Box().Root() + "/D-XXXXXX";
  ASSERT_NE(mkdtemp(d.data()), nullptr);
  setenv("TARVO_DRIVE_D", d.c_str(), 1);
  platform::ReloadSettings();
  WriteFileBytes("Outside\\folder\\victim.txt", "root's own");
  ASSERT_EQ(chmod(Posix("Outside\\folder\\victim.txt").c_str(), 0600), 0);
  const struct {
    const wchar_t* from;
    const wchar_t* to;
    DWORD error;  // 0: moved
  } cases[] = {
      {L"C:\\Shared\\folderlink\\victim.txt", L"D:\\got.txt", ERROR_ACCESS_DENIED},         // copied, then removed
      {L"C:\\Shared\\folderlink\\victim.txt", L"C:\\Shared\\real\\got.txt", ERROR_ACCESS_DENIED},  // renamed
      {L"C:\\Shared\\filelink", L"D:\\got.txt", ERROR_ACCESS_DENIED},  // a link is not copied as its target
      {L"C:\\Shared\\real\\file.txt", L"D:\\moved.txt", 0},
  };
  for (const auto& c : cases) {
    if (!otherVolume && c.from == std::wstring(L"C:\\Shared\\filelink")) continue;  // would move the link itself
    SetLastError(0);
    const BOOL moved = platform::MoveFileBelowW(c.from, nullptr, c.to);
    EXPECT_EQ(moved ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError(), c.error)
        << platform::Narrow(c.from) << " -> " << platform::Narrow(c.to);
  }
  EXPECT_EQ(ReadFileBytes("Outside\\folder\\victim.txt"), "root's own");
  EXPECT_FALSE(fs::exists(d + "/got.txt"));
  EXPECT_FALSE(fs::exists(Posix("Shared\\real\\got.txt")));
  EXPECT_EQ(ReadFileBytes("Outside\\secret.txt"), "outside");
  std::ifstream in(d + "/moved.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "inside");
  EXPECT_EQ(ReadFileBytes("Shared\\real\\file.txt"), "<missing>");
  unsetenv("TARVO_DRIVE_D");
  platform::ReloadSettings();
  fs::remove_all(d);
}

INSTANTIATE_TEST_SUITE_P(OpenAt2AndWalk, LinksBelow, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "OpenAt2"; });

}  // namespace
