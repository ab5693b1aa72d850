// TarvoClientSettings is the one process-wide object that tells the agent where it lives and whom it
// talks to: the agent's registry key (per-user, or per-machine in the Windows service), the configuration
// folder and the files below it, the service and instance names, the deployment (install type) and the
// host prefixes derived from it, the account's client id and key held in memory, the values the server
// connection reports, the registry switches, the online event and the chain command run at exit.
//
// Made once by the program entry (after the platform support and the brand loader), Init called at once;
// reached from every thread through Instance(). Members marked "locked" are guarded by the object's lock.
#pragma once

#include <cstdint>
#include <string>

#include "Core/CSLockable.h"
#include "Core/RegistryKey.h"
#include "windows.h"

class CClientConfiguration;

class TarvoClientSettings : public CSLockable {
 public:
  explicit TarvoClientSettings(bool serviceMode);
  ~TarvoClientSettings();
  TarvoClientSettings(const TarvoClientSettings&) = delete;
  TarvoClientSettings& operator=(const TarvoClientSettings&) = delete;

  // Fills the instance: computer name, agent key, configuration folder, documents folder. Returns true.
  bool Init();
  static TarvoClientSettings* Instance();
  bool IsOnline();
  HANDLE GetOnlineEvent() const { return m_onlineEvent; }
  void LogPaths();

  // Locations, folders and files.
  RegistryLocation GetRegistryLocation(const std::wstring& subKey);
  const RegistryLocation& GetAgentLocation() const { return m_RegistryLocation; }
  std::wstring ResolveConfigFolder();
  void SetConfigFolder(const std::wstring& baseFolder);
  std::wstring GetConfigFolder();
  // The configuration folder of the process's instance; empty before there is one.
  static std::wstring InstanceConfigFolder();
  // The service's configuration folder, as the service finds it ("$MyFiles" of the machine's
  // configuration key, with the deployment's folder): also read by the interactive roles, whose own
  // folder is the user's. Empty when the machine's configuration names none.
  std::wstring GetServiceConfigFolder();
  std::wstring GetConfigFolderPath() { return GetConfigFolder(); }
  std::wstring GetDataFolder();
  std::wstring GetClientCfgPath();
  std::wstring GetBackupCfgPath();
  std::wstring GetDefaultStringsPath();
  std::wstring GetShareInfoPath(const std::wstring& shareName);
  std::wstring GetProfileFolder();
  std::wstring GetDefaultProjectsFolder();
  std::wstring GetDefaultRestoreFolder();
  std::wstring GetLocalComputerName();

  // Service and instance identity.
  void SetServiceMode(bool installedAsService);
  bool IsServiceModeSet();
  std::wstring GetSystemServiceName(bool displayForm);
  std::wstring GetInstanceName(bool displayForm);
  bool CanInstallService();
  void DisallowServiceInstall();
  void SetRestartOnExit(bool restart);
  bool IsRestartOnExit();
  // The own-service flag (true at construction), which the tray menu needs for its service entry;
  // cleared when a related agent service of another installation is found.
  void ClearOwnServiceFlag();
  bool HasOwnService();

  // Deployment and ports.
  std::wstring GetDeploymentString();
  void SetDeploymentString(const std::wstring& value);
  // " (<deployment>)" unless the deployment is empty or "vip".
  std::wstring GetFolderSuffix();
  std::wstring GetHostPrefix();
  std::wstring GetWebHostPrefix();
  bool GetAltPort(int& port);
  // The push pacing of a trial run against a test server on this machine (tools/run_agent.py writes
  // it): "TrialPushPassMs", the milliseconds between push passes, and "TrialPushDelay", the seconds a
  // new push request waits (and, at least 1, an item that has to wait for another's copy). True when
  // either is there; the other is then -1.
  bool GetTrialPushPacing(int& passMilliseconds, int& requestDelaySeconds);
  // The quiet period of local deletions in projects that a trial run asks for ("TrialDeleteQuietSeconds",
  // seconds); 0 when it is not there (the sync library's own period).
  int GetTrialDeleteQuietSeconds();
  // The wait of a project download refused for want of room that a trial run asks for
  // ("TrialRoomWaitSeconds", in seconds); 0 for the sync library's own.
  int GetTrialRoomWaitSeconds();
  // The waits of a project's recovery check for the scanner that a trial run asks for
  // ("TrialRecoveryWaitSeconds", in seconds); 0 for the sync library's own.
  int GetTrialRecoveryWaitSeconds();

  // Versions and registry switches.
  std::wstring GetProtocolVersion();
  std::wstring GetLocalVersion();
  std::wstring GetProductCode();
  void SetVersionInstalled();
  bool IsNewVersionInstalled();
  void ClearVersionInstalled();
  void SetAutoProxyTestVersion();
  void ClearAutoProxyTestVersion();
  bool IsAutoProxyTestCurrent();
  bool UseMsxmlReader();
  void SetAlternateXmlReader();
  bool IsMessageDebug();
  bool IsSkipUpdate();
  bool IsAgentDisabled();
  // True writes "Agent Disabled" and sets the service engine's "default_check"; false deletes the value.
  void SetAgentDisabled(bool disabled);
  bool IsDebug();
  bool IsDeveloperDebug();
  void SetDebug(int value);
  void ClearDebug();
  int GetRegistryLogLevel();

  // Account, connection and user-interface state.
  std::wstring ClientID();
  void SetClientID(const std::wstring& id);
  std::wstring GetAuthorizationKey();

  // The signed-in account's credentials, kept in the credential store under <agent key>\<host>\<user>.
  // The key is never logged.
  // Loads the key and the client id (empty when none is stored) of the server host, else of the fallback
  // host when the server host is empty; a loaded key removes the configuration's "password". The
  // plain-storage request is not honoured: the key is always stored protected. Returns true.
  bool LoadCredentials(CClientConfiguration& configuration, const std::wstring& fallbackHost,
                       const std::wstring& userName, bool plainStorageRequest);
  // Replaces the key in memory and in the store of the server host; once the store kept it, removes the
  // current configuration's "password". True when stored. A key the store could not keep (a full disk,
  // an I/O error) is logged and the password stays, so that the next start can log in and be given a
  // key again. An empty key is refused (reported as a failed check; nothing changes).
  bool SetAuthorizationKey(const std::wstring& userName, const std::wstring& key);
  // As SetAuthorizationKey, with the client id: both replace the ones in memory, and are stored together
  // (both kept or neither), so a failed write never leaves a new client id beside an old key.
  bool SetClientIdAndAuthorizationKey(const std::wstring& userName, const std::wstring& clientId,
                                      const std::wstring& key);
  // Empties the key in memory and deletes it from the store of the configuration's connect host and
  // "username" (and from the server host's, where the key is written, when the two differ).
  void WipeAuthorizationKey(CClientConfiguration& configuration);
  // Writes the client id into the credential store of the server host for the user name.
  void SaveClientId(const std::wstring& userName);
  void SetServerTimeout(const std::wstring& text);
  std::wstring GetServerTimeoutText();
  int GetServerTimeout();
  void SetUserName(const std::wstring& name);
  std::wstring GetUserName();
  void SetLogonTime(int64_t time);
  void SetServerError(const std::wstring& text);
  void SetConnectionPort(int port);
  void SetUsingProxy(bool usingProxy);
  bool IsUsingProxy();
  void SetLanguage(const std::wstring& language);
  std::wstring GetLanguage();
  void SetAnnouncement(const std::wstring& text);
  bool TakeAnnouncement(std::wstring& text);
  void SetBootStart(bool bootStart);
  bool IsBootStart();
  void RaiseRuntimeMissing();
  bool TakeRuntimeMissing();
  bool SetSetupActive(bool active);
  bool IsSetupActive();
  std::wstring GetCrashReportUserName();

  // Chain command.
  void SetChainCommand(bool elevated, const std::wstring& program, const std::wstring& arguments);
  bool GetChainCommand(bool& elevated, std::wstring& program, std::wstring& arguments);

  // The name rules (exposed for their callers' tests): the brand's service name with A-Z made lower case
  // and blanks made "_"; the instance name "<service>.<user>" made the same way.
  static std::wstring MakeSystemServiceName(const std::wstring& brandServiceName);
  static std::wstring MakeInstanceName(const std::wstring& serviceName, const std::wstring& userName);

 private:
  RegistryLocation ConfigurationLocation();
  std::wstring ReadConfigurationValue(const std::wstring& name);
  std::wstring ReadAgentValue(const std::wstring& name);
  bool ReadAgentString(const std::wstring& name, std::wstring& value);
  // A trial run's number of seconds under the agent's key; 0 when it is not there or not above 0.
  int GetTrialSeconds(const wchar_t* name);
  // After the credential store was asked to keep a new key: removes the password once it did, logs.
  bool KeyStored(bool stored);

  bool m_canInstallService = true;
  bool m_chainElevated = false;
  std::wstring m_chainProgram;
  std::wstring m_chainArguments;
  bool m_restartOnExit = false;
  bool m_ownService = true;
  bool m_serviceMode;
  std::wstring m_shareInfoPath;
  std::wstring m_clientCfgFile;
  std::wstring m_backupCfgFile;
  std::wstring m_computerName;
  std::wstring m_documentsFolder;
  bool m_usingProxy = false;
  std::wstring m_dataFolder;
  std::wstring m_configFolder;
  std::wstring m_clientId = L"0";
  std::wstring m_authorizationKey;
  std::wstring m_serverTimeout = L"300";
  std::wstring m_userName;
  int64_t m_logonTime = -1;
  std::wstring m_serverError;
  CSLockable m_languageLock;
  std::wstring m_language;
  RegistryLocation m_RegistryLocation;
  std::wstring m_announcement;
  bool m_bootStart = false;
  bool m_runtimeMissing = false;
  bool m_setupActive = false;
  HANDLE m_onlineEvent;
};

// Free functions of the module: they need no instance.
std::wstring GetAgentRegistryPath();
std::wstring GetBrandDefaultPath();
std::wstring GetModulePath();
std::wstring GetModuleFolder();
std::wstring GetModuleName();
std::wstring GetTempFolder();
std::wstring GetCurrentUserName();
std::wstring GetUserProfileFolder();
std::wstring GetProfilesRoot();
std::wstring GetLegacyProjectsName();
bool IsTlsPort(int port);
// Starts the program with the arguments and does not wait: elevated ("runas") when asked and Windows has
// elevation (6.0 and later), else opened. The outcome of the start is not examined; always true.
bool RunProgram(bool elevated, const std::wstring& program, const std::wstring& arguments);
// Starts this executable, not elevated, with "-crash": the run that uploads the waiting crash reports.
void StartCrashUploader();
// The developer-mode code of the "debug" value: a setting of the build (TARVO_DEVELOPER_MODE_CODE).
int DeveloperModeCode();
