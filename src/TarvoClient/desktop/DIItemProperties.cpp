/*
 * Converts eight fields of a sync engine status record to text properties and back, with one
 * number reader that also serves callers needing a single value.
 */
#include "desktop/DIItemProperties.h"

#include <cstdlib>

#include "desktop/DI_CacheData.h"

void FillItemProperties(const ItemStatusRecord& record, CDI_CacheData& properties) {
  // Each key has to match the one ReadItemProperties asks for: a key changed on one side alone
  // makes its field read back as 0 or empty. A permission of 40 is stored as "40" and read back as
  // 40.
  properties.Set("lockHolder", record.lockHolder);
  properties.Set("locktype", std::to_string(record.locktype));
  properties.Set("lockTime", std::to_string(record.lockTime));
  properties.Set("id", record.id);
  properties.Set("stat", std::to_string(record.stat));
  properties.Set("changedBy", record.changedBy);
  properties.Set("permission", std::to_string(record.permission));
  properties.Set("permError", std::to_string(record.permError));
}

int64_t DIPropertyNumber(const CDI_CacheData& properties, const std::string& key) {
  const std::string text = properties.Get(key);
  return std::strtoll(text.c_str(), nullptr, 10);
}

void ReadItemProperties(const CDI_CacheData& properties, ItemStatusRecord& record) {
  record.lockHolder = properties.Get("lockHolder");
  record.locktype = static_cast<int32_t>(DIPropertyNumber(properties, "locktype"));
  record.lockTime = DIPropertyNumber(properties, "lockTime");
  record.id = properties.Get("id");
  record.stat = static_cast<int32_t>(DIPropertyNumber(properties, "stat"));
  record.changedBy = properties.Get("changedBy");
  record.permission = static_cast<int32_t>(DIPropertyNumber(properties, "permission"));
  record.permError = static_cast<int32_t>(DIPropertyNumber(properties, "permError"));
}
