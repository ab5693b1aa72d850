// The scoreboard: its queues, table, distributor and delivery thread.
#include "scoreboard/Scoreboard.h"

#include <algorithm>
#include <chrono>

#include "Core/Check.h"
#include "Core/Shutdown.h"
#include "Core/XmlWriter.h"
#include "win_crt.h"
#include "win_sync.h"

// Keeps a table of named text scores and carries its changes, together with notifications, to
// subscribed handlers and to a peer scoreboard. Callers only put work in queues and set the work
// event; one delivery thread runs DoNotifyAll, which applies the waiting changes to the table,
// then calls the handlers and forwards to the peer. The table's lock also covers the adding and
// taking of score changes and their counter. The manual-reset event below is shared by the whole
// process: once set, it stays set until a scoreboard is constructed or started.
const HANDLE g_ScoreboardStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

namespace {

constexpr DWORD kStartWaitMs = 500;
constexpr DWORD kPassLimitMs = 100;
constexpr DWORD kItemLimitMs = 200;
// The longest wait between two passes when no event wakes the delivery thread. Atomic because a
// test may change it while the thread reads it.
std::atomic<DWORD> s_passIntervalMs{30000};

// WriteScoresXml writes the score with this key with an empty "val", so that its value does not
// appear in that output.
const wchar_t kCredentialKey[] = L"agent.key";
// The watches of single items take their name as a prefix and this empty rest, so that a watch that does
// not overrun builds no text.
const std::string kNoSuffix;

}  // namespace

// Reads leading digits only: "12 kB" gives 12, and a text that does not begin with a number gives
// 0.
int64_t CScoreboardScore::GetIntValue() const { return _wtoi64(value.c_str()); }

bool IsScoreKeyInList(const std::wstring& key, const std::vector<std::wstring>& keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// ---------------------------------------------------------------------------------------------------
// Queues and the distributor

void CScoreboardNotificationQueue::Push(const CScoreboardNotification& envelope) {
  CSLockGuard guard(m_lock);
  m_items.push_back(envelope);
}

void CScoreboardNotificationQueue::Push(CScoreboardNotification&& envelope) {
  CSLockGuard guard(m_lock);
  m_items.push_back(std::move(envelope));
}

// False on an empty queue, with the envelope untouched. A queue set to mark hands out its
// envelopes as remote, which keeps ForwardNotification from sending them back to the peer unless
// it is forced; TakeAll sets no such mark.
bool CScoreboardNotificationQueue::Pop(CScoreboardNotification& envelope) {
  CSLockGuard guard(m_lock);
  if (m_items.empty()) return false;
  envelope = std::move(m_items.front());
  m_items.pop_front();
  if (m_markRemote) envelope.SetRemote(true);
  return true;
}

void CScoreboardNotificationQueue::TakeAll(std::list<CScoreboardNotification>& envelopes) {
  CSLockGuard guard(m_lock);
  envelopes.splice(envelopes.end(), m_items);
}

// Puts the envelopes in front of those pushed in the meantime, so the order of posting holds: A
// and B put back on a queue holding C gives A, B, C.
void CScoreboardNotificationQueue::PutBack(std::list<CScoreboardNotification>& envelopes) {
  CSLockGuard guard(m_lock);
  m_items.splice(m_items.begin(), envelopes);
}

void CScoreChangeQueue::Push(CScoreChange change) {
  CSLockGuard guard(m_lock);
  m_items.push_back(std::move(change));
}

void CScoreChangeQueue::TakeAll(std::list<CScoreChange>& changes) {
  CSLockGuard guard(m_lock);
  changes.splice(changes.end(), m_items);
}

// The answer holds only while nobody can push or take; QueueLocked relies on it because both
// happen under the table's lock.
bool CScoreChangeQueue::IsEmpty() {
  CSLockGuard guard(m_lock);
  return m_items.empty();
}

void CScoreboardInbox::PushScore(const std::wstring& key, const std::wstring& value) {
  CSLockGuard guard(m_lock);
  m_scores.emplace_back(key, value);
}

bool CScoreboardInbox::PopScore(std::wstring& key, std::wstring& value) {
  CSLockGuard guard(m_lock);
  if (m_scores.empty()) return false;
  key = std::move(m_scores.front().first);
  value = std::move(m_scores.front().second);
  m_scores.pop_front();
  return true;
}

void CScoreboardDistributor::Add(IScoreboardNotificationHandler* handler) {
  CSLockGuard guard(m_lock);
  m_handlers.insert(handler);
}

// Distribution holds the same lock while it calls the handlers, so a removal from another thread
// waits for a running round, and the handler gets no call from this distributor afterwards.
void CScoreboardDistributor::Remove(IScoreboardNotificationHandler* handler) {
  CSLockGuard guard(m_lock);
  m_handlers.erase(handler);
}

void CScoreboardDistributor::DistributeScore(const CScoreboardScore& score) {
  if (g_ShuttingDown) return;
  CSLockGuard guard(m_lock);
  try {
    // A handler that throws ends the round for this score: the handlers after it are not called,
    // and the exception does not reach the delivery thread's loop.
    for (IScoreboardNotificationHandler* handler : m_handlers) handler->OnScoreChanged(score);
  } catch (...) {
    Check(false, "FALSE", 59, "ScoreboardDistributor");
  }
}

void CScoreboardDistributor::DistributeNotification(const CScoreboardNotification& envelope) {
  if (g_ShuttingDown) return;
  CSLockGuard guard(m_lock);
  try {
    for (IScoreboardNotificationHandler* handler : m_handlers) handler->OnScoreboardNotification(envelope);
  } catch (...) {
    Check(false, "FALSE", 78, "ScoreboardDistributor");
  }
}

// ---------------------------------------------------------------------------------------------------
// CScoreboard

CScoreboard::CScoreboard(const std::string& threadName) : m_Thread(threadName, this) {
  m_ResendAllEvent.Reset();
  ResetEvent(g_ScoreboardStopEvent);
}

CScoreboard::~CScoreboard() {
  SetEvent(g_ScoreboardStopEvent);
  m_Thread.RequestStop();
  // The delivery thread's wait covers the work event and the shutdown event but not the stop
  // event, so it has to be woken here. Setting this last lets the woken thread find the stop
  // already marked.
  m_WorkEvent.Set();
  m_Thread.StopThread();
}

// Returns the former interval, so that a test can restore it.
DWORD CScoreboard::SetPassIntervalForTests(DWORD milliseconds) { return s_passIntervalMs.exchange(milliseconds); }

bool CScoreboard::IsStopped() {
  // A wait of zero only looks at the event, and a manual-reset event is not consumed by being
  // looked at.
  return g_ShuttingDown || WaitForSingleObject(g_ScoreboardStopEvent, 0) == WAIT_OBJECT_0;
}

bool CScoreboard::Start() {
  ResetEvent(g_ScoreboardStopEvent);
  return m_Thread.WaitStartThread(kStartWaitMs);
}

void CScoreboard::Stop() {
  SetEvent(g_ScoreboardStopEvent);
  m_Thread.RequestStop();
  m_WorkEvent.Set();
  m_Thread.StopThread();
}

// The caller holds the table's lock. The comparison with the table counts only while no change
// waits: with "a" at 1 in the table and a change to 2 waiting, a new 1 must be queued too, or "a"
// would end at 2. False means nothing was queued and no wake is needed.
bool CScoreboard::QueueLocked(CScoreChange change) {
  // A score set to the value the table holds, while no change waits, would change nothing when the
  // delivery thread applies it, so it is not queued and the thread is not woken for it (most steps set
  // their scores to what they were, the link's several times a second). The thread takes the waiting
  // changes and applies them under the table's lock, so no change is ever on its way between the queue
  // and the table while this looks.
  if (m_ChangeQueue.IsEmpty()) {
    auto found = m_Table.m_scores.find(change.key);
    if (found != m_Table.m_scores.end() && found->second.value == change.value) return false;
  }
  m_ChangeQueue.Push(std::move(change));
  // Counted under the table's lock together with the push, so that WaitUntilApplied can take the
  // number as a mark for everything queued so far.
  ++m_QueuedChanges;
  return true;
}

// Only queues the change: GetScore returns the old value until the delivery thread has applied it.
// A caller that must read its own change back uses WaitUntilApplied first.
void CScoreboard::SetScore(const std::wstring& key, const std::wstring& value, bool remote, bool debug) {
  if (IsStopped()) return;
  bool queued = false;
  {
    CSLockGuard guard(m_Table.m_lock);
    queued = QueueLocked(CScoreChange{key, value, remote, debug});
  }
  // Set after the lock is released, so that the woken thread does not run straight into it.
  if (queued) m_WorkEvent.Set();
}

void CScoreboard::SetScores(const std::vector<std::pair<std::wstring, std::wstring>>& changes) {
  if (IsStopped()) return;
  bool queued = false;
  {
    // The delivery thread takes the queue under the same lock: all of these or none of them.
    CSLockGuard guard(m_Table.m_lock);
    // The call stands left of the "||" on purpose: the other way round, the first queued change
    // would keep the rest from being queued at all.
    for (const auto& [key, value] : changes) queued = QueueLocked(CScoreChange{key, value, false, false}) || queued;
  }
  if (queued) m_WorkEvent.Set();
}

bool CScoreboard::TakeWakeForTests() { return m_WorkEvent.IsSet(); }

// Waits until every change queued before the call, by whatever thread, is in the table; handlers
// may not have been told yet. With 7 changes counted it returns once 7 are applied, and later ones
// do not prolong it. False on a stop, on timeout, and on the delivery thread, which would be
// waiting for itself.
bool CScoreboard::WaitUntilApplied(DWORD milliseconds) {
  if (IsStopped() || GetCurrentThreadId() == m_Thread.GetId()) return false;
  uint64_t queued = 0;
  {
    CSLockGuard guard(m_Table.m_lock);
    queued = m_QueuedChanges;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> lock(m_AppliedLock);
  // The stop is one event of the whole process, which wakes nobody here: it is looked at between
  // slices of the wait.
  while (m_AppliedChanges < queued) {
    if (IsStopped() || std::chrono::steady_clock::now() >= deadline) return false;
    // Each slice ends after 50 ms or at the deadline, whichever is earlier: a limit of 120 ms is
    // looked at after about 50, 100 and 120 ms.
    m_AppliedChanged.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  }
  return true;
}

// The default stands for a missing key or a stopped scoreboard; a score that exists with an empty
// value returns the empty text.
std::wstring CScoreboard::GetScore(const std::wstring& key, const std::wstring& defaultValue) const {
  if (IsStopped()) return defaultValue;
  CSLockGuard guard(m_Table.m_lock);
  auto found = m_Table.m_scores.find(key);
  return found != m_Table.m_scores.end() ? found->second.value : defaultValue;
}

// The result has the size and order of the keys, with an empty text for a missing one. All are
// read under one lock, so changes made together by SetScores are seen together.
std::vector<std::wstring> CScoreboard::GetScores(const std::vector<std::wstring>& keys) const {
  std::vector<std::wstring> values(keys.size());
  if (IsStopped()) return values;
  CSLockGuard guard(m_Table.m_lock);
  for (size_t i = 0; i < keys.size(); ++i) {
    auto found = m_Table.m_scores.find(keys[i]);
    if (found != m_Table.m_scores.end()) values[i] = found->second.value;
  }
  return values;
}

// Adds to the caller's map and overwrites equal keys; other entries already there remain.
void CScoreboard::GetAllScores(std::map<std::wstring, std::wstring>& scores) const {
  if (IsStopped()) return;
  CSLockGuard guard(m_Table.m_lock);
  for (const auto& [key, score] : m_Table.m_scores) scores[key] = score.value;
}

void CScoreboard::WriteScoresXml(CXmlWriter& writer) const {
  CSLockGuard guard(m_Table.m_lock);
  for (const auto& [key, score] : m_Table.m_scores) {
    writer.StartElement(std::wstring(L"score"), false);
    writer.WriteAttribute(std::wstring(L"key"), key);
    writer.WriteAttribute(std::wstring(L"val"), key == kCredentialKey ? std::wstring() : score.value);
    writer.WriteAttribute(std::wstring(L"changed"), BoolToWString(score.changed));
    writer.WriteAttribute(std::wstring(L"remote"), BoolToWString(score.remote));
    writer.WriteAttribute(std::wstring(L"debug"), static_cast<int64_t>(score.debug ? 1 : 0));
    writer.CloseStartTag();
    writer.EndElement();
  }
}

void CScoreboard::Subscribe(IScoreboardNotificationHandler* handler) {
  if (IsStopped()) return;
  m_Distributor.Add(handler);
  // The next pass delivers the whole table, to all handlers and not just the new one, so each must
  // accept a score it already knows.
  m_ResendAllEvent.Set();
}

void CScoreboard::Unsubscribe(IScoreboardNotificationHandler* handler) { m_Distributor.Remove(handler); }

CScoreboardNotification CScoreboard::Envelope(IStreamableScoreboardNotification& object) {
  CScoreboardNotification envelope(object.GetTypeName(), object.GetName());
  envelope.SetObject(object);
  return envelope;
}

// Reaches the handlers here first and then the peer, whereas PostRemoteNotification goes to the
// peer alone.
void CScoreboard::PostNotification(IStreamableScoreboardNotification* object) {
  if (IsStopped()) return;
  m_LocalQueue.Push(Envelope(*object));
  m_WorkEvent.Set();
}

void CScoreboard::PostRemoteNotification(IStreamableScoreboardNotification* object) {
  if (IsStopped()) return;
  m_PeerOnlyQueue.Push(Envelope(*object));
  m_WorkEvent.Set();
}

// Runs on the sender's thread and therefore only queues; the handlers are called later by this
// scoreboard's own delivery thread.
void CScoreboard::OnRemoteNotification(const CScoreboardNotification& envelope) {
  m_PeerInbox.PushNotification(envelope);
  m_WorkEvent.Set();
}

void CScoreboard::OnRemoteScoreChanged(const std::wstring& key, const std::wstring& value) {
  m_PeerInbox.PushScore(key, value);
  m_WorkEvent.Set();
}

void CScoreboard::SetRemoteScoreboard(IRemoteScoreboardNotification* pNotification) {
  Assert(pNotification != nullptr, "pNotification != NULL", __LINE__, "Scoreboard");
  Assert(pNotification != this, "m_pRemoteScoreboard != this", __LINE__, "Scoreboard");
  // A scoreboard that is its own peer would receive everything it forwards. Null is refused as
  // well, so a peer once set can be replaced here but not removed.
  if (pNotification == nullptr || pNotification == this) return;
  m_pRemoteScoreboard = pNotification;
  m_ResendAllEvent.Set();
}

void CScoreboard::SendAllScoresToRemote() {
  IRemoteScoreboardNotification* peer = m_pRemoteScoreboard;
  if (!peer) return;
  std::vector<std::pair<std::wstring, std::wstring>> scores;
  {
    CSLockGuard guard(m_Table.m_lock);
    for (const auto& [key, score] : m_Table.m_scores) scores.emplace_back(key, score.value);
  }
  // Works on a copy, so that the table's lock is not held while the peer takes locks of its own.
  for (const auto& [key, value] : scores) peer->OnRemoteScoreChanged(key, value);
}

// ---------------------------------------------------------------------------------------------------
// Delivery

bool CScoreboard::Thread::ThreadMain() {
  if (!KeepRunning()) return true;
  while (!CScoreboard::IsStopped()) {
    // The pass comes before the wait, so whatever was queued before the thread started is
    // delivered without a wake.
    m_pScoreboard->DoNotifyAll();
    HANDLE handles[2] = {m_pScoreboard->m_WorkEvent.GetHandle(), g_ShutdownEvent};
    WaitForHandles(handles, 2, s_passIntervalMs.load(), false);
    if (!KeepRunning()) break;
  }
  return true;
}

void CScoreboard::ApplyLocked(const CScoreChange& change) {
  auto found = m_Table.m_scores.find(change.key);
  if (found == m_Table.m_scores.end()) {
    m_Table.m_scores.emplace(change.key, CScoreboardScore{change.key, change.value, true, change.debug, change.remote});
    return;
  }
  CScoreboardScore& score = found->second;
  // An equal value leaves the flags alone, so a change still to be delivered stays marked: 1 to 2
  // and back to 1 between two passes is still delivered, as 1.
  if (score.value == change.value) return;
  score.value = change.value;
  score.debug = change.debug;
  // The first change since the last pass decides whether the score counts as remote; after that a
  // remote change cannot turn a local one into a remote one.
  if (!score.changed) {
    score.changed = true;
    score.remote = change.remote;
  } else if (!change.remote) {
    score.remote = false;  // one local change since the last pass makes the score local
  }
}

std::vector<CScoreboardScore> CScoreboard::Collect(bool all) {
  std::vector<CScoreboardScore> scores;
  CSLockGuard guard(m_Table.m_lock);
  for (auto& [key, score] : m_Table.m_scores) {
    if (!all && !score.changed) continue;
    // Copied before the flags are cleared, because ForwardScore needs the remote mark of the copy.
    // Handing out copies also lets handlers run without the table's lock.
    scores.push_back(score);
    score.changed = false;
    score.remote = false;
  }
  return scores;
}

void CScoreboard::ForwardScore(const CScoreboardScore& score) {
  IRemoteScoreboardNotification* peer = m_pRemoteScoreboard;
  if (!peer || score.remote) return;
  Assert(peer != this, "m_pRemoteScoreboard != this", __LINE__, "Scoreboard");
  peer->OnRemoteScoreChanged(score.key, score.value);
}

void CScoreboard::ForwardNotification(const CScoreboardNotification& envelope, bool forced) {
  IRemoteScoreboardNotification* peer = m_pRemoteScoreboard;
  if (!peer || (!forced && envelope.IsRemote())) return;
  Assert(peer != this, "m_pRemoteScoreboard != this", __LINE__, "Scoreboard");
  peer->OnRemoteNotification(envelope);
}

// One pass, on the delivery thread: peer input into the local queues, changes into the table,
// scores to the handlers, then notifications. Scores go first so that the peer, too, receives them
// ahead of the notifications that follow them.
void CScoreboard::DoNotifyAll() {
  TimeLimit passLimit(L"CScoreboard::DoNotifyAll", kNoSuffix, kPassLimitMs);
  if (IsStopped()) return;

  CScoreboardNotification envelope;
  // Notifications are popped before scores: a score the peer sent ahead of a popped notification
  // is already in the inbox, so the loop below picks it up for this same pass.
  while (m_PeerInbox.PopNotification(envelope)) {
    m_LocalQueue.Push(envelope);
    m_WorkEvent.Set();
  }
  std::wstring key, value;
  while (m_PeerInbox.PopScore(key, value)) SetScore(key, value, true, false);

  // The notifications are taken before the changes: a poster queues its score changes before the
  // notification that tells of them, so every change a taken notification follows is applied in this
  // pass, before the notification reaches a handler that reads the score.
  std::list<CScoreboardNotification> envelopes;
  m_LocalQueue.TakeAll(envelopes);

  std::list<CScoreChange> changes;
  uint64_t applied = 0;
  {
    CSLockGuard guard(m_Table.m_lock);  // see SetScore
    m_ChangeQueue.TakeAll(changes);
    for (const CScoreChange& change : changes) ApplyLocked(change);
    // Read under the lock that covered the emptying of the queue, so the number equals the changes
    // now in the table; a SetScore waiting for the lock counts towards the next pass.
    applied = m_QueuedChanges;
  }
  {
    // Written under the lock the waiters compare with, so none can miss the wake between its
    // comparison and its wait.
    std::lock_guard<std::mutex> guard(m_AppliedLock);
    m_AppliedChanges = applied;
  }
  m_AppliedChanged.notify_all();

  const bool resendAll = m_ResendAllEvent.IsSet();
  // Reset before the table is collected: a request made later stays set for the next pass, and one
  // cleared here comes from a handler that was added before the event was set, so this pass serves
  // it.
  if (resendAll) m_ResendAllEvent.Reset();

  for (const CScoreboardScore& score : Collect(resendAll)) {
    TimeLimit itemLimit(L"scoreboard-notifications", kNoSuffix, kItemLimitMs);
    // Stopped in the middle: what is still queued stays queued, undelivered.
    if (IsStopped()) {
      m_LocalQueue.PutBack(envelopes);
      return;
    }
    if (!resendAll) ForwardScore(score);
    m_Distributor.DistributeScore(score);
  }

  for (const CScoreboardNotification& item : envelopes) {
    {
      TimeLimit itemLimit(L"scoreboard-distributions", kNoSuffix, kItemLimitMs);
      m_Distributor.DistributeNotification(item);
    }
    ForwardNotification(item, false);
  }
  // TakeAll appends to the list, so without this the notifications just handled would go to the
  // peer a second time.
  envelopes.clear();
  m_PeerOnlyQueue.TakeAll(envelopes);
  // Forced, because these were posted for the peer alone and go out whatever their remote mark
  // says.
  for (const CScoreboardNotification& item : envelopes) ForwardNotification(item, true);
}
