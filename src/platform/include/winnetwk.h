// Stands in for the network-connection call the agent makes: the universal (UNC) name of a path on a
// network drive, from the drive's "unc=" setting; there are no other network connections here.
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
