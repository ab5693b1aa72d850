// The routing watcher and the adapter manager in the program's own network: veth links standing for a
// wired card (n0), a mobile-broadband card (m0) and a VPN (v0), and the server's route moved between
// them with "ip route".
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <net/if.h>
#include <sys/stat.h>

#include "../../ProtocolTestSupport.h"
#include "Core/Shutdown.h"
#include "WaitUntil.h"
#include "NetworkNamespace.h"
#include "protocol/network/NetworkAdapterManager.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_crt.h"
#include "win_netadapter.h"

namespace tarvo::test {
namespace {

constexpr const char* kServer = "10.90.0.5";

// The looks the watcher reports, kept for the test to wait on.
class LookRecorder : public IRoutingAdapterWatcherCallback {
 public:
  void OnRoutingAdapterChanged(const CNetworkAdapterInfo& adapter) override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_ids.push_back(adapter.id);
    }
    m_changed.notify_all();
  }
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_ids.size() >= count; });
  }
  std::vector<std::string> Ids() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_ids;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_ids;
};

class RoutingTest : public ProtocolTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(EnterNetworkNamespace(), "");
    static bool linked = false;
    if (linked) return;
    const char* links[][3] = {{"n0", "Wired Card", "10.80.0.1/24"}, {"m0", "Sierra HSPA Modem", "10.81.0.1/24"},
                              {"v0", "Corp VPN Adapter", "10.82.0.1/24"}};
    for (const auto& link : links) {
      const std::string name = link[0];
      ASSERT_TRUE(RunIp("link add " + name + " type veth peer name " + name + "p"));
      ASSERT_TRUE(RunIp("link set " + name + " alias \"" + link[1] + "\""));
      ASSERT_TRUE(RunIp("addr add " + std::string(link[2]) + " dev " + name));
      ASSERT_TRUE(RunIp("link set " + name + " up"));
      ASSERT_TRUE(RunIp("link set " + name + "p up"));
    }
    for (const auto& link : links) ASSERT_TRUE(tarvo::test::WaitForOperstate(link[0], "up"));
    ASSERT_TRUE(RunIp(std::string("route replace ") + kServer + "/32 dev n0"));
    linked = true;
  }
  void SetUp() override {
    ProtocolTest::SetUp();
    ASSERT_TRUE(RunIp(std::string("route replace ") + kServer + "/32 dev n0"));
  }
  void TearDown() override {
    platform::test::SetNetworkInterfaceFolder("");
    CRoutingAdapterWatcher::SetWaitTimesForTests(0, 0);
    ProtocolTest::TearDown();
  }
  static void RouteServerVia(const std::string& link) {
    ASSERT_TRUE(RunIp(std::string("route replace ") + kServer + "/32 dev " + link));
  }
  // An interface folder like the namespace's, in which n0 and m0 are cards with a device of their own
  // (a veth link has none) and v0 is not: the kernel still gives the addresses and the routes.
  void ShowCards() {
    const std::string folder = Box().Root() + "/sys-class-net";
    mkdir(folder.c_str(), 0755);
    for (const char* name : {"n0", "m0", "v0"}) {
      const std::string base = folder + "/" + name;
      mkdir(base.c_str(), 0755);
      for (const char* file : {"ifindex", "type", "operstate", "address", "ifalias", "uevent"}) {
        std::ifstream in(std::string("/sys/class/net/") + name + "/" + file);
        std::ofstream(base + "/" + file) << in.rdbuf();
      }
      if (std::string(name) != "v0") mkdir((base + "/device").c_str(), 0755);
    }
    platform::test::SetNetworkInterfaceFolder(folder);
  }
};

TEST_F(RoutingTest, RoutingAdapterIsTheLinkOfTheServersRoute) {
  CIpHelper helper;
  CNetworkAdapterInfo adapter;
  ASSERT_TRUE(GetRoutingAdapter(_S2W(kServer), adapter));
  EXPECT_EQ(adapter.id, "{n0}");
  EXPECT_EQ(adapter.description, "Wired Card");
  EXPECT_EQ(adapter.index, if_nametoindex("n0"));
  RouteServerVia("m0");
  ASSERT_TRUE(GetRoutingAdapter(_S2W(kServer), adapter));
  EXPECT_EQ(adapter.id, "{m0}");
  EXPECT_TRUE(adapter.isMobileBroadband);
  EXPECT_EQ(adapter.defaultUsage, 2u);
  EXPECT_FALSE(IsGlobeTrotterRoute(_S2W(kServer)));
  ASSERT_TRUE(RunIp("link set m0 alias \"GlobeTrotter HSDPA\""));
  EXPECT_TRUE(IsGlobeTrotterRoute(_S2W(kServer)));
  ASSERT_TRUE(RunIp("link set m0 alias \"GLOBETROTTER HSDPA\""));
  EXPECT_FALSE(IsGlobeTrotterRoute(_S2W(kServer)));
  ASSERT_TRUE(RunIp("link set m0 alias \"Sierra HSPA Modem\""));

  CNetworkAdapterInfo none;
  EXPECT_FALSE(GetRoutingAdapter(L"192.0.2.1", none));       // no route
  EXPECT_FALSE(GetRoutingAdapter(L"10.80.0.999", none));     // a digit, but no dotted address
  EXPECT_FALSE(GetRoutingAdapter(L"", none));
  EXPECT_FALSE(GetRoutingAdapter(L"no-such-host.invalid", none));
  EXPECT_TRUE(GetRoutingAdapter(L"localhost", none) == false);  // loopback is no adapter
}

TEST_F(RoutingTest, RouteChangeBringsALookAtOnceAndAnotherAfterTheFollowUpWait) {
  CIpHelper helper;
  // The follow-up after a change short, the idle wait longer than the test: every further look comes
  // from a change.
  CRoutingAdapterWatcher::SetWaitTimesForTests(200, 600000);
  LookRecorder looks;
  CRoutingAdapterWatcher watcher;
  ASSERT_TRUE(watcher.Start(_S2W(kServer), &looks));
  EXPECT_FALSE(watcher.Start(_S2W(kServer), &looks));
  ASSERT_TRUE(looks.WaitForCount(1));
  RouteServerVia("m0");
  ASSERT_TRUE(looks.WaitForCount(3));
  watcher.Stop();  // ends the long wait at once
  const std::vector<std::string> ids = looks.Ids();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], "{n0}");
  EXPECT_EQ(ids[1], "{m0}");
  EXPECT_EQ(ids[2], "{m0}");
  EXPECT_FALSE(watcher.IsRunning());
}

// The process's shutdown ends the watch by itself, before anyone stops it: from then on the wait returns at
// once, and a watch that went on would ask for a notification (a thread) pass after pass, a whole core's
// worth, until the engines stop (which, with a window open, may be never).
TEST_F(RoutingTest, TheProcessShutdownEndsTheWatch) {
  CIpHelper helper;
  CRoutingAdapterWatcher::SetWaitTimesForTests(200, 600000);
  LookRecorder looks;
  CRoutingAdapterWatcher watcher;
  ASSERT_TRUE(watcher.Start(_S2W(kServer), &looks));
  ASSERT_TRUE(looks.WaitForCount(1));
  SignalShutdown();
  const bool ended = WaitUntil([&] { return !watcher.IsRunning(); }, std::chrono::seconds(10), "the watch to end");
  const size_t after = looks.Ids().size();
  watcher.Stop();
  ResetShutdownForTests();
  EXPECT_TRUE(ended) << after << " looks";
}

// Counts the soft disconnects asked for on a scoreboard it is subscribed to.
class SoftDisconnectCounter : public IScoreboardNotificationHandler {
 public:
  void OnScoreChanged(const CScoreboardScore& score) override {
    if (score.key != L"soft-disconnect" || score.value != L"1") return;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      ++m_count;
    }
    m_changed.notify_all();
  }
  void OnScoreboardNotification(const CScoreboardNotification&) override {}
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_count >= count; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_count;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  size_t m_count = 0;
};

// The manager watches the server's route itself (the cluster's client pool names the server): its
// watcher looks at start and at every route change, the idle wait being longer than a test.
class ManagerTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    CRoutingAdapterWatcher::SetWaitTimesForTests(200, 600000);
    m_configuration.SetCluster(L"", _S2W(kServer));
    m_board.Start();
    SetServiceScoreboard(&m_board);
    m_board.SetOnlineStatus(CON_ONLINE);
    m_board.Subscribe(&m_scores);
    m_board.Subscribe(&m_sync);
    ASSERT_TRUE(m_sync.Sync(m_board));  // scores are applied by the scoreboard's thread
  }
  void TearDown() override {
    m_board.Unsubscribe(&m_sync);
    m_board.Unsubscribe(&m_scores);
    SetServiceScoreboard(nullptr);
    m_board.Stop();
    RoutingTest::TearDown();
  }
  // Waits for the count-th soft disconnect asked for since the set-up.
  bool WaitForSoftDisconnects(size_t count) { return m_scores.WaitForCount(count); }
  CNetworkAdapterInfo Route() {
    CNetworkAdapterInfo adapter;
    EXPECT_TRUE(GetRoutingAdapter(_S2W(kServer), adapter));
    return adapter;
  }
  // Clears the request, so that the next one shows as a change.
  void ClearSoftDisconnect() {
    m_board.SetBoolScore(L"soft-disconnect", false);
    ASSERT_TRUE(m_sync.Sync(m_board));
  }
  CTarvoScoreboard m_board{"server"};
  SoftDisconnectCounter m_scores;
  ScoreRecorder m_sync;
};

TEST_F(ManagerTest, StartRecordsTheCardsAndAChangedRouteAsksForASoftDisconnect) {
  ShowCards();
  CNetworkAdapterManager manager(nullptr);
  manager.Start();
  // Listed last to first by the query's order: the list ends with the first adapter.
  std::vector<NetworkAdapterRecord> records = manager.GetAdapterList().GetRecords();
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[0].uniqueId, L"{v0}");
  EXPECT_EQ(records[1].uniqueId, L"{m0}");
  EXPECT_EQ(records[2].uniqueId, L"{n0}");
  EXPECT_EQ(records[1].allowance, 1);  // the mobile card
  EXPECT_FALSE(records[0].physical);
  EXPECT_FALSE(records[2].mac.empty());

  ASSERT_TRUE(WaitForSoftDisconnects(1));  // the first look finds n0
  ClearSoftDisconnect();
  RouteServerVia("m0");
  ASSERT_TRUE(WaitForSoftDisconnects(2));
  manager.OnShutdown();
  EXPECT_FALSE(manager.GetAdapterList().IsModified());
  EXPECT_NE(WinFileBytes(m_clientSettings->GetConfigFolder() + L"\\adapters.cfg.xml").find("unique-id=\"{m0}\""),
            std::string::npos);
}

TEST_F(ManagerTest, VpnRouteGetsTheSmallestAllowanceOfTheCardsWithAnIpv4Binding) {
  ShowCards();
  CNetworkAdapterManager manager(nullptr);
  manager.Start();
  RouteServerVia("v0");
  CNetworkAdapterInfo vpn = Route();
  EXPECT_FALSE(vpn.isNetworkCard);
  EXPECT_EQ(manager.ComputeAllowance(vpn), 0);  // n0 0, m0 1
  manager.GetAdapterList().SetAllowance(L"{n0}", 2);
  EXPECT_EQ(manager.ComputeAllowance(vpn), 1);
  ASSERT_TRUE(RunIp("addr flush dev m0"));  // m0 loses its IPv4 binding
  EXPECT_EQ(manager.ComputeAllowance(vpn), 2);
  ASSERT_TRUE(RunIp("addr add 10.81.0.1/24 dev m0"));
  manager.OnShutdown();
}

TEST_F(ManagerTest, StoredAllowanceAtATickSetsLimitedBackupAndMinusOneDisconnects) {
  ShowCards();
  struct Case {
    int32_t stored;
    bool disconnect;
  };
  for (const Case& c : {Case{-1, true}, Case{1, false}}) {
    SCOPED_TRACE(c.stored);
    _wremove((m_clientSettings->GetConfigFolder() + L"\\adapters.cfg.xml").c_str());  // n0 starts at 0
    const size_t asked = m_scores.Count();
    CNetworkAdapterManager manager(nullptr);
    manager.Start();
    ASSERT_TRUE(WaitForSoftDisconnects(asked + 1));  // n0 found, allowance 0
    manager.OnMaintenanceTimer();
    m_configuration.SetLimitedBackup(false);
    ClearSoftDisconnect();
    const size_t before = m_scores.Count();
    manager.GetAdapterList().SetAllowance(L"{n0}", c.stored);
    manager.OnMaintenanceTimer();
    EXPECT_TRUE(m_configuration.GetBool(L"limited_backup"));
    ASSERT_TRUE(m_sync.Sync(m_board));
    EXPECT_EQ(m_scores.Count() - before, c.disconnect ? 1u : 0u);
    ClearSoftDisconnect();
    manager.OnMaintenanceTimer();  // nothing written: nothing happens
    ASSERT_TRUE(m_sync.Sync(m_board));
    EXPECT_EQ(m_scores.Count() - before, c.disconnect ? 1u : 0u);
    manager.OnShutdown();
  }
}

}  // namespace
}  // namespace tarvo::test
