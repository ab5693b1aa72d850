// The volume table: roots derived from paths, the first lookup that records a volume, device events
// that never touch the disk, a failed lookup that notices a lost volume, and the passes of the re-check
// (local online drives every third pass, shares and volumes not online in every pass).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Core/VolumeManager.h"
#include "LogTestSupport.h"
#include "platform_settings.h"
#include "win_file.h"

namespace {

class VolumeManagerTest : public tarvo::test::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    std::filesystem::create_directories(Box().Root() + "/E/docs");
    std::filesystem::create_directories(Box().Root() + "/unc/srv/share");
    std::ofstream(Box().Root() + "/E/docs/a.txt") << "a";
    std::ofstream(Box().Root() + "/unc/srv/share/b.txt") << "b";
    MapDrive(true);
    MapShare(true);
  }
  void TearDown() override {
    unsetenv("TARVO_UNC_ROOT");
    unsetenv("TARVO_DRIVE_E");
    platform::ReloadSettings();
    LogTest::TearDown();
  }
  void MapDrive(bool mapped) {
    if (mapped) setenv("TARVO_DRIVE_E", (Box().Root() + "/E").c_str(), 1);
    else unsetenv("TARVO_DRIVE_E");
    platform::ReloadSettings();
  }
  void MapShare(bool mapped) {
    if (mapped) setenv("TARVO_UNC_ROOT", (Box().Root() + "/unc").c_str(), 1);
    else unsetenv("TARVO_UNC_ROOT");
    platform::ReloadSettings();
  }
  bool Finds(CVolumeManager& volumes, const std::wstring& path) {
    WIN32_FIND_DATAW data;
    platform::ScopedFindHandle found(volumes.FindFirstFile(path, &data));
    return found.IsValid();
  }
  bool Logged(const std::string& text) {
    for (const auto& line : LogTexts())
      if (line == text) return true;
    return false;
  }
};

TEST_F(VolumeManagerTest, RootsAreTheUpperCaseDrivePart) {
  struct Case {
    const wchar_t* path;
    const wchar_t* root;
  } cases[] = {
      {L"C:\\Data\\x.txt", L"C:\\"},
      {L"c:\\data\\y.txt", L"C:\\"},
      {L"e:", L"E:\\"},
      {L"\\\\srv\\Share\\d\\f.txt", L"\\\\SRV\\SHARE\\"},
      {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(CVolumeManager::GetVolumeRoot(c.path), c.root) << c.path;
}

TEST_F(VolumeManagerTest, FirstLookupRecordsTheVolumeAndDeviceEventsNeverTouchTheDisk) {
  CVolumeManager volumes;
  EXPECT_EQ(g_VolumeManager.load(), &volumes);
  EXPECT_EQ(&CVolumeManager::Instance(), &volumes);
  EXPECT_EQ(volumes.GetVolumeState(L"E:\\"), CVolumeManager::vs_unknown);
  SetLastError(1234);
  EXPECT_TRUE(volumes.IsOnline(L"e:\\docs\\a.txt", false));
  EXPECT_EQ(GetLastError(), 1234u) << "a test of the volume keeps the caller's last error";
  EXPECT_TRUE(Logged("(+) volumeManager reports E:\\ online"));
  EXPECT_FALSE(volumes.IsOnline(L"Q:\\x", false));
  EXPECT_TRUE(Logged("(+) volumeManager reports Q:\\ offline"));

  volumes.OnDriveRemoval(L'E');
  EXPECT_TRUE(Logged("(.) volumeManager reports E:\\ offline"));
  EXPECT_FALSE(Finds(volumes, L"E:\\docs\\a.txt"));
  EXPECT_FALSE(volumes.FileExists(L"E:\\docs\\a.txt"));
  // A verification would have found the mapped drive again: the state shows none ran.
  EXPECT_EQ(volumes.GetVolumeState(L"E:\\"), CVolumeManager::vs_offline);

  volumes.OnDriveArrival(L'E');
  EXPECT_TRUE(Finds(volumes, L"E:\\docs\\a.txt"));
  EXPECT_TRUE(volumes.FileExists(L"E:\\docs\\a.txt"));
}

TEST_F(VolumeManagerTest, FailedLookupNoticesALostVolumeAtOnce) {
  CVolumeManager volumes;
  EXPECT_FALSE(volumes.FileExists(L"E:\\docs\\missing.txt")) << "a miss on a present volume";
  EXPECT_EQ(volumes.GetVolumeState(L"E:\\"), CVolumeManager::vs_online);
  MapDrive(false);
  EXPECT_EQ(volumes.GetVolumeState(L"E:\\"), CVolumeManager::vs_online) << "nobody looked yet";
  EXPECT_FALSE(Finds(volumes, L"E:\\docs\\a.txt"));
  EXPECT_EQ(volumes.GetVolumeState(L"E:\\"), CVolumeManager::vs_offline);
  EXPECT_TRUE(Logged("(.) volumeManager reports E:\\ offline"));
  MapDrive(true);
  EXPECT_FALSE(Finds(volumes, L"E:\\docs\\a.txt")) << "known offline: failed without a look";
  volumes.Poll(1);  // a volume that is not online is checked in every pass
  EXPECT_TRUE(Finds(volumes, L"E:\\docs\\a.txt"));
}

TEST_F(VolumeManagerTest, LocalOnlineDrivesArePolledEveryThirdPassSharesInEveryPass) {
  CVolumeManager volumes;
  ASSERT_TRUE(volumes.IsOnline(L"E:\\docs", false));
  ASSERT_TRUE(volumes.IsOnline(L"\\\\srv\\share\\x", false));
  MapDrive(false);
  MapShare(false);
  volumes.Poll(1);
  EXPECT_EQ(volumes.GetVolumeState(L"E:\\"), CVolumeManager::vs_online);
  EXPECT_EQ(volumes.GetVolumeState(L"\\\\SRV\\SHARE\\"), CVolumeManager::vs_offline);
  volumes.Poll(2);
  EXPECT_EQ(volumes.GetVolumeState(L"E:\\"), CVolumeManager::vs_online);
  volumes.Poll(3);
  EXPECT_EQ(volumes.GetVolumeState(L"E:\\"), CVolumeManager::vs_offline);
  MapShare(true);
  volumes.Poll(4);
  EXPECT_EQ(volumes.GetVolumeState(L"\\\\SRV\\SHARE\\"), CVolumeManager::vs_online);
}

TEST_F(VolumeManagerTest, ThreadStartsAndStopsAndOnlyTheFirstManagerIsProcessWide) {
  auto first = std::make_unique<CVolumeManager>();
  {
    CVolumeManager second;
    EXPECT_EQ(g_VolumeManager.load(), first.get());
  }
  EXPECT_EQ(g_VolumeManager.load(), first.get());
  first->Start();
  first->OnShutdown();
  first.reset();
  EXPECT_EQ(g_VolumeManager.load(), nullptr);
  EXPECT_NE(&CVolumeManager::Instance(), nullptr) << "the standing manager serves a process without one";
}

}  // namespace
