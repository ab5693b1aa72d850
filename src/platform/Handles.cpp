#include <atomic>
#include <cstdint>
#include <mutex>
#include <sched.h>
#include <vector>

#include "HandlesInternal.h"
#include "win_error.h"

namespace platform {

// A slot of the table. Its state word holds the generation of the handle now in the slot (bits
// 32..62), whether the slot holds an object (kLive) and how many pins read the object right now (bits
// 0..30). The object reference is written only while the slot is not live: by InsertHandle before it
// makes the slot live, and by RemoveHandle after the slot stopped being live and its last pin went.
// A slot fills a cache line of its own, so threads working on different handles do not slow each other.
struct alignas(64) HandleSlot {
  std::atomic<uint64_t> state{0};
  std::shared_ptr<HandleObject> object;
};

namespace {

constexpr uint64_t kLive = 1ull << 31;
constexpr uint64_t kPins = kLive - 1;

uint32_t GenerationOf(uint64_t state) { return static_cast<uint32_t>(state >> 32); }

// Slots come in chunks that never move or go, so a handle is found without a lock; the chunk list is
// sized for 2^28 handles and only the chunks in use take memory.
constexpr uint32_t kChunkSlots = 1024;
constexpr uint32_t kChunks = 1u << 18;
struct Chunk {
  HandleSlot slots[kChunkSlots];
};
constinit std::atomic<Chunk*> g_chunks[kChunks] = {};
constinit std::atomic<size_t> g_open{0};

// Slot allocation: the slots handed out so far and the closed ones to reuse. Never destroyed, as
// handles may be closed during exit.
struct Allocation {
  std::mutex lock;
  uint32_t used = 0;           // under lock
  std::vector<uint32_t> free;  // under lock
};

Allocation& TheAllocation() {
  static auto* allocation = new Allocation;
  return *allocation;
}

HandleSlot& SlotAt(uint32_t index) {
  return g_chunks[index / kChunkSlots].load(std::memory_order_acquire)->slots[index % kChunkSlots];
}

// Handle value layout: bits 2..31 hold the slot index + 1, bits 32..62 the slot's generation, so a
// handle of a closed slot is recognised as stale after the slot is reused. Null for a value that
// names no slot.
HandleSlot* DecodeHandle(HANDLE handle, uint32_t& index, uint32_t& generation) {
  uint64_t value = reinterpret_cast<uintptr_t>(handle);
  if ((value & 3) != 0 || (value >> 63) != 0) return nullptr;
  uint64_t low = value & 0xFFFFFFFFu;
  if (low < 4) return nullptr;
  index = static_cast<uint32_t>((low >> 2) - 1);
  generation = static_cast<uint32_t>(value >> 32);
  if (index / kChunkSlots >= kChunks) return nullptr;
  Chunk* chunk = g_chunks[index / kChunkSlots].load(std::memory_order_acquire);
  return chunk ? &chunk->slots[index % kChunkSlots] : nullptr;
}

// A slot index to fill, or false when every slot is taken.
bool TakeIndex(uint32_t& index) {
  Allocation& a = TheAllocation();
  std::lock_guard<std::mutex> guard(a.lock);
  if (!a.free.empty()) {
    index = a.free.back();
    a.free.pop_back();
    return true;
  }
  if (a.used == kChunks * kChunkSlots) return false;
  index = a.used++;
  if (index % kChunkSlots == 0) g_chunks[index / kChunkSlots].store(new Chunk, std::memory_order_release);
  return true;
}

}  // namespace

void SetInvalidHandleError() { SetLastError(ERROR_INVALID_HANDLE); }

HandlePin::HandlePin(HANDLE handle) {
  uint32_t index, generation;
  HandleSlot* slot = DecodeHandle(handle, index, generation);
  if (!slot) return;
  uint64_t state = slot->state.fetch_add(1, std::memory_order_acquire);
  if ((state & kLive) && GenerationOf(state) == generation) {
    slot_ = slot;
    object_ = slot->object.get();
  } else {
    slot->state.fetch_sub(1, std::memory_order_release);
  }
}

HandlePin::~HandlePin() {
  if (slot_) slot_->state.fetch_sub(1, std::memory_order_release);
}

std::shared_ptr<HandleObject> HandlePin::Share() const { return slot_->object; }

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
  uint32_t index;
  if (!TakeIndex(index)) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  HandleSlot& slot = SlotAt(index);
  slot.object = std::move(object);
  // Pins of stale handles may come and go meanwhile: keep their count, change the rest.
  uint64_t state = slot.state.load(std::memory_order_relaxed);
  uint32_t generation;
  do {
    generation = (GenerationOf(state) + 1) & 0x7FFFFFFF;
    if (generation == 0) generation = 1;
  } while (!slot.state.compare_exchange_weak(state, (static_cast<uint64_t>(generation) << 32) | kLive | (state & kPins),
                                             std::memory_order_release, std::memory_order_relaxed));
  g_open.fetch_add(1, std::memory_order_relaxed);
  uint64_t value = (static_cast<uint64_t>(generation) << 32) | (static_cast<uint64_t>(index + 1) << 2);
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
  HandlePin pin(handle);
  if (!pin) {
    SetInvalidHandleError();
    return nullptr;
  }
  return pin.Share();
}

bool RemoveHandle(HANDLE handle, std::initializer_list<HandleKind> kinds) {
  uint32_t index, generation;
  HandleSlot* slot = DecodeHandle(handle, index, generation);
  bool removed = false;
  if (slot) {
    HandlePin pin(handle);
    bool accepted = false;
    if (pin) {
      HandleKind kind = pin.get()->Kind();
      for (HandleKind k : kinds) accepted = accepted || k == kind;
    }
    // Of two closes of one handle, the one that ends the slot's life wins.
    uint64_t state = slot->state.load(std::memory_order_relaxed);
    while (accepted && (state & kLive) && GenerationOf(state) == generation) {
      if (slot->state.compare_exchange_weak(state, state & ~kLive, std::memory_order_acq_rel,
                                            std::memory_order_relaxed)) {
        removed = true;
        break;
      }
    }
  }
  if (!removed) {
    SetInvalidHandleError();
    return false;
  }
  // Pins taken before the slot stopped being live may still read the object; they end soon.
  while ((slot->state.load(std::memory_order_acquire) & kPins) != 0) sched_yield();
  std::shared_ptr<HandleObject> released = std::move(slot->object);  // destroyed after every lock
  {
    Allocation& a = TheAllocation();
    std::lock_guard<std::mutex> guard(a.lock);
    a.free.push_back(index);
  }
  g_open.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

namespace test {
size_t OpenHandleCount() { return g_open.load(); }
}  // namespace test

}  // namespace platform

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

BOOL CloseHandle(HANDLE handle) {
  using platform::HandleKind;
  return platform::RemoveHandle(handle, {HandleKind::Event, HandleKind::Mutex, HandleKind::Semaphore,
                                         HandleKind::Thread, HandleKind::Process, HandleKind::File,
                                         HandleKind::Pipe, HandleKind::CompletionPort, HandleKind::Other})
             ? TRUE
             : FALSE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD,
                     BOOL, DWORD options) {
  if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() || target == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto object = platform::LookupHandle(source);
  if (!object) return FALSE;
  HANDLE copy = platform::InsertHandle(object);
  if (!copy) return FALSE;
  *target = copy;
  if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
  return TRUE;
}
