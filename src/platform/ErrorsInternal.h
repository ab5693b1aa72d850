// Inside the Windows layer only: the one errno table and the system message texts.
#pragma once

#include <string>

#include "win_error.h"

namespace platform {

// The Windows code for a Linux errno value. When the error is ENOENT and posixPath is given,
// a missing parent folder gives ERROR_PATH_NOT_FOUND instead of ERROR_FILE_NOT_FOUND.
DWORD ErrorFromErrno(int err, const std::string* posixPath = nullptr);

// Sets the thread's last error from errno (see ErrorFromErrno) and returns it.
DWORD SetLastErrorFromErrno(int err, const std::string* posixPath = nullptr);

// The English message text of a code without the trailing CR LF, or empty when unknown.
std::wstring SystemMessageText(DWORD code);

// Sets the thread's last error to code and returns FALSE: the tail of a call of the layer that fails.
inline BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace platform
