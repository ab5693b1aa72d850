/*
 * Wraps a Windows event that stays set until Reset; the waits share WaitMs.
 */
#include "windows/SyncEvent.h"

namespace tarvo::sync {

CSyncEvent::CSyncEvent() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CSyncEvent::~CSyncEvent() {
  if (!notOwned && handle != nullptr) CloseHandle(handle);
}

void CSyncEvent::Set() { SetEvent(handle); }

void CSyncEvent::Reset() { ResetEvent(handle); }

bool CSyncEvent::IsSet() const { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

// Widened first, as 3000000 seconds make 3000000000 milliseconds, too many for 32 bits.
bool CSyncEvent::Wait(int32_t seconds) const { return WaitMs(seconds < 0 ? -1 : int64_t{seconds} * 1000); }

bool CSyncEvent::WaitMs(int64_t milliseconds) const {
  DWORD limit = INFINITE;
  // A finite wait is capped one below INFINITE, so that 5000000000 does not become endless.
  if (milliseconds >= 0) limit = milliseconds < INFINITE ? static_cast<DWORD>(milliseconds) : INFINITE - 1;
  return WaitForSingleObject(handle, limit) != WAIT_OBJECT_0;
}

}  // namespace tarvo::sync
