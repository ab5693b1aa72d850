// CPingServices: the service family "ping". While the session runs it sends ping_request with a short
// status text (client id, directory flag, service flag, free megabytes, ping and share-report intervals,
// idle seconds, upload speed), takes the server's ping_response, and asks the session to reconnect when
// a ping stays unanswered for 300 seconds:
//
//   RID=417;TG=0;AD=0;SVC=1;FREE_MB=20480;COM_PING=300;COM_SHR=-1;IDLE=-1;SPD=50;
//
// A ping goes out at the first poll after a disconnection, then once the last one is answered and the
// interval expired, the static part of the text changed, the idle state changed or a setting changed.
// The flags are atomics and the timers locking timers, so every thread may touch them; the last sent
// ping is guarded by the family's lock (the timer thread writes it, the login empties it).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Core/CSLockable.h"
#include "Core/TimeTool.h"
#include "config/Settings.h"
#include "protocol/ProtocolHandlerBase.h"

struct PingStatus {
  std::string staticText;
  std::string dynamicText;
  bool mustSend = false;
  int32_t idleSeconds = -1;
};

class CPingServices : public CProtocolHandlerBase, public SettingsChangeNotification {
 public:
  explicit CPingServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  ~CPingServices() override;
  void RegisterHandlers() override;

  void OnStart() override;
  void OnStop() override;
  void OnDisconnected() override;
  void OnLoggedIn(const CServerAccountInfo& account) override;
  void OnTimer() override;
  void OnEnterIdle() override;
  void OnExitIdle() override;
  void OnSettingChanged(const std::wstring& typeName) override;

  // The server's ping interval ("ping-interval" of srv_notify_comm_config): "ping_time_override" wins
  // unless it is -1; below 1 it is ignored. The running interval is not restarted.
  void SetPingInterval(int seconds);
  void OnPingResponse(const CTarvoMessage& message);

  // The program level says how to tell whether the service role runs as the Windows service (no client
  // engine in this process: SVC=1) or inside the interactive agent (SVC=0). None registered: SVC=1.
  static void SetWindowsServiceCheck(bool (*check)());

  PingStatus BuildPingStatus();
  std::string BuildStaticStatus();
  std::string BuildDynamicStatus(int32_t& idleSeconds);
  // For tests: the free bytes of a volume (empty: the system's figure of CFileServices::GetFreeDiskSpace).
  void SetFreeSpaceSourceForTests(std::function<uint64_t(const std::wstring&)> source);
  // No answer within this many seconds from the send asks the session to reconnect.
  static constexpr int64_t kResponseTimeoutSeconds = 300;

 private:
  class c_m_ResponseHandler : public IProtocolHandler {
   public:
    explicit c_m_ResponseHandler(CPingServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override;

   private:
    CPingServices* m_pFamily;
  };

  void CheckPing();
  void SendPingRequest(const PingStatus& status);
  void StartPingInterval(int seconds);
  // The interval after "ping_time_override" (unless -1).
  static int WithOverride(int seconds);

  c_m_ResponseHandler m_response{this};
  CSLockable m_lock;                // guards m_lastSent
  PingStatus m_lastSent;            // under m_lock
  int64_t m_idleStart = 0;          // timer thread
  uint64_t m_lastFreeMegabytes = 0; // timer thread
  std::function<uint64_t(const std::wstring&)> m_freeSpace;
  std::atomic<bool> m_idle{false};
  std::atomic<bool> m_idleChanged{false};
  std::atomic<bool> m_sendNow{false};
  std::atomic<bool> m_pingSent{false};
  std::atomic<bool> m_awaitingResponse{false};
  std::atomic<int64_t> m_responseTimeout{kResponseTimeoutSeconds};
  LockingTimeTool m_pollTimer;
  LockingTimeTool m_intervalTimer;
  LockingTimeTool m_responseTimer;
  static std::atomic<bool (*)()> s_windowsServiceCheck;
};
