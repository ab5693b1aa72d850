// The shadow-copy manager and its client against the service stand-in run as its own process: a file
// is read from the snapshot as it was when first asked for, and the snapshot goes with its file.
#include <gtest/gtest.h>

#include "UmbrahostProcess.h"
#include "UmbrakitTestSupport.h"
#include "VssTestSupport.h"
#include "storage/VssManager.h"
#include "storage/VssVolume.h"
#include "win_sync.h"

namespace tarvo::test {
namespace {

class VssEndToEndTest : public PipeTest {};

TEST_F(VssEndToEndTest, AFileChangedAfterTheSnapshotIsReadAsItWas) {
  WriteFileBytes("docs\\plan.txt", "at snapshot time");
  UmbrahostProcess service;
  ASSERT_TRUE(service.Serving());
  CVssManager manager(nullptr);
  const std::wstring file = L"C:\\docs\\plan.txt";
  manager.Acquire(file);
  CVssVolume* volume = manager.Locked_Find(file);  // the test is the only caller here
  ASSERT_NE(volume, nullptr);
  ASSERT_EQ(WaitForSingleObject(volume->GetConnectThreadHandle(), 30000), WAIT_OBJECT_0);
  ASSERT_EQ(manager.GetVolumeState(file), 2);

  std::wstring shadow;
  ASSERT_TRUE(manager.GetShadowPath(file, shadow));
  EXPECT_EQ(shadow.rfind(L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", 0), 0u);
  EXPECT_EQ(ReadThroughLayer(shadow), "at snapshot time");
  WriteFileBytes("docs\\plan.txt", "changed after the snapshot");
  EXPECT_EQ(ReadThroughLayer(shadow), "at snapshot time");
  EXPECT_EQ(ReadFileBytes("docs\\plan.txt"), "changed after the snapshot");

  manager.Maintain();  // the service still knows the snapshot: the connection stays
  manager.Release(file);
  EXPECT_EQ(manager.GetVolumeState(file), 0);
  EXPECT_EQ(ReadThroughLayer(shadow), "<missing>");  // released by the service
  manager.ReleaseAll();
  ShutdownShadowCopyService();
}

}  // namespace
}  // namespace tarvo::test
