/*
 * Keeps the share storage's registration in one atomic pointer, so threads can look it up without
 * a lock.
 */
#include "protocol/ShareReportTarget.h"

#include <atomic>

namespace {
std::atomic<IShareReportTarget*> g_shareReportTarget{nullptr};
}  // namespace

IShareReportTarget* GetShareReportTarget() { return g_shareReportTarget.load(); }

IShareReportTarget* SetShareReportTarget(IShareReportTarget* target) { return g_shareReportTarget.exchange(target); }

// A null target changes nothing.
void ClearShareReportTarget(IShareReportTarget* target) { g_shareReportTarget.compare_exchange_strong(target, nullptr); }
