// The share storage's worker thread "ShareStorageThread": started with its engine it loads the file
// database, waits for the scans of the loaded shares and merges them; a confirmed document reaches
// the database; Enable stops and starts it again.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Inotifywait.h"
#include "ShareStorageTestSupport.h"
#include "config/FeatureManager.h"

namespace tarvo::test {
namespace {

class ShareStorageThreadTest : public ShareStorageTest {
 protected:
  void SetUp() override {
    ShareStorageTest::SetUp();
    SetFeatureManager(&m_features);  // without a configuration every switch has its default: 'B' on
    StartQueue();
    WriteDoc("a.txt", "alpha");
    WriteDoc("Sub/b.txt", "bravo");
    WriteFile(DatabasePath(),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<desktop operation=\"init\" sequence=\"3\" version=\"1\" protocol=\"418\">"
              "<share name=\"Docs\" path=\"C:\\Docs\" type=\"folder\" offline=\"0\" volumeID=\"\">"
              "<entry name=\"Docs\" date=\"1\" type=\"folder\" store=\"N\">"
              "<entry name=\"a.txt\" date=\"1\" size=\"5\" store=\"N\"></entry>"
              "</entry></share></desktop>");
  }
  void TearDown() override {
    engine->OnShutdown();
    SetFeatureManager(nullptr);
    ShareStorageTest::TearDown();
  }
  // Waits (10 s at most) until the watch reports a file of that name moved into its folder, as the
  // database's writer puts a finished file in place.
  static bool WaitMovedInto(InotifywaitProcess& watch, const std::string& name) {
    std::promise<bool> seen;
    std::future<bool> result = seen.get_future();
    std::thread reader([&] {
      std::string line;
      bool found = false;
      while (!found && watch.ReadLine(line))
        found = line.rfind("MOVED_TO ", 0) == 0 && line.size() > name.size() &&
                line.compare(line.size() - name.size() - 1, std::string::npos, "/" + name) == 0;
      seen.set_value(found);
    });
    bool found = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready && result.get();
    if (!found) watch.Stop();  // ends the reader's wait
    reader.join();
    return found;
  }
  bool HasNode(const std::wstring& path) {
    CSLockGuard guard(*engine);
    Storage* storage = engine->FindStorage(L"C:\\Docs");
    return storage && storage->FindNode(path, FIND_ACTIVE);
  }

 private:
  CFeatureManager m_features{nullptr};
};

TEST_F(ShareStorageThreadTest, TheWorkerMergesTheScansOfTheLoadedSharesAndSavesAConfirmedState) {
  engine->Start();
  ASSERT_TRUE(engine->WaitInitCompleted(10000));
  EXPECT_TRUE(engine->IsThreadRunning());
  EXPECT_EQ(engine->GetShareInfoSequence(), L"3");
  EXPECT_TRUE(HasNode(L"C:\\Docs\\Sub\\b.txt"));  // found by the scan, not in the database
  EXPECT_TRUE(Logged("Loading data from "));
  EXPECT_TRUE(Logged("Watching: C:\\Docs"));

  // A confirmed document is written within a pass or two (at least one every 5 s).
  std::string database = PosixOf(DatabasePath());
  InotifywaitProcess watch(database.substr(0, database.rfind('/')), "moved_to");
  ASSERT_TRUE(watch.Ready());
  engine->EndSyncOK(L"5");
  ASSERT_TRUE(WaitMovedInto(watch, database.substr(database.rfind('/') + 1)));
  engine->OnShutdown();
  EXPECT_FALSE(engine->IsThreadRunning());
  EXPECT_TRUE(Logged("Stopped Watching: C:\\Docs"));
  std::string bytes = FileBytes(DatabasePath());
  EXPECT_NE(bytes.find("sequence=\"5\""), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("name=\"b.txt\""), std::string::npos) << bytes;
  EXPECT_TRUE(WellFormed(DatabasePath()));
  EXPECT_EQ(engine->GetStorages().size(), 0u);

  // Enabled again, the worker starts from the database it wrote.
  engine->Enable(true);
  EXPECT_TRUE(engine->IsThreadRunning());
  ASSERT_TRUE(engine->WaitInitCompleted(10000));
  EXPECT_EQ(engine->GetShareInfoSequence(), L"5");
  engine->Enable(false);
  EXPECT_FALSE(engine->IsThreadRunning());
}

}  // namespace
}  // namespace tarvo::test
