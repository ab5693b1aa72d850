/*
 * Decides when each sync command runs and owns it until it is finished. The command table is keyed
 * by item id; a command is also in at most one of two lists, the timed one ordered by due time or
 * the parked one for uploads short of a slot. Timer ticks, server answers, file answers and link
 * changes run a step through Run, then refresh the message index and file or delete the command. A
 * finished command is freed there, so references to it must not be used afterwards.
 */
#include "command/UpdateScheduler.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "base/SyncLog.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandFactory.h"
#include "command/CommandKinds.h"
#include "db/SyncItems.h"

namespace tarvo::sync {

namespace {

// The generated keys run from -1000 down to -1999, clear of the fixed keys -100 and -101 that
// single commands use.
constexpr int64_t kFirstCommandId = -1000;
constexpr int64_t kLastCommandId = -1999;
constexpr int kCommandIdTries = 999;

// kWaiting and kParked are marks, not times; a command that carries one is not filed by due time.
bool IsTimedDue(double due) { return due != CCommand::kWaiting && due != CCommand::kParked; }

}  // namespace

CUpdateScheduler::~CUpdateScheduler() {
  // The timer goes first, so that no tick is left to run on deleted commands.
  CancelTimer(&m_Timer);
  ClearCommands();
}

bool CUpdateScheduler::Start(ICommandEngine* engine) {
  if (m_pEngine) return true;
  m_pEngine = engine;
  SetTimer(&m_Timer, 0, kTimerPeriod);
  m_SlotWaiters.clear();
  m_Uploads.clear();
  // Stop keeps the commands, so a restart loads nothing again; ClearCommands resets the flag and
  // makes the next Start load.
  if (!m_bLoaded) {
    Load();
    m_bLoaded = true;
  }
  return true;
}

bool CUpdateScheduler::Stop() {
  const bool existed = CancelTimer(&m_Timer);
  m_pEngine = nullptr;
  return existed;
}

// Runs one step with m_pCurrent set, by which UpdateItemCommands recognises a command that
// re-evaluates its own item. The engine is dereferenced unchecked, so callers need a started
// scheduler.
template <class Call>
void CUpdateScheduler::Run(CCommand& command, Call call) {
  CCommandContext context(*m_pEngine, command.m_ItemId);
  m_pCurrent = &command;
  // A step that throws (a database error passed on to the engine) is no longer the current one either.
  struct SCurrentReset {
    CCommand*& current;
    ~SCurrentReset() { current = nullptr; }
  } reset{m_pCurrent};
  call(context);
}

void CUpdateScheduler::NotifyConnected(bool connected) {
  if (connected == m_bConnected) return;
  // Stored even while stopped, so the state is right at the next start.
  m_bConnected = connected;
  if (!m_pEngine) return;
  const std::string text = std::string("Sync scheduler notify ") + (connected ? "connected" : "disconnected");
  LogCritical(text);
  if (connected) m_SlotWaiters.clear();
  for (auto it = m_Commands.begin(); it != m_Commands.end();) {
    CCommand& command = *it->second;
    // Advanced before the step because Schedule may delete the command and erase its entry; a
    // multimap erase leaves other iterators valid.
    ++it;
    Run(command, [&](CCommandContext& context) {
      if (connected) {
        command.OnConnected(context);
      } else {
        command.OnDisconnected(context);
      }
    });
    IndexMessageId(command);
    Schedule(command);
  }
  LogCritical(text + " finished");
}

// Counts down and wraps: after -1999 the next candidate is -1000. Keys still in the table are
// skipped, and it throws after 999 taken ones.
int64_t CUpdateScheduler::NewCommandId() {
  for (int tries = 0; tries < kCommandIdTries; ++tries) {
    const int64_t candidate = m_NextCommandId--;
    if (m_NextCommandId < kLastCommandId) m_NextCommandId = kFirstCommandId;
    if (m_Commands.find(candidate) == m_Commands.end()) return candidate;
  }
  throw std::runtime_error("Cannot assing sync command ID");
}

void CUpdateScheduler::Track(CCommand& command) {
  command.m_Link.owner = this;
  // The kept iterator lets DeleteCommand erase exactly this entry among several with the same key.
  command.m_Link.entry = m_Commands.emplace(command.m_ItemId, &command);
}

// Takes ownership, and the pointer may be deleted before this returns. If the key already has a
// command of the same kind, the new one is dropped and the old one woken: a second reset under
// -100 just wakes the first.
void CUpdateScheduler::AddCommand(CCommand* command) {
  if (command->m_ItemId == 0) {
    try {
      command->m_ItemId = NewCommandId();
    } catch (...) {
      delete command;
      throw;
    }
  }
  CCommand* kept = command;
  const auto range = m_Commands.equal_range(command->m_ItemId);
  for (auto it = range.first; it != range.second; ++it) {
    // Names are compared by address, so a kind has to return the same pointer from each of its
    // commands.
    if (it->second->Name() == command->Name()) kept = it->second;
  }
  if (kept != command) {
    delete command;
  } else {
    Track(*command);
  }
  if (m_pEngine == nullptr) {
    // Stopped while the engine halts (a timer of the engine may still fire): the command has no engine to
    // wake with, so it waits filed as due and runs in the first tick after the next start.
    Unlink(*kept);
    kept->WakeNow();
    kept->m_Due = std::max(kept->m_Due, SyncNow());
    File(*kept);
    return;
  }
  CCommandContext context(*m_pEngine, kept->m_ItemId);
  kept->Wake(context);
  Schedule(*kept);
}

// Brings the commands of one item in line with its present state. The factory's tests first mark
// the kinds needed. Existing commands are then woken if their kind is marked, which clears the
// mark, or aborted if it is not. Marks still set at the end get a new command.
void CUpdateScheduler::UpdateItemCommands(CSyncItem& item) {
  const int64_t key = item.GetId();
  CCommandContext context(*m_pEngine, key, CSmartPtr<CSyncItem>(&item));
  bool needed[CCommandFactory::kCapacity] = {};
  const int32_t count = CCommandFactory::Count();
  for (int32_t index = 0; index < count; ++index) {
    needed[index] = CCommandFactory::CommandForIndex(index).test(&context);
  }
  for (auto it = m_Commands.lower_bound(key); it != m_Commands.end() && it->first == key;) {
    CCommand& command = *it->second;
    ++it;
    const int32_t index = CCommandFactory::IndexOfName(command.Name());
    // Kinds the factory does not know have no test to decide on them, so they are woken and not
    // aborted.
    if (index < 0) {
      if (!command.IsFinished()) {
        command.Wake(context);
        Schedule(command);
      }
    } else if (&command == m_pCurrent && command.IsFinished()) {
      // The running command ended and only re-evaluates its item (an upload that found the file changed
      // while it was sent): it goes once its step returns, so a kind still needed gets a new command.
      continue;
    } else if (&command == m_pCurrent) {
      // Clearing the mark prevents a second command of this kind beside the one still running.
      needed[index] = false;
      LogError(std::string("Tried to process command during execution ") + command.Name() + " ID " +
               std::to_string(key));
    } else if (needed[index]) {
      needed[index] = false;
      command.Wake(context);
      Schedule(command);
    } else if (!command.IsFinished()) {
      LogInfo(std::string("Aborting sync command ") + command.Name() + " ID " + std::to_string(key));
      command.Abort(context);
      Schedule(command);
    }
  }
  for (int32_t index = 0; index < count; ++index) {
    if (!needed[index]) continue;
    CCommand* command = CCommandFactory::CommandForIndex(index).create(&context);
    Track(*command);
    command->Wake(context);
    Schedule(*command);
  }
}

void CUpdateScheduler::ProcessItems(const CSyncItemList& items) {
  for (CSyncItem* item = items.Head().Get(); item; item = item->Next().Get()) UpdateItemCommands(*item);
}

bool CUpdateScheduler::IsUploadPermissionDenied(int64_t itemId) {
  const CCommand* upload = FindCommand(itemId, kinds::UploadFileCommand);
  // The refusal lives in the upload's step state, so it is forgotten when that command goes.
  return upload != nullptr && upload->StepState() == kUploadPermissionDenied;
}

bool CUpdateScheduler::HasPendingRequest(int64_t key) const {
  const auto range = m_Commands.equal_range(key);
  return std::any_of(range.first, range.second, [](const auto& entry) { return entry.second->PendingMessageId() != 0; });
}

bool CUpdateScheduler::HasActiveUpload(int64_t key) const {
  const auto range = m_Commands.equal_range(key);
  return std::any_of(range.first, range.second, [](const auto& entry) {
    return entry.second->Name() == kinds::UploadFileCommand && !entry.second->IsFinished();
  });
}

CCommand* CUpdateScheduler::FindCommand(int64_t key, const char* kind) const {
  const auto range = m_Commands.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->Name() == kind) return it->second;
  }
  return nullptr;
}

// Has to follow a step that may have sent a request or received its answer. A change from id 7 to
// 9 removes entry 7 and adds 9; a change from 7 to 0 just removes.
void CUpdateScheduler::IndexMessageId(CCommand& command) {
  const uint32_t current = command.PendingMessageId();
  uint32_t& indexed = command.m_Link.indexedMessageId;
  if (indexed == current) return;
  if (indexed != 0) {
    const auto found = m_ByMessageId.find(indexed);
    // The id may meanwhile belong to another command, whose entry must stay.
    if (found != m_ByMessageId.end() && found->second == &command) m_ByMessageId.erase(found);
  }
  indexed = current;
  if (current != 0) m_ByMessageId[current] = &command;
}

CCommand* CUpdateScheduler::FindByMessageId(uint32_t messageId) const {
  const auto found = m_ByMessageId.find(messageId);
  // The index is refreshed after a step, so an entry can lag behind; the command's own id settles
  // it.
  if (found == m_ByMessageId.end() || found->second->PendingMessageId() != messageId) return nullptr;
  return found->second;
}

void CUpdateScheduler::ReleaseUploadSlot(CCommand& command) {
  // A command that held no slot frees none, so nothing parked is woken.
  if (m_Uploads.erase(&command) == 0) return;
  while (m_Uploads.size() < kUploadSlots && !m_Parked.empty()) {
    CCommand& parked = *m_Parked.front();
    // Taking the command off the front is what moves the loop on to the next one.
    Unlink(parked);
    CCommandContext context(*m_pEngine, parked.m_ItemId);
    parked.Wake(context);
    Schedule(parked);
  }
}

void CUpdateScheduler::Park(CCommand& command) {
  Unlink(command);
  command.m_Due = CCommand::kParked;
  // Added at the end and taken from the front, so the longest parked command is woken first.
  command.m_Link.parked = m_Parked.insert(m_Parked.end(), &command);
  command.m_Link.list = SCommandLink::PARKED;
}

// True means the caller must wait. The key is queued instead of a pointer, so a command deleted in
// the meantime leaves a key that finds nothing.
bool CUpdateScheduler::WaitForRequestSlot(int64_t key) {
  if (m_pEngine->OutstandingRequests() < CAgentCommand::kRequestSlots) return false;
  m_SlotWaiters.push_back(key);
  return true;
}

void CUpdateScheduler::ReleaseSlotWaiters() {
  if (!m_pEngine) return;
  const uint32_t outstanding = m_pEngine->OutstandingRequests();
  // Signed, because more requests than slots may be outstanding and because waking a key counts
  // all its commands: with 1 free and two commands under the key, both wake and free ends at -1.
  int64_t free = static_cast<int64_t>(CAgentCommand::kRequestSlots) - outstanding;
  while (free > 0 && !m_SlotWaiters.empty()) {
    const int64_t key = m_SlotWaiters.front();
    m_SlotWaiters.pop_front();
    for (auto it = m_Commands.lower_bound(key); it != m_Commands.end() && it->first == key;) {
      CCommand& command = *it->second;
      ++it;
      --free;
      command.WakeNow();
      Schedule(command);
    }
  }
}

// Harmless for a command in neither list. m_Due is left as it was.
void CUpdateScheduler::Unlink(CCommand& command) {
  SCommandLink& link = command.m_Link;
  if (link.list == SCommandLink::TIMED) m_Timed.erase(link.timed);
  if (link.list == SCommandLink::PARKED) m_Parked.erase(link.parked);
  link.list = SCommandLink::NONE;
}

// The command must be unlinked first. The rising filing number keeps equal due times apart as map
// keys and runs them in the order they were filed.
void CUpdateScheduler::File(CCommand& command) {
  command.m_Link.timed = m_Timed.emplace(TimedKey{command.m_Due, m_NextFiling++}, &command).first;
  command.m_Link.list = SCommandLink::TIMED;
}

void CUpdateScheduler::RestartTimerForHead() {
  // Needs a filed command. An overdue one gives a negative delay, which is raised to 0.
  const double delay = m_Timed.begin()->first.first - SyncNow();
  RestartTimer(&m_Timer, std::max(delay, 0.0));
}

// May delete the command, so callers must not touch it afterwards. A due time in the past is
// raised to now, which puts the command behind those already overdue.
void CUpdateScheduler::Schedule(CCommand& command) {
  if (command.IsFinished()) {
    Unlink(command);
    DeleteCommand(command);
    return;
  }
  if (!IsTimedDue(command.m_Due)) return;
  Unlink(command);
  command.m_Due = std::max(command.m_Due, SyncNow());
  File(command);
  if (m_Timed.begin()->second == &command) RestartTimerForHead();
}

// The caller has to unlink the command first, since the timed and parked lists are not searched
// here. It leaves the table before its slot is released, because that wakes other commands.
void CUpdateScheduler::DeleteCommand(CCommand& command) {
  m_Commands.erase(command.m_Link.entry);
  if (command.m_Link.indexedMessageId != 0) {
    const auto found = m_ByMessageId.find(command.m_Link.indexedMessageId);
    if (found != m_ByMessageId.end() && found->second == &command) m_ByMessageId.erase(found);
  }
  ReleaseUploadSlot(command);
  // The address as the standard stream writes a pointer.
  char address[2 + 2 * sizeof(void*) + 1];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&command));
  LogInfo(std::string("Delete sync command ") + command.Name() + " ID " + std::to_string(command.m_ItemId) + " ptr " +
          address);
  delete &command;
}

void CUpdateScheduler::OnTimer() {
  if (m_Timed.empty() || !m_pEngine) return;
  const double now = SyncNow();
  // A command filed again for now during this tick marks where the tick stops: it runs in the next.
  bool haveStop = false;
  TimedKey stop;
  for (size_t round = 0; round < kCommandsPerTick && !m_Timed.empty(); ++round) {
    const auto head = m_Timed.begin();
    if ((haveStop && !(head->first < stop)) || now < head->first.first) break;
    CCommand& command = *head->second;
    // Out of the list while its step runs, as the step may change the due time that is part of its
    // key.
    Unlink(command);
    Run(command, [&](CCommandContext& context) { command.Process(context); });
    Unlink(command);
    IndexMessageId(command);
    if (command.IsFinished()) {
      DeleteCommand(command);
    } else if (IsTimedDue(command.m_Due)) {
      command.m_Due = std::max(command.m_Due, now);
      File(command);
      // With now at 100, a command filed again as (100, 8) sets the stop: (100, 5) still runs in
      // this tick, (100, 9) waits. A command that stays due therefore cannot use up the tick.
      if (!haveStop && command.m_Due <= now) {
        haveStop = true;
        stop = command.m_Link.timed->first;
      }
    }
  }
  if (!m_Timed.empty() && m_Timed.begin()->first.first != CCommand::kWaiting) RestartTimerForHead();
  // Commands waiting for a request slot are woken once nothing filed is due any more, so due work
  // goes first.
  if (m_Timed.empty() || m_Timed.begin()->first.first > now) ReleaseSlotWaiters();
}

// An answer whose command has ended or no longer waits for that id is just logged. Other message
// types run no handler.
void CUpdateScheduler::OnResponse(uint32_t messageType, uint32_t messageId, const std::string& response) {
  CCommand* command = FindByMessageId(messageId);
  if (!command) {
    LogInfo("Update command not found for msg ID " + std::to_string(messageId));
    return;
  }
  Run(*command, [&](CCommandContext& context) {
    if (messageType == kCommitResponse) {
      command->OnCommitResponse(context, response);
    } else if (messageType == kErrorResponse) {
      command->OnErrorResponse(context, response);
    }
  });
  IndexMessageId(*command);
  Schedule(*command);
}

// Offers the answer to the item's commands in turn until one accepts it.
void CUpdateScheduler::OnFileResponse(int64_t itemId, EFileResponseType type, os::EStatusCode status,
                                      const ParameterMap& parameters) {
  for (auto it = m_Commands.lower_bound(itemId); it != m_Commands.end() && it->first == itemId;) {
    CCommand* command = it->second;
    ++it;
    bool handled = false;
    Run(*command, [&](CCommandContext& context) { handled = command->OnFileResponse(context, type, status, parameters); });
    if (!handled) continue;
    // The step may have taken the command out of the table.
    const auto range = m_Commands.equal_range(itemId);
    for (auto again = range.first; again != range.second; ++again) {
      // Compared by address alone, since the command may already be deleted.
      if (again->second == command) {
        IndexMessageId(*command);
        Schedule(*command);
        break;
      }
    }
    return;
  }
  LogInfo("Update command not found for item ID " + std::to_string(itemId));
}

void CUpdateScheduler::ClearCommands() {
  LogInfo("Sync scheduler clear commands");
  for (auto& entry : m_Commands) Unlink(*entry.second);
  // Emptied directly instead of through ReleaseUploadSlot, which would wake parked commands and
  // needs an engine.
  m_Uploads.clear();
  m_ByMessageId.clear();
  std::multimap<int64_t, CCommand*> old;
  // Swapped out before the deletions, so the table is already empty while the commands are
  // destroyed.
  old.swap(m_Commands);
  m_bLoaded = false;
  for (auto& entry : old) delete entry.second;
}

}  // namespace tarvo::sync
