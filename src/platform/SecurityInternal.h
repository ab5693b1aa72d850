// Inside the Windows layer only: whether the process runs elevated.
#pragma once

namespace platform {
// Whether the process is elevated: TARVO_ELEVATED = 1/0 when set, else euid 0.
bool IsProcessElevated();
}  // namespace platform
