// The library as the host meets it: the shared object opened by its absolute path, its one export
// looked up by name, and the interface object driven with a recording host callback.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "RecordingCallback.h"
#include "Sandbox.h"

namespace tarvo::sync {
namespace {

using test::RecordingCallback;
using GetMainInterfaceFunction = IAmbisync* (*)();

class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    module = dlopen(AMBISYNC_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    getMainInterface = reinterpret_cast<GetMainInterfaceFunction>(dlsym(module, "GetMainInterface"));
    ASSERT_NE(getMainInterface, nullptr);
    settings.pCallback = &host;
    settings.configFolder = "C:\\ProgramData\\Tarvo";
    settings.clientId = "client-1";
    settings.userName = "ann@example.com";
    settings.projectFolder = "C:\\Projects";
    settings.cacheFolderName = ".cache";
    settings.trashFolderName = ".trash";
  }
  void TearDown() override {
    if (module) dlclose(module);
  }

  // Initialised and started.
  IAmbisync* Started() {
    IAmbisync* library = getMainInterface();
    library->Initialize(&settings);
    EXPECT_TRUE(library->Start());
    return library;
  }
  static void Finish(IAmbisync* library) {
    library->Stop();
    library->Release();
  }

  void* module = nullptr;
  GetMainInterfaceFunction getMainInterface = nullptr;
  RecordingCallback host;
  SAmbisyncSettings settings;
};

TEST_F(LoadedLibrary, OneObjectUntilReleaseAndNothingHappensBeforeInitialize) {
  IAmbisync* library = getMainInterface();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(getMainInterface(), library);
  // Before Initialize nothing reaches the host, and Stop returns at once.
  library->IncomingMessage(3, 1, 0, nullptr);
  library->SetConnected(true);
  library->Stop();
  EXPECT_TRUE(host.Calls().empty());
  library->Release();

  // After Release a fresh object: it starts uninitialised again.
  IAmbisync* next = getMainInterface();
  next->IncomingMessage(3, 2, 0, nullptr);
  EXPECT_TRUE(host.Calls().empty());
  next->Initialize(&settings);
  ASSERT_FALSE(host.Calls().empty());
  EXPECT_EQ(host.Calls().front(), "info AmbisyncMain::Initialize");
  next->Release();
}

TEST_F(LoadedLibrary, StartsAndStopsTheEngineThreadAndStopTwiceIsHarmless) {
  IAmbisync* library = Started();
  EXPECT_TRUE(library->Start());  // already started: nothing more starts
  EXPECT_EQ(host.Calls("info Sync core init").size(), 1u);
  library->Stop();
  library->Stop();
  EXPECT_EQ(host.Calls("info Sync core halted").size(), 1u);
  // Queued after Stop: never runs, and Release drops it.
  library->IncomingMessage(3, 5, 0, nullptr);
  library->Release();
  EXPECT_TRUE(host.Calls("SendReply").empty());
}

TEST_F(LoadedLibrary, UnhandledKindsAreTracedAndDropped) {
  IAmbisync* library = Started();
  for (int32_t kind : {15, 16, 17, 0, 23}) library->IncomingMessage(kind, 100 + kind, 0, nullptr);
  // A handled kind behind them: once it is answered, everything before it has run.
  library->IncomingMessage(3, 99, 0, nullptr);
  ASSERT_TRUE(host.WaitFor("SendReply 4 99 [RESOURCE_UNAVAILABLE]"));
  EXPECT_EQ(host.Calls("trace"),
            (std::vector<std::string>{"trace Sync IncomingMessage: 15", "trace unhandled response message!!!",
                                      "trace Sync IncomingMessage: 16", "trace unhandled response message!!!",
                                      "trace Sync IncomingMessage: 17", "trace unhandled response message!!!",
                                      "trace Sync IncomingMessage: 0", "trace unhandled response message!!!",
                                      "trace Sync IncomingMessage: 23", "trace unhandled response message!!!",
                                      "trace Sync IncomingMessage: 3"}));
  EXPECT_EQ(host.Calls("SendReply"), std::vector<std::string>{"SendReply 4 99 [RESOURCE_UNAVAILABLE]"});
  Finish(library);
}

TEST_F(LoadedLibrary, AStoppedEngineAnswersServerRequestsAsTheServerExpects) {
  IAmbisync* library = Started();
  ParameterMap parameters = {{"fileid", "7"}};
  // Requests get the error reply, notifications an empty acknowledgement, a permissions update nothing.
  for (int32_t kind : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 18, 19, 20, 21, 22}) {
    library->IncomingMessage(kind, static_cast<uint32_t>(kind), 0, &parameters);
  }
  library->RequestInit(30, 0, &parameters);
  library->RequestProjectList(31, 0, &parameters);
  ASSERT_TRUE(host.WaitFor("SendReply 32 31 []"));
  std::vector<std::string> expected;
  for (int kind : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11}) expected.push_back("SendReply 4 " + std::to_string(kind) + " [RESOURCE_UNAVAILABLE]");
  for (int kind : {12, 13, 14}) expected.push_back("SendReply 32 " + std::to_string(kind) + " []");
  for (int kind : {18, 19, 20, 21, 30}) expected.push_back("SendReply 4 " + std::to_string(kind) + " [RESOURCE_UNAVAILABLE]");
  expected.push_back("SendReply 32 31 []");
  EXPECT_EQ(host.Calls("SendReply"), expected);
  EXPECT_EQ(host.Calls("critical Sync error: RESOURCE_UNAVAILABLE").size(), 15u);
  Finish(library);
}

TEST_F(LoadedLibrary, ADownloadRequestReturnsOnlyWhenTheEngineHasRunIt) {
  IAmbisync* library = Started();
  ParameterMap parameters = {{"fileid", "7"}, {"md5", "x"}};
  library->IncomingMessage(6, 77, 0, &parameters);
  // Recorded before the call returned: no wait needed.
  EXPECT_EQ(host.Calls("SendReply"), std::vector<std::string>{"SendReply 4 77 [RESOURCE_UNAVAILABLE]"});
  // The stopped engine registers no download, so the host is not asked to fetch anything.
  EXPECT_TRUE(host.Calls("RequestDownloadFile").empty());
  Finish(library);
}

TEST_F(LoadedLibrary, APathQueryForAnUnknownFileIdLeavesAnEmptyText) {
  IAmbisync* library = Started();
  char buffer[16] = "previous";
  library->GetPathForFileId("f-1", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  library->GetPathForFileId("f-1", nullptr, 0);  // nowhere to write: nothing happens
  Finish(library);
}

TEST_F(LoadedLibrary, TracesOfTheTransferResults) {
  IAmbisync* library = Started();
  const char reply[] = {'o', 'k', '\0', 'x', 'y', 'z'};  // the trace shows exactly the 2 bytes given
  library->HandleResponse(167, 0x500000009ull, reply, 2);
  library->FileCacheCompleted(true, 5, "C:\\c", "1", "2", "m", "s");
  library->FileCacheCompleted(false, 6, "C:\\c", "1", "2", "m", "s");
  library->DownloadFinished(8, -1, nullptr);
  library->UploadFinished(9, 0, nullptr);
  library->UploadAborted(10);
  library->OperationInterrupted(11);
  library->SyncRequestFinished(12, 0, 0, "sig");
  EXPECT_EQ(host.Calls("trace"),
            (std::vector<std::string>{"trace Sync HandleResponse 21474836489  ok", "trace CacheCompleted 1 rid=5",
                                      "trace CacheCompleted 0 rid=6", "trace Download Finished  rid=8  -1",
                                      "trace Sync upload finished 9", "trace Sync upload aborted 10",
                                      "trace Sync operation interrupted 11", "trace SyncRequest finished 12"}));
  Finish(library);
}

TEST_F(LoadedLibrary, SystemFoldersFollowTheProjectFolder) {
  IAmbisync* library = Started();
  EXPECT_TRUE(library->IsSystemFolderPath("C:\\Other", "C:\\Projects\\.cache\\x"));
  EXPECT_TRUE(library->IsSystemFolderPath("C:\\Projects\\.trash", ""));
  EXPECT_FALSE(library->IsSystemFolderPath("C:\\Projects\\.cachet", "C:\\Projects\\a"));
  library->SetProjectFolder("D:\\Work");
  EXPECT_TRUE(library->IsSystemFolderPath("D:\\Work\\.cache", ""));
  EXPECT_FALSE(library->IsSystemFolderPath("C:\\Projects\\.cache", ""));
  // No watcher yet: the host's file events are dropped without a trace.
  library->ItemCreated("D:\\Work\\a");
  library->PathChanged();
  EXPECT_TRUE(host.Calls("info Watcher").empty());
  Finish(library);
}

// The engine started on a configuration folder of a fresh sandbox.
class StartedEngine : public LoadedLibrary {
 protected:
  void SetUp() override {
    box = std::make_unique<::tarvo::test::Sandbox>();
    std::filesystem::create_directories(box->Posix("Config"));
    LoadedLibrary::SetUp();
    settings.configFolder = "C:\\Config";
  }
  void TearDown() override {
    LoadedLibrary::TearDown();
    box.reset();
  }
  std::unique_ptr<::tarvo::test::Sandbox> box;
};

TEST_F(StartedEngine, TheHostHearsTheStartAndTheErrorsInItsOwnNumbering) {
  IAmbisync* library = Started();
  ASSERT_TRUE(host.WaitFor("NotifySyncEngineStatus 0"));
  EXPECT_EQ(host.Calls("Watch"), std::vector<std::string>{"Watch C:\\Projects"});
  EXPECT_TRUE(std::filesystem::is_regular_file(box->Posix("Config\\sync_client-1.db")));
  // Running, a request goes to its handler: a create-folder request without parameters is refused.
  library->IncomingMessage(3, 41, 0, nullptr);
  EXPECT_TRUE(host.WaitFor("SendReply 4 41 [INVALID_PARAMETER]"));
  Finish(library);

  // Another client's first start, on a folder that cannot be made: the engine's error 5 reaches the
  // host as 3.
  std::ofstream(box->Posix("Blocked")) << "x";
  settings.clientId = "client-2";
  settings.projectFolder = "C:\\Blocked\\Projects";
  library = Started();
  EXPECT_TRUE(host.WaitFor("NotifySyncEngineStatus 3"));
  Finish(library);
}

}  // namespace
}  // namespace tarvo::sync
