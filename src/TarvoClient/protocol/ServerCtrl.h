// The session controller: one object, owned by the communications thread, that keeps the agent's
// session with the server in its phases and reports the online status. Init, Step and Shutdown run on
// the "Comm" thread only:
//
//   ServerCtrl ctrl;
//   ctrl.Init();
//   while (keepRunning) ctrl.Step();
//   ctrl.Shutdown();
//
// Other threads reach it only through SetDisconnectRequest, SignalResume, IsRunning and IsLoggedIn.
// The connection module and the queue operator are not part of it yet, so no socket is ever made: a
// step waits (after a refusal, a resume or a start at boot), holds the session (low disk space, a
// network not to be used) or stays in ST_IDLE with the online status 0, and the session never logs in.
// The login replies are handled as they will arrive (OnLoginToken, OnAuthUpgrade, OnLoginRefused,
// OnLoginDelay), but nothing they would send can go out yet.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "Core/LogFile.h"
#include "Core/RFThread.h"
#include "Core/TimeTool.h"

// The session phases.
enum ServerPhase {
  ST_IDLE = 0,
  ST_SOCKET_CONNECTING = 1,
  ST_CONNECTING = 2,
  ST_CONNECTED = 3,
  ST_REFUSED_WAIT = 4,
  ST_WAITING = 5,
  ST_ON_HOLD = 6,
};

// What the controller needs of the connection module to stream bytes: whether the socket is connected,
// and a write of bytes that returns once they are taken (false on a socket error).
class IServerConnection {
 public:
  virtual ~IServerConnection() = default;
  virtual bool IsConnected() = 0;
  virtual bool SendBytes(const void* bytes, uint32_t length) = 0;
};

class ServerCtrl {
 public:
  ServerCtrl();
  // Online status 0, then the connection is reset ("ServerCtrl::DeInit()").
  ~ServerCtrl();
  ServerCtrl(const ServerCtrl&) = delete;
  ServerCtrl& operator=(const ServerCtrl&) = delete;

  // "Comm" thread: start running (online status 0, disconnect requests counted from 0 again).
  void Init();
  // "Comm" thread: one step of the session; sleeps 100 ms while not connected.
  void Step();
  // "Comm" thread: stop running and reset the connection ("Comm Stop").
  void Shutdown();

  // Any thread. Counts the request (the 100th since the last start asks for an agent restart) and
  // signals the disconnect event.
  void SetDisconnectRequest();
  // Any thread: the resume event, tested (and cleared) by the next step.
  void SignalResume();
  bool IsRunning() const { return m_runningEvent.IsSet(); }
  // Whether the server accepted the login in this session.
  bool IsLoggedIn() const { return m_LoggedIn.load(); }
  int GetPhase() const { return m_phase.load(); }

  // "Comm" thread, login exchange. The server refused the login with "<code>[ <rest>]": sets the
  // error text and ends the attempt by a wait, a reset or an abort as the code says.
  void OnLoginRefused(const std::wstring& payload);
  // The server asks for more time ("<seconds>[;...]"): the login timer grows by the seconds; the 5th
  // delay of a session ends the attempt.
  void OnLoginDelay(const std::wstring& payload);
  // The login timer's time-out in seconds, and the seconds of the refusal wait in progress.
  int64_t GetLoginTimeout() { return m_loginTimer.GetTimeout(); }
  int64_t GetCloseWaitSeconds() const { return m_closeWaitSeconds; }

  // "Comm" thread. Asks the server for an authorization key with the account's password (false when
  // none is configured), and stores the key of its answer ("<request>...<key>"): the password is then
  // gone from the configuration, and the login request follows.
  bool SendReqAuthenticationUpgrade();
  // "Comm" thread. The server's login token ("<request>...<logintoken>"): the login follows when a key
  // is stored, else the key upgrade; without a password the attempt is aborted. False when the receiving
  // pass must end (the XML reader was switched and the connection reset).
  bool OnLoginToken(const std::wstring& payload);
  void OnAuthUpgrade(const std::wstring& payload);
  bool IsWaitingForUpgradeKey() const { return m_AuthenticationState == as_waitingForUpgradeKey; }

  // Whether the data drive has room enough to connect (by default always).
  void SetDiskSpaceCheck(std::function<bool()> check) { m_hasEnoughDiskSpace = std::move(check); }
  // The backup setting of the current network (0 full use, 1 limited, 2 do not use this connection);
  // metered makes it 1 for the session ("enum.backup.setting" left alone).
  void SetBackupSetting(int value, bool metered);
  int GetBackupSetting() const { return m_backupSetting; }
  // Why the session is on hold ("disk_space", "backup_dontuseConnection"), and how often the server was
  // owed a low-disk-space notice.
  const std::wstring& GetOnHoldReason() const { return m_onHoldReason; }
  int GetDiskSpaceNotices() const { return m_diskSpaceNotices; }

  // The connection the file bodies are written to (borrowed; null: none, never connected).
  void SetConnection(IServerConnection* connection) { m_connection = connection; }
  // "Comm" thread. Streams the file from the start offset in blocks of up to 100 KB while the controller
  // runs and the socket stays connected. True when every byte went out (an offset equal to the size
  // sends nothing); false, with the bytes sent so far and the error text, when the file cannot be read
  // (also a read that gives nothing because the file became shorter), the write fails or the session
  // ends first.
  bool SendFileBody(const std::wstring& fileName, std::wstring& errorText, uint64_t& bytesSent,
                    uint64_t startOffset);

  // Replies to a server message: cl_ok with the text; cl_error with the text, first journalled as
  // "cl_error(<id>): <text>" under "Protocol". False when the session cannot queue them.
  bool SendOk(int32_t messageId, const std::wstring& text);
  bool SendError(const std::wstring& text, int32_t messageId);

 private:
  void SetRunning(bool running);
  void SetOnlineStatus(int status);
  void ResetConnection(const std::wstring& reason);
  void RefuseAndWait(int64_t seconds, const std::wstring& reason);
  void ProcessPhase();
  // True (and the phase ST_ON_HOLD for 30 s) when the session must not connect now.
  bool CheckHold();
  void SetOnHoldReason(const std::wstring& reason);
  void NotifyServerDiskSpace();
  // Phase ST_WAITING for the seconds before the next attempt.
  void SetWaitingTime(int64_t seconds);
  bool SendLoginRequest();

  EventObject m_runningEvent{true};
  LogClient m_log{"Com"};
  EventObject m_disconnectEvent{true};
  EventObject m_diskSpaceNoticeEvent{true};
  std::atomic<LONG> m_disconnectRequestCount{0};
  EventObject m_resumeEvent{false};
  std::atomic<bool> m_LoggedIn{false};
  std::atomic<int> m_phase{ST_IDLE};
  uint32_t m_loginDelayCount = 0;
  LockingTimeTool m_loginTimer;
  int64_t m_closeWaitSeconds = 0;
  TimeTool m_closeWaitTimer;
  std::function<bool()> m_hasEnoughDiskSpace = [] { return true; };
  int m_backupSetting = 0;
  std::wstring m_onHoldReason;
  TimeTool m_holdTimer;
  TimeTool m_waitingTimer;
  int m_diskSpaceNotices = 0;
  IServerConnection* m_connection = nullptr;
  std::wstring m_LoginToken;
  enum { as_waitingForLoginToken = 0, as_waitingForUpgradeKey = 1 } m_AuthenticationState = as_waitingForLoginToken;
};

// The process's controller (set by the constructor, cleared by the destructor); null while none.
extern std::atomic<ServerCtrl*> g_ServerCtrl;
