// Stands in for the FTP component of the platform's TLS kit, over libcurl: one logon to a server,
// directories made, binary uploads and the logoff, with the component's events raised on the calling
// thread while the call that causes them runs. A system class derives from IFtpClient and overrides
// the events it handles. Differences: the connection is libcurl's (reused between the calls of one
// logon); proxy detection takes the proxy from the environment ("ftp_proxy", "all_proxy", "no_proxy").
//
//   class Upload : public IFtpClient { void OnError(DWORD, const std::wstring& text) override; };
//   Upload ftp;  ftp.SetPassive(true);
//   if (ftp.Logon(L"host", 21, L"user", L"secret") == 0) { ftp.MakeDirectory(L"/a"); ftp.Upload(L"C:\\f", L"/a/f"); }
//   ftp.Logoff();
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "win_types.h"

// The default control port.
constexpr WORD FTP_DEFAULT_PORT = 21;

class IFtpClient {
 public:
  enum class Tls { None, Explicit };
  enum Direction { kClient = 1, kServer = 2 };  // who sent a protocol-trail line

  IFtpClient();
  virtual ~IFtpClient();
  IFtpClient(const IFtpClient&) = delete;
  IFtpClient& operator=(const IFtpClient&) = delete;

  // Settings for the next Logon. Passive data connections (default) or active ones (the server
  // connects back to this host); proxy detection (default off) uses the environment's FTP proxy, off
  // connects directly; TLS none (default) or explicit ("AUTH TLS", the certificate checked as HTTPS is).
  void SetPassive(bool passive);
  void SetFirewallAutoDetect(bool detect);
  void SetTls(Tls tls);

  // Connects and logs on. No account is sent (libcurl 7.88 leaks the account text of every logon), so a
  // server that asks for one (332) refuses the logon. Returns
  // ERROR_SUCCESS after raising OnConnectionStatus with status 0, or an error code after raising
  // OnError: a WinINet code for the transport (12007 name, 12029 connect, 12002 time-out, 12157 TLS),
  // the server's reply code (530) for a refused logon. A logon already open is closed first.
  DWORD Logon(const std::wstring& host, WORD port, const std::wstring& user, const std::wstring& password);
  // Makes one remote directory ("/a/b": only "b", in "/a"). ERROR_SUCCESS, or the server's reply code
  // (550 for one that exists) after OnError. A path holding a line break is refused with 123.
  DWORD MakeDirectory(const std::wstring& remotePath);
  // Sends the local file (a Windows path) in binary mode to the remote path, replacing a file there:
  // OnStartTransfer, OnTransfer as bytes go, OnEndTransfer. ERROR_SUCCESS, or the local file's error or
  // the server's reply code after OnError.
  DWORD Upload(const std::wstring& localPath, const std::wstring& remotePath);
  // Sends QUIT and closes the connection; nothing when not logged on.
  void Logoff();

  // Events. OnConnectionStatus: "Connected" with 0 after a logon, "Disconnected" with the error code
  // after a failed one and with 0 after a logoff.
  // OnProtocolTrail: every command and reply line, with the argument of PASS replaced by "********".
  // OnTransfer: bytes sent so far and the percent done (0-100) of the upload.
  virtual void OnConnectionStatus(const std::wstring& event, int statusCode, const std::wstring& description);
  virtual void OnStartTransfer();
  virtual void OnTransfer(int64_t bytes, int percentDone);
  virtual void OnEndTransfer();
  virtual void OnError(DWORD errorCode, const std::wstring& description);
  virtual void OnProtocolTrail(Direction direction, const std::wstring& line);

  struct Connection;  // the layer's state of one logon

 private:
  std::unique_ptr<Connection> m_connection;
  bool m_passive = true;
  bool m_detectProxy = false;
  Tls m_tls = Tls::None;
};
