// The slot table behind every handle of the layer: the objects' kinds and base class, putting an object
// in, finding it by handle, taking it out. A slot holds a reference to its object; a caller that uses the
// object past the call holds its own (LookupHandle), one that only glances at it pins it (HandlePin).
#pragma once

#include <initializer_list>
#include <memory>

#include "win_handle.h"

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
  CompletionPort,
  NetworkEnum,
  Other,
};

class Waitable;

// Base of every object behind a handle. An object lives as long as a handle or a user
// (a waiting thread, say) holds a reference, so closing during another thread's wait is safe.
class HandleObject {
 public:
  virtual ~HandleObject() = default;
  virtual HandleKind Kind() const = 0;
  // The object as something a wait can take, or null (events, mutexes, semaphores, threads and
  // processes are).
  virtual Waitable* AsWaitable() { return nullptr; }
};

// Puts the object into the table and returns its new handle; null with ERROR_NO_SYSTEM_RESOURCES when
// the table is full.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);

// The object behind a handle, or null with ERROR_INVALID_HANDLE for an invalid, stale or closed handle.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);

// The object when it is of the given kind; else null with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, HandleKind kind);

// Removes the handle when it names an object of one of the kinds that the caller's close function
// accepts; false with ERROR_INVALID_HANDLE otherwise. The object goes when its last user lets go.
bool RemoveHandle(HANDLE handle, std::initializer_list<HandleKind> kinds);

void SetInvalidHandleError();

struct HandleSlot;

// Holds the object of a handle in place for a short look without taking a reference: while a pin
// exists, closing the handle waits for it, so pinned code must not wait long (no waits on objects, no
// I/O). Short locks are fine, as no code closes a handle while it holds one of them. Code that goes on
// to wait takes a reference with Share.
class HandlePin {
 public:
  // An empty pin (false) for an invalid, stale or closed handle; the last error is left alone.
  explicit HandlePin(HANDLE handle);
  ~HandlePin();
  HandlePin(const HandlePin&) = delete;
  HandlePin& operator=(const HandlePin&) = delete;

  explicit operator bool() const { return object_ != nullptr; }
  HandleObject* get() const { return object_; }
  // The object when the pin holds one of the kind; else null with ERROR_INVALID_HANDLE.
  template <class T>
  T* As(HandleKind kind) const;
  // A reference of the caller's own to the pinned object (the pin must hold one).
  std::shared_ptr<HandleObject> Share() const;

 private:
  HandleSlot* slot_ = nullptr;
  HandleObject* object_ = nullptr;
};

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

template <class T>
T* HandlePin::As(HandleKind kind) const {
  if (object_ == nullptr || object_->Kind() != kind) {
    SetInvalidHandleError();
    return nullptr;
  }
  return static_cast<T*>(object_);
}

}  // namespace platform
