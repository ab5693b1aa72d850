// Stands in for the Windows Sockets start-up (WSAStartup/WSACleanup), its events and its last error:
// there is nothing to start, POSIX sockets are always there; the version asked for is reported back,
// capped at 2.2. A socket event is a manual-reset event of the layer; the sockets' last error is the
// thread's last error.
#pragma once

#include <cstring>

#include "win_error.h"
#include "win_handle.h"
#include "win_sync.h"
#include "win_types.h"

#ifndef MAKEWORD
#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | (((WORD)((BYTE)(high))) << 8)))
#endif
#ifndef LOBYTE
#define LOBYTE(w) ((BYTE)((w) & 0xFF))
#define HIBYTE(w) ((BYTE)(((w) >> 8) & 0xFF))
#endif

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
typedef WSADATA* LPWSADATA;

// Always 0; fills data (when given) with the version asked for, at most 2.2.
inline int WSAStartup(WORD versionRequested, LPWSADATA data) {
  if (data) {
    std::memset(data, 0, sizeof *data);
    WORD highest = MAKEWORD(2, 2);
    bool above = LOBYTE(versionRequested) > 2 || (LOBYTE(versionRequested) == 2 && HIBYTE(versionRequested) > 2);
    data->wVersion = above ? highest : versionRequested;
    data->wHighVersion = highest;
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
  }
  return 0;
}

// Always 0.
inline int WSACleanup() { return 0; }

typedef HANDLE WSAEVENT;
#define WSA_INVALID_EVENT (static_cast<WSAEVENT>(nullptr))

// A manual-reset event, not set; WSA_INVALID_EVENT on failure.
inline WSAEVENT WSACreateEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
inline BOOL WSACloseEvent(WSAEVENT event) { return CloseHandle(event); }
inline BOOL WSASetEvent(WSAEVENT event) { return SetEvent(event); }
inline BOOL WSAResetEvent(WSAEVENT event) { return ResetEvent(event); }
inline int WSAGetLastError() { return static_cast<int>(GetLastError()); }
