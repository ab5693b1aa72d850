// Stands in for the network-alive test of the System Event Notification Service: alive when an
// interface other than loopback is up and running with an IPv4 or IPv6 address (getifaddrs).
#pragma once

#include "win_types.h"

constexpr DWORD NETWORK_ALIVE_LAN = 0x1;
constexpr DWORD NETWORK_ALIVE_WAN = 0x2;

// TRUE with NETWORK_ALIVE_LAN in *flags when alive; FALSE with last error 0 when not.
BOOL IsNetworkAlive(LPDWORD flags);
