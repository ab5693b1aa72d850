// Fault injection for tests: a list of (path pattern, operation, error, count) consulted by the facilities
// that offer it, and a step plan that counts the write-type steps taken on matching paths and kills the
// process, or fails them, at one of them. Both are empty in system use, so the check is one atomic load.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fnmatch.h>
#include <mutex>
#include <unistd.h>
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

struct StepPlan {
  bool active = false;
  std::string pattern;
  test::StepFault fault = test::StepFault::kKill;
  int at = 0;       // the step (from 1) the fault meets
  int error = 0;    // errno of a failed step
  int counted = 0;  // steps taken so far
};

struct FaultList {
  std::mutex lock;             // guards faults, plan and generation
  std::vector<Fault> faults;
  StepPlan plan;
  uint64_t generation = 0;     // the settings generation the faults were injected in
  std::atomic<bool> any{false};
};

FaultList& TheFaults() {
  static FaultList* list = new FaultList;  // never destroyed: files may be written during exit
  return *list;
}

// The operations of the layer's file calls that write: each call is a step of a step plan.
bool IsWriteStep(const char* operation) {
  for (const char* step : {"CreateFileW", "WriteFile", "FlushFileBuffers", "MoveFileExW", "DeleteFileW"})
    if (std::strcmp(operation, step) == 0) return true;
  return false;
}

// Faults last until the next ReloadSettings, as the other test settings do; caller holds the lock.
bool Current(FaultList& list) {
  if (list.generation == SettingsGeneration()) return true;
  list.faults.clear();
  list.plan = StepPlan{};
  list.any = false;
  return false;
}

// The errno the plan gives this step, or 0; a kill does not come back. Caller holds the lock.
int PlannedStep(StepPlan& plan, const std::string& posixPath) {
  if (!plan.active || fnmatch(plan.pattern.c_str(), posixPath.c_str(), 0) != 0) return 0;
  const int step = ++plan.counted;
  switch (plan.fault) {
    case test::StepFault::kKill:
      if (step != plan.at) return 0;
      // As a crash would end it, before the step: nothing of the process runs down.
      kill(getpid(), SIGKILL);
      for (;;) pause();
    case test::StepFault::kFailFrom:
      return step >= plan.at ? plan.error : 0;
    case test::StepFault::kFailOne:
      return step == plan.at ? plan.error : 0;
  }
  return 0;
}

}  // namespace

DWORD InjectedFault(const char* operation, const std::string& posixPath) {
  FaultList& list = TheFaults();
  if (!list.any.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(list.lock);
  if (!Current(list)) return 0;
  if (IsWriteStep(operation))
    if (int error = PlannedStep(list.plan, posixPath)) return ErrorFromErrno(error, &posixPath);
  for (auto it = list.faults.begin(); it != list.faults.end(); ++it) {
    if (it->operation != operation || fnmatch(it->pattern.c_str(), posixPath.c_str(), 0) != 0) continue;
    DWORD error = it->error;
    if (it->remaining > 0 && --it->remaining == 0) list.faults.erase(it);
    list.any = !list.faults.empty() || list.plan.active;
    return error;
  }
  return 0;
}

int InjectedStepError(const std::string& posixPath) {
  FaultList& list = TheFaults();
  if (!list.any.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(list.lock);
  if (!Current(list)) return 0;
  return PlannedStep(list.plan, posixPath);
}

bool StepFails(const std::string& posixPath) {
  const int error = InjectedStepError(posixPath);
  if (error != 0) errno = error;
  return error != 0;
}

bool RenameStep(const std::string& from, const std::string& to) {
  return !StepFails(from) && rename(from.c_str(), to.c_str()) == 0;
}

bool UnlinkStep(const std::string& path) { return !StepFails(path) && unlink(path.c_str()) == 0; }

namespace test {

void InjectFault(const std::string& pathPattern, const std::string& operation, DWORD error, int count) {
  FaultList& list = TheFaults();
  std::lock_guard<std::mutex> guard(list.lock);
  Current(list);
  list.generation = SettingsGeneration();
  list.faults.push_back(Fault{pathPattern, operation, error, count});
  list.any = true;
}

void InjectStepFault(const std::string& pathPattern, StepFault fault, int step, int error) {
  InstallStepFaultsInDatabases();
  FaultList& list = TheFaults();
  std::lock_guard<std::mutex> guard(list.lock);
  Current(list);
  list.generation = SettingsGeneration();
  list.plan = StepPlan{true, pathPattern, fault, step, error, 0};
  list.any = true;
}

int StepsCounted() {
  FaultList& list = TheFaults();
  std::lock_guard<std::mutex> guard(list.lock);
  return list.plan.counted;
}

void ClearFaults() {
  FaultList& list = TheFaults();
  std::lock_guard<std::mutex> guard(list.lock);
  list.faults.clear();
  list.plan = StepPlan{};
  list.any = false;
}

}  // namespace test
}  // namespace platform
