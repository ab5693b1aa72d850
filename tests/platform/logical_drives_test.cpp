// GetLogicalDriveStringsW over the drive mapping: the listed drives' roots, the length asked for when
// the buffer is short, and the default Z: that serves only the reverse mapping left out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "platform_settings.h"
#include "windows.h"

namespace {

class LogicalDrives : public tarvo::test::SandboxTest {
 protected:
  void TearDown() override {
    unsetenv("TARVO_DRIVE_D");
    unsetenv("TARVO_DRIVE_Q");
    platform::ReloadSettings();
    SandboxTest::TearDown();
  }
};

TEST_F(LogicalDrives, RootsOfTheMappedDrivesAndTheLengthNeeded) {
  std::filesystem::create_directories(Box().Root() + "/D");
  std::filesystem::create_directories(Box().Root() + "/Q");
  setenv("TARVO_DRIVE_D", (Box().Root() + "/D").c_str(), 1);
  setenv("TARVO_DRIVE_Q", (Box().Root() + "/Q;type=removable").c_str(), 1);
  platform::ReloadSettings();
  const std::wstring expected(L"C:\\\0D:\\\0Q:\\\0", 12);
  EXPECT_EQ(GetLogicalDriveStringsW(0, nullptr), 13u) << "the size to give, with the final terminator";
  std::vector<wchar_t> tight(12, L'#');
  EXPECT_EQ(GetLogicalDriveStringsW(12, tight.data()), 13u);
  EXPECT_EQ(tight[0], L'#') << "nothing written into a short buffer";
  std::vector<wchar_t> buffer(13, L'#');
  ASSERT_EQ(GetLogicalDriveStringsW(13, buffer.data()), 12u);
  EXPECT_EQ(std::wstring(buffer.data(), 12), expected);
  EXPECT_EQ(buffer[12], L'\0');
}

}  // namespace
