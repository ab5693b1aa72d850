// CServerConnectionHandler is the socket side of the session controller: it chooses where the next
// connection attempt goes (host, port from the port list, proxy), makes and connects the CMySocket,
// writes packets through it and closes it, backs off when the port list is used up, follows redirects
// and cluster answers of the login, watches whether the network is alive and holds the connection
// phase that the controller steps through.
//
//   CServerConnectionHandler handler(&owner, nullptr);   // owner: the proxy record, the backup setting
//   handler.Init();
//   if (handler.CreateSocket() && handler.Connect()) handler.SetSocketConnecting();
//   ...
//   handler.SendPacket(packet);
//   handler.CloseSocket();
//   handler.Reset();
//
// Every call belongs to the communications thread, except IsConnected, which reads only the socket
// pointer and the socket's event and may be asked from any thread: the socket lock keeps the socket
// from being deleted under it. The timers carry their own locks. The handler is made before its thread
// runs: the thread that calls Init owns it from then on, and the operations that act check that they
// run there. HandOver gives it to the calling thread once its owner has ended (the controller's end).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Core/LogFile.h"
#include "Core/ThreadChecker.h"
#include "Core/TimeTool.h"
#include "protocol/ServerCtrlModule.h"

class CMySocket;

// The kinds of proxy of a network's settings.
enum ServerProxyType : int32_t {
  PROXY_TYPE_NONE = 0,
  PROXY_TYPE_SOCKS4 = 1,
  PROXY_TYPE_SOCKS4A = 2,
  PROXY_TYPE_SOCKS5 = 3,
  PROXY_TYPE_HTTP = 4,
  PROXY_TYPE_AUTOMATIC = 999,  // detected at each attempt
};

// The proxy of the current network, as the session controller holds it (from the network
// configuration or the configuration's "proxy_*" keys).
struct ServerProxyRecord {
  std::wstring host;
  int32_t port = 0;
  std::wstring user;
  std::wstring password;  // a secret: never logged
  bool requiresAuthentication = false;
  int32_t type = PROXY_TYPE_AUTOMATIC;
};

// What the handler reads of its owner on the communications thread, where the owner writes it.
class IServerConnectionOwner {
 public:
  virtual ~IServerConnectionOwner() = default;
  virtual const ServerProxyRecord& GetProxyRecord() = 0;
  // The effective backup setting of the current network: 0 full use, 1 limited, 2 do not use.
  virtual int GetEffectiveBackupSetting() = 0;
};

class CServerConnectionHandler : public IServerCtrlModule {
 public:
  // owner: borrowed, outlives the handler. context: kept, never used. Ends with Reset.
  CServerConnectionHandler(IServerConnectionOwner* owner, void* context);
  // Deletes a socket that is still there.
  ~CServerConnectionHandler() override;
  CServerConnectionHandler(const CServerConnectionHandler&) = delete;
  CServerConnectionHandler& operator=(const CServerConnectionHandler&) = delete;

  // The port list from "preferred_port" (or "AltPort"), the host from the settings, and "use_ssl":
  // false pins every attempt to port 1010 and sets the score "bool.using.ssl" false.
  void Init();
  // The calling thread becomes the owner; only for a thread that takes over after the owner ended.
  void HandOver() { m_thread.Detach(); }
  // Phase ST_IDLE, network alive false, no socket (CloseSocket normally deleted it; one still there is
  // deleted), the connect timer stopped; the host back to the configured host unless a redirect is pending.
  void Reset() override;
  // Nothing: the handler has no timer the controller must drive.
  void OnTimeElapsed() override {}

  // Prepares the next attempt: the next port of the list and the proxy, and a new socket set up for
  // that proxy. False when the list was used up: the handler entered the back-off (ST_WAITING) instead.
  // False also without a server host (none configured): nothing is looked up, the handler waits 300 s
  // and says so once ("No server host is configured: the agent does not connect").
  bool CreateSocket();
  // Connects the socket of CreateSocket to the current host and port (TLS on the TLS ports); blocks up
  // to the socket's time-out. False without a socket or when the connect failed.
  bool Connect();
  // Closes and deletes the socket; phase ST_IDLE. Nothing without a socket.
  void CloseSocket();
  bool HasSocket() const { return m_Socket != nullptr; }
  // Any thread: a socket is there and connected.
  bool IsConnected() const;
  // The socket of the present attempt (owned by the handler), or null.
  CMySocket* GetSocket() const { return m_Socket; }

  // Logs the bytes under "Sent" (written only at the Net log level) and writes them all. False without
  // a socket or when the socket fails.
  bool SendBytes(const void* data, uint32_t size);
  // One serialised packet: a buffer over the 14-byte header is checked (the "KV" marker; a file chunk's
  // size field equals the buffer's size), failed checks reported, and the packet sent anyway.
  bool SendPacket(const std::vector<uint8_t>& buffer);
  bool SendPacket(const uint8_t* bytes, size_t size);

  // The connect timer (10 s, started by Connect) was started and has expired.
  bool IsConnectTimedOut();
  // Network alive = whether some network connection is up; returns it.
  bool UpdateNetworkState();
  // True only when the network was down at the last check and is up now.
  bool CheckNetworkReturned();
  bool IsNetworkAlive() const { return m_NetworkAlive; }

  // Enters the back-off: the waiting timer runs for the seconds, phase ST_WAITING.
  void SetWaitingTime(int64_t seconds);
  // A non-empty reason enters the hold (phase ST_ON_HOLD, the 30 s hold timer started); an empty one
  // leaves it (ST_IDLE). The reason is published as "string.connection.on_hold_reason".
  void SetOnHoldReason(const std::wstring& reason);
  // After a successful login: the current port becomes "preferred_port" and heads the port list; the
  // back-off count starts again.
  void RememberWorkingPort();
  // The login answer "REDIRECT_LOGIN": the next attempt (one only) goes to the host, on the current port.
  void Redirect(const std::wstring& host);
  // The login answer "REDIRECT_LOGIN_CLUSTER": the XML's "domain" and "clientpoolhostname" are stored
  // as the cluster when both are there; the host is then taken from the settings again.
  void ApplyCluster(const std::wstring& text);
  // Current and configured host from the settings again.
  void ResetHost();
  std::wstring GetCurrentHost() const { return m_CurrentHost; }
  const std::wstring& GetConfiguredHost() const { return m_ConfiguredHost; }

  // The port list: preferred (0: the setting "preferred_port") first when it is 443, 4833 or 80, then
  // the others of the three in that order; "AltPort" alone when that value exists.
  void RebuildPortList(int32_t preferred);
  // The port at the index (-1 counts as 0). A proxy set by hand allows index 0 only, on 443. False at or
  // past the end of the list.
  bool SelectPort(int32_t index, int32_t& port);
  const std::vector<int32_t>& GetPortList() const { return m_PortsList; }

  // The port of the present or last attempt (-1 before any); the controller puts it into the login.
  int32_t GetCurrentPort() const { return m_CurrentPort; }
  // The position of the present attempt in the port list; -1 makes the next attempt start at the first.
  int32_t GetPortIndex() const { return m_PortIndex; }
  void SetPortIndex(int32_t index) { m_PortIndex = index; }
  // The number of back-offs since the last successful login (it lengthens the back-off).
  int32_t GetAttempts() const { return m_Attempts; }
  void SetAttempts(int32_t attempts) { m_Attempts = attempts; }

  // The proxy of the present attempt, as CreateSocket chose it.
  bool IsUsingProxy() const { return m_UsingProxy; }
  const std::wstring& GetProxyHost() const { return m_ProxyHost; }
  int32_t GetProxyPort() const { return m_ProxyPort; }
  // The proxy type in force for the present attempt (automatic detection resolves 999 when it can).
  int32_t GetProxyType() const { return m_ProxyType; }

  // Read and written by the session controller only.
  bool m_SharesReported = false;
  // The refusal wait: the controller sets its length and starts it (phase ST_REFUSED_WAIT).
  LockingTimeTool m_CloseWaitTimer;
  LockingTimeTool& GetWaitingTimer() { return m_WaitingTimer; }
  LockingTimeTool& GetHoldTimer() { return m_HoldTimer; }

  // The connection phases (values as ServerPhase of the session controller).
  void SetIdle() { m_Phase = kIdle; }
  bool IsIdle() const { return m_Phase == kIdle; }
  void SetSocketConnecting() { m_Phase = kSocketConnecting; }
  bool IsSocketConnecting() const { return m_Phase == kSocketConnecting; }
  void SetLoggingIn() { m_Phase = kConnecting; }
  bool IsLoggingIn() const { return m_Phase == kConnecting; }
  void SetOnline() { m_Phase = kConnected; }
  bool IsOnline() const { return m_Phase == kConnected; }
  void SetClosingWait() { m_Phase = kRefusedWait; }
  bool IsClosingWait() const { return m_Phase == kRefusedWait; }
  bool IsWaiting() const { return m_Phase == kWaiting; }
  bool IsOnHold() const { return m_Phase == kOnHold; }
  int GetPhase() const { return m_Phase; }

  // The back-off in seconds once the port list is used up: 10 with Active Directory; otherwise from the
  // server time-out T and the attempts, base = (T + T * attempts * 5 / 100) / 3 (at least 1, so a short
  // time-out from the server cannot divide by zero), and base + now mod base.
  static int64_t ComputeBackoff(int64_t serverTimeout, int32_t attempts, bool activeDirectory, int64_t now);

 private:
  enum { kIdle = 0, kSocketConnecting = 1, kConnecting = 2, kConnected = 3, kRefusedWait = 4, kWaiting = 5,
         kOnHold = 6 };

  // Chooses the proxy of the attempt from the owner's record (automatic: the proxy detector) and sets
  // it up on the socket.
  void SetUpProxy();
  // Puts the socket in place (null: none) and deletes the one there before.
  void ReplaceSocket(CMySocket* socket);

  LogClient m_log{"Com"};
  LogClient m_stateLog{"COM"};
  CThreadChecker m_thread;  // the communications thread, from Init on
  IServerConnectionOwner* m_Owner;  // borrowed
  void* m_Context;                  // kept, unused
  std::wstring m_ConfiguredHost;
  std::wstring m_CurrentHost;
  std::vector<int32_t> m_PortsList;
  int32_t m_CurrentPort = -1;
  int32_t m_PortIndex = -1;
  bool m_RotatePorts = true;
  bool m_UsingProxy = false;
  std::wstring m_ProxyHost;
  int32_t m_ProxyPort = 0;
  int32_t m_ProxyType = PROXY_TYPE_NONE;
  bool m_RedirectPending = false;
  bool m_NotConfiguredSaid = false;  // "No server host is configured" was logged since the last host
  LockingTimeTool m_WaitingTimer;
  int64_t m_ConnectTimeout = 10;
  LockingTimeTool m_ConnectTimer;
  LockingTimeTool m_HoldTimer;
  int32_t m_Attempts = 0;
  bool m_NetworkAlive = false;
  // Owned; none between connections. Written on the communications thread under m_SocketLock, which
  // IsConnected holds while it asks the socket.
  CMySocket* m_Socket = nullptr;
  mutable std::mutex m_SocketLock;
  std::atomic<int> m_Phase{kIdle};
};
