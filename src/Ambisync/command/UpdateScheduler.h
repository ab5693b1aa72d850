// The queue of the engine's sync commands. It owns every live command, keyed by the command's key
// (several commands of different kinds may share one), keeps them ordered by due time and runs the due
// ones from its timer, at most 50 per tick. It decides through the command factory which kinds an item
// needs, routes server answers (by message id) and transfer results (by item id) to the command that
// waits for them, and keeps the limits: 7 requests in flight across all commands, 50 uploads admitted.
//
// Due times and what they mean are described with CCommand (Command.h). The timed list is an ordered
// map on (due time, filing order), so commands due at the same time run in the order they were filed,
// and filing or taking out a command costs a logarithm, not a walk. Answers are found through an index
// of the message ids commands await.
//
// Engine thread only, timer included (g_Timers); no lock. Loops over the commands find the next one
// before calling into the current one, since the call may delete it.
#pragma once

#include <cstdint>
#include <functional>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "base/ParameterMap.h"
#include "command/RequestCodec.h"
#include "windows/Timers.h"
#include "command/Command.h"
#include "store/PermissionsUpdate.h"
#include "windows/StatusCode.h"

namespace tarvo::sync {

class CSyncItem;
class CSyncItemList;
class ICommandEngine;

class CUpdateScheduler : public perms::CPermissionsUpdate::IScheduler {
 public:
  // The server's commit and error answers.
  static constexpr uint32_t kCommitResponse = 5;
  static constexpr uint32_t kErrorResponse = 7;
  static constexpr size_t kCommandsPerTick = 50;
  static constexpr size_t kUploadSlots = 50;
  static constexpr double kTimerPeriod = 300;

  CUpdateScheduler() = default;
  // Cancels the timer and destroys every command.
  ~CUpdateScheduler() override;
  CUpdateScheduler(const CUpdateScheduler&) = delete;
  CUpdateScheduler& operator=(const CUpdateScheduler&) = delete;

  // Keeps the engine (borrowed until Stop), sets the timer (at once, then every 300 s) and forgets the
  // slot waiters and admitted uploads. True; nothing happens when already started.
  bool Start(ICommandEngine* engine);
  // Cancels the timer and forgets the engine; the commands stay. True when the timer was set.
  bool Stop();
  bool IsStarted() const { return m_pEngine != nullptr; }

  // Records the link state; when it changed and the scheduler runs, offers every command
  // OnConnected or OnDisconnected.
  void NotifyConnected(bool connected);
  bool IsConnected() const { return m_bConnected; }

  // Takes the command (key 0 gets a new negative key, see NewCommandId). A command of the same kind
  // already under the key replaces the newcomer, which is destroyed. The kept command is woken.
  void AddCommand(CCommand* command);
  // Adds the command that announces a pending sync reset to the server.
  void QueueReset();
  // Re-evaluates the item's commands: kinds it needs are woken or created (in kind order), commands of
  // kinds it no longer needs are aborted. The running command is left alone, unless it has finished:
  // then a kind still needed gets a new command. The item is one a CSmartPtr holds: the step takes a
  // reference.
  void UpdateItemCommands(CSyncItem& item);
  void UpdateItemCommands(const CSmartPtr<CSyncItem>& item) override { UpdateItemCommands(*item); }
  void ProcessItems(const CSyncItemList& items);
  // The upload command's state after it reported that the user may not change the file.
  static constexpr int32_t kUploadPermissionDenied = 10;
  // Whether the item has an upload command and it waits in its permission-denied state.
  bool IsUploadPermissionDenied(int64_t itemId) override;
  // Re-evaluates the folder's children that are not in sync.
  void ProcessChildren(const CSyncItem& folder);
  // Re-evaluates the folder and, depth first, everything below it that is not settled.
  void ReloadFolderHierarchy(CSyncItem& folder);
  // Dirty project roots: re-evaluated when they have no command, else their commands are due now.
  void RescheduleDirtyRoots();
  // Aborts the commands of everything below the folder, depth first.
  void AbortDescendants(int64_t folderId);
  // Makes the commands of everything below the folder due now, depth first.
  void RequeueSubtree(int64_t folderId);
  // Deletes the rows of server files whose download nobody waits for any more.
  void ClearAbandonedTransfers();

  bool HasPendingRequest(int64_t key) const;
  bool HasActiveUpload(int64_t key) const;
  // The command of the key whose Name is that very text; null when none.
  CCommand* FindCommand(int64_t key, const char* kind) const;
  CCommand* FindByMessageId(uint32_t messageId) const;

  void AcquireUploadSlot(CCommand& command) { m_Uploads.insert(&command); }
  size_t UploadSlotsTaken() const { return m_Uploads.size(); }
  // Frees the command's upload slot, and wakes parked commands while slots are free.
  void ReleaseUploadSlot(CCommand& command);
  // Waits for an upload slot (due -3, first in, first out).
  void Park(CCommand& command);
  // False while fewer than 7 requests are in flight; otherwise queues the key and answers true.
  bool WaitForRequestSlot(int64_t key);
  // Wakes the commands of the oldest waiting keys, one per free request slot.
  void ReleaseSlotWaiters();

  // Files the command by its due time after a call into it (deletes a finished one).
  void Schedule(CCommand& command);
  // Runs the due commands.
  void OnTimer();

  void OnResponse(uint32_t messageType, uint32_t messageId, const std::string& response);
  void OnFileResponse(int64_t itemId, EFileResponseType type, os::EStatusCode status, const ParameterMap& parameters);

  // Destroys every command; the next Start loads again.
  void ClearCommands();

  // A command sent a request or forgot one: keeps the message-id index right.
  void IndexMessageId(CCommand& command);

  size_t CommandCount() const { return m_Commands.size(); }

 private:
  friend class CCommand;
  using TimedKey = SCommandLink::TimedKey;

  int64_t NewCommandId();
  // Reads the work from the database: a reset for an empty store, and every item that is not settled.
  void Load();
  // Takes the command out of the timed or parked list.
  void Unlink(CCommand& command);
  void File(CCommand& command);
  void DeleteCommand(CCommand& command);
  void RestartTimerForHead();
  void OnTimerTarget(CTarget&) { OnTimer(); }
  // Calls into the command as the running one.
  template <class Call>
  void Run(CCommand& command, Call call);
  void Track(CCommand& command);

  ICommandEngine* m_pEngine = nullptr;
  CTarget m_Timer{this, &CUpdateScheduler::OnTimerTarget};
  std::multimap<int64_t, CCommand*> m_Commands;
  std::map<TimedKey, CCommand*> m_Timed;
  uint64_t m_NextFiling = 0;
  std::set<CCommand*> m_Uploads;
  std::list<CCommand*> m_Parked;
  bool m_bConnected = false;
  bool m_bLoaded = false;
  int64_t m_NextCommandId = -1000;
  std::deque<int64_t> m_SlotWaiters;
  CCommand* m_pCurrent = nullptr;
  std::unordered_map<uint32_t, CCommand*> m_ByMessageId;
};

}  // namespace tarvo::sync
