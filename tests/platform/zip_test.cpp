#include <gtest/gtest.h>

#include <zip.h>

#include <cstdio>
#include <map>
#include <string>

#include "Sandbox.h"
#include "win_error.h"
#include "win_zip.h"

namespace {

using tarvo::test::SandboxTest;

// Every entry of an archive read back by libzip with the password (null: none): name -> bytes, or
// "<error N>" for an entry that does not open; {"<archive>": "<error N>"} when the archive does not.
std::map<std::string, std::string> ReadZip(const std::string& posix, const char* password) {
  int error = 0;
  zip_t* zip = zip_open(posix.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return {{"<archive>", "<error " + std::to_string(error) + ">"}};
  if (password) zip_set_default_password(zip, password);
  std::map<std::string, std::string> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    std::string name = zip_get_name(zip, i, 0);
    zip_file_t* file = zip_fopen_index(zip, i, 0);
    if (file == nullptr) {
      entries[name] = "<error " + std::to_string(zip_error_code_zip(zip_get_error(zip))) + ">";
      continue;
    }
    std::string bytes;
    char chunk[4096];
    zip_int64_t got;
    while ((got = zip_fread(file, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(got));
    entries[name] = got < 0 ? "<error read>" : bytes;
    zip_fclose(file);
  }
  zip_close(zip);
  return entries;
}

// What an independent reader (Info-ZIP's zipinfo) lists: one line per entry.
std::string ZipInfo(const std::string& posix) {
  std::string command = "zipinfo -1 '" + posix + "' 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe)) out += line;
    pclose(pipe);
  }
  return out;
}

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
