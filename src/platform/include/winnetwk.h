// Stands in for the network calls the agent makes: the universal (UNC) name of a path on a network drive,
// from the drive's "unc=" setting, and the browse of the network's workgroups, computers and shares.
#pragma once

#include "win_types.h"

constexpr DWORD UNIVERSAL_NAME_INFO_LEVEL = 0x00000001;
constexpr DWORD ERROR_NOT_CONNECTED = 2250;
constexpr DWORD ERROR_INVALID_LEVEL = 124;

struct UNIVERSAL_NAME_INFOW {
  LPWSTR lpUniversalName;  // points into the same buffer, just after the structure
};

// localPath "X:", "X:\" or "X:\rest" on a drive with a "unc=" setting: the setting followed by the path
// after "X:". The buffer holds the structure and the text; when *bufferSize is too small it is set to
// the size needed and ERROR_MORE_DATA results. A path on any other drive, or no drive: ERROR_NOT_CONNECTED;
// a level other than UNIVERSAL_NAME_INFO_LEVEL: ERROR_INVALID_LEVEL. Returns the code and sets the last error.
DWORD WNetGetUniversalNameW(LPCWSTR localPath, DWORD infoLevel, LPVOID buffer, LPDWORD bufferSize);

constexpr DWORD ERROR_BAD_NET_NAME = 67;
constexpr DWORD ERROR_NO_NETWORK = 1222;

constexpr DWORD RESOURCE_GLOBALNET = 0x00000002;
constexpr DWORD RESOURCETYPE_ANY = 0x00000000;
constexpr DWORD RESOURCETYPE_DISK = 0x00000001;
constexpr DWORD RESOURCEDISPLAYTYPE_GENERIC = 0x00000000;
constexpr DWORD RESOURCEDISPLAYTYPE_DOMAIN = 0x00000001;
constexpr DWORD RESOURCEDISPLAYTYPE_SERVER = 0x00000002;
constexpr DWORD RESOURCEDISPLAYTYPE_SHARE = 0x00000003;
constexpr DWORD RESOURCEUSAGE_CONNECTABLE = 0x00000001;
constexpr DWORD RESOURCEUSAGE_CONTAINER = 0x00000002;

struct NETRESOURCEW {
  DWORD dwScope;
  DWORD dwType;
  DWORD dwDisplayType;
  DWORD dwUsage;
  LPWSTR lpLocalName;
  LPWSTR lpRemoteName;
  LPWSTR lpComment;
  LPWSTR lpProvider;
};
using LPNETRESOURCEW = NETRESOURCEW*;

// The network browse, over SMB. The container is known by its remote name alone: none (or no structure)
// is the whole network, that is the workgroups the network's browse service reports followed by the
// computers of the TARVO_NETWORK_COMPUTERS setting (names separated by ';'); a name without backslashes
// is a workgroup, whose computers are listed; "\\computer" lists the computer's disk shares (not the
// hidden ones ending in '$', nor printers). A listing is asked for at the open and waited for at most
// a few seconds in all: what has not answered by then is not listed. Connections are anonymous (the
// guest's, when the computer asks for a user). TARVO_SMB_CONF names the client configuration file
// (default: the system's), TARVO_SMB_PORT the port connected to (default: SMB's own).
// Open: only RESOURCE_GLOBALNET, RESOURCETYPE_ANY or _DISK and usage 0 or RESOURCEUSAGE_CONTAINER;
// a container name that cannot be a workgroup or computer gives ERROR_BAD_NET_NAME.
DWORD WNetOpenEnumW(DWORD scope, DWORD type, DWORD usage, LPNETRESOURCEW container, HANDLE* handle);
// Copies as many entries as fit (*count; DWORD(-1) is any number) into the buffer, their texts after the
// structures; sets *count. When not even one fits: ERROR_MORE_DATA and *bufferSize the size it needs.
// After the last entry ERROR_NO_MORE_ITEMS. Entries: workgroups are RESOURCEDISPLAYTYPE_DOMAIN,
// computers _SERVER (both containers), shares _SHARE (connectable), remote names as the open takes them.
DWORD WNetEnumResourceW(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD bufferSize);
DWORD WNetCloseEnum(HANDLE handle);
