/*
 * Carries the client's byte stream to and from the server on top of TlsSocket. Connect applies the
 * configured sizes and opens the connection; SendAll cuts a buffer into blocks, and SendBlock
 * paces each one by the outbound bandwidth and retries while the socket is blocked. Nothing
 * arrives by itself: Tickle, ReadOn and a waiting SendBlock pump the events, and the callbacks
 * raised there fill the packet queue and switch the connected and ready-to-send events that the
 * sending side tests. Proxy settings have to be made before Connect.
 */
#include "protocol/MySocket.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Core/Check.h"
#include "Core/Guarded.h"
#include "Core/LogFile.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "config/ClientConfiguration.h"
#include "protocol/network/BandwidthControl.h"
#include "win_error.h"
#include "win_sync.h"
#include "win_thread.h"

// These defaults, 16 KB and 128 KB, hold until LoadSocketBlockSizes finds positive values in the
// configuration; a configured 32 then becomes 32768 bytes.
uint32_t g_TcpBlockSize = 16 * 1024;
uint32_t g_ChunkBufferSize = 128 * 1024;

void LoadSocketBlockSizes() {
  CClientConfiguration* configuration = g_Settings();
  if (!configuration) return;
  if (const int kb = configuration->GetTcpBlockSize(); kb > 0) g_TcpBlockSize = static_cast<uint32_t>(kb) * 1024;
  if (const int kb = configuration->GetChunkBufferSize(); kb > 0) g_ChunkBufferSize = static_cast<uint32_t>(kb) * 1024;
}

namespace {

// How long a block may wait for the connection to take it (20 s; tests shorten it).
std::atomic<DWORD> g_sendBudgetMs{20000};
// One wait for readiness. It is kept far below the send budget because SendBlock has to pump
// between waits for the ready event to arrive at all.
constexpr DWORD kReadyWaitMs = 100;
// The most one read of the socket takes into the packet queue (what it read into its own buffer).
constexpr uint32_t kReceiveRoom = 65536;
constexpr int kConnectTimeoutSeconds = 60;

// The list is shared by all sockets and is not tied to the communications thread, hence its own
// lock.
std::mutex s_thumbprintsLock;
std::vector<std::string> s_thumbprints;  // under s_thumbprintsLock

// A setting of the configuration, -1 (leave the layer's value) without one.
int SettingOrUnset(const wchar_t* key) {
  CClientConfiguration* configuration = g_Settings();
  return configuration ? configuration->GetInt(key) : -1;
}

void LogSsl(const std::wstring& text) { LogClient("SSL").Info(text); }
void LogSok(const std::wstring& text) { LogClient("SOK").Info(text); }

}  // namespace

// Both events start unset, so a new socket counts as neither connected nor ready. The tickle time
// starts at now, which puts the first pump of Tickle one full interval after creation.
CMySocket::CMySocket()
    : m_ReadyToSendEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_ConnectedEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_LastTickleTime(GetTickCount()),
      m_PacketQueue(new CPacketQueue) {}

CMySocket::~CMySocket() {
  m_thread.Detach();  // the last user, on whatever thread it deletes the socket
  // Has to come before the queue and the handles go, since disconnecting can raise OnDisconnected,
  // which resets the connected event. It also has to happen in this destructor: once the base
  // class's destructor runs, the overrides of this class are no longer called.
  CloseConnection();
  delete m_PacketQueue;
  CloseHandle(m_ConnectedEvent);
  CloseHandle(m_ReadyToSendEvent);
}

DWORD CMySocket::SetSendBudgetForTests(DWORD milliseconds) { return g_sendBudgetMs.exchange(milliseconds); }

void CMySocket::SetExpectedThumbprints(const std::vector<std::string>& thumbprints) {
  std::lock_guard<std::mutex> guard(s_thumbprintsLock);
  s_thumbprints = thumbprints;
}

// Applies the settings first and then connects. Buffer sizes are configured in KB and handed on in
// bytes, so 64 becomes "65536"; -1 leaves the layer's own size. The result tells only whether the
// layer's call succeeded, while IsConnected follows the event that OnConnected sets.
bool CMySocket::Connect(const std::wstring& host, int32_t port, bool useTls) {
  TARVO_CHECK_THREAD(m_thread, "CMySocket::Connect");
  Check(host.length() > 0, "host.length() > 0", __LINE__, "MySocket");
  Check(port > 0, "port > 0", __LINE__, "MySocket");
  m_UseTls = useTls;
  SetTlsStartMode(useTls ? kTlsAutomatic : kTlsNone);
  int outBuffer = SettingOrUnset(L"$ipworks_outbuffersize$");
  if (outBuffer != -1) Configure("OutBufferSize", std::to_string(outBuffer * 1024));
  int inBuffer = SettingOrUnset(L"$ipworks_inbufsize$");
  if (inBuffer != -1) Configure("InBufferSize", std::to_string(inBuffer * 1024));
  SetTimeout(kConnectTimeoutSeconds);
  int tickle = SettingOrUnset(L"$ipworks_tickletime$");
  // In milliseconds, 100 when not configured. With 0 each call of Tickle pumps while connected.
  m_TickleInterval = tickle == -1 ? 100 : static_cast<DWORD>(tickle);
  LogSsl(L"Configure: $TickleTimeout=" + std::to_wstring(m_TickleInterval));
  int result = TlsSocket::Connect(_W2S(host), port);
  std::wstring where = host + L":" + std::to_wstring(port);
  if (result != 0) {
    LogSok(L"Connect returned(" + where + L"): " + std::to_wstring(result) + L" " + _S2W(GetLastErrorText()));
    return false;
  }
  LogSsl(L"Connect completed " + where);
  return true;
}

// The name without "=" asks for the current value, and the answer is compared as text. Connect
// goes on whatever the result, so a refused setting shows only in the log.
bool CMySocket::Configure(const std::string& name, const std::string& value) {
  TlsSocket::Config(name + "=" + value);
  bool ok = TlsSocket::Config(name) == value;
  LogSsl(_S2W("Configure: " + name + "=" + value + " returns " + (ok ? "OK" : "FAILED")));
  return ok;
}

void CMySocket::CloseConnection() {
  TARVO_CHECK_THREAD(m_thread, "CMySocket::CloseConnection");
  LogSok(L"CMySocket::CloseConnection");
  Disconnect();
}

bool CMySocket::IsConnected() const { return WaitForSingleObject(m_ConnectedEvent, 0) == WAIT_OBJECT_0; }

// With 16 KB blocks and no bandwidth limit, 40000 bytes go out as 16384, 16384 and 7232. When a
// later block fails, the earlier ones have already gone, so the server may hold the start of a
// packet whose rest will not follow on this connection.
bool CMySocket::SendAll(const void* data, uint32_t size) {
  TARVO_CHECK_THREAD(m_thread, "CMySocket::SendAll");
  if (size == 0) {
    Check(false, "FALSE", __LINE__, "MySocket");
    return true;
  }
  uint32_t offset = 0;
  while (offset < size) {
    uint32_t sent = 0;
    if (!SendBlock(data, size, offset, sent)) return false;
    offset += sent;
  }
  Check(offset == size, "bufferOffset == bufferSize", __LINE__, "MySocket");
  return true;
}

// Sends at most one block and may send less than asked, so the caller has to advance by sent. At
// offset 32768 of 40000 bytes, 7232 are left; if the bandwidth control grants 4096, only those go
// and SendAll continues at 36864.
bool CMySocket::SendBlock(const void* data, uint32_t size, uint32_t offset, uint32_t& sent) {
  TARVO_CHECK_THREAD(m_thread, "CMySocket::SendBlock");
  // Clears an error code left by earlier calls, so that it is not mistaken for one from this send.
  SetLastError(0);
  sent = 0;
  if (offset > size) {
    Check(false, "bufferOffset < bufferSize", __LINE__, "MySocket");
    return false;
  }
  // Tested anew for each block, so a shutdown or a lost connection stops SendAll between two
  // blocks of a large buffer.
  if (!IsConnected() || g_ShuttingDown) return false;
  uint32_t n = std::min(size - offset, g_TcpBlockSize);
  // The granted bytes count as sent in the outbound rate at once. A control that is switched off grants
  // nothing: off means no limit, so the whole block goes, still counted in the measured rate.
  if (COutboundBandwidthControl* outbound = COutboundBandwidthControl::Outbound()) {
    const uint32_t granted = outbound->RequestToSend(n);
    if (granted == 0) {
      outbound->AddBytes(n);
    } else {
      n = granted;
    }
  }
  // Reached with 0 when offset equals size: there is nothing left to send, which counts as success
  // with sent at 0.
  if (n == 0) return true;
  const BYTE* block = static_cast<const BYTE*>(data) + offset;
  // The clock starts after the bandwidth request, so time spent there does not use up the budget.
  // The unsigned difference stays right when GetTickCount wraps around.
  DWORD start = GetTickCount();
  const DWORD budget = g_sendBudgetMs.load();
  // The budget is tested only before a try, so a try that begins just inside it still runs to its
  // end.
  while (GetTickCount() - start <= budget) {
    // Holds the send back only until the first ready-to-send event. The event then stays set and
    // this wait returns at once; from there on a full socket shows up as WSAEWOULDBLOCK from
    // SendBytes.
    if (WaitForSingleObject(m_ReadyToSendEvent, kReadyWaitMs) != WAIT_OBJECT_0) {
      LogSok(L"*** NOT READY TO SEND");
      PumpEvents();
      continue;
    }
    // A blocked try repeats with the same pointer and length, and sent is set only on success.
    // Moving the block forward between tries would break the order of the stream.
    int result = SendBytes(block, static_cast<int>(n));
    if (result == 0) {
      sent = n;
      return true;
    }
    if (result == WSAEWOULDBLOCK) {
      LogSok(L"*** SOCKET BLOCKED");
      // The pump waits (up to 100 ms) for the socket to take the bytes it still keeps.
      PumpEvents();
      continue;
    }
    LogSok(_S2W(GetLastErrorText()));
    LogSok(L"*** SEND BLOCK FAILED WITH ERROR?");
    LogClient("SOK").LastError(L"CMySocket::SendBlock");
    return false;
  }
  LogSok(L"SendData failed, aborting send.");
  return false;
}

// Notes whether this pump brought data by comparing the byte count before and after; the receive
// callbacks raise it during DoEvents. ReadOn relies on the answer, so events should be pumped
// through here and not by calling DoEvents directly.
void CMySocket::PumpEvents() {
  m_BytesInAtPump = m_BytesIn;
  DoEvents();
  m_LastPumpTookBytes = m_BytesIn != m_BytesInAtPump;
}

void CMySocket::Tickle() {
  TARVO_CHECK_THREAD(m_thread, "CMySocket::Tickle");
  if (!IsConnected()) return;
  DWORD now = GetTickCount();
  if (now - m_LastTickleTime >= m_TickleInterval) {
    PumpEvents();
    // Stores the time from before the pump, so the pump's own duration counts towards the
    // interval: after a pump of 150 ms at an interval of 100, the next Tickle pumps at once.
    m_LastTickleTime = now;
  }
}

void CMySocket::SetProxy(int type, const std::wstring& host, int32_t port, const std::wstring& user,
                         const std::wstring& password) {
  SetFirewallAutoDetect(false);
  SetFirewallType(type);
  SetFirewallHost(_W2S(host));
  SetFirewallPort(port);
  SetFirewallUser(_W2S(user));
  SetFirewallPassword(_W2S(password));
}

// Only the type is reset. Host, port and user keep their last values, so GetProxy can still report
// them.
void CMySocket::ClearProxy() {
  SetFirewallAutoDetect(false);
  SetFirewallType(kProxyNone);
}

void CMySocket::UseKitProxyDetection() { SetFirewallAutoDetect(true); }

void CMySocket::SetHttpProxy(const std::wstring& host, int32_t port, const std::wstring& user,
                             const std::wstring& password) {
  SetProxy(kProxyTunnel, host, port, user, password);
}

void CMySocket::SetSocks4Proxy(const std::wstring& host, int32_t port) { SetProxy(kProxySocks4, host, port, L"", L""); }

void CMySocket::SetSocks5Proxy(const std::wstring& host, int32_t port, const std::wstring& user,
                               const std::wstring& password) {
  SetProxy(kProxySocks5, host, port, user, password);
}

// Gives no password, which keeps it out of the line that OnConnected logs.
void CMySocket::GetProxy(int32_t& type, std::wstring& host, int32_t& port, std::wstring& user) const {
  type = GetFirewallType();
  host = _S2W(GetFirewallHost());
  port = GetFirewallPort();
  user = _S2W(GetFirewallUser());
}

void CMySocket::OnConnected(int statusCode, const std::string& description) {
  Guarded("CMySocket::OnConnected", [&] {
    // Set before the logging, so the connected state does not depend on the log lines being
    // written.
    SetEvent(m_ConnectedEvent);
    LogSsl(L"Connected: " + _S2W(description) + L"|" + std::to_wstring(statusCode));
    int32_t type = 0, port = 0;
    std::wstring host, user;
    GetProxy(type, host, port, user);
    LogSsl(L"ProxyType: " + std::to_wstring(type) + L", Host:" + host + L", Port:" + std::to_wstring(port) +
           L", User:" + user);
  });
}

void CMySocket::OnConnectionStatus(const std::string& event, int statusCode, const std::string& description) {
  Guarded("CMySocket::OnConnectionStatus", [&] {
    LogSsl(_S2W(event) + L"|" + _S2W(description) + L"|" + std::to_wstring(statusCode) + L"|" +
           std::to_wstring(GetLastError()));
  });
}

// Uses the same test as ReadOn, so the layer and ReadOn agree on when the queue has enough.
bool CMySocket::IsReceiveFull() const { return m_PacketQueue->HoldsEnough(); }

// Decides whether pumping again is worthwhile. If the last pump took 500 bytes and left no partial
// packet, the next call waits up to waitMs; if nothing comes, the flag is cleared and the call
// after that returns false without waiting. A partial packet in the queue keeps the waiting alive,
// as its rest is still due.
bool CMySocket::ReadOn(DWORD waitMs) {
  TARVO_CHECK_THREAD(m_thread, "CMySocket::ReadOn");
  if (!IsConnected() || m_PacketQueue->HoldsEnough()) return false;
  if (!ReceiveHeldBack()) {
    if (!m_LastPumpTookBytes && m_PacketQueue->GetBufferedBytes() == 0) return false;
    if (!WaitForData(static_cast<int>(waitMs))) {
      m_LastPumpTookBytes = false;  // the stream paused: the tickles take it from here
      return false;
    }
  }
  PumpEvents();
  // Counts as a tickle, so Tickle does not pump again right after a successful read.
  m_LastTickleTime = GetTickCount();
  return true;
}

int CMySocket::OnDataIn(const BYTE* data, int length) {
  Guarded("CMySocket::OnDataIn", [&] {
    // The count rises only after the bytes are in the queue, so it covers queued bytes alone.
    if (length > 0) {
      m_PacketQueue->Append(data, static_cast<uint32_t>(length));
      m_BytesIn += static_cast<uint64_t>(length);
    }
  });
  return 1;
}

// First half of a receive without an extra copy: the layer writes to the returned address and
// OnDataInPlace then commits what arrived. The queue may have more free space than asked for; the
// limit keeps one read at 65536 bytes.
BYTE* CMySocket::ReceiveRoom(int& room) {
  uint32_t free = 0;
  BYTE* at = m_PacketQueue->Room(kReceiveRoom, free);
  room = static_cast<int>(std::min(free, kReceiveRoom));
  return at;
}

// Until the commit, the bytes written into the room are not part of the queue's content. A length
// of 0 or less commits nothing.
void CMySocket::OnDataInPlace(int length) {
  if (length <= 0) return;
  m_PacketQueue->Commit(static_cast<uint32_t>(length));
  m_BytesIn += static_cast<uint64_t>(length);
}

void CMySocket::OnDisconnected(int statusCode, const std::string& description) {
  Guarded("CMySocket::OnDisconnected", [&] {
    // From here on IsConnected is false, so Tickle, ReadOn and new calls of SendBlock return at
    // once.
    ResetEvent(m_ConnectedEvent);
    LogSsl(L"Socket Disconnected: " + _S2W(description) + L"|" + std::to_wstring(statusCode) + L"|" +
           std::to_wstring(GetLastError()));
  });
}

void CMySocket::OnError(int errorCode, const std::string& description) {
  Guarded("CMySocket::OnError", [&] {
    LogSsl(L"Error: " + _S2W(description) + L"|" + std::to_wstring(errorCode));
  });
}

void CMySocket::OnReadyToSend() { SetEvent(m_ReadyToSendEvent); }

void CMySocket::OnServerCertificate(const BYTE* der, int length, const std::string&, const std::string&,
                                    const std::string&, int& accept) {
  // Refusal is the starting point and only a match changes it, so an empty list of thumbprints
  // accepts no certificate.
  accept = 0;
  Guarded("CMySocket::OnServerCertificate", [&] {
    std::string thumbprint = TlsCertificateThumbprint(der, length);
    {
      std::lock_guard<std::mutex> guard(s_thumbprintsLock);
      for (const std::string& expected : s_thumbprints) {
        // An empty thumbprint matches nothing, not even an empty entry in the list.
        if (!thumbprint.empty() && thumbprint == expected) accept = 1;
      }
    }
    LogSsl(std::wstring(L"Certificate Authentication: ") + (accept ? L"Verified as Tarvo" : L"Not verified"));
  });
}
