// Stands in for Windows kernel handles and CloseHandle/DuplicateHandle: one process-wide slot table of
// reference-counted objects; a handle is a pointer-sized value, a multiple of 4, never 0 or -1 when valid.
#pragma once

#include <cstddef>

#include "win_types.h"

HANDLE GetCurrentProcess();  // the pseudo handle -1
HANDLE GetCurrentThread();   // the pseudo handle -2

// Closes a handle of a kernel object (event, mutex, semaphore, thread, process, file, pipe).
// Another kind, an invalid or a stale handle: FALSE with ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE handle);

constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

// Within this process only: a second handle to the same object.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options);

namespace platform {
// Owns a handle (a file's, an event's, ...) and closes it with CloseHandle at the end of its scope or
// at Close; an invalid (or null) handle is never closed.
//
//   platform::ScopedHandle file(CreateFileW(path, GENERIC_READ, ...));
//   if (!file.IsValid()) return false;
//   ReadFile(file.Get(), ...);
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : m_handle(handle) {}
  ~ScopedHandle() { Close(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
  HANDLE Get() const { return m_handle; }
  void Close() {
    if (IsValid()) CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE m_handle;
};
}  // namespace platform

namespace platform::test {
// How many handles are open now (tests compare it before and after).
size_t OpenHandleCount();
}  // namespace platform::test
