// The translations between the engine's values and records and the host's. The host numbers some
// value sets differently from the engine; a value outside the known range takes the host's default.
#pragma once

#include <cstdint>
#include <vector>

#include "db/AmbisyncInterface.h"
#include "db/CoreClient.h"
#include "db/Permissions.h"

namespace tarvo::sync {

// Engine statuses 0 (in sync) to 6 become 1 to 7; anything else 8.
int32_t HostItemStatus(int32_t engineStatus);
// The levels 5, 10, 20, 30, 40, 50, 60, 70 and 100 pass; anything else 0.
int32_t HostPermissionLevel(int32_t level);
// Engine 1 to 5 become 2 to 6; anything else 1 (none denied).
int32_t HostPermissionDenied(int32_t engineDenied);
// Host 2 to 6 become 1 to 5; anything else 0.
int32_t EnginePermissionDenied(int32_t hostDenied);
// Selections and action codes 1 to 6 pass; anything else 0.
int32_t HostChoice(int32_t value);
// The engine status 3 and 5 are swapped; every other value passes.
int32_t HostEngineStatus(int32_t engineStatus);
// Lock results 0 to 5 pass; anything else is 1 (failed).
int32_t HostLockResult(int32_t engineResult);

// The host's record of an item's status (syncItemId left 0 where the engine gives none), with its
// overall state: 2 when a permission was denied, else 3 locked and 4 locked by another, else 1 for a
// pending status, 2 rejected, 0 in sync.
SItemStatusInfo HostStatusInfo(int32_t status, const SItemLockState& lock, int32_t permissions,
                               int32_t permissionDenied);

SyncViolationRecord HostViolation(const perms::CViolation& violation);
CSmartPtr<perms::CViolation> EngineViolation(const SyncViolationRecord& record);
// What an item's new engine status means for a recorded violation of the item: 0 the list holds
// none; 1 the status settles it (in sync, server-dirty, pending delete or pending update) and it was
// removed from the list; 2 it still applies and stays.
int32_t SettleViolation(perms::CViolationList& list, int64_t syncItemId, int32_t status);

// Every violation of the list (which may be null: an empty result) in order.
std::vector<SyncViolationRecord> HostViolations(const perms::CViolationList* list);

}  // namespace tarvo::sync
