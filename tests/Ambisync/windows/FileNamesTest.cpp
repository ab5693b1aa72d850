// The name helpers: where an extension starts, and a name's letter case on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "windows/FileNames.h"
#include "Sandbox.h"

namespace tarvo {
namespace {

// The result is the dot's index, and 0 stands for no extension, so a leading dot as in ".profile"
// gives 0 as well. A blank or tab after the dot rules it out, while one before it does not: "my
// file.doc" gives 7, "my file.d oc" gives 0.
TEST(FindExtensionDot, LastDotUnlessAtAnEdgeOrBeforeBlanks) {
  const std::pair<std::string, size_t> cases[] = {
      {"report.doc", 6}, {"a.b.c", 3},   {".profile", 0},      {"ab.", 0},    {"ab", 0},  {"my file.d oc", 0},
      {"name", 0},       {"a.b", 1},     {"x.tar\tgz", 0},     {"..a", 1},    {"", 0},    {"my file.doc", 7},
      {".x", 0},         {"a.", 0},      {"a. b", 0},
  };
  for (const auto& [name, dot] : cases) EXPECT_EQ(FindExtensionDot(name.data(), name.size()), dot) << name;
  EXPECT_EQ(FindExtensionDot("report.doc", 8), 6u);  // only the given length is looked at
}

TEST(NumberedNames, NumberAndSuffixGoBeforeAFilesExtension) {
  struct Case {
    const char* name;
    int number;
    const char* suffix;
    const char* folder;
    const char* file;
  };
  // A folder name takes the number and the bracketed suffix at its end, a file name takes them
  // before the extension dot. Number 0 leaves out the number but keeps the suffix, so "x" with "d"
  // becomes "x (d)"; -1 returns the name unchanged and drops the suffix too.
  const Case cases[] = {
      {"report.doc", 1, "", "report.doc 1", "report 1.doc"},
      {"report.doc", 0, "", "report.doc", "report.doc"},
      {"report.doc", 2, "copy", "report.doc 2 (copy)", "report 2 (copy).doc"},
      {"report.doc", -1, "copy", "report.doc", "report.doc"},
      {"Plans", 3, "", "Plans 3", "Plans 3"},
      {"x", 0, "", "x", "x"},
      {"x", 0, "d", "x (d)", "x (d)"},
      {"a. b", 2, "", "a. b 2", "a. b 2"},
      {".profile", 1, "", ".profile 1", ".profile 1"},
      {"my file.d oc", 1, "", "my file.d oc 1", "my file.d oc 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeFolderName(c.name, c.number, c.suffix), c.folder) << c.name << " " << c.number;
    EXPECT_EQ(MakeFileName(c.name, c.number, c.suffix), c.file) << c.name << " " << c.number;
  }
}

class OnDiskName : public tarvo::test::SandboxTest {};

TEST_F(OnDiskName, TakesTheCaseOfTheEntryOnDisk) {
  std::filesystem::create_directories(Posix("Projects\\MyProject"));
  WriteFileBytes("Projects\\Caf\xC3\xA9.txt", "");
  EXPECT_EQ(GetOnDiskName("C:\\Projects\\myproject"), "MyProject");
  EXPECT_EQ(GetOnDiskName("C:\\PROJECTS\\MYPROJECT"), "MyProject");
  // Case matching goes beyond ASCII: the capital C3 89 finds the entry stored with the small C3
  // A9.
  EXPECT_EQ(GetOnDiskName("C:\\Projects\\CAF\xC3\x89.TXT"), "Caf\xC3\xA9.txt");
  // With no matching entry, or no such folder, the last part of the path comes back as it was
  // passed.
  EXPECT_EQ(GetOnDiskName("C:\\Projects\\Other"), "Other");
  EXPECT_EQ(GetOnDiskName("C:\\Missing\\Name"), "Name");
  EXPECT_EQ(GetOnDiskName("bare"), "bare");
}

}  // namespace
}  // namespace tarvo
