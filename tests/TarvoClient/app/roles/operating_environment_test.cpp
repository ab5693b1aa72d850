// The operating-environment monitor: the free-space edge of the configuration folder's drive (set by the
// drive's free= setting), the "low_disk_space" switch, an unreadable drive, the soft disconnect asked
// for only while online, and the one instance per process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "AgentTestSupport.h"
#include "app/OperatingEnvironment.h"
#include "app/SystemServices.h"
#include "platform_settings.h"
#include "scoreboard/TarvoScoreboard.h"

namespace tarvo::test {
namespace {

class OperatingEnvironmentTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    m_hub = std::make_unique<CSystemServices>();
    m_service = new TestTopEngine(m_hub.get(), "server", TestPipeName(L"env"));
    m_hub->AttachServiceEngine(m_service);
    ASSERT_EQ(Settings().GetConfigFolder().rfind(L"C:\\", 0), 0u) << _W2S(Settings().GetConfigFolder());
  }
  void TearDown() override {
    m_hub.reset();
    SetFreeBytes("");
    ResetEvent(Settings().GetOnlineEvent());
    AgentTest::TearDown();
  }
  // Drive C: reports the bytes as free ("" for what the file system has).
  void SetFreeBytes(const std::string& bytes) {
    setenv("TARVO_DRIVE_C", (Box().DriveC() + (bytes.empty() ? "" : ";free=" + bytes)).c_str(), 1);
    platform::ReloadSettings();
  }

  std::unique_ptr<CSystemServices> m_hub;
  TestTopEngine* m_service = nullptr;
};

TEST_F(OperatingEnvironmentTest, FreeSpaceIsShortBelow500MiBOrWhenTheSwitchSaysSo) {
  struct Row {
    const char* freeBytes;
    const wchar_t* lowDiskSpace;
    bool enough;
  };
  const Row rows[] = {
      {"524287999", L"false", false}, {"524288000", L"false", true},   {"0", L"false", false},
      {"524288000", L"true", false},  {"999999999999", L"true", false}, {"999999999999", L"1", false},
  };
  for (const Row& row : rows) {
    SetFreeBytes(row.freeBytes);
    m_service->GetSettings().SetValue(L"low_disk_space", row.lowDiskSpace, false);
    EXPECT_EQ(HasEnoughDiskSpace(), row.enough) << row.freeBytes << " " << _W2S(row.lowDiskSpace);
  }
}

TEST_F(OperatingEnvironmentTest, ADriveWhoseSpaceCannotBeReadHasEnough) {
  Settings().SetConfigFolder(L"\\\\fileserver\\share\\agent");
  EXPECT_TRUE(HasEnoughDiskSpace());
  Settings().SetConfigFolder(L"Q:\\agent");
  EXPECT_TRUE(HasEnoughDiskSpace());
}

TEST_F(OperatingEnvironmentTest, ShortSpaceAsksForASoftDisconnectOnEveryTickOnlyWhileOnline) {
  COperatingEnvironment monitor(m_service);
  EXPECT_EQ(g_OperatingEnvironment(), &monitor);
  CTarvoScoreboard& scoreboard = m_service->GetScoreboard();
  LinkRecorder seen;
  scoreboard.Subscribe(&seen);
  scoreboard.Start();
  scoreboard.SetOnlineStatus(3);
  ASSERT_TRUE(seen.WaitForScore(L"enum.online.status", L"3"));
  SetFreeBytes("524287999");

  // Offline (the process's online event not set): nothing is asked for.
  monitor.OnMaintenanceTimer();
  scoreboard.SetScore(L"test.mark", L"offline", false);
  ASSERT_TRUE(seen.WaitForScore(L"test.mark", L"offline"));
  EXPECT_EQ(scoreboard.GetScore(L"soft-disconnect", L""), L"");

  SetEvent(Settings().GetOnlineEvent());
  monitor.OnMaintenanceTimer();
  ASSERT_TRUE(seen.WaitForScore(L"soft-disconnect", L"1"));

  // Enough space again: the next tick leaves the value as it is.
  scoreboard.SetScore(L"soft-disconnect", L"0", false);
  SetFreeBytes("524288000");
  monitor.OnMaintenanceTimer();
  scoreboard.SetScore(L"test.mark", L"enough", false);
  ASSERT_TRUE(seen.WaitForScore(L"test.mark", L"enough"));
  EXPECT_EQ(scoreboard.GetScore(L"soft-disconnect", L""), L"0");
  scoreboard.Unsubscribe(&seen);
  scoreboard.Stop();
}

TEST_F(OperatingEnvironmentTest, ASecondMonitorIsReportedAndTheInstanceGoesWithTheLast) {
  {
    COperatingEnvironment first(m_service);
    EXPECT_FALSE(Logged("m_pSingleton == NULL"));
    COperatingEnvironment second(m_service);
    EXPECT_TRUE(Logged("m_pSingleton == NULL"));
    EXPECT_EQ(g_OperatingEnvironment(), &second);
  }
  EXPECT_EQ(g_OperatingEnvironment(), nullptr);
}

}  // namespace
}  // namespace tarvo::test
