/*
 * Forwards calls to the outlet held in one atomic pointer, loading it once per call so that the
 * null test and the call use the same outlet.
 */
#include "protocol/ServerOutlet.h"

#include <atomic>

namespace {
std::atomic<IServerOutlet*> g_outlet{nullptr};
}  // namespace

bool SendToServer(const CTarvoMessage& message) {
  IServerOutlet* outlet = g_outlet.load();
  return outlet != nullptr && outlet->SendMessage(message);
}

bool CancelFileTransfer(const std::wstring& fileName) {
  IServerOutlet* outlet = g_outlet.load();
  return outlet != nullptr && outlet->CancelFileTransfer(fileName);
}

void SetPendingShareInfo(int32_t messageId) {
  if (IServerOutlet* outlet = g_outlet.load()) outlet->SetPendingShareInfo(messageId);
}

// Does not wait for calls still running on the previous outlet.
IServerOutlet* SetServerOutlet(IServerOutlet* outlet) { return g_outlet.exchange(outlet); }
