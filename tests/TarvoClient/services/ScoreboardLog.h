// A started scoreboard registered as the service engine's while it lives, keeping the parameter lists
// of every notification posted on it (in the order delivered), for the families that tell the user
// interface or the engines through the scoreboard.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "WaitUntil.h"
#include "Core/StringUtil.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"

namespace tarvo::test {

class ScoreboardLog : public IScoreboardNotificationHandler {
 public:
  ScoreboardLog() {
    board.Subscribe(this);
    board.Start();
    SetServiceScoreboard(&board);
  }
  ~ScoreboardLog() override {
    SetServiceScoreboard(nullptr);
    board.Unsubscribe(this);
    board.Stop();
  }
  void OnScoreChanged(const CScoreboardScore&) override {}
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override {
    CScoreboardParameterList parameters;
    envelope.GetObject(parameters);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_names.push_back(_W2S(envelope.GetName()));
    m_parameters.push_back(parameters);
  }

  // Waits (10 s at most) for a notification of the name; its parameters, or an empty list.
  CParameterList WaitFor(const std::string& name) {
    CParameterList found;
    WaitUntil([&] { return Find(name, found); }, std::chrono::seconds(10), "notification " + name);
    return found;
  }
  // The names delivered so far.
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_names;
  }

  CTarvoScoreboard board{"test"};

 private:
  bool Find(const std::string& name, CParameterList& found) {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (size_t i = 0; i < m_names.size(); ++i)
      if (m_names[i] == name) {
        found = m_parameters[i];
        return true;
      }
    return false;
  }

  std::mutex m_mutex;
  std::vector<std::string> m_names;                     // under m_mutex
  std::vector<CScoreboardParameterList> m_parameters;  // under m_mutex
};

}  // namespace tarvo::test
