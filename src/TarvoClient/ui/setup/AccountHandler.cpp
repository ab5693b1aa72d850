// The setup state machine: the walk through the wizard's states, the server steps against the web API
// and the storing of the results.
#include "ui/setup/AccountHandler.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <list>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/SystemInfo.h"
#include "config/BrandLoader.h"
#include "config/FeatureManager.h"
#include "config/ServerAddresses.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "config/WebApiTranscriptRecorder.h"
#include "scoreboard/TarvoScoreboard.h"
#include "shellapi.h"
#include "ui/setup/SetupPages.h"

namespace {

// The cast makes negative states print as 32-bit two's complement: STATE_FINISHED (-10) becomes
// fffffff6. Eight digits and the terminator fit easily in the 16 characters.
std::wstring Hex(int value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%x", static_cast<unsigned>(value));
  return text;
}

bool StartsWithCaseless(const std::wstring& text, const wchar_t* prefix) {
  for (size_t i = 0; prefix[i] != 0; ++i) {
    if (i >= text.size() || std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(prefix[i])) return false;
  }
  return true;
}

}  // namespace

bool IsSafeSetupAddress(const std::wstring& address) {
  // This is a list of what is allowed, so http:, file: and plain program paths are refused without
  // being named. OpenSetupAddress relies on it before it hands a server's text to the shell.
  return StartsWithCaseless(address, L"https://") || StartsWithCaseless(address, L"mailto:");
}

CAccountHandler::CAccountHandler(IAgentSetupReceiver* agent) : m_agent(agent) {
  static const std::pair<int, const wchar_t*> kSections[] = {
      {STATE_ACCOUNT, L"ui.dialog.specialstep1"},       {STATE_SELECT_TEAM, L"ui.dialog.select_team"},
      {STATE_EULA, L"ui.dialog.eula"},                  {STATE_2FA, L"ui.dialog.2fa"},
      {STATE_OPTIONS, L"ui.dialog.specialstep3"},       {14, L"ui.dialog.verify_quota"},
      {STATE_ANNOUNCEMENT, L"ui.dialog.setup_announcement"},
      {STATE_UPDATE_ANNOUNCEMENT, L"ui.dialog.update_announcement"},
      {STATE_WHATS_NEW, L"ui.dialog.whats_new"},
  };
  // Only the section is filled in; the four attributes of each entry keep their zeros.
  for (const auto& [state, section] : kSections) m_pages[state].section = section;
  // Without a web API agent the pointer stays null. The server steps still pass it on as null, and
  // RequestAccounts tests it before calling a method on it.
  if (IWebApiAgent* agent = GetWebApiAgent()) m_transcript = agent->NewTranscript();
}

CAccountHandler::~CAccountHandler() = default;

// ---- the page controller

void CAccountHandler::SetValue(const std::wstring& name, const std::wstring& value) { m_values[name] = value; }

// A missing name reads as empty text, the same as a value stored empty; HasValue tells the two
// apart. The server steps rely on this and read values without testing for them first.
std::wstring CAccountHandler::GetValue(const std::wstring& name) {
  auto found = m_values.find(name);
  return found == m_values.end() ? std::wstring() : found->second;
}

bool CAccountHandler::HasValue(const std::wstring& name) { return m_values.count(name) != 0; }
void CAccountHandler::RemoveValue(const std::wstring& name) { m_values.erase(name); }
void CAccountHandler::EraseValue(const std::wstring& name) { m_values.erase(name); }

// Looks the state up without adding an entry. An unknown state or an index outside 0 to 3, the
// bounds of the attributes array, gives 0.
int CAccountHandler::GetPageAttribute(int state, int index) {
  auto found = m_pages.find(state);
  if (found == m_pages.end() || index < 0 || index > 3) return 0;
  return found->second.attributes[index];
}

COLORREF CAccountHandler::GetControlTextColor(int controlId) {
  switch (controlId) {
    case 1097: return Brand() ? Brand()->GetColor(1) : 0;
    case 1100: return Brand() ? Brand()->GetColor(2) : 0;
    case 1107:
    case 1108: return 0xFFFFFF;
    default: return 0;
  }
}

COLORREF CAccountHandler::GetBackgroundColor(int) { return 0xFFFFFF; }

// The subscript adds an empty entry for a state that has none, so an unlisted state gets an empty
// section name, and from then on GetPageAttribute finds an entry for it.
std::wstring CAccountHandler::GetStringSection(int state) { return m_pages[state].section; }

// Reading leaves the error pending, so it can be fetched again until ClearNextError is called or a
// later SetNextError replaces it.
bool CAccountHandler::GetNextError(std::wstring& error) {
  if (m_nextError.empty()) return false;
  error = m_nextError;
  return true;
}

void CAccountHandler::SetNextError(const std::wstring& error) {
  Check(!error.empty(), "!error.empty()", __LINE__, __FILE__);
  if (error.empty()) return;
  LogClient(L"sup").Info(L"SetNextError: " + error);
  m_nextError = error;
}

bool CAccountHandler::GetStepFlag(int) { return false; }

// ---- the run

void CAccountHandler::SetState(int state) {
  LogClient(L"CAH").Info(L"Setup State Change: " + Hex(m_State) + L" -> " + Hex(state));
  m_State = state;
}

// Drives the state machine: each pass runs the current state and moves to the state it returns.
// The loop ends on cancellation, on STATE_FINISHED, or when a page raises m_finished through the
// pointer RunPage gives it. In that last case the result is true whatever state was reached.
bool CAccountHandler::RunSetup(CClientConfiguration& settings, CTarvoBackupConfiguration& backup) {
  TarvoClientSettings* clientSettings = TarvoClientSettings::Instance();
  bool previous = clientSettings ? clientSettings->SetSetupActive(true) : false;
  m_finished = FALSE;
  m_State = STATE_ACCOUNT;
  // m_State is set just before this call so that the log shows a run starting from 0, not from the
  // state an earlier run ended in.
  SetState(STATE_ACCOUNT);
  while (m_State != STATE_CANCELLED) {
    SetState(ExecuteSetupState(m_State, settings, backup));
    if (m_State == STATE_FINISHED) m_finished = TRUE;
    if (m_finished) break;
  }
  // Brands that go from STATE_OPTIONS straight to STATE_FINISHED have their results stored only
  // here. The longer way has already stored them in STATE_STORE and stores again at this point. A
  // run ended by the finish flag in another state does not store here.
  if (m_finished && m_State == STATE_FINISHED) StoreSetupResults(settings, backup);
  // Puts back the value found at the start instead of plain false, so a caller that had already
  // marked setup as active keeps its mark.
  if (clientSettings) clientSettings->SetSetupActive(previous);
  return m_finished != FALSE;
}

// Page states wait for the user and return the next or previous state; the other states do their
// work at once and pick the successor from its outcome. Failures generally leave a pending error
// and return to the account page. An unknown state fails the check and also goes back there.
int CAccountHandler::ExecuteSetupState(int state, CClientConfiguration& settings, CTarvoBackupConfiguration& backup) {
  switch (state) {
    case STATE_ACCOUNT:
      // Runs on each return to the account page too, so a Back or a failed server step starts over
      // without the user id, company and email of the previous try.
      InitSetupValues(settings);
      return RunPage(STATE_ACCOUNT, STATE_GET_ACCOUNTS, STATE_ACCOUNT, &m_finished);
    case STATE_GET_ACCOUNTS: return RequestAccounts();
    case STATE_SELECT_TEAM: return RunPage(STATE_SELECT_TEAM, STATE_GET_EULA, STATE_ACCOUNT, &m_finished);
    case STATE_GET_EULA: return RequestEula();
    case STATE_EULA: return RunPage(STATE_EULA, STATE_ACCEPT_EULA, STATE_ACCOUNT, &m_finished);
    case STATE_ACCEPT_EULA: return AcceptEula();
    case STATE_ALLOCATE_CLIENT: return AllocateClient();
    // Next leads back to the allocation, not onwards: the same request is sent again, this time
    // with the code stored under "twoFAcode".
    case STATE_2FA: return RunPage(STATE_2FA, STATE_ALLOCATE_CLIENT, STATE_ACCOUNT, &m_finished);
    case STATE_2FA_SETUP:
      // The address comes from the challenge that the last AllocateClient call received, so this
      // state makes sense only after that call returned 108. The error is set whether or not the
      // address was opened, and the user has to sign in again.
      OpenSetupAddress(m_challenge.data);
      SetNextError(L"2FA setup required before you may install this agent.");
      return STATE_ACCOUNT;
    case STATE_CAPABILITIES: return RequestCapabilities();
    case STATE_OPTIONS:
      if (IsNewAgentSetupBrand()) {
        m_finished = TRUE;
        return STATE_FINISHED;
      }
      return RunPage(STATE_OPTIONS, STATE_STORE, STATE_ACCOUNT, &m_finished);
    case STATE_STORE:
      // Storing comes first because it writes the settings and hands over the new identity; only
      // then is a new connection requested.
      StoreSetupResults(settings, backup);
      RequestHardConnect();
      return STATE_ANNOUNCEMENT;
    case STATE_ANNOUNCEMENT: {
      TarvoClientSettings* clientSettings = TarvoClientSettings::Instance();
      m_announcement.clear();
      // Without client settings or a waiting announcement the run finishes with no page shown. The
      // text is cleared beforehand so that one from an earlier pass cannot linger.
      if (clientSettings == nullptr || !clientSettings->TakeAnnouncement(m_announcement)) return STATE_FINISHED;
      return RunPage(STATE_ANNOUNCEMENT, STATE_FINISHED, STATE_ACCOUNT, &m_finished);
    }
    default:
      Check(false, "FALSE", __LINE__, __FILE__);
      return STATE_ACCOUNT;
  }
}

void CAccountHandler::InitSetupValues(CClientConfiguration& settings) {
  SetValue(L"autostart", settings.GetAutostart() ? L"true" : L"false");
  TarvoClientSettings* clientSettings = TarvoClientSettings::Instance();
  SetValue(L"remotename", clientSettings ? clientSettings->GetLocalComputerName() : std::wstring());
  SetValue(L"os", Is64BitWindows() ? L"win64" : L"win32");
  EraseValue(L"username");
  EraseValue(L"company");
  EraseValue(L"email");
  m_backupConfiguration.ReloadCatalog();
}

// ---- the server steps

int CAccountHandler::RequestAccounts() {
  if (m_transcript) m_transcript->SetUser(GetValue(L"email"));
  // Cleared before the request, so a second try does not add to the teams of the first and a
  // failed one leaves the list empty.
  m_teams.clear();
  XMLElement response;
  int code = TarvoWebApi::GetMultiTeamAccounts(GetValue(L"email"), GetValue(L"password"), response, m_transcript.get());
  if (code != 0) {
    SetNextError(TarvoWebApi::GetSetupErrorText(code, m_transcript.get()));
    return STATE_ACCOUNT;
  }
  for (XMLElement account = response.ChildrenBegin(), end = response.ChildrenEnd(); account != end; account.Next()) {
    if (account.IsEmpty()) continue;  // text between the elements
    SetupTeamRecord team;
    for (XMLElement field = account.ChildrenBegin(), last = account.ChildrenEnd(); field != last; field.Next()) {
      if (field.IsEmpty()) continue;
      std::wstring name = field.GetAttribute(L"name");
      if (name == L"userid") team.userId = field.GetText();
      else if (name == L"companyname") team.companyName = field.GetText();
      else if (name == L"email") team.email = field.GetText();
    }
    std::list<TarvoWebApi::SecurityRole> roles;
    int64_t userId = std::wcstoll(team.userId.c_str(), nullptr, 10);
    // A failed role query does not drop the team; it is still listed, with guest left false. An
    // account without a user id asks with the number 0, since that is what wcstoll gives for empty
    // text.
    if (TarvoWebApi::GetAccountSecurityRoles(GetValue(L"password"), roles, userId, m_transcript.get())) {
      for (const TarvoWebApi::SecurityRole& role : roles) team.guest = team.guest || role.id == 14;
    }
    m_teams.push_back(team);
  }
  if (m_teams.empty()) {
    SetNextError(GetUIString(L"error.setup.no_valid_accounts", L"Cannot install agent, you have no valid accounts"));
    return STATE_ACCOUNT;
  }
  if (m_teams.size() == 1) {
    // "username" holds the account's user id, not a login name. The email typed by the user is
    // replaced by the team's own, and the allocation then sends that one.
    SetValue(L"username", m_teams[0].userId);
    SetValue(L"company", m_teams[0].companyName);
    SetValue(L"email", m_teams[0].email);
    return STATE_GET_EULA;
  }
  return STATE_SELECT_TEAM;
}

int CAccountHandler::RequestEula() {
  std::wstring licence;
  // A failed call and an empty licence take the same way: there is no text to show, so the run
  // skips the licence page and the acceptance and goes on to the allocation.
  if (TarvoWebApi::GetEula(GetValue(L"username"), GetValue(L"password"), licence, m_transcript.get()) &&
      !licence.empty()) {
    SetValue(L"EULA", licence);
    return STATE_EULA;
  }
  return STATE_ALLOCATE_CLIENT;
}

int CAccountHandler::AcceptEula() {
  TarvoWebApi::AcceptEula(GetValue(L"username"), GetValue(L"password"), m_transcript.get());
  return STATE_ALLOCATE_CLIENT;
}

// Requests the new agent identity and turns the server's code into the next state. It may run
// several times in one setup, since the two-factor page leads back here.
int CAccountHandler::AllocateClient() {
  TarvoWebApi::RemoteClientRequest request;
  // The names cross over here: the request's user name is the email, while the value "username"
  // goes out as the selected user id.
  request.userName = GetValue(L"email");
  request.password = GetValue(L"password");
  request.remoteName = GetValue(L"remotename");
  request.os = GetValue(L"os");
  request.selectedUserId = GetValue(L"username");
  // A code that has not been stored yet goes out as empty text; reply 106 then brings up the page
  // for it.
  request.twoFactorCode = GetValue(L"twoFAcode");
  TarvoWebApi::RemoteClientGrant grant;
  int code = TarvoWebApi::AllocateRemoteClientId(request, grant, m_challenge, m_transcript.get());
  switch (code) {
    case 0: {
      SetValue(L"rcid", grant.rcId);
      SetValue(L"authKey", grant.key);
      SetValue(L"domain", grant.domain);
      SetValue(L"clientPool", grant.clientPoolHost);
      SetValue(L"quota_data", grant.quota);
      SetValue(L"backup_enabled", grant.backup);
      // The cluster and bandwidth go straight to the global client settings, before
      // StoreSetupResults runs, and are skipped when there are none.
      if (CClientConfiguration* client = g_ClientSettings()) {
        client->SetCluster(grant.domain, grant.clientPoolHost);
        client->SetAccountBandwidthText(grant.uploadSpeed, grant.downloadSpeed);
      }
      return STATE_CAPABILITIES;
    }
    case 106: return STATE_2FA;
    // These codes return to the two-factor page with an error to show, whereas 106 opens it
    // without one.
    case 107:
    case 110:
      SetNextError(TarvoWebApi::GetSetupErrorText(code, m_transcript.get()));
      return STATE_2FA;
    case 108: return STATE_2FA_SETUP;
    default:
      SetNextError(TarvoWebApi::GetSetupErrorText(code, m_transcript.get()));
      return STATE_ACCOUNT;
  }
}

int CAccountHandler::RequestCapabilities() {
  TarvoWebApi::NameValueMap capabilities;
  int code = TarvoWebApi::GetComputerCapabilities(GetValue(L"rcid"), GetValue(L"password"), capabilities,
                                                 m_transcript.get());
  if (code != 0) {
    SetNextError(TarvoWebApi::GetSetupErrorText(code, m_transcript.get()));
    return STATE_ACCOUNT;
  }
  // The subscript yields empty text for a capability the server did not send, so a missing one
  // counts as not enabled.
  if (capabilities[L"sync_enabled"] == L"Y") SetValue(L"projectEnabled", L"Y");
  if (capabilities[L"sync_file_locking"] == L"Y") SetValue(L"projectLockedEnabled", L"Y");
  return STATE_OPTIONS;
}

// ---- the results

void CAccountHandler::StoreSetupResults(CClientConfiguration& settings, CTarvoBackupConfiguration& backup) {
  // The language file is read before the setup defaults are applied and written back near the end,
  // so the defaults cannot change the language in use.
  std::wstring language = settings.GetLanguageFile();
  if (TarvoClientSettings* clientSettings = TarvoClientSettings::Instance()) ApplySetupDefaults(*clientSettings, settings);
  std::wstring quota = GetValue(L"quota_data");
  settings.SetUsername(GetValue(L"username"));
  settings.SetEmail(GetValue(L"email"));
  settings.SetCompanyName(GetValue(L"company"));
  settings.SetAutostart(GetValue(L"autostart") == L"true");
  bool projects = GetValue(L"projectEnabled") == L"Y";
  bool backupOn = GetValue(L"backup_enabled") == L"Y";
  bool remote = GetValue(L"remote_access") == L"Y";
  // A guest has projects but neither quota nor backup. Quota "0" with backup off and projects "Y"
  // gives true; quota "50", or backup on, gives false.
  settings.SetGuestStatus((quota.empty() || quota == L"0") && !backupOn && projects);
  CFeatureManager* features = g_FeatureManager();
  // The feature switches belong to the service engine, so a process without one leaves them alone
  // and stores only the settings.
  if (HasServiceEngine() && features != nullptr) {
    if (projects) {
      // The projects folder is created before the feature is switched on, so it is in place when
      // projects become active.
      if (CClientConfiguration* client = g_ClientSettings()) CreateDirectoryLong(client->GetProjectsFolderPath());
      features->SetFeature(L'2', L'1');
      if (!IsNewAgentSetupBrand()) {
        if (CTarvoScoreboard* scoreboard = g_ClientEngineScoreboard()) scoreboard->RequestCommitKnownProjects();
      }
      features->SetFeature(L'L', GetValue(L"projectLockedEnabled") == L"Y" ? L'1' : L'0');
    } else {
      features->SetFeature(L'2', L'0');
    }
    features->SetFeature(L'B', backupOn ? L'1' : L'0');
    features->SetFeature(L'R', remote ? L'1' : L'0');
  }
  settings.SetLanguageFile(language);
  // The commit goes to the global settings, the object that the header's usage passes in as
  // settings. It follows the last setter so that the restored language is included.
  if (CClientConfiguration* client = g_ClientSettings()) client->Commit();
  SendAgentSetup(settings.GetUsername(), GetValue(L"rcid"), GetValue(L"authKey"));
  // The caller's backup configuration is always emptied; the selection held by this handler is
  // copied in only for brands without the new-agent setup, and the others keep it empty.
  backup.Clear();
  if (!IsNewAgentSetupBrand()) m_backupConfiguration.CopyTo(backup);
}

// ---- the ways out of the handler

int CAccountHandler::RunPage(int state, int nextState, int previousState, BOOL* finished) {
  std::unique_ptr<CTarvoDialog> page = CreateSetupPage(state, *this);
  if (!page) {
    Check(false, "page", __LINE__, __FILE__);
    // Treating a missing page as a cancellation ends the loop; returning the same state would
    // repeat it forever.
    return STATE_CANCELLED;
  }
  // Must come before the page runs, because the page reads its values, colours and pending error
  // through the controller.
  page->SetPageController(this);
  return page->RunWizardPage(finished, state, nextState, previousState);
}

void CAccountHandler::SendAgentSetup(const std::wstring& user, const std::wstring& rcId, const std::wstring& key) {
  if (m_agent) m_agent->SendAgentSetup(user, rcId, key);
}

void CAccountHandler::RequestHardConnect() {
  if (CTarvoScoreboard* scoreboard = g_ClientEngineScoreboard()) scoreboard->RequestHardConnect();
}

bool CAccountHandler::HasServiceEngine() { return g_IsService(); }

void CAccountHandler::OpenSetupAddress(const std::wstring& address) {
  // A refused address is only logged; the caller gets no result and carries on in the same way.
  if (!IsSafeSetupAddress(address)) {
    LogClient(L"CAH").Info(L"2FA setup address not opened (not https or mailto)");
    return;
  }
  ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
