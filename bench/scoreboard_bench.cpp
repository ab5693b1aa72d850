// What a producer pays on the scoreboard, beside plain references in the same run:
// - a score change (one locked append and one event set, drained by the delivery thread) against a
//   mutex-guarded list with a condition variable and a draining thread;
// - posting a named notification (its parameter list written as the envelope's XML on the caller's
//   thread) against building the same document with pugixml, saving it to a string and handing that
//   over the same way.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {

std::vector<std::wstring> Keys() {
  std::vector<std::wstring> keys;
  for (int i = 0; i < 64; ++i) keys.push_back(L"int.bench.key" + std::to_wstring(i));
  return keys;
}

void BM_ScoreboardSetScore(benchmark::State& state) {
  CTarvoScoreboard board("bench");
  board.Start();
  const std::vector<std::wstring> keys = Keys();
  int64_t n = 0;
  for (auto _ : state) {
    board.SetIntScore(keys[n % keys.size()], n);
    ++n;
  }
  board.Stop();
}
BENCHMARK(BM_ScoreboardSetScore);

// The reference hand-over: a mutex, a list and a condition variable, drained by a thread that takes
// everything queued at once, as the delivery thread does.
template <typename Item>
class ReferenceQueue {
 public:
  template <typename Apply>
  explicit ReferenceQueue(Apply apply)
      : m_drain([this, apply]() mutable {
          std::unique_lock<std::mutex> lock(m_mutex);
          while (!m_stop) {
            m_work.wait(lock, [&] { return m_stop || !m_items.empty(); });
            std::list<Item> taken;
            taken.splice(taken.end(), m_items);
            lock.unlock();
            for (Item& item : taken) apply(item);
            lock.lock();
          }
        }) {}
  ~ReferenceQueue() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_stop = true;
    }
    m_work.notify_one();
    m_drain.join();
  }
  void Push(Item item) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_items.push_back(std::move(item));
    }
    m_work.notify_one();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_work;
  std::list<Item> m_items;
  bool m_stop = false;
  std::thread m_drain;
};

// The reference: the same change through the reference hand-over, applied to a map as the delivery
// thread applies changes to its table.
void BM_ReferenceQueuedChange(benchmark::State& state) {
  std::map<std::wstring, std::wstring> table;
  ReferenceQueue<std::pair<std::wstring, std::wstring>> queue(
      [&table](std::pair<std::wstring, std::wstring>& change) { table[change.first] = std::move(change.second); });
  const std::vector<std::wstring> keys = Keys();
  int64_t n = 0;
  for (auto _ : state) {
    queue.Push({keys[n % keys.size()], std::to_wstring(n)});
    ++n;
  }
}
BENCHMARK(BM_ReferenceQueuedChange);

void BM_PostNamedNotification(benchmark::State& state) {
  CTarvoScoreboard board("bench");
  board.Start();
  for (auto _ : state) {
    CScoreboardParameterList list;
    list.SetString(L"name", L"notify.server_message");
    list.SetString(L"msg", L"Your backup <finished> & was verified");
    list.SetString(L"url", L"https://example.invalid/backup?id=42");
    list.SetInt(L"timeout", 10);
    board.PostNotification(&list);
  }
  board.Stop();
}
BENCHMARK(BM_PostNamedNotification);

// The reference: the same envelope built as a pugixml document, saved to a string and handed over.
void BM_ReferencePugixmlEnvelope(benchmark::State& state) {
  struct Collect : pugi::xml_writer {
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
  };
  ReferenceQueue<std::string> queue([](std::string&) {});
  for (auto _ : state) {
    pugi::xml_document document;
    pugi::xml_node object = document.append_child("scoreboardNotification").append_child("object");
    object.append_attribute("name") = "notify.server_message";
    object.append_attribute("type") = "CParameterList";
    object.append_attribute("time") = static_cast<long long>(1700000000);
    pugi::xml_node params = object.append_child("params");
    params.append_child("msg").text() = "Your backup <finished> & was verified";
    params.append_child("name").text() = "notify.server_message";
    params.append_child("timeout").text() = "10";
    params.append_child("url").text() = "https://example.invalid/backup?id=42";
    Collect out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    queue.Push(std::move(out.text));
  }
}
BENCHMARK(BM_ReferencePugixmlEnvelope);

}  // namespace

BENCHMARK_MAIN();
