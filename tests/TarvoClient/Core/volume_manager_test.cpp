// The volume manager's online test: a drive letter is online when it is mapped, a share when its root
// folder is there; the test never changes the caller's last error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Core/VolumeManager.h"
#include "Sandbox.h"
#include "platform_settings.h"

namespace {

class VolumeManagerTest : public tarvo::test::SandboxTest {
 protected:
  void TearDown() override {
    unsetenv("TARVO_UNC_ROOT");
    platform::ReloadSettings();
    SandboxTest::TearDown();
  }
};

TEST_F(VolumeManagerTest, DrivesAndSharesAreOnlineWhileTheirRootIsThere) {
  std::filesystem::create_directories(Box().Root() + "/unc/srv/share");
  setenv("TARVO_UNC_ROOT", (Box().Root() + "/unc").c_str(), 1);
  platform::ReloadSettings();
  struct Case {
    const wchar_t* path;
    bool online;
  } cases[] = {
      {L"C:\\missing\\*.*", true},
      {L"Q:\\x", false},
      {L"\\\\srv\\share\\missing\\file.txt", true},
      {L"\\\\SRV\\Share", true},
      {L"\\\\?\\UNC\\srv\\share\\x", true},
      {L"\\\\?\\C:\\x", true},
      {L"\\\\srv\\gone\\x", false},
      {L"relative\\x", false},
  };
  CVolumeManager& volumes = CVolumeManager::Instance();
  for (const Case& c : cases) {
    SetLastError(1234);
    EXPECT_EQ(volumes.IsVolumeOnline(c.path), c.online) << std::wstring(c.path).size();
    EXPECT_EQ(GetLastError(), 1234u);
  }
  unsetenv("TARVO_UNC_ROOT");
  platform::ReloadSettings();
  EXPECT_FALSE(volumes.IsVolumeOnline(L"\\\\srv\\share\\x")) << "no share root configured";
  WIN32_FIND_DATAW data;
  EXPECT_EQ(volumes.FindFirstFile(L"\\\\srv\\share\\*", &data), INVALID_HANDLE_VALUE);
}

}  // namespace
