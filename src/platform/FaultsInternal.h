// Inside the Windows layer only: where a facility asks whether a test injected a fault into the call
// it is about to make (platform::test::InjectFault in win_error.h).
#pragma once

#include <string>

#include "win_types.h"

namespace platform {

// The error an injected fault gives this call of the operation on the path (POSIX form), or 0 when no
// fault applies. A fault with a count is used up by the calls it fails.
DWORD InjectedFault(const char* operation, const std::string& posixPath);

}  // namespace platform
