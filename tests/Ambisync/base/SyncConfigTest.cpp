// The engine configuration: how it is built from the host's settings, its filter and folder tests,
// freezing, and the reference counting it is shared by.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "base/ReferenceCounted.h"
#include "base/StringUtil.h"
#include "base/SyncConfig.h"

namespace tarvo::sync {
namespace {

// A fresh base record for each test. The full name and the projects filter are not set here; tests
// that need them fill them in before building.
SSyncConfigSettings Settings() {
  SSyncConfigSettings settings;
  settings.configFolder = "C:\\Config";
  settings.clientId = "RC42";
  settings.userId = 7;
  settings.userName = "ann@example.com";
  settings.projectFolder = "C:\\P";
  settings.cacheFolderName = ".cache";
  settings.trashFolderName = ".trash";
  settings.projectDropFolder = "C:\\Drop";
  return settings;
}

TEST(SyncConfig, DefaultsOfANewRecord) {
  CSyncConfig config;
  // -1 stands for a user id that has not been set.
  EXPECT_EQ(config.UserId(), -1);
  EXPECT_TRUE(config.FolderOption());
  EXPECT_EQ(config.FullRescanInterval(), 10800.0);
  EXPECT_FALSE(config.IsFrozen());
  ASSERT_TRUE(config.FolderConfiguration());
  // ASSERT, because the next line dereferences the pointer and the test must stop if it is null.
  ASSERT_TRUE(config.FilterConfiguration());
  EXPECT_TRUE(config.FilterConfiguration()->IsAccepted("anything"));
}

TEST(SyncConfig, BuiltFromTheHostsSettings) {
  SSyncConfigSettings settings = Settings();
  settings.fullName = "Ann Smith";
  // The pointer holds the reference that keeps the record alive for the rest of the test.
  CSmartPtr<CSyncConfig> config = BuildSyncConfig(settings);
  EXPECT_EQ(config->ConfigFolder(), "C:\\Config");
  EXPECT_EQ(config->ClientId(), "RC42");
  EXPECT_EQ(config->UserId(), 7);
  EXPECT_EQ(config->UserName(), "ann@example.com");
  EXPECT_EQ(config->DisplayName(), "Ann Smith");
  EXPECT_EQ(config->ProjectDropFolder(), "C:\\Drop");
  EXPECT_EQ(config->Folders().projectFolder, "C:\\P");
  // The settings give only folder names; the full paths come from joining them to the project
  // folder.
  EXPECT_EQ(config->Folders().cacheFolder, "C:\\P\\.cache");
  EXPECT_EQ(config->Folders().trashFolder, "C:\\P\\.trash");
  // Building does not freeze, so the record can still be changed until it is frozen in a separate
  // step.
  EXPECT_FALSE(config->IsFrozen());
  const CFolderConfiguration& folders = *config->FolderConfiguration();
  EXPECT_EQ(folders.Root(), "C:\\P");
  // Only the cache folder goes into the exclusion list, which is why a path in the trash passes
  // IsNotExcluded below while IsInTrashFolder recognises it.
  EXPECT_EQ(folders.ExcludedFolders(), std::list<std::string>{"C:\\P\\.cache"});
  std::string inCache = "C:\\P\\.cache\\x", inTrash = "C:\\P\\.trash\\x";
  EXPECT_FALSE(folders.IsNotExcluded(CPathParts(inCache)));
  EXPECT_TRUE(folders.IsNotExcluded(CPathParts(inTrash)));  // the trash is kept out elsewhere
  EXPECT_TRUE(config->IsInCacheFolder(inCache));
  EXPECT_TRUE(config->IsInTrashFolder(inTrash));
  EXPECT_FALSE(config->IsInTrashFolder(inCache));
}

// The filter text is a comma-separated list of patterns to exclude. Matching ignores case, so
// "*.tmp" also rejects "a.TMP".
TEST(SyncConfig, ProjectsFilterExcludesItsPatterns) {
  SSyncConfigSettings settings = Settings();
  settings.projectsFilter = "*.tmp,~*";
  CSmartPtr<CSyncConfig> config = BuildSyncConfig(settings);
  const CFilterConfiguration& filter = *config->FilterConfiguration();
  EXPECT_EQ(filter.ExcludeTexts(), (std::list<std::string>{"*.tmp", "~*"}));
  EXPECT_FALSE(filter.IsAccepted("a.TMP"));
  EXPECT_FALSE(filter.IsAccepted("~x"));
  EXPECT_TRUE(filter.IsAccepted("b.txt"));

  // An empty setting must give no patterns at all, not a list with one empty pattern.
  settings.projectsFilter = "";
  EXPECT_TRUE(BuildSyncConfig(settings)->FilterConfiguration()->IsAccepted("a.tmp"));
  EXPECT_TRUE(BuildSyncConfig(settings)->FilterConfiguration()->ExcludeTexts().empty());
  // An empty piece in the middle is kept but the one after the last comma is dropped, as in
  // SplitList.
  settings.projectsFilter = "a,,b,";
  EXPECT_EQ(BuildSyncConfig(settings)->FilterConfiguration()->ExcludeTexts(), (std::list<std::string>{"a", "", "b"}));
  settings.projectsFilter = " *.tmp, x";  // no blanks are trimmed from the texts
  EXPECT_EQ(BuildSyncConfig(settings)->FilterConfiguration()->ExcludeTexts(), (std::list<std::string>{" *.tmp", " x"}));
}

// A name must match an include pattern, if there are any, and must match no exclude pattern.
// "draft1.doc" passes the first test and fails the second. With both lists empty everything is
// accepted, even an empty name.
TEST(FilterConfiguration, IncludesThenExcludes) {
  CFilterConfiguration docsOnly({"*.doc"}, {});
  EXPECT_FALSE(docsOnly.IsAccepted("x.txt"));
  EXPECT_TRUE(docsOnly.IsAccepted("x.doc"));
  CFilterConfiguration docsButDrafts({"*.doc"}, {"draft*"});
  EXPECT_TRUE(docsButDrafts.IsAccepted("final.doc"));
  EXPECT_FALSE(docsButDrafts.IsAccepted("draft1.doc"));
  EXPECT_FALSE(docsButDrafts.IsAccepted("draft1.txt"));
  CFilterConfiguration none;
  EXPECT_TRUE(none.IsAccepted(""));
}

TEST(SyncConfig, EverySetterRefusesAFrozenRecord) {
  CSmartPtr<CSyncConfig> config(new CSyncConfig());
  // Set before freezing, so the checks at the end can show that the refused change left the old
  // value in place.
  config->SetClientId("before");
  config->Freeze();
  CSmartPtr<CFolderConfiguration> folders(new CFolderConfiguration());
  CSmartPtr<CFilterConfiguration> filter(new CFilterConfiguration());
  // std::function gives the lambdas one common type, as two of them capture the pointers above. A
  // new setter has to be added here by hand to be covered.
  const std::function<void(CSyncConfig&)> setters[] = {
      [](CSyncConfig& c) { c.SetConfigFolder("x"); },
      [](CSyncConfig& c) { c.SetClientId("x"); },
      [](CSyncConfig& c) { c.SetUserId(1); },
      [](CSyncConfig& c) { c.SetUserName("x"); },
      [](CSyncConfig& c) { c.SetDisplayName("x"); },
      [](CSyncConfig& c) { c.SetProjectDropFolder("x"); },
      [](CSyncConfig& c) { c.SetFolders("a", "b", "c"); },
      [](CSyncConfig& c) { c.SetFolderOption(); },
      [&](CSyncConfig& c) { c.SetFolderConfiguration(folders); },
      [&](CSyncConfig& c) { c.SetFilterConfiguration(filter); },
      [](CSyncConfig& c) { c.CheckNotFrozen(); },
  };
  for (const auto& set : setters) {
    // Caught by hand instead of with EXPECT_THROW, so that the message can be compared as well.
    try {
      set(*config);
      // Reached only if the setter returned normally. It records the failure without leaving the
      // loop, so the remaining setters are still tried.
      ADD_FAILURE() << "a frozen record took a change";
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), "sync config already frozen");
    }
  }
  // A setter has to check for freezing before it touches any field. These lines would catch one
  // that writes first and throws afterwards.
  EXPECT_EQ(config->ClientId(), "before");
  EXPECT_EQ(config->UserId(), -1);
  EXPECT_EQ(config->Folders().projectFolder, "");
  // The one reference is the local pointer's own. A higher count would mean the frozen record had
  // kept the object.
  EXPECT_EQ(folders->References(), 1);  // the refused setters took no reference
}

TEST(SyncConfig, FreezingFillsAnEmptyDisplayName) {
  // The display name is the user name up to the first "@": "a@b@c" gives "a", "@x" gives an empty
  // name, and a name without "@" is taken whole.
  const std::pair<std::string, std::string> cases[] = {
      {"ann@example.com", "ann"}, {"bob", "bob"}, {"", ""}, {"@x", ""}, {"a@b@c", "a"},
  };
  for (const auto& [userName, display] : cases) {
    SSyncConfigSettings settings = Settings();
    settings.userName = userName;
    CSmartPtr<CSyncConfig> config = BuildSyncConfig(settings);
    config->FreezeForEngine();
    EXPECT_TRUE(config->IsFrozen());
    EXPECT_EQ(config->DisplayName(), display) << userName;
  }
  // A full name from the host wins; the user name is only the fallback.
  SSyncConfigSettings named = Settings();
  named.fullName = "Ann Smith";
  CSmartPtr<CSyncConfig> config = BuildSyncConfig(named);
  config->FreezeForEngine();
  EXPECT_EQ(config->DisplayName(), "Ann Smith");
}

TEST(PathTests, UnderIsByteExactAndCaseSensitive) {
  // A folder counts as under itself. Below it, the match must end at a backslash, so ".cachex" is
  // not in ".cache". A folder that already ends in a backslash needs no second one, as "\any" in
  // "\" shows.
  struct Case {
    const char* path;
    const char* folder;
    bool under;
  } cases[] = {
      {"C:\\P\\.cache\\x", "C:\\P\\.cache", true}, {"C:\\P\\.cache", "C:\\P\\.cache", true},
      {"C:\\P\\.cachex", "C:\\P\\.cache", false},  {"c:\\p\\.cache\\x", "C:\\P\\.cache", false},
      {"\\any", "\\", true},                       {"C:\\P", "C:\\P\\.cache", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUnder(c.path, c.folder), c.under) << c.path << " in " << c.folder;
  // A relative name is joined to the folder with a backslash, while a path that is already
  // absolute comes back unchanged.
  EXPECT_EQ(MakeAbsolutePath("C:\\P", ".cache"), "C:\\P\\.cache");
  EXPECT_EQ(MakeAbsolutePath("C:\\P", "C:\\P\\c"), "C:\\P\\c");
  EXPECT_TRUE(StartsWith("abc", "ab"));
  EXPECT_TRUE(StartsWith("ab", ""));
  EXPECT_FALSE(StartsWith("a", "ab"));
  EXPECT_FALSE(StartsWith("Abc", "ab"));
}

// Counts its destructions.
class Counted : public CReferenceCounted {
 public:
  explicit Counted(int& destroyed) : m_destroyed(destroyed) {}
  ~Counted() override { ++m_destroyed; }

 private:
  // A reference to the test's counter, which must therefore outlive each object. The test declares
  // it outside the block that holds the pointers.
  int& m_destroyed;
};

TEST(SmartPtr, TheLastReferenceDestroys) {
  int destroyed = 0;
  {
    // Taking over a new object brings its count to 1.
    CSmartPtr<Counted> first(new Counted(destroyed));
    EXPECT_EQ(first->References(), 1);
    CSmartPtr<Counted> second = first;
    EXPECT_EQ(first->References(), 2);
    // If assignment released the old object before holding the new one, a self-assignment could
    // destroy it when this is the last reference.
    second = second;  // self-assignment keeps the object
    second = first;
    EXPECT_EQ(first->References(), 2);
    // Empties this pointer only; the object lives on through the second one.
    first.Release();
    EXPECT_FALSE(first);
    EXPECT_EQ(destroyed, 0);
    // A move hands the reference over without adding one, so the count is 1, not 2.
    CSmartPtr<Counted> moved = std::move(second);
    EXPECT_EQ(moved->References(), 1);
    moved = new Counted(destroyed);  // the old one goes when the new one is held
    EXPECT_EQ(destroyed, 1);
  }
  // Leaving the block drops the last reference to the second object, so each of the two has been
  // destroyed exactly once.
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace tarvo::sync
