// The Office add-in's install checks and registry keys: when "installPlugin" is queued, the add-in keys
// in the views that have Office, what counts as registered, and the removal of the keys and the class.
// The commands themselves run in the real program (tests/TarvoClient/app/startup).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "config/ClientConfiguration.h"
#include "desktop/OfficePluginInstall.h"
#include "win_version.h"

namespace tarvo::test {
namespace {

// Each test builds its own registry and program folder in the sandbox, calls the add-in functions
// and reads back the queued commands, the registry or the log. Two signs of Office are kept apart:
// the version in the Word.Application class decides whether "installPlugin" is queued, while
// Office's own key in a registry view decides whether that view gets add-in keys. Set-up under the
// machine's keys is done while elevated, and the helpers drop the elevation again, so a test that
// calls elevated code raises it itself. The recorded plugin version lives in the fixture's
// configuration, which the queue check reaches through the service settings.
const wchar_t kOffice[] = L"SOFTWARE\\Microsoft\\Office";
const std::wstring kClass = std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + kOfficeAddinClassId;

// The path holds no Office version: AddinKey(L"Word") ends in
// "Office\Word\Addins\Ledgerwick.Connect", beside version keys such as "16.0".
std::wstring AddinKey(const std::wstring& app) { return std::wstring(kOffice) + L"\\" + app + L"\\Addins\\Ledgerwick.Connect"; }

class OfficeAddin : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SetServiceSettings(&m_configuration);
    WriteFileBytes("Program\\x64\\Ledgerwick.DLL", "MZ add-in " + platform::test::VersionResourceBytes(L"2.1.0.7"));
  }
  void TearDown() override {
    // The service settings hold a pointer to a member of this fixture, so it is cleared before the
    // fixture is destroyed.
    SetServiceSettings(nullptr);
    ShellTest::TearDown();
  }
  // Office of that major version ("12" is Office 2007) as the class registration shows it.
  void InstallOffice(const std::wstring& major) {
    SetElevated(true);
    // Each call overwrites the same value, so a test can step through several Office versions
    // without cleaning up.
    CRegistryKey(0, L"Word.Application\\CurVer", false).SetValue(L"Word.Application." + major, L"");
    SetElevated(false);
  }
  // Office's own key in the view, with a sub-key as an installed Office has.
  static void AddOfficeKey(bool view64) {
    SetElevated(true);
    // The temporary is made for its side effect: constructing it creates the key, and no value is
    // needed.
    CRegistryKey(3, std::wstring(kOffice) + L"\\16.0\\Common", view64);
    SetElevated(false);
  }
  static void AddClass(bool view64) {
    SetElevated(true);
    CRegistryKey(3, kClass + L"\\InprocServer32", view64);
    SetElevated(false);
  }
  // A fresh list on each call keeps earlier commands from counting, and force is off, so the
  // answer depends on Office, the class key and the versions alone.
  static bool Queued() {
    InstallHelperCommands commands;
    QueueOfficePluginInstall(commands, false);
    return !commands.empty();
  }
  CClientConfiguration m_configuration;
};

TEST_F(OfficeAddin, QueuedOnlyForOffice2007AndLater) {
  EXPECT_FALSE(Queued()) << "no Office";
  // The "9" row guards the comparison as numbers: compared as text, "9" would sort after "12" and
  // Office 9 would pass.
  const struct {
    const wchar_t* major;
    bool queued;
  } cases[] = {{L"9", false}, {L"11", false}, {L"12", true}, {L"14", true}, {L"15", true}, {L"16", true}};
  for (const auto& c : cases) {
    InstallOffice(c.major);
    EXPECT_EQ(Queued(), c.queued) << "Office major " << _W2S(c.major);
  }
  // The loop's last round left version 16 in place, so this call queues the command whose details
  // are checked next.
  InstallHelperCommands commands;
  QueueOfficePluginInstall(commands, false);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].program, Win(L"Program\\Harrowmere.exe"));
  EXPECT_EQ(commands[0].arguments, L"installPlugin");
  EXPECT_TRUE(commands[0].elevate && commands[0].wait);
  EXPECT_EQ(m_configuration.GetOfficePluginVersion(), L"") << "recorded only once the command succeeded";
}

TEST_F(OfficeAddin, QueuedAgainForAMissingClassAnotherVersionOrForce) {
  InstallOffice(L"16");
  m_configuration.SetOfficePluginVersion(L"2.1.0.7");
  EXPECT_TRUE(Queued()) << "the class key is missing";
  // The class in the 64-bit view alone is enough for it to count as present.
  AddClass(true);
  EXPECT_FALSE(IsOfficeAddinClassMissing());
  EXPECT_FALSE(Queued()) << "installed in this version";
  InstallHelperCommands forced;
  QueueOfficePluginInstall(forced, true);
  EXPECT_EQ(forced.size(), 1u);
  m_configuration.SetOfficePluginVersion(L"2.1.0.6");
  EXPECT_TRUE(Queued()) << "another version";

  InstallHelperCommands removal;
  QueueOfficePluginUninstall(removal);
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_EQ(removal[0].arguments, L"uninstallPlugin");
}

TEST_F(OfficeAddin, KeysWrittenInEachViewThatHasOffice) {
  EXPECT_FALSE(IsOfficePluginRegistered());
  AddOfficeKey(true);  // a 64-bit Office only
  SetElevated(true);
  EXPECT_TRUE(WriteOfficeAddinKeys());
  SetElevated(false);
  for (const wchar_t* app : {L"Excel", L"PowerPoint", L"Word"}) {
    SCOPED_TRACE(_W2S(app));
    EXPECT_EQ(ReadRegistryText(3, AddinKey(app), L"Description", true), L"Ledgerwick v1.0");
    EXPECT_EQ(ReadRegistryText(3, AddinKey(app), L"FriendlyName", true), L"Ledgerwick");
    EXPECT_EQ(ReadRegistryText(3, AddinKey(app), L"LoadBehavior", true), L"3");
    EXPECT_EQ(ReadRegistryText(3, AddinKey(app), L"FriendlyName", false), L"<none>") << "no Office in the 32-bit view";
  }
  EXPECT_TRUE(Logged("XXX Installing plugin at: HKLM\\SOFTWARE\\Microsoft\\Office\\Excel\\Addins\\Ledgerwick.Connect "
                     "(64-bit hive)"));
  EXPECT_TRUE(IsOfficePluginRegistered());

  // Once the 32-bit view has an Office key too, a second write fills that view, with the 64-bit
  // keys already there.
  AddOfficeKey(false);
  SetElevated(true);
  WriteOfficeAddinKeys();
  SetElevated(false);
  EXPECT_EQ(ReadRegistryText(3, AddinKey(L"Word"), L"LoadBehavior", false), L"3");
}

TEST_F(OfficeAddin, OnlyTheExactFriendlyNameCountsAsRegistered) {
  AddOfficeKey(false);
  for (const wchar_t* name : {L"Ledgerwick ", L"ledgerwick", L"LEDGERWICK", L""}) {
    SetElevated(true);
    // Each round overwrites the same value. The names differ from "Ledgerwick" by a trailing
    // blank, by case or by being empty, so trimming or ignoring case in the check would fail here.
    CRegistryKey(3, AddinKey(L"Word"), false).SetValue(std::wstring(name), L"FriendlyName");
    SetElevated(false);
    EXPECT_FALSE(IsOfficePluginRegistered()) << "\"" << _W2S(name) << "\"";
  }
}

TEST_F(OfficeAddin, RemovalDeletesTheKeysAndTheClassInBothViews) {
  AddOfficeKey(false);
  AddOfficeKey(true);
  AddClass(false);
  AddClass(true);
  SetElevated(true);
  WriteOfficeAddinKeys();
  // A neighbour under the same "Addins" key shows that removal deletes the add-in's own sub-key
  // and not the whole parent.
  CRegistryKey(3, std::wstring(kOffice) + L"\\Word\\Addins\\Other.Connect", true).SetValue(std::wstring(L"x"), L"FriendlyName");
  EXPECT_TRUE(UninstallOfficePlugin());
  SetElevated(false);
  for (bool view64 : {false, true}) {
    EXPECT_EQ(SubKeys(3, std::wstring(kOffice) + L"\\Excel\\Addins", view64), std::vector<std::wstring>{});
    EXPECT_EQ(SubKeys(3, L"SOFTWARE\\Classes\\CLSID", view64), std::vector<std::wstring>{}) << view64;
  }
  EXPECT_EQ(SubKeys(3, std::wstring(kOffice) + L"\\Word\\Addins", true), std::vector<std::wstring>{L"Other.Connect"})
      << "another add-in is kept";
  EXPECT_TRUE(IsOfficeAddinClassMissing());
  EXPECT_FALSE(IsOfficePluginRegistered());
}

TEST_F(OfficeAddin, RemovalDeletesTheClassWithoutOffice) {
  AddClass(false);
  AddClass(true);
  SetElevated(true);
  // Neither view has an Office key here, so the class removal must not depend on finding one. The
  // result is not checked, only the state left behind.
  UninstallOfficePlugin();
  SetElevated(false);
  EXPECT_TRUE(IsOfficeAddinClassMissing());
}

// RegAsm is .NET 4's of the build's width; without .NET 4 its path is no full path, and the elevated
// runner refuses it.
TEST_F(OfficeAddin, RegAsmWithoutDotNetIsRefused) {
  // With an empty framework folder only the backslash and the file name remain. Windows would
  // resolve such a path against the current drive, so it does not name one fixed program.
  EXPECT_EQ(GetRegAsmPath(true), L"\\RegAsm.EXE");
  EXPECT_FALSE(RegisterAssembly(Win(L"Program\\x64\\Ledgerwick.DLL"), L"/codebase", true));
  EXPECT_TRUE(Logged("refused: an elevated program needs its full path: \"\\RegAsm.EXE\""));
}

}  // namespace
}  // namespace tarvo::test
