// An item-status client that keeps what the sync store reports to it.
#pragma once

#include <string>
#include <vector>

#include "db/CoreClient.h"

namespace tarvo::sync::test {

class RecordingStatusClient : public CItemStatusClient {
 public:
  void OnItemStatusChanged(const SItemStatusRecord& record) override { changes.push_back(record); }
  void OnSyncStatusList(const SSyncStatusList& list) override { statusLists.push_back(list.folder); }
  void OnItemStatus(const std::string& path, const ParameterMap&, const SSyncItemInfo& info) override {
    itemStatuses.push_back(path + " " + std::to_string(info.status) + " lock " + std::to_string(info.lockState));
  }
  void NotifyConflict(const std::string& oldPath, const std::string& newName) override {
    conflicts.push_back(oldPath + " -> " + newName);
  }
  void NotifyFileNotSynced(int32_t reason, const std::string& path) override {
    notSynced.push_back(std::to_string(reason) + " " + path);
  }
  void NotifyViolationError(int32_t kind, int64_t id, const std::string& file) override {
    violations.push_back(std::to_string(kind) + ":" + std::to_string(id) + ":" + file);
  }
  // "id/operation/lock state" of every change reported, in order.
  std::string Changes() const {
    std::string text;
    for (const SItemStatusRecord& record : changes) {
      text += (text.empty() ? "" : " ") + std::to_string(record.id) + "/" + std::to_string(record.operation) + "/" +
              std::to_string(record.lock.state);
    }
    return text;
  }
  // Whether the item was reported with the operation.
  bool Reported(int64_t id, int32_t operation) const {
    for (const SItemStatusRecord& record : changes) {
      if (record.id == id && record.operation == operation) return true;
    }
    return false;
  }

  std::vector<SItemStatusRecord> changes;
  std::vector<std::string> violations;
  std::vector<std::string> statusLists;   // the folders whose status lists came
  std::vector<std::string> itemStatuses;  // "path status lock <state>"
  std::vector<std::string> notSynced;     // "reason path"
  std::vector<std::string> conflicts;     // "old path -> new name"
};

}  // namespace tarvo::sync::test
