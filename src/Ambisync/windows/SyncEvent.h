// A manual-reset event, created not set. Note the sense of the waits: Wait and WaitMs return true when
// the event was NOT set within the time, false as soon as it is set.
#pragma once

#include <cstdint>

#include "windows.h"

namespace tarvo::sync {

class CSyncEvent {
 public:
  CSyncEvent();
  ~CSyncEvent();
  CSyncEvent(const CSyncEvent&) = delete;
  CSyncEvent& operator=(const CSyncEvent&) = delete;

  void Set();
  void Reset();
  // Polled without waiting.
  bool IsSet() const;
  // Waits up to the whole seconds (negative: without limit); true when the event was not set in time.
  bool Wait(int32_t seconds) const;
  // The same in milliseconds.
  bool WaitMs(int64_t milliseconds) const;

  HANDLE Handle() const { return handle; }

 private:
  bool notOwned = false;
  HANDLE handle;
};

}  // namespace tarvo::sync
