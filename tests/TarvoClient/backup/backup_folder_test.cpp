/*
 * Checks BackupFolderMap, a tree of folder states per drive, by setting and releasing states and
 * then asking for verdicts, descriptors or the XML section. The fixture includes C:\A and excludes
 * C:\A\B, with matching folders on the disk, and the tests vary that tree. Two questions are kept
 * apart: whether a folder is accepted, which also looks at the disk, and whether a file's folder
 * is included, which is answered from the tree alone.
 */
#include <gtest/gtest.h>

#include "BackupTestSupport.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "backup/BackupFolder.h"
#include "win_file.h"

using tarvo::test::BackupTest;

namespace {

std::string FolderSection(const BackupFolderMap& map) {
  CUtf8StreamMem out;
  CXmlWriter writer(out, true, false);
  map.WriteXml(writer);
  return out.GetText();
}

std::vector<std::wstring> DescriptorPaths(const BackupFolderMap& map, bool topOnly) {
  std::vector<FolderDescriptor> list;
  map.GetDescriptors(list, topOnly);
  std::vector<std::wstring> paths;
  for (const auto& descriptor : list) paths.push_back(descriptor.path + (descriptor.kind == 0 ? L" +" : L" -"));
  return paths;
}

class BackupFolderTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    MakeFolder("A/B/C");
    MakeFolder("A/D");
    // The leading dot makes .h a hidden folder, which blocks E below it although C:\A is included.
    MakeFolder("A/.h/E");
    map.SetState(L"C:\\A", true);
    map.SetState(L"C:\\A\\B", false);
  }
  BackupFolderMap map;
};

struct FolderCase {
  const wchar_t* path;
  bool accepted;
  const char* line;  // the log text that tells why, or ""
};

TEST_F(BackupFolderTest, AFolderIsAcceptedByItsNearestSetAncestorAndTheDiskBelowIt) {
  // D has no state of its own and inherits from A, but a folder or parent that is missing or
  // hidden on the disk is refused. The drive letter is matched in either case, so c:\A\D passes,
  // while folder names are matched exactly and C:\a\D does not.
  const FolderCase cases[] = {
      {L"C:\\A", true, ""},
      {L"C:\\A\\D", true, ""},
      {L"C:\\A\\B\\C", false, "C:\\A\\B\\C\\ rejected, path not found"},
      {L"C:\\A\\B", false, "C:\\A\\B\\ rejected, folder marked excluded"},
      {L"C:\\A\\Gone\\E", false, "Folder doesn't exist: C:\\A\\Gone"},
      {L"C:\\A\\.h\\E", false, "Folder has hidden parent: C:\\A\\.h"},
      {L"D:\\A", false, "D:\\A\\ rejected because drive not found"},
      {L"c:\\A\\D", true, ""},
      {L"C:\\a\\D", false, "C:\\a\\D\\ rejected, path not found"},
  };
  for (const FolderCase& c : cases) {
    EXPECT_EQ(map.IsFolderAccepted(c.path), c.accepted) << _W2S(c.path);
    if (*c.line) {
      EXPECT_TRUE(LoggedText(c.line)) << c.line;
    }
  }
  EXPECT_TRUE(LoggedText("C:\\A\\Gone\\E\\ rejected, path not found")) << "a missing parent is a rejection too";
}

TEST_F(BackupFolderTest, AnExcludedFolderThatLeadsToSetSubfoldersIsAccepted) {
  // B alone was refused in the test above. A set folder below it turns that round, since the way
  // to C leads through B.
  map.SetState(L"C:\\A\\B\\C", true);
  EXPECT_TRUE(map.IsFolderAccepted(L"C:\\A\\B"));
  EXPECT_TRUE(map.IsFolderAccepted(L"C:\\A\\B\\Other")) << "the walk stops at B, which has child nodes";
  EXPECT_TRUE(map.IsFolderAccepted(L"C:\\A\\B\\C\\Deeper"));

  BackupFolderMap reversed;
  // The excluded folder comes first here and the inclusion lies below it. Neither folder is
  // created on the disk by the test, and the acceptance holds even for a name that has no node.
  reversed.SetState(L"C:\\X", false);
  reversed.SetState(L"C:\\X\\Y", true);
  EXPECT_TRUE(reversed.IsFolderAccepted(L"C:\\X"));
  EXPECT_TRUE(reversed.IsFolderAccepted(L"C:\\X\\Anything\\Below"));
}

TEST_F(BackupFolderTest, AFileIsCoveredByTheLastStateOnItsWay) {
  EXPECT_TRUE(map.IsFileFolderIncluded(L"C:\\A\\f.txt"));
  // Unknown exists neither in the tree nor on the disk, and the file still counts as covered,
  // because the last state met on the way is that of A.
  EXPECT_TRUE(map.IsFileFolderIncluded(L"C:\\A\\D\\Unknown\\f.txt"));
  EXPECT_FALSE(map.IsFileFolderIncluded(L"C:\\A\\B\\f.txt"));
  EXPECT_FALSE(map.IsFileFolderIncluded(L"C:\\A\\B\\C\\f.txt"));
  EXPECT_FALSE(map.IsFileFolderIncluded(L"C:\\Other\\f.txt"));
  EXPECT_FALSE(map.IsFileFolderIncluded(L"D:\\A\\f.txt"));
  map.SetState(L"C:\\", true);
  EXPECT_TRUE(map.IsFileFolderIncluded(L"C:\\Other\\f.txt")) << "an included drive root applies at once";
}

TEST_F(BackupFolderTest, ReleasingPrunesOnlyWhatLeadsNowhere) {
  // With its exclusion released, B falls back to the state of A, and its node disappears because
  // nothing lies below it.
  map.Release(L"C:\\A\\B");
  EXPECT_TRUE(map.IsFileFolderIncluded(L"C:\\A\\B\\f.txt"));
  EXPECT_EQ(DescriptorPaths(map, false), std::vector<std::wstring>{L"C:\\A\\ +"});
  EXPECT_TRUE(LoggedText("Releasing folder config: C:\\A\\B"));

  map.SetState(L"C:\\A\\B", false);
  map.SetState(L"C:\\A\\B\\C", true);
  // Now B has a set folder below it. It loses its state and its descriptor, but the node stays to
  // carry C.
  map.Release(L"C:\\A\\B");
  EXPECT_EQ(DescriptorPaths(map, false), (std::vector<std::wstring>{L"C:\\A\\ +", L"C:\\A\\B\\C\\ +"}));
  // Releasing a path that has no node changes nothing.
  map.Release(L"C:\\A\\Not\\There");
  map.Release(L"C:\\A");
  map.Release(L"C:\\A\\B\\C");
  EXPECT_EQ(FolderSection(map), "<volume name=\"C:\\\"></volume>\n") << "the drive entry stays, empty";
}

TEST_F(BackupFolderTest, TheSectionKeepsTheTreeButNotTheDriveRoot) {
  // The root's inclusion appears neither in the section nor in the descriptors. C was never set
  // and is written with state 0, as a mere step on the way to Deep. For a network path the server
  // and share together take the place of the drive.
  map.SetState(L"C:\\", true);
  map.SetState(L"C:\\A\\B\\C\\Deep", true);
  map.SetState(L"\\\\srv\\share\\Q&A", true);
  EXPECT_EQ(FolderSection(map),
            "<volume name=\"C:\\\"><folder name=\"A\" state=\"1\"><folder name=\"B\" state=\"2\">"
            "<folder name=\"C\" state=\"0\"><folder name=\"Deep\" state=\"1\"></folder>\n</folder>\n</folder>\n"
            "</folder>\n</volume>\n"
            "<volume name=\"\\\\srv\\share\"><folder name=\"Q&amp;A\" state=\"1\"></folder>\n</volume>\n");
  EXPECT_EQ(DescriptorPaths(map, true), (std::vector<std::wstring>{L"C:\\A\\ +", L"\\\\srv\\share\\Q&A\\ +"}));
  EXPECT_EQ(DescriptorPaths(map, false),
            (std::vector<std::wstring>{L"C:\\A\\ +", L"C:\\A\\B\\ -", L"C:\\A\\B\\C\\Deep\\ +", L"\\\\srv\\share\\Q&A\\ +"}));
}

TEST_F(BackupFolderTest, ReadingTakesTheDisksCaseAndFoldsDuplicates) {
  XMLElement section;
  // Two volumes that differ in case become one under the first spelling. The folders 'a' and 'A'
  // both become the disk's A, where state 1, read first, wins over the later 2. The unreadable
  // state 'x' gives 0.
  ASSERT_TRUE(XMLServices::LoadFromString(
      L"<folder-config><volume name='c:\\'><folder name='a' state='1'><folder name='d' state='2'/></folder>"
      L"<folder name='A' state='2'><folder name='B' state='x'/></folder></volume>"
      L"<volume name='C:\\'><folder name='Z' state='1'/></volume></folder-config>",
      section));
  BackupFolderMap read;
  read.ReadXml(section);
  EXPECT_EQ(FolderSection(read),
            "<volume name=\"c:\\\"><folder name=\"A\" state=\"1\"><folder name=\"B\" state=\"0\"></folder>\n"
            "<folder name=\"D\" state=\"2\"></folder>\n</folder>\n<folder name=\"Z\" state=\"1\"></folder>\n</volume>\n");
  BackupFolderMap same;
  same.SetState(L"c:\\A", true);
  // D is included here and excluded in the map read from XML, yet the two are equal. B is absent
  // here, so a node with state 0 does not count either, while the extra folder Y does.
  same.SetState(L"c:\\A\\D", true);
  same.SetState(L"c:\\Z", true);
  EXPECT_TRUE(read.Equals(same)) << "kinds are not compared";
  same.SetState(L"c:\\Y", true);
  EXPECT_FALSE(read.Equals(same));
}

TEST_F(BackupFolderTest, FixCaseRekeysTheNodesAlongThePath) {
  BackupFolderMap stored;
  stored.SetState(L"C:\\a\\d", true);
  std::vector<std::wstring> leaves;
  stored.CollectLeafPaths(leaves);
  EXPECT_EQ(leaves, std::vector<std::wstring>{L"C:\\a\\d\\"});
  // Both nodes on the path get the new spelling and the state stays with them, as the + shows.
  stored.FixCase(L"C:\\A\\D");
  EXPECT_EQ(DescriptorPaths(stored, false), std::vector<std::wstring>{L"C:\\A\\D\\ +"});
}

TEST_F(BackupFolderTest, AssignReplacesOnlyTheDrivesOfTheSource) {
  BackupFolderMap target;
  target.SetState(L"C:\\Old", true);
  target.SetState(L"\\\\srv\\share\\Keep", true);
  // The whole C: tree is exchanged, so Old is gone, while the network share, which the source does
  // not have, stays.
  target.Assign(map);
  EXPECT_EQ(DescriptorPaths(target, false),
            (std::vector<std::wstring>{L"C:\\A\\ +", L"C:\\A\\B\\ -", L"\\\\srv\\share\\Keep\\ +"}));
  map.SetState(L"C:\\A\\B", true);
  EXPECT_FALSE(target.IsFileFolderIncluded(L"C:\\A\\B\\f.txt")) << "a deep copy";
  // A path anywhere on the drive names the entry, in either letter case, and the whole tree of
  // that drive goes.
  target.RemoveDriveEntry(L"c:\\A");
  EXPECT_EQ(DescriptorPaths(target, false), std::vector<std::wstring>{L"\\\\srv\\share\\Keep\\ +"});
}

TEST_F(BackupFolderTest, APathLongerThanTwoThousandCharactersIsNotCut) {
  // The path has 5 + 1500 + 1 + 1500 = 3006 characters. The second check makes sure that the
  // exclusion did not land on the shorter parent folder.
  std::wstring longPath = L"C:\\A\\" + std::wstring(1500, L'x') + L"\\" + std::wstring(1500, L'y');
  map.SetState(longPath, false);
  EXPECT_FALSE(map.IsFileFolderIncluded(longPath + L"\\f.txt"));
  EXPECT_TRUE(map.IsFileFolderIncluded(L"C:\\A\\" + std::wstring(1500, L'x') + L"\\f.txt"));
}

}  // namespace
