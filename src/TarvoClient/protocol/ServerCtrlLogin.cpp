// The session controller's login exchange (the token, the key upgrade, the login request and the
// server's answers to it), and its two reply builders.
#include <algorithm>
#include <atomic>
#include <cwchar>
#include <ctime>

#include "Core/Check.h"
#include "Core/ParameterList.h"
#include "Core/TextFile.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/FeatureManager.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"
#include "protocol/Protocol.h"
#include "protocol/ProtocolHelper.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerStorageHandler.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace {

// The fifth login delay of a session ends the attempt.
constexpr uint32_t kMaxLoginDelays = 5;
// The pause between going online and the backup configuration's storage request.
constexpr DWORD kStorageInfoDelayMs = 500;
// Set by tests only (AllowPlainLoginForTests).
std::atomic<bool> s_plainLoginAllowed{false};

// What a refusal code asks for.
enum class Refusal { Abort, Wait, Reset };

// One row of the refusal table. OnLoginRefused compares the code for an exact match and stops at
// the first row that fits, so a code listed twice would only use its first row.
struct RefusalRule {
  const wchar_t* code;
  Refusal action;
  // Passed straight to RefuseAndWait, without the test for zero that waitOrReset makes, so a Wait
  // row needs a positive number here.
  int64_t seconds;     // for Wait
  bool disableAgent;   // the agent is marked disabled
};

// The codes answered by a fixed action; the error text is the code itself.
constexpr RefusalRule kRefusalRules[] = {
    {L"ACCOUNT_DEACTIVATED", Refusal::Abort, 0, false},
    {L"ACCOUNT_UNDER_MAINTENANCE", Refusal::Wait, 1800, false},
    {L"AGENT_ALREADY_CONNECTED", Refusal::Wait, 300, false},
    {L"AGENT_TOO_OLD", Refusal::Abort, 0, false},
    {L"UNKNOWN_ERROR", Refusal::Wait, 300, false},
    {L"GUEST_ACCOUNT", Refusal::Abort, 0, false},
    {L"REMOTE_COMPUTER_DISABLED", Refusal::Wait, 3600, true},
    {L"AGENT_COUNT_EXCEEDED", Refusal::Wait, 3600, false},
    {L"AGENT_DELETED", Refusal::Wait, 3600, true},
};

// Refusals of an unknown code counted across the process, for the partner brand's back-off.
std::atomic<uint32_t> s_unknownRefusals{0};

// The leading decimal digits of the text as a number; 0 without any.
int64_t LeadingNumber(const std::wstring& text) { return _wtoi(text.c_str()); }

}  // namespace

// Splits the payload at its first blank into a code and its argument: "WAIT_RETRY 5" gives
// "WAIT_RETRY" and "5", while a payload without a blank is all code. The table of fixed rules is
// tried first, then the codes that need their argument or change stored credentials, and last the
// fallback for a code known to neither.
void ServerCtrl::OnLoginRefused(const std::wstring& payload) {
  const size_t blank = payload.find(L' ');
  const std::wstring code = payload.substr(0, blank);
  const std::wstring rest = blank == std::wstring::npos ? std::wstring() : payload.substr(blank + 1);
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ServiceSettings();
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  // The mark is cleared before the code is looked at, so that one left by an earlier refusal does
  // not outlive it; a table row with disableAgent sets it again below.
  if (settings) settings->SetAgentDisabled(false);
  LogClient log("com");
  log.Info(L"Authentication ErrorCode: " + code);
  if (!rest.empty()) log.Info(rest);

  auto setError = [&](const std::wstring& text) {
    if (settings) settings->SetServerError(text);
  };
  // Unlike the branches that only reset the connection, this one first asks the scoreboard for a
  // hard disconnect.
  auto abort = [&] {
    if (scoreboard) scoreboard->RequestHardDisconnect(L"login-abort");
    ResetConnection(L"abort");
  };
  // Zero or less means no wait at all: the connection is reset at once, with the payload as the
  // reason.
  auto waitOrReset = [&](int64_t seconds) {
    if (seconds > 0)
      RefuseAndWait(seconds, payload);
    else
      ResetConnection(payload);
  };

  for (const RefusalRule& rule : kRefusalRules) {
    if (code != rule.code) continue;
    if (rule.disableAgent && settings) settings->SetAgentDisabled(true);
    setError(code);
    if (rule.action == Refusal::Abort)
      abort();
    else
      RefuseAndWait(rule.seconds, payload);
    return;
  }
  if (code == L"LOGIN_DENIED_SCRIPT") {
    setError(rest);
    abort();
  } else if (code == L"REDIRECT_LOGIN") {
    // The new target is handed to the connection before the reset drops the current one. A
    // redirect is not a failure to show, so no server error is set here or in the cluster case.
    m_connection.Redirect(rest);
    ResetConnection(payload);
  } else if (code == L"REDIRECT_LOGIN_CLUSTER") {
    m_connection.ApplyCluster(rest);
    ResetConnection(payload);
  } else if (code == L"WAIT_RETRY") {
    m_connection.ResetHost();
    // The argument is in minutes: "WAIT_RETRY 5" waits 300 seconds. An argument without leading
    // digits counts as 0 and so resets at once.
    waitOrReset(LeadingNumber(rest) * 60);
  } else if (code == L"BAD_HASH" || code == L"NO_KEY_FOR_AGENT") {
    // With the stored key wiped, a later login token leads OnLoginToken to the key upgrade instead
    // of straight to the login request. The connection is only reset, not aborted, which leaves
    // room for that attempt.
    if (settings && configuration) settings->WipeAuthorizationKey(*configuration);
    setError(code);
    ResetConnection(payload);
  } else if (code == L"LOGIN_ERROR") {
    // Both the ticket and the key are dropped, so neither is offered again, and the attempt is
    // aborted rather than repeated.
    if (configuration) configuration->SetTicket(L"");
    if (settings && configuration) settings->WipeAuthorizationKey(*configuration);
    setError(L"AUTHENTICATION_FAILED");
    if (scoreboard) scoreboard->NotifyPasswordIncorrect();
    abort();
  } else {
    // An unknown code waits three hours unless one of the cases below shortens it.
    int64_t seconds = 10800;
    CBrandLoader* brand = Brand();
    if (brand && brand->HasFeature(featureAuthenticationTicket) && configuration &&
        !configuration->GetTicket().empty()) {
      // The refused ticket is given up and the connection reset without a wait. This happens once
      // per ticket: at the next such refusal the ticket is empty and the other cases decide.
      configuration->SetTicket(L"");
      seconds = 0;
    } else if (IsJomBrand()) {
      // fetch_add returns the count before the increment, so refusals 1, 7 and 13 wait 10800
      // seconds and those between them 60. The count only moves in this branch, and a successful
      // login does not set it back.
      seconds = s_unknownRefusals.fetch_add(1) % 6 == 0 ? 10800 : 60;
    }
    if (scoreboard) scoreboard->NotifyPasswordIncorrect();
    setError(L"AUTHENTICATION_FAILED");
    waitOrReset(seconds);
  }
}

// The first four delays each extend the running login timer by the number in the payload's first
// field, the part before ";". The fifth ends the attempt, so a server cannot put the login off
// without end.
void ServerCtrl::OnLoginDelay(const std::wstring& payload) {
  if (++m_loginDelayCount >= kMaxLoginDelays) {
    ResetConnection(L"Aborting login due to too many delays");
    return;
  }
  m_loginTimer.AddTimeout(LeadingNumber(CStringTokenizer(payload, L";").GetToken(0)));
}

// Keeps the token in m_LoginToken, where SendLoginRequest finds it, even when a key upgrade comes
// in between. The result is false only after the switch of the XML reader, which makes
// ReceiveMessages stop at once; the other failures return true although they may have reset the
// connection.
bool ServerCtrl::OnLoginToken(const std::wstring& payload) {
  m_LoginToken = CParameterList(payload).GetString(L"logintoken");
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (m_LoginToken.empty() && settings && settings->UseMsxmlReader()) {
    LogClient("***").Info(L"Switching to alernate xml reader method, msxml in-memory read fails");
    settings->SetAlternateXmlReader();
    ResetConnection(L"SetUseAlternateXmlReader");
    return false;
  }
  if (m_LoginToken.empty()) {
    // Nothing to log in with: the attempt cannot go on, and waiting for the login timer gains nothing.
    ResetConnection(L"empty login token");
    return true;
  }
  if (!IsLoginChannelSafe()) {
    // Neither the login nor the password may go out in clear text: the login timer ends the attempt.
    m_log.Error(L"Login refused: the connection to " + m_connection.GetCurrentHost() + L":" +
                std::to_wstring(m_connection.GetCurrentPort()) + L" is not encrypted");
    return true;
  }
  // A stored key allows the login request at once. Without one the password has to be exchanged
  // for a key first, and a failure to ask for it is reported as a wrong password.
  if (settings && !settings->GetAuthorizationKey().empty()) {
    SendLoginRequest();
  } else if (!SendReqAuthenticationUpgrade()) {
    if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) {
      scoreboard->NotifyPasswordIncorrect();
      scoreboard->RequestAgentDisconnect(L"!SendReqAuthenticationUpgrade()");
    }
    ResetConnection(L"abort");
  }
  return true;
}

bool ServerCtrl::SendLoginTokenRequest() {
  CTarvoMessage request(cl_req_login_token);
  request.SetPriority(0);
  request.Validate();
  // Set before the request is queued, since HandleLoginReply takes a token only in this state and
  // treats one in another state as out of turn.
  m_AuthenticationState = as_waitingForLoginToken;
  QueueMessage(request);
  return true;
}

// The switch is one for the whole process and stays as set until the next call.
void ServerCtrl::AllowPlainLoginForTests(bool allow) { s_plainLoginAllowed.store(allow); }

// Judges by the current port's number alone, not by the state of the socket. The test is repeated
// in each step that sends credentials, because OnAuthUpgrade reaches SendLoginRequest without
// passing OnLoginToken's check again.
bool ServerCtrl::IsLoginChannelSafe() {
  return IsTlsPort(m_connection.GetCurrentPort()) || s_plainLoginAllowed.load();
}

// Asks the server for an authorization key in return for the password. False means that nothing
// was queued: the settings or the password are missing, the channel is not encrypted or the
// message could not be formatted. OnLoginToken then ends the attempt.
bool ServerCtrl::SendReqAuthenticationUpgrade() {
  m_log.Info(L"Requesting auth key upgrade!");
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ServiceSettings();
  if (!settings || !configuration) return false;
  const std::wstring user = configuration->GetUsername();
  // The credentials are loaded before the client id and the password are read below; the request
  // needs both.
  settings->LoadCredentials(*configuration, m_connection.GetConfiguredHost(), user,
                            configuration->GetDisableEncryption());
  Assert(!settings->ClientID().empty(), "!rcid.empty()", __LINE__, "ServerCtrlLogin");
  const std::wstring password = configuration->GetPassword();
  if (password.empty() || !IsLoginChannelSafe()) return false;
  CTarvoMessage request;
  if (!Protocol::FormatReqAuthUpgradeMessage(request, password, settings->ClientID())) return false;
  QueueMessage(request);
  // Setting the state after queueing is enough when OnLoginToken calls this: the answer is read by
  // the same thread, which first has to return from here.
  m_AuthenticationState = as_waitingForUpgradeKey;
  return true;
}

// The key must be stored before SendLoginRequest runs, because that reads it back from the
// settings instead of taking it as an argument. The login then goes out with the token received
// before the upgrade.
void ServerCtrl::OnAuthUpgrade(const std::wstring& payload) {
  const std::wstring key = CParameterList(payload).GetString(L"key");
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ServiceSettings();
  // Storing the key removes the configuration's "password": it is not needed any more.
  if (settings && configuration) settings->SetAuthorizationKey(configuration->GetUsername(), key);
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetAgentKey(key);
  SendLoginRequest();
}

// Gathers the token, the key, the client id and the current host and port into one login message.
// The login timer is set and started only once the message is queued, so a false result leaves the
// timer untouched.
bool ServerCtrl::SendLoginRequest() {
  if (!IsRunning()) {
    m_log.Trace(L"ConnectionHandler::SendLoginRequest - control NOT running");
    return false;
  }
  if (!IsLoginChannelSafe()) return false;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ServiceSettings();
  // Any backup setting other than 0 makes the login a limited one, and the configuration is told
  // the same value as the server.
  const bool limited = m_backupSetting != 0;
  if (configuration) configuration->SetLimitedBackup(limited);
  LoginParameters login;
  login.loginToken = m_LoginToken;
  if (settings) {
    login.authorizationKey = settings->GetAuthorizationKey();
    login.clientId = settings->ClientID();
  }
  if (configuration) login.desktopName = configuration->GetDesktopName();
  login.limited = limited;
  login.serverHost = m_connection.GetCurrentHost();
  // A negative port becomes 0; cast as it is, -1 would turn into 4294967295.
  login.serverPort = static_cast<uint32_t>(std::max(m_connection.GetCurrentPort(), 0));
  CTarvoMessage request;
  Check(Protocol::FormatLogin5Message(request, login), "Protocol::FormatLogin5Message( M, s )", __LINE__,
        "ServerCtrlLogin");
  if (!QueueMessage(request)) {
    m_log.Trace(L"ConnectionHandler::SendLoginRequest - m_Queue.PostMessage FAILED");
    return false;
  }
  m_loginTimer.SetTimeout(kLoginTimeoutSeconds);
  m_loginTimer.Start();
  return true;
}

// Handles one message while the phase is ST_CONNECTING. A token or an upgrade key counts only in
// the state that waits for it; out of turn it leaves the switch by break and resets the
// connection. A false result, which only OnLoginToken gives, tells ReceiveMessages to read no
// further.
bool ServerCtrl::HandleLoginReply(CTarvoMessage& message) {
  const std::wstring payload = message.GetPayloadText();
  switch (message.GetType()) {
    case srv_ok:
      OnLoginAccepted(payload);
      // Must follow OnLoginAccepted, which fills m_account from the reply.
      m_dispatcher.DispatchLoggedIn(m_account);
      if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) settings->SetAgentDisabled(false);
      return true;
    case srv_error:
      OnLoginRefused(payload);
      return true;
    case srv_notify_login_delay:
      OnLoginDelay(payload);
      return true;
    case srv_login_token:
      if (m_AuthenticationState == as_waitingForLoginToken) return OnLoginToken(payload);
      break;
    case srv_auth_upgrade:
      if (m_AuthenticationState == as_waitingForUpgradeKey) {
        OnAuthUpgrade(payload);
        return true;
      }
      break;
    default:
      return true;  // nothing else belongs to the login: dropped
  }
  // An answer out of turn: the exchange cannot go on from it.
  ResetConnection(L"unexpected " + CProtocolHelper::GetMessageName(message.GetType()) + L" during login");
  return true;
}

// Turns an accepted login into an online session: it records the port and the account's limits,
// saves the client id, goes online and then reports storage. It runs on the thread that receives
// and sends, so its pause holds up both.
void ServerCtrl::OnLoginAccepted(const std::wstring& payload) {
  m_log.Trace(L"ST_CONNECTING - srv_ok " + payload);
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ServiceSettings();
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  Assert(!m_LoggedIn.load(), "!m_LoggedIn", __LINE__, "ServerCtrlLogin");
  m_LoggedIn.store(true);
  if (scoreboard) scoreboard->SetBackupSetting(m_backupSetting);
  ++m_loginCount;
  if (scoreboard) scoreboard->SetConnectionCount(static_cast<int>(m_loginCount));
  // Only a TLS port is remembered as working; after a login over another port the preferred port
  // is set back to -1.
  if (IsTlsPort(m_connection.GetCurrentPort())) {
    if (scoreboard) scoreboard->SetUsingSsl(true);
    m_connection.RememberWorkingPort();
  } else {
    if (scoreboard) scoreboard->SetUsingSsl(false);
    if (configuration) configuration->SetPreferredPort(-1);
  }
  if (settings) {
    settings->SetServerError(L"");
    // Noted before SaveClientID below, so that the comparison at the end can tell whether this
    // login changed the id.
    m_clientIdBeforeLogin = settings->ClientID();
  }
  CFeatureManager* features = g_FeatureManager();
  // The reply comes in two forms. XML fills the account, with its timeout, speeds and
  // capabilities; otherwise the second field between semicolons is the timeout, so "a;300" gives
  // "300" and m_account stays as it was.
  if (payload.rfind(L"<?xml", 0) == 0) {
    CLoginReplyParser(payload, m_account).Parse();
    if (settings) settings->SetServerTimeout(m_account.GetTimeout());
    if (CBandwidthController* bandwidth = CBandwidthController::Instance())
      bandwidth->SetAccountBandwidth(m_account.GetUploadSpeedKbps(), m_account.GetDownloadSpeedKbps());
    if (features) features->SetFromCapabilities(m_account);
  } else if (settings) {
    settings->SetServerTimeout(CStringTokenizer(payload, L";").GetToken(1));
  }
  if (settings && configuration) {
    SaveClientID(*settings, configuration->GetUsername());
    const std::wstring remoteName = m_account.GetRemoteName();
    if (!remoteName.empty()) configuration->SetDesktopName(remoteName);
  }
  // Without a feature manager sharing is switched off, not left as it was.
  if (m_loginHooks.enableSharing) m_loginHooks.enableSharing(features && features->IsEnabled(L'B'));
  m_connection.SetOnline();
  if (settings) settings->SetLogonTime(static_cast<int64_t>(time(nullptr)));
  SetOnlineStatus(CON_ONLINE);
  Sleep(kStorageInfoDelayMs);
  if (m_loginHooks.requestStorageInfo) m_loginHooks.requestStorageInfo();
  // Without settings there is nothing to compare, and the id counts as unchanged.
  const bool sameClientId = !settings || settings->ClientID() == m_clientIdBeforeLogin;
  // The handler gets the flag as it stood before this login, and only then is it set. Set earlier,
  // it would make the first report look like a repeated one.
  m_storageHandler->ReportAfterLogin(sameClientId, m_connection.m_SharesReported);
  m_connection.m_SharesReported = true;
}

// Takes the message id first and the text second, the other way round from SendError. True means
// queued, not yet sent.
bool ServerCtrl::SendOk(int32_t messageId, const std::wstring& text) {
  CTarvoMessage reply;
  Protocol::FormatOkMessage(reply, messageId, 2, text);
  return QueueMessage(reply);
}

// The journal entry is written before the reply is built, so the error stays on record even if
// queueing fails. The "ERR" log line, in contrast, appears only for a reply that was queued.
bool ServerCtrl::SendError(const std::wstring& text, int32_t messageId) {
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
    scoreboard->PostJournalItem(L"Protocol", L"cl_error(" + std::to_wstring(messageId) + L"): " + text);
  CTarvoMessage reply;
  Protocol::FormatErrorMessage(reply, messageId, 2, text);
  if (!QueueMessage(reply)) return false;
  LogClient("ERR").Info(L"-XXXX-> " + reply.Describe(true, true));
  return true;
}
