// Stands in for the TLS socket component of the server link: one TCP connection, TLS or plain, direct or
// through an HTTP CONNECT, SOCKS 4/4a or SOCKS 5 (RFC 1929) proxy, on OpenSSL over a non-blocking socket.
// As with the component, a class derives from TlsSocket and overrides the events, which are raised on
// the calling thread inside Connect, SendBytes, DoEvents and Disconnect. The server certificate is
// judged by OnServerCertificate alone: its accept flag decides, whatever the chain says.
//
//   class Link : public TlsSocket { int OnDataIn(const BYTE* data, int length) override; ... };
//   Link link;
//   link.SetTlsStartMode(TlsSocket::kTlsAutomatic);
//   if (link.Connect("server", 443) != 0) ...;      // GetLastErrorText() says why
//   while (link.SendBytes(data, n) == WSAEWOULDBLOCK) link.DoEvents();   // better: wait for OnReadyToSend
//
// One thread uses an object; IsConnected may be asked from any thread.
#pragma once

#include <memory>
#include <string>

#include "win_types.h"

// Results of TlsSocket's calls besides 0 (success) and the Windows Sockets codes (10035 would block,
// 10057 not connected, 10060 timed out, 10061 refused, 11001 unknown host, ...).
constexpr int TLSSOCKET_ERROR_HANDSHAKE = 301;    // the TLS handshake failed
constexpr int TLSSOCKET_ERROR_CERTIFICATE = 302;  // the server certificate was not accepted
constexpr int TLSSOCKET_ERROR_PROXY = 303;        // the proxy refused or did not speak its protocol
constexpr int TLSSOCKET_ERROR_PROXY_AUTH = 304;   // the proxy refused the credentials
#ifndef WSAEWOULDBLOCK
constexpr int WSAEWOULDBLOCK = 10035;
#endif

class TlsSocket {
 public:
  enum TlsStartMode { kTlsAutomatic = 0, kTlsNone = 3 };
  enum ProxyType { kProxyNone = 0, kProxyTunnel = 1, kProxySocks4 = 2, kProxySocks5 = 3 };

  TlsSocket();
  // Closes the connection without raising events (the deriving object is gone by then).
  virtual ~TlsSocket();
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;
  struct State;  // the connection's state, inside the layer

  void SetTlsStartMode(int mode);
  // Bounds Connect (resolving, proxy, handshake) and Disconnect; 60 s unless set.
  void SetTimeout(int seconds);
  // "name=value" sets a setting and answers ""; "name" answers its current value. Known settings:
  // "OutBufferSize" and "InBufferSize" (bytes; the granted size, as the kernel reports it halved).
  // Unknown names answer "" and set nothing.
  std::string Config(const std::string& text);

  // Proxy detection from the environment (https_proxy, then all_proxy: http://, socks4://, socks5://
  // with user:password@), used by Connect while on and no proxy type is set.
  void SetFirewallAutoDetect(bool on);
  void SetFirewallType(int type);
  void SetFirewallHost(const std::string& host);
  void SetFirewallPort(int port);
  void SetFirewallUser(const std::string& user);
  void SetFirewallPassword(const std::string& password);
  int GetFirewallType() const;
  std::string GetFirewallHost() const;
  int GetFirewallPort() const;
  std::string GetFirewallUser() const;

  // Connects (host as UTF-8), through the proxy and TLS as set, within the time-out. 0 on success
  // (OnConnected, then OnReadyToSend were raised); otherwise an error code, nothing left open.
  int Connect(const std::string& host, int port);
  // Closes the connection (OnDisconnected when it was open). 0.
  int Disconnect();
  // Hands the bytes over: 0 when all were taken (those the socket cannot take yet are kept and go
  // out with later calls), WSAEWOULDBLOCK (nothing taken) while earlier bytes still wait, after which
  // OnReadyToSend comes once they have gone; 10057 when not connected; another code when the
  // connection broke (OnDisconnected raised).
  int SendBytes(const BYTE* data, int length);
  // Raises the pending events: received bytes (OnDataIn), a peer that closed (OnDisconnected), the
  // socket ready to send again (OnReadyToSend). While sent bytes are still kept it first waits up to
  // 100 ms for the socket to take them, so a blocked sender pumping events does not spin. 0.
  int DoEvents();
  // Whether the last DoEvents stopped reading because IsReceiveFull said so, with bytes perhaps left.
  bool ReceiveHeldBack() const;
  // Waits up to the time for received bytes that DoEvents would raise; whether there are any.
  bool WaitForData(int milliseconds);
  bool IsConnected() const;
  // The text of the last failure.
  std::string GetLastErrorText() const;

 protected:
  virtual void OnConnected(int statusCode, const std::string& description);
  virtual void OnConnectionStatus(const std::string& event, int statusCode, const std::string& description);
  // The return value is not used.
  virtual int OnDataIn(const BYTE* data, int length);
  // Asked before each read of DoEvents: a receiver that keeps the bytes in a buffer of its own gives
  // room there (room set to at least 1), and the bytes are read into it in place and raised by
  // OnDataInPlace (how many came) instead of OnDataIn; null by default. The room stays the receiver's:
  // it must not move until OnDataInPlace.
  virtual BYTE* ReceiveRoom(int& room);
  virtual void OnDataInPlace(int length);
  // Asked before each read of DoEvents: while the receiver holds enough it reads no further, and the
  // bytes wait in the connection (which holds the peer's sending back). Never, by default.
  virtual bool IsReceiveFull() const;
  virtual void OnDisconnected(int statusCode, const std::string& description);
  virtual void OnError(int errorCode, const std::string& description);
  virtual void OnReadyToSend();
  // The certificate's DER bytes; status is "OK" when the chain verifies, else OpenSSL's reason.
  // accept starts as 0: the connection goes on only when it is set to non-zero.
  virtual void OnServerCertificate(const BYTE* der, int length, const std::string& subject,
                                   const std::string& issuer, const std::string& status, int& accept);

 private:
  friend struct TlsSocketEvents;
  std::unique_ptr<State> m_state;
};

// The SHA-1 thumbprint of a DER certificate as 40 lower-case hexadecimal digits; empty when the bytes
// are no certificate.
std::string TlsCertificateThumbprint(const BYTE* der, int length);
