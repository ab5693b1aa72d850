// The system's broadcasts as the frame's window receives them: resumes wake the connection only in a
// process with the service engine, volume arrivals and removals reach the volume table and ask for one
// share-storage sync, and the end of the session asks the agent to exit.
#include "Core/LogFile.h"
#include "Core/VolumeManager.h"
#include "FrameTestSupport.h"
#include "dbt.h"

namespace tarvo::test {
namespace {

// Window messages go straight into the frame's WindowProc, and each test then reads what came out:
// the return value, the host's counters, the volume table or the notifications that Notified
// collects by name. SetUp makes the frame and remembers the level of the global log. TearDown puts
// that level back before the base class tears down, because two of the tests change it and it
// would otherwise carry over. The Volume helper builds the broadcast on its own stack, so the
// pointer in LPARAM is good only during the call.
class PowerEventsTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    MakeFrame();
    m_level = g_LogFile()->GetLevel();
  }
  void TearDown() override {
    g_LogFile()->SetLevel(m_level);
    FrameTest::TearDown();
  }
  LRESULT Volume(DWORD code, DWORD mask, DWORD deviceType = DBT_DEVTYP_VOLUME) {
    DEV_BROADCAST_VOLUME volume{sizeof(DEV_BROADCAST_VOLUME), deviceType, 0, mask, 0};
    return frame->WindowProc(WM_DEVICECHANGE, code, reinterpret_cast<LPARAM>(&volume));
  }
  int m_level = 0;
};

TEST_F(PowerEventsTest, OnlyAResumeInAServiceProcessWakesTheConnection) {
  struct Case {
    bool service;
    DWORD event;
    int wakeUps;
  };
  for (const Case& c : {Case{false, PBT_APMRESUMESUSPEND, 0}, Case{true, PBT_APMSUSPEND, 0},
                        Case{true, PBT_APMRESUMECRITICAL, 1}, Case{true, PBT_APMRESUMESUSPEND, 1},
                        Case{true, PBT_APMRESUMEAUTOMATIC, 1}}) {
    SCOPED_TRACE(c.event);
    host.service = c.service;
    // The host is shared by all cases, so without this reset the three resumes would add up to 3
    // instead of 1 each.
    host.wakeUps = 0;
    EXPECT_EQ(frame->WindowProc(WM_POWERBROADCAST, c.event, 0), 0);
    EXPECT_EQ(host.wakeUps, c.wakeUps);
  }
}

TEST_F(PowerEventsTest, AVolumeThatArrivesOrGoesReachesTheVolumeTableWithOneSync) {
  g_LogFile()->SetLevel(3);
  CVolumeManager& volumes = CVolumeManager::Instance();
  EXPECT_EQ(Volume(DBT_DEVICEARRIVAL, 1u << 4), 0);  // E:
  EXPECT_EQ(volumes.GetVolumeState(L"E:\\"), CVolumeManager::vs_online);
  auto syncs = Notified(L"sharestorage_do_sync");
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_TRUE(syncs[0].GetBool(L"flag"));
  EXPECT_TRUE(Notified(L"notify.journalling.item").empty()) << "no journal entry below level 5";

  Volume(DBT_DEVICEREMOVECOMPLETE, (1u << 4) | (1u << 5));  // E: and F:
  EXPECT_EQ(volumes.GetVolumeState(L"E:\\"), CVolumeManager::vs_offline);
  EXPECT_EQ(volumes.GetVolumeState(L"F:\\"), CVolumeManager::vs_offline);
  // Notified accumulates: one sync from the arrival plus one from this removal, although the
  // removal carried two letters.
  EXPECT_EQ(Notified(L"sharestorage_do_sync").size(), 2u);

  // Another device type, an empty mask, another event: no letters, no sync.
  Volume(DBT_DEVICEARRIVAL, 1u << 6, 3);
  Volume(DBT_DEVICEARRIVAL, 0);
  Volume(DBT_DEVICEQUERYREMOVE, 1u << 6);
  EXPECT_EQ(frame->WindowProc(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0), 0);
  // Bit 6 stands for G:, so a state still unknown shows that neither the wrong device type nor the
  // query event was taken for an arrival.
  EXPECT_EQ(volumes.GetVolumeState(L"G:\\"), CVolumeManager::vs_unknown);
  EXPECT_EQ(Notified(L"sharestorage_do_sync").size(), 2u);
}

TEST_F(PowerEventsTest, AtTraceLevelEachDeviceEventGoesIntoTheJournal) {
  g_LogFile()->SetLevel(5);
  Volume(0x0007, 0);
  Volume(0x1234, 0);
  const auto items = Notified(L"notify.journalling.item");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].GetString(L"type"), L"Device");
  // rfind with position 0 is a prefix test, so the text after the comma stays unchecked. 0x0007
  // has a name, while 0x1234 has none and is written as a question mark.
  EXPECT_EQ(items[0].GetString(L"msg").rfind(L"DeviceChange: DBT_DEVNODES_CHANGED, ", 0), 0u);
  EXPECT_EQ(items[1].GetString(L"msg").rfind(L"DeviceChange: ?, ", 0), 0u);
}

TEST_F(PowerEventsTest, TheEndOfTheSessionAsksTheAgentToExitUnlessItWasCancelled) {
  EXPECT_EQ(frame->WindowProc(WM_QUERYENDSESSION, 0, 0), TRUE);
  frame->WindowProc(WM_ENDSESSION, FALSE, 0);
  EXPECT_TRUE(Notified(L"request.agent.exit").empty());
  // A FALSE wParam means the session goes on after all. Query and cancel together leave a single
  // false, and the real end below appends true.
  EXPECT_EQ(host.restartRegistrations, std::vector<bool>{false});
  frame->WindowProc(WM_ENDSESSION, TRUE, 0);
  const auto exits = Notified(L"request.agent.exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].GetString(L"reason"), L"WM_ENDSESSION");
  EXPECT_EQ(host.restartRegistrations, (std::vector<bool>{false, true}));
  EXPECT_TRUE(frame->GetSafeHwnd()) << "the agent ends in order, through its exit request";
}

}  // namespace
}  // namespace tarvo::test
