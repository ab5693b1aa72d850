// Stands in for the WMI class Win32_NetworkAdapter and the NDIS physical-medium query of an adapter: the
// layer's adapter query reads /sys/class/net. Every interface but loopback is one adapter, in
// interface-index order, with its instance id "{" + interface name + "}" (the id IP Helper gives it too).
// ProductName and Name are the interface's alias (ifalias) when set, else its name; NetConnectionID is the
// interface name; MACAddress its hardware address as "%02X" bytes joined by ":" (empty when it has none);
// NetConnectionStatus from operstate: up 2, dormant 1, down 7, anything else 0; PhysicalAdapter when the
// interface has a device. Physical medium from the device type: wlan 9 (native 802.11), wwan 8
// (wireless WAN), bluetooth 10, else 0.
#pragma once

#include <string>
#include <vector>

#include "win_types.h"

struct NETWORK_ADAPTER_RECORD {
  std::wstring InstanceId;
  std::wstring ProductName;
  std::wstring Name;
  std::wstring NetConnectionID;
  std::wstring MACAddress;
  USHORT NetConnectionStatus = 0;
  DWORD Index = 0;
  BOOL PhysicalAdapter = FALSE;
};

// Fills adapters (cleared first). FALSE with ERROR_PATH_NOT_FOUND (3) when the interface folder cannot be
// read.
BOOL QueryNetworkAdapters(std::vector<NETWORK_ADAPTER_RECORD>& adapters);

// The physical medium of the adapter with the instance id; 0 when unknown or when no adapter has the id.
DWORD QueryAdapterPhysicalMedium(LPCWSTR instanceId);

namespace platform::test {
// Reads the interfaces from folder (laid out as /sys/class/net) instead; empty text goes back.
void SetNetworkInterfaceFolder(const std::string& folder);
}  // namespace platform::test
