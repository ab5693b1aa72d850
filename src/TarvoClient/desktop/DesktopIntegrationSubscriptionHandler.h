// CDesktopIntegrationSubscriptionHandler tells the one subscriber of a file's path (an Office add-in
// session of an open document) of every status and lock result the sync engine reports for that file.
// The desktop-integration engine owns the table; the folder handler delivers statuses, the sync-engine
// host lock results.
//
//   table.AddSubscription(L"C:\\P\\a.docx", session);   // a second subscriber of the path is ignored
//   table.OnItemStatus(L"C:\\P\\a.docx", record);       // session->OnItemStatus(path, record)
//   table.PostRemoveSubscription(L"C:\\P\\a.docx");     // gone once the global queue has run it
//
// Paths are compared exactly, letter case included. The table holds its lock only while it reads or
// changes the map and calls a subscriber after releasing it, so a subscriber may add or remove
// subscriptions from its call, and one that holds a lock of its own while it subscribes cannot deadlock
// with a delivery. Safe on any thread. A subscriber is borrowed: it must stay alive until its
// subscription has been removed and no delivery to it is still running.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Core/CSMultiLockable.h"
#include "synchost/ItemStatusRecord.h"

// A per-file status subscriber.
class IDesktopIntegrationSubscriptionHandler {
 public:
  virtual void OnItemStatus(const std::wstring& path, const ItemStatusRecord& record) = 0;
  // operation: "l" lock or "u" unlock; result: the sync engine's result code.
  virtual void OnLockResult(const std::wstring& path, const std::wstring& operation, int result) = 0;

 protected:
  ~IDesktopIntegrationSubscriptionHandler() = default;
};

class CDesktopIntegrationSubscriptionHandler : public IDesktopIntegrationSubscriptionHandler {
 public:
  CDesktopIntegrationSubscriptionHandler();
  CDesktopIntegrationSubscriptionHandler(const CDesktopIntegrationSubscriptionHandler&) = delete;
  CDesktopIntegrationSubscriptionHandler& operator=(const CDesktopIntegrationSubscriptionHandler&) = delete;

  // Enters the subscriber for the path unless the path has one already (which then stays).
  void AddSubscription(const std::wstring& path, IDesktopIntegrationSubscriptionHandler* subscriber);
  // Erases the path's subscription, if any.
  void RemoveSubscription(const std::wstring& path);
  // Posts the removal to the global request queue (a RemoveSubscriptionRequest): the
  // subscription, and its deliveries, go on until a worker has run it. A removal that can never run
  // (no queue, or the process shutting down) takes effect when its request is destroyed, at once.
  void PostRemoveSubscription(const std::wstring& path);

  // To the path's subscriber, if any, after the lock is released.
  void OnItemStatus(const std::wstring& path, const ItemStatusRecord& record) override;
  void OnLockResult(const std::wstring& path, const std::wstring& operation, int result) override;

  // Whether the path has a subscriber.
  bool HasSubscription(const std::wstring& path);

 private:
  class RemoveSubscriptionRequest;
  // The map and its lock, shared with the posted removals: a removal still queued when the table goes
  // finds the map alive and changes nothing that anyone reads.
  struct Table {
    CSMultiLockable lock;
    std::map<std::wstring, IDesktopIntegrationSubscriptionHandler*> subscriptions;  // under lock; borrowed
    IDesktopIntegrationSubscriptionHandler* Find(const std::wstring& path);
    void Remove(const std::wstring& path);
  };
  const std::shared_ptr<Table> m_table;
};
