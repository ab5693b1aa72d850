/*
 * Hands messages to whichever outlet one atomic pointer holds; each send loads it once, so the
 * null test and the call see the same outlet.
 */
#include "protocol/CommunicationsThread.h"

#include <atomic>

namespace {
std::atomic<IOutgoingMessageOutlet*> g_outlet{nullptr};
}  // namespace

bool CCommunicationsThread::SendMessage(const CTarvoMessage& message) {
  IOutgoingMessageOutlet* outlet = g_outlet.load();
  return outlet != nullptr && outlet->SendMessage(message);
}

IOutgoingMessageOutlet* CCommunicationsThread::SetOutlet(IOutgoingMessageOutlet* outlet) { return g_outlet.exchange(outlet); }
