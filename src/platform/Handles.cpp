#include <mutex>
#include <vector>

#include "win_error.h"
#include "win_handle.h"

namespace platform {
namespace {

struct Slot {
  std::shared_ptr<HandleObject> object;
  uint32_t generation = 0;
};

// Handle value layout: bits 2..31 hold the slot index + 1, bits 32..62 the slot's generation, so a
// handle of a closed slot is recognised as stale after the slot is reused.
struct Table {
  std::mutex lock;
  std::vector<Slot> slots;
  std::vector<uint32_t> free;
  size_t open = 0;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: handles may be closed during exit
  return *table;
}

bool Decode(HANDLE handle, uint32_t& index, uint32_t& generation) {
  uint64_t value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || (value & 3) != 0) return false;
  uint64_t low = value & 0xFFFFFFFFu;
  if (low < 4) return false;
  index = static_cast<uint32_t>((low >> 2) - 1);
  generation = static_cast<uint32_t>(value >> 32);
  return true;
}

}  // namespace

void SetInvalidHandleError() { SetLastError(ERROR_INVALID_HANDLE); }

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  uint32_t index;
  if (!t.free.empty()) {
    index = t.free.back();
    t.free.pop_back();
  } else {
    index = static_cast<uint32_t>(t.slots.size());
    t.slots.emplace_back();
  }
  Slot& slot = t.slots[index];
  slot.generation = (slot.generation + 1) & 0x7FFFFFFF;
  if (slot.generation == 0) slot.generation = 1;
  slot.object = std::move(object);
  ++t.open;
  uint64_t value = (static_cast<uint64_t>(slot.generation) << 32) | (static_cast<uint64_t>(index + 1) << 2);
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
  uint32_t index, generation;
  if (Decode(handle, index, generation)) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    if (index < t.slots.size() && t.slots[index].generation == generation && t.slots[index].object)
      return t.slots[index].object;
  }
  SetInvalidHandleError();
  return nullptr;
}

bool RemoveHandle(HANDLE handle, std::initializer_list<HandleKind> kinds) {
  uint32_t index, generation;
  std::shared_ptr<HandleObject> released;  // destroyed outside the table's lock
  if (Decode(handle, index, generation)) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    if (index < t.slots.size() && t.slots[index].generation == generation && t.slots[index].object) {
      HandleKind kind = t.slots[index].object->Kind();
      for (HandleKind k : kinds) {
        if (k == kind) {
          released = std::move(t.slots[index].object);
          t.free.push_back(index);
          --t.open;
          break;
        }
      }
    }
  }
  if (!released) {
    SetInvalidHandleError();
    return false;
  }
  return true;
}

namespace test {
size_t OpenHandleCount() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.open;
}
}  // namespace test

}  // namespace platform

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

BOOL CloseHandle(HANDLE handle) {
  using platform::HandleKind;
  return platform::RemoveHandle(handle, {HandleKind::Event, HandleKind::Mutex, HandleKind::Semaphore,
                                         HandleKind::Thread, HandleKind::Process, HandleKind::File,
                                         HandleKind::Pipe, HandleKind::Other})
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
  *target = platform::InsertHandle(object);
  if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
  return TRUE;
}
