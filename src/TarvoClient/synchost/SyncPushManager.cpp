/*
 * Queues file uploads and hands them to the server link a few at a time. A push enters m_Queued,
 * moves to m_Active when its message is handed over, and leaves when the link reports it done or
 * failed; m_Outstanding holds its path from the start of the send until the server accepts or
 * refuses it. The push handlers change these containers under the manager's lock and then call
 * RequestSend, which normally posts a pass to the global request queue. The pass ends in
 * SendLocked, which fills free channels from the front of the queue.
 */
#include "synchost/SyncPushManager.h"

#include <atomic>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "Core/XmlWriter.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "config/ClientConfiguration.h"
#include "protocol/ServerOutlet.h"
#include "protocol/TarvoMessage.h"
#include "scoreboard/TarvoScoreboard.h"
#include "synchost/ProjectSyncFileData.h"

namespace {

const int kDefaultChannels = 2;
const int kDefaultOutstanding = 5;
// In seconds of the clock: after a dump at 1000, a call at 2799 prints nothing and one at 2800 may
// print again.
const int64_t kDumpInterval = 1800;

// The time of the last state dump, process-wide.
std::atomic<int64_t> g_lastDump{0};
std::function<int64_t()> g_clock;  // tests only

int64_t Now() { return g_clock ? g_clock() : TimeTool::Now(); }

LogClient Push() { return LogClient("amb"); }

// Zero, a negative value or an absent configuration gives the fallback, so SendLocked never works
// with a limit under which nothing could start.
int Limit(const wchar_t* key, int fallback) {
  CClientConfiguration* settings = g_ServiceSettings();
  const int value = settings ? settings->GetInt(key) : 0;
  return value > 0 ? value : fallback;
}

void PushJournal(const std::wstring& type, const std::wstring& text) {
  if (CTarvoScoreboard* board = g_ServiceScoreboard()) board->PostJournalItem(type, text);
}

// Hands a copy of the push message to the server link.
class MyRequest : public IRequest {
 public:
  // Copied because StartPushTransmission builds the message on its stack and may have returned
  // before the posted request runs.
  explicit MyRequest(const CTarvoMessage& message) : m_Message(message) {}
  void Execute(HANDLE) override { SendToServer(m_Message); }
  const char* GetName() override { return "CSyncPushManager::StartPushTransmission"; }

 private:
  CTarvoMessage m_Message;
};

}  // namespace

// Runs a send pass of the manager, if it still lives.
class RequestSendRequest : public IRequest {
 public:
  explicit RequestSendRequest(std::function<void()> pass) : m_Pass(std::move(pass)) {}
  void Execute(HANDLE) override { m_Pass(); }
  const char* GetName() override { return "RequestSendRequest"; }

 private:
  std::function<void()> m_Pass;
};

CSyncPushManager::CSyncPushManager(ISyncPushOwner* owner, CProjectSyncFileData* progress)
    : m_Anchor(std::make_shared<Anchor>()), m_pOwner(owner), m_pProgress(progress) {
  m_Anchor->manager = this;
}

// A posted pass holds the anchor's lock while it runs, so destruction waits for a pass under way
// on another thread.
CSyncPushManager::~CSyncPushManager() {
  CSLockGuard guard(m_Anchor->lock);
  m_Anchor->manager = nullptr;
}

void CSyncPushManager::SetClockForTests(std::function<int64_t()> clock) {
  g_clock = std::move(clock);
  // Zero stands for "no dump yet", so a time taken from the previous clock cannot hold back the
  // first dump under the new one.
  g_lastDump = 0;
}

size_t CSyncPushManager::QueuedCount() {
  CSLockGuard guard(*this);
  return m_Queued.size();
}
size_t CSyncPushManager::ActiveCount() {
  CSLockGuard guard(*this);
  return m_Active.size();
}
size_t CSyncPushManager::OutstandingCount() {
  CSLockGuard guard(*this);
  return m_Outstanding.size();
}

void CSyncPushManager::RequestPushFile(int64_t rid, const std::string& filePath, const std::string& cachePath,
                                       int64_t offset, const std::string& payload) {
  CSLockGuard guard(*this);
  Check(FolderBrowser::FileExists(_S2W(cachePath)), "FileExists(cachePath)", __LINE__, "SyncPushManager");
  m_Queued.push_back({rid, filePath, cachePath, offset, payload});
  Push().Info(L"PUSH Queuing sync push request: " + std::to_wstring(rid) + L" " + _S2W(filePath) + L" " +
              std::to_wstring(offset));
  RequestSend();
  if (LogLevelEnabled(4)) Push().Debug(L"RequestPushFile: offset=" + std::to_wstring(offset) + L"/" + _S2W(filePath));
}

// The owner is not told about the dropped pushes here, unlike in OnLinkDown.
void CSyncPushManager::OnLinkUp() {
  CSLockGuard guard(*this);
  m_Active.clear();
  m_Queued.clear();
  m_Outstanding.clear();
}

// The owner is called with the manager's lock held, before the lists are emptied.
void CSyncPushManager::OnLinkDown() {
  CSLockGuard guard(*this);
  for (const std::list<SyncPushItem>* list : {&m_Active, &m_Queued})
    for (const SyncPushItem& item : *list)
      if (m_pOwner) m_pOwner->AbortUpload(item.rid);
  m_Active.clear();
  m_Queued.clear();
  // A path still being sent is outstanding with rid 0 and was already aborted through m_Active.
  // Only a sent push that awaits acceptance has its real rid here, so it is reported as
  // interrupted instead.
  for (const auto& [path, rid] : m_Outstanding)
    if (rid != 0 && m_pOwner) m_pOwner->OperationInterrupted(rid);
  m_Outstanding.clear();
}

void CSyncPushManager::OnPushDone(const std::string& path, int32_t result) {
  CSLockGuard guard(*this);
  Push().Info(L"PUSH Send Completed: " + _S2W(path));
  // The rid has to be looked up before the removal below erases the items. It stays 0 when no push
  // matches; m_Active is searched first, so a push being sent wins over a queued one of the same
  // path.
  int64_t rid = 0;
  bool found = false;
  for (const std::list<SyncPushItem>* list : {&m_Active, &m_Queued}) {
    for (const SyncPushItem& item : *list)
      if (item.filePath == path || item.cachePath == path) {
        rid = item.rid;
        found = true;
        break;
      }
    if (found) break;
  }
  // Every push of the path goes, each list holding it at most once per pass.
  for (size_t before = m_Active.size() + m_Queued.size() + 1; before != m_Active.size() + m_Queued.size();) {
    before = m_Active.size() + m_Queued.size();
    RemoveItem(path, true);
  }
  // Overwrites the 0 entered at the start of the send, so that OnLinkDown can report this push
  // while acceptance is pending.
  if (result == 0) AddOutstanding(path, rid);
  RequestSend();
}

void CSyncPushManager::OnPushAccepted(const std::string& path) {
  CSLockGuard guard(*this);
  PushJournal(L"Push", L"Accepted: " + _S2W(path));
  RemoveOutstanding(path);
  RequestSend();
}

void CSyncPushManager::OnPushFailed(const std::string& path, const std::string& error) {
  CSLockGuard guard(*this);
  Push().Info(L"PUSH Send Failure: " + _S2W(path) + L" " + _S2W(error));
  // Starting one above the real total forces a first pass, and the loop stops after a pass that
  // removes nothing. With two matches in m_Active and one in m_Queued the total goes 3, 1, 0, and
  // a third pass ends it. The cached copies stay on disk, unlike after OnPushDone.
  for (size_t before = m_Active.size() + m_Queued.size() + 1; before != m_Active.size() + m_Queued.size();) {
    before = m_Active.size() + m_Queued.size();
    RemoveItem(path, false);
  }
  RemoveOutstanding(path);
  RequestSend();
}

bool CSyncPushManager::AbortPush(const std::string& path) {
  CSLockGuard guard(*this);
  const size_t held = m_Active.size() + m_Queued.size();
  for (size_t before = held + 1; before != m_Active.size() + m_Queued.size();) {
    before = m_Active.size() + m_Queued.size();
    RemoveItem(path, true);
  }
  // Taken before the calls below, and from the two lists alone: a path that only awaits acceptance
  // gives false, though its outstanding entry is dropped as well.
  const bool removed = m_Active.size() + m_Queued.size() != held;
  // Takes the manager's lock again on this thread, so the lock has to be re-entrant.
  OnPushAccepted(path);
  RequestSend();
  return removed;
}

void CSyncPushManager::EnableHold() {
  CSLockGuard guard(*this);
  if (m_HoldCount == 0) PushJournal(L"chunker", L"Hold Enabled");
  // A repeated call refills the count to 3 rather than adding to it; the journal line appears only
  // when no hold was active.
  m_HoldCount = 3;
}

void CSyncPushManager::ReleaseHold() {
  CSLockGuard guard(*this);
  TakeHold();
}

// Uses up one hold, and is called with the lock held. From 3, three calls return true, the third
// also writes the journal line, and a fourth returns false.
bool CSyncPushManager::TakeHold() {
  if (m_HoldCount <= 0) return false;
  if (--m_HoldCount == 0) PushJournal(L"chunker", L"Hold Cancelled");
  return true;
}

// Callers hold the manager's lock, which the synchronous branch relies on when it goes straight to
// SendLocked.
void CSyncPushManager::RequestSend() {
  if (m_Synchronous) {
    SendLocked();
    return;
  }
  // The closure keeps the anchor alive, not the manager. The pass takes the anchor's lock first
  // and the manager's second; code that holds the manager's lock must not wait for the anchor's,
  // or the two could deadlock.
  std::shared_ptr<Anchor> anchor = m_Anchor;
  PostGlobalRequest(new RequestSendRequest([anchor] {
    CSLockGuard guard(anchor->lock);
    if (anchor->manager) anchor->manager->RunSendPass();
  }));
}

void CSyncPushManager::RunSendPass() {
  CSLockGuard guard(*this);
  SendLocked();
}

void CSyncPushManager::SendLocked() {
  if (!m_LinkUp.IsSet()) {
    // Pushes in flight go back behind those still queued. The outstanding paths are cleared only
    // after the dump, so the dump can still show them.
    m_Queued.splice(m_Queued.end(), m_Active);
    DumpState();
    m_Outstanding.clear();
    return;
  }
  const size_t channels = static_cast<size_t>(Limit(L"sync_channels", kDefaultChannels));
  const size_t outstanding = static_cast<size_t>(Limit(L"sync_outstanding", kDefaultOutstanding));
  // Outstanding counts pushes being sent too. With limits 2 and 5 and three paths awaiting
  // acceptance, two more may start; once both are sent, five are outstanding and nothing starts
  // until one is accepted or fails.
  while (m_Active.size() < channels && m_Outstanding.size() < outstanding) {
    if (m_Queued.empty()) {
      if (LogLevelEnabled(4)) Push().Debug(L"PUSH Send -- push queue empty");
      DumpState();
      return;
    }
    // A copy, since pop_front destroys the element it came from.
    const SyncPushItem item = m_Queued.front();
    m_Queued.pop_front();
    // Tested again because the copy can disappear while the push waits. A missing one takes no
    // channel, and the loop goes on to the next item.
    if (FolderBrowser::FileExists(_S2W(item.cachePath))) {
      StartPushTransmission(item);
      m_Active.push_back(item);
    } else {
      Push().Info(L"Send -- item missing from cache -- aborting upload: " + _S2W(item.filePath));
      if (m_pOwner) m_pOwner->AbortUpload(item.rid);
    }
  }
  DumpState();
}

void CSyncPushManager::StartPushTransmission(const SyncPushItem& item) {
  const std::wstring cachePath = _S2W(item.cachePath);
  FolderBrowser::FileInfo info;
  // When the file's size cannot be read, progress is told size 0 and offset 0, while the message
  // keeps the item's own offset.
  const bool known = FolderBrowser::GetFileInfoDirect(info, cachePath);
  if (m_pProgress)
    m_pProgress->OnPushQueued(_S2W(item.filePath), known ? static_cast<int64_t>(info.size) : 0,
                              known ? item.offset : 0);
  Push().Info(L"PUSH RequestPushFile: " + cachePath);
  Push().Info(L"PUSH Payload: " + _S2W(item.payload));
  CTarvoMessage message(cl_sync_push_file);
  message.SetPriority(7);
  message.AssociatePersistentFile(cachePath, static_cast<uint64_t>(item.offset));
  message.SetPayload(item.payload.data(), static_cast<uint32_t>(item.payload.size()), true);
  message.SetContext(static_cast<uint64_t>(item.rid));
  message.SetMemo(_S2W(item.filePath));
  message.AddFlags(MFLAG_SYNC_NOTIFY);
  if (TakeHold()) message.AddFlags(MFLAG_HOLD);
  message.Validate();
  // Counts against the outstanding limit from here on; the rid is 0 until OnPushDone reports
  // success.
  AddOutstanding(item.filePath, 0);
  if (m_Synchronous)
    SendToServer(message);
  else
    PostGlobalRequest(new MyRequest(message));
}

// Removes at most the first match from each list, by original or cached path; callers repeat it
// until the total stops shrinking.
void CSyncPushManager::RemoveItem(const std::string& path, bool deleteCopy) {
  for (std::list<SyncPushItem>* list : {&m_Queued, &m_Active}) {
    for (auto at = list->begin(); at != list->end(); ++at) {
      if (at->filePath != path && at->cachePath != path) continue;
      if (LogLevelEnabled(4)) Push().Debug(L"PUSH remove item: " + _S2W(path));
      if (deleteCopy) {
        if (LogLevelEnabled(4)) Push().Debug(L"PUSH destroying asset: " + _S2W(at->cachePath));
        DeleteOwnerOnlyFile(_S2W(at->cachePath));
      }
      list->erase(at);
      // Needed after erase, which invalidates the iterator the loop would advance.
      break;
    }
  }
}

void CSyncPushManager::AddOutstanding(const std::string& path, int64_t rid) {
  Push().Info(L"Sync/Push add outstanding item: " + _S2W(path));
  m_Outstanding[path] = rid;
}

void CSyncPushManager::RemoveOutstanding(const std::string& path) {
  Push().Info(L"Sync/Push remove outstanding item: " + _S2W(path));
  m_Outstanding.erase(path);
}

void CSyncPushManager::DumpState() {
  const int64_t now = Now();
  int64_t last = g_lastDump.load();
  if (last != 0 && now - last < kDumpInterval) return;
  // Of several threads or managers that read the same last time, one wins the exchange and the
  // others leave. The interval is claimed before the lists and log level are looked at, so a call
  // with nothing to print starts it too.
  if (!g_lastDump.compare_exchange_strong(last, now)) return;
  if ((m_Queued.empty() && m_Active.empty()) || !LogLevelEnabled(4)) return;
  LogClient log("amb");
  log.Debug(L"PUSH Dumping SyncPush Data: *****************************");
  for (const SyncPushItem& item : m_Queued)
    log.Debug(L"Queued: id=" + std::to_wstring(item.rid) + L", " + _S2W(item.filePath));
  for (const SyncPushItem& item : m_Active)
    log.Debug(L"Active: id=" + std::to_wstring(item.rid) + L", " + _S2W(item.filePath));
  for (const auto& [path, rid] : m_Outstanding)
    log.Debug(L"Outstanding[" + std::to_wstring(rid) + L"]:" + _S2W(path));
  log.Debug(L"*** END PUSH LIST *****************************");
}

void CSyncPushManager::WriteDebugXml(CXmlWriter& writer) {
  CSLockGuard guard(*this);
  const std::pair<const wchar_t*, const std::list<SyncPushItem>*> lists[] = {{L"PushQueue", &m_Queued},
                                                                             {L"ActiveItems", &m_Active}};
  for (const auto& [name, list] : lists) {
    writer.StartElement(name, true);
    for (const SyncPushItem& item : *list) {
      writer.StartElement(L"item", false);
      writer.WriteAttribute(L"cachePath", _S2W(item.cachePath));
      writer.WriteAttribute(L"filePath", _S2W(item.filePath));
      writer.WriteAttribute(L"offset", item.offset);
      writer.WriteAttribute(L"rid", item.rid);
      writer.CloseStartTag();
      writer.EndElement();
    }
    writer.EndElement();
  }
  writer.StartElement(L"OutstandingRequests", true);
  for (const auto& [path, rid] : m_Outstanding) {
    writer.StartElement(L"item", false);
    writer.WriteAttribute(L"filePath", _S2W(path));
    writer.WriteAttribute(L"rid", rid);
    writer.CloseStartTag();
    writer.EndElement();
  }
  writer.EndElement();
}
