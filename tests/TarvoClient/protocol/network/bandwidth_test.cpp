// Bandwidth control: the counting record, the sending limit with its wait into the next second, the
// limits the controller computes, the settings page's notifications and the debug section.
#include "../ProtocolTestSupport.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "protocol/network/BandwidthController.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_thread.h"

namespace tarvo::test {
namespace {

// Moves the tick count to about 100 ms into a second, so that the next steps stay in that second; each
// further call moves it on by whole seconds.
class TickClock {
 public:
  TickClock() { platform::test::SetTickOffset(m_offset = 1000 - GetTickCount() % 1000 + 100); }
  ~TickClock() { platform::test::SetTickOffset(0); }
  void Forward(uint32_t seconds) { platform::test::SetTickOffset(m_offset += seconds * 1000ull); }

 private:
  uint64_t m_offset = 0;
};

class FixedNetwork : public IBandwidthNetworkSource {
 public:
  bool GetCurrentNetwork(CBandwidthNetwork& out) override {
    out = network;
    return present;
  }
  CBandwidthNetwork network;
  bool present = true;
};

TEST(BandwidthRecord, CountsClosedSecondsAndRestartsAfterItsWindow) {
  TickClock clock;
  CBandwidthRecord record(5, L"outbound-bw");
  EXPECT_EQ(record.GetBytesPerSecond(15), 0.0);
  record.AddBytes(1000);
  EXPECT_EQ(record.GetBytesPerSecond(15), 0.0);  // the open second is not counted
  clock.Forward(1);
  record.AddBytes(500);  // the first count of a new second is booked to the second before
  EXPECT_EQ(record.GetBytesLastSecond(), 1500u);
  EXPECT_EQ(record.GetBytesPerSecond(15), 100.0);
  EXPECT_EQ(record.GetBytesPerSecond(-1), 1500.0);
  clock.Forward(2);
  record.AddBytes(300);
  EXPECT_EQ(record.GetBytesPerSecond(-1), 600.0);  // 1800 over 3 s
  EXPECT_EQ(record.GetBytesPerSecond(1), 0.0);
  clock.Forward(6);  // more than the window without counting: a new window
  record.AddBytes(50);
  EXPECT_EQ(record.GetBytesPerSecond(-1), 0.0);
  EXPECT_EQ(record.GetBytesPerSecond(15), 0.0);
}

TEST(OutboundBandwidth, LimitsBelowTheLowestBecomeAMegabyte) {
  COutboundBandwidthControl outbound;
  EXPECT_EQ(outbound.GetLimit(), 51200u);
  outbound.SetLimit(5000);
  EXPECT_EQ(outbound.GetLimit(), 1024000u);
  outbound.SetLimit(10240);
  EXPECT_EQ(outbound.GetLimit(), 10240u);
  EXPECT_EQ(COutboundBandwidthControl::Outbound(), &outbound);
  CInboundBandwidthControl inbound;
  EXPECT_EQ(inbound.GetLimit(), 307200u);
  EXPECT_EQ(CInboundBandwidthControl::Inbound(), &inbound);
}

TEST(OutboundBandwidth, UsedUpAllowanceWaitsForTheNextSecond) {
  TickClock clock;
  COutboundBandwidthControl outbound;
  const DWORD first = GetTickCount() / 1000;
  EXPECT_EQ(outbound.RequestToSend(60000), 51200u);
  EXPECT_EQ(outbound.RequestToSend(60000), 51200u);
  const DWORD second = GetTickCount() / 1000;
  EXPECT_GT(second, first);
  EXPECT_EQ(outbound.RequestToSend(0), 0u);

  // A limit lowered below what this second counted already grants nothing more in this second.
  outbound.SetLimit(20000);
  EXPECT_EQ(outbound.RequestToSend(100), 100u);
  EXPECT_GT(GetTickCount() / 1000, second);

  outbound.Deactivate();
  EXPECT_EQ(outbound.RequestToSend(100), 0u);
  outbound.Activate();
  EXPECT_EQ(outbound.RequestToSend(100), 100u);
}

class BandwidthControllerTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    m_controller.SetNetworkSource(&m_network);
  }
  FixedNetwork m_network;
  CBandwidthController m_controller{nullptr};
};

TEST_F(BandwidthControllerTest, LimitsFromTheAccountTheNetworkAndTheBoostWindow) {
  struct Case {
    int accountUp, accountDown, networkLimit;
    bool boost, mobile;
    uint32_t outbound, inbound;
  };
  const Case cases[] = {
      {4, 4, 1000, false, false, 10240, 1024000},      // account values below 10 kB/s
      {200, 300, 5, false, false, 1024000, 307200},    // a network limit below 10 kB/s
      {200, 300, 50, false, false, 51200, 307200},     // the smaller of network and account
      {200, 300, 50, true, false, 204800, 307200},     // the boost window lifts the network limit
      {200, 300, 50, true, true, 51200, 307200},       // but not on mobile broadband
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outbound);
    m_network.network.uploadLimit = c.networkLimit;
    m_network.network.isMobileBroadband = c.mobile;
    m_network.network.item.speedBoostEnable = c.boost;
    m_network.network.item.speedBoostStart = 0;
    m_network.network.item.speedBoostEnd = 86400;
    m_controller.SetAccountBandwidth(c.accountUp, c.accountDown);
    EXPECT_EQ(m_controller.Outbound().GetLimit(), c.outbound);
    EXPECT_EQ(m_controller.Inbound().GetLimit(), c.inbound);
  }
  int up = 0;
  int down = 0;
  m_configuration.SetAccountBandwidth(4, 4);
  m_configuration.GetAccountBandwidth(up, down);
  EXPECT_EQ(up, 10);
  EXPECT_EQ(down, 1000);
}

TEST_F(BandwidthControllerTest, BoostWindowAcrossMidnight) {
  CNetworkConfigurationItem item;
  item.speedBoostEnable = true;
  item.speedBoostStart = 22 * 3600;
  item.speedBoostEnd = 6 * 3600;
  EXPECT_TRUE(CBandwidthController::IsInBoostWindow(item, 23 * 3600 + 1800));
  EXPECT_TRUE(CBandwidthController::IsInBoostWindow(item, 5 * 3600));
  EXPECT_FALSE(CBandwidthController::IsInBoostWindow(item, 12 * 3600));
  CNetworkConfigurationItem daily;  // 00:00 to 08:00
  daily.speedBoostEnable = true;
  EXPECT_TRUE(CBandwidthController::IsInBoostWindow(daily, 8 * 3600));
  EXPECT_FALSE(CBandwidthController::IsInBoostWindow(daily, 8 * 3600 + 1));
  daily.speedBoostEnable = false;
  EXPECT_FALSE(CBandwidthController::IsInBoostWindow(daily, 3600));
  m_network.present = false;
  EXPECT_FALSE(m_controller.IsBoostWindowActive());
}

TEST_F(BandwidthControllerTest, SettingsPageSuspendsTriesASpeedAndResumes) {
  m_configuration.SetAccountBandwidth(200, 300);
  m_network.network.uploadLimit = 1000;
  auto post = [&](const wchar_t* name, const wchar_t* speed) {
    CScoreboardParameterList list;
    list.SetString(L"name", name);
    if (speed) list.SetString(L"speed", speed);
    CScoreboardNotification envelope(list.GetTypeName(), list.GetName());
    envelope.SetObject(list);
    m_controller.OnScoreboardNotification(envelope);
  };
  post(L"BandwidthControllerSuspend", nullptr);
  post(L"BandwidthControllerSetSpeedLimit", L"512000");  // not capped by the account's 200 kB/s
  m_controller.ApplyLimitsUnlessSuspended();
  EXPECT_EQ(m_controller.Outbound().GetLimit(), 512000u);
  EXPECT_EQ(m_controller.Inbound().GetLimit(), 307200u);
  post(L"BandwidthControllerSetSpeedLimit", nullptr);
  EXPECT_EQ(m_controller.Outbound().GetLimit(), 1024000u);
  post(L"BandwidthControllerOther", L"20480");
  EXPECT_EQ(m_controller.Outbound().GetLimit(), 1024000u);
  // Resuming puts the configured limits back without waiting for the next recomputation.
  post(L"BandwidthControllerResume", nullptr);
  EXPECT_EQ(m_controller.Outbound().GetLimit(), 204800u);
}

TEST_F(BandwidthControllerTest, DebugSectionAndPublishedRates) {
  CUtf8StreamMem out;
  {
    CXmlWriter writer(out, true, false);
    m_controller.WriteDebugXml(writer);
  }
  EXPECT_EQ(out.GetText(),
            "<inboundBW actual-bw=\"0.00000\" limit=\"307200\" Idle=\"false\" active=\"true\"></inboundBW>\n"
            "<outbound actual-bw=\"0.00000\" limit=\"51200\" Idle=\"false\" active=\"true\"></outbound>\n");

  CTarvoScoreboard board("server");
  board.Start();
  ScoreRecorder recorder;
  board.Subscribe(&recorder);
  SetServiceScoreboard(&board);
  // The rates are counted by real seconds: the steps from the first count to the published rates must
  // fall into the second after the one they counted in. A try that a loaded machine stretched past it is
  // made again with a fresh controller.
  bool inOneSecond = false;
  uint32_t inboundRate = 0;
  for (int attempt = 0; attempt < 5 && !inOneSecond; ++attempt) {
    CBandwidthController controller{nullptr};
    controller.SetNetworkSource(&m_network);
    TickClock clock;
    const DWORD counted = GetTickCount() / 1000;
    controller.Inbound().AddBytes(6000);
    controller.Outbound().RequestToSend(3000);
    clock.Forward(1);
    controller.Inbound().AddBytes(0);
    controller.Outbound().RequestToSend(1);
    inboundRate = controller.Inbound().GetRate(0);
    controller.OnMaintenanceTimer();
    inOneSecond = GetTickCount() / 1000 == counted + 1;
  }
  ASSERT_TRUE(inOneSecond) << "five tries each took more than a second";
  EXPECT_EQ(inboundRate, 6000u);
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(board.GetIntScore(L"int.inbound.socket.usage"), 6000);
  EXPECT_EQ(board.GetIntScore(L"int.outbound.socket.usage"), 3000);
  board.Unsubscribe(&recorder);
  SetServiceScoreboard(nullptr);
  board.Stop();
}

}  // namespace
}  // namespace tarvo::test
