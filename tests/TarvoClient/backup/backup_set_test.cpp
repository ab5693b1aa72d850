/*
 * Checks how a backup set catalog is parsed, how its masks decide on a path, and how the user's
 * selection is read and written back. Most tests write an XML document to disk, load it into a
 * list of sets, hand that list to a BackupSetCatalog and then read a selection section into it.
 * What a test compares is either the flags on the sets or the XML the catalog would store, and the
 * two can differ on purpose. SetCatalog comes before the selection is read, because selected ids
 * are resolved against the sets already there.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "BackupTestSupport.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "backup/BackupSet.h"

using tarvo::test::BackupTest;

namespace {

class BackupSetTest : public BackupTest {
 protected:
  // Loads a catalog document written to C:\catalog.xml.
  std::vector<BackupSet> Load(const std::string& document) {
    WriteFileBytes("catalog.xml", document);
    std::vector<BackupSet> sets;
    EXPECT_TRUE(BackupSetCatalog::LoadCatalog(Win(L"catalog.xml"), sets));
    return sets;
  }
  // Returns the selection as the catalog would store it, one BackupSet element per line. An empty
  // string means that nothing would be stored, even if some set is flagged as selected.
  static std::string Selection(const BackupSetCatalog& catalog) {
    CUtf8StreamMem out;
    CXmlWriter writer(out, true, false);
    catalog.WriteXml(writer);
    return out.GetText();
  }
  static void ReadSelection(BackupSetCatalog& catalog, const std::wstring& section) {
    XMLElement element;
    // ASSERT_TRUE needs a void function and leaves only this helper, so after a parse failure the
    // calling test goes on with the old selection.
    ASSERT_TRUE(XMLServices::LoadFromString(section, element));
    catalog.ReadXml(element);
  }
  // Collects the ids of the flagged sets in catalog order. The flags are the effective selection,
  // including a fallback that GetSelectedIds and WriteXml don't show.
  static std::vector<std::wstring> SelectedFlags(const BackupSetCatalog& catalog) {
    std::vector<BackupSet> sets;
    catalog.GetBackupSets(sets);
    std::vector<std::wstring> ids;
    for (const auto& set : sets)
      if (set.selected) ids.push_back(set.id);
    return ids;
  }
};

// Each set carries one rule: Pictures mixes separators and a foreign element, Empty has an Exclude
// but no Include, Docs has a mask text of separators only, and All takes every file. None has a
// default attribute, and the tests rely on both that and the order of the sets, since they index
// into the list.
const char kCatalog[] =
    "<BackupSets>"
    "<BackupSet name='Pictures' id='photosimages' readonly='1' selection='1'><Include><FileTypes>"
    "<FileType name='Images' masks='*.jpg; *.png,*.gif'/><Other masks='*.txt'/></FileTypes></Include>"
    "<Exclude><FileTypes><FileType name='Thumbs' masks='*.tmp,;*.bak'/></FileTypes></Exclude></BackupSet>"
    "<Comment/>"
    "<BackupSet name='Empty' id='nothing'><Exclude><FileTypes><FileType name='x' masks='*'/></FileTypes></Exclude></BackupSet>"
    "<BackupSet name='Docs' id='documents'><Include><FileTypes><FileType name='Texts' masks='*.txt'/>"
    "<FileType name='Odd' masks=' ;'/></FileTypes></Include>"
    "<Exclude><FileTypes><FileType name='Drafts' masks='*\\~*'/></FileTypes></Exclude></BackupSet>"
    "<BackupSet name='All' id='all'><Include><FileTypes><FileType name='Any' masks='*'/></FileTypes></Include></BackupSet>"
    "</BackupSets>";

TEST_F(BackupSetTest, MasksAreSplitByTheirOwnRulesAndOtherElementsAreSkipped) {
  std::vector<BackupSet> sets = Load(kCatalog);
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets[0].m_Name, L"Pictures");
  EXPECT_TRUE(sets[0].readonly && sets[0].selection && !sets[0].isDefault);
  ASSERT_EQ(sets[0].include.size(), 1u);
  // The Other element inside FileTypes adds no entry, and "; " between two include masks leaves no
  // blank mask behind.
  EXPECT_EQ(sets[0].include[0].masks, (std::vector<std::wstring>{L"*.jpg", L"*.png", L"*.gif"}));
  ASSERT_EQ(sets[0].exclude.size(), 1u);
  // Exclude text is split differently: the empty piece between "," and ";" in "*.tmp,;*.bak" is
  // kept, which gives three masks instead of two.
  EXPECT_EQ(sets[0].exclude[0].masks, (std::vector<std::wstring>{L"*.tmp", L"", L"*.bak"}));
  EXPECT_TRUE(sets[1].include.empty() && sets[1].exclude.empty()) << "Exclude is read only beside an Include";
  ASSERT_EQ(sets[2].include.size(), 2u);
  EXPECT_EQ(sets[2].include[1].masks, std::vector<std::wstring>{L" ;"}) << "a text that splits into nothing is one mask";
}

TEST_F(BackupSetTest, ASetMatchesAnIncludeMaskThatNoExcludeMaskTakesBack) {
  std::vector<BackupSet> sets = Load(kCatalog);
  // The mask is *.jpg, so this match also shows that case is ignored.
  EXPECT_TRUE(sets[0].Matches(L"C:\\P\\a.JPG"));
  EXPECT_TRUE(sets[0].Matches(L"C:\\P\\a.gif"));
  EXPECT_FALSE(sets[0].Matches(L"C:\\P\\a.txt"));
  EXPECT_FALSE(sets[1].Matches(L"C:\\P\\a.jpg")) << "an empty include list never matches";
  EXPECT_TRUE(sets[2].Matches(L"C:\\P\\a.txt"));
  // *.txt includes the file, but the exclude mask *\~* finds the backslash followed by "~" in the
  // full path and takes it back.
  EXPECT_FALSE(sets[2].Matches(L"C:\\P\\~a.txt"));

  BackupSetCatalog catalog;
  catalog.SetCatalog(sets);
  EXPECT_TRUE(catalog.IsInSelectedSets(L"C:\\P\\~a.txt")) << "nothing selected: every file passes";
  catalog.SetSelected(L"documents", true);
  EXPECT_FALSE(catalog.IsInSelectedSets(L"C:\\P\\~a.txt"));
  catalog.SetSelected(L"all", true);
  EXPECT_TRUE(catalog.IsInSelectedSets(L"C:\\P\\~a.txt")) << "another selected set may take it";
  EXPECT_TRUE(catalog.IsFileInSet(L"C:\\P\\a.png", L"photosimages")) << "selected or not";
  EXPECT_FALSE(catalog.IsFileInSet(L"C:\\P\\a.png", L"unknown"));
}

TEST_F(BackupSetTest, WithoutADefaultSetAnEmptySelectionSelectsAll) {
  BackupSetCatalog catalog;
  catalog.SetCatalog(Load(kCatalog));
  // An empty section and a section under another root name must give the same result: the ids
  // inside the wrong root are not picked up.
  for (const wchar_t* section : {L"<BackupSets/>", L"<Other><BackupSet>documents</BackupSet></Other>"}) {
    ReadSelection(catalog, section);
    EXPECT_EQ(SelectedFlags(catalog), std::vector<std::wstring>{L"all"});
    // The fallback only sets the flag on "all". It never enters the id list, so it isn't saved as
    // if the user had chosen it.
    EXPECT_TRUE(catalog.GetSelectedIds().empty());
    EXPECT_EQ(Selection(catalog), "");
  }
  ReadSelection(catalog, L"<BackupSets><BackupSet>documents</BackupSet><BackupSet>documents</BackupSet>"
                         L"<BackupSet>gone&lt;</BackupSet></BackupSets>");
  // Reading replaces the earlier state, so the flag on "all" is gone. The repeated id counts once,
  // and "gone<" matches no set, so it gets no flag.
  EXPECT_EQ(SelectedFlags(catalog), std::vector<std::wstring>{L"documents"});
  EXPECT_EQ(Selection(catalog), "<BackupSet>documents</BackupSet>\n<BackupSet>gone&lt;</BackupSet>\n")
      << "an unknown id stays and is written again";
}

TEST_F(BackupSetTest, DefaultSetsAreAddedToTheSelection) {
  std::string withDefaults = kCatalog;
  // 14 is the length of id='documents', so the replacement only inserts the default attribute and
  // leaves the rest of the document as it was.
  withDefaults.replace(withDefaults.find("id='documents'"), 14, "id='documents' default='1'");
  BackupSetCatalog catalog;
  catalog.SetCatalog(Load(withDefaults));
  ReadSelection(catalog, L"<BackupSets/>");
  EXPECT_EQ(SelectedFlags(catalog), std::vector<std::wstring>{L"documents"});
  // Unlike the fallback to "all", a default set becomes part of the stored selection.
  EXPECT_EQ(Selection(catalog), "<BackupSet>documents</BackupSet>\n");

  std::vector<BackupSet> sets;
  catalog.GetBackupSets(sets);
  sets[0].selected = true;
  sets[2].selected = false;
  // The selection is rebuilt from the flags: index 0 is photosimages and index 2 is documents. The
  // default set was switched off here and is not added again, as it would be when an empty section
  // is read.
  catalog.SetBackupSets(sets);
  EXPECT_EQ(Selection(catalog), "<BackupSet>photosimages</BackupSet>\n");
}

TEST_F(BackupSetTest, WithoutAFileTheCatalogIsEmptyAndSaysSo) {
  std::vector<BackupSet> sets;
  // Called directly because Load expects success.
  EXPECT_FALSE(BackupSetCatalog::LoadCatalog(Win(L"missing.xml"), sets));
  EXPECT_TRUE(sets.empty());
  EXPECT_TRUE(LoggedText("load catalog from resource failed"));
  // Load also expects LoadCatalog to return true, so a wrong root counts as a successful load
  // without sets, not as a failure like the missing file.
  EXPECT_TRUE(Load("<Catalog><BackupSet name='x' id='x'/></Catalog>").empty()) << "the root must be BackupSets";
  std::vector<BackupSet> unnamed = Load("<BackupSets><BackupSet id='x'/></BackupSets>");
  // A set without a name is logged but still kept in the list.
  EXPECT_EQ(unnamed.size(), 1u);
  EXPECT_TRUE(Logged("m_Name.length() > 0"));
}

// The catalog the build ships beside the program: a fresh installation (an empty selection) selects
// its default set and backs a document up; the sets the agent relies on by id are there.
TEST_F(BackupSetTest, TheShippedCatalogAcceptsADocumentOnAFreshInstallation) {
  std::ifstream in(TARVO_SHIPPED_CATALOG, std::ios::binary);
  ASSERT_TRUE(in) << TARVO_SHIPPED_CATALOG;
  std::vector<BackupSet> sets = Load(std::string(std::istreambuf_iterator<char>(in), {}));
  BackupSetCatalog catalog;
  catalog.SetCatalog(sets);
  // The empty section stands for an installation where nothing was chosen yet, so the flags below
  // come from the shipped file alone.
  ReadSelection(catalog, L"<BackupSets/>");
  EXPECT_EQ(SelectedFlags(catalog), std::vector<std::wstring>{L"all"});
  EXPECT_TRUE(catalog.IsInSelectedSets(L"C:\\Docs\\report.doc"));
  EXPECT_TRUE(catalog.IsFileInSet(L"C:\\Docs\\report.doc", L"documents"));
  EXPECT_TRUE(catalog.IsFileInSet(L"C:\\Docs\\holiday.JPG", L"photosimages"));
  EXPECT_FALSE(catalog.IsFileInSet(L"C:\\Docs\\holiday.jpg", L"documents"));
}

}  // namespace
