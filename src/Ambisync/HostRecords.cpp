/*
 * Converts numeric codes between the engine's and the host's numbering and builds records from
 * them. The record builders copy identifiers and text unchanged and send the codes through the
 * small mapping functions, so an unknown code arrives as a default. SettleViolation stands apart:
 * it tests the raw engine status and may shorten the list it is given.
 */
#include "HostRecords.h"

namespace tarvo::sync {

int32_t HostItemStatus(int32_t engineStatus) {
  return engineStatus >= 0 && engineStatus <= 6 ? engineStatus + 1 : 8;
}

int32_t HostPermissionLevel(int32_t level) {
  switch (level) {
    case 5: case 10: case 20: case 30: case 40: case 50: case 60: case 70: case 100:
      return level;
    default:
      return 0;
  }
}

int32_t HostPermissionDenied(int32_t engineDenied) {
  return engineDenied >= 1 && engineDenied <= 5 ? engineDenied + 1 : 1;
}

// Not a full inverse of HostPermissionDenied: 3 becomes 4 and returns as 3, but an unknown 9
// becomes 1 and returns as 0.
int32_t EnginePermissionDenied(int32_t hostDenied) { return hostDenied >= 2 && hostDenied <= 6 ? hostDenied - 1 : 0; }

int32_t HostChoice(int32_t value) { return value >= 1 && value <= 6 ? value : 0; }

int32_t HostEngineStatus(int32_t engineStatus) {
  // The swap undoes itself, so applying it twice gives the first value back.
  if (engineStatus == 3) return 5;
  if (engineStatus == 5) return 3;
  return engineStatus;
}

int32_t HostLockResult(int32_t engineResult) { return engineResult >= 0 && engineResult <= 5 ? engineResult : 1; }

SItemStatusInfo HostStatusInfo(int32_t status, const SItemLockState& lock, int32_t permissions,
                               int32_t permissionDenied) {
  SItemStatusInfo info;
  info.status = HostItemStatus(status);
  info.lockOwner = lock.holder;
  info.lockTime = lock.lockTime;
  // The host numbers the engine's two lock states the other way round.
  info.lockStatus = lock.state == 1 ? 2 : lock.state == 2 ? 1 : 0;
  info.permissions = HostPermissionLevel(permissions);
  info.permissionDenied = HostPermissionDenied(permissionDenied);
  // The order of the tests is the precedence: a denied permission hides a lock, and a lock hides
  // the item status. With engine status 4, lock state 2 and nothing denied, lockStatus is 1 and
  // the overall state is 3, although the status alone would give 2.
  if (info.permissionDenied != 1) {
    info.overallState = 2;
  } else if (info.lockStatus == 1) {
    info.overallState = 3;
  } else if (info.lockStatus == 2) {
    info.overallState = 4;
  } else {
    // These are host numbers, one above the engine's: engine 4 arrives as 5 and gives 2, engine 0
    // arrives as 1 and takes the default.
    switch (info.status) {
      case 2: case 3: case 4: case 6: case 7: case 8: info.overallState = 1; break;
      case 5: info.overallState = 2; break;
      default: info.overallState = 0; break;
    }
  }
  return info;
}

SyncViolationRecord HostViolation(const perms::CViolation& violation) {
  SyncViolationRecord record;
  record.syncItemId = violation.syncItemId;
  record.path = violation.path;
  record.srvFileId = violation.serverFileId;
  record.permissions = HostPermissionLevel(violation.permissions);
  // An unknown action is kept as 0 and not skipped, so the list keeps its length and order.
  for (int32_t action : violation.actions) record.actionList.push_back(HostChoice(action));
  record.param = violation.parameter;
  record.selection = HostChoice(violation.selection);
  record.permissionDenied = HostPermissionDenied(violation.permissionDenied);
  return record;
}

CSmartPtr<perms::CViolation> EngineViolation(const SyncViolationRecord& record) {
  CSmartPtr<perms::CViolation> violation = new perms::CViolation();
  violation->syncItemId = record.syncItemId;
  violation->path = record.path;
  violation->serverFileId = record.srvFileId;
  violation->permissions = HostPermissionLevel(record.permissions);
  for (int32_t action : record.actionList) violation->actions.push_back(HostChoice(action));
  violation->parameter = record.param;
  violation->selection = HostChoice(record.selection);
  // Only this code needs a reverse mapping; levels and choices have the same numbers on both sides
  // and pass the same filter in either direction.
  violation->permissionDenied = EnginePermissionDenied(record.permissionDenied);
  return violation;
}

int32_t SettleViolation(perms::CViolationList& list, int64_t syncItemId, int32_t status) {
  for (size_t i = 0; i < list.Count(); ++i) {
    // Only the first entry with this id is judged; a later duplicate stays in the list.
    if (list.At(i)->syncItemId != syncItemId) continue;
    if (status != 0 && status != 2 && status != 6 && status != 7) return 2;
    list.Remove(i);
    return 1;
  }
  return 0;
}

std::vector<SyncViolationRecord> HostViolations(const perms::CViolationList* list) {
  std::vector<SyncViolationRecord> records;
  if (list == nullptr) return records;
  records.reserve(list->Count());
  for (size_t i = 0; i < list->Count(); ++i) records.push_back(HostViolation(*list->At(i)));
  return records;
}

}  // namespace tarvo::sync
