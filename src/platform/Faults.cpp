// Fault injection for tests: a list of (path pattern, operation, error, count) consulted by the facilities
// that offer it. The list is empty in system use, so the check is one atomic load.
#include <atomic>
#include <fnmatch.h>
#include <mutex>
#include <vector>

#include "FaultsInternal.h"
#include "SettingsInternal.h"
#include "win_error.h"

namespace platform {
namespace {

struct Fault {
  std::string pattern;
  std::string operation;
  DWORD error;
  int remaining;  // -1: every call
};

struct FaultList {
  std::mutex lock;             // guards faults and generation
  std::vector<Fault> faults;
  uint64_t generation = 0;     // the settings generation the faults were injected in
  std::atomic<bool> any{false};
};

FaultList& TheFaults() {
  static FaultList* list = new FaultList;  // never destroyed: files may be written during exit
  return *list;
}

}  // namespace

DWORD InjectedFault(const char* operation, const std::string& posixPath) {
  FaultList& list = TheFaults();
  if (!list.any.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(list.lock);
  if (list.generation != SettingsGeneration()) {
    // Faults last until the next ReloadSettings, as the other test settings do.
    list.faults.clear();
    list.any = false;
    return 0;
  }
  for (auto it = list.faults.begin(); it != list.faults.end(); ++it) {
    if (it->operation != operation || fnmatch(it->pattern.c_str(), posixPath.c_str(), 0) != 0) continue;
    DWORD error = it->error;
    if (it->remaining > 0 && --it->remaining == 0) list.faults.erase(it);
    list.any = !list.faults.empty();
    return error;
  }
  return 0;
}

namespace test {

void InjectFault(const std::string& pathPattern, const std::string& operation, DWORD error, int count) {
  FaultList& list = TheFaults();
  std::lock_guard<std::mutex> guard(list.lock);
  if (list.generation != SettingsGeneration()) list.faults.clear();
  list.generation = SettingsGeneration();
  list.faults.push_back(Fault{pathPattern, operation, error, count});
  list.any = true;
}

void ClearFaults() {
  FaultList& list = TheFaults();
  std::lock_guard<std::mutex> guard(list.lock);
  list.faults.clear();
  list.any = false;
}

}  // namespace test
}  // namespace platform
