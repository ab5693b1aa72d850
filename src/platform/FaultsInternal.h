// Inside the Windows layer only: where a facility asks whether a test injected a fault into the call
// it is about to make (platform::test::InjectFault and InjectStepFault in win_error.h).
#pragma once

#include <string>

#include "win_types.h"

namespace platform {

// The error an injected fault gives this call of the operation on the path (POSIX form), or 0 when no
// fault applies. A fault with a count is used up by the calls it fails. A call of a writing operation
// ("CreateFileW" that creates or truncates, "WriteFile", "FlushFileBuffers", "MoveFileExW",
// "DeleteFileW") is also a step of the step plan.
DWORD InjectedFault(const char* operation, const std::string& posixPath);

// A write-type step that the layer takes with POSIX calls of its own (a write, sync, rename, link or
// unlink of the path): the errno the step plan gives it, or 0 (a planned kill does not come back).
int InjectedStepError(const std::string& posixPath);
// The same, with errno set to the error: true when the step is to fail.
bool StepFails(const std::string& posixPath);

// rename and unlink as steps of the step plan: false with errno set when the step fails (planned or not).
bool RenameStep(const std::string& from, const std::string& to);
bool UnlinkStep(const std::string& path);

// Puts the step plan into the writes of SQLite databases opened from now on (their writes, syncs,
// truncations and deletions of their files are steps); once per process, for tests only.
void InstallStepFaultsInDatabases();

}  // namespace platform
