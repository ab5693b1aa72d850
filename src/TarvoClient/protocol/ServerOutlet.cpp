#include "protocol/ServerOutlet.h"

#include <atomic>

namespace {
std::atomic<IServerOutlet*> g_outlet{nullptr};
}  // namespace

bool SendToServer(const CTarvoMessage& message) {
  IServerOutlet* outlet = g_outlet.load();
  return outlet != nullptr && outlet->SendMessage(message);
}

IServerOutlet* SetServerOutlet(IServerOutlet* outlet) { return g_outlet.exchange(outlet); }
