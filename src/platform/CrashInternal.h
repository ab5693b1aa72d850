// Inside the Windows layer only: the alternate signal stack on which the crash report is written.
#pragma once

namespace platform {
// Installs the calling thread's alternate signal stack (threads of the layer get one at start).
void InstallAlternateSignalStack();
}  // namespace platform
