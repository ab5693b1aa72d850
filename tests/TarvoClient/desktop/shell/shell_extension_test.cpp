// The shell extension: which overlays Explorer shows, whether the registration is missing, the copies
// of the extension and the regsvr32 commands queued for them, the removal of old copies and the
// unregistration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "win_version.h"

namespace tarvo::test {
namespace {

const wchar_t kOverlayKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\ShellIconOverlayIdentifiers";
const wchar_t* const kOwn[] = {L"      00_TarvoGreenCheck", L"      01_TarvoRedLock", L"      02_TarvoBlueLock",
                               L"      03_TarvoBusyIcon", L"      04_TarvoError"};

class ShellExtension : public ShellTest {
 protected:
  // Identifiers of other vendors that sort before the agent's (seven leading blanks) or after them.
  void AddOverlays(int foreignFirst, int own, int foreignAfter) {
    SetElevated(true);
    auto add = [](const std::wstring& name) { CRegistryKey made(3, std::wstring(kOverlayKey) + L"\\" + name, true); };
    for (int i = 0; i < foreignFirst; ++i) add(L"       " + std::to_wstring(i) + L"Other");
    for (int i = 0; i < own; ++i) add(kOwn[i]);
    for (int i = 0; i < foreignAfter; ++i) add(L"Zeta" + std::to_wstring(i));
    SetElevated(false);
  }
  // The extension in the program folder, with its version text.
  void WriteSource(const std::wstring& version) {
    WriteFileBytes("Program\\Shellhalo64.DLL", "\x7f" "ELF extension " + platform::test::VersionResourceBytes(version));
  }
  std::wstring Stored(const std::wstring& name) {
    return ReadRegistryText(2, m_settings->GetRegistryLocation(L"DI").path, name);
  }
  void Store(const std::wstring& name, const std::wstring& text) {
    CRegistryKey(2, m_settings->GetRegistryLocation(L"DI").path, false).SetValue(text, name);
  }
  std::wstring Regsvr32() { return Win(L"Windows\\System32\\regsvr32.exe"); }
  std::wstring ConfigFolder() { return m_settings->GetConfigFolder(); }
  std::vector<std::wstring> Queued(bool force) {
    InstallHelperCommands commands;
    PrepareShellExtensionInstall(commands, force);
    std::vector<std::wstring> texts;
    for (const auto& c : commands) {
      EXPECT_TRUE(c.wait && c.elevate);
      texts.push_back(c.program + L" " + c.arguments);
    }
    return texts;
  }
};

TEST_F(ShellExtension, OverlaysVisibleOnlyWhenAllFiveAreAmongTheFirstEleven) {
  struct Case {
    const char* name;
    int foreignFirst, own, foreignAfter;
    bool visible, missing;
  };
  const Case cases[] = {
      {"no identifiers", 0, 0, 0, true, true},
      {"ten foreign ones", 10, 0, 0, true, true},
      {"four foreign first of fifteen", 4, 5, 6, true, false},
      {"seven foreign first of fifteen", 7, 5, 3, false, false},
      {"one own identifier", 0, 1, 12, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetElevated(true);
    CRegistryKey(3, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer", true)
        .EraseKey(L"ShellIconOverlayIdentifiers");
    SetElevated(false);
    AddOverlays(c.foreignFirst, c.own, c.foreignAfter);
    EXPECT_EQ(AreOverlayIconsVisible(), c.visible);
    EXPECT_EQ(IsOverlayRegistrationMissing(), c.missing);
    setenv("TEST_BRAND_NO_DESKTOP", "1", 1);
    EXPECT_TRUE(AreOverlayIconsVisible()) << "the desktop integration is off";
    EXPECT_FALSE(IsOverlayRegistrationMissing());
    unsetenv("TEST_BRAND_NO_DESKTOP");
  }
}

TEST_F(ShellExtension, FirstInstallThenAnEqualVersionThenANewOne) {
  WriteSource(L"4.3.0.55");
  const std::wstring dest = ConfigFolder() + L"\\4.3.0.55.Shellhalo64.DLL";
  EXPECT_EQ(DI_DestinationName(), dest);
  EXPECT_EQ(DI_RegisteredName(), L"");
  EXPECT_EQ(Queued(false), std::vector<std::wstring>{Regsvr32() + L" /s \"" + dest + L"\""});
  EXPECT_EQ(ReadFileBytes(Relative(dest)), ReadFileBytes("Program\\Shellhalo64.DLL"));
  EXPECT_EQ(Stored(L"Version"), L"4.3.0.55");
  EXPECT_EQ(Stored(L"diInstallActive"), L"<none>");
  EXPECT_TRUE(Logged("InstallHelp: " + _W2S(Regsvr32())));

  // Registered and in place: an equal version without force does nothing, even without the copy.
  AddOverlays(0, 5, 0);
  DeleteFileW(dest.c_str());
  EXPECT_TRUE(Queued(false).empty());
  EXPECT_TRUE(Logged("Versions OK"));
  EXPECT_EQ(ReadFileBytes(Relative(dest)), "<missing>");

  // A copy of the previous version was registered: it is unregistered, the new one registered, and the
  // old one goes at the next restart.
  SetElevated(true);
  Store(L"Version", L"4.3.0.54");
  const std::wstring old = ConfigFolder() + L"\\4.3.0.54.Shellhalo64.DLL";
  WriteFileBytes(Relative(old), "old");
  EXPECT_EQ(Queued(false), (std::vector<std::wstring>{Regsvr32() + L" /u /s \"" + old + L"\"",
                                                      Regsvr32() + L" /s \"" + dest + L"\""}));
  EXPECT_EQ(PendingMoves(), "0\t" + _W2S(old) + "\t\n");
  EXPECT_EQ(Stored(L"Version"), L"4.3.0.55");
}

TEST_F(ShellExtension, ForcedRegistrationOfTheSameCopyKeepsIt) {
  SetElevated(true);
  WriteSource(L"4.3.0.55");
  Store(L"Version", L"4.3.0.55");
  const std::wstring dest = DI_DestinationName();
  // The copy is missing, so it is made again; the copy registered last is this same file, which must
  // not be deleted at the restart.
  EXPECT_EQ(Queued(true), (std::vector<std::wstring>{Regsvr32() + L" /u /s \"" + dest + L"\"",
                                                     Regsvr32() + L" /s \"" + dest + L"\""}));
  EXPECT_EQ(PendingMoves(), "");
  EXPECT_EQ(ReadFileBytes(Relative(dest)), ReadFileBytes("Program\\Shellhalo64.DLL"));
}

TEST_F(ShellExtension, AFailedCopyWaitsBesideItsPlaceForTheRestart) {
  SetElevated(true);
  WriteSource(L"4.3.0.55");
  const std::wstring dest = DI_DestinationName();
  // A folder in the copy's place: the copy cannot be made now.
  ASSERT_TRUE(CreateDirectoryW(dest.c_str(), nullptr));
  EXPECT_TRUE(Queued(false).empty());
  EXPECT_EQ(Stored(L"diInstallActive"), L"1");
  EXPECT_TRUE(Logged("copy will complete upon reboot"));
  EXPECT_NE(ReadFileBytes("Program\\Shellhalo64.DLL"), "<missing>") << "the program folder keeps its file";
  EXPECT_EQ(ReadFileBytes(Relative(dest + L".pending")), ReadFileBytes("Program\\Shellhalo64.DLL"));
  EXPECT_EQ(PendingMoves(), "1\t" + _W2S(dest) + ".pending\t" + _W2S(dest) + "\n");

  // After the restart the copy is in place: the continued installation registers it.
  RemoveDirectoryW(dest.c_str());
  ASSERT_TRUE(MoveFileExW((dest + L".pending").c_str(), dest.c_str(), 0));
  EXPECT_EQ(Queued(false), std::vector<std::wstring>{Regsvr32() + L" /s \"" + dest + L"\""});
  EXPECT_TRUE(Logged("continuing installation...."));
  EXPECT_EQ(Stored(L"diInstallActive"), L"<none>");
}

TEST_F(ShellExtension, NothingToDoWithoutTheSourceOrWhenAllIsInPlace) {
  AddOverlays(0, 5, 0);
  EXPECT_TRUE(Queued(true).empty());
  EXPECT_TRUE(Logged("missing: " + _W2S(Win(L"Program\\Shellhalo64.DLL"))));
  // A version text written otherwise than the agent's never matches "Version"; with the copy in place,
  // the overlays registered and no copy pending, the call ends without action.
  WriteSource(L"4, 3, 0, 55");
  Store(L"Version", L"4.3.0.55");
  WriteFileBytes(Relative(DI_DestinationName()), ReadFileBytes("Program\\Shellhalo64.DLL"));
  EXPECT_TRUE(Queued(false).empty());
  EXPECT_FALSE(Logged("Versions OK"));
  setenv("TEST_BRAND_NO_DESKTOP", "1", 1);
  DeleteFileW(DI_DestinationName().c_str());
  EXPECT_TRUE(Queued(true).empty());
  EXPECT_EQ(ReadFileBytes(Relative(DI_DestinationName())), "<missing>");
}

TEST_F(ShellExtension, OldCopiesRemovedAndTheRegisteredOneUnregistered) {
  WriteSource(L"4.3.0.55");
  const std::wstring folder = ConfigFolder();
  WriteFileBytes(Relative(folder + L"\\4.3.0.55.Shellhalo64.DLL"), ReadFileBytes("Program\\Shellhalo64.DLL"));
  WriteFileBytes(Relative(folder + L"\\4.3.0.50.Shellhalo64.DLL"), platform::test::VersionResourceBytes(L"4.3.0.50"));
  WriteFileBytes(Relative(folder + L"\\4.3.0.49.Shellhalo64.DLL"), "no version");
  WriteFileBytes(Relative(folder + L"\\notes.txt"), "kept");
  RemoveOldShellExtensions();
  EXPECT_NE(ReadFileBytes(Relative(folder + L"\\4.3.0.55.Shellhalo64.DLL")), "<missing>");
  EXPECT_EQ(ReadFileBytes(Relative(folder + L"\\4.3.0.50.Shellhalo64.DLL")), "<missing>");
  EXPECT_EQ(ReadFileBytes(Relative(folder + L"\\4.3.0.49.Shellhalo64.DLL")), "<missing>");
  EXPECT_EQ(ReadFileBytes(Relative(folder + L"\\notes.txt")), "kept");
  EXPECT_TRUE(Logged("Removing old shell extension: " + _W2S(folder) + "\\4.3.0.50.Shellhalo64.DLL"));

  // Unregistration: regsvr32 "/u /s" on the registered copy; this version's copy goes at the restart.
  SetElevated(true);
  WriteRecorder("Windows\\System32\\regsvr32.exe");
  Store(L"Version", L"4.3.0.55");
  UnregisterShellExtension();
  EXPECT_EQ(ReadFileBytes("Windows\\System32\\regsvr32.exe.args"),
            "/u\n/s\n" + _W2S(folder) + "\\4.3.0.55.Shellhalo64.DLL\n");
  EXPECT_EQ(PendingMoves(), "0\t" + _W2S(DI_DestinationName()) + "\t\n");
  EXPECT_EQ(Stored(L"Version"), L"4.3.0.55");
  EXPECT_FALSE(UnregisterShellExtensionFile(folder + L"\\gone.DLL"));
}

}  // namespace
}  // namespace tarvo::test
