// Shared ownership of the library's records and shared objects. An object derives from
// CReferenceCounted and is held through CSmartPtr: each smart pointer holds one reference, and the
// release of the last one destroys the object through its virtual destructor. The count changes
// atomically, so smart pointers to one object may live on several threads; the object itself is not
// made thread-safe by this.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace tarvo {

class CReferenceCounted {
 public:
  virtual ~CReferenceCounted() = default;

  void AddRef() const { m_References.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one destroys the object.
  void Release() const {
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t References() const { return m_References.load(std::memory_order_relaxed); }

 protected:
  CReferenceCounted() = default;
  // A copy is a new object: it starts without references.
  CReferenceCounted(const CReferenceCounted&) {}
  CReferenceCounted& operator=(const CReferenceCounted&) { return *this; }

 private:
  mutable std::atomic<int32_t> m_References{0};
};

// A counted pointer to T (a CReferenceCounted); null is allowed. Assigning takes the new reference
// before it releases the old one, so assigning an object to a pointer that already holds it is safe.
template <typename T>
class CSmartPtr {
 public:
  CSmartPtr() = default;
  CSmartPtr(T* object) : m_Object(object) {  // NOLINT: implicit, as a raw pointer converts
    if (m_Object) m_Object->AddRef();
  }
  CSmartPtr(const CSmartPtr& other) : CSmartPtr(other.m_Object) {}
  CSmartPtr(CSmartPtr&& other) noexcept : m_Object(std::exchange(other.m_Object, nullptr)) {}
  template <typename U>
  CSmartPtr(const CSmartPtr<U>& other) : CSmartPtr(other.Get()) {}
  ~CSmartPtr() { Release(); }

  CSmartPtr& operator=(const CSmartPtr& other) { return Assign(other.m_Object); }
  CSmartPtr& operator=(CSmartPtr&& other) noexcept {
    if (this != &other) {
      Release();
      m_Object = std::exchange(other.m_Object, nullptr);
    }
    return *this;
  }
  CSmartPtr& operator=(T* object) { return Assign(object); }

  // Drops the reference held, if any; the pointer becomes null.
  void Release() {
    if (T* object = std::exchange(m_Object, nullptr)) object->Release();
  }

  T* Get() const { return m_Object; }
  T* operator->() const { return m_Object; }
  T& operator*() const { return *m_Object; }
  explicit operator bool() const { return m_Object != nullptr; }

 private:
  CSmartPtr& Assign(T* object) {
    if (object) object->AddRef();
    T* old = std::exchange(m_Object, object);
    if (old) old->Release();
    return *this;
  }

  T* m_Object = nullptr;
};

}  // namespace tarvo
