/*
 * Checks how the client settings turn the agent's registry values into folders, registry
 * locations, names and switches. The fixture loads a test brand first, because the expected paths
 * and names come from it, and then builds and initializes one settings object at a time. The tests
 * write values beneath the agent key through keys of their own and ask the settings object
 * afterwards, often without a new Init, so these switches must be read at the call. The object is
 * also the process-wide instance, which is why an old one is destroyed before the next is made.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <vector>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "ConfigTestSupport.h"
#include "Core/RegistryKey.h"
#include "config/BrandLoader.h"
#include "config/TarvoClientSettings.h"

namespace {

using tarvo::test::ConfigTest;

// The path is spelled out here and not asked from the settings, so a wrong path in the settings
// cannot hide by being used on both sides.
const wchar_t kAgentPath[] = L"SOFTWARE\\Brook\\Sync Agent";

using tarvo::test::ScoreWriteRecorder;

class ClientSettingsTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    platform::test::SetStringResource(nullptr, 2, L"Test.brand");
    ASSERT_TRUE(m_brand.LoadBrand());
  }
  // The settings go before the base fixture takes its environment down, so their destructor still
  // runs inside it.
  void TearDown() override {
    m_settings.reset();
    ConfigTest::TearDown();
  }
  TarvoClientSettings& Make(bool serviceMode = false) {
    // make_unique builds the new object before the assignment destroys the old one. Without this
    // reset two objects would exist at once, which logs the failed check shown in the last test.
    m_settings.reset();
    m_settings = std::make_unique<TarvoClientSettings>(serviceMode);
    m_settings->Init();
    return *m_settings;
  }
  void SetAgentValue(const wchar_t* name, const std::wstring& text) {
    CRegistryKey key(2, kAgentPath, false);
    key.SetValue(text, name);
  }
  // This stores a DWORD where SetAgentValue stores text. The type matters to the readers, so a
  // test picks the helper that fits the value.
  void SetAgentNumber(const wchar_t* name, DWORD number) {
    CRegistryKey key(2, kAgentPath, false);
    key.SetValue(number, name);
  }
  std::wstring AgentValue(const wchar_t* name) {
    CRegistryKey key(2, kAgentPath, false);
    // The preset text survives when the value cannot be read, which keeps a missing value apart
    // from an empty one.
    std::wstring value = L"<missing>";
    key.GetValue(value, name);
    return value;
  }

  CBrandLoader m_brand;
  std::unique_ptr<TarvoClientSettings> m_settings;
};

TEST_F(ClientSettingsTest, InstallTypeDecidesFolderKeyPrefixAndSuffix) {
  // A missing, an empty and a "live" install type all mean the ordinary installation, with no
  // deployment name. The others add their name to folder, key and host prefix, but only "qa" shows
  // in the folder suffix.
  struct Case {
    const wchar_t* installType;  // null: missing
    const wchar_t* deployment;
    const wchar_t* folderEnd;
    const wchar_t* keyEnd;
    const wchar_t* prefix;
    const wchar_t* suffix;
  } cases[] = {
      {nullptr, L"", L"\\BrookSync", L"\\configuration", L"client.", L""},
      {L"", L"", L"\\BrookSync", L"\\configuration", L"client.", L""},
      {L"live", L"", L"\\BrookSync", L"\\configuration", L"client.", L""},
      {L"qa", L"qa", L"\\BrookSync\\qa", L"\\configuration\\qa", L"client.qa.", L" (qa)"},
      {L"vip", L"vip", L"\\BrookSync\\vip", L"\\configuration\\vip", L"client.vip.", L""},
  };
  for (const Case& c : cases) {
    CRegistryKey key(2, kAgentPath, false);
    // The value of the row before is erased first; otherwise a row with a null install type would
    // still find it.
    key.EraseValue(L"InstallType");
    if (c.installType) key.SetValue(std::wstring(c.installType), L"InstallType");
    TarvoClientSettings& settings = Make();
    std::wstring folder = settings.GetConfigFolder();
    std::wstring keyPath = settings.GetRegistryLocation(L"configuration").path;
    auto endsWith = [](const std::wstring& text, const std::wstring& end) {
      // The size test comes first because the subtraction is unsigned and would wrap for a text
      // shorter than the ending.
      return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    EXPECT_EQ(settings.GetDeploymentString(), c.deployment);
    EXPECT_TRUE(endsWith(folder, c.folderEnd)) << folder;
    EXPECT_EQ(keyPath, std::wstring(kAgentPath) + c.keyEnd);
    EXPECT_EQ(settings.GetHostPrefix(), c.prefix);
    EXPECT_EQ(settings.GetFolderSuffix(), c.suffix);
    EXPECT_EQ(settings.GetClientCfgPath(), folder + L"\\TarvoClient.cfg");
    EXPECT_EQ(settings.GetBackupCfgPath(), folder + L"\\TarvoBackup.cfg.xml");
    EXPECT_EQ(settings.GetDataFolder(), folder + L"\\Data");
    EXPECT_NE(GetFileAttributesW(settings.GetDataFolder().c_str()), INVALID_FILE_ATTRIBUTES) << "made by Init";
  }
  // Setting a deployment does not simply store the text: "vip" and the empty text are both written
  // as "live", while "local" is written as given.
  m_settings->SetDeploymentString(L"vip");
  EXPECT_EQ(AgentValue(L"InstallType"), L"live");
  m_settings->SetDeploymentString(L"local");
  EXPECT_EQ(AgentValue(L"InstallType"), L"local");
  m_settings->SetDeploymentString(L"");
  EXPECT_EQ(AgentValue(L"InstallType"), L"live");
}

TEST_F(ClientSettingsTest, InteractiveAgentWritesItsFoldersAndTheServiceReadsThem) {
  // The interactive agent knows its user's folder and leaves it in "$MyFiles", which is where a
  // service looks for it.
  TarvoClientSettings& settings = Make();
  CRegistryKey config(2, std::wstring(kAgentPath) + L"\\configuration", false);
  std::wstring myFiles;
  EXPECT_TRUE(config.GetValue(myFiles, L"$MyFiles"));
  EXPECT_EQ(myFiles, settings.GetConfigFolder());
  // The data folder, where the agent's temporary files go, is made its owner's alone.
  struct stat data {};
  // The first three characters, the drive and its backslash, are cut off, since the sandbox maps
  // the rest to a path of its own.
  ASSERT_EQ(stat(Box().Posix(_W2S(settings.GetDataFolder().substr(3))).c_str(), &data), 0);
  // The mask 07777 takes in the set-id and sticky bits too, so the comparison fails on those as
  // well as on rights for group or others.
  EXPECT_EQ(data.st_mode & 07777, 0700u);
  // Switching the mode on a finished object sets the flag but leaves the agent key under root 2.
  // Only an object built in service mode, as in the next test, uses root 3.
  settings.SetServiceMode(true);
  EXPECT_TRUE(settings.IsServiceModeSet());
  EXPECT_EQ(settings.GetAgentLocation().root, 2);
  EXPECT_EQ(settings.GetAgentLocation().path, kAgentPath);
  // This spelling begins with "Software" where kAgentPath has "SOFTWARE". The registry ignores
  // case, but the comparison here does not.
  EXPECT_EQ(GetAgentRegistryPath(), L"Software\\Brook\\Sync Agent");
  // Web host prefix "www." needs an empty machine name: only the neutral brand has one.
  EXPECT_EQ(settings.GetWebHostPrefix(), L"client.");
}

TEST_F(ClientSettingsTest, ServiceWithoutItsFolderValueMakesNoFolder) {
  // The machine key is the service's; tests write it as the elevated installer would.
  setenv("TARVO_ELEVATED", "1", 1);
  TarvoClientSettings& settings = Make(true);
  EXPECT_EQ(settings.GetAgentLocation().root, 3);
  // Without "$MyFiles" the service has no folder and says so in the log. It must not go on to join
  // "\Data" to the empty path, which would put a folder at the root of the drive, hence the look
  // at C:\Data.
  EXPECT_EQ(settings.GetConfigFolder(), L"");
  EXPECT_TRUE(Logged("No \"$MyFiles\""));
  EXPECT_EQ(GetFileAttributesW(L"C:\\Data"), INVALID_FILE_ATTRIBUTES);

  CRegistryKey config(3, std::wstring(kAgentPath) + L"\\configuration", false);
  config.SetValue(std::wstring(L"C:\\ProgramData\\BrookSync"), L"$MyFiles");
  // A new object is made so that construction and Init run again with the value present. This time
  // the Data folder is created below the given path.
  TarvoClientSettings& service = Make(true);
  EXPECT_EQ(service.GetConfigFolder(), L"C:\\ProgramData\\BrookSync");
  EXPECT_NE(GetFileAttributesW(L"C:\\ProgramData\\BrookSync\\Data"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ClientSettingsTest, RegistrySwitches) {
  TarvoClientSettings& settings = Make();
  // The debug value may be a number or a text holding one. 1 turns on debugging alone, 83957 turns
  // on developer debugging as well, and a negative number counts as off.
  struct DebugCase {
    int kind;  // 0 missing, 1 DWORD, 2 text
    DWORD number;
    const wchar_t* text;
    bool debug;
    bool developer;
  } cases[] = {
      {0, 0, nullptr, false, false},
      {1, 1, nullptr, true, false},
      {1, 83957, nullptr, true, true},
      {2, 0, L"83957", true, true},
      {2, 0, L"-1", false, false},
  };
  for (const DebugCase& c : cases) {
    CRegistryKey key(2, kAgentPath, false);
    // Erasing first gives the missing row a really missing value and keeps the type of one row
    // from reaching the next.
    key.EraseValue(L"debug");
    if (c.kind == 1) key.SetValue(c.number, L"debug");
    if (c.kind == 2) key.SetValue(std::wstring(c.text), L"debug");
    EXPECT_EQ(settings.IsDebug(), c.debug) << c.number << " " << (c.text ? "text" : "");
    EXPECT_EQ(settings.IsDeveloperDebug(), c.developer) << c.number;
  }
  EXPECT_EQ(DeveloperModeCode(), 83957);
  settings.ClearDebug();
  EXPECT_FALSE(settings.IsDebug());

  // The text "TRUE" in capitals does not disable the agent; the value has to be what
  // SetAgentDisabled writes. Enabling the agent removes the value instead of storing an opposite.
  SetAgentValue(L"Agent Disabled", L"TRUE");
  EXPECT_FALSE(settings.IsAgentDisabled());
  settings.SetAgentDisabled(true);
  EXPECT_TRUE(settings.IsAgentDisabled());
  settings.SetAgentDisabled(false);
  EXPECT_EQ(AgentValue(L"Agent Disabled"), L"<missing>");

  SetAgentValue(L"AlternateXmlReader", L"true");
  EXPECT_TRUE(settings.UseMsxmlReader());
  // This call takes the choice back: the reader asked for by the registry value is no longer used
  // afterwards.
  settings.SetAlternateXmlReader();
  EXPECT_FALSE(settings.UseMsxmlReader());

  EXPECT_EQ(settings.GetProtocolVersion(), L"418");
  EXPECT_EQ(settings.GetLocalVersion(), L"4.3.0.55");
  EXPECT_FALSE(settings.IsNewVersionInstalled());
  SetAgentValue(L"VersionInstalled", L"4.2.0.1");
  EXPECT_TRUE(settings.IsNewVersionInstalled());
  settings.SetVersionInstalled();
  EXPECT_FALSE(settings.IsNewVersionInstalled());
  EXPECT_EQ(settings.GetRegistryLogLevel(), 5);
  SetAgentNumber(L"loglevel", 3);
  EXPECT_EQ(settings.GetRegistryLogLevel(), 3);
  int port = 0;
  EXPECT_FALSE(settings.GetAltPort(port));
  SetAgentNumber(L"AltPort", 8443);
  EXPECT_TRUE(settings.GetAltPort(port));
  EXPECT_EQ(port, 8443);
  EXPECT_FALSE(settings.IsSkipUpdate());
  // The value 2 shows that the switch is not limited to 1.
  SetAgentNumber(L"Skip Update", 2);
  EXPECT_TRUE(settings.IsSkipUpdate());
  // The list is wider than the usual 443: ports 21 and 80 count too, while 8080 does not.
  for (int p : {21, 80, 443, 4833}) EXPECT_TRUE(IsTlsPort(p));
  for (int p : {22, 8080, 0}) EXPECT_FALSE(IsTlsPort(p));
}

TEST_F(ClientSettingsTest, ServiceAndInstanceNames) {
  // The service name is the brand's name in lower case with blanks turned into underscores. An
  // instance name adds the user, treated the same way, after a dot. With true the readable forms
  // are returned instead.
  EXPECT_EQ(TarvoClientSettings::MakeSystemServiceName(L"Sync Agent"), L"sync_agent");
  EXPECT_EQ(TarvoClientSettings::MakeInstanceName(L"sync_agent", L"Lab User"), L"sync_agent.lab_user");
  TarvoClientSettings& settings = Make();
  EXPECT_EQ(settings.GetSystemServiceName(false), L"sync_agent");
  EXPECT_EQ(settings.GetSystemServiceName(true), L"Sync Agent");
  EXPECT_EQ(settings.GetInstanceName(true), L"Sync Agent (" + GetCurrentUserName() + L")");
  EXPECT_EQ(settings.GetInstanceName(false),
            TarvoClientSettings::MakeInstanceName(L"sync_agent", GetCurrentUserName()));
  // A name in the registry is used exactly as written, with its capitals and blank, and the
  // instance name then carries no user.
  SetAgentValue(L"ServiceName", L"My Service");
  EXPECT_EQ(settings.GetSystemServiceName(false), L"My Service");
  EXPECT_EQ(settings.GetInstanceName(false), L"My Service");
}

// The brand's projects name "Team && Projects" names a folder in its plain form, "Team & Projects"; the
// legacy folder "My Sync Projects" is taken only while it exists and the branded one does not.
TEST_F(ClientSettingsTest, DefaultProjectsFolderUsesThePlainProjectsName) {
  TarvoClientSettings& settings = Make();
  const std::wstring profile = GetUserProfileFolder();
  const std::wstring branded = settings.GetProfileFolder() + L"\\Team & Projects";
  const std::wstring legacy = profile + L"\\My Sync Projects";
  // Neither folder exists yet, so the branded path is the answer even though nothing has been
  // created there.
  EXPECT_EQ(settings.GetDefaultProjectsFolder(), branded);
  ASSERT_TRUE(CreateDirectoryW((profile + L"\\Team && Projects").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(legacy.c_str(), nullptr));
  EXPECT_EQ(settings.GetDefaultProjectsFolder(), legacy) << "a folder named with \"&&\" is not the projects folder";
  // The legacy folder still exists here, so this shows that the branded one wins as soon as it is
  // present.
  ASSERT_TRUE(CreateDirectoryW(branded.c_str(), nullptr));
  EXPECT_EQ(settings.GetDefaultProjectsFolder(), branded);
}

TEST_F(ClientSettingsTest, OneShotStateAndPublishedValues) {
  TarvoClientSettings& settings = Make();
  std::wstring text;
  // Taking an announcement or the missing-runtime mark also clears it, so each is handed out once
  // and a second take answers false.
  EXPECT_FALSE(settings.TakeAnnouncement(text));
  settings.SetAnnouncement(L"Maintenance tonight");
  EXPECT_TRUE(settings.TakeAnnouncement(text));
  EXPECT_EQ(text, L"Maintenance tonight");
  EXPECT_FALSE(settings.TakeAnnouncement(text));
  settings.RaiseRuntimeMissing();
  EXPECT_TRUE(settings.TakeRuntimeMissing());
  EXPECT_FALSE(settings.TakeRuntimeMissing());
  // The return value is the state before the call: false at first, then true from the call just
  // made.
  EXPECT_FALSE(settings.SetSetupActive(true));
  EXPECT_TRUE(settings.SetSetupActive(false));
  EXPECT_EQ(settings.ClientID(), L"0");
  EXPECT_EQ(settings.GetServerTimeout(), 300);
  settings.SetServerTimeout(L"120");
  EXPECT_EQ(settings.GetServerTimeout(), 120);
  EXPECT_FALSE(settings.IsOnline());
  // Signalling the event is enough to be online; no other call is needed.
  SetEvent(settings.GetOnlineEvent());
  EXPECT_TRUE(settings.IsOnline());

  // The recorder notes each write as type, name and value, and the comparison fixes the order as
  // well. It is a local object, so it is detached before the test ends.
  ScoreWriteRecorder scoreboard;
  SetServiceScoreboard(&scoreboard);
  settings.SetUserName(L"ann");
  settings.SetLogonTime(-1);
  settings.SetServerError(L"denied");
  settings.SetConnectionPort(443);
  SetServiceScoreboard(nullptr);
  EXPECT_EQ(scoreboard.writes, (std::vector<std::wstring>{L"string.username=ann", L"time_t.logon=-1",
                                                          L"string.error.server=denied", L"int.connection.port=443"}));
  EXPECT_EQ(settings.GetUserName(), L"ann");
  EXPECT_EQ(settings.GetCrashReportUserName(), L"uknownUser");
}

TEST_F(ClientSettingsTest, ChainCommandIsLoggedAndKept) {
  TarvoClientSettings& settings = Make();
  // This starts as true so that the false expected below can only have come from the stored
  // command.
  bool elevated = true;
  std::wstring program, arguments;
  EXPECT_FALSE(settings.GetChainCommand(elevated, program, arguments));
  settings.SetChainCommand(false, L"C:\\agent.exe", L"");
  EXPECT_TRUE(settings.GetChainCommand(elevated, program, arguments));
  // Unlike the announcement, reading the command does not use it up.
  EXPECT_TRUE(settings.GetChainCommand(elevated, program, arguments)) << "the command stays stored";
  EXPECT_FALSE(elevated);
  EXPECT_EQ(program, L"C:\\agent.exe");
  EXPECT_TRUE(Logged("TCS SET CHAIN COMMAND:"));
  EXPECT_TRUE(Logged("TCS > elevated: false"));
  EXPECT_TRUE(Logged("TCS > program:  C:\\agent.exe"));
}

TEST_F(ClientSettingsTest, SecondInstanceReportsTheCheckAndTakesOver) {
  TarvoClientSettings& first = Make();
  EXPECT_EQ(TarvoClientSettings::Instance(), &first);
  {
    TarvoClientSettings second(false);
    // The failed check is only logged. The constructor goes on, and the newer object becomes the
    // instance although the first is still alive.
    EXPECT_TRUE(Logged("Check Failed: \"s_pSettings == NULL\" @TarvoClientSettings:52"));
    EXPECT_EQ(TarvoClientSettings::Instance(), &second);
  }
}

}  // namespace
