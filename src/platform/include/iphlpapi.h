// Stands in for IP Helper (the IPv4 adapters, the best interface toward an address, route-change
// notification): the adapters are the interfaces of /sys/class/net that hold an IPv4 address
// (getifaddrs), loopback left out; the best interface comes from an rtnetlink route query; a route change
// is an rtnetlink RTMGRP_IPV4_ROUTE message, watched by a thread of the layer that sets the overlapped
// structure's event. An adapter's name is "{" + interface name + "}"; its description is the
// interface's alias (ifalias) when it has one, else the interface name. Only the overlapped form of
// NotifyRouteChange is offered.
#pragma once

#include <ctime>

#include "win_error.h"
#include "win_types.h"

constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_NETWORK_UNREACHABLE = 1231;

constexpr int MAX_ADAPTER_NAME_LENGTH = 256;
constexpr int MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
constexpr int MAX_ADAPTER_ADDRESS_LENGTH = 8;

constexpr UINT MIB_IF_TYPE_OTHER = 1;
constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
constexpr UINT IF_TYPE_IEEE80211 = 71;

// An IPv4 address in network byte order.
typedef DWORD IPAddr;

struct IP_ADDRESS_STRING {
  char String[16];
};
typedef IP_ADDRESS_STRING IP_MASK_STRING;

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
};
typedef IP_ADDR_STRING* PIP_ADDR_STRING;

struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  PIP_ADDR_STRING CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  time_t LeaseObtained;
  time_t LeaseExpires;
};
typedef IP_ADAPTER_INFO* PIP_ADAPTER_INFO;

// The IPv4 adapters in interface-index order, as one block: the records, then the extra address
// entries of adapters with more than one address. NO_ERROR; ERROR_BUFFER_OVERFLOW (111) with the size
// needed in *size when the buffer is missing or short; ERROR_NO_DATA (232) when no adapter has an IPv4
// address; ERROR_INVALID_PARAMETER (87) without a size.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, PULONG size);

// The interface index of the route toward the address. NO_ERROR; ERROR_NETWORK_UNREACHABLE (1231) when
// no route leads there; ERROR_INVALID_PARAMETER without an output; otherwise the error of the query.
DWORD GetBestInterface(IPAddr destination, PDWORD bestIfIndex);

// Asks for the next change of the IPv4 routing table: resets overlapped->hEvent, sets it when a route is
// added, removed or changed, and returns ERROR_IO_PENDING (997, also the last error). One notification per
// call; a second call with the same structure replaces the first. *handle (when given) receives the event.
// Without an overlapped structure or its event: ERROR_NOT_SUPPORTED (50) or ERROR_INVALID_PARAMETER.
DWORD NotifyRouteChange(PHANDLE handle, LPOVERLAPPED overlapped);

// Ends the request made with the structure; its event is not set afterwards. FALSE (ERROR_NOT_FOUND,
// 1168) when no request was made with it.
BOOL CancelIPChangeNotify(LPOVERLAPPED overlapped);
