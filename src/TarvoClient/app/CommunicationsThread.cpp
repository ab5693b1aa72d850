/*
 * Runs the server session on one worker thread and keeps its life as a state that other threads
 * can query and wait for. The static entry points that act on the link look up the process's
 * instance; starts, stops and reconnects then go through DoStart and DoStop, which take the
 * object's lock around the thread's start and end. The thread calls back into OnCommThreadStart,
 * OnCommThreadStep and OnCommThreadStop, which drive ServerCtrl. SetCommThreadState changes the
 * state together with the stopped event, the starter's thread id and the scoreboard.
 */
#include "app/CommunicationsThread.h"

#include <list>
#include <vector>

#include "Core/Check.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "Core/LogFile.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "app/OperatingEnvironment.h"
#include "app/ShareReportLinks.h"
#include "FileSystem/share/ShareStorage.h"
#include "app/SystemServices.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"
#include "protocol/MySocket.h"
#include "protocol/ProtocolHelper.h"
#include "protocol/network/ProxyDetector.h"
#include "protocol/ServerCtrl.h"
#include "services/PingServices.h"
#include "services/ServiceFamilies.h"
#include "protocol/ServerOutlet.h"
#include "protocol/TarvoMessage.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

std::atomic<CCommunicationsThread*> CCommunicationsThread::m_pSingleton{nullptr};

namespace {

constexpr DWORD kStopWaitMs = 30000;

// The way to the server for the parts below the engines (ServerOutlet.h): their messages take the
// same path as the engines' own, so they too are refused until the server accepted the login.
class CommThreadOutlet : public IServerOutlet {
 public:
  // The interface hands over a const message but the engines' path takes a mutable one, so a copy
  // is sent and the caller's message stays as it was.
  bool SendMessage(const CTarvoMessage& message) override {
    CTarvoMessage copy(message);
    return CCommunicationsThread::SendMessage(copy);
  }
  void SetPendingShareInfo(int32_t messageId) override { CCommunicationsThread::SetPendingShareInfo(messageId); }
  bool CancelFileTransfer(const std::wstring& fileName) override {
    return CCommunicationsThread::CancelFileTransfer(fileName);
  }
};
// Has no state and lives as long as the process, so the pointer given to SetServerOutlet does not
// depend on the life of the engine object.
CommThreadOutlet g_commOutlet;
constexpr DWORD kStartWaitMs = 500;

LogClient& EngineLog() {
  static LogClient log("CSE");
  return log;
}

const wchar_t* StateLine(int state) {
  switch (state) {
    case ICommThreadCallback::tsStopped: return L"**** STOPPED COMM ****";
    case ICommThreadCallback::tsStarting: return L"**** STARTING COMM ****";
    case ICommThreadCallback::tsRunning: return L"**** RUNNING COMM ****";
    case ICommThreadCallback::tsStopping: return L"**** STOPPING COMM ****";
    default: return L"**** ????? ****";
  }
}

}  // namespace

// Runs the reconnection on the global queue's worker, so that the caller does not wait for the stop.
class ReconnectRequest : public IRequest {
 public:
  // The instance is looked up when the request runs, not when it is posted: the engine may be gone
  // by then, and the request does nothing.
  void Execute(HANDLE) override {
    if (CCommunicationsThread* comm = CCommunicationsThread::Instance()) comm->HandleReconnectRequest();
  }
  const char* GetName() override { return "ReconnectRequest"; }
};

CCommunicationsThread::CCommunicationsThread(CServiceEngineBase* owner)
    : CTarvoEngineForServices(owner, L"CCommunicationsThread"),
      m_serverCtrl(std::make_unique<ServerCtrl>(ServiceFamilies())),
      m_thread(std::make_unique<MyThread>(this)) {
  m_serverCtrl->SetDiskSpaceCheck(HasEnoughDiskSpace);
  // The pings tell the server whether the service role runs as the Windows service.
  CPingServices::SetWindowsServiceCheck([] { return g_ClientEngine() == nullptr; });
  ServerLoginHooks hooks;
  // Both hooks fetch their target at the time of the call, so a storage or backup configuration
  // that does not exist then is skipped.
  hooks.enableSharing = [](bool backupAllowed) {
    if (ShareStorage* storage = ShareStorage::Instance()) storage->Enable(backupAllowed);
  };
  hooks.requestStorageInfo = [] {
    if (CTarvoBackupConfiguration* backup = g_ServiceBackupConfiguration()) backup->RequestStorageInfo(true);
  };
  m_serverCtrl->SetLoginHooks(std::move(hooks));
  m_shareLinks = std::make_unique<ShareReportLinks>(*m_serverCtrl);
  // Registers this object only if no other is registered; an existing registration is left in
  // place and the Check reports it.
  CCommunicationsThread* previous = nullptr;
  Check(m_pSingleton.compare_exchange_strong(previous, this), "m_pSingleton == NULL", __LINE__,
        "CommunicationsThread");
  // No thread has run yet, which counts as stopped. Without this the first DoStart would wait the
  // full 30 s and give up.
  m_stoppedEvent.Set();
  SetServerOutlet(&g_commOutlet);
}

CCommunicationsThread::~CCommunicationsThread() {
  m_thread->RequestStop();
  CancelProxyDetection();  // a proxy script the thread runs must not hold its stop
  m_thread->StopThread();  // the thread ends (5 s at most) while the object it calls back is whole
  m_thread.reset();
  // The share links were built on a reference to the controller, so they go first. Both go after
  // the thread, whose callbacks use the controller.
  m_shareLinks.reset();
  m_serverCtrl.reset();
  CCommunicationsThread* self = this;
  // Only the registered object clears the pointer and the outlet; another one leaves them alone.
  if (m_pSingleton.compare_exchange_strong(self, nullptr)) SetServerOutlet(nullptr);
}

CCommunicationsThread::CommThreadState CCommunicationsThread::GetCommThreadState() {
  CSLockGuard guard(m_stateLock);
  return m_CommThreadState;
}

// ---- Static entry points: act on the process's instance.

void CCommunicationsThread::StartCommThread() {
  if (CCommunicationsThread* comm = Instance()) comm->DoStart();
}

void CCommunicationsThread::StopCommThread() {
  if (CCommunicationsThread* comm = Instance()) comm->DoStop();
}

void CCommunicationsThread::ReconnectCommThread() { PostGlobalRequest(new ReconnectRequest()); }

void CCommunicationsThread::RequestStop() {
  if (CCommunicationsThread* comm = Instance()) {
    comm->m_stopEvent.Set();
    comm->m_thread->RequestStop();
    CancelProxyDetection();
  }
}

void CCommunicationsThread::WakeUp() {
  if (CCommunicationsThread* comm = Instance()) comm->m_serverCtrl->SignalResume();
}

bool CCommunicationsThread::IsCommRunning() {
  CCommunicationsThread* comm = Instance();
  if (!comm) return false;
  const CommThreadState state = comm->GetCommThreadState();
  return state == tsStarting || state == tsRunning;
}

bool CCommunicationsThread::SendMessage(CTarvoMessage& message) {
  CCommunicationsThread* comm = Instance();
  return comm && comm->DoSendMessage(message);
}

bool CCommunicationsThread::CancelFileTransfer(const std::wstring& fileName) {
  CCommunicationsThread* comm = Instance();
  if (!comm || comm->IsCommThreadStopRequested() || !IsCommRunning()) return true;
  return comm->m_serverCtrl->CancelFileTransfer(fileName);
}

bool CCommunicationsThread::WaitCommStopped() {
  CCommunicationsThread* comm = Instance();
  return !comm || comm->DoWaitStopped();
}

void CCommunicationsThread::LoadBlockSizes() { LoadSocketBlockSizes(); }

void CCommunicationsThread::LoadServerThumbprints() {
  CClientConfiguration* configuration = g_Settings();
  if (!configuration) return;
  std::list<std::wstring> pieces;
  // Blank pieces are dropped: " a1 ;; b2" gives "a1" and "b2". The new list is passed on even when
  // it is empty, whereas without a configuration the method returns early and sets nothing.
  SplitString(configuration->GetServerThumbprints(), L";", pieces);
  std::vector<std::string> thumbprints;
  for (const std::wstring& piece : pieces) {
    const std::wstring thumbprint = TrimWhiteSpace(piece);
    if (!thumbprint.empty()) thumbprints.push_back(_W2S(thumbprint));
  }
  CMySocket::SetExpectedThumbprints(thumbprints);
}

std::wstring CCommunicationsThread::GetMessageName(int type) { return CProtocolHelper::GetMessageName(type); }

// ---- The work.

void CCommunicationsThread::DoStart() {
  EngineLog().Info(L"StartCommThread");
  // Held to the end, so that two starts cannot both pass the state check below and a stop cannot
  // end the thread halfway through a start.
  CSMultiLockGuard guard(*this);
  if (IsCommThreadStopRequested()) {
    EngineLog().Info(L"StartCommThread aborted -- shutdown");
    return;
  }
  const CommThreadState state = GetCommThreadState();
  if (state == tsStarting || state == tsRunning) {
    EngineLog().Info(L"StartCommThread aborted -- comm thread running");
    return;
  }
  // The state is tsStopped or tsStopping here. A run that is still ending gets up to 30 s, with
  // the lock held; after a complete stop the wait returns at once.
  if (!DoWaitStopped()) {
    Check(false, "FALSE", __LINE__, "CommunicationsThread");
    EngineLog().Info(L"StartCommThread aborted -- waitForShutdown failed");
    return;
  }
  CTarvoScoreboard* scoreboard = Scoreboard();
  if (scoreboard && scoreboard->IsUpdateRequired()) {
    EngineLog().Info(L"StartCommThread aborted -- AGENT UPDATE REQUIRED");
    return;
  }
  Check(g_IsService(), "g_IsService()", __LINE__, "CommunicationsThread");
  {
    CSLockGuard stateGuard(m_stateLock);
    Check(m_MyThreadId == 0, "m_MyThreadId.get() == 0", __LINE__, "CommunicationsThread");
  }
  LoadBlockSizes();
  LoadServerThumbprints();
  // Must come before the thread starts: set afterwards, it could overwrite the tsRunning that the
  // new thread has already reported. It also resets the stopped event, so a stop from here on
  // waits for this run.
  SetCommThreadState(tsStarting);
  m_thread->WaitStartThread(kStartWaitMs);
}

void CCommunicationsThread::DoStop() {
  EngineLog().Info(L"StopCommThread");
  CancelProxyDetection();
  {
    CSMultiLockGuard guard(*this);
    m_thread->StopThread();
  }
  // Waits after the lock is released. On a link that was never started the event is already set,
  // so the wait does not block.
  if (!DoWaitStopped()) Check(false, "WaitCommStopped()", __LINE__, "CommunicationsThread");
  Check(GetCommThreadState() == tsStopped, "m_CommThreadState.get() == tsStopped", __LINE__, "CommunicationsThread");
}

bool CCommunicationsThread::DoWaitStopped() {
  if (!m_stoppedEvent.Wait(kStopWaitMs)) {
    Check(false, "FALSE", __LINE__, "CommunicationsThread");
    return false;
  }
  Check(GetCommThreadState() == tsStopped, "m_CommThreadState.get() == ICommThreadCallback::tsStopped", __LINE__,
        "CommunicationsThread");
  return true;
}

void CCommunicationsThread::HandleReconnectRequest() {
  EngineLog().Info(L"Handling Reconnect Request");
  // DoStop does not report a time-out, hence the second wait. After RequestStop the start is
  // refused, so a reconnect then just leaves the link stopped.
  DoStop();
  if (!DoWaitStopped()) Check(false, "WaitCommStopped()", __LINE__, "CommunicationsThread");
  DoStart();
}

bool CCommunicationsThread::DoSendMessage(CTarvoMessage& message) {
  // tsStarting passes this test too, so the login check below is what holds messages back while
  // the session is still being set up.
  if (IsCommThreadStopRequested() || !IsCommRunning()) return false;
  if (m_serverCtrl->IsLoggedIn()) return m_serverCtrl->SendToQueueOperator(message);
  LogClient("!!!").Info(GetMessageName(message.GetType()) + L" sent while agent not logged in! ");
  return false;
}

void CCommunicationsThread::SetCommThreadState(const CommThreadState& state) {
  LogClient("COM").Info(StateLine(state));
  CTarvoScoreboard* scoreboard = Scoreboard();
  CSLockGuard guard(m_stateLock);
  switch (state) {
    case tsStopped:
      m_MyThreadId = 0;
      if (scoreboard) scoreboard->SetCommActive(0);
      m_stoppedEvent.Set();
      break;
    case tsStarting:
      Check(m_MyThreadId == 0, "m_MyThreadId.get() == 0", __LINE__, "CommunicationsThread");
      // This is the id of the thread that called DoStart, not of the worker, because the state is
      // set before the worker runs.
      m_MyThreadId = GetCurrentThreadId();
      if (scoreboard) scoreboard->SetCommActive(1);
      m_stoppedEvent.Reset();
      break;
    case tsRunning:
    case tsStopping:
      // Passes the enum's number, 2 or 3, which continues the 0 and 1 of the cases above.
      if (scoreboard) scoreboard->SetCommActive(state);
      m_stoppedEvent.Reset();
      break;
    default:
      break;
  }
  // Assigned after the event was set, yet a woken waiter cannot read the old state:
  // GetCommThreadState needs the lock still held here.
  m_CommThreadState = state;
}

void CCommunicationsThread::OnCommThreadStart() {
  SetCommThreadState(tsRunning);
  CoInitialize(nullptr);
  m_serverCtrl->Init();
}

// Mirrors the start: the controller shuts down while COM is still initialized on this thread.
// tsStopped comes last because it releases the waiters, and a new start may follow at once.
void CCommunicationsThread::OnCommThreadStop() {
  SetCommThreadState(tsStopping);
  m_serverCtrl->Shutdown();
  CoUninitialize();
  SetCommThreadState(tsStopped);
}

DWORD CCommunicationsThread::OnCommThreadStep() {
  m_serverCtrl->Step();
  return 0;
}

// Either source is final for this object. StopCommThread sets neither and ends the loop through
// the thread itself, so the link can be started again afterwards.
bool CCommunicationsThread::IsCommThreadStopRequested() { return g_ShuttingDown.load() || m_stopEvent.IsSet(); }

// The stop callback follows the loop even if no step ran, so each start callback is paired with a
// shutdown and tsStopped.
bool CCommunicationsThread::MyThread::ThreadMain() {
  EngineLog().Info(L"---- COMM THREAD STARTING ----");
  Assert(g_IsService(), "g_IsService()", __LINE__, "CommunicationsThread");
  m_callback->OnCommThreadStart();
  while (KeepRunning() && !m_callback->IsCommThreadStopRequested()) IdleWait(m_callback->OnCommThreadStep());
  m_callback->OnCommThreadStop();
  EngineLog().Info(L"---- COMM THREAD STOPPED ----");
  return true;
}
