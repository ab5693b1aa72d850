// What the pipe tests share: a fixture with the sandboxed log open, a pipe served by Listen on a
// thread of its own, and a server handler that records the messages it is handed.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../Core/WorkerTestSupport.h"
#include "pipes/NamedPipe.h"
#include "pipes/NamedPipeBase.h"

namespace tarvo::test {

class PipeTest : public WorkerLogTest {
 protected:
  void SetUp() override {
    WorkerLogTest::SetUp();
    Sink().SetLevel(6);
  }
  // Whether some log text begins with the prefix.
  bool Logged(const std::string& prefix) const {
    for (const auto& text : LogTexts())
      if (text.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// Listen in the thread-per-connection mode on a thread, until Stop; the result Listen returned.
class ServedPipe {
 public:
  ServedPipe(const std::wstring& name, PipeMessageCallback callback, void* context) : pipe(name, nullptr) {
    m_thread = std::thread([=, this] { result = pipe.Listen(callback, context); });
  }
  ~ServedPipe() {
    pipe.Stop();
    m_thread.join();
  }
  CNamedPipe pipe;
  int result = -1;

 private:
  std::thread m_thread;
};

// Records the messages a server hands over; Wait blocks until there are n (10 s at most).
class RecordingServerHandler : public INamedPipeServerHandler {
 public:
  void HandlePipeMessage(const std::string& text) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_messages.push_back(text);
    m_changed.notify_all();
    if (text == "throw") throw std::runtime_error("handler failed");
  }
  std::vector<std::string> Wait(size_t n) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_messages.size() >= n; });
    return m_messages;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_messages;
};

}  // namespace tarvo::test
