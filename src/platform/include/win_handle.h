// Stands in for Windows kernel handles and CloseHandle/DuplicateHandle: one process-wide slot table of
// reference-counted objects; a handle is a pointer-sized value, a multiple of 4, never 0 or -1 when valid.
#pragma once

#include <memory>

#include "win_types.h"

namespace platform {

enum class HandleKind {
  Event,
  Mutex,
  Semaphore,
  Thread,
  Process,
  File,
  Pipe,
  Find,
  Module,
  RegistryKey,
  Service,
  Internet,
  Other,
};

// Base of every object behind a handle. An object lives as long as a handle or a user
// (a waiting thread, say) holds a reference, so closing during another thread's wait is safe.
class HandleObject {
 public:
  virtual ~HandleObject() = default;
  virtual HandleKind Kind() const = 0;
};

// Puts the object into the table and returns its new handle.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);

// The object behind a handle, or null with ERROR_INVALID_HANDLE for an invalid, stale or closed handle.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);

// The object when it is of the given kind; else null with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, HandleKind kind);

// Removes the handle when it names an object of one of the kinds that the caller's close function
// accepts; false with ERROR_INVALID_HANDLE otherwise. The object goes when its last user lets go.
bool RemoveHandle(HANDLE handle, std::initializer_list<HandleKind> kinds);

namespace test {
// How many handles are open now (tests compare it before and after).
size_t OpenHandleCount();
}  // namespace test

void SetInvalidHandleError();

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, HandleKind kind) {
  auto object = LookupHandle(handle);
  if (!object) return nullptr;
  if (object->Kind() != kind) {
    SetInvalidHandleError();
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

}  // namespace platform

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
