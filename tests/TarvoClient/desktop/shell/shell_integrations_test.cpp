// The shadow-copy service's commands, the projects folder as Office's cloud storage (written, kept,
// rewritten and removed, other providers left alone) and the projects folder's desktop.ini and icon.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "OtherUser.h"
#include "ShellTestSupport.h"
#include "config/ClientConfiguration.h"
#include "config/DesktopIntegrationServices.h"

namespace tarvo::test {
namespace {

// The tests plant an Office version, a service entry, registry keys or files in the sandbox, call
// one integration and read back what it left. The cloud-storage functions take the folder from the
// fixture's configuration through the service settings, and the provider's name and addresses from
// the TEST_BRAND_ variables. Those variables are set inside each test, and the base class unsets
// them at the end, so they do not reach the next test. The desktop.ini tests pass the folder and
// the icon as arguments instead and work on real files, attributes and links.
const wchar_t kCloudStorage[] = L"Software\\Microsoft\\Office\\Common\\Cloud Storage";
// Office 2013's own cache of services; removing the provider must also clear the provider's
// entries here.
const wchar_t kCache[] = L"Software\\Microsoft\\Office\\15.0\\Common\\ServicesManagerCache";

class ShellIntegrations : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // This exact spelling, capitals included, is what registration must store as
    // "LocalFolderRoot".
    m_configuration.SetProjectsFolderPath(L"C:\\Users\\u\\Team Projects");
    SetServiceSettings(&m_configuration);
  }
  void TearDown() override {
    // Clears the pointer to m_configuration while the fixture still exists, so nothing can reach
    // the member after its destruction.
    SetServiceSettings(nullptr);
    ShellTest::TearDown();
  }
  // Office of that major version ("15" is Office 2013) as the class registration shows it.
  void InstallOffice(const std::wstring& major) {
    SetElevated(true);
    CRegistryKey(0, L"Word.Application\\CurVer", false).SetValue(L"Word.Application." + major, L"");
    SetElevated(false);
  }
  std::wstring Provider(const std::wstring& name) { return ReadRegistryText(2, std::wstring(kCloudStorage) + L"\\Acme", name); }
  // Creates the service entry with the given start type and does not start it, so the service is
  // stopped. It returns void because the ASSERT macros can only be used in functions that return
  // nothing.
  void CreateService(DWORD start) {
    SetElevated(true);
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    SC_HANDLE s = CreateServiceW(scm, L"Tarvo.Umbrakit", L"Tarvo.Umbrakit", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 start, SERVICE_ERROR_NORMAL, L"C:\\svc.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
    SetElevated(false);
  }
  CClientConfiguration m_configuration;
};

TEST_F(ShellIntegrations, ShadowCopyServiceQueuedUnlessRunningOrDisabled) {
  const std::wstring program = Win(L"Program\\vss.x64\\Umbrahost.x64.exe");
  // Takes the queue function as a parameter, so install and uninstall share one check. A command
  // that lacks elevate or wait gets " ?" at its end, which makes the comparison of the texts fail.
  auto queued = [](void (*queue)(InstallHelperCommands&)) {
    InstallHelperCommands commands;
    queue(commands);
    std::vector<std::wstring> texts;
    for (const auto& c : commands) texts.push_back(c.program + L" " + c.arguments + (c.elevate && c.wait ? L"" : L" ?"));
    return texts;
  };
  EXPECT_EQ(queued(QueueShadowCopyServiceInstall), std::vector<std::wstring>{program + L" installService"});
  CreateService(SERVICE_DISABLED);
  // Disabling the service holds back the install command only; the removal is still queued, as the
  // next check shows.
  EXPECT_TRUE(queued(QueueShadowCopyServiceInstall).empty());
  EXPECT_EQ(queued(QueueShadowCopyServiceUninstall), std::vector<std::wstring>{program + L" uninstallService"});
  SetElevated(true);
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE s = OpenServiceW(scm, L"Tarvo.Umbrakit", SERVICE_ALL_ACCESS);
  // SERVICE_NO_CHANGE and the null arguments leave the other settings as they are, so the start
  // type is the one difference from the disabled case above.
  ASSERT_TRUE(ChangeServiceConfigW(s, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr));
  CloseServiceHandle(s);
  CloseServiceHandle(scm);
  SetElevated(false);
  EXPECT_EQ(queued(QueueShadowCopyServiceInstall), std::vector<std::wstring>{program + L" installService"})
      << "installed, enabled and stopped";
}

TEST_F(ShellIntegrations, CloudStorageWrittenForOffice2013AndLaterOnly) {
  setenv("TEST_BRAND_CLOUD", "Acme", 1);
  setenv("TEST_BRAND_DOWNLOADS", "https://brook.example/get", 1);
  setenv("TEST_BRAND_ICONS", "https://brook.example/icons/p", 1);
  InstallOffice(L"14");
  // Force is on, and still nothing is written: the Office version is a condition that force does
  // not override.
  RegisterOfficeCloudStorage(true);
  EXPECT_TRUE(SubKeys(2, kCloudStorage).empty()) << "Office 2010 gets nothing";

  InstallOffice(L"15");
  // Force is off, but no folder is stored yet, so the registration counts as outdated and is
  // written in full.
  RegisterOfficeCloudStorage(false);
  EXPECT_EQ(Provider(L"LocalFolderRoot"), L"C:\\Users\\u\\Team Projects");
  EXPECT_EQ(Provider(L"Description"), L"Team & Projects");
  EXPECT_EQ(Provider(L"DisplayName"), L"Team & Projects");
  EXPECT_EQ(Provider(L"ManageURL").substr(0, 8), L"https://");
  EXPECT_EQ(Provider(L"LearnMoreURL"), L"https://brook.example/get");
  const std::wstring thumbnails = std::wstring(kCloudStorage) + L"\\Acme\\Thumbnails";
  // The size is appended to the brand's icon address, which ends in "p": for 16 the value
  // "Url16x16" ends in "p16.png".
  for (int n : {16, 20, 24, 32, 40, 48}) {
    std::wstring size = std::to_wstring(n);
    EXPECT_EQ(ReadRegistryText(2, thumbnails, L"Url" + size + L"x" + size), L"https://brook.example/icons/p" + size + L".png");
  }

  // The same folder again: nothing is written; a folder differing only in case: everything is.
  CRegistryKey(2, std::wstring(kCloudStorage) + L"\\Acme", false).SetValue(L"changed", L"DisplayName");
  // "changed" serves as a marker: it survives only if the call wrote nothing, because a full write
  // puts the brand's name back.
  RegisterOfficeCloudStorage(false);
  EXPECT_EQ(Provider(L"DisplayName"), L"changed");
  CRegistryKey(2, std::wstring(kCloudStorage) + L"\\Acme", false).SetValue(L"c:\\users\\u\\team projects", L"LocalFolderRoot");
  unsetenv("TEST_BRAND_DOWNLOADS");
  // The earlier value is erased first; otherwise a leftover from the first registration could not
  // be told from a value written by this call.
  CRegistryKey(2, std::wstring(kCloudStorage) + L"\\Acme", false).EraseValue(L"LearnMoreURL");
  RegisterOfficeCloudStorage(false);
  EXPECT_EQ(Provider(L"DisplayName"), L"Team & Projects");
  EXPECT_EQ(Provider(L"LocalFolderRoot"), L"C:\\Users\\u\\Team Projects");
  EXPECT_EQ(Provider(L"LearnMoreURL"), L"<none>") << "the brand has no downloads address";
}

TEST_F(ShellIntegrations, CloudStorageRemovedWithOffice2013sTracesOtherProvidersKept) {
  setenv("TEST_BRAND_CLOUD", "Acme", 1);
  InstallOffice(L"15");
  RegisterOfficeCloudStorage(true);
  CRegistryKey(2, std::wstring(kCloudStorage) + L"\\OtherVendor", false).SetValue(L"D:\\Other", L"LocalFolderRoot");
  // Entries of two providers in both places the removal searches. Under "Identities" the names end
  // in the part of the identity before its underscore: "abc_def" goes with "Acme_abc", while "xyz"
  // has no underscore and goes with "Acme_xyz". Under "ServicesCatalog" there is no such ending.
  for (const wchar_t* key : {L"\\Identities\\abc_def\\OFFOPTIN_DOCSTORAGE_LIMITED_Acme_abc",
                             L"\\Identities\\abc_def\\OFFOPTIN_DOCSTORAGE_LIMITED_Other_abc",
                             L"\\Identities\\xyz\\OFFOPTIN_DOCSTORAGE_LIMITED_Acme_xyz",
                             L"\\ServicesCatalog\\OFFOPTIN_DOCSTORAGE_LIMITED_Acme",
                             L"\\ServicesCatalog\\OFFOPTIN_DOCSTORAGE_LIMITED_Other"})
    CRegistryKey(2, std::wstring(kCache) + key, false).SetValue(L"1", L"v");

  // A brand without a provider name would name the "Cloud Storage" key itself: nothing is touched.
  for (const char* none : {"", "null"}) {
    // The text "null" counts as no name, just like the empty one. If it were taken literally, the
    // forced registration would add a third sub-key named "null" and the list below would not
    // match.
    setenv("TEST_BRAND_CLOUD", none, 1);
    UnregisterOfficeCloudStorage();
    RegisterOfficeCloudStorage(true);
    EXPECT_EQ(SubKeys(2, kCloudStorage), (std::vector<std::wstring>{L"Acme", L"OtherVendor"}));
    EXPECT_EQ(ReadRegistryText(2, std::wstring(kCloudStorage), L"LocalFolderRoot"), L"<none>");
  }

  // With the name back, the same call that did nothing in the loop now removes Acme's keys, so the
  // loop's result came from the name alone.
  setenv("TEST_BRAND_CLOUD", "Acme", 1);
  UnregisterOfficeCloudStorage();
  EXPECT_EQ(SubKeys(2, kCloudStorage), std::vector<std::wstring>{L"OtherVendor"});
  EXPECT_EQ(SubKeys(2, std::wstring(kCache) + L"\\Identities\\abc_def"),
            std::vector<std::wstring>{L"OFFOPTIN_DOCSTORAGE_LIMITED_Other_abc"});
  // Only the sub-keys are checked: the identity's own key may stay behind empty.
  EXPECT_TRUE(SubKeys(2, std::wstring(kCache) + L"\\Identities\\xyz").empty());
  EXPECT_EQ(SubKeys(2, std::wstring(kCache) + L"\\ServicesCatalog"),
            std::vector<std::wstring>{L"OFFOPTIN_DOCSTORAGE_LIMITED_Other"});
}

TEST_F(ShellIntegrations, DesktopIniAndIconMakeTheFolderIcon) {
  const std::wstring folder = Win(L"Users\\u\\Team Projects");
  WriteFileBytes("Program\\res\\ProjectFolderXP.ico", "icon bytes");
  WriteFileBytes("Users\\u\\Team Projects\\desktop.ini", "old");
  // A read-only desktop.ini from an earlier run must not stop the new one; Windows refuses to
  // overwrite or delete a file with this attribute until it is cleared.
  ASSERT_TRUE(SetFileAttributesW((folder + L"\\desktop.ini").c_str(), FILE_ATTRIBUTE_READONLY));
  std::wstring icon, ini;
  GetProjectsFolderIniPaths(folder, icon, ini);
  EXPECT_EQ(icon, folder + L"\\ProjectIcon.ico");
  EXPECT_EQ(ini, folder + L"\\desktop.ini");

  EXPECT_EQ(WriteProjectsFolderDesktopIni(folder, Win(L"Program\\res\\ProjectFolderXP.ico")), 0);
  // The comparison is byte for byte: lines are parted by CR LF and the last has no line end. The
  // icon is named without a folder, so the entry stays valid when the projects folder is moved.
  EXPECT_EQ(ReadFileBytes("Users\\u\\Team Projects\\desktop.ini"),
            "[.ShellClassInfo]\r\nConfirmFileOp=0\r\nNoSharing=0\r\nIconFile=ProjectIcon.ico\r\nIconIndex=0\r\n"
            "InfoTip=Brook Synced Projects");
  EXPECT_EQ(ReadFileBytes("Users\\u\\Team Projects\\ProjectIcon.ico"), "icon bytes");
  const DWORD hiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  // The mask includes the read-only bit so that the test also proves it is off: the attribute set
  // on the old file must not carry over to the new one.
  EXPECT_EQ(GetFileAttributesW(ini.c_str()) & (hiddenSystem | FILE_ATTRIBUTE_READONLY), hiddenSystem);
  EXPECT_EQ(GetFileAttributesW(icon.c_str()) & hiddenSystem, hiddenSystem);
  // Explorer reads desktop.ini only in folders marked system or read-only. The system mark is used
  // here, and the folder itself must stay visible.
  EXPECT_EQ(GetFileAttributesW(folder.c_str()) & (hiddenSystem | FILE_ATTRIBUTE_READONLY), FILE_ATTRIBUTE_SYSTEM);

  // An icon that cannot be copied: the old files are gone and no desktop.ini is written.
  EXPECT_EQ(WriteProjectsFolderDesktopIni(folder, Win(L"Program\\res\\missing.ico")), 0);
  // Both files existed after the successful write above, so their absence shows that the old ones
  // are removed even when the copy fails. The call still returned 0, so that result does not prove
  // that the files were written.
  EXPECT_EQ(ReadFileBytes("Users\\u\\Team Projects\\desktop.ini"), "<missing>");
  EXPECT_EQ(ReadFileBytes("Users\\u\\Team Projects\\ProjectIcon.ico"), "<missing>");
}

// The user who owns the projects folder plants links where the service writes: the service replaces the
// links by its files and never writes through them, neither into a root-owned file elsewhere nor through
// a projects folder that is a link itself.
TEST_F(ShellIntegrations, LinksInOrAtTheProjectsFolderAreNeverWrittenThrough) {
  // Giving the folder to another user and acting as that user takes root rights, so the test is
  // skipped without them.
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root and setpriv";
  const std::wstring folder = Win(L"Users\\u\\Team Projects");
  WriteFileBytes("Program\\res\\ProjectFolderXP.ico", "icon bytes");
  WriteFileBytes("etc\\important.conf", "root's own");
  WriteFileBytes("etc\\other.conf", "root's other");
  WriteFileBytes("Users\\u\\Team Projects\\keep.txt", "mine");
  // The folder is filled before it changes hands, and the links are then made as that user, so
  // they belong to the folder's owner and not to root.
  GiveFolderToNobody(Posix("Users\\u\\Team Projects"), Box().Root());
  ASSERT_EQ(RunAsNobody("cd '" + Posix("Users\\u\\Team Projects") + "' && ln -s '" + Posix("etc\\important.conf") +
                        "' desktop.ini && ln -s '" + Posix("etc\\other.conf") + "' ProjectIcon.ico"),
            0);

  EXPECT_EQ(WriteProjectsFolderDesktopIni(folder, Win(L"Program\\res\\ProjectFolderXP.ico")), 0);
  // Writing through a link would have replaced this text with the desktop.ini content, and the
  // other file's with the icon bytes.
  EXPECT_EQ(ReadFileBytes("etc\\important.conf"), "root's own");
  EXPECT_EQ(ReadFileBytes("etc\\other.conf"), "root's other");
  for (const char* name : {"desktop.ini", "ProjectIcon.ico"}) {
    struct stat st;
    // lstat looks at the entry itself. stat would follow a link and report its target as a regular
    // file, so a link left in place would pass unnoticed.
    ASSERT_EQ(lstat(Posix(std::string("Users\\u\\Team Projects\\") + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  }
  EXPECT_EQ(ReadFileBytes("Users\\u\\Team Projects\\ProjectIcon.ico"), "icon bytes");

  // The projects folder itself made a link to a folder of root's: nothing is written there.
  const std::string projects = Posix("Users\\u\\Team Projects");
  // Moving the real folder aside frees its name for the link while its content stays intact.
  ASSERT_EQ(rename(projects.c_str(), (projects + " old").c_str()), 0);
  ASSERT_EQ(symlink(Posix("etc").c_str(), projects.c_str()), 0);
  // The result is 0 although nothing is written, so the proof lies in the two files missing from
  // the link's target.
  EXPECT_EQ(WriteProjectsFolderDesktopIni(folder, Win(L"Program\\res\\ProjectFolderXP.ico")), 0);
  EXPECT_EQ(ReadFileBytes("etc\\desktop.ini"), "<missing>");
  EXPECT_EQ(ReadFileBytes("etc\\ProjectIcon.ico"), "<missing>");
}

}  // namespace
}  // namespace tarvo::test
