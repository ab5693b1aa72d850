/*
 * Collects local deletions into batches and decides when a delete may go to the server. Touch
 * moves the deadline and arms the timer, Update counts the batch and may ask the host, and
 * ComputeDelay turns the state and deadline into a wait for each item. The host's answer switches
 * m_State, which a later Touch past the deadline sets back to collecting. m_UpdateOwed links timer
 * and deletes: while a count is due, an expired deadline does not yet release them.
 */
#include "command/ObsoleteItems.h"

#include <cstdint>

#include "base/SyncLog.h"
#include "command/CommandEngine.h"
#include "command/UpdateScheduler.h"
#include "db/Sqlite3x.h"
#include "db/SyncDatabase.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

int64_t Now() { return static_cast<int64_t>(SyncNow()); }

std::string Prefix(const CSyncItem& item) {
  return "Sync compute delay [id " + std::to_string(item.GetId()) + "]: ";
}

// Limits a count to what the host's int32_t parameters hold: 3000000000 becomes 2147483647.
int32_t Count32(int64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value); }

}  // namespace

// With now at 1000 and 10 seconds, the deadline is 1010 and the count runs after 9 s.
void CObsoleteItems::SetDeadline(int64_t now, int64_t seconds) {
  m_Deadline = now + seconds;
  // The count runs a second before the deadline, ahead of the deletes that wait for it.
  SetOneShotTimer(&m_Timer, static_cast<double>(seconds > 1 ? seconds - 1 : 0));
  m_UpdateOwed = true;
}

// After an answer given at 100 the deadline is 102. A touch at 101 keeps the answered state and
// moves the deadline to 103; a touch at 103 finds it passed and starts a new batch with the full
// quiet period.
void CObsoleteItems::Touch() {
  const int64_t now = Now();
  if (m_State == OS_DELETE_CONFIRMED || m_State == OS_RESTORE_CONFIRMED) {
    if (m_Deadline <= now) {
      ResetDeletePart();
    } else {
      SetDeadline(now, kAnsweredSeconds);
      return;
    }
  }
  SetDeadline(now, m_Owner.QuietSeconds());
}

double CObsoleteItems::ComputeDelay(const CSyncItem& item) {
  const int64_t now = Now();
  switch (m_State) {
    case OS_COLLECTING: {
      const int64_t remaining = m_Deadline > now ? m_Deadline - now : 0;
      // Without this second a delete could go out before Update had the chance to ask the host.
      if (remaining == 0 && m_UpdateOwed) {
        // The count of this batch is due at the same moment: it runs first.
        LogInfo(Prefix(item) + "1s");
        return 1;
      }
      if (remaining == 0) {
        LogCritical(Prefix(item) + "expired, delete");
        return 0;
      }
      LogInfo(Prefix(item) + std::to_string(remaining) + "s");
      return static_cast<double>(remaining);
    }
    case OS_CONFIRMATION_REQUESTED:
      LogError(Prefix(item) + "requested confirmation");
      // Deletes keep asking every 3 s until the host's answer changes the state.
      return 3;
    case OS_DELETE_CONFIRMED:
      LogCritical(Prefix(item) + "perform delete");
      return 0;
    case OS_RESTORE_CONFIRMED:
      LogCritical(Prefix(item) + "perform restore");
      m_Owner.PostRestoreMissingChildren(item.GetParentId());
      // Not 0, which would send the delete of an item that is about to be restored.
      return 1;
  }
  LogError(Prefix(item) + "unknow status " + std::to_string(static_cast<int32_t>(m_State)) + ", delay");
  return 10;
}

void CObsoleteItems::ConfirmDelete() {
  LogCritical("Sync confirm delete obsolete items");
  // The deadline does not hold the deletes back, which run at once in this state; it only tells
  // Touch how long the answer still applies.
  m_Deadline = Now() + kAnsweredSeconds;
  m_State = OS_DELETE_CONFIRMED;
}

void CObsoleteItems::RestoreMissingItems() {
  LogCritical("Sync request restore missing items");
  CSyncStore* store = m_Owner.Store();
  CSyncDatabase* db = m_Owner.Database();
  if (store != nullptr && db != nullptr) {
    CSyncItemList list;
    sqlite3x::sqlite3_transaction transaction(*db);
    store->RestoreMissingItems(list, false);
    transaction.commit();
    // Handed to the scheduler after the commit, so the restored state is in the database first.
    m_Owner.Scheduler().ProcessItems(list);
  }
  m_Deadline = Now() + kAnsweredSeconds;
  m_State = OS_RESTORE_CONFIRMED;
}

void CObsoleteItems::RestoreReadonlyItems() {
  LogCritical("Sync request restore readonly missing items");
  CSyncStore* store = m_Owner.Store();
  CSyncDatabase* db = m_Owner.Database();
  if (store != nullptr && db != nullptr) {
    CSyncItemList list;
    sqlite3x::sqlite3_transaction transaction(*db);
    store->RestoreMissingItems(list, true);
    transaction.commit();
    m_Owner.Scheduler().ProcessItems(list);
  }
  // Forgetting the reported counts lets a later loss of the same size be reported again.
  m_ReadOnlyFiles = 0;
  m_ReadOnlyFolders = 0;
  m_ReadOnlyTopId = -1;
}

std::string CObsoleteItems::TopFolderPath(int64_t topId) {
  if (topId == 0) return m_Owner.MasterProjectFolder();
  std::string path;
  CSyncStore* store = m_Owner.Store();
  if (topId > 0 && store != nullptr) {
    if (CSmartPtr<CSyncItem> top = store->GetItem(topId)) store->GetItemPath(*top, path);
  }
  return path;
}

void CObsoleteItems::Update() {
  ::tarvo::sync::CancelTimer(&m_Timer);
  // Cleared even when there is no store to count in; otherwise ComputeDelay would go on waiting
  // for this count.
  m_UpdateOwed = false;
  CSyncStore* store = m_Owner.Store();
  if (store == nullptr || m_Owner.Database() == nullptr) return;
  int64_t topId = -1;
  SObsoleteCounts writable;
  SObsoleteCounts readOnly;
  store->CountObsoleteItems(topId, writable, readOnly);
  LogInfo("Sync update obsolete: top folder ID " + std::to_string(topId) + " files " + std::to_string(writable.files) +
          " folders " + std::to_string(writable.folders) + " missing files " + std::to_string(readOnly.files) +
          " folders " + std::to_string(readOnly.folders));

  // An unchanged count does not ask the host a second time.
  if (writable.files != m_Files || writable.folders != m_Folders || topId != m_TopId) {
    m_Files = writable.files;
    m_Folders = writable.folders;
    m_TopId = topId;
    const int64_t threshold = m_Owner.DeleteConfirmationThreshold();
    // Once the host was asked, each change is passed on, even below the threshold: with a
    // threshold of 50, a drop from 60 files to 20 sends a new request with 20.
    if (m_State == OS_CONFIRMATION_REQUESTED || (threshold > 0 && writable.files >= threshold)) {
      m_State = OS_CONFIRMATION_REQUESTED;
      const std::string path = TopFolderPath(topId);
      LogInfo("Request confirm delete " + path + " files " + std::to_string(writable.files) + " folders " +
              std::to_string(writable.folders));
      m_Owner.RequestDeleteConfirmation(path, Count32(writable.files), Count32(writable.folders));
      // Nothing is left to confirm: the host has just been told so.
      if (writable.files == 0) ResetDeletePart();
    }
  }

  if ((readOnly.files != 0 || readOnly.folders != 0) &&
      (readOnly.files != m_ReadOnlyFiles || readOnly.folders != m_ReadOnlyFolders || topId != m_ReadOnlyTopId)) {
    // Stored before the host is called and cleared again by RestoreReadonlyItems below.
    m_ReadOnlyFiles = readOnly.files;
    m_ReadOnlyFolders = readOnly.folders;
    m_ReadOnlyTopId = topId;
    const std::string path = topId > 0 ? TopFolderPath(topId) : std::string();
    m_Owner.NotifyIllegalFileDeletes(path, Count32(readOnly.files), Count32(readOnly.folders));
    RestoreReadonlyItems();
  }
}

// Leaves the timer and the read-only counts alone; Reset clears those as well.
void CObsoleteItems::ResetDeletePart() {
  m_Deadline = 0;
  m_Files = 0;
  m_Folders = 0;
  m_TopId = -1;
  m_State = OS_COLLECTING;
}

void CObsoleteItems::Reset() {
  CancelTimer();
  ResetDeletePart();
  m_ReadOnlyFiles = 0;
  m_ReadOnlyFolders = 0;
  m_ReadOnlyTopId = -1;
}

void CObsoleteItems::CancelTimer() {
  ::tarvo::sync::CancelTimer(&m_Timer);
  // Cleared together with the timer: no count will come, so no delete may wait for one.
  m_UpdateOwed = false;
}

}  // namespace tarvo::sync
