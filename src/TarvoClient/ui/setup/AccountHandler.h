// CAccountHandler links a new installation of the agent to a user's account: it walks the user through
// the setup wizard's pages, asks the web API for the account's teams, the licence, a new agent identity
// (with two-factor authentication) and the computer's capabilities, and at the end writes what it learnt
// into the agent's configuration and hands the new identity ("agentSetup") to the service engine. It is
// the page controller of the wizard: the pages and the dialog base read and write the setup values, the
// pending error and the page rectangle through CAccountHandlerCallback.
//
//   CAccountHandler handler(clientEngine);   // the receiver of the new identity, or null
//   if (!handler.RunSetup(*g_ClientSettings(), *g_ClientBackupConfiguration())) return false;  // cancelled
//
// A short-lived object of the user-interface thread; the web-API calls block that thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "account/TarvoWebApi.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"
#include "ui/AccountHandlerCallback.h"
#include "ui/setup/AgentSetupReceiver.h"

class IWebApiTranscriptRecorder;
class ISetupInstallSteps;

// One team of the account (the accounts step's reply).
struct SetupTeamRecord {
  std::wstring userId;
  std::wstring companyName;
  std::wstring email;
  bool guest = false;  // one of the member's security roles has the id 14
};

class CAccountHandler : public CAccountHandlerCallback {
 public:
  enum State {
    STATE_FINISHED = -10,
    STATE_CANCELLED = -1,
    STATE_ACCOUNT = 0,
    STATE_GET_ACCOUNTS = 2,
    STATE_SELECT_TEAM = 3,
    STATE_GET_EULA = 6,
    STATE_EULA = 7,
    STATE_ACCEPT_EULA = 8,
    STATE_ALLOCATE_CLIENT = 9,
    STATE_2FA = 10,
    STATE_2FA_SETUP = 11,
    STATE_CAPABILITIES = 12,
    STATE_OPTIONS = 13,
    STATE_STORE = 14,
    STATE_ANNOUNCEMENT = 15,
    STATE_UPDATE_START = 33,
    STATE_UPDATE_ANNOUNCEMENT = 34,
    STATE_UPDATE_DONE = 35,
    STATE_PLUGIN_START = 49,
    STATE_PLUGIN_OFFER = 50,
    STATE_WHATS_NEW = 50,  // the offer's page
    STATE_PLUGIN_INSTALL = 51,
  };

  // The agent (borrowed; null: none) receives the new identity at the end of the set-up.
  explicit CAccountHandler(IAgentSetupReceiver* agent = nullptr);
  ~CAccountHandler() override;
  CAccountHandler(const CAccountHandler&) = delete;
  CAccountHandler& operator=(const CAccountHandler&) = delete;

  // Runs the setup states from the account page until the run is cancelled (false) or finished (true,
  // the results stored into the settings and the backup configuration). The client settings report
  // setup as active meanwhile; the previous value comes back at the end.
  bool RunSetup(CClientConfiguration& settings, CTarvoBackupConfiguration& backup);
  // Does the work of one state; the next state.
  int ExecuteSetupState(int state, CClientConfiguration& settings, CTarvoBackupConfiguration& backup);
  // Logs "Setup State Change: <old> -> <new>" (lower-case hexadecimal of the 32-bit values) under "CAH"
  // and stores the state.
  void SetState(int state);
  int GetState() const { return m_State; }
  BOOL GetFinished() const { return m_finished; }

  // After an upgrade: the update announcement the server sent, when there is one (one page at most).
  void RunUpgradeSteps();
  int ExecuteUpgradeState(int state);
  // At every interactive start after setup: offers the Office add-in while the configuration has no
  // "office_plugin_enabled" yet (and project sync with file locking is on), then completes the
  // installation of the desktop components. Setup is reported as not active meanwhile.
  void RunOfficePluginSteps();
  int ExecuteOfficePluginState(int state);
  // Queues the shell extension, the shadow-copy service (backup on) and the add-in (sync, locking and
  // "enable_plugin" all on), runs the list elevated, and stores "office_plugin_enabled".
  void CompleteInstallation();

  const std::vector<SetupTeamRecord>& GetTeams() const { return m_teams; }
  const TarvoWebApi::TwoFactorChallenge& GetChallenge() const { return m_challenge; }
  // The announcement that state 15 took from the client settings (HTML).
  const std::wstring& GetAnnouncement() const { return m_announcement; }

  // CAccountHandlerCallback
  void SetValue(const std::wstring& name, const std::wstring& value) override;
  std::wstring GetValue(const std::wstring& name) override;
  bool HasValue(const std::wstring& name) override;
  void RemoveValue(const std::wstring& name) override;
  void SetPageRect(const std::pair<int64_t, int64_t>& rect) override { m_pageRect = rect; }
  std::pair<int64_t, int64_t> GetPageRect() override { return m_pageRect; }
  CClientConfiguration& GetClientConfiguration() override { return m_clientConfiguration; }
  CTarvoBackupConfiguration& GetBackupConfiguration() override { return m_backupConfiguration; }
  int GetPageAttribute(int state, int index) override;
  COLORREF GetControlTextColor(int controlId) override;
  COLORREF GetBackgroundColor(int which) override;
  std::wstring GetStringSection(int state) override;
  bool GetNextError(std::wstring& error) override;
  // An empty text is a failed check and changes nothing; otherwise logged ("SetNextError: ", "sup").
  void SetNextError(const std::wstring& error) override;
  void ClearNextError() override { m_nextError.clear(); }
  bool GetStepFlag(int step) override;
  std::wstring GetValueString(const std::wstring& name) override { return GetValue(name); }
  void EraseValue(const std::wstring& name) override;

 protected:
  // Runs the wizard page of the state: Next gives nextState, Back previousState, Cancel or closing -1;
  // *finished follows the page's finish flag. The program's pages; tests put scripted pages in.
  virtual int RunPage(int state, int nextState, int previousState, BOOL* finished);
  // Hands the new identity to the agent given at construction (its client engine sends the service
  // engine the request "agentSetup").
  virtual void SendAgentSetup(const std::wstring& user, const std::wstring& rcId, const std::wstring& key);
  // "request.hard_connect" on the client scoreboard.
  virtual void RequestHardConnect();
  // Whether the process has a service engine (the feature switches are its).
  virtual bool HasServiceEngine();
  // Opens the two-factor set-up address with the shell: only an https or mailto address (it comes from
  // the server); anything else is refused with a log line.
  virtual void OpenSetupAddress(const std::wstring& address);

  // The desktop integration's install steps (null: none installed).
  virtual ISetupInstallSteps* InstallSteps();
  // The installed Office's version code (4 to 7 for the versions the add-in supports).
  virtual int OfficeVersionCode();

  void InitSetupValues(CClientConfiguration& settings);
  int RequestAccounts();
  int RequestEula();
  int AcceptEula();
  int AllocateClient();
  int RequestCapabilities();
  void StoreSetupResults(CClientConfiguration& settings, CTarvoBackupConfiguration& backup);

  struct PageEntry {
    std::wstring section;
    int attributes[4] = {0, 0, 0, 0};
  };

  std::unique_ptr<IWebApiTranscriptRecorder> m_transcript;  // null without a running agent
  CTarvoBackupConfiguration m_backupConfiguration;
  IAgentSetupReceiver* m_agent = nullptr;
  CClientConfiguration m_clientConfiguration;
  TarvoWebApi::TwoFactorChallenge m_challenge;
  int m_State = 0;
  std::map<std::wstring, std::wstring> m_values;
  std::wstring m_nextError;
  std::map<int, bool> m_stepFlags;
  std::map<int, PageEntry> m_pages;
  BOOL m_finished = FALSE;
  std::pair<int64_t, int64_t> m_pageRect{0, 0};
  std::vector<SetupTeamRecord> m_teams;
  std::wstring m_announcement;
};

// Whether the address may be opened from a server's answer: "https:" or "mailto:" (any case).
bool IsSafeSetupAddress(const std::wstring& address);
