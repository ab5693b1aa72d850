// CMyFTP sends one diagnostic archive to the crash-log server over plain FTP: Connect logs on (trying
// four ways: passive or active data connections, with or without the environment's proxy), Upload makes
// the remote folders level by level and sends the file, Logoff ends the session. Progress and errors go
// to the log under "FTP" only; callers learn whether the logon succeeded. Made on the stack of one
// upload and used by one thread.
//
//   CMyFTP ftp;
//   if (ftp.Connect(server.host, server.user, server.password, server.port)) {
//     ftp.Upload(localArchive, FtpUploadTarget{CrashLogFolders(), L"label_123.zip"});
//     ftp.Logoff();  // IFtpClient's
//   }
#pragma once

#include <string>
#include <vector>

#include "Core/RFThread.h"
#include "win_ftp.h"

// Where an upload goes: the remote folders from the top down and the file name; the remote path is
// "/" + folder 1 + "/" + folder 2 ... + "/" + file name.
struct FtpUploadTarget {
  std::vector<std::wstring> folders;
  std::wstring fileName;
};

class CMyFTP : public IFtpClient {
 public:
  CMyFTP();
  ~CMyFTP() override;

  // ConnectAttempt in the modes 3, 2, 1, 0 (bit 0 passive, bit 1 proxy detection); true at the first
  // that logs on. Each attempt ends with a pause of 5 seconds, so a failed Connect takes 20 seconds.
  bool Connect(const std::wstring& host, const std::wstring& user, const std::wstring& password,
               WORD port = FTP_DEFAULT_PORT);
  // One logon in the mode; true when the connection reported status 0 by the end of the pause.
  bool ConnectAttempt(const std::wstring& host, const std::wstring& user, const std::wstring& password, int mode,
                      WORD port = FTP_DEFAULT_PORT);
  // For tests: the pause after each attempt (5,000 ms); the one before.
  static DWORD SetAttemptPauseForTests(DWORD milliseconds);
  // Makes each folder level (a failure, such as one that exists, is not examined) and uploads the
  // file. Errors are logged ("Error reported: "); true when the file went through, so that a caller
  // keeps what did not reach the server.
  bool Upload(const std::wstring& localFile, const FtpUploadTarget& target);

 protected:
  void OnConnectionStatus(const std::wstring& event, int statusCode, const std::wstring& description) override;
  void OnEndTransfer() override;
  void OnError(DWORD errorCode, const std::wstring& description) override;
  void OnProtocolTrail(Direction direction, const std::wstring& line) override;
  void OnStartTransfer() override;
  void OnTransfer(int64_t bytes, int percentDone) override;

 private:
  EventObject m_connected{true};  // set by a connection status of 0
};
