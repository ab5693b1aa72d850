// Engines and a request for the engine tests: each writes what happens to it into a shared journal,
// which tests read back or wait on.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../../Core/WorkerTestSupport.h"
#include "Core/engine/RequestQueue.h"
#include "Core/StringUtil.h"
#include "Core/engine/EngineForServices.h"
#include "windows.h"

namespace tarvo::test {

inline bool Has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}
inline bool HasPrefix(const std::vector<std::string>& texts, const std::string& prefix) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

// One entry per call: "<what> <engine>" ("start A", "tick B", "peer1 C", "destroy A"), with the id of
// the thread it ran on.
class Journal {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.push_back(entry);
    m_threads.push_back(GetCurrentThreadId());
    m_changed.notify_all();
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries;
  }
  std::vector<DWORD> Threads() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_threads;
  }
  // Waits (10 s at most) until the journal holds at least count entries.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_entries.size() >= count; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_entries;
  std::vector<DWORD> m_threads;
};

// A service sub-engine that journals every engine call; hooks let a test act inside a call.
class JournalEngine : public CTarvoEngineForServices {
 public:
  JournalEngine(Journal& journal, const std::string& name)
      : CTarvoEngineForServices(nullptr, _S2W(name)), m_journal(journal), m_name(name) {}
  ~JournalEngine() override { m_journal.Add("destroy " + m_name); }
  void Start() override {
    m_journal.Add("start " + m_name);
    if (onStart) onStart();
  }
  void OnShutdown() override {
    m_journal.Add("stop " + m_name);
    if (onShutdown) onShutdown();
  }
  void OnMaintenanceTimer() override {
    if (onTick) onTick();
    m_journal.Add("tick " + m_name);
  }
  void OnPeerConnected(bool connected) override { m_journal.Add((connected ? "peer1 " : "peer0 ") + m_name); }
  void OnBroadcast(bool flag) override { m_journal.Add((flag ? "broadcast1 " : "broadcast0 ") + m_name); }

  std::function<void()> onStart, onShutdown, onTick;

 private:
  Journal& m_journal;
  std::string m_name;
};

// A request that journals its run ("ran <name>") and its deletion ("deleted <name>").
class Marker : public IRequest {
 public:
  Marker(Journal& journal, const std::string& name) : m_journal(journal), m_name(name) {}
  ~Marker() override { m_journal.Add("deleted " + m_name); }
  void Execute(HANDLE) override { m_journal.Add("ran " + m_name); }
  const char* GetName() override { return "Marker"; }

 private:
  Journal& m_journal;
  std::string m_name;
};

class EngineTest : public WorkerLogTest {
 protected:
  // The texts logged under the channel ("CEC", "CRS", "->>", ...), in order.
  std::vector<std::string> Logged(const std::string& channel) const {
    std::vector<std::string> texts;
    for (const std::string& line : LogLines()) {
      size_t at = 0;
      for (int i = 0; i < 4 && at != std::string::npos; ++i) at = line.find(' ', at + 1);
      if (at == std::string::npos || line.compare(at + 1, channel.size() + 1, channel + " ") != 0) continue;
      texts.push_back(line.substr(at + channel.size() + 2));
    }
    return texts;
  }
  // The id of the thread that logged the text, 0 when no line has it.
  DWORD ThreadThatLogged(const std::string& text) const {
    for (const std::string& line : LogLines()) {
      if (line.size() < text.size() || line.compare(line.size() - text.size(), text.size(), text) != 0) continue;
      // "2014-01-23 01:34:56.789 Inf 000a1c RFT text": the fourth field is the thread id.
      size_t at = 0;
      for (int i = 0; i < 3 && at != std::string::npos; ++i) at = line.find(' ', at + 1);
      if (at != std::string::npos) return static_cast<DWORD>(std::stoul(line.substr(at + 1, 6), nullptr, 16));
    }
    return 0;
  }
  void AdvanceTicks(uint64_t ms) {
    m_tickOffset += ms;
    platform::test::SetTickOffset(m_tickOffset);
  }

  Journal journal;

 private:
  uint64_t m_tickOffset = 0;
};

}  // namespace tarvo::test
