// The network adapters of the computer: which there are, what kind of link each is, and which one
// carries the route to a host.
//
// CNetworkAdapterInfo is one adapter, a plain copyable snapshot. GetNetworkAdapters lists every network
// connection (the adapter query, then IP Helper marks those with an IPv4 binding); GetRoutingAdapter
// gives the adapter whose interface routes to a host. CIpHelper binds "IPHLPAPI.DLL" at run time; one
// process-wide instance (the adapter manager's in the service engine, the client engine's otherwise)
// serves every call here, which all run on any thread and keep no state between calls.
//
//   CNetworkAdapterInfo adapter;
//   if (GetRoutingAdapter(L"server.example", adapter)) log(DescribeAdapter(adapter));
//
// Texts are UTF-8. Usage levels: 1 normal, 2 backup suspended while the adapter carries the route, 3
// not used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "iphlpapi.h"
#include "win_module.h"

struct CNetworkAdapterInfo {
  std::string id;  // instance id, a GUID-like text in braces
  std::string description;
  std::string name;
  std::string connectionId;
  std::string macAddress;
  uint16_t connectionStatus = 0;  // 0 disconnected, 1 connecting, 2 connected, ...
  uint32_t index = 0;             // interface index
  uint32_t physicalMedium = 0;    // NDIS physical medium; 0 unknown
  bool isNetworkCard = true;
  bool isMobileBroadband = false;
  bool hasIpBinding = false;  // set only by GetNetworkAdapters
  bool isVirtual = false;
  uint32_t defaultUsage = 0;     // what the adapter's kind suggests: 1 or 2
  uint32_t configuredUsage = 0;  // what the network configuration gives: 1, 2 or 3

  // defaultUsage from the kind; configuredUsage from the network configuration's item for the id
  // (g_NetworkConfiguration), else defaultUsage. Takes the configuration's lock.
  void ComputeUsages();
};

// Binds IP Helper's functions at the first call that finds the library; a missing library is looked for
// again at every call. Every call is serialised under the object's lock and returns at once.
class CIpHelper : public CSLockable {
 public:
  // Becomes the process-wide instance.
  CIpHelper();
  // Frees the library; the process has no instance afterwards when it was this one.
  ~CIpHelper();
  CIpHelper(const CIpHelper&) = delete;
  CIpHelper& operator=(const CIpHelper&) = delete;

  // The process-wide instance, or null.
  static CIpHelper* Instance();

  // The system's answer; false when the function is not available.
  BOOL CancelIPChangeNotify(LPOVERLAPPED overlapped);
  // The system's error code; ERROR_NOT_SUPPORTED (50) when the function is not available.
  DWORD GetAdaptersInfo(PIP_ADAPTER_INFO buffer, PULONG size);
  DWORD GetBestInterface(IPAddr address, PDWORD index);
  DWORD NotifyRouteChange(PHANDLE handle, LPOVERLAPPED overlapped);

 private:
  // With the lock held: loads the library and resolves the names once.
  void Load();

  HMODULE m_library = nullptr;
  bool m_loaded = false;
  BOOL(WINAPI* m_cancelIPChangeNotify)(LPOVERLAPPED) = nullptr;
  DWORD(WINAPI* m_getAdaptersInfo)(PIP_ADAPTER_INFO, PULONG) = nullptr;
  DWORD(WINAPI* m_getBestInterface)(IPAddr, PDWORD) = nullptr;
  DWORD(WINAPI* m_notifyRouteChange)(PHANDLE, LPOVERLAPPED) = nullptr;
};

// The adapter query of one call of GetNetworkAdapters. Connect initialises COM for the thread (undone by
// Disconnect only when it did so); Enumerate appends one record per network connection.
class CWmiNetworkAdapterQuery {
 public:
  ~CWmiNetworkAdapterQuery() { Disconnect(); }
  bool Connect();
  void Enumerate(std::vector<CNetworkAdapterInfo>& adapters);
  void Disconnect();

 private:
  bool m_comInitialized = false;
};

// Every network connection, in the query's order; empty when the query fails.
std::vector<CNetworkAdapterInfo> GetNetworkAdapters();
// The adapter that routes to the host (a DNS name or a dotted IPv4 address); false when the host cannot
// be resolved, has no route or its interface is no IPv4 adapter.
bool GetRoutingAdapter(const std::wstring& host, CNetworkAdapterInfo& info);
// Whether the adapter routing to the host has a description beginning with "GlobeTrotter" (with case).
bool IsGlobeTrotterRoute(const std::wstring& host);
// The host's first IPv4 address, or INADDR_NONE.
uint32_t ResolveHostAddress(const std::wstring& host);
// Fills the fields IP Helper gives for one interface index (the rest stays); true when found.
bool GetAdapterInfoByIndex(uint32_t index, CNetworkAdapterInfo& info);
// The adapter's physical medium; 0 when its driver does not tell.
uint32_t QueryPhysicalMedium(const std::string& id);
// Medium 1, 2, 5, 6, 9: no; 8, 10, 16: yes; otherwise whether the upper-cased description holds one of
// the mobile-broadband words ("HSPA", "GSM", "3G", ...) anywhere.
bool IsMobileBroadbandAdapter(uint32_t medium, const std::string& description);
// Whether the upper-cased description holds "VPN" or "VIRTUAL".
bool IsVirtualAdapter(const std::string& description);
// Whether the id is an installed network card (an adapter with a device of its own).
bool IsRegisteredNetworkCard(const std::string& id);
// The instance id of the adapter with the interface index; empty when none has it.
std::string GetNetCfgInstanceId(uint32_t index);
// The bytes as "%02X" joined by ":".
std::string FormatMacAddress(const BYTE* bytes, size_t length);
// The description, or "null" for an adapter without id: the text of log lines.
std::wstring DescribeAdapter(const CNetworkAdapterInfo& info);
