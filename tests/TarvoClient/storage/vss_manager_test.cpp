// The shadow-copy manager against a scripted service over real pipes: connections shared per volume
// root, released with their last file, dropped once the service no longer knows their snapshot, and
// the Windows service "VSS" stopped only when the manager found it stopped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "Core/ServiceControl.h"
#include "Core/StringUtil.h"
#include "VssTestSupport.h"
#include "storage/VssManager.h"
#include "storage/VssVolume.h"
#include "win_sync.h"

namespace tarvo::test {
namespace {

const std::wstring kManagerServicePipe = L"Tarvo$UmbrahostTest";

// The push items the manager asks about: the paths in the set.
class PushItemSet : public IVssPushItems {
 public:
  bool HasPushItem(const std::wstring& path) override { return items.count(path) > 0; }
  std::set<std::wstring> items;
};

class VssManagerTest : public PipeTest {
 protected:
  // Waits until the connect of the file's volume has ended; its state then.
  int WaitConnected(CVssManager& manager, const std::wstring& file) {
    CVssVolume* volume = manager.Locked_Find(file);  // the test is the only caller here
    if (!volume) return 0;
    HANDLE thread = volume->GetConnectThreadHandle();
    if (thread) {
      EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    }
    return manager.GetVolumeState(file);
  }
  // Requests of the service that end with the suffix.
  static size_t CountEnding(const std::vector<std::string>& requests, const std::string& suffix) {
    size_t count = 0;
    for (const auto& request : requests)
      count += request.size() >= suffix.size() && request.compare(request.size() - suffix.size(), suffix.size(), suffix) == 0;
    return count;
  }
  PushItemSet m_items;
};

TEST_F(VssManagerTest, FilesOfOneVolumeShareAConnectionThatGoesWithTheLast) {
  WriteFileBytes("snap\\docs\\a.doc", "a");
  WriteFileBytes("snap\\docs\\b.doc", "b");
  ScriptedVssService service(kManagerServicePipe);
  ASSERT_TRUE(service.ready);
  service.SetStartEvent("OK|C:\\snap");
  CVssManager manager(&m_items, kManagerServicePipe);
  const std::wstring a = L"C:\\docs\\a.doc", b = L"C:\\docs\\b.doc";

  EXPECT_EQ(manager.GetVolumeState(a), 0);
  manager.Acquire(a);
  ASSERT_EQ(WaitConnected(manager, a), 2);
  EXPECT_EQ(manager.GetVolumeState(b), 2);  // the same connection
  std::wstring shadow;
  ASSERT_TRUE(manager.GetShadowPath(a, shadow));
  EXPECT_EQ(shadow, L"C:\\snap\\docs\\a.doc");
  ASSERT_TRUE(manager.GetShadowPath(b, shadow));
  EXPECT_EQ(shadow, L"C:\\snap\\docs\\b.doc");
  EXPECT_FALSE(manager.GetShadowPath(L"C:\\docs\\missing.doc", shadow));  // not in the snapshot

  manager.Release(a);
  EXPECT_EQ(manager.GetVolumeState(b), 2);
  EXPECT_TRUE(Logged("CVSSDUMP"));
  EXPECT_TRUE(Logged("VssVolume: C:\\ contains 1"));
  EXPECT_TRUE(Logged("    C:\\docs\\b.doc"));
  EXPECT_EQ(CountEnding(service.Requests(), "|Stop|C:\\snap"), 0u);
  manager.Release(b);
  EXPECT_EQ(manager.GetVolumeState(b), 0);
  EXPECT_EQ(CountEnding(service.Requests(), "|Stop|C:\\snap"), 1u);
  EXPECT_TRUE(Logged("VSS DisconnectingC:\\"));
  manager.ReleaseAll();
}

TEST_F(VssManagerTest, VolumeRootsAreComparedExactly) {
  ScriptedVssService service(kManagerServicePipe);
  ASSERT_TRUE(service.ready);
  service.SetStartEvent("OK|C:\\snap");
  CVssManager manager(&m_items, kManagerServicePipe);
  manager.Acquire(L"C:\\a.doc");
  EXPECT_EQ(manager.GetVolumeState(L"c:\\b.doc"), 0);
  manager.Acquire(L"c:\\b.doc");
  EXPECT_NE(manager.Locked_Find(L"C:\\a.doc"), manager.Locked_Find(L"c:\\b.doc"));
  EXPECT_EQ(WaitConnected(manager, L"C:\\a.doc"), 2);
  EXPECT_EQ(WaitConnected(manager, L"c:\\b.doc"), 2);
  manager.ReleaseAll();
  EXPECT_EQ(manager.GetVolumeState(L"C:\\a.doc"), 0);
  EXPECT_EQ(CountEnding(service.Requests(), "|Stop|C:\\snap"), 2u);
}

TEST_F(VssManagerTest, AConnectionTheServiceNoLongerKnowsGoesAtTheNextPass) {
  WriteFileBytes("snap\\a.doc", "a");
  ScriptedVssService service(kManagerServicePipe);
  ASSERT_TRUE(service.ready);
  service.SetStartEvent("OK|C:\\snap");
  service.SetVerifyEvent("UNKNOWN_VOLUME");
  CVssManager manager(&m_items, kManagerServicePipe);
  manager.Acquire(L"C:\\a.doc");
  ASSERT_EQ(WaitConnected(manager, L"C:\\a.doc"), 2);
  std::wstring shadow;
  ASSERT_TRUE(manager.GetShadowPath(L"C:\\a.doc", shadow));
  m_items.items.insert(L"C:\\a.doc");  // still needed: only the service's answer removes it

  manager.Maintain();  // asks "Verify"; the answer takes effect at the next pass
  EXPECT_EQ(manager.GetVolumeState(L"C:\\a.doc"), 2);
  std::string id = service.Requests().front().substr(0, service.Requests().front().find('|'));
  ASSERT_TRUE(VssEventsHandled(_S2W(id)));
  manager.Maintain();
  EXPECT_EQ(manager.GetVolumeState(L"C:\\a.doc"), 0);
  EXPECT_EQ(service.Requests().back(), "|Stop");  // the unknown volume took the id and the root
}

TEST_F(VssManagerTest, AFailedConnectionStaysFailedUntilReleaseAll) {
  CVssManager manager(&m_items, kManagerServicePipe);  // no service
  manager.Release(L"C:\\a.doc");                         // nothing held, no connection: no dump
  EXPECT_FALSE(Logged("CVSSDUMP"));
  std::wstring shadow;
  EXPECT_FALSE(manager.GetShadowPath(L"C:\\a.doc", shadow));
  EXPECT_TRUE(Logged("Check Failed: \"FALSE\""));
  manager.Acquire(L"C:\\a.doc");
  EXPECT_EQ(WaitConnected(manager, L"C:\\a.doc"), 3);
  manager.Maintain();
  EXPECT_EQ(manager.GetVolumeState(L"C:\\a.doc"), 3);  // not retried, not dropped
  EXPECT_FALSE(manager.GetShadowPath(L"C:\\a.doc", shadow));
  manager.ReleaseAll();
  EXPECT_EQ(manager.GetVolumeState(L"C:\\a.doc"), 0);
}

TEST_F(VssManagerTest, ReleaseAllEndsAConnectStillWaitingForTheService) {
  ScriptedVssService service(kManagerServicePipe);  // takes "Start" and never answers
  ASSERT_TRUE(service.ready);
  CVssManager manager(&m_items, kManagerServicePipe);
  manager.Acquire(L"C:\\a.doc");
  EXPECT_EQ(manager.GetVolumeState(L"C:\\a.doc"), 1);
  manager.ReleaseAll();  // would wait 120 s for the service without the wake-up
  EXPECT_EQ(manager.GetVolumeState(L"C:\\a.doc"), 0);
}

TEST_F(VssManagerTest, VssIsStoppedOnlyWhenTheManagerFoundItStopped) {
  if (geteuid() != 0) GTEST_SKIP() << "starting services needs elevation";
  WriteFileBytes("snap\\a.doc", "a");
  for (bool runningAtFirst : {false, true}) {
    SCOPED_TRACE(runningAtFirst ? "running at first" : "stopped at first");
    StopNamedService(L"VSS");
    if (runningAtFirst) StartVolumeShadowCopyService();
    ScriptedVssService service(kManagerServicePipe);
    ASSERT_TRUE(service.ready);
    service.SetStartEvent("OK|C:\\snap");
    CVssManager manager(&m_items, kManagerServicePipe);
    StartVolumeShadowCopyService();
    ASSERT_TRUE(IsServiceRunning(L"VSS"));

    manager.Maintain();  // no files before: nothing to stop
    EXPECT_TRUE(IsServiceRunning(L"VSS"));
    manager.Acquire(L"C:\\a.doc");
    ASSERT_EQ(WaitConnected(manager, L"C:\\a.doc"), 2);
    std::wstring shadow;
    ASSERT_TRUE(manager.GetShadowPath(L"C:\\a.doc", shadow));
    manager.Maintain();  // no push item for the file: released, and with it the last file
    EXPECT_EQ(manager.GetVolumeState(L"C:\\a.doc"), 0);
    EXPECT_EQ(IsServiceRunning(L"VSS"), runningAtFirst);
    manager.ReleaseAll();
  }
}

}  // namespace
}  // namespace tarvo::test
