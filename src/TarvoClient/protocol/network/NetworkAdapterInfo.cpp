/*
 * Describes the machine's network adapters and finds the one that traffic to a given host leaves
 * through. Facts come from two places, the system's adapter query and IP Helper, whose library
 * CIpHelper loads at first use and calls under its lock. GetNetworkAdapters starts from the query
 * and marks the adapters that IP Helper also lists, matching them by id. GetRoutingAdapter goes
 * from host to address, to interface index, to adapter details. Both ways end in ComputeUsages,
 * which needs the id, medium and mobile broadband flag filled in first. A CIpHelper object must be
 * alive, or IP Helper's part is simply absent.
 */
#include "protocol/network/NetworkAdapterInfo.h"

#include <atomic>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "protocol/network/NetworkConfiguration.h"
#include "win_netadapter.h"
#include "win_string.h"
#include "win_sysinfo.h"
#include "ws2tcpip.h"

namespace {

std::atomic<CIpHelper*> s_ipHelper{nullptr};

std::wstring UpperCopy(const std::string& utf8) { return MakeUpper(_S2W(utf8)); }

// The search is case-sensitive. Callers pass text from UpperCopy, so words added to their lists
// must be in upper case or they will not match.
bool ContainsAny(const std::wstring& text, std::initializer_list<const wchar_t*> words) {
  for (const wchar_t* word : words) {
    if (text.find(word) != std::wstring::npos) return true;
  }
  return false;
}

// IP Helper's texts are in the system code page.
std::string FromSystemCodePage(const char* text) { return _W2S(MultiByteToWString(text, -1, CP_ACP)); }

template <typename T>
void Resolve(HMODULE library, const char* name, T& entry) {
  entry = reinterpret_cast<T>(GetProcAddress(library, name));
  // A missing entry point stays null and is only logged. The CIpHelper methods test for it and
  // return a failure code instead of calling it.
  if (!entry) LogClient("CIP").Trace(_S2W(name) + L" load failed");
}

// The adapter query's record of the instance id, when there is one.
bool FindQueried(const std::wstring& id, NETWORK_ADAPTER_RECORD& found) {
  // Each call runs the whole adapter query again, so calling this once per adapter in a loop
  // multiplies that work. The output is left untouched when nothing matches.
  std::vector<NETWORK_ADAPTER_RECORD> adapters;
  if (!QueryNetworkAdapters(adapters)) return false;
  for (const NETWORK_ADAPTER_RECORD& record : adapters) {
    if (record.InstanceId == id) {
      found = record;
      return true;
    }
  }
  return false;
}

// IP Helper's adapter list in a buffer of its own; empty when it gives none.
std::vector<IP_ADAPTER_INFO> AdapterList(ULONG firstSize) {
  CIpHelper* helper = CIpHelper::Instance();
  if (!helper) return {};
  ULONG size = firstSize;
  // The size is rounded up to whole structures, so one byte more than a structure gives two
  // elements. The entries are chained by Next pointers into this same buffer: the vector must
  // outlive the walk and must not be resized or copied for it. Returning it by move keeps the
  // storage in place.
  std::vector<IP_ADAPTER_INFO> buffer((size + sizeof(IP_ADAPTER_INFO) - 1) / sizeof(IP_ADAPTER_INFO));
  // With a first size of 0 the buffer is empty and the call only asks for the size needed.
  DWORD result = helper->GetAdaptersInfo(buffer.empty() ? nullptr : buffer.data(), &size);
  // There is one retry with the reported size. If the list has grown again by then, the second
  // call fails and the result is empty, the same as for any other error.
  if (result == ERROR_BUFFER_OVERFLOW) {
    buffer.resize((size + sizeof(IP_ADAPTER_INFO) - 1) / sizeof(IP_ADAPTER_INFO));
    result = helper->GetAdaptersInfo(buffer.data(), &size);
  }
  if (result != NO_ERROR) buffer.clear();
  return buffer;
}

}  // namespace

// ---- CIpHelper

CIpHelper::CIpHelper() {
  CSLockGuard guard(*this);
  s_ipHelper = this;
}

CIpHelper::~CIpHelper() {
  if (m_library) FreeLibrary(m_library);
  // Only its own registration is withdrawn, so a helper created later remains reachable through
  // Instance.
  CIpHelper* self = this;
  s_ipHelper.compare_exchange_strong(self, nullptr);
}

CIpHelper* CIpHelper::Instance() { return s_ipHelper.load(); }

// Expects the caller to hold the lock, since it fills the entry pointers that the methods use
// right afterwards.
void CIpHelper::Load() {
  if (m_loaded) return;
  LogClient("CIP").Trace(L"Loading IPHLPAPI.DLL");
  m_library = LoadLibraryW(L"IPHLPAPI.DLL");
  // The loaded flag stays false when the library cannot be loaded, so the next call tries again.
  if (!m_library) return;
  Resolve(m_library, "CancelIPChangeNotify", m_cancelIPChangeNotify);
  Resolve(m_library, "GetAdaptersInfo", m_getAdaptersInfo);
  Resolve(m_library, "GetBestInterface", m_getBestInterface);
  Resolve(m_library, "NotifyRouteChange", m_notifyRouteChange);
  m_loaded = true;
}

BOOL CIpHelper::CancelIPChangeNotify(LPOVERLAPPED overlapped) {
  CSLockGuard guard(*this);
  Load();
  return m_cancelIPChangeNotify ? m_cancelIPChangeNotify(overlapped) : FALSE;
}

DWORD CIpHelper::GetAdaptersInfo(PIP_ADAPTER_INFO buffer, PULONG size) {
  CSLockGuard guard(*this);
  Load();
  // A missing library or entry point gives an ordinary error code, which AdapterList handles like
  // every other failure.
  return m_getAdaptersInfo ? m_getAdaptersInfo(buffer, size) : ERROR_NOT_SUPPORTED;
}

DWORD CIpHelper::GetBestInterface(IPAddr address, PDWORD index) {
  CSLockGuard guard(*this);
  Load();
  return m_getBestInterface ? m_getBestInterface(address, index) : ERROR_NOT_SUPPORTED;
}

DWORD CIpHelper::NotifyRouteChange(PHANDLE handle, LPOVERLAPPED overlapped) {
  CSLockGuard guard(*this);
  Load();
  return m_notifyRouteChange ? m_notifyRouteChange(handle, overlapped) : ERROR_NOT_SUPPORTED;
}

// ---- the adapter query

bool CWmiNetworkAdapterQuery::Connect() {
  HRESULT result = CoInitialize(nullptr);
  // S_FALSE means that COM was already initialized on this thread, but the call still counts and
  // needs its own CoUninitialize. A failing result adds no count, so Disconnect must not undo it.
  m_comInitialized = result == S_OK || result == S_FALSE;
  return true;
}

void CWmiNetworkAdapterQuery::Enumerate(std::vector<CNetworkAdapterInfo>& adapters) {
  std::vector<NETWORK_ADAPTER_RECORD> records;
  if (!QueryNetworkAdapters(records)) {
    LogClient("NAM").Trace(L"WMI GetAdapters failed(1). Error code = " + UIntToWString(GetLastError()));
    return;
  }
  for (const NETWORK_ADAPTER_RECORD& record : records) {
    // An adapter without instance id is no network connection of its own.
    if (record.InstanceId.empty()) continue;
    CNetworkAdapterInfo info;
    info.id = _W2S(record.InstanceId);
    info.description = _W2S(record.ProductName);
    info.name = _W2S(record.Name);
    info.connectionId = _W2S(record.NetConnectionID);
    info.connectionStatus = record.NetConnectionStatus;
    info.index = record.Index;
    info.macAddress = _W2S(record.MACAddress);
    info.physicalMedium = QueryPhysicalMedium(info.id);
    info.isNetworkCard = record.PhysicalAdapter != FALSE;
    info.isMobileBroadband = IsMobileBroadbandAdapter(info.physicalMedium, info.description);
    // The query does not tell this; GetNetworkAdapters sets it afterwards from IP Helper's list.
    info.hasIpBinding = false;
    info.isVirtual = IsVirtualAdapter(info.description);
    // Has to follow the assignments above, because it reads the id, the medium and the mobile
    // broadband flag.
    info.ComputeUsages();
    adapters.push_back(info);
  }
}

void CWmiNetworkAdapterQuery::Disconnect() {
  if (m_comInitialized) CoUninitialize();
  m_comInitialized = false;
}

// ---- detection

std::vector<CNetworkAdapterInfo> GetNetworkAdapters() {
  std::vector<CNetworkAdapterInfo> adapters;
  CWmiNetworkAdapterQuery query;
  if (query.Connect()) {
    query.Enumerate(adapters);
    query.Disconnect();
  }
  std::vector<IP_ADAPTER_INFO> list = AdapterList(0);
  // Without IP Helper's list the adapters are still returned, each with hasIpBinding false.
  if (list.empty()) return adapters;
  for (const IP_ADAPTER_INFO* entry = list.data(); entry; entry = entry->Next) {
    const std::string id = FromSystemCodePage(entry->AdapterName);
    for (CNetworkAdapterInfo& adapter : adapters) {
      if (adapter.id == id) {
        adapter.hasIpBinding = true;
        break;
      }
    }
  }
  return adapters;
}

uint32_t ResolveHostAddress(const std::wstring& host) {
  WSADATA data;
  // Winsock counts startups per process, so this pair leaves other users of the library
  // undisturbed, and the function works before anyone else has started it.
  WSAStartup(MAKEWORD(2, 2), &data);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  uint32_t address = INADDR_NONE;
  const std::string name = WideToMultiByte(host.c_str(), static_cast<int>(host.size()), CP_ACP);
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found) {
    // Takes the first address found, in network byte order, which is also the form that inet_addr
    // gives and GetBestInterface expects.
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
  }
  WSACleanup();
  return address;
}

bool GetRoutingAdapter(const std::wstring& host, CNetworkAdapterInfo& info) {
  if (host.empty()) return false;
  uint32_t address;
  // A host that begins with a letter is looked up by name; anything else is parsed as a numeric
  // IPv4 address without a lookup.
  if (std::iswalpha(host[0])) {
    address = ResolveHostAddress(host);
  } else {
    const std::string text = WideToMultiByte(host.c_str(), static_cast<int>(host.size()), CP_ACP);
    address = inet_addr(text.c_str());
  }
  // INADDR_NONE is both the failure value of ResolveHostAddress and what inet_addr returns for
  // malformed text, so one test covers both ways.
  if (address == INADDR_NONE || address == 0) return false;
  CIpHelper* helper = CIpHelper::Instance();
  DWORD index = 0;
  if (!helper || helper->GetBestInterface(address, &index) != NO_ERROR) return false;
  return GetAdapterInfoByIndex(index, info);
}

bool IsGlobeTrotterRoute(const std::wstring& host) {
  CNetworkAdapterInfo info;
  // 12 is the length of the literal, so this is a case-sensitive prefix test; a shorter
  // description simply compares unequal.
  return GetRoutingAdapter(host, info) && info.description.compare(0, 12, "GlobeTrotter") == 0;
}

bool GetAdapterInfoByIndex(uint32_t index, CNetworkAdapterInfo& info) {
  // The first buffer holds one entry, so a machine with a single adapter needs just one call.
  std::vector<IP_ADAPTER_INFO> list = AdapterList(sizeof(IP_ADAPTER_INFO));
  if (list.empty()) return false;
  for (const IP_ADAPTER_INFO* entry = list.data(); entry; entry = entry->Next) {
    if (entry->Index != index) continue;
    // The output is written only once the index matches. The name, connection fields and
    // hasIpBinding are not set here and keep what the caller passed in.
    info.index = entry->Index;
    info.id = FromSystemCodePage(entry->AdapterName);
    info.description = FromSystemCodePage(entry->Description);
    info.physicalMedium = QueryPhysicalMedium(info.id);
    info.isNetworkCard = IsRegisteredNetworkCard(info.id);
    info.isMobileBroadband = IsMobileBroadbandAdapter(info.physicalMedium, info.description);
    info.isVirtual = IsVirtualAdapter(info.description);
    info.macAddress = FormatMacAddress(entry->Address, entry->AddressLength);
    info.ComputeUsages();
    return true;
  }
  return false;
}

uint32_t QueryPhysicalMedium(const std::string& id) { return QueryAdapterPhysicalMedium(_S2W(id).c_str()); }

bool IsMobileBroadbandAdapter(uint32_t medium, const std::string& description) {
  // The medium decides where it is listed, and the description is consulted only for other values.
  // Medium 1 gives false even if the text contains "3G", while medium 0 with "hspa modem" gives
  // true because the text is upper-cased first.
  switch (medium) {
    case 1:
    case 2:
    case 5:
    case 6:
    case 9:
      return false;
    case 8:
    case 10:
    case 16:
      return true;
    default:
      return ContainsAny(UpperCopy(description), {L"HSPA", L"HSXPA", L"HSDPA", L"HSUPA", L"GSM", L"GPRS", L"EDGE",
                                                  L"3G", L"UMTS", L"WINDOWS MOBILE", L"LGE WIRELESS"});
  }
}

bool IsVirtualAdapter(const std::string& description) { return ContainsAny(UpperCopy(description), {L"VPN", L"VIRTUAL"}); }

bool IsRegisteredNetworkCard(const std::string& id) {
  NETWORK_ADAPTER_RECORD record;
  return FindQueried(_S2W(id), record) && record.PhysicalAdapter;
}

std::string GetNetCfgInstanceId(uint32_t index) {
  std::vector<NETWORK_ADAPTER_RECORD> adapters;
  if (!QueryNetworkAdapters(adapters)) return std::string();
  for (const NETWORK_ADAPTER_RECORD& record : adapters) {
    // The first record with the index wins; a failed query and an unknown index both end in an
    // empty string.
    if (record.Index == index) return _W2S(record.InstanceId);
  }
  return std::string();
}

std::string FormatMacAddress(const BYTE* bytes, size_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    if (i) text += ':';
    // The high four bits come first, so the bytes 10 and 31 become "0A:1F". The colon goes before
    // each byte but the first, and a length of 0 gives an empty text.
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::wstring DescribeAdapter(const CNetworkAdapterInfo& info) {
  return info.id.empty() ? std::wstring(L"null") : _S2W(info.description);
}

void CNetworkAdapterInfo::ComputeUsages() {
  // The whole "or" is the condition: 2 for mobile broadband or medium 8, otherwise 1.
  defaultUsage = isMobileBroadband || physicalMedium == 8 ? 2 : 1;
  configuredUsage = defaultUsage;
  CNetworkConfigurationItem item;
  CNetworkConfiguration* configuration = g_NetworkConfiguration();
  // The configured value starts as the default and is replaced only when a configuration exists
  // and has an item for this id, so an unknown network keeps the default.
  if (configuration && configuration->FindItem(_S2W(id), item)) {
    configuredUsage = static_cast<uint32_t>(CNetworkConfiguration::UsageFromBackupSetting(item.backupSetting));
  }
}
