// The session controller: one object, owned by the communications thread, that connects the agent to
// the server, logs it in, moves the session's messages, takes the session down and paces the
// reconnection, and reports the online status. Init, Step and Shutdown run on the "Comm" thread only:
//
//   ServerCtrl ctrl;
//   ctrl.Init();
//   while (keepRunning) ctrl.Step();   // connect, log in, then one connected pass per step
//   ctrl.Shutdown();
//
// It owns the protocol dispatcher, the connection handler (socket, host, port, phase, timers), the
// account record and the current network for its life, and the queue operator for one connected
// session. Other threads reach it through SetDisconnectRequest, SignalResume, IsRunning, IsLoggedIn,
// the queue operator's calls (SendToQueueOperator, CancelFileTransfer: under the queue lock, which
// guards the operator's creation and end) and the callbacks of the queue operator's threads. The thread
// that calls Init owns the controller until the next Init; Init, Step, Shutdown and the connected pass
// check that they run there. The destructor, after the thread ended, takes the controller over.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "Core/ByteBuffer.h"
#include "Core/CSLockable.h"
#include "Core/LogFile.h"
#include "Core/RFThread.h"
#include "Core/ThreadChecker.h"
#include "Core/TimeTool.h"
#include "protocol/network/BandwidthController.h"
#include "protocol/LoginReply.h"
#include "protocol/network/NetworkAdapterInfo.h"
#include "protocol/network/NetworkConfiguration.h"
#include "protocol/ProtocolDispatcher.h"
#include "protocol/ServerCallback.h"
#include "protocol/ServerConnectionHandler.h"

class CServerStorageHandler;
class CTarvoQueueOperator;

// The session phases (held by the connection handler).
enum ServerPhase {
  ST_IDLE = 0,
  ST_SOCKET_CONNECTING = 1,
  ST_CONNECTING = 2,
  ST_CONNECTED = 3,
  ST_REFUSED_WAIT = 4,
  ST_WAITING = 5,
  ST_ON_HOLD = 6,
};

// Where the controller streams file bodies: whether the socket is connected, and a write of bytes that
// returns once they are taken (false on a socket error). The connection handler by default.
class IServerConnection {
 public:
  virtual ~IServerConnection() = default;
  virtual bool IsConnected() = 0;
  virtual bool SendBytes(const void* bytes, uint32_t length) = 0;
};

// What the session's owner does once the server accepted the login, on the "Comm" thread: switch the
// share storage on or off (whether the account allows backup), and have the backup configuration ask
// for the storage information again. Either may be empty.
struct ServerLoginHooks {
  std::function<void(bool backupAllowed)> enableSharing;
  std::function<void()> requestStorageInfo;
};

class ServerCtrl : public IServerCallback, public IServerConnectionOwner, public IBandwidthNetworkSource {
 public:
  // The dispatcher gets the service families of the table (none: every server request is answered
  // "NOT_SUPPORTED"); the table is read here only.
  explicit ServerCtrl(const ServiceFamilyTable& families = {});
  // Online status 0, then the connection is reset ("ServerCtrl::DeInit()").
  ~ServerCtrl() override;
  ServerCtrl(const ServerCtrl&) = delete;
  ServerCtrl& operator=(const ServerCtrl&) = delete;

  // "Comm" thread: start running (online status 0, the credentials loaded, disconnect requests counted
  // from 0 again).
  void Init();
  // "Comm" thread: one step of the session: the phase step, then a connected pass while the socket is
  // connected, else a pause of 100 ms.
  void Step();
  // "Comm" thread: stop running, reset the connection ("Comm Stop") and end the queue operator.
  void Shutdown();

  // Any thread. Counts the request (the 100th since the last start asks for an agent restart) and
  // signals the disconnect event.
  void SetDisconnectRequest();
  // Any thread: the resume event, tested (and cleared) by the next step.
  void SignalResume();
  bool IsRunning() const override { return m_runningEvent.IsSet(); }
  // Whether the server accepted the login in this session.
  bool IsLoggedIn() const { return m_LoggedIn.load(); }
  int GetPhase() const { return m_connection.GetPhase(); }
  CServerConnectionHandler& GetConnectionHandler() { return m_connection; }
  CProtocolDispatcher& GetDispatcher() { return m_dispatcher; }
  CServerAccountInfo& GetAccountInfo() { return m_account; }

  // The server's login replies in phase ST_CONNECTING ("Comm" thread). The server refused the login
  // with "<code>[ <rest>]": sets the error text and ends the attempt by a wait, a reset or an abort as
  // the code says.
  void OnLoginRefused(const std::wstring& payload);
  // The server asks for more time ("<seconds>[;...]"): the login timer grows by the seconds; the 5th
  // delay of a session ends the attempt.
  void OnLoginDelay(const std::wstring& payload);
  // The login timer's time-out in seconds, and the seconds of the refusal wait in progress.
  int64_t GetLoginTimeout() { return m_loginTimer.GetTimeout(); }
  int64_t GetCloseWaitSeconds() const { return m_closeWaitSeconds; }

  // "Comm" thread. cl_req_login_token; the login token is awaited.
  bool SendLoginTokenRequest();
  // "Comm" thread. Asks the server for an authorization key with the account's password: false when none
  // is configured or the connection is not encrypted. The key of its answer is stored ("<request>...
  // <key>"), the password is then gone from the configuration, and the login request follows.
  bool SendReqAuthenticationUpgrade();
  // "Comm" thread. The server's login token ("<request>...<logintoken>"): the login follows when a key
  // is stored, else the key upgrade; without a password the attempt is aborted. False when the receiving
  // pass must end (the XML reader was switched and the connection reset).
  bool OnLoginToken(const std::wstring& payload);
  void OnAuthUpgrade(const std::wstring& payload);
  // "Comm" thread. The server accepted the login (the srv_ok's payload): the session goes online.
  void OnLoginAccepted(const std::wstring& payload);
  bool IsWaitingForUpgradeKey() const { return m_AuthenticationState == as_waitingForUpgradeKey; }
  // For tests only: the login and the key upgrade are sent over a connection without TLS as well. The
  // agent never sets it, so its credentials travel encrypted whatever "use_ssl" says.
  static void AllowPlainLoginForTests(bool allow);

  // Whether the data drive has room enough to connect (by default always).
  void SetDiskSpaceCheck(std::function<bool()> check) { m_hasEnoughDiskSpace = std::move(check); }
  void SetLoginHooks(ServerLoginHooks hooks) { m_loginHooks = std::move(hooks); }
  // The backup setting of the current network (0 full use, 1 limited, 2 do not use this connection);
  // metered makes it 1 for the session ("enum.backup.setting" left alone).
  void SetBackupSetting(int value, bool metered);
  int GetBackupSetting() const { return m_backupSetting; }
  // Why the session is on hold ("disk_space", "backup_dontuseConnection"), and how often the server was
  // owed a low-disk-space notice.
  const std::wstring& GetOnHoldReason() const { return m_onHoldReason; }
  int GetDiskSpaceNotices() const { return m_diskSpaceNotices; }
  // The web command that tells the service this agent is out of disk space, registered by the program
  // (the session does not reach the web API). Each notice runs it on the global request queue as the
  // request "NotifyServerDiskSpace"; none registered: the notice is only counted.
  static void SetDiskSpaceNotice(void (*notice)());

  // "Comm" thread, before every connection attempt: the adapter that routes to the server, its network
  // settings (or the configuration's) as the current network, and the backup setting they give.
  void CheckRoutingAdapter();
  // Whether a metered-connection warning awaits the user's answer.
  bool IsWirelessWarningPending() const { return m_wirelessWarningEvent.IsSet(); }
  // The user's answers to the metered-connection warning (user interface thread): back up in full on
  // this network (and reconnect), or limit the backup on it.
  void AcceptWirelessAdapter();
  void RejectWirelessAdapter();

  // Where file bodies are written (borrowed; null: the connection handler again).
  void SetConnection(IServerConnection* connection);
  // "Comm" thread. The packet, then the file's body from the start offset; the file is deleted after it
  // was sent when asked (kept at log level 5 and above). False when the packet has no header, cannot be
  // written or the body did not go out whole.
  bool SendMessageWithFile(const CByteBuffer& packet, const std::wstring& fileName, uint64_t& bytesSent,
                           bool deleteFile, uint64_t startOffset);
  // "Comm" thread. Streams the file from the start offset in blocks of up to 100 KB while the controller
  // runs and the socket stays connected. True when every byte went out (an offset equal to the size
  // sends nothing); false, with the bytes sent so far and the error text, when the file cannot be read
  // (also a read that gives nothing because the file became shorter), the write fails or the session
  // ends first.
  bool SendFileBody(const std::wstring& fileName, std::wstring& errorText, uint64_t& bytesSent,
                    uint64_t startOffset);
  // "Comm" thread. Takes every complete packet the socket collected and hands each message on: to the
  // login exchange while logging in, to the queue operator once online. True when one was taken.
  bool ReceiveMessages();
  // "Comm" thread. One pass while the socket is connected: a requested disconnect, receiving, then up
  // to a second of sending.
  void ConnectedPass();

  // Any thread: ends the chunked sending of the file in the session's queue operator. True without one;
  // otherwise whether one of its queues was sending the file.
  bool CancelFileTransfer(const std::wstring& fileName);

  // IServerCallback.
  bool OnTimer(RFThread* timerThread) override;
  // A message nothing else handled: offered to the dispatcher, else HandleServerMessage.
  bool OnServerMessage(CTarvoMessage& message) override;
  bool OnServerOk(CTarvoMessage& reply, const CMessageEnvelope& request) override;
  bool OnServerError(CTarvoMessage& reply, const CMessageEnvelope& request) override;
  void RequestDisconnect(const std::wstring& reason) override;
  LogClient& GetLog() override { return m_log; }
  bool IsSocketConnected() override { return m_connection.IsConnected(); }
  bool SendToQueueOperator(const CTarvoMessage& message) override;
  // "bool.idle" of the service's scoreboard (set by the interface's idle detector).
  bool IsUserIdle() const override;
  // Replies to a server message: cl_ok with the text; cl_error with the text, first journalled as
  // "cl_error(<id>): <text>" under "Protocol". False when the session cannot queue them.
  bool SendOk(int32_t messageId, const std::wstring& text) override;
  bool SendError(const std::wstring& text, int32_t messageId) override;

  // IServerConnectionOwner: the proxy of the current network and its effective backup setting.
  const ServerProxyRecord& GetProxyRecord() override { return m_proxy; }
  int GetEffectiveBackupSetting() override { return m_backupSetting; }
  // IBandwidthNetworkSource (any thread): the current network; false before the first routing check.
  bool GetCurrentNetwork(CBandwidthNetwork& network) override;

  // The share reporting (ServerStorageHandler.h), reset with every session.
  CServerStorageHandler& GetStorageHandler() { return *m_storageHandler; }
  // A server message that no registered handler took: the answers to share-info documents, the
  // server's request for a complete one, new account settings; any other type is answered with
  // cl_error "NOT_SUPPORTED". Returns true.
  bool HandleServerMessage(CTarvoMessage& message);
  // The account record of the message: features, account bandwidth, desktop name, the share storage
  // on or off (feature 'B'). Returns true.
  bool ApplyAccountSettings(CTarvoMessage& message);

 private:
  void SetRunning(bool running);
  void SetOnlineStatus(int status);
  void ResetConnection(const std::wstring& reason);
  void RefuseAndWait(int64_t seconds, const std::wstring& reason);
  void ProcessPhase();
  // Phase ST_WAITING for the seconds (after a start at boot or a resume of the machine).
  void WaitBeforeNextAttempt(int64_t seconds);
  void StepIdle();
  void StepSocketConnecting();
  void StepConnecting();
  // True (and the phase ST_ON_HOLD for 30 s) when the session must not connect now.
  bool CheckHold();
  void SetOnHoldReason(const std::wstring& reason);
  void NotifyServerDiskSpace();
  void StartQueueOperator();
  void StopQueueOperator();
  // A message received while logging in; false when the receiving pass must end.
  bool HandleLoginReply(CTarvoMessage& message);
  bool SendLoginRequest();
  // Queues the message on the session's queue operator; false without one.
  bool QueueMessage(const CTarvoMessage& message) { return SendToQueueOperator(message); }
  // Whether the credentials may go over the present connection (TLS, or a test that allows plain).
  bool IsLoginChannelSafe();
  // The current network from the general configuration's proxy, speed and speed boost.
  void LoadNetworkFromConfiguration();
  // Any thread: the id of the adapter that routes to the server (empty: none).
  std::wstring CurrentAdapterId();
  // Stores the backup setting in the network configuration's item of that adapter; false without one.
  bool StoreCurrentNetworkBackupSetting(int value);

  // How long the login answer is awaited.
  static constexpr int64_t kLoginTimeoutSeconds = 15;

  // Writes file bodies through the connection handler.
  class HandlerConnection : public IServerConnection {
   public:
    explicit HandlerConnection(CServerConnectionHandler& handler) : m_handler(handler) {}
    bool IsConnected() override { return m_handler.IsConnected(); }
    bool SendBytes(const void* bytes, uint32_t length) override { return m_handler.SendBytes(bytes, length); }

   private:
    CServerConnectionHandler& m_handler;
  };

  EventObject m_runningEvent{true};
  CServerAccountInfo m_account;
  CProtocolDispatcher m_dispatcher;
  CSLockable m_queueLock;                   // guards m_pQueue's creation and end
  CTarvoQueueOperator* m_pQueue = nullptr;  // owned (it deletes itself on OnDisconnect)
  LogClient m_log{"Com"};
  CThreadChecker m_thread;                  // the "Comm" thread, from Init on
  uint32_t m_loginDelayCount = 0;
  uint32_t m_loginCount = 0;
  EventObject m_disconnectEvent{true};
  EventObject m_diskSpaceNoticeEvent{true};
  EventObject m_wirelessWarningEvent{true};
  std::atomic<LONG> m_disconnectRequestCount{0};
  LockingTimeTool m_loginTimer;
  // Guards the three fields below: the "Comm" thread writes them under it (and reads them without it);
  // other threads read them under it.
  CSLockable m_networkLock;
  CNetworkConfigurationItem m_currentNetwork;
  bool m_hasCurrentNetwork = false;
  CNetworkAdapterInfo m_currentAdapter;
  bool m_registeredWithBandwidth = false;   // the bandwidth controller reads the current network here
  ServerProxyRecord m_proxy;                // "Comm" thread
  EventObject m_resumeEvent{false};
  std::atomic<bool> m_LoggedIn{false};
  std::atomic<int> m_onlineStatus{-1};      // the last status set, for its log line on a change
  CServerConnectionHandler m_connection{this, nullptr};
  HandlerConnection m_handlerConnection{m_connection};
  IServerConnection* m_bodyConnection = &m_handlerConnection;
  std::unique_ptr<CServerStorageHandler> m_storageHandler;
  enum { as_waitingForLoginToken = 0, as_waitingForUpgradeKey = 1 } m_AuthenticationState = as_waitingForLoginToken;
  std::wstring m_LoginToken;
  std::wstring m_clientIdBeforeLogin;       // the client id as the last login found it
  int64_t m_closeWaitSeconds = 0;
  std::function<bool()> m_hasEnoughDiskSpace = [] { return true; };
  ServerLoginHooks m_loginHooks;
  std::atomic<int> m_backupSetting{0};
  std::wstring m_onHoldReason;
  int m_diskSpaceNotices = 0;
};

// The process's controller (set by the constructor, cleared by the destructor); null while none.
extern std::atomic<ServerCtrl*> g_ServerCtrl;
