// What the shadow-copy tests share: a stand-in service pipe that records the requests it is sent and
// answers a "Start" or a "Verify" with a scripted event to the client's pipe, as the service does; and
// the wait until a client has handled the events sent to it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "../pipes/PipeTestSupport.h"
#include "Core/StringUtil.h"
#include "pipes/NamedPipe.h"

namespace tarvo::test {

class ScriptedVssService {
 public:
  explicit ScriptedVssService(const std::wstring& name) : m_served(name, &ScriptedVssService::Answer, this) {
    ready = WaitForPipe(name, 10);
  }
  // The event sent to the client's pipe while a "Start" is being answered; empty: none.
  void SetStartEvent(const std::string& event) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_startEvent = event;
  }
  // The event sent while a "Verify" is being answered; empty: none.
  void SetVerifyEvent(const std::string& event) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_verifyEvent = event;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
  }
  bool ready = false;

 private:
  static void Answer(const std::string& message, std::string& reply, void* context) {
    auto* self = static_cast<ScriptedVssService*>(context);
    reply = "OK";
    if (message == "$test$") return;
    std::string event;
    {
      std::lock_guard<std::mutex> guard(self->m_lock);
      self->m_requests.push_back(message);
      size_t bar = message.find('|');
      if (message.compare(bar + 1, 6, "Start|") == 0) event = self->m_startEvent;
      if (message.compare(bar + 1, 7, "Verify|") == 0) event = self->m_verifyEvent;
    }
    if (!event.empty()) {
      std::string ignored;
      CNamedPipe(_S2W(message.substr(0, message.find('|'))), nullptr).Send(event, ignored, 5000);
    }
  }

  std::mutex m_lock;  // guards m_requests and the events
  std::vector<std::string> m_requests;
  std::string m_startEvent;
  std::string m_verifyEvent;
  ServedPipe m_served;  // last: stopped before the rest goes
};

// Returns once the client listening on the pipe has handled every event sent to it before: its listener
// answers a message before it handles it, but serves connections one after the other, so a message that
// only wakes is answered only after the earlier ones were handled.
inline bool VssEventsHandled(const std::wstring& clientPipe) {
  std::string reply;
  return CNamedPipe(clientPipe, nullptr).Send("handled?", reply, 5000) == CNamedPipe::kOk;
}

}  // namespace tarvo::test
