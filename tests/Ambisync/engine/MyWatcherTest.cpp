// The watcher queue on real files in the sandbox, with the timer table on a clock of the test's: which
// events fold into pending ones, what reaches the engine's client and when (2 s after the first event
// of a burst, oldest first), that destroying the watcher drops what is queued, and host threads
// queueing while the engine thread delivers.
#include "engine/MyWatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "../LogCapture.h"
#include "Sandbox.h"
#include "windows.h"


namespace tarvo::sync::watch_test {
namespace {

using test::LogCapture;

// What the engine's client received, one line per event, paths relative to C:\w.
class RecordingClient : public CWatcherClient {
 public:
  void OnWatcherNotifyItemCreated(const std::string& path, int64_t id, const SFileEntry& entry) override {
    Add("created " + Short(path) + Entry(entry), id);
  }
  void OnWatcherNotifyItemChanged(const std::string& path, int64_t id, const SFileEntry& entry) override {
    Add("changed " + Short(path) + Entry(entry), id);
  }
  void OnWatcherNotifyItemDeleted(const std::string& path, int64_t id, const SFileEntry& entry) override {
    Add("deleted " + Short(path) + Entry(entry), id);
  }
  void OnWatcherNotifyItemRenamed(const std::string& oldPath, int64_t id, const std::string& newPath) override {
    Add("renamed " + Short(oldPath) + " " + Short(newPath), id);
    // The hook runs after Add has released m_lock, so it may call back into the watcher or even
    // call Take without deadlocking on this client.
    if (onRenamed) onRenamed();
  }
  void OnWatcherNotifyPathChanged(const std::string& path, bool recursive) override {
    Add("path " + Short(path) + (recursive ? " recursive" : ""), 0);
  }
  void OnWatcherNotifyItemUnreadable(const std::string& path) override { Add("unreadable " + Short(path), 0); }

  // Swaps the list for an empty one under the lock, so each check sees just the events received
  // since the previous Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(m_lock);
    return std::exchange(m_events, {});
  }
  std::function<void()> onRenamed;

 private:
  static std::string Short(const std::string& path) { return path.rfind("C:\\w\\", 0) == 0 ? path.substr(5) : path; }
  static std::string Entry(const SFileEntry& entry) {
    // An entry with neither mode nor mtime counts as not filled in and adds nothing, which is why
    // the expected delete lines end at the path. A filled file entry shows its size, as in
    // "created d\f1 (3)".
    if (entry.mode == 0 && entry.mtime == 0) return "";
    return entry.IsFolder() ? " (folder)" : " (" + std::to_string(entry.size) + ")";
  }
  void Add(const std::string& text, int64_t id) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Id 0 is left out of the line. The expected lines in these tests carry no id, so an event
    // that arrives with any other id fails the comparison.
    m_events.push_back(id == 0 ? text : text + " id " + std::to_string(id));
  }
  std::mutex m_lock;
  std::vector<std::string> m_events;
};

class MyWatcherTest : public tarvo::test::SandboxTest {
 protected:
  // The byte counts matter: the expected lines quote them, for instance 3 for d\f1, 2 for d\sub\f2
  // and 5 for file.txt. Change a file's content here and those lines have to change too.
  void SetUp() override {
    SandboxTest::SetUp();
    WriteFileBytes("w\\d\\f1", "abc");
    WriteFileBytes("w\\d\\sub\\f2", "ab");
    WriteFileBytes("w\\d\\subx", "xyz");
    WriteFileBytes("w\\file.txt", "12345");
    WriteFileBytes("w\\.hidden", "h");
    WriteFileBytes("w\\system.txt", "s");
    ASSERT_TRUE(SetFileAttributesW(Win(L"w\\system.txt").c_str(), FILE_ATTRIBUTE_SYSTEM));
    watcher = std::make_unique<CMyWatcher>("C:\\w", nullptr, &client);
  }
  void TearDown() override {
    // The watcher goes before the sandbox is torn down, and while the client it points to and the
    // timer table still exist.
    watcher.reset();
    SandboxTest::TearDown();
  }
  // The engine thread's turn: the clock moves on and due timers fire.
  void Advance(int64_t milliseconds) {
    // The clock has to move before Poll, since Poll compares deadlines with it. Delivery happens
    // inside this call, so a test can look at the client as soon as Advance returns.
    now += milliseconds;
    table.Poll();
  }
  // Gives the logged lines that begin with the text, in log order. The log is not cleared within a
  // test, so lines from earlier steps are included.
  std::vector<std::string> Lines(const std::string& start) {
    std::vector<std::string> found;
    for (const auto& line : log.Lines()) {
      if (line.text.rfind(start, 0) == 0) found.push_back(line.text);
    }
    return found;
  }

  LogCapture log;
  // Atomic because in the threaded test the engine thread moves the clock while host threads are
  // queueing. The table's clock function reads it, so it is declared before the table.
  std::atomic<int64_t> now{1000000};
  CTimerTable table{[this] { return now.load(); }};
  RecordingClient client;
  // Declared last so that it is destroyed first, before the client whose address it holds, even
  // when a test ends without reaching TearDown.
  std::unique_ptr<CMyWatcher> watcher;
};

// Plays the host's events: "c path" created, "m" changed, "d" deleted, "r old new" renamed, "p path"
// path changed; paths relative to C:\w.
void Play(CMyWatcher& watcher, const std::vector<std::string>& script) {
  auto full = [](const std::string& relative) { return relative.empty() ? std::string("C:\\w") : "C:\\w\\" + relative; };
  for (const std::string& step : script) {
    std::istringstream words(step);
    std::string verb, path, other;
    // Words are split at white space, so a scripted path cannot contain a space. A step with one
    // path leaves the second one empty.
    words >> verb >> path >> other;
    // A single dot stands for the watched root: the emptied path makes full() return C:\w without
    // a trailing backslash.
    if (path == ".") path.clear();
    switch (verb[0]) {
      case 'c': watcher.OnItemCreated(full(path)); break;
      case 'm': watcher.OnItemChanged(full(path)); break;
      case 'd': watcher.OnItemDeleted(full(path)); break;
      case 'r': watcher.OnItemRenamed(full(path), full(other)); break;
      default: watcher.OnPathChanged(full(path)); break;
    }
  }
}

TEST_F(MyWatcherTest, EventsFoldIntoPendingOnes) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    std::vector<std::string> delivered;
  };
  // Builds the two scripts around the look-back limit. In elevenBack the folder is followed by ten
  // renames, so it is the eleventh newest event when d\f1 arrives and absorbs nothing: d\f1 is
  // delivered by itself.
  std::vector<std::string> elevenBack = {"c d"};
  std::vector<std::string> tenRenames;
  for (int i = 0; i < 10; ++i) elevenBack.push_back("r x" + std::to_string(i) + " y" + std::to_string(i));
  for (int i = 0; i < 10; ++i) tenRenames.push_back("renamed x" + std::to_string(i) + " y" + std::to_string(i));
  std::vector<std::string> elevenDelivered = {"created d (folder)"};
  elevenDelivered.insert(elevenDelivered.end(), tenRenames.begin(), tenRenames.end());
  elevenDelivered.push_back("created d\\f1 (3)");
  // The copy is taken before "c d\f1" is added, so each script gets that step once, at its end.
  // Dropping the first rename leaves nine after the folder, which makes it the tenth newest and
  // still within reach.
  std::vector<std::string> tenBack = elevenBack;
  tenBack.erase(tenBack.begin() + 1);
  std::vector<std::string> tenDelivered = elevenDelivered;
  // Takes out the rename that tenBack lacks; the next line removes the separate event for d\f1,
  // because the folder now absorbs it.
  tenDelivered.erase(tenDelivered.begin() + 1);
  tenDelivered.pop_back();
  // The folder absorbed its child: a scan of it follows its event.
  tenDelivered.insert(tenDelivered.begin() + 1, "path d recursive");
  elevenBack.push_back("c d\\f1");
  tenBack.push_back("c d\\f1");

  const std::vector<Case> cases = {
      {"a created folder absorbs what is created and changed below it, and is scanned",
       {"c d", "c d\\f1", "c d\\sub\\f2", "m d\\sub\\f2"}, {"created d (folder)", "path d recursive"}},
      {"a created folder that absorbed nothing is not scanned", {"c d"}, {"created d (folder)"}},
      {"among the 10 newest only", elevenBack, elevenDelivered},
      {"the tenth newest still absorbs", tenBack, tenDelivered},
      {"a delete in between ends the look back", {"c d", "d gone", "c d\\f1"},
       {"created d (folder)", "deleted gone", "created d\\f1 (3)"}},
      {"a name that begins like the folder's is not below it", {"c d\\sub", "c d\\subx"},
       {"created d\\sub (folder)", "created d\\subx (3)"}},
      {"hidden, system and missing items and folder changes are dropped",
       {"c .hidden", "c system.txt", "c nothing", "m .hidden", "m system.txt", "m nothing", "m d", "m file.txt"},
       {"changed file.txt (5)"}},
      {"an unreadable item whose name other members cannot have is told of", {"c a:b.txt", "c what?.txt"},
       {"unreadable a:b.txt", "unreadable what?.txt"}},
      {"a folder's delete absorbs the deletes of its content at the head of the queue",
       {"d d\\f1", "d d\\sub\\f2", "d d\\sub", "d d"}, {"deleted d"}},
      {"the absorbing stops at the first other event", {"d d\\f1", "r a b", "d d\\sub\\f2", "d d"},
       {"deleted d\\f1", "renamed a b", "deleted d"}},
      {"a path change drops its direct children's events only",
       {"m d\\f1", "c d\\sub\\f2", "d d\\gone", "r d\\f1 d\\f9", "d dd", "p d", "p d", "m d\\f1"},
       {"created d\\sub\\f2 (2)", "renamed d\\f1 d\\f9", "deleted dd", "path d", "changed d\\f1 (3)"}},
      {"renames are queued as they come", {"r a b", "r a b"}, {"renamed a b", "renamed a b"}},
  };
  // One watcher serves all the cases, so each has to leave the queue empty, as the last check of
  // the loop demands. The log checks after the loop therefore cover the cases together, in table
  // order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Play(*watcher, c.script);
    // The scan that follows a folder's event is no queued event of its own.
    const auto scans = std::count_if(c.delivered.begin(), c.delivered.end(), [](const std::string& line) {
      return line.size() > 10 && line.compare(line.size() - 10, 10, " recursive") == 0;
    });
    // A recursive path line is delivered but not queued. The first case, for example, delivers two
    // lines of which one is a scan, so Count() must be 1.
    EXPECT_EQ(watcher->Count(), c.delivered.size() - static_cast<size_t>(scans));
    Advance(2000);
    EXPECT_EQ(client.Take(), c.delivered);
    EXPECT_EQ(watcher->Count(), 0u);
  }
  // The third line comes from the changed event on d\sub\f2: a change folded into a created folder
  // is logged with the same "create event" text. The fourth belongs to the case where the folder
  // is the tenth newest.
  EXPECT_EQ(Lines("Watcher create event "),
            (std::vector<std::string>{"Watcher create event C:\\w\\d\\f1 collapsed to C:\\w\\d",
                                      "Watcher create event C:\\w\\d\\sub\\f2 collapsed to C:\\w\\d",
                                      "Watcher create event C:\\w\\d\\sub\\f2 collapsed to C:\\w\\d",
                                      "Watcher create event C:\\w\\d\\f1 collapsed to C:\\w\\d"}));
  // These five come from created events. The changed events dropped in the same case, such as "m
  // nothing", leave no line with this text.
  EXPECT_EQ(Lines("Ignore create event "),
            (std::vector<std::string>{"Ignore create event C:\\w\\.hidden", "Ignore create event C:\\w\\system.txt",
                                      "Ignore create event C:\\w\\nothing", "Ignore create event C:\\w\\a:b.txt",
                                      "Ignore create event C:\\w\\what?.txt"}));
  // Removal runs from the newest event back. In the first delete case d\sub has already taken out
  // d\sub\f2 when d arrives, so d removes d\sub and then d\f1. The last two lines come from the
  // path change, which removes a delete (type 2) and a change (type 1) of direct children.
  EXPECT_EQ(Lines("Remove event "),
            (std::vector<std::string>{"Remove event 2 path C:\\w\\d\\sub\\f2", "Remove event 2 path C:\\w\\d\\sub",
                                      "Remove event 2 path C:\\w\\d\\f1", "Remove event 2 path C:\\w\\d\\sub\\f2",
                                      "Remove event 2 path C:\\w\\d\\gone", "Remove event 1 path C:\\w\\d\\f1"}));
}

TEST_F(MyWatcherTest, TheSameCreatedPathReloadsThePendingEntry) {
  Play(*watcher, {"c file.txt"});
  // The file grows from 5 to 10 bytes between the two events. The delivered size of 10 shows that
  // the second event read the disk again instead of keeping the first entry.
  WriteFileBytes("w\\file.txt", "1234567890");
  Play(*watcher, {"c file.txt"});
  EXPECT_EQ(Lines("Watcher create event C:\\w\\file.txt collapsed to C:\\w\\file.txt").size(), 1u);
  Advance(2000);
  EXPECT_EQ(client.Take(), std::vector<std::string>{"created file.txt (10)"});
}

TEST_F(MyWatcherTest, DeletesOfAFolderContentLeaveOneEventWithALineForEachRemoval) {
  Play(*watcher, {"d d\\a", "d d\\b", "d d\\c", "d d"});
  EXPECT_EQ(watcher->Count(), 1u);
  EXPECT_EQ(Lines("Remove event "), (std::vector<std::string>{"Remove event 2 path C:\\w\\d\\c",
                                                              "Remove event 2 path C:\\w\\d\\b",
                                                              "Remove event 2 path C:\\w\\d\\a"}));
  EXPECT_EQ(Lines("Watcher insert event ").back(), "Watcher insert event (1) type 2 path C:\\w\\d");
  Advance(2000);
  EXPECT_EQ(client.Take(), std::vector<std::string>{"deleted d"});
  EXPECT_EQ(Lines("OnWatcherNotify"), std::vector<std::string>{"OnWatcherNotifyItemDeleted C:\\w\\d"});
}

TEST_F(MyWatcherTest, DeliveryComesTwoSecondsAfterTheFirstEventOfABurst) {
  Play(*watcher, {"r a b"});
  Advance(1500);
  Play(*watcher, {"r c d"});
  // The clock now stands 1999 ms after the first rename and 499 ms after the second, so nothing
  // may be out yet.
  Advance(499);
  EXPECT_TRUE(client.Take().empty());
  // An event queued while the engine delivers goes out in the same run.
  client.onRenamed = [&] {
    client.onRenamed = nullptr;
    watcher->OnItemRenamed("C:\\w\\late", "C:\\w\\later");
  };
  // Reaches 2000 ms after the first rename. The second has waited just 500 ms and goes out too:
  // later events do not push the deadline back. The rename queued from inside the callback follows
  // without a wait of its own.
  Advance(1);
  EXPECT_EQ(client.Take(), (std::vector<std::string>{"renamed a b", "renamed c d", "renamed late later"}));

  // The next burst arms the timer anew.
  Advance(10000);
  // The long idle time before this event must not count towards its delay: it waits a full 2 s
  // from its own arrival.
  Play(*watcher, {"r e f"});
  Advance(1999);
  EXPECT_TRUE(client.Take().empty());
  Advance(1);
  EXPECT_EQ(client.Take(), std::vector<std::string>{"renamed e f"});
  EXPECT_EQ(Lines("OnWatcherNotifyItemRenamed ").back(), "OnWatcherNotifyItemRenamed C:\\w\\e to C:\\w\\f");
}

TEST_F(MyWatcherTest, AWatcherKeptOverAStopOfTheEngineStillDelivers) {
  // The interface's Stop empties the timer table; the core keeps its watcher for the next Start.
  Play(*watcher, {"r a b"});
  // Gives the table a turn without moving the clock. The first rename stays queued, as the later
  // check for both renames shows.
  Advance(0);
  // Throws away the armed timer while the rename is still queued. The next event has to arm a new
  // one although the queue is not empty; otherwise both events would stay there for good.
  table.Clear();
  Play(*watcher, {"r c d"});
  Advance(2000);
  EXPECT_EQ(client.Take(), (std::vector<std::string>{"renamed a b", "renamed c d"}));
  // This time the table is cleared with the queue empty, and the next event must again get a
  // timer.
  table.Clear();
  Play(*watcher, {"r e f"});
  Advance(2000);
  EXPECT_EQ(client.Take(), std::vector<std::string>{"renamed e f"});
}

TEST_F(MyWatcherTest, DestroyingTheWatcherDropsWhatIsQueued) {
  Play(*watcher, {"c file.txt", "d d"});
  // Two events are queued and their delay is running. The clock then passes the 2 s mark, and
  // neither a client call nor a notify line in the log may follow.
  watcher.reset();
  Advance(5000);
  EXPECT_TRUE(client.Take().empty());
  EXPECT_TRUE(Lines("OnWatcherNotify").empty());
}

TEST_F(MyWatcherTest, HostThreadsQueueWhileTheEngineThreadDelivers) {
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  // The files exist before any thread starts, so the created and changed events find something on
  // disk to read.
  for (int i = 0; i < 20; ++i) WriteFileBytes("w\\many\\f" + std::to_string(i), "x");
  std::atomic<bool> producing{true};
  std::thread engine([&] {
    // The engine thread: each turn the clock moves past any armed delay.
    while (producing.load()) Advance(2000);
  });
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The old name carries the thread and the new name the step, so t2 to n17 is the
        // eighteenth rename of thread 2. The checks below read the order back from these names.
        watcher->OnItemRenamed("C:\\w\\t" + std::to_string(t), "C:\\w\\n" + std::to_string(i));
        // Created and changed events read the disk outside the lock and fold under it.
        if (t == 0) watcher->OnItemCreated("C:\\w\\many\\f" + std::to_string(i % 20));
        if (t == 1) watcher->OnItemChanged("C:\\w\\many\\f" + std::to_string(i % 20));
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  // The flag drops after the hosts have joined, so the engine thread keeps delivering for as long
  // as they queue.
  producing = false;
  engine.join();
  // Events queued after the engine thread's last turn are still waiting. With both sides joined,
  // this thread delivers them.
  Advance(2000);

  std::map<std::string, int> next;  // per host thread, the number of its next rename
  int renames = 0;
  for (const std::string& event : client.Take()) {
    // Created and changed events are skipped because how many of them fold depends on timing.
    // Renames never fold, so they can be counted and put in order.
    if (event.rfind("renamed ", 0) != 0) continue;
    ++renames;
    std::istringstream words(event.substr(8));
    std::string from, to;
    words >> from >> to;
    // A sender's counter starts at 0 in the map and grows with each of its renames. Order between
    // threads is left open; within one thread a lost, doubled or swapped rename breaks the
    // sequence.
    EXPECT_EQ(to, "n" + std::to_string(next[from]++)) << "out of order for " << from;
  }
  // The total is 4 times 300, or 1200. It catches renames lost at the end of a thread's run, which
  // leave no gap for the sequence check to notice.
  EXPECT_EQ(renames, kThreads * kEach);
  EXPECT_EQ(watcher->Count(), 0u);
}

}  // namespace
}  // namespace tarvo::sync::watch_test
