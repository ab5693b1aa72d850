// The service engine's sub-engine that owns the server session: the session controller and the worker
// thread "Comm" that runs it. Exactly one exists per process (the service engine's); the static
// operations act on it from any thread and do nothing (or refuse) while there is none.
//
//   CCommunicationsThread::StartCommThread();          // the thread connects and keeps the session
//   CCommunicationsThread::SendMessage(message);       // false until the server accepted the login
//   CCommunicationsThread::StopCommThread();           // waits for the thread's end
//
// The state (tsStopped -> tsStarting -> tsRunning -> tsStopping -> tsStopped) is mirrored into
// "enum.comm.active". Once RequestStop (the engine shutdown) ran, the link cannot be started again.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Core/CSMultiLockable.h"
#include "Core/RFThread.h"
#include "Core/engine/EngineForServices.h"

class CTarvoMessage;
class ServerCtrl;
class ShareReportLinks;

// What the "Comm" thread calls back on its owner.
class ICommThreadCallback {
 public:
  enum CommThreadState { tsStopped = 0, tsStarting = 1, tsRunning = 2, tsStopping = 3 };
  virtual ~ICommThreadCallback() = default;
  virtual void SetCommThreadState(const CommThreadState& state) = 0;
  virtual void OnCommThreadStart() = 0;
  virtual void OnCommThreadStop() = 0;
  // The milliseconds to wait before the next step.
  virtual DWORD OnCommThreadStep() = 0;
  virtual bool IsCommThreadStopRequested() = 0;
};

class CCommunicationsThread : public CTarvoEngineForServices, public ICommThreadCallback, public CSMultiLockable {
 public:
  explicit CCommunicationsThread(CServiceEngineBase* owner);
  // Asks the thread to stop, then ends it (5 s at most) and the session controller.
  ~CCommunicationsThread() override;

  void Start() override {}
  void OnShutdown() override { RequestStop(); }

  // Starts the link unless a stop was requested, it runs already, the previous run did not end within
  // 30 s, or an agent update is required (each logged under "CSE").
  static void StartCommThread();
  // Stops the link and waits for it.
  static void StopCommThread();
  // Posts "ReconnectRequest" on the global request queue: a stop and a start on its worker.
  static void ReconnectCommThread();
  // Sets the stop event (for the object's life) and asks the thread to end, without waiting.
  static void RequestStop();
  // Wakes the session after a resume of the machine.
  static void WakeUp();
  // The state is tsStarting or tsRunning.
  static bool IsCommRunning();
  // The share storage handed its share-info document over as this message (0: it was not taken): the
  // session awaits the server's answer to it (ShareReportLinks.cpp).
  static void SetPendingShareInfo(int32_t messageId);
  // Queues the message for the server; false while stopping, not running or not logged in (the last
  // logged as "<type name> sent while agent not logged in! ").
  static bool SendMessage(CTarvoMessage& message);
  // Ends the chunked sending of the file: true at once while stopping, not running or without a session
  // queue; otherwise whether the session's queue operator was sending it.
  static bool CancelFileTransfer(const std::wstring& fileName);
  // Waits up to 30 s for tsStopped; false on time-out.
  static bool WaitCommStopped();
  static std::wstring GetMessageName(int type);
  // Sets the bytes per socket write and per file chunk from the configuration (LoadSocketBlockSizes).
  static void LoadBlockSizes();
  // The servers' certificate thumbprints from "server_thumbprints" (";"-separated), at each start.
  static void LoadServerThumbprints();

  // The process's instance, or null.
  static CCommunicationsThread* Instance() { return m_pSingleton.load(); }
  CommThreadState GetCommThreadState();

 private:
  class MyThread : public RFThread {
   public:
    explicit MyThread(ICommThreadCallback* callback) : RFThread("Comm", nullptr), m_callback(callback) {}
    bool ThreadMain() override;

   private:
    ICommThreadCallback* m_callback;
  };
  friend class ReconnectRequest;

  void SetCommThreadState(const CommThreadState& state) override;
  void OnCommThreadStart() override;
  void OnCommThreadStop() override;
  DWORD OnCommThreadStep() override;
  bool IsCommThreadStopRequested() override;

  void DoStart();
  void DoStop();
  bool DoWaitStopped();
  bool DoSendMessage(CTarvoMessage& message);
  void HandleReconnectRequest();

  static std::atomic<CCommunicationsThread*> m_pSingleton;

  CSLockable m_stateLock;                     // guards the two fields below
  DWORD m_MyThreadId = 0;                     // the thread that started the link; 0 while stopped
  CommThreadState m_CommThreadState = tsStopped;
  EventObject m_stoppedEvent{true};           // signalled exactly while tsStopped
  EventObject m_stopEvent{true};              // set by RequestStop, never reset
  std::unique_ptr<ServerCtrl> m_serverCtrl;
  std::unique_ptr<ShareReportLinks> m_shareLinks;  // ties the controller's share reporting to the engines
  std::unique_ptr<MyThread> m_thread;
};
