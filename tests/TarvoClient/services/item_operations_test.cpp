// The server's item operations as the user finds the disk afterwards: a folder deleted with all it held,
// folders made with their missing parents, renames and moves that never replace an existing item,
// copies, the word of each failure, and the policy's refusals (paths through "..", volume roots, remote
// access off) that leave everything in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "ServicesTestSupport.h"
#include "services/RemoteAccess.h"

namespace tarvo::test {
namespace {

class ItemOperationsTest : public ServicesTest {
 protected:
  bool Exists(const std::string& relative) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(Posix(relative), error));
  }
};

TEST_F(ItemOperationsTest, ADeletedFolderIsGoneWithItsContents) {
  WriteFileBytes("Work\\Tree\\deep\\a.txt", "a");
  WriteFileBytes("Kept\\k.txt", "k");
  ASSERT_EQ(symlink(Posix("Kept").c_str(), Posix("Work\\Tree\\link").c_str()), 0);
  const std::wstring request = Parameters({{L"itemname", L"C:\\Work\\Tree"}});
  EXPECT_EQ(Answer(srv_delete_item, request), "ok 40 ");
  EXPECT_FALSE(Exists("Work\\Tree"));
  EXPECT_EQ(ReadFileBytes("Kept\\k.txt"), "k") << "a link is deleted as itself";
  EXPECT_EQ(Answer(srv_delete_item, request), "error 40 FILE_NOT_FOUND");
  EXPECT_EQ(Answer(srv_delete_item, Parameters({{L"item", L"C:\\Kept"}})), "error 40 FILE_NOT_FOUND");

  // Longer than the shell's 261 characters: deleted whole, not cut.
  const std::string longName = "Work\\" + std::string(150, 'l') + "\\" + std::string(150, 'm');
  WriteFileBytes(longName + "\\x.txt", "x");
  EXPECT_EQ(Answer(srv_delete_item, Parameters({{L"itemname", L"C:\\" + _S2W(longName)}})), "ok 40 ");
  EXPECT_FALSE(Exists(longName));
  EXPECT_TRUE(Exists("Work\\" + std::string(150, 'l')));
}

TEST_F(ItemOperationsTest, FoldersAreMadeWithTheirMissingParents) {
  EXPECT_EQ(Answer(srv_create_folder, Parameters({{L"folder", L"C:\\Made\\two\\levels"}})), "ok 40 ");
  EXPECT_TRUE(std::filesystem::is_directory(Posix("Made\\two\\levels")));
  EXPECT_EQ(Answer(srv_create_folder, Parameters({{L"folder", L"C:\\Made\\two"}})), "error 40 FILE_EXISTS");
  WriteFileBytes("Made\\file", "f");
  const std::string blocked = Answer(srv_create_folder, Parameters({{L"folder", L"C:\\Made\\file\\sub"}}));
  EXPECT_EQ(blocked.rfind("error 40 ", 0), 0u) << blocked;
  // No folder named: the shell's bad-path-name code, which the server knows as FILE_EXISTS.
  EXPECT_EQ(Answer(srv_create_folder, Parameters({})), "error 40 FILE_EXISTS");
}

TEST_F(ItemOperationsTest, RenamesMovesAndCopiesNeverReplaceAnItem) {
  WriteFileBytes("Work\\a.txt", "a");
  WriteFileBytes("Work\\b.txt", "b");
  // Rename spells its parameters in lower case, copy and move with a capital I.
  EXPECT_EQ(Answer(srv_rename_item, Parameters({{L"srcitem", L"C:\\Work\\a.txt"}, {L"dstitem", L"C:\\Work\\b.txt"}})),
            "error 40 FILE_EXISTS");
  EXPECT_EQ(ReadFileBytes("Work\\a.txt"), "a");
  EXPECT_EQ(ReadFileBytes("Work\\b.txt"), "b");
  EXPECT_EQ(Answer(srv_rename_item, Parameters({{L"srcitem", L"C:\\Work\\a.txt"}, {L"dstitem", L"C:\\Work\\c.txt"}})),
            "ok 40 ");
  EXPECT_EQ(ReadFileBytes("Work\\c.txt"), "a");
  EXPECT_FALSE(Exists("Work\\a.txt"));
  EXPECT_EQ(Answer(srv_copy_item, Parameters({{L"srcitem", L"C:\\Work\\c.txt"}, {L"dstitem", L"C:\\Work\\d.txt"}})),
            "error 40 FILE_NOT_FOUND");
  EXPECT_EQ(Answer(srv_copy_item, Parameters({{L"srcItem", L"C:\\Work\\c.txt"}, {L"dstItem", L"C:\\Copies\\d.txt"}})),
            "ok 40 ");
  EXPECT_EQ(ReadFileBytes("Copies\\d.txt"), "a");
  EXPECT_EQ(ReadFileBytes("Work\\c.txt"), "a");
  // A move into a folder that is not there yet makes it first.
  EXPECT_EQ(Answer(srv_move_item, Parameters({{L"srcItem", L"C:\\Work\\c.txt"}, {L"dstItem", L"C:\\New\\Sub\\c.txt"}})),
            "ok 40 ");
  EXPECT_EQ(ReadFileBytes("New\\Sub\\c.txt"), "a");
  EXPECT_EQ(Answer(srv_move_item, Parameters({{L"srcItem", L"C:\\Work\\none"}, {L"dstItem", L"C:\\Work\\x"}})),
            "error 40 FILE_NOT_FOUND");
}

TEST_F(ItemOperationsTest, AFolderSwappedForALinkAfterTheCheckIsNotGoneThrough) {
  struct Case {
    int32_t type;
    std::vector<std::pair<std::wstring, std::wstring>> values;
  } cases[] = {
      {srv_create_folder, {{L"folder", L"C:\\Work\\Sub\\made"}}},
      {srv_rename_item, {{L"srcitem", L"C:\\Work\\a.txt"}, {L"dstitem", L"C:\\Work\\Sub\\a.txt"}}},
      {srv_move_item, {{L"srcItem", L"C:\\Work\\a.txt"}, {L"dstItem", L"C:\\Work\\Sub\\deeper\\a.txt"}}},
      {srv_copy_item, {{L"srcItem", L"C:\\Work\\a.txt"}, {L"dstItem", L"C:\\Work\\Sub\\a.txt"}}},
  };
  // Once the path through Sub has passed the check, Sub becomes a link to a folder outside.
  SetChangeCheckedHookForTests([&](const RemotePath& checked) {
    if (checked.path.find(L"\\Sub\\") == std::wstring::npos) return;
    std::error_code error;
    std::filesystem::rename(Posix("Work\\Sub"), Posix("Work\\Sub.old"), error);
    std::filesystem::create_directory_symlink(Posix("Other"), Posix("Work\\Sub"), error);
  });
  for (const Case& c : cases) {
    std::filesystem::remove_all(Posix("Work"));
    std::filesystem::create_directories(Posix("Work\\Sub"));
    std::filesystem::create_directories(Posix("Other"));
    WriteFileBytes("Work\\a.txt", "a");
    EXPECT_EQ(Answer(c.type, Parameters(c.values)), "error 40 PERMISSION_NOT_ALLOWED") << c.type;
    EXPECT_TRUE(std::filesystem::is_empty(Posix("Other"))) << c.type;
    EXPECT_EQ(ReadFileBytes("Work\\a.txt"), "a") << c.type;
  }
  // A copy's source swapped the same way: what the link leads to is not read.
  std::filesystem::remove_all(Posix("Work"));
  WriteFileBytes("Work\\Sub\\s.txt", "mine");
  WriteFileBytes("Other\\s.txt", "secret");
  EXPECT_EQ(Answer(srv_copy_item, Parameters({{L"srcItem", L"C:\\Work\\Sub\\s.txt"}, {L"dstItem", L"C:\\Work\\s.txt"}})),
            "error 40 PERMISSION_NOT_ALLOWED");
  EXPECT_EQ(ReadFileBytes("Work\\s.txt"), "<missing>");
  // And a deletion's: nothing the link leads to goes.
  std::filesystem::remove_all(Posix("Work"));
  WriteFileBytes("Work\\Sub\\s.txt", "mine");
  EXPECT_EQ(Answer(srv_delete_item, Parameters({{L"itemname", L"C:\\Work\\Sub\\s.txt"}})),
            "error 40 PERMISSION_NOT_ALLOWED");
  EXPECT_EQ(ReadFileBytes("Other\\s.txt"), "secret");
  SetChangeCheckedHookForTests(nullptr);
}

TEST_F(ItemOperationsTest, ThePolicysRefusalsLeaveEverythingInPlace) {
  WriteFileBytes("Work\\a.txt", "a");
  WriteFileBytes("Other\\o.txt", "o");
  struct Case {
    int32_t type;
    std::vector<std::pair<std::wstring, std::wstring>> values;
    std::string answer;
  } cases[] = {
      {srv_delete_item, {{L"itemname", L"C:\\Work\\..\\Other"}},
       "error 40 INVALID_REQUEST;path is not canonical: \"C:\\Work\\..\\Other\""},
      {srv_delete_item, {{L"itemname", L"Other"}}, "error 40 INVALID_REQUEST;path is not absolute: \"Other\""},
      {srv_delete_item, {{L"itemname", L"C:\\"}}, "error 40 PERMISSION_NOT_ALLOWED;a volume root is never changed"},
      {srv_create_folder, {{L"folder", L"made"}}, "error 40 INVALID_REQUEST;path is not absolute: \"made\""},
      {srv_rename_item, {{L"srcitem", L"C:\\Work\\a.txt"}, {L"dstitem", L"C:\\Work\\..\\..\\a.txt"}},
       "error 40 INVALID_REQUEST;path is not canonical: \"C:\\Work\\..\\..\\a.txt\""},
      {srv_move_item, {{L"srcItem", L"C:\\Other"}, {L"dstItem", L"C:\\"}},
       "error 40 PERMISSION_NOT_ALLOWED;a volume root is never changed"},
  };
  for (const Case& c : cases) EXPECT_EQ(Answer(c.type, Parameters(c.values)), c.answer);
  SetRemoteAccess(false);
  EXPECT_EQ(Answer(srv_delete_item, Parameters({{L"itemname", L"C:\\Work\\a.txt"}})), "error 40 DISABLED");
  EXPECT_EQ(Answer(srv_copy_item, Parameters({{L"srcItem", L"C:\\Work\\a.txt"}, {L"dstItem", L"C:\\Work\\b.txt"}})),
            "error 40 DISABLED");
  EXPECT_EQ(ReadFileBytes("Work\\a.txt"), "a");
  EXPECT_EQ(ReadFileBytes("Other\\o.txt"), "o");
  EXPECT_FALSE(Exists("made"));
  EXPECT_FALSE(Exists("Work\\b.txt"));
}

}  // namespace
}  // namespace tarvo::test
