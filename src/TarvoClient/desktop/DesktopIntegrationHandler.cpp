#include "desktop/DesktopIntegrationHandler.h"

#include <algorithm>
#include <ctime>
#include <exception>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "pipes/PipeConfiguration.h"
#include "synchost/AmbisyncEngine.h"
#include "windows.h"
#include "win_pipe.h"

namespace {

CDesktopIntegrationHandler* g_diSingleton = nullptr;
std::atomic<DWORD> g_idleTimeoutMs{20000};

// How often a waiting connection looks at the engine's stop (and a worker at the connections waiting
// for it, the watch thread at the connections set aside).
constexpr DWORD kStopPollMs = 50;
// The most connections the engine holds at once (queued, served or set aside): well below the pipe's
// 255 instances, so that the listening thread can always make its next ones.
constexpr int kMaxConnections = 64;
// How long a new connection beyond that bound waits for one to go before it is refused.
constexpr DWORD kFullWaitMs = 250;
// The limit of a message's arrival, a reply's hand-over and the last flush (or the idle time-out when
// that is shorter): a client of the shell's, on this machine, sends and reads at once.
constexpr DWORD kMessageLimitMs = 2000;
// The cache thread's sweep of unused folders when it has nothing to do (500 turns of 50 ms).
constexpr DWORD kCacheSweepMs = 25000;
// A folder item's redraw comes this long after its status.
constexpr int64_t kFolderRedrawDelaySeconds = 7;

// The name the pipe has when the brand names none.
const wchar_t kDefaultPipeName[] = L"TarvoDesktopIntegration";
const wchar_t kRootSid[] = L"S-1-22-1-0";

bool Verbose() { return LogLevelEnabled(5); }

}  // namespace

std::atomic<bool> CDesktopIntegrationHandler::s_greenOverlay{true};

CDesktopIntegrationHandler* DesktopIntegration() { return g_diSingleton; }

std::wstring ServiceInstanceUserSid() {
  CClientConfiguration* settings = g_ServiceSettings();
  const std::wstring folder = settings ? settings->GetProjectsFolderPath() : std::wstring();
  if (folder.empty()) return std::wstring();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoLong(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                               &descriptor) != ERROR_SUCCESS)
    return std::wstring();
  const std::wstring sid = SidString(owner);
  LocalFree(descriptor);
  return sid;
}

std::wstring SidString(PSID sid) {
  std::wstring form;
  LPWSTR text = nullptr;
  if (ConvertSidToStringSidW(sid, &text)) {
    form = text;
    LocalFree(text);
  }
  return form;
}

std::wstring BrandDesktopPipeName() {
  CBrandLoader* brand = Brand();
  const wchar_t* branded = brand ? brand->GetString(stringDesktopPipeName) : nullptr;
  return branded && *branded ? branded : kDefaultPipeName;
}

void CDesktopIntegrationHandler::SetIdleTimeoutForTests(DWORD milliseconds) { g_idleTimeoutMs.store(milliseconds); }

// Listens on the pipe and hands every connection to the "DI_RQ" queue.
class CDesktopIntegrationHandler::MyPipeThread : public RFThread, public INamedPipeConnectionHandler {
 public:
  explicit MyPipeThread(CDesktopIntegrationHandler& engine) : RFThread("di-pipe", nullptr), m_engine(engine) {}
  bool ThreadMain() override {
    while (KeepRunning() && !g_ShuttingDown) {
      CNamedPipe* pipe = m_engine.m_pipe.get();
      if (!pipe) break;
      int result = pipe->Listen(nullptr, nullptr);
      // A failed listen (the name taken, no instance) is logged once and tried again after a pause.
      if (result != CNamedPipe::kOk && result != m_lastResult)
        LogClient("PIP").Error(L"Desktop-integration pipe not served, result " + IntToWString(result) + L": " +
                               pipe->GetPipePath());
      m_lastResult = result;
      if (result != CNamedPipe::kOk && !IdleWait(1000)) break;
      if (result == CNamedPipe::kOk && m_engine.m_stopping) break;
    }
    return true;
  }
  void OnPipeConnected(HANDLE pipe) override;

 private:
  CDesktopIntegrationHandler& m_engine;
  int m_lastResult = CNamedPipe::kOk;  // on the thread
};

// One connection, served by a "DI_RQ" worker.
class CDesktopIntegrationHandler::PipeHandlerRequest : public IRequest {
 public:
  PipeHandlerRequest(HANDLE pipe, DWORD idleSince, CDesktopIntegrationHandler& engine)
      : m_pipe(pipe), m_idleSince(idleSince), m_engine(engine) {}
  ~PipeHandlerRequest() override {
    // Destroyed unrun (the queue stopping): the connection is closed all the same.
    if (m_pipe) {
      --m_engine.m_queuedConnections;
      m_engine.CloseConnection(m_pipe);
    }
  }
  void Execute(HANDLE stopEvent) override {
    HANDLE pipe = m_pipe;
    m_pipe = nullptr;
    --m_engine.m_queuedConnections;
    m_engine.ServeConnection(pipe, m_idleSince, m_queued, stopEvent);
  }
  const char* GetName() override { return "PipeHandlerRequest"; }

 private:
  HANDLE m_pipe;
  DWORD m_idleSince;
  CDesktopIntegrationHandler& m_engine;
  DWORD m_queued = GetTickCount();
};

void CDesktopIntegrationHandler::MyPipeThread::OnPipeConnected(HANDLE pipe) {
  // A connection made while the engine stops is closed: a post would start the stopped queue again.
  if (m_engine.Disabled() || !m_engine.m_queue || m_engine.m_stopping) {
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    return;
  }
  m_engine.AdmitConnection(pipe);
}

// A thread of the engine that runs one of its bodies: "di-cache" refreshes single items and expires
// the cache now and then, "di-idle" watches the connections set aside.
class CDesktopIntegrationHandler::MyEngineThread : public RFThread {
 public:
  using Body = void (CDesktopIntegrationHandler::*)(RFThread&);
  MyEngineThread(const char* name, CDesktopIntegrationHandler& engine, Body body)
      : RFThread(name, nullptr), m_engine(engine), m_body(body) {}
  bool ThreadMain() override {
    (m_engine.*m_body)(*this);
    return true;
  }

 private:
  CDesktopIntegrationHandler& m_engine;
  Body m_body;
};

class CDesktopIntegrationHandler::DIConnectRequest : public IRequest {
 public:
  explicit DIConnectRequest(CDesktopIntegrationHandler& engine) : m_engine(engine) {}
  void Execute(HANDLE) override { m_engine.RevalidateCache(); }
  const char* GetName() override { return "DI_Connect"; }

 private:
  CDesktopIntegrationHandler& m_engine;
};

class CDesktopIntegrationHandler::RebuildRequest : public IRequest {
 public:
  RebuildRequest(CDesktopIntegrationHandler& engine, bool changed) : m_engine(engine), m_changed(changed) {}
  void Execute(HANDLE) override { m_engine.Rebuild(m_changed); }
  const char* GetName() override { return "RebuildRequest"; }

 private:
  CDesktopIntegrationHandler& m_engine;
  bool m_changed;
};

// One add-in message, run on the global request queue: the add-in's handler takes it, and a session
// it made has its file subscribed.
class CDesktopIntegrationHandler::OfficeIntegrationRequest : public IRequest {
 public:
  OfficeIntegrationRequest(CDesktopIntegrationHandler& engine, const CDesktopIntegrationRequest& request)
      : m_engine(engine), m_request(request) {}
  void Execute(HANDLE) override {
    bool subscribe = false;
    std::wstring path;
    m_engine.m_office->OnAddinMessage(m_request, subscribe, path);
    if (subscribe) m_engine.SubscribeFile(path, true);
  }
  const char* GetName() override { return "OfficeIntegrationRequest"; }

 private:
  CDesktopIntegrationHandler& m_engine;
  CDesktopIntegrationRequest m_request;
};

CDesktopIntegrationHandler::CDesktopIntegrationHandler(CServiceEngineBase* owner)
    : CTarvoEngineForServices(owner, L"CDesktopIntegrationHandler"),
      m_office(std::make_unique<COfficePluginHandler>(&m_subscriptions, this)) {
  Assert(g_diSingleton == nullptr, "m_pSingleton == NULL", __LINE__, "DesktopIntegrationHandler");
  g_diSingleton = this;
}

CDesktopIntegrationHandler::~CDesktopIntegrationHandler() {
  if (m_started) OnShutdown();
  m_cacheThread.reset();
  m_pipeThread.reset();
  m_idleThread.reset();
  m_queue.reset();
  m_pipe.reset();
  m_handlers.clear();
  if (g_diSingleton == this) g_diSingleton = nullptr;
}

bool CDesktopIntegrationHandler::Disabled() {
  CBrandLoader* brand = Brand();
  return brand && brand->HasFeature(featureDisableDesktopIntegration);
}

int64_t CDesktopIntegrationHandler::Now() const {
  return m_clock ? m_clock() : static_cast<int64_t>(std::time(nullptr));
}

std::wstring CDesktopIntegrationHandler::GetPipeName() {
  CSLockGuard guard(m_lock);
  return m_pipeName;
}

std::string CDesktopIntegrationHandler::GetProjectsRoot() {
  CSLockGuard guard(m_lock);
  return m_projectsRoot;
}

void CDesktopIntegrationHandler::SetFolderHandlersForTests(std::vector<std::unique_ptr<IDIFolderHandler>> handlers) {
  m_testHandlers = std::move(handlers);
  m_useTestHandlers = true;
}

void CDesktopIntegrationHandler::Start() {
  if (Disabled() || m_started) return;
  CClientConfiguration* settings = g_ServiceSettings();
  SetGreenOverlay(!(settings && settings->GetBool(L"di_overlays_no_green")));
  m_stopping = false;
  {
    // Nothing asked before the start is in flight any more.
    CSLockGuard guard(m_lock);
    m_loading.clear();
  }
  // The projects root and the folder handlers come first: the pipe's workers read them from their
  // first connection on.
  std::string root = settings ? _W2S(settings->GetProjectsFolderPath()) : std::string();
  {
    CSLockGuard guard(m_lock);
    m_projectsRoot = root;
  }
  // A start after a shutdown keeps the handlers it had.
  if (m_handlers.empty()) m_handlers = m_useTestHandlers ? std::move(m_testHandlers) : CreateDefaultFolderHandlers(*this);
  for (auto& handler : m_handlers) handler->OnStart();
  m_queue = std::make_unique<CRequestQueue>("DI_RQ", 2);
  m_queue->Start();
  m_saidSlowMessage = m_saidUnreadReply = m_saidFull = false;
  m_idleThread = std::make_unique<MyEngineThread>("di-idle", *this, &CDesktopIntegrationHandler::WatchParkedConnections);
  m_idleThread->Start();

  std::wstring name = m_pipeNameOverride;
  if (name.empty()) name = BrandDesktopPipeName();
  {
    CSLockGuard guard(m_lock);
    m_pipeName = name;
  }
  m_pipeThread = std::make_unique<MyPipeThread>(*this);
  m_pipe = std::make_unique<CNamedPipe>(name, m_pipeThread.get());
  // The desktop user whose shell extension and add-in the service answers, besides root.
  const std::wstring user = ServiceInstanceUserSid();
  if (!user.empty() && user != kRootSid) m_pipe->AdmitUser(user);
  m_pipeThread->WaitStartThread(5000);
  WriteDesktopIntegrationPipeName(name);

  m_cacheThread = std::make_unique<MyEngineThread>("di-cache", *this, &CDesktopIntegrationHandler::CacheThreadBody);
  m_cacheThread->Start();
  SetDesktopStatusRefresh(this);
  if (IServerDebugHandlers* debug = GetDebugEngine()) debug->AddDebugHandler(L"di", this);
  if (settings) {
    settings->AddWatch(L"di", this);
    m_watching = true;
  }
  m_started = true;
}

void CDesktopIntegrationHandler::OnShutdown() {
  if (Disabled() || !m_started) return;
  m_stopping = true;
  SetDesktopStatusRefresh(nullptr);
  {
    // A worker blocked in a read of a client's message ends when its connection is shut down; its
    // thread is never killed.
    CSLockGuard guard(m_lock);
    for (HANDLE pipe : m_serving) DisconnectNamedPipe(pipe);
  }
  // The connections set aside are closed once the watch thread has ended (no worker sets one aside
  // any more: the stop is seen under the lock).
  if (m_idleThread) m_idleThread->StopThread();
  std::vector<Parked> parked;
  {
    CSLockGuard guard(m_lock);
    parked.swap(m_parked);
  }
  for (const Parked& connection : parked) CloseConnection(connection.pipe);
  if (m_queue) {
    // The connections still queued for a worker are closed now, not left open (their clients waiting
    // for a reply for good) when the workers stop before they took them or while a handler's call keeps
    // them busy.
    m_queue->DiscardPending();
    m_queue->Stop();
  }
  // The pipe thread ends once every connection is closed: the listening socket goes with the last one,
  // and the stop's wake-ups find nothing to wait for.
  if (m_pipeThread) {
    // A stop that comes before the thread entered Listen finds nothing to wake: it is sent again
    // until the thread, which listens no more once asked to stop, has ended.
    m_pipeThread->RequestStop();
    const DWORD begin = GetTickCount();
    while (m_pipeThread->IsRunning() && GetTickCount() - begin < 5000) {
      if (m_pipe) m_pipe->Stop();
      WaitForSingleObject(m_pipeThread->GetThreadHandle(), kStopPollMs);
    }
    m_pipeThread->StopThread();
  }
  if (m_queue) {
    // A connection the pipe thread admitted as the stop began (it looked before the flag was set) was
    // posted after the queue stopped, which started the workers again: they close it at once, and what
    // they did not take is closed here.
    m_queue->Stop();
    m_queue->DiscardPending();
  }
  if (m_cacheThread) m_cacheThread->StopThread();
  for (auto& handler : m_handlers) handler->OnStop();
  if (IServerDebugHandlers* debug = GetDebugEngine()) debug->RemoveDebugHandler(this);
  if (m_watching) {
    if (CClientConfiguration* settings = g_ServiceSettings()) settings->RemoveWatcher(this);
    m_watching = false;
  }
  m_started = false;
}

void CDesktopIntegrationHandler::OnBroadcast(bool) { PostRequest(new DIConnectRequest(*this)); }

void CDesktopIntegrationHandler::OnMaintenanceTimer() {
  m_office->OnTimer();
  FlushShellUpdates();
}

std::string CDesktopIntegrationHandler::AnswerMessage(const void* bytes, size_t count) {
  CDesktopIntegrationRequest request(CDesktopIntegrationRequest::DecodeMessage(bytes, count));
  if (!g_ShuttingDown) {
    try {
      if (ClaimRequest(request)) DispatchRequest(request);
    } catch (const std::exception& e) {
      LogClient("SHE").Error(L"Pipe request failed: " + _S2W(e.what()));
    } catch (...) {
      LogClient("SHE").Error(L"Pipe request failed");
    }
  }
  return request.GetReplyText();
}

void CDesktopIntegrationHandler::SayOnce(std::atomic<bool>& said, const std::wstring& line) {
  if (!said.exchange(true)) LogClient("PIP").Error(line + L" (said once)");
}

void CDesktopIntegrationHandler::AdmitConnection(HANDLE pipe) {
  const DWORD arrived = GetTickCount();
  for (;;) {
    HANDLE evicted = nullptr;
    bool admitted = false;
    {
      CSLockGuard guard(m_lock);
      if (m_held >= kMaxConnections && !m_parked.empty()) {
        // The one set aside longest idle makes room: it has nothing under way.
        auto oldest = std::max_element(m_parked.begin(), m_parked.end(), [arrived](const Parked& a, const Parked& b) {
          return arrived - a.idleSince < arrived - b.idleSince;
        });
        evicted = oldest->pipe;
        m_parked.erase(oldest);
      }
      if (m_held < kMaxConnections || evicted) {
        admitted = true;
        if (!evicted) ++m_held;  // an evicted one's place is taken over
      }
    }
    if (evicted) {
      SayOnce(m_saidFull, L"Desktop-integration pipe: " + IntToWString(kMaxConnections) +
                              L" connections held, the longest idle closed for a new one");
      DisconnectNamedPipe(evicted);
      CloseHandle(evicted);
    }
    if (admitted) {
      QueueConnection(pipe, arrived);
      return;
    }
    // Every connection held is queued or served: one soon goes or is set aside.
    if (GetTickCount() - arrived >= kFullWaitMs || m_stopping) break;
    Sleep(5);
  }
  SayOnce(m_saidFull, L"Desktop-integration pipe: " + IntToWString(kMaxConnections) +
                          L" connections held, a new one refused");
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
}

void CDesktopIntegrationHandler::QueueConnection(HANDLE pipe, DWORD idleSince) {
  ++m_queuedConnections;
  m_queue->Post(new PipeHandlerRequest(pipe, idleSince, *this));
}

bool CDesktopIntegrationHandler::ParkConnection(HANDLE pipe, DWORD idleSince) {
  {
    CSLockGuard guard(m_lock);
    if (m_stopping) return false;
    m_parked.push_back({pipe, idleSince});
  }
  m_parkedEvent.Set();
  return true;
}

void CDesktopIntegrationHandler::CloseConnection(HANDLE pipe) {
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
  CSLockGuard guard(m_lock);
  --m_held;
}

void CDesktopIntegrationHandler::WatchParkedConnections(RFThread& thread) {
  const HANDLE wake = m_parkedEvent.GetHandle();
  while (thread.KeepRunning() && !m_stopping) {
    std::vector<Parked> ready, expired;
    bool empty = false;
    {
      // The looks do not wait, and under the lock no connection looked at is closed meanwhile.
      CSLockGuard guard(m_lock);
      if (m_stopping) break;
      const DWORD now = GetTickCount();
      for (auto it = m_parked.begin(); it != m_parked.end();) {
        if (WaitForPipeMessage(it->pipe, 0) || GetLastError() != ERROR_SEM_TIMEOUT) {
          ready.push_back(*it);  // a message came, or the client went: the read says which
        } else if (now - it->idleSince >= g_idleTimeoutMs.load()) {
          expired.push_back(*it);
        } else {
          ++it;
          continue;
        }
        it = m_parked.erase(it);
      }
      empty = m_parked.empty();
    }
    for (const Parked& connection : ready) QueueConnection(connection.pipe, connection.idleSince);
    for (const Parked& connection : expired) CloseConnection(connection.pipe);
    if (empty)
      thread.WaitForHandles(&wake, 1, INFINITE, false);
    else
      thread.IdleWait(kStopPollMs);
  }
}

void CDesktopIntegrationHandler::ServeConnection(HANDLE pipe, DWORD idleSince, DWORD queuedTick, HANDLE stopEvent) {
  DWORD start = GetTickCount();
  if (start - queuedTick > 1000 && Verbose())
    LogClient("SHE").Trace(L"Pipe handler, time in queue:" + UIntToWString(start - queuedTick));
  std::vector<char> buffer(CDesktopIntegrationRequest::kMaxMessageBytes);
  // A client that drips its message or does not take its replies would hold this worker: each message,
  // reply and the last flush have their limit.
  const DWORD limit = std::min(kMessageLimitMs, g_idleTimeoutMs.load());
  SetPipeMessageTimeout(pipe, limit);
  {
    CSLockGuard guard(m_lock);
    m_serving.insert(pipe);
    if (m_stopping) DisconnectNamedPipe(pipe);
  }
  bool park = false;
  bool timedOut = false;
  for (;;) {
    // Wait for the next message, watching the engine's stop, the idle time-out and the connections
    // that wait for a worker.
    bool ready = false;
    while (!m_stopping && !g_ShuttingDown) {
      if (stopEvent && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) break;
      const bool othersWait = m_queuedConnections.load() > 0;
      if (WaitForPipeMessage(pipe, othersWait ? 0 : kStopPollMs)) {
        ready = true;
        break;
      }
      if (GetLastError() != ERROR_SEM_TIMEOUT) {
        ready = true;  // the read reports what went wrong
        break;
      }
      if (GetTickCount() - idleSince >= g_idleTimeoutMs.load()) break;
      if (othersWait) {
        park = true;
        break;
      }
    }
    if (!ready) break;
    std::fill(buffer.begin(), buffer.end(), 0);
    DWORD got = 0;
    if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_SEM_TIMEOUT) {
        timedOut = true;
        SayOnce(m_saidSlowMessage, L"Desktop-integration client dropped: its message did not come whole within " +
                                       UIntToWString(limit) + L" ms");
      } else if (error != ERROR_BROKEN_PIPE) {
        LogClient("PIP").LastError(L"CNamedPipe::RecvThread: ReadFile failed");
      }
      break;
    }
    std::string reply = AnswerMessage(buffer.data(), got);
    DWORD size = static_cast<DWORD>(reply.size() + 1);  // with its NUL
    DWORD written = 0;
    if (!WriteFile(pipe, reply.c_str(), size, &written, nullptr) || written != size) {
      if (GetLastError() == ERROR_SEM_TIMEOUT) {
        timedOut = true;
        SayOnce(m_saidUnreadReply, L"Desktop-integration client dropped: it took no reply within " +
                                       UIntToWString(limit) + L" ms");
      } else {
        LogClient("SHE").LastError(L"DI-InstanceThread WriteFile failed");
      }
      break;
    }
    idleSince = GetTickCount();
  }
  {
    CSLockGuard guard(m_lock);
    m_serving.erase(pipe);
  }
  // Idle while others wait: the connection waits for its next message aside, holding no worker.
  if (park && ParkConnection(pipe, idleSince)) return;
  // The replies written go out before the end (a client that stopped reading is not waited for).
  if (!timedOut) FlushFileBuffers(pipe);
  CloseConnection(pipe);
  DWORD now = GetTickCount();
  if (Verbose()) {
    if (now - queuedTick > 1000)
      LogClient("SHE").Trace(L"Pipe handler, total life span: " + UIntToWString(now - queuedTick));
    if (now - start > 1000) LogClient("SHE").Trace(L"Pipe handler, time to execute :" + UIntToWString(now - start));
  }
}

bool CDesktopIntegrationHandler::ClaimRequest(CDesktopIntegrationRequest& request) {
  if (Disabled() || g_ShuttingDown) return false;
  if (request.GetHandler()) return true;
  for (auto& handler : m_handlers)
    if (handler->ClaimRequest(request)) return true;
  return false;
}

void CDesktopIntegrationHandler::DispatchRequest(CDesktopIntegrationRequest& request) {
  if (Disabled()) return;
  IDIFolderHandler* handler = request.GetHandler();
  if (!handler) return;
  if (request.IsOfficeKind()) {
    // The Office add-in's document events: answered with the bare reply, handled on the global queue.
    PostGlobalRequest(new OfficeIntegrationRequest(*this, request));
    return;
  }
  switch (request.GetType()) {
    case CDesktopIntegrationRequest::kTypeIconInfo:
      if (request.IsHiddenOrSystem()) return;
      if (m_cache.AnswerRequest(request)) return;
      handler->BuildFileInfoReply(request);
      if (request.GetCacheState() == CDesktopIntegrationRequest::kFolderNotCached)
        RequestFolderLoad(handler, request.GetFolder());
      else
        RequestSingleLoad(request.GetFullPath());
      return;
    case CDesktopIntegrationRequest::kTypeMenu:
      if (request.IsHiddenOrSystem()) return;
      if (m_cache.AnswerRequest(request)) return;
      handler->RequestItemStatus(request);
      handler->RequestFolderLoad(request.GetFolder());
      return;
    case CDesktopIntegrationRequest::kTypeCommand:
      handler->ExecuteCommand(request);
      return;
    case CDesktopIntegrationRequest::kTypeCopy:
    case CDesktopIntegrationRequest::kTypeRename:
    case CDesktopIntegrationRequest::kTypeMove:
    case CDesktopIntegrationRequest::kTypeDelete:
      handler->AnswerCopyHook(request);
      return;
    default:
      return;
  }
}

IDIFolderHandler* CDesktopIntegrationHandler::FindFolderHandler(const std::string& path) {
  if (Disabled()) return nullptr;
  for (auto& handler : m_handlers)
    if (handler->IsManagedPath(path)) return handler.get();
  return nullptr;
}

bool CDesktopIntegrationHandler::RequestFolderLoad(IDIFolderHandler* handler, const std::string& folder) {
  if (Disabled()) return false;
  if (!handler) handler = FindFolderHandler(folder);
  if (!handler) return false;
  if (m_cache.HasFolder(folder)) return true;
  if (!MarkFolderLoading(folder)) return true;
  if (!handler->RequestFolderLoad(folder)) {
    UnmarkFolderLoading(folder);
    return true;
  }
  if (Verbose()) LogClient("CDI").Exception(L"Requesting Batch Load on: " + _S2W(folder));
  return true;
}

void CDesktopIntegrationHandler::RequestSingleLoad(const std::string& path) {
  if (Disabled()) return;
  if (Verbose()) LogClient("CDI").Exception(L"Requesting SINGLE Load on: " + _S2W(path));
  m_cache.QueueRefresh(path);
  if (m_cacheThread && !m_stopping) m_cacheThread->Start();
}

void CDesktopIntegrationHandler::RequestStatusRefresh(const std::string& path) {
  if (Disabled()) return;
  m_cache.QueueRefresh(path);
}

void CDesktopIntegrationHandler::RequestStatusRefresh(const std::wstring& path) { RequestStatusRefresh(_W2S(path)); }

void CDesktopIntegrationHandler::OnFolderLoaded(IDIFolderHandler* handler, const std::string& folder,
                                                const CDI_DeliveredItems& items) {
  if (Disabled()) return;
  UnmarkFolderLoading(folder);
  m_cache.StoreFolder(handler, folder, items);
  for (const auto& [name, item] : items) ShellItemChanged(_S2W(folder + "\\" + name));
  ShellFolderChanged(_S2W(folder));
}

bool CDesktopIntegrationHandler::OnStatusReply(CDesktopIntegrationRequest& request, bool notify) {
  if (Disabled()) return false;
  bool stored = m_cache.StoreItem(request);
  if (stored && notify) ScheduleShellUpdate(request);
  return stored;
}

bool CDesktopIntegrationHandler::KeepsStatusOf(const std::string& path) {
  return !Disabled() && m_cache.HasFolder(CDesktopIntegrationRequest::FolderOf(path));
}

void CDesktopIntegrationHandler::OnStatusInvalidated(const std::string& path) {
  if (Disabled()) return;
  m_cache.RemoveFoldersContaining(path);
}

bool CDesktopIntegrationHandler::GetItemProperties(const std::string& path, CDI_CacheData& properties) {
  return m_cache.GetItemProperties(path, properties);
}

void CDesktopIntegrationHandler::ScheduleShellUpdate(const CDesktopIntegrationRequest& request) {
  if (request.IsFolderItem()) {
    CSLockGuard guard(m_lock);
    m_delayed.push_back({request.GetFullPathW(), Now() + kFolderRedrawDelaySeconds});
    return;
  }
  ShellItemChanged(request.GetFullPathW());
}

void CDesktopIntegrationHandler::FlushShellUpdates() {
  std::vector<std::wstring> due;
  {
    CSLockGuard guard(m_lock);
    int64_t now = Now();
    while (!m_delayed.empty() && m_delayed.front().due <= now) {
      due.push_back(std::move(m_delayed.front().path));
      m_delayed.pop_front();
    }
  }
  for (const auto& path : due) ShellItemChanged(path);
}

void CDesktopIntegrationHandler::ShellItemChanged(const std::wstring& path) {
  if (m_shellNotify)
    m_shellNotify->ItemChanged(path);
  else
    NotifyShellItemChanged(path);
}

void CDesktopIntegrationHandler::ShellFolderChanged(const std::wstring& path) {
  if (m_shellNotify)
    m_shellNotify->FolderChanged(path);
  else
    NotifyShellFolderChanged(path, false);
}

void CDesktopIntegrationHandler::CacheThreadBody(RFThread& thread) {
  if (Disabled()) return;
  uint32_t turn = 0;
  DWORD lastSweep = GetTickCount();
  const HANDLE wakes[2] = {m_cache.RefreshQueuedEvent(), g_ShutdownEvent};
  while (thread.KeepRunning() && !g_ShuttingDown && !m_stopping) {
    // The sweep comes every 500th turn, and on a thread that has nothing to do after as long as 500 empty
    // turns of 50 ms took when it looked at the queue that often.
    if (++turn % 500 == 0 || GetTickCount() - lastSweep >= kCacheSweepMs) {
      m_cache.ExpireLocked();
      lastSweep = GetTickCount();
    }
    std::string path;
    if (!m_cache.PopRefresh(path)) {
      // Nothing queued: sleep until a path is (or the sweep is due) instead of looking every 50 ms.
      const DWORD since = GetTickCount() - lastSweep;
      thread.WaitForHandles(wakes, 2, since >= kCacheSweepMs ? 0 : kCacheSweepMs - since, false);
      if (!thread.KeepRunning()) break;
      continue;
    }
    CDesktopIntegrationRequest request(path, nullptr);
    if (ClaimRequest(request) && request.GetHandler()) request.GetHandler()->RequestItemStatus(request);
  }
}

void CDesktopIntegrationHandler::RevalidateCache() {
  if (Disabled() || g_ShuttingDown) return;
  CSLockGuard guard(m_cache.Lock());
  m_cache.RefreshAll();
}

void CDesktopIntegrationHandler::OnSettingChanged(const std::wstring&) {
  CClientConfiguration* settings = g_ServiceSettings();
  bool green = !(settings && settings->GetBool(L"di_overlays_no_green"));
  bool changed = green != IsGreenOverlay();
  SetGreenOverlay(green);
  PostRequest(new RebuildRequest(*this, changed));
}

void CDesktopIntegrationHandler::Rebuild(bool greenChanged) {
  if (Disabled()) return;
  CClientConfiguration* settings = g_ServiceSettings();
  std::string newRoot = settings ? _W2S(settings->GetProjectsFolderPath()) : std::string();
  std::string oldRoot;
  {
    CSLockGuard guard(m_lock);
    oldRoot = m_projectsRoot;
    m_projectsRoot = newRoot;
  }
  if (oldRoot == newRoot && !greenChanged) return;
  std::vector<std::string> moved;
  m_cache.RemoveFoldersUnder(oldRoot, moved);
  m_cache.RemoveFoldersContaining(newRoot);
  IDIFolderHandler* handler = FindFolderHandler(newRoot);
  if (!handler || handler->GetName() != L"Ambisync") return;
  for (const std::string& path : moved) {
    std::string newPath = newRoot + (path.size() >= oldRoot.size() ? path.substr(oldRoot.size()) : std::string());
    if (!MarkFolderLoading(newPath)) continue;
    if (handler->RequestFolderLoad(newPath)) {
      if (Verbose()) LogClient("CDI").Exception(L"Requesting Batch Load on: " + _S2W(newPath));
    } else {
      UnmarkFolderLoading(newPath);
    }
  }
}

bool CDesktopIntegrationHandler::MarkFolderLoading(const std::string& folder) {
  if (Disabled() || g_ShuttingDown) return false;
  CSLockGuard guard(m_lock);
  return m_loading.insert(folder).second;
}

void CDesktopIntegrationHandler::UnmarkFolderLoading(const std::string& folder) {
  if (Disabled() || g_ShuttingDown) return;
  CSLockGuard guard(m_lock);
  m_loading.erase(folder);
}

bool CDesktopIntegrationHandler::IsFolderLoading(const std::string& folder) {
  CSLockGuard guard(m_lock);
  return m_loading.count(folder) != 0;
}

void CDesktopIntegrationHandler::WriteDebugXml(CXmlWriter& writer) {
  CSLockGuard guard(m_lock);
  m_cache.WriteDebugXml(writer);
  m_office->WriteDebugXml(writer);
}

bool CDesktopIntegrationHandler::IsProjectFile(const std::wstring& path) {
  CAmbisyncEngine* host = g_pAmbisyncEngine();
  return host != nullptr && host->IsProjectFile(path);
}

void CDesktopIntegrationHandler::LockFile(const std::wstring& path) {
  if (CAmbisyncEngine* host = g_pAmbisyncEngine()) host->LockFile(path, true);
}

void CDesktopIntegrationHandler::UnlockFile(const std::wstring& path) {
  if (CAmbisyncEngine* host = g_pAmbisyncEngine()) host->UnlockFile(path, true);
}

void CDesktopIntegrationHandler::ProcessItem(const std::wstring& path) {
  if (CAmbisyncEngine* host = g_pAmbisyncEngine()) host->ProcessItem(path);
}

void CDesktopIntegrationHandler::SubscribeFile(const std::wstring& path, bool subscribe) {
  if (subscribe) m_subscriptions.AddSubscription(path, m_office.get());
  if (CAmbisyncEngine* host = g_pAmbisyncEngine()) host->RequestFileStatus(path);
}
