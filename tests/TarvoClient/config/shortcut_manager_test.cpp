// The shortcut manager on the sandbox's XDG folders: which shortcuts are written where (the files'
// bytes), the records that keep a deleted shortcut from coming back until it is forgotten, the switch,
// the deployment suffix, the portable brand and a folder that cannot take a shortcut.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "BrandedClientTestSupport.h"
#include "config/ClientConfiguration.h"
#include "config/LanguageFiles.h"
#include "config/ModulePathForTests.h"
#include "config/ShortcutManager.h"
#include "config/StringTable.h"

namespace tarvo::test {
namespace {

// Runs the shortcut functions on real folders in the sandbox, then looks at the .lnk files and at
// the configuration. Each test hands one configuration object to every create and remove call, and
// that object holds the records: a flag under the shortcut's file name. A recorded desktop
// shortcut is not written again, and RemoveAllShortcuts clears files and records together, so the
// order of calls decides the result. Environment variables and the deployment string change the
// brand and the names between calls.
class ShortcutManagerTest : public BrandedClientTest {
 protected:
  void SetUp() override {
    BrandedClientTest::SetUp();
    // The table has to exist before LoadBuiltInStrings fills it; the shortcut names the tests
    // compare are read from it.
    m_table = std::make_unique<__StringTable>();
    LoadBuiltInStrings();
    // The Exec line of a shortcut is built from this module path, so the tests can expect
    // "Program/Harrowmere.exe" instead of the test binary.
    SetModulePathForTests(Win(L"Program\\Harrowmere.exe"));
    WriteFileBytes("Program\\Harrowmere.exe", "x");
    // mkdir makes one level per call, so each parent is listed before its children, as
    // "home/.local" before "home/.local/share".
    for (const char* folder : {"home", "home/Desktop", "home/.local", "home/.local/share", "home/.local/share/tarvo",
                               "home/.local/share/tarvo/Links", "Users", "Users/Projects"})
      mkdir(Posix(folder).c_str(), 0755);
    // The path ends in a backslash here, while the shortcut's URL is expected without a trailing
    // slash.
    m_configuration.SetProjectsFolderPath(Win(L"Users\\Projects\\"));
  }
  void TearDown() override {
    SetModulePathForTests(L"");
    // The environment outlives a test, so the portable switch is cleared here too, or it would
    // carry over into the next one.
    unsetenv("TEST_BRAND_PORTABLE");
    m_settings->SetDeploymentString(L"");
    m_table.reset();
    BrandedClientTest::TearDown();
  }
  static std::string Desktop(const std::wstring& name) { return "home\\Desktop\\" + _W2S(name) + ".lnk"; }
  static std::string Links(const std::wstring& name) { return "home\\.local\\share\\tarvo\\Links\\" + _W2S(name) + ".lnk"; }
  bool Has(const std::string& relative) {
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
    // present.
    return lstat(Posix(relative).c_str(), &st) == 0;
  }

  std::unique_ptr<__StringTable> m_table;
  CClientConfiguration m_configuration;
};

TEST_F(ShortcutManagerTest, ShortcutsPointAtTheAgentAndTheProjectsFolder) {
  EXPECT_EQ(OnlineShortcutName(), L"Brook Online");
  EXPECT_EQ(OldProjectsShortcutName(), L"My Sync Projects");
  // Shortcuts under the old name are planted in both folders to show that creating the projects
  // shortcuts removes them.
  WriteFileBytes(Desktop(OldProjectsShortcutName()), "old");
  WriteFileBytes(Links(OldProjectsShortcutName()), "old");
  CreateOnlineShortcut(m_configuration);
  CreateProjectsShortcuts(m_configuration, L"");
  CreateAgentShortcut(m_configuration);  // not the partner brand: none

  const std::string online = ReadFileBytes(Desktop(OnlineShortcutName()));
  EXPECT_NE(online.find("Exec=" + Posix("Program/Harrowmere.exe") + " -uri autologin\n"), std::string::npos) << online;
  EXPECT_NE(online.find("X-Windows-Arguments=-uri autologin\n"), std::string::npos);
  const std::string projects = ReadFileBytes(Desktop(ProjectsShortcutName()));
  EXPECT_NE(projects.find("Type=Link\nURL=file://" + Posix("Users/Projects") + "\n"), std::string::npos) << projects;
  EXPECT_NE(projects.find("Icon=" + Posix("Users/Projects/ProjectIcon.ico") + "\n"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(Links(ProjectsShortcutName())), projects);
  EXPECT_FALSE(Has(Desktop(OldProjectsShortcutName())));
  EXPECT_FALSE(Has(Links(OldProjectsShortcutName())));
  EXPECT_FALSE(Has(Desktop(AgentShortcutName())));
  // The record's key is the shortcut's name with ".lnk" added, so a name that changes with the
  // deployment also gets a record of its own.
  EXPECT_TRUE(m_configuration.GetBool(OnlineShortcutName() + L".lnk"));
  EXPECT_TRUE(m_configuration.GetBool(ProjectsShortcutName() + L".lnk"));

  // The brand code is read at the time of the call, so the agent shortcut refused above is now
  // written.
  setenv("TEST_BRAND_CODE", "vuq", 1);
  CreateAgentShortcut(m_configuration);
  EXPECT_NE(ReadFileBytes(Desktop(AgentShortcutName())).find(" -uri open\n"), std::string::npos);
  unsetenv("TEST_BRAND_CODE");

  // The brand code is unset again by now, yet the agent shortcut must go as well: removal does not
  // depend on the brand that allowed its creation.
  RemoveAllShortcuts(m_configuration);
  for (const std::string& file : {Desktop(OnlineShortcutName()), Desktop(AgentShortcutName()),
                                  Desktop(ProjectsShortcutName()), Links(ProjectsShortcutName())})
    EXPECT_FALSE(Has(file)) << file;
  // HasValue rather than GetBool, as the record has to be gone and not merely false.
  EXPECT_FALSE(m_configuration.HasValue(OnlineShortcutName() + L".lnk"));
  EXPECT_FALSE(m_configuration.HasValue(ProjectsShortcutName() + L".lnk"));
}

TEST_F(ShortcutManagerTest, ARecordedShortcutIsNotMadeAgainUntilForgotten) {
  CreateOnlineShortcut(m_configuration);
  CreateProjectsShortcuts(m_configuration, L"");
  // The files are deleted directly, as a user would do it, so the records stay in the
  // configuration and block the desktop shortcuts below.
  std::remove(Posix(Desktop(OnlineShortcutName())).c_str());
  std::remove(Posix(Desktop(ProjectsShortcutName())).c_str());
  std::remove(Posix(Links(ProjectsShortcutName())).c_str());
  CreateOnlineShortcut(m_configuration);
  CreateProjectsShortcuts(m_configuration, L"");
  EXPECT_FALSE(Has(Desktop(OnlineShortcutName())));
  EXPECT_FALSE(Has(Desktop(ProjectsShortcutName())));
  EXPECT_TRUE(Has(Links(ProjectsShortcutName())));  // the Links shortcut is written on every call

  // What "resetIcons" does.
  RemoveAllShortcuts(m_configuration);
  CreateAgentShortcut(m_configuration);
  CreateProjectsShortcuts(m_configuration, L"");
  CreateOnlineShortcut(m_configuration);
  // The files return because RemoveAllShortcuts dropped the records along with whatever files were
  // left.
  EXPECT_TRUE(Has(Desktop(OnlineShortcutName())));
  EXPECT_TRUE(Has(Desktop(ProjectsShortcutName())));
}

TEST_F(ShortcutManagerTest, SwitchedOffOnlyTheLinksShortcutIsWritten) {
  m_configuration.SetBool(L"shc.enable", false);
  CreateOnlineShortcut(m_configuration);
  CreateProjectsShortcuts(m_configuration, L"");
  EXPECT_FALSE(Has(Desktop(OnlineShortcutName())));
  EXPECT_FALSE(Has(Desktop(ProjectsShortcutName())));
  EXPECT_TRUE(Has(Links(ProjectsShortcutName())));
  // A call made while switched off leaves no record, so it does not count as a shortcut already
  // made.
  EXPECT_FALSE(IsShortcutRecorded(m_configuration, OnlineShortcutName()));
}

TEST_F(ShortcutManagerTest, TheDeploymentSuffixIsAddedButNotForLiveOrVip) {
  // "qa2" turns "Team & Projects" into "Team & Projects (qa2)", while an empty deployment, "live"
  // and "vip" add nothing. The online shortcut's name keeps the same text in all five cases.
  const struct {
    const wchar_t* deployment;
    const wchar_t* suffix;
  } kCases[] = {{L"", L""}, {L"live", L""}, {L"vip", L""}, {L"local", L" (local)"}, {L"qa2", L" (qa2)"}};
  for (const auto& c : kCases) {
    // The names are put together at each call, so a new deployment shows at once without reloading
    // the string table.
    m_settings->SetDeploymentString(c.deployment);
    EXPECT_EQ(ProjectsShortcutName(), std::wstring(L"Team & Projects") + c.suffix) << _W2S(c.deployment);
    EXPECT_EQ(OldProjectsShortcutName(), std::wstring(L"My Sync Projects") + c.suffix) << _W2S(c.deployment);
    EXPECT_EQ(OnlineShortcutName(), L"Brook Online");
  }
}

TEST_F(ShortcutManagerTest, APortableBrandWritesNothingButRecordsAndAFailedShortcutIsNotRecorded) {
  setenv("TEST_BRAND_PORTABLE", "1", 1);
  CreateOnlineShortcut(m_configuration);
  CreateProjectsShortcuts(m_configuration, L"");
  EXPECT_FALSE(Has(Desktop(OnlineShortcutName())));
  // Even the Links shortcut, which is otherwise written on every call, is left out for a portable
  // brand.
  EXPECT_FALSE(Has(Links(ProjectsShortcutName())));
  // The record is set although no file exists, so the shortcut would stay away after the switch is
  // cleared; that is why RemoveAllShortcuts comes before the next part.
  EXPECT_TRUE(IsShortcutRecorded(m_configuration, OnlineShortcutName()));
  EXPECT_TRUE(IsShortcutRecorded(m_configuration, ProjectsShortcutName()));
  unsetenv("TEST_BRAND_PORTABLE");

  // A desktop that cannot take the shortcut (a file where the folder should be): nothing recorded, and
  // the shortcut is made once the desktop is there.
  RemoveAllShortcuts(m_configuration);
  // rmdir succeeds only on an empty folder, which holds because no desktop shortcut was written.
  // The plain file then takes the folder's name, so nothing can be created beneath it.
  rmdir(Posix("home/Desktop").c_str());
  WriteFileBytes("home\\Desktop", "not a folder");
  CreateOnlineShortcut(m_configuration);
  EXPECT_FALSE(IsShortcutRecorded(m_configuration, OnlineShortcutName()));
  std::remove(Posix("home/Desktop").c_str());
  mkdir(Posix("home/Desktop").c_str(), 0755);
  // The failed attempt left no record, so this call is free to write the shortcut, and only now is
  // it recorded.
  CreateOnlineShortcut(m_configuration);
  EXPECT_TRUE(Has(Desktop(OnlineShortcutName())));
  EXPECT_TRUE(IsShortcutRecorded(m_configuration, OnlineShortcutName()));
}

}  // namespace
}  // namespace tarvo::test
