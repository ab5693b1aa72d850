#include "desktop/DesktopIntegrationSubscriptionHandler.h"

#include <utility>

#include "Core/engine/GlobalRequestQueue.h"

// The posted removal. It holds the table's map, not the table: the table may be gone when it runs.
class CDesktopIntegrationSubscriptionHandler::RemoveSubscriptionRequest : public IRequest {
 public:
  RemoveSubscriptionRequest(std::wstring path, std::shared_ptr<Table> table)
      : m_path(std::move(path)), m_table(std::move(table)) {}
  // A request destroyed unrun (no queue, or the process shutting down) removes now: the subscriber
  // that asked may be gone next, and nothing may deliver to it afterwards.
  ~RemoveSubscriptionRequest() override {
    if (!m_ran) m_table->Remove(m_path);
  }
  void Execute(HANDLE) override {
    m_ran = true;
    m_table->Remove(m_path);
  }
  const char* GetName() override { return "CDesktopIntegrationSubscriptionHandler::RemoveSubscription2"; }

 private:
  const std::wstring m_path;
  const std::shared_ptr<Table> m_table;
  bool m_ran = false;
};

IDesktopIntegrationSubscriptionHandler* CDesktopIntegrationSubscriptionHandler::Table::Find(const std::wstring& path) {
  CSMultiLockGuard guard(lock);
  auto it = subscriptions.find(path);
  return it == subscriptions.end() ? nullptr : it->second;
}

void CDesktopIntegrationSubscriptionHandler::Table::Remove(const std::wstring& path) {
  CSMultiLockGuard guard(lock);
  subscriptions.erase(path);
}

CDesktopIntegrationSubscriptionHandler::CDesktopIntegrationSubscriptionHandler()
    : m_table(std::make_shared<Table>()) {}

void CDesktopIntegrationSubscriptionHandler::AddSubscription(const std::wstring& path,
                                                             IDesktopIntegrationSubscriptionHandler* subscriber) {
  CSMultiLockGuard guard(m_table->lock);
  m_table->subscriptions.emplace(path, subscriber);  // an existing entry stays
}

void CDesktopIntegrationSubscriptionHandler::RemoveSubscription(const std::wstring& path) { m_table->Remove(path); }

void CDesktopIntegrationSubscriptionHandler::PostRemoveSubscription(const std::wstring& path) {
  PostGlobalRequest(new RemoveSubscriptionRequest(path, m_table));
}

void CDesktopIntegrationSubscriptionHandler::OnItemStatus(const std::wstring& path, const ItemStatusRecord& record) {
  if (IDesktopIntegrationSubscriptionHandler* subscriber = m_table->Find(path)) subscriber->OnItemStatus(path, record);
}

void CDesktopIntegrationSubscriptionHandler::OnLockResult(const std::wstring& path, const std::wstring& operation,
                                                          int result) {
  if (IDesktopIntegrationSubscriptionHandler* subscriber = m_table->Find(path))
    subscriber->OnLockResult(path, operation, result);
}

bool CDesktopIntegrationSubscriptionHandler::HasSubscription(const std::wstring& path) {
  return m_table->Find(path) != nullptr;
}
