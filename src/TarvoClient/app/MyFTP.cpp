/*
 * Tries the logon modes in turn until one connects, then builds the remote path and sends the
 * file. The base class reports back through the On... methods: a connection status of 0 sets
 * m_connected, which ConnectAttempt clears before Logon and reads after its pause. The other
 * callbacks only write to the log.
 */
#include "app/MyFTP.h"

#include <atomic>

#include "Core/LogFile.h"
#include "windows.h"

namespace {

// The pause after each logon attempt (5 s; tests shorten it).
std::atomic<DWORD> g_attemptPauseMs{5000};

// Whether the log's threshold is 5 or 6, where the connection and the protocol are traced.
bool TracingFtp() {
  LogFile* sink = g_LogFile();
  return sink && (sink->GetLevel() == 5 || sink->GetLevel() == 6);
}

}  // namespace

CMyFTP::CMyFTP() = default;

CMyFTP::~CMyFTP() = default;

DWORD CMyFTP::SetAttemptPauseForTests(DWORD milliseconds) { return g_attemptPauseMs.exchange(milliseconds); }

bool CMyFTP::Connect(const std::wstring& host, const std::wstring& user, const std::wstring& password, WORD port) {
  // Mode 3 is passive with proxy detection, 2 active with it, 1 passive without it and 0 active
  // without it.
  for (int mode : {3, 2, 1, 0}) {
    if (ConnectAttempt(host, user, password, mode, port)) return true;
  }
  return false;
}

bool CMyFTP::ConnectAttempt(const std::wstring& host, const std::wstring& user, const std::wstring& password,
                            int mode, WORD port) {
  SetPassive((mode & 1) != 0);
  SetFirewallAutoDetect((mode & 2) != 0);
  SetTls(Tls::None);
  // Cleared before Logon, or a status 0 from an earlier attempt would count as success for this
  // one.
  m_connected.Reset();
  Logon(host, port, user, password);
  // The whole pause runs even after an early success, and the result is read only afterwards.
  Sleep(g_attemptPauseMs.load());
  return m_connected.IsSet();
}

bool CMyFTP::Upload(const std::wstring& localFile, const FtpUploadTarget& target) {
  std::wstring path;
  // Folders "a", "" and "b" make "/a" and then "/a/b", parents before children; the file x.zip
  // goes to "/a/b/x.zip".
  for (const std::wstring& folder : target.folders) {
    if (folder.empty()) continue;  // an empty level (a brand without a product name) makes no "//"
    path += L"/" + folder;
    MakeDirectory(path);
  }
  return IFtpClient::Upload(localFile, path + L"/" + target.fileName) == ERROR_SUCCESS;
}

void CMyFTP::OnConnectionStatus(const std::wstring& event, int statusCode, const std::wstring& description) {
  if (statusCode == 0) m_connected.Set();
  if (TracingFtp()) LogClient(L"FTP").Exception(event + L" " + description);
}

void CMyFTP::OnEndTransfer() {
  if (LogLevelEnabled(3)) LogClient(L"FTP").Info(L"upload completed...");
}

void CMyFTP::OnError(DWORD, const std::wstring& description) {
  if (LogLevelEnabled(3)) LogClient(L"FTP").Info(L"Error reported: " + description);
}

void CMyFTP::OnProtocolTrail(Direction, const std::wstring& line) {
  // The layer has already replaced the argument of PASS.
  if (TracingFtp()) LogClient(L"FTP").Exception(line);
}

void CMyFTP::OnStartTransfer() {
  if (LogLevelEnabled(3)) LogClient(L"FTP").Info(L"upload starting...");
}

void CMyFTP::OnTransfer(int64_t, int percentDone) {
  if (LogLevelEnabled(3)) LogClient(L"FTP").Info(L"Uploading crash package...." + std::to_wstring(percentDone) + L"%");
}
