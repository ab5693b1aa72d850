// What the scoreboard tests share: a subscriber and a peer that record what reaches them, and a way to
// wait for a delivery pass without sleeping.
//
// A pass delivers its score changes before its notifications, and forwards a notification to the peer
// after the local subscribers had it, so a marker notification posted after some changes tells when the
// pass that carried them is over:
//
//   CTarvoScoreboard board("test");
//   ScoreRecorder recorder;
//   board.Subscribe(&recorder);
//   board.Start();
//   board.SetIntScore(L"int.x", 5);
//   ASSERT_TRUE(recorder.Sync(board));   // the change has been applied and delivered
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"

namespace tarvo::test {

// The bound of every wait: generous, a pass normally takes microseconds.
constexpr auto kScoreboardWait = std::chrono::seconds(10);
const wchar_t kSyncMarker[] = L"test.sync";
const wchar_t kHoldMarker[] = L"test.hold";
const wchar_t kPeerHoldMarker[] = L"test.peer.hold";
// Sync markers are numbered in posting order across the program.
inline std::atomic<int> g_lastSyncMarker{0};

// A lock, a condition and a wait on it, shared by the recorders.
class Recording {
 public:
  // Waits until the predicate, called under the lock (so it reads the members, not the accessors that
  // lock), holds; false when the bound passes first.
  bool WaitFor(const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kScoreboardWait, ready);
  }

 protected:
  // Called on the delivery thread: marks it held and waits there until Release.
  void HoldHere() {
    Record([&] { m_held = true; });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_released.wait(lock, [&] { return !m_held; });
  }
  // Waits until the delivery thread is held in HoldHere, however it got there.
  bool WaitUntilHeld() {
    return WaitFor([&] { return m_held; });
  }
  // Posts the named marker and waits until the delivery thread is held by it.
  bool HoldWith(CScoreboard& board, const wchar_t* name) {
    CScoreboardParameterList marker;
    marker.SetString(L"name", name);
    board.PostNotification(&marker);
    return WaitFor([&] { return m_held; });
  }

 public:
  void Release() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_held = false;
    }
    m_released.notify_all();
  }

 protected:
  template <typename F>
  void Record(F&& change) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      change();
    }
    m_changed.notify_all();
  }
  std::mutex m_mutex;

 private:
  std::condition_variable m_changed;
  std::condition_variable m_released;
  bool m_held = false;  // under m_mutex
};

// A subscriber that keeps every score and every notification it is handed (markers apart), and can be
// told to throw on one key or one notification name.
class ScoreRecorder : public IScoreboardNotificationHandler, public Recording {
 public:
  void OnScoreChanged(const CScoreboardScore& score) override {
    if (score.key == throwOnKey) throw std::runtime_error("subscriber fault");
    Record([&] { scores.push_back(score); });
  }
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override {
    if (envelope.GetName() == kSyncMarker) {
      CScoreboardParameterList marker;
      const int number = envelope.GetObject(marker) ? marker.GetInt(L"seq") : 0;
      Record([&] { markersSeen.insert(number); });
      return;
    }
    if (envelope.GetName() == kHoldMarker) return HoldHere();
    if (envelope.GetName() == kPeerHoldMarker) return;
    if (envelope.GetName() == throwOnName) throw std::runtime_error("subscriber fault");
    Record([&] { notifications.push_back(envelope); });
  }

  // Waits until everything queued on the scoreboard before the call, by producers or by the peer, has
  // been delivered to this subscriber, and what it delivered to the peer or posted for the peer alone
  // has been handed over. A round posts two markers, one as a producer does and one into the peer
  // inbox (whose items join the producers' queue only when a pass takes them in, after what was queued
  // meanwhile), and waits for both. What is posted for the peer alone goes out at the end of a pass,
  // after the pass has delivered its markers: the second round's markers come in a later pass, so
  // they are seen only once that hand-over is over.
  bool Sync(CScoreboard& board) { return SyncRound(board) && SyncRound(board); }
  bool SyncRound(CScoreboard& board) {
    const int local = ++g_lastSyncMarker;
    const int fromPeer = ++g_lastSyncMarker;
    CScoreboardParameterList marker;
    marker.SetString(L"name", kSyncMarker);
    marker.SetInt(L"seq", local);
    board.PostNotification(&marker);
    marker.SetInt(L"seq", fromPeer);
    CScoreboardNotification envelope(marker.GetTypeName(), marker.GetName());
    envelope.SetObject(marker);
    board.OnRemoteNotification(envelope);
    return WaitFor([&] { return markersSeen.count(local) && markersSeen.count(fromPeer); });
  }
  bool WaitForScoreCount(size_t count) {
    return WaitFor([&] { return scores.size() >= count; });
  }
  // Posts a hold marker and waits until the delivery thread is held in it, so that what is queued until
  // Release goes into one pass, the next. The thread is held inside a delivery, under the subscriber
  // lock: Subscribe and Unsubscribe wait for Release.
  bool Hold(CScoreboard& board) { return HoldWith(board, kHoldMarker); }
  // Copies of what was recorded, taken under the lock; Clear forgets it.
  std::vector<CScoreboardScore> Scores() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return scores;
  }
  std::vector<CScoreboardNotification> Notifications() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return notifications;
  }
  // "key=value" of every recorded score, in the order delivered.
  std::vector<std::wstring> ScoreTexts() {
    std::vector<std::wstring> texts;
    for (const CScoreboardScore& score : Scores()) texts.push_back(score.key + L"=" + score.value);
    return texts;
  }
  std::vector<std::wstring> NotificationNames() {
    std::vector<std::wstring> names;
    for (const CScoreboardNotification& envelope : Notifications()) names.push_back(envelope.GetName());
    return names;
  }
  // "type|msg" of every recorded journal item, in the order delivered.
  std::vector<std::wstring> JournalItems() {
    std::vector<std::wstring> items;
    for (const CScoreboardNotification& envelope : Notifications()) {
      CScoreboardParameterList item;
      if (envelope.GetName() != L"notify.journalling.item" || !envelope.GetObject(item)) continue;
      items.push_back(item.GetString(L"type") + L"|" + item.GetString(L"msg"));
    }
    return items;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    scores.clear();
    notifications.clear();
  }

  std::wstring throwOnKey;
  std::wstring throwOnName;

 private:
  std::vector<CScoreboardScore> scores;
  std::vector<CScoreboardNotification> notifications;
  std::set<int> markersSeen;
};

// A peer that records what the scoreboard forwards to it and, when joined, hands it on to another
// scoreboard as the pipe would: the in-process stand-in of the link between two engines. Sync markers
// are counted and not handed on, so that each scoreboard's markers stay its own.
class PeerRecorder : public IRemoteScoreboardNotification, public Recording {
 public:
  void OnRemoteNotification(const CScoreboardNotification& envelope) override {
    if (envelope.GetName() == kPeerHoldMarker) return HoldHere();
    const bool marker = envelope.GetName() == kSyncMarker;
    Record([&] {
      if (marker) {
        ++markers;
      } else {
        notifications.push_back(envelope);
      }
    });
    if (other && !marker) other->OnRemoteNotification(envelope);
  }
  void OnRemoteScoreChanged(const std::wstring& key, const std::wstring& value) override {
    Record([&] { scores.push_back(key + L"=" + value); });
    if (other) other->OnRemoteScoreChanged(key, value);
  }
  // Waits until count markers were forwarded.
  bool WaitForMarkers(int count) {
    return WaitFor([&] { return markers >= count; });
  }
  bool WaitForNotificationCount(size_t count) {
    return WaitFor([&] { return notifications.size() >= count; });
  }
  // As ScoreRecorder::Hold, but the thread is held while forwarding, outside every scoreboard lock, so
  // the test may subscribe meanwhile.
  bool Hold(CScoreboard& board) { return HoldWith(board, kPeerHoldMarker); }
  std::vector<std::wstring> Scores() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return scores;
  }
  std::vector<std::wstring> NotificationNames() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::wstring> names;
    for (const CScoreboardNotification& envelope : notifications) names.push_back(envelope.GetName());
    return names;
  }
  std::vector<CScoreboardNotification> Notifications() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return notifications;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    scores.clear();
    notifications.clear();
  }

  // Where forwarded items go on to (borrowed), or null.
  IRemoteScoreboardNotification* other = nullptr;

 private:
  std::vector<std::wstring> scores;
  std::vector<CScoreboardNotification> notifications;
  int markers = 0;
};

// A scoreboard that records the writes it is given, in order, as "key=value" with " remote" and
// " debug" for the flags, instead of queuing them: what an accessor writes, not what a pass applies.
class ScoreWriteRecorder : public CTarvoScoreboard {
 public:
  ScoreWriteRecorder() : CTarvoScoreboard("test") {}
  using CTarvoScoreboard::SetScore;
  void SetScore(const std::wstring& key, const std::wstring& value, bool remote, bool debug) override {
    writes.push_back(key + L"=" + value + (remote ? L" remote" : L"") + (debug ? L" debug" : L""));
  }
  void SetScores(const std::vector<std::pair<std::wstring, std::wstring>>& changes) override {
    for (const auto& [key, value] : changes) SetScore(key, value, false, false);
  }
  std::vector<std::wstring> writes;
};

// A parameter list whose parameters can be looked at whole.
struct ReadableParameterList : CScoreboardParameterList {
  std::map<std::wstring, std::wstring> All() const { return {m_Parameters.begin(), m_Parameters.end()}; }
};

// The parameters of a notification as its receiver reads them; none when it does not read.
inline std::map<std::wstring, std::wstring> ParametersOf(const CScoreboardNotification& envelope) {
  ReadableParameterList list;
  if (!envelope.GetObject(list)) return {};
  return list.All();
}

}  // namespace tarvo::test
