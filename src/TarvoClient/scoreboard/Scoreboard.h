// CScoreboard is a top-level engine's hub of status and events: a table of scores (a dotted text key
// mapped to a text value) and a bus of notifications (envelopes, see ScoreboardNotification.h). Producers
// on any thread set scores and post notifications; they only queue. The scoreboard's own thread applies
// the queued changes in passes and delivers them, one item at a time, to the subscribers
// (IScoreboardNotificationHandler), and mirrors them to the peer scoreboard (IRemoteScoreboardNotification,
// the engine that carries them over the pipe to the other engine). What came from the peer is marked
// remote and never sent back, so two scoreboards mirror each other without echo.
//
//   CTarvoScoreboard scoreboard("server");
//   scoreboard.Subscribe(&handler);          // handler is borrowed until Unsubscribe
//   scoreboard.SetRemoteScoreboard(&peer);   // borrowed, never this scoreboard
//   scoreboard.Start();
//   scoreboard.SetScore(L"enum.online.status", L"3", false, false);
//   ...
//   scoreboard.Unsubscribe(&handler);
//   scoreboard.Stop();
//
// A pass runs at once after any producer's call and at the latest 30 s after the previous one. In one
// pass the peer's items are taken in first, then the score changes are applied and delivered in key
// order, then the notifications in the order of posting, then the peer-only notifications are forwarded.
// Several changes of a key before a pass are delivered once, with the last value; setting the value a key
// already has delivers nothing. After Subscribe or SetRemoteScoreboard the next pass resends every score to
// every subscriber (and none to the peer). Notifications are never replayed.
//
// Stopping: one process-wide event, g_ScoreboardStopEvent, stops every scoreboard of the process: Stop or
// the destructor of any scoreboard sets it, constructing or starting any scoreboard clears it. While it
// is set, or once the process shuts down (g_ShuttingDown), SetScore, Subscribe, PostNotification,
// PostRemoteNotification and GetAllScores do nothing, GetScore answers its default, and the delivery
// threads end at their next wake-up.
//
// Subscribers are called on the scoreboard thread under the distributor's lock, which is not re-entrant:
// a subscriber may read and write scores and post notifications (delivered in a later pass) but must not
// Subscribe or Unsubscribe on the same scoreboard from inside a delivery.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "Core/StringUtil.h"
#include "scoreboard/ScoreboardNotification.h"

class CXmlWriter;
class CTarvoScoreboard;

// Set while the scoreboards of the process are stopped (manual reset, made before the entry point runs).
extern const HANDLE g_ScoreboardStopEvent;

// One score as the table keeps it and as subscribers receive it (a copy).
struct CScoreboardScore {
  std::wstring key;
  std::wstring value;
  bool changed = false;  // the value changed since the last delivery pass
  bool debug = false;    // the debug flag of the last change that altered the value
  bool remote = false;   // every change since the last pass came from the peer

  const std::wstring& GetKey() const { return key; }
  const std::wstring& GetValue() const { return value; }
  // The value read as a signed decimal number (blanks, a sign, digits; clamped to 64 bits); 0 when it
  // does not begin with a number.
  int64_t GetIntValue() const;
};

// What the peer engine's side is given: the mirror of this scoreboard's items.
class IRemoteScoreboardNotification {
 public:
  virtual ~IRemoteScoreboardNotification() = default;
  virtual void OnRemoteNotification(const CScoreboardNotification& envelope) = 0;
  virtual void OnRemoteScoreChanged(const std::wstring& key, const std::wstring& value) = 0;
};

// A subscriber, called on the scoreboard thread.
class IScoreboardNotificationHandler {
 public:
  virtual ~IScoreboardNotificationHandler() = default;
  virtual void OnScoreChanged(const CScoreboardScore& score) = 0;
  virtual void OnScoreboardNotification(const CScoreboardNotification& envelope) = 0;
};

// A subscriber that binds itself to a scoreboard (the settings store and the configuration objects).
class IScoreboardNotificationLink : public IScoreboardNotificationHandler {
 public:
  // Remembers the scoreboard (borrowed) and subscribes; a failed check "m_pScoreboard == NULL" is
  // reported when one was already attached.
  virtual void AttachScoreboard(CTarvoScoreboard* scoreboard) = 0;
  // When one is attached, unsubscribes and forgets it.
  virtual void DetachScoreboard() = 0;
};

// The table of scores, in key order (UTF-16 code units, case-sensitive).
class CScoreTable {
 public:
  CSLockable m_lock;
  std::map<std::wstring, CScoreboardScore, Utf16Less> m_scores;  // under m_lock
};

// A first-in first-out list of envelope copies; with mark-remote set, what is popped comes out remote.
class CScoreboardNotificationQueue {
 public:
  explicit CScoreboardNotificationQueue(bool markRemote) : m_markRemote(markRemote) {}
  void Push(const CScoreboardNotification& envelope);
  void Push(CScoreboardNotification&& envelope);
  // False when the queue is empty.
  bool Pop(CScoreboardNotification& envelope);
  // Moves every element, in order, to the end of the list and empties the queue.
  void TakeAll(std::list<CScoreboardNotification>& envelopes);
  // Puts taken envelopes back in front of what was queued since, in their order.
  void PutBack(std::list<CScoreboardNotification>& envelopes);

 private:
  CSLockable m_lock;
  const bool m_markRemote;
  std::list<CScoreboardNotification> m_items;  // under m_lock
};

// A pending score change.
struct CScoreChange {
  std::wstring key;
  std::wstring value;
  bool remote = false;
  bool debug = false;
};

class CScoreChangeQueue {
 public:
  void Push(CScoreChange change);
  // Moves every change, oldest first, to the end of the list and empties the queue: the delivery thread
  // takes a pass's changes with one lock, so producers meet it once per pass.
  void TakeAll(std::list<CScoreChange>& changes);
  bool IsEmpty();

 private:
  CSLockable m_lock;
  std::list<CScoreChange> m_items;  // under m_lock
};

// A locked inbox of score changes and notifications handed from one thread to another: the scoreboard's
// peer inbox, and the user interface's way from the scoreboard thread to its window thread.
// Notifications come out marked remote.
class CScoreboardInbox {
 public:
  void PushScore(const std::wstring& key, const std::wstring& value);
  // False when no score is waiting.
  bool PopScore(std::wstring& key, std::wstring& value);
  void PushNotification(const CScoreboardNotification& envelope) { m_notifications.Push(envelope); }
  bool PopNotification(CScoreboardNotification& envelope) { return m_notifications.Pop(envelope); }

 private:
  CSLockable m_lock;
  std::list<std::pair<std::wstring, std::wstring>> m_scores;  // under m_lock
  CScoreboardNotificationQueue m_notifications{true};
};

// The subscribers, each at most once, in pointer order; their lock is held for the whole delivery of
// one item.
class CScoreboardDistributor {
 public:
  void Add(IScoreboardNotificationHandler* handler);
  void Remove(IScoreboardNotificationHandler* handler);
  // Calls every subscriber in order, nothing once the process shuts down. A subscriber that throws ends
  // the item's delivery (the later ones do not receive it), with a failed check.
  void DistributeScore(const CScoreboardScore& score);
  void DistributeNotification(const CScoreboardNotification& envelope);

 private:
  CSLockable m_lock;
  std::set<IScoreboardNotificationHandler*> m_handlers;  // under m_lock
};

class CScoreboard : public IRemoteScoreboardNotification {
 public:
  // The thread is named threadName; it is not started. Clears g_ScoreboardStopEvent.
  explicit CScoreboard(const std::string& threadName);
  // Sets g_ScoreboardStopEvent, ends the thread, then drops what is still queued undelivered.
  ~CScoreboard() override;
  CScoreboard(const CScoreboard&) = delete;
  CScoreboard& operator=(const CScoreboard&) = delete;

  // Clears g_ScoreboardStopEvent, starts the thread and waits up to 500 ms for it; whether it runs.
  bool Start();
  // Sets g_ScoreboardStopEvent and ends the thread (waiting up to 5 s).
  void Stop();

  // Queues the change (not while stopped).
  virtual void SetScore(const std::wstring& key, const std::wstring& value, bool remote, bool debug);
  // Queues the changes, in order, as one: one pass applies them all, so a status made of several keys
  // is never read half-written (not while stopped; neither remote nor debug).
  virtual void SetScores(const std::vector<std::pair<std::wstring, std::wstring>>& changes);
  // Waits, at most the milliseconds, until a pass has applied every change queued before the call: a
  // producer that is about to give another thread a reason to read its scores (a posted message, a
  // request) makes them readable first. False when the time passed first, while stopped, and on the
  // scoreboard's own thread (whose next pass is the one that applies them).
  bool WaitUntilApplied(DWORD milliseconds);
  // The value as the last pass left it; the default when missing or while stopped.
  std::wstring GetScore(const std::wstring& key, const std::wstring& defaultValue) const;
  // The values of the keys, in order, as one pass left them all (see SetScores); "" for a missing key
  // and for every key while stopped.
  std::vector<std::wstring> GetScores(const std::vector<std::wstring>& keys) const;
  // Sets scores[key] = value for every score (other entries of the map stay); nothing while stopped.
  void GetAllScores(std::map<std::wstring, std::wstring>& scores) const;
  // One element "score" per score in key order, attributes "key", "val", "changed", "remote" and
  // "debug" ("0"/"1"); the credential "agent.key" is written with an empty "val". The caller writes the
  // enclosing element.
  void WriteScoresXml(CXmlWriter& writer) const;

  // Adds the handler (borrowed; once only) and asks the next pass to resend all; nothing while stopped.
  void Subscribe(IScoreboardNotificationHandler* handler);
  // Removes the handler, stopped or not; when it returns no delivery to it runs or will start.
  void Unsubscribe(IScoreboardNotificationHandler* handler);

  // Writes the object out now (it is not kept) and queues it for the subscribers and the peer; nothing
  // while stopped.
  void PostNotification(IStreamableScoreboardNotification* object);
  // The same for the peer alone: never delivered here; dropped when there is no peer.
  void PostRemoteNotification(IStreamableScoreboardNotification* object);

  // From the peer: queued in the peer inbox, also while stopped.
  void OnRemoteNotification(const CScoreboardNotification& envelope) override;
  void OnRemoteScoreChanged(const std::wstring& key, const std::wstring& value) override;

  // Sets the peer (borrowed; never null, never this scoreboard: both are asserted) and asks the next pass
  // to resend all scores to the subscribers.
  void SetRemoteScoreboard(IRemoteScoreboardNotification* pNotification);
  // Hands every score to the peer's OnRemoteScoreChanged, in key order, on the caller's thread (stopped or
  // not); nothing without a peer.
  void SendAllScoresToRemote();

  // For tests: replaces the 30,000 ms a waiting thread sleeps without work; returns the previous value.
  static DWORD SetPassIntervalForTests(DWORD milliseconds);
  // For tests: whether the delivery thread was woken since it last waited (the wake is taken).
  bool TakeWakeForTests();

 protected:
  // Whether the scoreboards are stopped or the process shuts down.
  static bool IsStopped();

 private:
  class Thread : public RFThread {
   public:
    Thread(const std::string& name, CScoreboard* scoreboard) : RFThread(name, nullptr), m_pScoreboard(scoreboard) {}
    bool ThreadMain() override;

   private:
    CScoreboard* m_pScoreboard;
  };

  // One delivery pass (see the header comment).
  void DoNotifyAll();
  // Applies one change to the table; the caller holds the table lock.
  void ApplyLocked(const CScoreChange& change);
  // Queues one change unless it would change nothing (false then); the caller holds the table lock.
  bool QueueLocked(CScoreChange change);
  // Copies the scores to deliver and clears their changed and remote flags.
  std::vector<CScoreboardScore> Collect(bool all);
  void ForwardScore(const CScoreboardScore& score);
  void ForwardNotification(const CScoreboardNotification& envelope, bool forced);
  static CScoreboardNotification Envelope(IStreamableScoreboardNotification& object);

  Thread m_Thread;
  EventObject m_WorkEvent{false};
  mutable CScoreTable m_Table;
  EventObject m_ResendAllEvent{true};
  CScoreboardNotificationQueue m_LocalQueue{false};
  CScoreChangeQueue m_ChangeQueue;
  uint64_t m_QueuedChanges = 0;  // changes ever queued, under m_Table.m_lock
  std::mutex m_AppliedLock;
  std::condition_variable m_AppliedChanged;
  uint64_t m_AppliedChanges = 0;  // of them, those a pass has applied, under m_AppliedLock
  CScoreboardNotificationQueue m_PeerOnlyQueue{false};
  CScoreboardInbox m_PeerInbox;
  CScoreboardDistributor m_Distributor;
  std::atomic<IRemoteScoreboardNotification*> m_pRemoteScoreboard{nullptr};
};

// Whether the key equals one of the entries exactly.
bool IsScoreKeyInList(const std::wstring& key, const std::vector<std::wstring>& keys);
