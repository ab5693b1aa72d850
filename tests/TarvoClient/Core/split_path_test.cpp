/*
 * Checks how a path text is cut into drive, directory, name and extension, and how a path below a
 * projects folder is cut into a project and the remainder. Both work from tables of literal paths
 * and expected parts. For CSplitPath the parts come from an object built on the path, and the
 * static FileNameOf has to agree with that object on the same input. SplitProjectPath instead
 * reports through its return value and two output strings.
 */
#include <gtest/gtest.h>

#include "Core/SplitPath.h"

namespace {

struct SplitCase {
  const wchar_t* path;
  const wchar_t* drive;
  const wchar_t* directory;
  const wchar_t* name;
  const wchar_t* extension;
};

TEST(CSplitPath, SplitsPathsIntoTheirParts) {
  // The drive is whatever stands before the first backslash, so "dir\f.txt" has the drive "dir",
  // and "file.txt" or "C:/dir/file.txt", having no backslash, is all drive. For a network path the
  // server and share form the drive only when a backslash follows the share; "\\server\share"
  // gives the name "share" instead. The extension starts at the last dot of the name, so
  // "C:\dir\.profile" has an empty name.
  const SplitCase cases[] = {
      {L"C:\\dir\\sub\\file.tar.gz", L"C:", L"\\dir\\sub\\", L"file.tar", L".gz"},
      {L"C:\\dir.x\\file", L"C:", L"\\dir.x\\", L"file", L""},
      {L"C:\\dir\\file.", L"C:", L"\\dir\\", L"file", L"."},
      {L"C:\\dir\\.profile", L"C:", L"\\dir\\", L"", L".profile"},
      {L".profile", L".profile", L"", L"", L""},
      {L"file.txt", L"file.txt", L"", L"", L""},
      {L"C:/dir/file.txt", L"C:/dir/file.txt", L"", L"", L""},
      {L"C:\\", L"C:", L"\\", L"", L""},
      {L"  C:\\a.txt  ", L"C:", L"\\", L"a", L".txt"},
      {L"\\dir\\f.txt", L"", L"\\dir\\", L"f", L".txt"},
      {L"dir\\f.txt", L"dir", L"\\", L"f", L".txt"},
      {L"C:\\\\dir\\f", L"C:", L"\\dir\\", L"f", L""},
      {L"\\\\server\\share", L"", L"\\\\server\\", L"share", L""},
      {L"\\\\server\\share\\", L"\\\\server\\share", L"\\", L"", L""},
      {L"\\\\server\\share\\dir\\f.txt", L"\\\\server\\share", L"\\dir\\", L"f", L".txt"},
      {L"\\\\?\\C:\\dir\\f.txt", L"\\\\?\\C:", L"\\dir\\", L"f", L".txt"},
      {L"   ", L"", L"", L"", L""},
  };
  for (const SplitCase& c : cases) {
    CSplitPath split(std::wstring(c.path));
    EXPECT_EQ(split.GetDrive(), c.drive) << c.path;
    EXPECT_EQ(split.GetDirectory(false), c.directory) << c.path;
    EXPECT_EQ(split.GetFileName(false), c.name) << c.path;
    EXPECT_EQ(split.GetExtension(), c.extension) << c.path;
    // The full path stays as given: "  C:\a.txt  " keeps the blanks that its parts lose.
    EXPECT_EQ(split.GetFullPath(), c.path);
    // The shortcut to the name agrees with the whole split.
    EXPECT_EQ(CSplitPath::FileNameOf(c.path), split.GetFileName(true)) << c.path;
  }
  // These inputs put blanks, tabs and dots at the edges of the name; only the agreement of the two
  // ways is checked, not a fixed result.
  for (const wchar_t* path : {L"C:\\dir\\ x \t", L"C:\\dir\\  ", L"", L"\\", L"x\\.y."})
    EXPECT_EQ(CSplitPath::FileNameOf(path), CSplitPath(std::wstring(path)).GetFileName(true)) << path;
}

TEST(CSplitPath, JoinsPartsOnRequest) {
  CSplitPath split(L"C:\\dir\\sub\\file.tar.gz");
  // With true the drive is put before the directory, and the extension after the file name.
  EXPECT_EQ(split.GetDirectory(true), L"C:\\dir\\sub\\");
  EXPECT_EQ(split.GetFileName(true), L"file.tar.gz");
  EXPECT_EQ(CSplitPath(L"C:\\dir\\noext").GetFileName(true), L"noext");
  EXPECT_EQ(CSplitPath(L"\\\\server\\share\\d\\f.txt").GetDirectory(true), L"\\\\server\\share\\d\\");
}

TEST(CSplitPath, NullPointerGivesEmptyParts) {
  // The cast gives the null a pointer type, so the pointer constructor is the one under test.
  CSplitPath split(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(split.GetFullPath(), L"");
  EXPECT_EQ(split.GetDrive(), L"");
  EXPECT_EQ(split.GetDirectory(true), L"");
  EXPECT_EQ(split.GetFileName(true), L"");
  EXPECT_EQ(split.GetExtension(), L"");
}

}  // namespace

// A path below the projects folder: the folder matches as a whole step (a prefix followed by a
// backslash), without regard to case, to its trailing backslash and to dot steps; the rest splits at its
// first one.
TEST(ProjectPathTest, TheProjectsFolderMatchesAsAWholeStepWithoutRegardToCase) {
  // The folder itself is not inside, with or without a trailing backslash, while a bare project is
  // and gets "." as its file. Dot steps are resolved before the split, so "Beta\..\Alpha\x"
  // belongs to Alpha.
  struct Case {
    const wchar_t* folder;
    const wchar_t* path;
    bool inside;
    const wchar_t* project;
    const wchar_t* file;
  } cases[] = {
      {L"C:\\Projects", L"C:\\Projects\\Alpha\\docs\\a.txt", true, L"Alpha", L"docs\\a.txt"},
      {L"C:\\Projects", L"C:\\Projects\\Alpha", true, L"Alpha", L"."},
      {L"C:\\Projects\\", L"c:\\PROJECTS\\Alpha\\b.txt", true, L"Alpha", L"b.txt"},
      {L"C:\\Projects", L"C:\\Projects2\\x", false, L"", L""},
      {L"C:\\Projects", L"C:\\Projects", false, L"", L""},
      {L"C:\\Projects", L"C:\\Projects\\", false, L"", L""},
      {L"C:\\Projects", L"D:\\Elsewhere\\C:\\Projects\\x", false, L"", L""},
      {L"", L"C:\\Projects\\Alpha", false, L"", L""},
      // Dot steps count as the file functions take them: out of the folder is out.
      {L"C:\\Projects", L"C:\\Projects\\..\\..\\..\\Outside\\secret.txt", false, L"", L""},
      {L"C:\\Projects", L"C:\\Projects\\Beta\\..\\Alpha\\x", true, L"Alpha", L"x"},
  };
  for (const Case& c : cases) {
    // Both outputs start with old text to show that a miss empties them rather than leaving them
    // alone.
    std::wstring project = L"stale", file = L"stale";
    EXPECT_EQ(SplitProjectPath(c.path, c.folder, project, file), c.inside) << c.path;
    EXPECT_EQ(project, c.project) << c.path;
    EXPECT_EQ(file, c.file) << c.path;
  }
}
