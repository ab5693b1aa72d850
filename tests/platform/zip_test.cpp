#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CommandOutput.h"
#include "OtherUser.h"
#include "Sandbox.h"
#include "StringsInternal.h"
#include "ZipReader.h"
#include "win_error.h"
#include "win_zip.h"

namespace {

using tarvo::test::ReadZip;
using tarvo::test::SandboxTest;

// What an independent reader (Info-ZIP's zipinfo) lists: one line per entry.
std::string ZipInfo(const std::string& posix) { return tarvo::test::CommandOutput("zipinfo -1 '" + posix + "' 2>&1"); }

class ZipTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    WriteFileBytes("pkg/a.log", std::string(200000, 'a') + "end");
    WriteFileBytes("pkg/b.dmp", std::string("\0\1\2dump", 7));
    WriteFileBytes("pkg/sub/inner.txt", "not in the archive");
  }
};

TEST_F(ZipTest, FolderPatternWithPasswordReadsBackOnlyWithIt) {
  ZipArchiveW zip(Win(L"out\\..\\pkg.zip"));
  zip.AddFiles(Win(L"pkg\\*.*"));
  zip.SetPassword(L"quibo");
  ASSERT_EQ(zip.Compress(), ERROR_SUCCESS);

  auto entries = ReadZip(Posix("pkg.zip"), "quibo");
  ASSERT_EQ(entries.size(), 2u) << "files directly in the folder, no sub-folder";
  EXPECT_EQ(entries["a.log"], std::string(200000, 'a') + "end");
  EXPECT_EQ(entries["b.dmp"], std::string("\0\1\2dump", 7));
  EXPECT_EQ(ZipInfo(Posix("pkg.zip")), "a.log\nb.dmp\n") << "names without folders";
  // Deflated: 200,000 equal bytes take far less room; and nothing of the text is in the clear.
  EXPECT_LT(ReadFileBytes("pkg.zip").size(), 5000u);
  EXPECT_EQ(ReadFileBytes("pkg.zip").find("dump"), std::string::npos);

  EXPECT_NE(ReadZip(Posix("pkg.zip"), "wrong")["b.dmp"].rfind("<error", 0), std::string::npos);
  EXPECT_NE(ReadZip(Posix("pkg.zip"), nullptr)["b.dmp"].rfind("<error", 0), std::string::npos);
}

TEST_F(ZipTest, SingleFilesWithoutPasswordAndStoredLevel) {
  ZipArchiveW zip(Win(L"one.zip"));
  zip.AddFiles(Win(L"pkg\\b.dmp"));
  zip.AddFiles(Win(L"pkg\\sub\\inner.txt"));
  zip.SetCompressionLevel(0);
  ASSERT_EQ(zip.Compress(), ERROR_SUCCESS);
  auto entries = ReadZip(Posix("one.zip"), nullptr);
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["inner.txt"], "not in the archive");
  EXPECT_NE(ReadFileBytes("one.zip").find("not in the archive"), std::string::npos) << "stored as it is";
}

// A folder others can write (the temporary folder of crash and plug-in packages) may hold links to
// anybody's files: the archive leaves them out, whether matched by a pattern or added by name.
TEST_F(ZipTest, LinksAreLeftOut) {
  WriteFileBytes("secret.txt", "not for the archive");
  ASSERT_EQ(symlink(Posix("secret.txt").c_str(), Posix("pkg/c.log").c_str()), 0);
  ASSERT_EQ(symlink(Posix("pkg/sub").c_str(), Posix("pkg/d.log").c_str()), 0);
  ZipArchiveW zip(Win(L"links.zip"));
  zip.AddFiles(Win(L"pkg\\*.log"));
  zip.AddFiles(Win(L"pkg\\b.dmp"));
  zip.AddFiles(Win(L"pkg\\c.log"));
  ASSERT_EQ(zip.Compress(), ERROR_SUCCESS);
  EXPECT_EQ(ZipInfo(Posix("links.zip")), "a.log\nb.dmp\n");
  EXPECT_EQ(ReadFileBytes("links.zip").find("not for the archive"), std::string::npos);
}

// The owner of the folder that holds the added files' folder renames that folder and puts a link to a
// folder only root may read in its place: the archive holds none of its files, by pattern or by name.
TEST_F(ZipTest, AFolderSwappedForALinkAddsNothing) {
  if (!tarvo::test::CanActAsOtherUser()) GTEST_SKIP() << "needs root and setpriv";
  WriteFileBytes("Root/secret.txt", "root's secret");
  ASSERT_EQ(chmod(Posix("Root").c_str(), 0700), 0);
  WriteFileBytes("Home/cfg/own.txt", "the user's own");
  tarvo::test::GiveFolderToNobody(Posix("Home"), Box().Root());
  ASSERT_EQ(tarvo::test::RunAsNobody("cd '" + Posix("Home") + "' && mv cfg cfg.old && ln -s '" + Posix("Root") +
                                     "' cfg"),
            0);
  for (const wchar_t* added : {L"Home\\cfg\\*", L"Home\\cfg\\secret.txt", L"Home\\CFG\\*.txt"}) {
    ZipArchiveW zip(Win(L"swapped.zip"));
    zip.AddFiles(Win(added));
    EXPECT_EQ(zip.Compress(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << platform::Narrow(added);
    EXPECT_EQ(ReadFileBytes("swapped.zip"), "<missing>");
  }
  // The real folder behind no link is archived.
  ZipArchiveW zip(Win(L"real.zip"));
  zip.AddFiles(Win(L"Home\\cfg.old\\*"));
  ASSERT_EQ(zip.Compress(), ERROR_SUCCESS);
  EXPECT_EQ(ZipInfo(Posix("real.zip")), "own.txt\n");
}

TEST_F(ZipTest, FailuresLeaveTheEarlierArchiveAndNoPartOne) {
  WriteFileBytes("old.zip", "earlier archive");
  struct Case {
    const wchar_t* added[2];
    DWORD error;
  } cases[] = {
      {{L"pkg\\*.none", nullptr}, ERROR_FILE_NOT_FOUND},
      {{L"missing\\*.*", nullptr}, ERROR_FILE_NOT_FOUND},
      {{L"pkg\\b.dmp", L"pkg\\sub\\b.dmp"}, ERROR_ALREADY_EXISTS},
  };
  WriteFileBytes("pkg/sub/b.dmp", "same name");
  for (const Case& c : cases) {
    ZipArchiveW zip(Win(L"old.zip"));
    for (const wchar_t* added : c.added)
      if (added) zip.AddFiles(Win(added));
    EXPECT_EQ(zip.Compress(), c.error) << c.added[0];
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(ReadFileBytes("old.zip"), "earlier archive") << c.added[0];
  }
  // A folder that does not exist for the archive: nothing is written anywhere.
  ZipArchiveW nowhere(Win(L"no\\such\\folder\\x.zip"));
  nowhere.AddFiles(Win(L"pkg\\*.*"));
  EXPECT_EQ(nowhere.Compress(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ReadFileBytes("no/such/folder/x.zip"), "<missing>");

  // A good run replaces the earlier archive.
  ZipArchiveW replace(Win(L"old.zip"));
  replace.AddFiles(Win(L"pkg\\b.dmp"));
  ASSERT_EQ(replace.Compress(), ERROR_SUCCESS);
  EXPECT_EQ(ReadZip(Posix("old.zip"), nullptr).size(), 1u);
}

}  // namespace
