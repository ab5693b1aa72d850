// The setup tests' handler: its pages are scripts (what a user does on the page of a state), and what
// it hands to the engines and the shell is recorded instead of sent.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "WebApiTestSupport.h"
#include "win_window.h"
#include "config/StringTable.h"
#include "ui/setup/AccountHandler.h"
#include "ui/setup/SetupInstallSteps.h"

namespace tarvo::test {

// A user's hand on a page's controls.
inline void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
inline void Type(HWND dialog, int id, const std::wstring& text) { SetWindowTextW(GetDlgItem(dialog, id), text.c_str()); }
inline bool Checked(HWND dialog, int id) { return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
inline bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// Whether any query the web API's peer received holds the piece.
inline bool AnyRequestHas(const std::vector<std::string>& requests, const std::string& piece) {
  for (const std::string& r : requests)
    if (r.find(piece) != std::string::npos) return true;
  return false;
}

class ScriptedHandler : public CAccountHandler {
 public:
  // The page of a state: returns the state its button gives (next, previous or -1).
  std::function<int(ScriptedHandler&, int state, int next, int previous, BOOL* finished)> page;
  std::vector<int> shown;                           // states whose page ran, in order
  std::vector<std::wstring> errors;                 // the pending error each page found ("" none)
  std::vector<std::array<std::wstring, 3>> setups;  // "agentSetup": user, rc id, key
  std::vector<std::wstring> opened;                 // addresses the handler asked the shell to open
  int hardConnects = 0;
  bool serviceEngine = false;
  ISetupInstallSteps* steps = nullptr;
  int office = 0;

  using CAccountHandler::OpenSetupAddress;

 protected:
  int RunPage(int state, int next, int previous, BOOL* finished) override {
    shown.push_back(state);
    std::wstring error;
    errors.push_back(GetNextError(error) ? error : std::wstring());
    ClearNextError();
    if (shown.size() > 40) return STATE_CANCELLED;  // a walk that goes round in circles
    return page(*this, state, next, previous, finished);
  }
  void SendAgentSetup(const std::wstring& user, const std::wstring& rcId, const std::wstring& key) override {
    setups.push_back({user, rcId, key});
  }
  void RequestHardConnect() override { ++hardConnects; }
  ISetupInstallSteps* InstallSteps() override { return steps; }
  int OfficeVersionCode() override { return office; }
  bool HasServiceEngine() override { return serviceEngine; }
  void OpenSetupAddress(const std::wstring& address) override {
    opened.push_back(address);
    if (!IsSafeSetupAddress(address)) opened.back() += L" (refused)";
  }
};

// The web API's peer with the client configuration of the process made and the replies of a plain
// walk: one team, no licence, an identity, project sync.
class SetupTest : public WebApiTest {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // before the first window of the pages' tests
    WebApiTest::SetUp();
    m_table = std::make_unique<__StringTable>();
    LoadBuiltInStrings();
    m_client = std::make_unique<CClientConfiguration>();
    SetClientSettings(m_client.get());
    StartServer();
    Reply("getMultiTeamAccounts", Accounts({{"42", "Co", "ann@x.org"}}));
    Reply("getAccountSecurityRoles", Roles({3}));
    Reply("getEULA", "<r><responseCode>0</responseCode><commandResponse/></r>");
    Reply("acceptEULA", "<r><responseCode>0</responseCode></r>");
    Reply("allocateRemoteClientId", Grant());
    Reply("getComputerCapabilities",
          "<r><responseCode>0</responseCode><commandResponse><sync_enabled>Y</sync_enabled>"
          "<sync_file_locking>N</sync_file_locking></commandResponse></r>");
  }
  void TearDown() override {
    SetClientSettings(nullptr);
    m_client.reset();
    for (const char* name : {"TEST_BRAND_NEW_SETUP", "TEST_BRAND_CODE", "TEST_BRAND_VAR"}) unsetenv(name);
    m_table.reset();
    WebApiTest::TearDown();
  }
  struct Team {
    std::string id, company, email;
  };
  static std::string Accounts(const std::vector<Team>& teams) {
    std::string xml = "<r><responseCode>0</responseCode><commandResponse>";
    for (const Team& t : teams)
      xml += "\n <account><attr name=\"userid\">" + t.id + "</attr><attr name=\"companyname\">" + t.company +
             "</attr><attr name=\"other\">x</attr><attr name=\"email\">" + t.email + "</attr></account>";
    return xml + "\n</commandResponse></r>";
  }
  static std::string Roles(const std::vector<int>& ids) {
    std::string xml = "<r><responseCode>0</responseCode><commandResponse>";
    for (int id : ids) xml += "<role><field name=\"id\">" + std::to_string(id) + "</field></role>";
    return xml + "</commandResponse></r>";
  }
  static std::string Grant(const std::string& quota = "5000", const std::string& backup = "Y") {
    return "<r><responseCode>0</responseCode><commandResponse><rcId>777</rcId><key>K3Y</key>"
           "<domain>d.example</domain><clientpoolhostname>pool.example</clientpoolhostname>"
           "<uploadspeed>10</uploadspeed><downloadspeed>20</downloadspeed><quota>" + quota +
           "</quota><backup>" + backup + "</backup></commandResponse></r>";
  }
  static std::string Code(int code, const std::string& payload = "") {
    return "<r><responseCode>" + std::to_string(code) + "</responseCode><commandResponse>" + payload +
           "</commandResponse></r>";
  }
  // A page script that enters the account on the account page and presses Next everywhere.
  static int NextEverywhere(ScriptedHandler& h, int state, int next, int, BOOL*) {
    if (state == CAccountHandler::STATE_ACCOUNT) {
      h.SetValue(L"email", L"ann@x.org");
      h.SetValue(L"password", L"pw");
    }
    return next;
  }
  std::unique_ptr<__StringTable> m_table;
  std::unique_ptr<CClientConfiguration> m_client;
  CClientConfiguration m_agentSettings;
  CTarvoBackupConfiguration m_agentBackup;
};

}  // namespace tarvo::test
