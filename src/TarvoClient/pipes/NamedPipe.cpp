/*
 * Carries both ends of a message pipe. Listen keeps a ring of waiting instances, replaces each one
 * as a client connects, and passes the connected handle to the handler or to a thread running
 * ServeConnection. Those threads hold the Shared block by reference count, so its stop flag and
 * counter outlive the CNamedPipe object if need be. Stop acts as a client of its own pipe: it sets
 * the flag, then connects so that Listen leaves its wait. The sending methods meet in Transact.
 */
#include "NamedPipe.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "sddl.h"
#include "windows.h"

namespace {

constexpr DWORD kInstances = 10;
constexpr DWORD kBufferSize = 65536;
constexpr DWORD kStopSendMs = 5000;
constexpr DWORD kStopGiveUpMs = 2000;
// Root (system and administrators) and the user the process runs as: another local user may neither
// stop an engine nor hand it requests (an account of its own, say).
const wchar_t kPipeSecurity[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)";

}  // namespace

// The security attributes every instance is made with: the descriptor above (with one more user's
// entry, see AdmitUser), not inheritable.
class CNamedPipe::PipeSecurity {
 public:
  // The conversion allocates the descriptor, which the destructor gives back with LocalFree; m_ok
  // guards both that and Get.
  explicit PipeSecurity(const std::wstring& text) {
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.bInheritHandle = FALSE;
    m_ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                &m_attributes.lpSecurityDescriptor, nullptr);
  }
  ~PipeSecurity() {
    if (m_ok) LocalFree(m_attributes.lpSecurityDescriptor);
  }
  PipeSecurity(const PipeSecurity&) = delete;
  PipeSecurity& operator=(const PipeSecurity&) = delete;
  // Null when the descriptor could not be made: then CreateNamedPipeW would fall back to its default.
  LPSECURITY_ATTRIBUTES Get() { return m_ok ? &m_attributes : nullptr; }

 private:
  SECURITY_ATTRIBUTES m_attributes{};
  BOOL m_ok = FALSE;
};

namespace {

CNamedPipe::PipeSecurity& Security() {
  static CNamedPipe::PipeSecurity security(kPipeSecurity);
  return security;
}

// The order matters: disconnecting discards what the client has not read yet, so the flush first
// waits until it has.
void FlushDisconnectClose(HANDLE instance) {
  FlushFileBuffers(instance);
  DisconnectNamedPipe(instance);
  CloseHandle(instance);
}

// One connection of the thread-per-connection mode.
struct ConnectionJob {
  HANDLE instance;
  PipeMessageCallback callback;
  void* context;
  std::shared_ptr<CNamedPipe::Shared> shared;
};

DWORD ServeConnection(ConnectionJob& job) {
  if (job.instance == nullptr || job.instance == INVALID_HANDLE_VALUE) return CNamedPipe::kNoPipeHandle;
  std::vector<char> buffer;
  // An exception leaving a thread function would end the process, so a failed allocation becomes a
  // result.
  try {
    buffer.resize(kBufferSize);
  } catch (const std::bad_alloc&) {
    FlushDisconnectClose(job.instance);
    return CNamedPipe::kNoMemory;
  }
  DWORD got = 0;
  // A message longer than the buffer (ERROR_MORE_DATA) is not served.
  if (!job.shared->stopping && ReadFile(job.instance, buffer.data(), kBufferSize, &got, nullptr) && got > 0 &&
      !job.shared->stopping) {
    // The bound matters for a message without a NUL, which is taken whole; "hello" with its NUL
    // arrives as 6 bytes and gives 5 characters.
    std::string message(buffer.data(), strnlen(buffer.data(), got));
    std::string reply;
    job.callback(message, reply, job.context);
    DWORD written = 0;
    // The size written counts the NUL, so an empty reply still goes out as a one-byte message. A
    // stop during the callback leaves the client without one.
    if (!job.shared->stopping)
      WriteFile(job.instance, reply.c_str(), static_cast<DWORD>(reply.size() + 1), &written, nullptr);
  }
  FlushDisconnectClose(job.instance);
  return CNamedPipe::kOk;
}

DWORD WINAPI ConnectionThread(LPVOID parameter) {
  // Takes over the job StartConnectionThread allocated. The count falls only after the instance is
  // closed, and the job's share keeps the counter alive until then.
  std::unique_ptr<ConnectionJob> job(static_cast<ConnectionJob*>(parameter));
  DWORD result = ServeConnection(*job);
  --job->shared->connections;
  return result;
}

}  // namespace

CNamedPipe::CNamedPipe(const std::wstring& name, INamedPipeConnectionHandler* handler)
    : m_shared(std::make_shared<Shared>()), m_name(name), m_handler(handler) {}

CNamedPipe::~CNamedPipe() = default;

void CNamedPipe::AdmitUser(const std::wstring& sid) {
  // CreateInstance reads m_security without a lock, for replacement instances too, hence the call
  // before Listen.
  m_security = std::make_unique<PipeSecurity>(std::wstring(kPipeSecurity) + L"(A;;GA;;;" + sid + L")");
  if (!m_security->Get()) m_security.reset();  // a SID the descriptor cannot hold: root and the owner only
}

std::wstring CNamedPipe::GetPipePath() const {
  if (!m_name.empty() && m_name[0] == L'\\') return m_name;
  return L"\\\\.\\pipe\\" + m_name;
}

HANDLE CNamedPipe::CreateInstance(const std::wstring& path) {
  return CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, kBufferSize,
                          kBufferSize, 0, m_security ? m_security->Get() : Security().Get());
}

// On failure only the job is freed here; the instance and the connection count stay the caller's
// to undo.
bool CNamedPipe::StartConnectionThread(HANDLE instance, PipeMessageCallback callback, void* context) {
  auto* job = new ConnectionJob{instance, callback, context, m_shared};
  HANDLE thread = CreateThread(nullptr, 0, ConnectionThread, job, 0, nullptr);
  if (!thread) {
    delete job;
    return false;
  }
  CloseHandle(thread);
  return true;
}

int CNamedPipe::Listen(PipeMessageCallback callback, void* context) {
  // The exchange tests and sets in one step, so of two simultaneous calls only one goes on to
  // listen.
  if (g_ShuttingDown || m_listening.exchange(true)) return kAlreadyListening;
  const std::wstring path = GetPipePath();
  HANDLE instances[kInstances];
  DWORD made = 0;
  // made counts filled slots only: if the fourth creation fails it is 3, and slots 0 to 2 are
  // closed.
  auto end = [&](int result) {
    for (DWORD i = 0; i < made; ++i)
      if (instances[i] != INVALID_HANDLE_VALUE) CloseHandle(instances[i]);
    m_listening = false;
    return result;
  };
  for (; made < kInstances; ++made) {
    instances[made] = CreateInstance(path);
    if (instances[made] == INVALID_HANDLE_VALUE) return end(kCreateFailed);
  }
  // Waits on one slot at a time. A client already on a later slot is not lost: at that slot's turn
  // ConnectNamedPipe fails with ERROR_PIPE_CONNECTED, which counts as success.
  for (DWORD slot = 0;; slot = (slot + 1) % kInstances) {
    HANDLE connected = instances[slot];
    if (!ConnectNamedPipe(connected, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return end(kConnectFailed);
    if (m_shared->stopping || g_ShuttingDown) {
      FlushDisconnectClose(connected);
      // Marks the slot so that end does not close the same handle twice.
      instances[slot] = INVALID_HANDLE_VALUE;
      return end(kOk);
    }
    // Replaced before the handover, because a handler may keep this thread busy while other
    // clients arrive. From here the array no longer holds the connected handle, so the failure
    // paths below close it themselves.
    instances[slot] = CreateInstance(path);
    if (instances[slot] == INVALID_HANDLE_VALUE) {
      FlushDisconnectClose(connected);
      return end(kCreateFailed);
    }
    // Counted before the thread starts, since a short connection could otherwise count down first.
    ++m_shared->connections;
    if (m_handler) {
      m_handler->OnPipeConnected(connected);
    } else if (!StartConnectionThread(connected, callback, context)) {
      --m_shared->connections;
      FlushDisconnectClose(connected);
      return end(kThreadFailed);
    }
  }
}

int CNamedPipe::Stop() {
  if (!m_listening) return kOk;
  if (m_shared->stopping.exchange(true)) return kAlreadyStopping;
  std::string reply;
  // The connection wakes the waiting Listen, which sees the flag and ends without reading it.
  SendWide(L"$STOP", reply, kStopSendMs);
  const DWORD sent = GetTickCount();
  while (m_listening && m_shared->connections > 0) {
    SendWide(L"$STOP", reply, kStopSendMs);
    Sleep(200);
    // Tested after the send and the pause, so a send waiting for a free instance can carry the
    // loop past the limit.
    if (GetTickCount() - sent > kStopGiveUpMs || !m_listening) break;
  }
  // Cleared so that a later Listen on this object does not end at its first client.
  m_shared->stopping = false;
  return kOk;
}

// CallNamedPipeW opens, writes, reads and closes in one call. A reply larger than the buffer makes
// it fail, so it is reported as kSendFailed, not cut short.
int CNamedPipe::Transact(const void* data, DWORD size, const std::wstring& label, std::string& reply,
                         DWORD timeoutMs) {
  std::vector<char> buffer(kBufferSize);
  DWORD got = 0;
  const std::wstring path = GetPipePath();
  if (!CallNamedPipeW(path.c_str(), const_cast<void*>(data), size, buffer.data(), kBufferSize, &got, timeoutMs)) {
    // Saved at once and set again below, as the formatting and debug output may change it before
    // the caller asks.
    const DWORD error = GetLastError();
    wchar_t head[64];
    std::swprintf(head, sizeof head / sizeof head[0], L"[tid = %d] CNamedPipe::Send error %d  :",
                  static_cast<int>(GetCurrentThreadId()), static_cast<int>(error));
    OutputDebugStringW((head + label + L"\n").c_str());
    SetLastError(error);
    return kSendFailed;
  }
  reply.assign(buffer.data(), strnlen(buffer.data(), got));
  return kOk;
}

int CNamedPipe::Send(const std::string& text, std::string& reply, DWORD timeoutMs) {
  return Transact(text.c_str(), static_cast<DWORD>(text.size() + 1), _S2W(PipeRequestName(text)), reply, timeoutMs);
}

int CNamedPipe::SendWide(const std::wstring& text, std::string& reply, DWORD timeoutMs) {
  // UTF-16LE with its NUL: what a peer of the pipe reads, whatever the width of wchar_t here.
  std::string bytes;
  // Low byte first: "$STOP" becomes 10 bytes, and 12 with the two-byte NUL.
  for (char16_t unit : ToUtf16(text)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  bytes.append(2, '\0');
  return Transact(bytes.data(), static_cast<DWORD>(bytes.size()), _S2W(PipeRequestName(_W2S(text))), reply,
                  timeoutMs);
}

int CNamedPipe::SendAndCheckOk(const std::string& text, DWORD timeoutMs) {
  std::string reply;
  if (Send(text, reply, timeoutMs) != kOk) return kSendFailed;
  return reply == "OK" ? kOk : kReplyNotOk;
}

bool WaitForPipe(const std::wstring& name, int seconds) {
  const DWORD start = GetTickCount();
  const DWORD span = seconds > 0 ? static_cast<DWORD>(seconds) * 1000 : 0;
  // The unsigned difference survives the tick counter's wrap: from 0xFFFFFF00 to 0x100 is 512 ms.
  while (GetTickCount() - start < span) {
    if (CNamedPipe(name, nullptr).SendAndCheckOk("$test$", 0) == CNamedPipe::kOk) return true;
    Sleep(500);
  }
  return false;
}

// A plain text search, not XML parsing: name must be the first attribute, after one space.
// <request name="Ping" id="1"> gives Ping; a missing closing quote gives an empty name, and longer
// names are cut to 50 characters.
std::string PipeRequestName(const std::string& text) {
  constexpr size_t kLongestName = 50;
  if (!text.empty() && text[0] == '$') return text.substr(0, kLongestName);
  const std::string head = "<request name=\"";
  size_t at = text.find(head);
  if (at == std::string::npos) return std::string();
  at += head.size();
  size_t quote = text.find('"', at);
  if (quote == std::string::npos) return std::string();
  return text.substr(at, std::min(quote - at, kLongestName));
}
