// What the sync-engine host delivers to the desktop integration: the status of one item as the sync
// engine reports it, the statuses of a folder's items, the result of a lock or unlock, and the answer to
// an item-status query made for a menu command. The desktop integration's folder handler registers itself with the host to receive
// them (CAmbisyncEngine::SetFolderHandler) and withdraws before it goes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "synchost/ItemStatusRecord.h"

class CParameterList;

// The statuses of one folder's items: the folder (UTF-8) and, by item name (UTF-8), each item's record.
struct SDIStatusList {
  std::string folder;
  std::map<std::string, ItemStatusRecord> items;
};

// The receiver of CAmbisyncEngine::RequestItemStatus's answer: the query's parameters with the item's
// "fileid", "status", "lockStatus", "lockOwner", "lockTime" and "changedBy".
class IRequestSyncInfoCallback {
 public:
  virtual void OnSyncInfo(const CParameterList& parameters) = 0;

 protected:
  ~IRequestSyncInfoCallback() = default;
};

class IAmbisyncFolderHandler {
 public:
  // One item's status changed or was asked for (on a library thread).
  virtual void NotifyFileStatus(const std::string& path, int32_t statusCode, const ItemStatusRecord& record) = 0;
  // The statuses of a folder's items (on a worker of the global request queue).
  virtual void OnFolderStatus(const SDIStatusList& list) = 0;
  // The answer to a lock ("l") or unlock ("u") of the file: -1 deferred while offline, else the
  // library's result (0 succeeded, 1 failed, 2 not found, 3 invalid item, 4 rejected, 5 exists). On a
  // library thread or a worker of the global request queue.
  virtual void OnLockResult(const std::wstring& path, const std::wstring& operation, int result) = 0;

 protected:
  ~IAmbisyncFolderHandler() = default;
};
