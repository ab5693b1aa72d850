// The table of per-file status subscriptions: the first subscriber of a path keeps it, paths match with
// their letter case, a subscriber may change the table from its own call, and a posted removal takes
// effect only once the global request queue has run it (or at once when it can never run), also behind
// a request that throws.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "Core/engine/GlobalRequestQueue.h"
#include "desktop/DesktopIntegrationSubscriptionHandler.h"
#include "win_sync.h"

namespace tarvo::test {
namespace {

class RecordingSubscriber : public IDesktopIntegrationSubscriptionHandler {
 public:
  void OnItemStatus(const std::wstring& path, const ItemStatusRecord& record) override {
    calls.push_back(L"status " + path + L" " + std::to_wstring(record.stat) + L" " + std::wstring(record.id.begin(), record.id.end()));
    if (onCall) onCall();
  }
  void OnLockResult(const std::wstring& path, const std::wstring& operation, int result) override {
    calls.push_back(L"lock " + path + L" " + operation + L" " + std::to_wstring(result));
    if (onCall) onCall();
  }
  std::vector<std::wstring> calls;
  std::function<void()> onCall;
};

// Runs a function on the queue's worker: a gate that holds it, or a mark that it got this far.
class FnRequest : public IRequest {
 public:
  explicit FnRequest(std::function<void()> work) : m_work(std::move(work)) {}
  void Execute(HANDLE) override { m_work(); }
  const char* GetName() override { return "FnRequest"; }

 private:
  std::function<void()> m_work;
};

ItemStatusRecord Record(int stat, const std::string& id) {
  ItemStatusRecord record;
  record.stat = stat;
  record.id = id;
  return record;
}

TEST(SubscriptionHandler, TheFirstSubscriberOfAPathWinsAndPathsMatchWithTheirCase) {
  CDesktopIntegrationSubscriptionHandler table;
  RecordingSubscriber first, second, lower;
  table.AddSubscription(L"C:\\P\\a.docx", &first);
  table.AddSubscription(L"C:\\P\\a.docx", &second);
  table.AddSubscription(L"c:\\p\\a.docx", &lower);
  table.OnItemStatus(L"C:\\P\\a.docx", Record(3, "f-1"));
  table.OnLockResult(L"C:\\P\\a.docx", L"l", 0);
  table.OnItemStatus(L"C:\\P\\b.docx", Record(2, "f-2"));  // nobody's
  EXPECT_EQ(first.calls, (std::vector<std::wstring>{L"status C:\\P\\a.docx 3 f-1", L"lock C:\\P\\a.docx l 0"}));
  EXPECT_TRUE(second.calls.empty());
  EXPECT_TRUE(lower.calls.empty());
  table.OnLockResult(L"c:\\p\\a.docx", L"u", 5);
  EXPECT_EQ(lower.calls, std::vector<std::wstring>{L"lock c:\\p\\a.docx u 5"});
  table.RemoveSubscription(L"C:\\P\\a.docx");
  table.OnItemStatus(L"C:\\P\\a.docx", Record(1, "f-1"));
  EXPECT_EQ(first.calls.size(), 2u);
  EXPECT_TRUE(table.HasSubscription(L"c:\\p\\a.docx"));
}

TEST(SubscriptionHandler, ASubscriberMayChangeTheTableFromItsCall) {
  CDesktopIntegrationSubscriptionHandler table;
  RecordingSubscriber subscriber, next;
  subscriber.onCall = [&] {
    table.RemoveSubscription(L"C:\\P\\a.docx");
    table.AddSubscription(L"C:\\P\\a.docx", &next);
  };
  table.AddSubscription(L"C:\\P\\a.docx", &subscriber);
  table.OnItemStatus(L"C:\\P\\a.docx", Record(1, "f"));
  table.OnItemStatus(L"C:\\P\\a.docx", Record(2, "f"));
  EXPECT_EQ(subscriber.calls.size(), 1u);
  EXPECT_EQ(next.calls, std::vector<std::wstring>{L"status C:\\P\\a.docx 2 f"});
}

TEST(SubscriptionHandler, APostedRemovalTakesEffectOnceTheQueueHasRunIt) {
  auto queue = std::make_unique<CGlobalRequestQueue>(1);  // one worker: requests run in order
  queue->Start();
  CDesktopIntegrationSubscriptionHandler table;
  RecordingSubscriber subscriber;
  table.AddSubscription(L"C:\\P\\a.docx", &subscriber);
  // The worker is held, so the removal waits behind the gate.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE after = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(PostGlobalRequest(new FnRequest([gate] { WaitForSingleObject(gate, 20000); })));
  // A request that throws ahead of it is deleted, and the worker goes on to the next.
  ASSERT_TRUE(PostGlobalRequest(new FnRequest([] { throw std::runtime_error("request failed"); })));
  table.PostRemoveSubscription(L"C:\\P\\a.docx");
  ASSERT_TRUE(PostGlobalRequest(new FnRequest([after] { SetEvent(after); })));
  table.OnItemStatus(L"C:\\P\\a.docx", Record(2, "before"));
  EXPECT_EQ(subscriber.calls, std::vector<std::wstring>{L"status C:\\P\\a.docx 2 before"});
  SetEvent(gate);
  ASSERT_EQ(WaitForSingleObject(after, 20000), WAIT_OBJECT_0);
  table.OnItemStatus(L"C:\\P\\a.docx", Record(2, "after"));
  EXPECT_EQ(subscriber.calls.size(), 1u);
  EXPECT_FALSE(table.HasSubscription(L"C:\\P\\a.docx"));
  queue->OnShutdown();
  queue.reset();
  CloseHandle(gate);
  CloseHandle(after);
}

TEST(SubscriptionHandler, ARemovalThatCanNeverRunTakesEffectAtOnce) {
  ASSERT_EQ(g_GlobalRequestQueue, nullptr);
  CDesktopIntegrationSubscriptionHandler table;
  RecordingSubscriber subscriber;
  table.AddSubscription(L"C:\\P\\a.docx", &subscriber);
  table.PostRemoveSubscription(L"C:\\P\\a.docx");  // no queue: the request is destroyed unrun
  EXPECT_FALSE(table.HasSubscription(L"C:\\P\\a.docx"));
}

TEST(SubscriptionHandler, ARemovalStillQueuedWhenTheTableGoesIsHarmless) {
  auto queue = std::make_unique<CGlobalRequestQueue>(1);
  queue->Start();
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE after = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(PostGlobalRequest(new FnRequest([gate] { WaitForSingleObject(gate, 20000); })));
  {
    CDesktopIntegrationSubscriptionHandler table;
    RecordingSubscriber subscriber;
    table.AddSubscription(L"C:\\P\\a.docx", &subscriber);
    table.PostRemoveSubscription(L"C:\\P\\a.docx");
  }
  ASSERT_TRUE(PostGlobalRequest(new FnRequest([after] { SetEvent(after); })));
  SetEvent(gate);
  EXPECT_EQ(WaitForSingleObject(after, 20000), WAIT_OBJECT_0);
  queue->OnShutdown();
  queue.reset();
  CloseHandle(gate);
  CloseHandle(after);
}

}  // namespace
}  // namespace tarvo::test
