// File information, file tools, text files, the tokenizer, version texts and folder deletion on the
// sandbox's drive C:.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Core/FileTools.h"
#include "Core/FolderDeleter.h"
#include "Core/TextFile.h"
#include "LogTestSupport.h"

namespace fs = std::filesystem;

namespace {
const char kXmlResource[] = "<brand a=\"1\"/>";
}
// The size leaves out the literal's terminating NUL, so a load yields just the 14 characters of
// the text. The entry is stored as type XML, number 101, which
// TextFilesLoadAppendAndSaveInTextMode asks for; that test also asks for 102, which has to stay
// undefined here.
TARVO_RESOURCE_TABLE(TARVO_RESOURCE_NAMED_TYPE(L"XML", 101, kXmlResource, sizeof kXmlResource - 1))

namespace {

// Opens the log before each test, because some tests check what the file tools logged as well as
// what they returned.
class FileToolsTest : public tarvo::test::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
  }
  // Searches every line the log holds at the moment of the call, so a match shows that the text
  // was logged, not which call logged it.
  bool LogHas(const std::string& text) {
    for (const auto& line : LogTexts())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

// One date, a day before 1970, is read in two ways that disagree: GetFileInfo gives 0, while the
// record made from a folder scan gives a large positive number. A change that makes the two agree
// fails here.
TEST_F(FileToolsTest, RecordsOfFilesDatedBefore1970) {
  WriteFileBytes("old.txt", "12345");
  ASSERT_EQ(SetFileDates(Win(L"old.txt"), -86400), 0u);
  FolderBrowser::FileInfo info;
  ASSERT_TRUE(FolderBrowser::GetFileInfo(info, Win(L"old.txt")));
  EXPECT_EQ(info.writeTime, 0);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.name, "old.txt");
  EXPECT_EQ(info.shortName, "old.txt") << "no 8.3 name";
  EXPECT_EQ(info.path, "C:\\old.txt");

  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(Win(L"old.txt").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  FolderBrowser::FileInfo scanned;
  FileInfoFromFolderScan(scanned, Win(L""), data);
  // The unsigned 64-bit difference wraps; its quotient's low 32 bits remain.
  uint64_t wrapped = static_cast<uint64_t>(-86400LL * 10000000LL) / 10000000ULL;
  // In numbers: -864000000000 wraps to 18446743209709551616, the division leaves 1844674320970,
  // and the low 32 bits of that are 2133350986.
  EXPECT_EQ(scanned.writeTime, static_cast<int64_t>(static_cast<uint32_t>(wrapped)));
  EXPECT_GT(scanned.writeTime, 0);

  FolderBrowser::FileInfo empty;
  EXPECT_FALSE(FolderBrowser::GetFileInfo(empty, L""));
  EXPECT_TRUE(empty.path.empty());
  EXPECT_FALSE(FolderBrowser::GetFileInfo(empty, L"Q:\\nowhere.txt")) << "an unknown volume is not touched";
  // The path is filled in even though the call failed; after the empty path above it had stayed
  // empty.
  EXPECT_EQ(empty.path, "Q:\\nowhere.txt");
}

// Each of the three creators gets a path with two missing levels and has to make both.
// CreateFolderForFile takes the last part as a file name, so the folder expected from it is x\y.
TEST_F(FileToolsTest, FolderTreesAndParents) {
  EXPECT_TRUE(CreateFolderTree(Win(L"a\\b")));
  EXPECT_TRUE(fs::is_directory(Posix("a/b")));
  EXPECT_TRUE(FolderBrowser::IsFolder(Win(L"a\\b\\")));
  EXPECT_FALSE(CreateFolderTree(L"Q:\\"));
  EXPECT_TRUE(CreateFolderForFile(Win(L"x\\y\\file.txt")));
  EXPECT_TRUE(fs::is_directory(Posix("x/y")));
  EXPECT_TRUE(CreateFolderShell(Win(L"s\\t")));
  EXPECT_TRUE(fs::is_directory(Posix("s/t")));

  struct Case {
    std::wstring path, parent;
  } cases[] = {{L"C:\\a\\b\\", L"C:\\a"}, {L"C:\\a", L"C:"}, {L"C:\\", L"C:\\"}, {L"name", L"name"}};
  for (const auto& c : cases) EXPECT_EQ(GetParentFolder(c.path), c.parent) << c.path;
  EXPECT_EQ(GetParentFolderA("C:\\a\\b\\"), "C:\\a");
  EXPECT_TRUE(IsSameFolder(L"C:\\d\\a.txt", L"C:\\d\\b.txt"));
  // The folders differ only in the case of one letter, and that is enough: the comparison is
  // case-sensitive.
  EXPECT_FALSE(IsSameFolder(L"C:\\d\\a.txt", L"C:\\D\\b.txt"));
}

TEST_F(FileToolsTest, MovesAndCopiesReplaceTheDestination) {
  WriteFileBytes("src.txt", "new");
  WriteFileBytes("dst.txt", "old");
  // An existing destination makes the copy log a failed check, yet the copy goes on, replaces the
  // file and returns true. The message is matched with the number at its end, so a change to that
  // number fails the test too.
  EXPECT_TRUE(_CopyFile(Win(L"src.txt"), Win(L"dst.txt")));
  EXPECT_TRUE(LogHas("Check Failed: \"!FileExists(destFilename)\" @FileTools:150"));
  EXPECT_EQ(ReadFileBytes("dst.txt"), "new");
  WriteFileBytes("moved.txt", "old");
  // Nothing has created the folder deep, so the move has to make it before it can put the file
  // there.
  EXPECT_TRUE(_MoveFile(Win(L"src.txt"), Win(L"deep\\moved.txt")));
  EXPECT_EQ(ReadFileBytes("deep/moved.txt"), "new");
  EXPECT_FALSE(_CopyFile(Win(L"absent.txt"), Win(L"c.txt")));
  EXPECT_TRUE(LogHas("_CopyFile failed:  src = C:\\absent.txt"));
  EXPECT_TRUE(LogHas("_CopyFile failed:  dest = C:\\c.txt"));
  EXPECT_TRUE(LogHas("CRestoreCache::_CopyFile"));
}

// Of the three entries in the folder, ListEntries returns a.txt and sub, and ListFiles only a.txt;
// the dot file counts as hidden for both. The records carry a name but no path, so a caller has to
// keep the folder itself.
TEST_F(FileToolsTest, ListingsSkipHiddenEntriesAndFoldersWhenAsked) {
  WriteFileBytes("l/a.txt", "a");
  WriteFileBytes("l/.hidden", "h");
  fs::create_directories(Posix("l/sub"));
  std::list<FolderBrowser::FileInfo> all, files;
  EXPECT_TRUE(FolderBrowser::ListEntries(Win(L"l\\*.*"), all));
  EXPECT_TRUE(FolderBrowser::ListFiles(Win(L"l\\*.*"), files));
  EXPECT_EQ(all.size(), 2u);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.front().name, "a.txt");
  EXPECT_TRUE(files.front().path.empty());
  EXPECT_FALSE(FolderBrowser::ListEntries(Win(L"missing\\*.*"), all));
}

TEST_F(FileToolsTest, TextFilesLoadAppendAndSaveInTextMode) {
  WriteFileBytes("t.txt", std::string(100, 'x'));
  CTextFile file;
  ASSERT_TRUE(file.Load(Win(L"t.txt")));
  EXPECT_EQ(file.content.size(), 100u);
  EXPECT_TRUE(LogHas("Loaded 100 bytes: C:\\t.txt"));
  // A second load into the same object appends, so 100 bytes become 200. A caller that wants only
  // the new file needs a fresh object or has to clear the content first.
  ASSERT_TRUE(file.Load(Win(L"t.txt")));
  EXPECT_EQ(file.content.size(), 200u);
  CTextFile lines;
  lines.content = "a\nb";
  // Saving turns the line feed into CR LF, three characters into four bytes, and loading turns it
  // back, so text in memory has bare line feeds.
  ASSERT_TRUE(lines.Save(Win(L"out.txt")));
  EXPECT_EQ(ReadFileBytes("out.txt"), "a\r\nb");
  CTextFile back;
  ASSERT_TRUE(back.Load(Win(L"out.txt")));
  EXPECT_EQ(back.content, "a\nb");
  // A failed load must leave the earlier content as it was.
  EXPECT_FALSE(back.Load(Win(L"missing.txt")));
  EXPECT_EQ(back.content, "a\nb");

  CTextFile resource;
  resource.content = "old";
  // Unlike Load, this replaces the content: the old text is gone. The type is given in lower case
  // while the table has it in upper case, so the lookup has to ignore case.
  ASSERT_TRUE(resource.LoadFromResource(101, L"xml"));
  EXPECT_EQ(resource.content, "<brand a=\"1\"/>");
  EXPECT_FALSE(resource.LoadFromResource(102, L"XML"));
}

// The count is one more than the number of separators: three in the first text give four tokens,
// the last one empty, and an empty text still gives one. An index outside the range, negative ones
// included, yields an empty string.
TEST(StringTokenizer, KeepsEmptyTokens) {
  CStringTokenizer t(L"a;;b;", L";");
  ASSERT_EQ(t.GetCount(), 4);
  EXPECT_EQ(t.GetToken(0), L"a");
  EXPECT_EQ(t.GetToken(1), L"");
  EXPECT_EQ(t.GetToken(2), L"b");
  EXPECT_EQ(t.GetToken(3), L"");
  CStringTokenizer single(L"abc", L";");
  EXPECT_EQ(single.GetCount(), 1);
  EXPECT_EQ(single.GetToken(1), L"");
  EXPECT_EQ(single.GetToken(-1), L"");
  EXPECT_EQ(CStringTokenizer(L"", L";").GetCount(), 1);
}

TEST(TimeAndVersionTexts, FileTimesTake64BitSeconds) {
  // Joins the two halves of the FILETIME into one count of 100-nanosecond units since 1601, so
  // that it can be compared with a single number.
  auto value = [](int64_t seconds) {
    FILETIME ft;
    UnixTimeToFileTime(seconds, &ft);
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  };
  EXPECT_EQ(value(0), 116444736000000000ULL);
  EXPECT_EQ(value(-1), 116444735990000000ULL);
  // 4102444800 is above 2147483647, so a conversion that went through signed 32-bit seconds would
  // fail here. Each second is worth 10000000 units, as the step from 0 to -1 above shows.
  EXPECT_EQ(value(4102444800LL), 116444736000000000ULL + 41024448000000000ULL) << "2100-01-01";
  SYSTEMTIME st;
  ASSERT_TRUE(UnixTimeToSystemTime(4102444800LL, &st));
  EXPECT_EQ(st.wYear, 2100);
  // The version and date are fixed texts, so these lines have to change together with them. The
  // build number is the last part of the version.
  EXPECT_EQ(GetVersionString(), "4.3.0.55");
  EXPECT_EQ(GetVersionText(), "Version 4.3.0.55");
  EXPECT_EQ(GetVersionDateText(), "Version 4.3.0.55 Date 2014-01-23 02:22:46");
  EXPECT_EQ(GetDateText(), "Date: 2014-01-23 02:22:46");
  EXPECT_EQ(GetBuildNumber(), "55");
  EXPECT_FALSE(GetWindowsUserName().empty());
}

// A prompt with a fixed answer that records what it was asked (and runs onAsk first, when set).
class ScriptedPrompt : public IReadOnlyPrompt {
 public:
  explicit ScriptedPrompt(Answer answer) : m_answer(answer) {}
  // The question is recorded before onAsk runs, and the answer is returned after it. Every text is
  // kept, but only the latest caption.
  Answer Ask(const std::wstring& text, const std::wstring& caption) override {
    asked.push_back(text);
    this->caption = caption;
    if (onAsk) onAsk();
    return m_answer;
  }
  std::vector<std::wstring> asked;
  std::wstring caption;
  // Runs in the middle of a deletion, while the deleter waits for its answer, which lets a test
  // change the tree at that very point.
  std::function<void()> onAsk;

 private:
  Answer m_answer;
};

class FolderDeleterTest : public tarvo::test::SandboxTest {
 protected:
  // tree/a.txt, tree/ro/report.doc (read-only), tree/ro/z.txt, tree/sub/deep/c.txt
  void MakeTree() {
    WriteFileBytes("tree/a.txt", "a");
    WriteFileBytes("tree/ro/report.doc", "r");
    WriteFileBytes("tree/ro/z.txt", "z");
    WriteFileBytes("tree/sub/deep/c.txt", "c");
    ASSERT_TRUE(SetFileAttributesW(Win(L"tree\\ro\\report.doc").c_str(), FILE_ATTRIBUTE_READONLY));
  }
};

TEST_F(FolderDeleterTest, ReadOnlyAnswers) {
  struct Case {
    IReadOnlyPrompt::Answer answer;
    bool reportStays, treeStays;
  } cases[] = {{IReadOnlyPrompt::No, true, true}, {IReadOnlyPrompt::Yes, false, false},
               {IReadOnlyPrompt::Cancel, true, true}};
  // No skips the one file and goes on, so just the folders leading to it remain. Yes removes
  // everything. Cancel stops the deletion, which still returns true with error code 0, so a caller
  // can't tell a cancelled run by those two.
  for (const auto& c : cases) {
    MakeTree();
    ScriptedPrompt prompt(c.answer);
    CFolderDeleter deleter;
    deleter.SetPrompt(&prompt);
    EXPECT_TRUE(deleter.Delete(Win(L"tree"), false)) << c.answer;
    EXPECT_EQ(deleter.errorCode, 0u);
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0], L"report.doc is read olny. Do you want delete it?");
    EXPECT_EQ(prompt.caption, L"Warning");
    EXPECT_EQ(fs::exists(Posix("tree/ro/report.doc")), c.reportStays) << c.answer;
    EXPECT_EQ(fs::exists(Posix("tree")), c.treeStays) << c.answer;
    if (c.answer == IReadOnlyPrompt::No) {
      EXPECT_FALSE(fs::exists(Posix("tree/a.txt")));
      EXPECT_FALSE(fs::exists(Posix("tree/ro/z.txt")));
      EXPECT_FALSE(fs::exists(Posix("tree/sub"))) << "emptied folders go";
      EXPECT_TRUE(deleter.skippedSome);
    }
    if (c.answer == IReadOnlyPrompt::Cancel) {
      EXPECT_TRUE(fs::exists(Posix("tree/ro/z.txt"))) << "stopped at the read-only file";
      EXPECT_EQ(deleter.errorText, L"The operation completed successfully.\r\n");
    }
    // Clears away what this answer left, so that the next round builds its tree from nothing.
    // After Yes the file no longer exists, and the result of the call is ignored for that reason.
    SetFileAttributesW(Win(L"tree\\ro\\report.doc").c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(Posix("tree"));
  }
}

TEST_F(FolderDeleterTest, NonInteractiveCallersAreNeverAskedAndKeepReadOnlyFiles) {
  MakeTree();
  CFolderDeleter deleter;  // the default prompt answers without showing anything
  EXPECT_TRUE(deleter.Delete(Win(L"tree"), false));
  EXPECT_TRUE(fs::exists(Posix("tree/ro/report.doc")));
  EXPECT_FALSE(fs::exists(Posix("tree/a.txt")));
  CFolderDeleter silent;
  // With asking turned off, a read-only file is deleted without a question, whereas the default
  // prompt above had the effect of No. This run works on what that one left, the read-only file
  // and its folders.
  silent.askBeforeReadOnly = false;
  EXPECT_TRUE(silent.Delete(Win(L"tree"), false));
  EXPECT_FALSE(fs::exists(Posix("tree")));
}

TEST_F(FolderDeleterTest, KeepFoldersSingleFilesAndMissingPaths) {
  WriteFileBytes("k/1.txt", "1");
  WriteFileBytes("k/l2/2.txt", "2");
  WriteFileBytes("k/l2/l3/3.txt", "3");
  CFolderDeleter deleter;
  // With true as the second argument the files go at every level, but the folders stay, even once
  // empty.
  EXPECT_TRUE(deleter.Delete(Win(L"k"), true));
  EXPECT_TRUE(fs::is_directory(Posix("k/l2/l3")));
  EXPECT_TRUE(fs::is_empty(Posix("k/l2/l3")));
  EXPECT_FALSE(fs::exists(Posix("k/1.txt")));

  WriteFileBytes("single.txt", "s");
  EXPECT_TRUE(deleter.Delete(Win(L"single.txt"), false));
  EXPECT_FALSE(fs::exists(Posix("single.txt")));

  EXPECT_FALSE(deleter.Delete(Win(L"missing\\deeper"), false));
  EXPECT_TRUE(deleter.errorCode == ERROR_FILE_NOT_FOUND || deleter.errorCode == ERROR_PATH_NOT_FOUND)
      << deleter.errorCode;
  EXPECT_FALSE(deleter.errorText.empty());
  CFolderDeleter keeping;
  // The second argument matters for a missing path as well: with folders kept it is a success,
  // while the missing path above, without that, was an error.
  EXPECT_TRUE(keeping.Delete(Win(L"missing"), true)) << "nothing to do";
}

TEST_F(FolderDeleterTest, LinksAreRemovedNotFollowed) {
  WriteFileBytes("outside/keep.txt", "k");
  WriteFileBytes("tree/a.txt", "a");
  fs::create_directory_symlink(Posix("outside"), Posix("tree/link"));
  fs::create_symlink(Posix("outside/keep.txt"), Posix("tree/filelink"));
  CFolderDeleter deleter;
  EXPECT_TRUE(deleter.Delete(Win(L"tree"), false)) << deleter.errorCode;
  // Looks at the entry itself, because a plain exists would follow a link and report a dangling
  // one as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Posix("tree"))));
  EXPECT_EQ(ReadFileBytes("outside/keep.txt"), "k");
}

// The tree lies in a folder whose owner put a link to another folder in that folder's place: the tree
// reached through the link (the other folder's own) is not deleted, nor anything in it.
TEST_F(FolderDeleterTest, ATreeBehindALinkIsNotDeleted) {
  WriteFileBytes("outside/Data/keep.txt", "k");
  WriteFileBytes("outside/Data/sub/keep.txt", "k");
  fs::create_directory_symlink(Posix("outside"), Posix("config"));
  CFolderDeleter deleter;
  // Rules out the prompt as the reason why the files survive.
  deleter.askBeforeReadOnly = false;
  // The link is above the tree, not in it. A link inside the tree is removed and the deletion goes
  // on, as in LinksAreRemovedNotFollowed; one on the way to the tree makes the whole call fail.
  EXPECT_FALSE(deleter.Delete(Win(L"config\\Data"), false));
  EXPECT_EQ(deleter.errorCode, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadFileBytes("outside/Data/keep.txt"), "k");
  EXPECT_EQ(ReadFileBytes("outside/Data/sub/keep.txt"), "k");
}

// While the deletion is in a folder of the tree (asking about its read-only file), the tree's owner
// swaps that folder for a link to another folder holding the same names: the rest of the folder's
// listing reaches nothing through the link, neither the read-only file made writable and deleted nor
// the next file, and the deletion stops with the refusal.
TEST_F(FolderDeleterTest, AFolderSwappedForALinkMidDeleteTakesItNowhere) {
  // Both folders get the same file names, so a deletion that reached its files by path after the
  // swap would hit the ones in outside.
  for (const char* root : {"tree/b", "outside"}) {
    WriteFileBytes(std::string(root) + "/report.doc", "r");
    WriteFileBytes(std::string(root) + "/z.txt", "z");
  }
  for (const wchar_t* file : {L"tree\\b\\report.doc", L"outside\\report.doc"})
    ASSERT_TRUE(SetFileAttributesW(Win(file).c_str(), FILE_ATTRIBUTE_READONLY));
  ScriptedPrompt prompt(IReadOnlyPrompt::Yes);
  prompt.onAsk = [&] {
    // The real folder is moved aside and the link takes its name before the answer Yes gets back
    // to the deleter.
    fs::rename(Posix("tree/b"), Posix("moved"));
    fs::create_directory_symlink(Posix("outside"), Posix("tree/b"));
  };
  CFolderDeleter deleter;
  deleter.SetPrompt(&prompt);
  EXPECT_FALSE(deleter.Delete(Win(L"tree"), false));
  EXPECT_EQ(deleter.errorCode, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // One question only: the deletion ended at the first file and did not go on to the next.
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(ReadFileBytes("outside/report.doc"), "r");
  EXPECT_EQ(GetFileAttributesW(Win(L"outside\\report.doc").c_str()) & FILE_ATTRIBUTE_READONLY,
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ReadFileBytes("outside/z.txt"), "z");
  SetFileAttributesW(Win(L"moved\\report.doc").c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(Win(L"outside\\report.doc").c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
