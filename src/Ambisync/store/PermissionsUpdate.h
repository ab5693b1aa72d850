// The permission violations of the local tree: local changes that the user's level on the server does
// not allow (an edit under PERM_VIEW, a new item where creating is refused, a rename, a deletion), each
// described with the actions that would resolve it, and the fixes the user chose for them, carried out
// on the local files and the sync database.
//
//   perms::CPermissionsUpdate update(db, store, scheduler, progress);
//   update.CollectViolations(*list);              // the host shows the list
//   update.FixViolations(*answer, moveFolder);    // the host's choices
//
// A short-lived worker of the engine thread. Database and consistency errors go on to the caller;
// what was collected or fixed before them stays. File failures of a fix are logged and leave the row.
#pragma once

#include <cstdint>
#include <string>

#include "db/Permissions.h"
#include "base/ReferenceCounted.h"
#include "db/SyncItems.h"

namespace tarvo::sync {

class CProgressManager;
class CSyncDatabase;
class CSyncStore;

namespace perms {

class CPermissionsUpdate {
 public:
  // What the worker needs of the engine's command scheduler.
  class IScheduler {
   public:
    virtual ~IScheduler() = default;
    // Whether an upload command of the item waits in its permission-denied state.
    virtual bool IsUploadPermissionDenied(int64_t itemId) = 0;
    // Plans the item's commands for its new state.
    virtual void UpdateItemCommands(const CSmartPtr<CSyncItem>& item) = 0;
  };

  // All borrowed; the scheduler and the progress manager may be null.
  CPermissionsUpdate(CSyncDatabase& db, CSyncStore& store, IScheduler* scheduler, CProgressManager* progress);

  // Empties the list, then fills it with the current violations in row order; of a new or a deleted
  // tree only the top item.
  void CollectViolations(CViolationList& list);
  // Carries out each violation's selection in list order (an item gone meanwhile is skipped), then
  // counts one update.
  void FixViolations(const CViolationList& list, const std::string& moveFolder);

  // Whether the item's parent does not have the same violation kind (a project root always).
  bool IsTopmostViolation(const CSyncItem& item, int32_t kind);
  CSmartPtr<CViolation> MakeViolation(const CSyncItem& item, int32_t level, int32_t kind, int32_t selection);

  // The local copy of a new or changed item goes to the recycle bin; the row stays.
  void DeleteFix(const CSyncItem& item);
  // A refused local rename is undone: the server's name comes back.
  void RenameFix(const CSmartPtr<CSyncItem>& item);
  // The local copy of a new or changed item moves into the folder under a free name; the row stays. A
  // link on the way to either name refuses the move (logged).
  void MoveFix(const CSyncItem& item, const std::string& targetFolder);
  // An item on the server that was deleted or changed locally is fetched again with its tree, in one
  // transaction; what below it never reached the server goes.
  void CreateFix(const CSmartPtr<CSyncItem>& item);

 private:
  CSyncItemList ResetSubtree(const CSmartPtr<CSyncItem>& item, bool belowNewItem);

  CSyncDatabase& m_Db;
  CSyncStore& m_Store;
  IScheduler* m_Scheduler;
  CProgressManager* m_Progress;
};

}  // namespace perms
}  // namespace tarvo::sync
