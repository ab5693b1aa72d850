#include "NamedPipeBase.h"

#include <atomic>
#include <vector>

#include "Core/Guarded.h"
#include "Core/LogFile.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "windows.h"

namespace {

constexpr DWORD kReadPart = 32768;
constexpr int kSendTries = 10;
constexpr DWORD kSendWaitMs = 3000;
// After a Listen that failed (its name taken by another process, say) the listener tries again after
// this pause, so that a lasting failure does not spin the thread.
constexpr DWORD kRelistenPauseMs = 200;
// How long Start waits for the listener's pipe to take connections.
constexpr DWORD kPipeReadyWaitMs = 5000;

// What one connection may take of the listener, whose connections wait for each other.
constexpr DWORD kClientTimeoutMs = 10000;
constexpr size_t kMaxMessage = 16u << 20;
std::atomic<DWORD> g_clientTimeoutMs{kClientTimeoutMs};
std::atomic<size_t> g_maxMessage{kMaxMessage};

// Drops a connection whose client sends no complete message and reads no answer for longer than the
// time-out: a thread of its own disconnects the instance, which ends the listener's read or flush under
// way. The listener's handle stays open until the watch has ended.
class ConnectionWatch {
 public:
  explicit ConnectionWatch(HANDLE instance)
      : m_instance(instance),
        m_activity(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (m_activity && m_done) m_thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  }
  ~ConnectionWatch() {
    if (m_done) SetEvent(m_done);
    if (m_thread) {
      WaitForSingleObject(m_thread, INFINITE);
      CloseHandle(m_thread);
    }
    if (m_activity) CloseHandle(m_activity);
    if (m_done) CloseHandle(m_done);
  }
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  // A message arrived whole: the time-out starts again.
  void Progress() {
    if (m_activity) SetEvent(m_activity);
  }
  bool Dropped() const { return m_dropped; }

 private:
  static DWORD WINAPI Run(LPVOID parameter) {
    auto* watch = static_cast<ConnectionWatch*>(parameter);
    const HANDLE handles[2] = {watch->m_done, watch->m_activity};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, g_clientTimeoutMs.load());
      if (woke == WAIT_OBJECT_0 + 1) continue;
      if (woke == WAIT_TIMEOUT) {
        watch->m_dropped = true;
        DisconnectNamedPipe(watch->m_instance);
      }
      return 0;
    }
  }

  HANDLE m_instance;
  HANDLE m_activity;
  HANDLE m_done;
  HANDLE m_thread = nullptr;
  std::atomic<bool> m_dropped{false};
};

// The thread-per-connection callback, which the listener never uses (it is the connection handler).
void HandToServerHandler(const std::string& message, std::string&, void* context) {
  static_cast<INamedPipeServerHandler*>(context)->HandlePipeMessage(message);
}

}  // namespace

CNamedPipeBase::Listener::Listener() : RFThread("npListener", nullptr) {}

bool CNamedPipeBase::Listener::ThreadMain() {
  LogClient("NPB").Info(L"Created Pipe Listener (thread): " + pipeName);
  // Handlers run on this thread and may use COM: the thread is in an apartment for its whole life.
  CoInitialize(nullptr);
  bool takenLogged = false;
  while (KeepRunning() && !g_ShuttingDown) {
    int result = pipe->Listen(HandToServerHandler, serverHandler);
    // Another process has the name (another user's may have taken it first): said once, with its user.
    ULONG owner = 0;
    if (result == CNamedPipe::kCreateFailed && !takenLogged &&
        GetNamedPipeServerUid(pipe->GetPipePath().c_str(), &owner)) {
      LogClient("NPB").Error(L"Pipe name taken: " + pipeName + L" (held by uid " + std::to_wstring(owner) + L")");
      takenLogged = true;
    }
    if (result != CNamedPipe::kOk && !IdleWait(kRelistenPauseMs)) break;
  }
  CoUninitialize();
  return true;
}

void CNamedPipeBase::Listener::OnPipeConnected(HANDLE instance) {
  std::string message;
  std::vector<char> part(kReadPart);
  ConnectionWatch watch(instance);
  for (;;) {
    std::fill(part.begin(), part.end(), '\0');
    DWORD got = 0;
    BOOL complete = ReadFile(instance, part.data(), kReadPart, &got, nullptr);
    DWORD error = complete ? ERROR_SUCCESS : GetLastError();
    if (message.size() + got > g_maxMessage.load()) {
      LogClient("PIP").Error(L"Pipe message over " + std::to_wstring(g_maxMessage.load()) + L" bytes refused: " +
                             pipeName);
      break;
    }
    message.append(part.data(), got);
    if (complete) {
      watch.Progress();
      std::string text(message.c_str());  // up to the first NUL
      DWORD written = 0;
      if (!WriteFile(instance, "OK", 3, &written, nullptr) || written != 3)
        LogClient("SHE").LastError(L"InstanceThread WriteFile failed");
      if (!text.empty()) {
        // A failing handler ends this message only; the connection is read on.
        Guarded("CNamedPipeBase: HandlePipeMessage", [&] { serverHandler->HandlePipeMessage(text); });
      }
      message.clear();
      continue;
    }
    if (error == ERROR_MORE_DATA) continue;
    if (error != ERROR_BROKEN_PIPE && !watch.Dropped()) {
      SetLastError(error);
      LogClient("PIP").LastError(L"CNamedPipe::RecvThread: ReadFile failed");
    }
    break;
  }
  FlushFileBuffers(instance);
  if (watch.Dropped()) LogClient("PIP").Info(L"Pipe client silent for too long, dropped: " + pipeName);
  DisconnectNamedPipe(instance);
  CloseHandle(instance);
}

void CNamedPipeBase::SetListenerLimitsForTests(DWORD clientTimeoutMs, size_t maxMessage) {
  g_clientTimeoutMs = clientTimeoutMs ? clientTimeoutMs : kClientTimeoutMs;
  g_maxMessage = maxMessage ? maxMessage : kMaxMessage;
}

CNamedPipeBase::CNamedPipeBase() = default;

CNamedPipeBase::~CNamedPipeBase() {
  StopListener();
  m_listener.StopThread();
  m_pipe.reset();
}

void CNamedPipeBase::StopListener() {
  if (!m_listener.IsRunning()) return;
  m_listener.RequestStop();
  // The thread may be between its test of the stop and its next Listen, where a wake-up finds nobody
  // listening: wake it again until it has ended (5 s at most, as a thread stop waits).
  const DWORD start = GetTickCount();
  do {
    if (m_pipe) m_pipe->Stop();
  } while (WaitForSingleObject(m_listener.GetThreadHandle(), 50) == WAIT_TIMEOUT && GetTickCount() - start < 5000);
}

bool CNamedPipeBase::Send(const std::wstring& address, const std::string& text) {
  int result = CNamedPipe::kSendFailed;
  for (int attempt = 0; attempt < kSendTries; ++attempt) {
    result = CNamedPipe(address, nullptr).SendAndCheckOk(text, kSendWaitMs);
    if (result == CNamedPipe::kOk) return true;
  }
  LogClient("NPB").Info(L"Failed to send to " + address + L" error: " + std::to_wstring(result));
  return false;
}

bool CNamedPipeServer::Start(const std::wstring& pipeName, INamedPipeServerHandler* handler) {
  // A thread still running (or coming up) keeps its pipe: replacing it would pull it from under Listen.
  if (m_listener.IsRunning() || (m_listener.GetThreadHandle() &&
                                 WaitForSingleObject(m_listener.GetThreadHandle(), 0) == WAIT_TIMEOUT))
    return false;
  m_pipe = std::make_unique<CNamedPipe>(pipeName, &m_listener);
  m_listener.pipe = m_pipe.get();
  m_listener.serverHandler = handler;
  m_listener.pipeName = pipeName;
  if (!m_listener.WaitStartThread(500)) return false;
  // The thread makes the pipe only when it first listens. Callers ask peers to answer on it right after
  // Start (the shadow-copy service sends its event there), and an answer sent before it exists is lost.
  const std::wstring path = m_pipe->GetPipePath();
  const DWORD start = GetTickCount();
  while (!WaitNamedPipeW(path.c_str(), 0) && m_listener.IsRunning() && GetTickCount() - start < kPipeReadyWaitMs)
    Sleep(10);
  return true;
}

void CNamedPipeServer::Stop() { StopListener(); }
