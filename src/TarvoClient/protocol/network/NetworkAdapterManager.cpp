/*
 * Keeps the computer's adapters in a list with an allowance each, and asks for a new connection
 * when the route to the server moves to another adapter. The watcher's thread registers for route
 * changes, looks at the route and hands a copy of the adapter to the manager, then waits for a
 * change, a stop or the end of its wait. The manager compares ids, stores the allowance and
 * requests a soft disconnect; the maintenance tick takes over allowances changed in the list. The
 * list is loaded before the watcher starts, and the watcher stops before the last save.
 */
#include "protocol/network/NetworkAdapterManager.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_debug.h"
#include "winsock2.h"

namespace {

constexpr DWORD kAfterChangeMs = 5000;
constexpr DWORD kIdleMs = 60000;
constexpr DWORD kPassLimitMs = 90000;
// After a failed registration the next look waits, from the first to the last value, doubling.
constexpr DWORD kFirstRetryMs = 5000;
constexpr DWORD kLastRetryMs = 60000;

std::atomic<DWORD> s_afterChangeMs{kAfterChangeMs};
std::atomic<DWORD> s_idleMs{kIdleMs};
std::atomic<CNetworkAdapterManager*> s_manager{nullptr};

void RequestSoftDisconnect() {
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->RequestSoftDisconnect();
}

// The allowance a record-less adapter gets from its kind.
int32_t AllowanceByKind(const CNetworkAdapterInfo& adapter) { return adapter.isMobileBroadband ? 1 : 0; }

NetworkAdapterRecord RecordOf(const CNetworkAdapterInfo& adapter, int32_t allowance, const std::string& mac) {
  NetworkAdapterRecord record;
  record.uniqueId = _S2W(adapter.id);
  record.description = _S2W(adapter.description);
  record.mac = _S2W(mac);
  record.type = static_cast<int32_t>(adapter.physicalMedium);
  record.physical = adapter.isNetworkCard;
  record.allowance = allowance;
  return record;
}

}  // namespace

// ---- CRoutingAdapterWatcher

CRoutingAdapterWatcher::~CRoutingAdapterWatcher() { Stop(); }

// Each value falls back on its own: (0, 200) waits 5000 ms after a change and 200 ms otherwise.
// All watchers share the two values.
void CRoutingAdapterWatcher::SetWaitTimesForTests(DWORD afterChange, DWORD idle) {
  s_afterChangeMs = afterChange ? afterChange : kAfterChangeMs;
  s_idleMs = idle ? idle : kIdleMs;
}

bool CRoutingAdapterWatcher::Start(const std::wstring& host, IRoutingAdapterWatcherCallback* callback) {
  {
    CSLockGuard guard(*this);
    if (IsRunning() || m_overlapped.hEvent) return false;
    m_overlapped = OVERLAPPED{};
    m_overlapped.hEvent = WSACreateEvent();
    if (m_overlapped.hEvent == WSA_INVALID_EVENT) return false;
    m_pCallback = callback;
    m_host = host;
    m_routingAdapter.id.clear();
  }
  return WaitStartThread(1000);
}

void CRoutingAdapterWatcher::Stop() {
  m_stop.Set();
  {
    CSLockGuard guard(*this);
    if (m_overlapped.hEvent) WSASetEvent(m_overlapped.hEvent);
  }
  // Outside the lock: the thread needs it to finish its pass and to close the event, so waiting
  // here with it held would never end.
  StopThread();
}

bool CRoutingAdapterWatcher::ThreadMain() {
  LogClient("CAW").Trace(L"CRoutingAdapterWatcher::ThreadMain");
  m_stop.Reset();
  DWORD waitMs = s_idleMs;
  DWORD retryMs = kFirstRetryMs;
  // The process's shutdown ends the watch as well: the wait below returns at once from then on, and each
  // pass would ask for a new notification (a thread) for nothing until the engines stop.
  while (KeepRunning() && !m_stop.IsSet() && !g_ShuttingDown) {
    TimeLimit limit(L"CRoutingAdapterWatcher::ThreadMain", kPassLimitMs);
    // The change notification is asked for before the look, so that a route changed while the look
    // runs (or right after it) still signals the wait below instead of going unseen until the idle
    // wait ends.
    CIpHelper* helper = CIpHelper::Instance();
    HANDLE handle = nullptr;
    const DWORD registered = helper ? helper->NotifyRouteChange(&handle, &m_overlapped) : ERROR_NOT_SUPPORTED;
    const bool watching = registered == NO_ERROR || static_cast<DWORD>(WSAGetLastError()) == ERROR_IO_PENDING;
    if (!watching) LogClient("Raw").LastError(L"NotifyRouteChange");

    IRoutingAdapterWatcherCallback* callback;
    CNetworkAdapterInfo adapter;
    {
      // The adapter and the callback are copied under the lock and the call follows after its
      // release, because the manager takes its own lock there and must not do so under the
      // watcher's.
      CSLockGuard guard(*this);
      m_routingAdapter.id.clear();
      if (!GetRoutingAdapter(m_host, m_routingAdapter)) m_routingAdapter.id.clear();
      adapter = m_routingAdapter;
      callback = m_pCallback;
    }
    if (callback) callback->OnRoutingAdapterChanged(adapter);

    if (!watching) {
      // Without a registration the next look would follow at once and fail again: wait first.
      HANDLE stop = m_stop.GetHandle();
      WaitForHandles(&stop, 1, retryMs, false);
      // Failures in a row wait 5000, 10000, 20000, 40000 and then 60000 ms, as min(80000, 60000)
      // gives; a successful registration starts again at 5000.
      retryMs = std::min(retryMs * 2, kLastRetryMs);
      continue;
    }
    retryMs = kFirstRetryMs;
    HANDLE handles[] = {g_ShutdownEvent, m_overlapped.hEvent, m_stop.GetHandle()};
    const bool signalled = WaitForHandles(handles, 3, waitMs, false);
    // The next pass registers again with the same OVERLAPPED, so a request still pending after a
    // timeout has to be withdrawn first.
    if (helper) helper->CancelIPChangeNotify(&m_overlapped);
    // A route change leads to an immediate look and then a wait of 5000 ms, so a second look
    // follows soon; when that wait passes without a signal, 60000 ms apply again.
    waitMs = signalled && KeepRunning() && !m_stop.IsSet() ? s_afterChangeMs.load() : s_idleMs.load();
  }
  LogClient("RAW").Info(L"Shutting down network watcher");
  CSLockGuard guard(*this);
  // Under the lock because Stop signals the same handle under it; the null lets Start make a new
  // event.
  WSACloseEvent(m_overlapped.hEvent);
  m_overlapped.hEvent = nullptr;
  return true;
}

// ---- CNetworkAdapterManager

CNetworkAdapterManager::CNetworkAdapterManager(CServiceEngineBase* owner) : CTarvoEngine(owner, L"CNetworkAdapterManager") {
  s_manager = this;
  OutputDebugStringW(L"CNetworkAdapterManager");
}

CNetworkAdapterManager::~CNetworkAdapterManager() {
  // m_Watcher is the first member and would be destroyed last, so its thread is ended here, while
  // the list and m_RoutingAdapter, which its callback uses, still exist.
  m_Watcher.Stop();
  CNetworkAdapterManager* self = this;
  s_manager.compare_exchange_strong(self, nullptr);
}

CNetworkAdapterManager* CNetworkAdapterManager::Instance() { return s_manager.load(); }

void CNetworkAdapterManager::Start() {
  {
    CSLockGuard guard(*this);
    m_RoutingAdapter.id.clear();
  }
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ServiceSettings();
  // Comes before the watcher, whose first report already reads stored allowances and may add a
  // record.
  if (settings) m_AdapterList.Load(settings->GetConfigFolder() + L"\\adapters.cfg.xml");
  if (settings && configuration) m_Watcher.Start(GetConnectHost(*settings, *configuration), this);
  std::vector<CNetworkAdapterInfo> adapters = GetNetworkAdapters();
  for (auto it = adapters.rbegin(); it != adapters.rend(); ++it) {
    if (m_AdapterList.HasMacAddress(_S2W(it->id))) continue;
    m_AdapterList.Put(RecordOf(*it, AllowanceByKind(*it), it->macAddress));
  }
}

void CNetworkAdapterManager::OnShutdown() {
  m_Watcher.Stop();
  // A change made since the last tick would be lost otherwise.
  m_AdapterList.SaveIfModified();
}

// A VPN over a wired card with allowance 0 and a mobile card with 1, both with an IPv4 binding,
// gets min(0, 1) = 0. Cards without a binding do not count; when no card is left, the adapter's
// own stored value or its kind decides. An empty id gives 0.
int32_t CNetworkAdapterManager::ComputeAllowance(const CNetworkAdapterInfo& adapter) {
  if (adapter.id.empty()) return 0;
  int32_t stored = 0;
  if (adapter.isNetworkCard) {
    return m_AdapterList.GetAllowance(_S2W(adapter.id), stored) ? stored : AllowanceByKind(adapter);
  }
  // A VPN or another virtual adapter: backups are as limited as on the least limited card below it.
  bool found = false;
  int32_t smallest = 0;
  for (const CNetworkAdapterInfo& card : GetNetworkAdapters()) {
    if (!card.isNetworkCard || !card.hasIpBinding) continue;
    int32_t value = m_AdapterList.GetAllowance(_S2W(card.id), stored) ? stored : AllowanceByKind(card);
    smallest = found ? std::min(smallest, value) : value;
    found = true;
  }
  if (found) return smallest;
  return m_AdapterList.GetAllowance(_S2W(adapter.id), stored) ? stored : AllowanceByKind(adapter);
}

void CNetworkAdapterManager::OnRoutingAdapterChanged(const CNetworkAdapterInfo& adapter) {
  CSLockGuard guard(*this);
  if (adapter.id.empty()) {
    // Forgetting the adapter makes its return count as a change, even with the same id.
    m_RoutingAdapter.id.clear();
    return;
  }
  if (!m_RoutingAdapter.id.empty() && m_RoutingAdapter.id == adapter.id) return;
  LogClient("NAM").Info(L"Routing Adapter changed: " + DescribeAdapter(adapter));
  const int32_t allowance = ComputeAllowance(adapter);
  const std::wstring id = _S2W(adapter.id);
  if (m_AdapterList.Contains(id)) {
    m_AdapterList.SetAllowance(id, allowance);
  } else {
    m_AdapterList.Put(RecordOf(adapter, allowance, std::string()));
  }
  m_RoutingAdapter = adapter;
  m_CurrentAllowance = allowance;
  RequestSoftDisconnect();
}

void CNetworkAdapterManager::OnMaintenanceTimer() {
  if (!m_AdapterList.SaveIfModified()) return;
  CSLockGuard guard(*this);
  if (m_RoutingAdapter.id.empty()) {
    RequestSoftDisconnect();
    return;
  }
  int32_t allowance = 0;
  if (!m_AdapterList.GetAllowance(_S2W(m_RoutingAdapter.id), allowance)) allowance = ComputeAllowance(m_RoutingAdapter);
  if (allowance == m_CurrentAllowance) return;
  const int32_t previous = m_CurrentAllowance;
  m_CurrentAllowance = allowance;
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->SetLimitedBackup(allowance != 0);
  // A change from 0 to 1 just sets limited backup and the session goes on; a change to or from -1
  // also asks for a new connection.
  if (allowance == -1 || previous == -1) RequestSoftDisconnect();
}

std::wstring CNetworkAdapterManager::GetPrimaryMac() {
  std::map<std::wstring, NetworkAdapterRecord> byId;
  // The map orders by id, so the choice does not depend on the order of the list. A physical card
  // of medium 0 wins over one of medium 9 with a lower id; of records with the same id the last
  // one counts.
  for (const NetworkAdapterRecord& record : m_AdapterList.GetRecords()) byId[record.uniqueId] = record;
  for (const auto& [id, record] : byId) {
    if (record.physical && record.type == 0) return record.mac;
  }
  for (const auto& [id, record] : byId) {
    if (record.physical) return record.mac;
  }
  return std::wstring();
}
