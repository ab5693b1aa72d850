// The tracker of locally deleted items (AgentObsolete rows) between the disk and the server: the delete
// commands ask it how long they must still wait before they tell the server.
//
// - A quiet period: a delete waits until no item has become obsolete for 10 s (Touch; the configuration
//   may give another period), so that a whole folder that was moved or deleted is collected first.
// - A confirmation: when the deleted files of writable projects reach the configured threshold, the host
//   is asked (RequestDeleteConfirmation) and the deletes wait for its answer: ConfirmDelete lets them
//   run, RestoreMissingItems fetches the items from the server again.
// - Read-only projects: files missing there are reported to the host (NotifyIllegalFileDeletes) and
//   restored at once.
//
// Touch arms the tracker's timer for the end of the quiet period; the timer runs Update, which counts
// the deletions and asks or reports. A delete whose quiet period ended before that count ran waits one
// more second, so a batch at the threshold never slips out before the host was asked.
//
// Times are whole seconds from the engine clock (SyncNow). Engine thread only, timer included.
#pragma once

#include <cstdint>
#include <string>

#include "windows/Timers.h"

namespace tarvo::sync {

class CSyncDatabase;
class CSyncItem;
class CSyncStore;
class CUpdateScheduler;

// What the tracker uses of its engine.
class IObsoleteItemsOwner {
 public:
  // Null while there is none.
  virtual CSyncStore* Store() = 0;
  virtual CSyncDatabase* Database() = 0;
  virtual CUpdateScheduler& Scheduler() = 0;
  // The number of deleted files that asks the host; 0 never.
  virtual int64_t DeleteConfirmationThreshold() = 0;
  // The quiet period in seconds (kQuietSeconds unless the configuration gives a shorter one).
  virtual int64_t QuietSeconds() = 0;
  virtual std::string MasterProjectFolder() = 0;
  virtual void RequestDeleteConfirmation(const std::string& path, int32_t files, int32_t folders) = 0;
  virtual void NotifyIllegalFileDeletes(const std::string& path, int32_t files, int32_t folders) = 0;
  // Queues the restore of the obsolete items below the folder on the engine thread's call queue.
  virtual void PostRestoreMissingChildren(int64_t folderId) = 0;

 protected:
  ~IObsoleteItemsOwner() = default;
};

class CObsoleteItems {
 public:
  enum ObsoleteState {
    OS_COLLECTING = 0,
    OS_CONFIRMATION_REQUESTED = 1,
    OS_DELETE_CONFIRMED = 2,
    OS_RESTORE_CONFIRMED = 3,
  };
  static constexpr int64_t kQuietSeconds = 10;
  // After the host's answer: items that keep vanishing this close to each other belong to its batch.
  static constexpr int64_t kAnsweredSeconds = 2;

  explicit CObsoleteItems(IObsoleteItemsOwner& owner) : m_Owner(owner) {}
  ~CObsoleteItems() { CancelTimer(); }
  CObsoleteItems(const CObsoleteItems&) = delete;
  CObsoleteItems& operator=(const CObsoleteItems&) = delete;

  // An item became obsolete (or may have): the quiet period starts again.
  void Touch();
  // Seconds the delete of the item must still wait; 0 when it may be sent now.
  double ComputeDelay(const CSyncItem& item);
  // The host's answers.
  void ConfirmDelete();
  void RestoreMissingItems();
  // Counts the deletions; asks the host or reports the read-only ones.
  void Update();
  void RestoreReadonlyItems();
  // Everything back to its initial value (the engine starts).
  void Reset();
  void CancelTimer();

  ObsoleteState State() const { return m_State; }
  int64_t Deadline() const { return m_Deadline; }
  CTarget& Timer() { return m_Timer; }

 private:
  void ResetDeletePart();
  void SetDeadline(int64_t now, int64_t seconds);
  // The full path of the folder that holds the deletions: the master project folder for 0, empty for
  // none or a folder that is gone.
  std::string TopFolderPath(int64_t topId);
  void OnTimer(CTarget&) { Update(); }

  IObsoleteItemsOwner& m_Owner;
  CTarget m_Timer{this, &CObsoleteItems::OnTimer};
  int64_t m_Files = 0;
  int64_t m_Folders = 0;
  int64_t m_TopId = -1;
  int64_t m_ReadOnlyFiles = 0;
  int64_t m_ReadOnlyFolders = 0;
  int64_t m_ReadOnlyTopId = -1;
  int64_t m_Deadline = 0;
  ObsoleteState m_State = OS_COLLECTING;
  // Touch armed the timer and Update has not run since.
  bool m_UpdateOwed = false;
};

}  // namespace tarvo::sync
