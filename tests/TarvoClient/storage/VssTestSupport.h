// What the shadow-copy tests share: a stand-in service pipe that records the requests it is sent and
// answers a "Start" with a scripted event to the client's pipe, as the service does.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "../pipes/PipeTestSupport.h"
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
    }
    if (!event.empty()) {
      std::string ignored;
      CNamedPipe(_S2W(message.substr(0, message.find('|'))), nullptr).Send(event, ignored, 5000);
    }
  }

  std::mutex m_lock;  // guards m_requests and m_startEvent
  std::vector<std::string> m_requests;
  std::string m_startEvent;
  ServedPipe m_served;  // last: stopped before the rest goes
};

}  // namespace tarvo::test
