// Top-level engines for the engine-base and hub tests: a concrete engine over CServiceEngineBase that
// records the peer-status hook and every request it is handed, and a scoreboard subscriber that tests
// wait on.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/ServiceEngineBase.h"
#include "win_thread.h"

namespace tarvo::test {

// Waits (10 s at most) on a condition over recorded items.
class EngineWaiter {
 public:
  template <typename Pred>
  bool WaitUntil(Pred pred) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return pred(); });
  }

 protected:
  std::mutex m_lock;
  std::condition_variable m_changed;
};

// Records the scores and notifications one scoreboard delivers.
class LinkRecorder : public IScoreboardNotificationHandler, public EngineWaiter {
 public:
  void OnScoreChanged(const CScoreboardScore& score) override {
    std::lock_guard<std::mutex> guard(m_lock);
    scores.push_back(score);
    m_changed.notify_all();
  }
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override {
    std::lock_guard<std::mutex> guard(m_lock);
    notifications.push_back(envelope);
    m_changed.notify_all();
  }
  // The first delivery of the key with the value, waited for.
  bool WaitForScore(const std::wstring& key, const std::wstring& value, CScoreboardScore* found = nullptr) {
    return WaitUntil([&] {
      for (const auto& score : scores)
        if (score.key == key && score.value == value) {
          if (found) *found = score;
          return true;
        }
      return false;
    });
  }
  bool WaitForNotification(const std::wstring& name, CScoreboardNotification* found) {
    return WaitUntil([&] {
      for (const auto& envelope : notifications)
        if (envelope.GetName() == name) {
          *found = envelope;
          return true;
        }
      return false;
    });
  }

  std::vector<CScoreboardScore> scores;                   // under m_lock
  std::vector<CScoreboardNotification> notifications;     // under m_lock
};

// A top-level engine listening on the pipe it is given (as the service engine does), with "agentStart"
// registered but left to the base, as the service engine leaves it.
class TestTopEngine : public CServiceEngineBase, public EngineWaiter {
 public:
  TestTopEngine(CSystemServices* hub, const std::string& name, const std::wstring& pipeName)
      : CServiceEngineBase(hub, name, true) {
    m_ServicePipeName = pipeName;
  }
  std::wstring GetRcId() override { return L"rc"; }
  std::wstring GetDeploymentString() override { return L"deployment"; }
  void OnInitInstance() override {
    CServiceEngineBase::OnInitInstance();
    m_Dispatcher.RegisterHandler(L"agentStart", this);
  }
  void OnPeerStatusChanged(bool connected) override {
    std::lock_guard<std::mutex> guard(m_lock);
    peerChanges.push_back(connected);
    m_changed.notify_all();
  }
  void OnPipeRequest(const std::wstring& name, const XMLElement& data, const std::string& text) override {
    CServiceEngineBase::OnPipeRequest(name, data, text);
    std::lock_guard<std::mutex> guard(m_lock);
    requests.push_back(name);
    m_changed.notify_all();
  }
  bool WaitForRequest(const std::wstring& name) {
    return WaitUntil([&] { return std::find(requests.begin(), requests.end(), name) != requests.end(); });
  }
  // The message log's entries, oldest first, as "in|out <label> <text>".
  std::vector<std::string> DrainLog() {
    std::vector<std::string> entries;
    bool incoming;
    std::wstring label;
    std::string text;
    while (GetMessageLog().PopOldest(incoming, label, text))
      entries.push_back(std::string(incoming ? "in " : "out ") + _W2S(label) + " " + text);
    return entries;
  }

  std::vector<bool> peerChanges;       // under m_lock
  std::vector<std::wstring> requests;  // under m_lock
};

// A pipe name of this process that no other test process shares.
inline std::wstring TestPipeName(const std::wstring& suffix) {
  return CServiceEngineBase::ServicePipeNameOf(L"EngineTest", false, GetCurrentProcessId()) + suffix;
}

}  // namespace tarvo::test
