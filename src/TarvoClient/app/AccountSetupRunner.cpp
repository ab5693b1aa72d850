/*
 * Keeps one process-wide runner pointer, exchanged atomically between threads and null until set.
 */
#include "app/AccountSetupRunner.h"

#include <atomic>

namespace {
std::atomic<IAccountSetupRunner*> g_runner{nullptr};
}  // namespace

void SetAccountSetupRunner(IAccountSetupRunner* runner) { g_runner.store(runner); }

IAccountSetupRunner* AccountSetupRunner() { return g_runner.load(); }
