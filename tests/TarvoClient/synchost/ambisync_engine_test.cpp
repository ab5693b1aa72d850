// The sync-engine host as the service drives it: loading the real library and two broken stand-ins by
// absolute path, the start-up wait on the library's start status (on a test clock), the callbacks'
// notifications, the project-file test, event forwarding and the push-answer parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <functional>
#include <thread>

#include "../Core/LogTestSupport.h"
#include "../scoreboard/ScoreboardTestSupport.h"
#include "Core/FileTools.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "config/ClientConfiguration.h"
#include "config/DesktopIntegrationServices.h"
#include "config/ModulePathForTests.h"
#include "config/ShortcutManager.h"
#include "config/TarvoClientSettings.h"
#include "shlobj.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerOutlet.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "protocol/TransferOwners.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "RecordingEngine.h"
#include "WaitUntil.h"
#include "synchost/AmbisyncEngine.h"

namespace tarvo::test {
namespace {

// The host with the test's library file, feature switch, start-up wait and clock.
class TestHost : public CAmbisyncEngine {
 public:
  std::wstring library;
  bool enabled = true;
  // Called by the start-up wait with its bound; returns whether the status came in time.
  std::function<bool(DWORD)> wait;
  int64_t now = 1000000;

 protected:
  std::wstring LibraryPath() override { return library; }
  bool IsSyncEnabled() override { return enabled; }
  bool WaitForStartStatus(DWORD milliseconds) override {
    return wait ? wait(milliseconds) : CAmbisyncEngine::WaitForStartStatus(milliseconds);
  }
  int64_t NowSeconds() override { return now; }
};

class SyncHostTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    m_board = std::make_unique<CTarvoScoreboard>("service");
    m_board->Subscribe(&recorder);
    m_board->Start();
    SetServiceScoreboard(m_board.get());
  }
  void TearDown() override {
    host.reset();
    SetServiceScoreboard(nullptr);
    m_board->Unsubscribe(&recorder);
    m_board->Stop();
    m_board.reset();
    LogTest::TearDown();
  }
  // Copies the library file into the sandbox's "bin" folder under the agent's name and points the host
  // at it by its absolute Windows path.
  void UseLibrary(const char* built) {
    std::filesystem::create_directories(Posix("bin"));
    std::filesystem::copy_file(built, Posix("bin/Ambisync.dll"), std::filesystem::copy_options::overwrite_existing);
    host->library = Win(L"bin\\Ambisync.dll");
  }
  std::vector<std::string> TextsWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& text : LogTexts())
      if (text.find(part) != std::string::npos) found.push_back(text);
    return found;
  }
  std::vector<std::wstring> Names() {
    EXPECT_TRUE(recorder.Sync(*m_board));
    std::vector<std::wstring> names;
    for (const std::wstring& name : recorder.NotificationNames())
      if (name != L"time.agent.started") names.push_back(name);
    return names;
  }
  // The parameters of the first notification of that name.
  CScoreboardParameterList Params(const std::wstring& name) {
    EXPECT_TRUE(recorder.Sync(*m_board));
    CScoreboardParameterList list;
    for (const CScoreboardNotification& envelope : recorder.Notifications())
      if (envelope.GetName() == name && envelope.GetObject(list)) break;
    return list;
  }

  ScoreRecorder recorder;
  std::unique_ptr<TestHost> host = std::make_unique<TestHost>();
  std::unique_ptr<CTarvoScoreboard> m_board;
};

TEST_F(SyncHostTest, TheOneHostIsReachableWhileItLives) {
  EXPECT_EQ(g_pAmbisyncEngine(), host.get());
  host.reset();
  EXPECT_EQ(g_pAmbisyncEngine(), nullptr);
}

struct SLoadCase {
  const char* file;  // null: no file at all
  const char* box;   // the message box text, or null for the load-error notification
  const char* line;
};

TEST_F(SyncHostTest, LoadFailuresTellTheUserAndLeaveNothingLoaded) {
  const SLoadCase cases[] = {
      {nullptr, nullptr, "Engine Load(Ambisync.dll) Failed"},
      {NOEXPORT_MODULE_PATH, "Failed to find sync engine adapter", "Engine Load(Ambisync.dll) Failed -- unable to find interface"},
      {NULLEXPORT_MODULE_PATH, "Failed to create sync engine adapter",
       "Engine Load(Ambisync.dll) Failed -- unable to create interface"},
  };
  for (const SLoadCase& c : cases) {
    SCOPED_TRACE(c.line);
    host = std::make_unique<TestHost>();
    std::filesystem::remove(Posix("bin/Ambisync.dll"));
    if (c.file)
      UseLibrary(c.file);
    else
      host->library = Win(L"bin\\Ambisync.dll");
    recorder.Clear();
    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_FALSE(host->AttachEngine());
    EXPECT_FALSE(host->IsAttached());
    EXPECT_EQ(TextsWith(c.line).size(), 2u);
    if (c.box == nullptr) {
      EXPECT_EQ(Names(), (std::vector<std::wstring>{L"ShowSyncLoadError", L"ShowSyncLoadError"}));
    } else {
      EXPECT_EQ(Params(L"show.message.box").GetString(L"msg"), _S2W(c.box));
      EXPECT_EQ(Params(L"show.message.box").GetInt(L"type", 0), 1);
    }
  }
  // A second try after a failed one passes its checks: nothing stayed loaded.
  EXPECT_TRUE(TextsWith("Check Failed").empty());
}

TEST_F(SyncHostTest, TheRealLibraryAttachesOnceAndDetachesReleasingItsObject) {
  UseLibrary(AMBISYNC_MODULE_PATH);
  ASSERT_TRUE(host->AttachEngine());
  EXPECT_TRUE(host->AttachEngine());
  EXPECT_EQ(TextsWith("ATTACH ENGINE -- already got one!").size(), 1u);
  EXPECT_EQ(TextsWith("Ambisync Engine Created.").size(), 1u);
  EXPECT_TRUE(host->DetachEngine());
  EXPECT_FALSE(host->IsAttached());
  EXPECT_EQ(TextsWith("Detaching engine").size(), 1u);
  // A library path that is not absolute is never searched for: the program's folder holds no library.
  EXPECT_TRUE(TextsWith("Check Failed").empty());
}

// The library's own path: in the program's folder, one separator before its name (a doubled one names
// no file, and the program never loads it).
TEST_F(SyncHostTest, TheLibraryIsLookedForInTheProgramsFolder) {
  struct ProgramFolderHost : CAmbisyncEngine {
    std::wstring Path() { return CAmbisyncEngine::LibraryPath(); }
  } defaultHost;
  const std::wstring path = defaultHost.Path();
  EXPECT_EQ(path, GetModuleFolder() + L"Ambisync.dll");
  EXPECT_EQ(path.find(L"\\\\", 1), std::wstring::npos) << _W2S(path);
}

TEST_F(SyncHostTest, StartAndStopWithTheRealLibraryAndASecondStopOnlyLogs) {
  UseLibrary(AMBISYNC_MODULE_PATH);
  host->enabled = false;
  host->StartEngine(Win(L"Projects"));
  EXPECT_FALSE(host->IsAttached());
  host->OnCommConnected();
  EXPECT_EQ(TextsWith("Sync engine not enabled").size(), 1u);
  host->enabled = true;
  std::filesystem::create_directories(Posix("Projects"));
  // Once the library runs, the desktop integration is asked for the projects folder's batch load.
  struct RecordingLoads : IDesktopStatusRefresh {
    void RequestStatusRefresh(const std::string&) override {}
    bool RequestFolderLoad(const std::string& folder) override {
      folders.push_back(folder);
      return true;
    }
    std::vector<std::string> folders;
  } desktop;
  IDesktopStatusRefresh* previous = SetDesktopStatusRefresh(&desktop);
  host->StartEngine(Win(L"Projects"));
  SetDesktopStatusRefresh(previous);
  ASSERT_TRUE(host->IsAttached());
  EXPECT_EQ(desktop.folders, std::vector<std::string>{_W2S(Win(L"Projects"))});
  // While the library runs the host hears of the sync uploads' failures; after the stop it does not.
  ReportTransferError(MFLAG_SYNC_NOTIFY, L"C:\\Projects\\a.txt", L"gone");
  EXPECT_EQ(TextsWith("NotifyFileError gone C:\\Projects\\a.txt").size(), 1u);
  EXPECT_EQ(ProjectFileEvents(), host.get());  // the share storage's file events come here first
  host->StopEngine();
  EXPECT_EQ(ProjectFileEvents(), nullptr);
  EXPECT_FALSE(host->IsAttached());
  ReportTransferError(MFLAG_SYNC_NOTIFY, L"C:\\Projects\\a.txt", L"gone");
  EXPECT_EQ(TextsWith("NotifyFileError gone").size(), 1u);
  host->StopEngine();
  EXPECT_EQ(TextsWith("STOP! -- Detaching engine").size(), 2u);
  EXPECT_EQ(TextsWith("Detaching engine").size(), 3u);  // the two stops and one release
}

TEST_F(SyncHostTest, AStartStatusWithinTheWaitPostsNewMpfOneLaterDoesNot) {
  struct SCase {
    DWORD arrives;
    bool newMpf;
  };
  for (const SCase c : {SCase{5001, false}, SCase{4999, true}}) {
    SCOPED_TRACE(c.arrives);
    host = std::make_unique<TestHost>();
    RecordingEngine engine;
    host->UseEngineForTests(&engine, Win(L"Projects"));
    ASSERT_TRUE(recorder.Sync(*m_board));  // what the last round posted has been delivered
    recorder.Clear();
    DWORD bound = 0;
    // The test clock: the status arrives at c.arrives ms; the wait sees it only when that is in time.
    host->wait = [&](DWORD milliseconds) {
      bound = milliseconds;
      if (c.arrives <= milliseconds) host->NotifySyncEngineStatus(SSyncEngineStatus{0, {}});
      return c.arrives <= milliseconds;
    };
    host->OnCommConnected();
    if (c.arrives > bound) host->NotifySyncEngineStatus(SSyncEngineStatus{0, {}});  // too late
    EXPECT_EQ(bound, 5000u);
    std::vector<std::wstring> names = Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), L"sync_new_mpf"), c.newMpf ? 1 : 0);
    EXPECT_EQ(host->IsCommConnected(), c.newMpf);
    EXPECT_EQ(engine.calls.back(), c.newMpf ? "RequestLockedItems" : "SetConnected 1");
    // A second connection after a reconnect finds the status and does not wait for another.
    host->OnCommDisconnected();
    host->wait = [&](DWORD) { return true; };
    host->OnCommConnected();
    EXPECT_TRUE(host->IsCommConnected());
    host->UseEngineForTests(nullptr, Win(L"Projects"));
  }
  EXPECT_EQ(TextsWith("Sending deferred locks").size(), 4u);
}

TEST_F(SyncHostTest, EngineStatusReportsAStateChangeOnlyAfterAnotherStatus) {
  for (int32_t status : {0, 0, 5, 0}) host->NotifySyncEngineStatus(SSyncEngineStatus{status, {}});
  ASSERT_TRUE(recorder.Sync(*m_board));
  std::vector<std::wstring> seen;
  for (const CScoreboardNotification& envelope : recorder.Notifications()) {
    CScoreboardParameterList list;
    if (envelope.GetName() != L"notify.sync.error_state" || !envelope.GetObject(list)) continue;
    seen.push_back(list.GetString(L"code") + L"/" + list.GetString(L"stateChange"));
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].substr(0, 2), L"0/");
  std::vector<bool> changes;
  for (const std::wstring& s : seen) changes.push_back(s.back() == L'1' || s.substr(s.find(L'/') + 1) == L"true");
  EXPECT_EQ(changes, (std::vector<bool>{false, false, true, true}));
}

// What the program installs as the shell manager's desktop.ini writer, recorded.
std::vector<std::wstring> g_iniWrites;
int RecordIniWrite(const std::wstring& folder, const std::wstring& icon) {
  g_iniWrites.push_back(folder + L"|" + icon);
  return 0;
}

TEST_F(SyncHostTest, AGoodStatusMakesTheProjectsFolderShortcutsAndItsDesktopIni) {
  CClientConfiguration settings;
  settings.SetProjectsFolderPath(Win(L"Projects\\"));
  SetServiceSettings(&settings);
  SetModulePathForTests(Win(L"Program\\Harrowmere.exe"));
  ProjectsFolderIniWriter previous = SetProjectsFolderIniWriter(&RecordIniWrite);
  g_iniWrites.clear();
  std::wstring desktop, links;
  ASSERT_TRUE(GetShortcutFolder(ShortcutLocation::Desktop, desktop));
  ASSERT_TRUE(GetShortcutFolder(ShortcutLocation::Links, links));
  SHCreateDirectoryExW(nullptr, desktop.c_str(), nullptr);
  SHCreateDirectoryExW(nullptr, links.c_str(), nullptr);

  host->NotifySyncEngineStatus(SSyncEngineStatus{5, {}});
  EXPECT_TRUE(g_iniWrites.empty());
  host->NotifySyncEngineStatus(SSyncEngineStatus{0, {}});
  EXPECT_EQ(g_iniWrites, std::vector<std::wstring>{Win(L"Projects") + L"|" + Win(L"Program\\res\\ProjectFolderXP.ico")});
  for (const std::wstring& folder : {desktop, links}) {
    const std::wstring file = folder + L"\\" + ProjectsShortcutName() + L".lnk";
    EXPECT_NE(ReadFileBytes(_W2S(file.substr(3))).find("X-Windows-Path=" + _W2S(ReplaceAll(Win(L"Projects"), L"\\", L"\\\\")) + "\n"),
              std::string::npos) << _W2S(file);
  }
  EXPECT_TRUE(IsShortcutRecorded(settings, ProjectsShortcutName()));

  SetProjectsFolderIniWriter(previous);
  SetModulePathForTests(L"");
  SetServiceSettings(nullptr);
}

TEST_F(SyncHostTest, FileNotSyncedShowsAtMostOneBoxIn31Seconds) {
  host->now = 5000000;
  host->NotifyFileNotSynced(2, "C:\\P\\a.txt");
  host->now += 30;
  host->NotifyFileNotSynced(2, "C:\\P\\b.txt");
  host->now += 1;
  host->NotifyFileNotSynced(2, "C:\\P\\c.txt");
  host->NotifyFileNotSynced(1, "C:\\P\\d.txt");
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"show.message.box", L"notify.journalling.item", L"show.message.box",
                                                L"notify.mpf.save"}));
  EXPECT_EQ(Params(L"show.message.box").GetString(L"msg").substr(0, 13), L"C:\\P\\a.txt\n \n");
}

TEST_F(SyncHostTest, CachingErrorsCarryBothCountsAndEveryPath) {
  host->NotifyCachingErrors({"C:\\P\\a", "C:\\P\\b"}, 40);
  CScoreboardParameterList list = Params(L"sync_caching_error");
  EXPECT_EQ(list.GetInt(L"fileCount", -1), 40);
  EXPECT_EQ(list.GetInt(L"pathCount", -1), 2);
  EXPECT_EQ(list.GetString(L"path_0"), L"C:\\P\\a");
  EXPECT_EQ(list.GetString(L"path_1"), L"C:\\P\\b");
}

TEST_F(SyncHostTest, ADeleteConfirmationWaitsForTheUsersAnswer) {
  RecordingEngine engine;
  host->UseEngineForTests(&engine, L"C:\\P");
  host->RequestDeleteConfirmation("C:\\P\\x", 120, 3);
  CScoreboardParameterList list = Params(L"sync_confirm_delete_request");
  EXPECT_EQ(list.GetString(L"path"), L"C:\\P\\x");
  EXPECT_EQ(list.GetInt(L"fileCount", -1), 120);
  EXPECT_EQ(list.GetInt(L"folderCount", -1), 3);
  // Nothing is answered before the user's choice arrives.
  EXPECT_TRUE(engine.calls.empty());
  host->OnConfirmDeleteResponse(0, true);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"ResponseDeleteRequest 0"}));
  EXPECT_EQ(TextsWith("Delete Response: RECOVER_DELETED_ITEMS").size(), 1u);
  EXPECT_EQ(TextsWith("Delete Hold Set").size(), 1u);
  host->UseEngineForTests(nullptr, L"C:\\P");
}

TEST_F(SyncHostTest, TransferProgressSetsTheScoresAndIllegalDeletesNeedACount) {
  host->UpdateTransferProgress(0, 0, 1, 0);
  host->NotifyIllegalFileDeletes("C:\\P", 0, 0);
  host->NotifyIllegalFileDeletes("C:\\P", -2, 0);
  host->NotifyIllegalFileDeletes("C:\\P", 0, 4);
  // The progress tracker journals the engine's counts first.
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"notify.journalling.item", L"sync_completed!",
                                                L"sync_illegal_file_deletes"}));
  EXPECT_EQ(recorder.JournalItems(), (std::vector<std::wstring>{L"SyncProgress|dlf=0,dlb=0,ulf=1,ulb=0"}));
  EXPECT_EQ(Params(L"sync_illegal_file_deletes").GetInt(L"folderCount", -1), 4);
  EXPECT_EQ(m_board->GetIntScore(L"files.sync.upload"), 1);
  EXPECT_TRUE(m_board->IsSyncActive());
}

TEST_F(SyncHostTest, SendRequestSendsNothingDuringShutdown) {
  g_ShuttingDown = true;
  EXPECT_EQ(host->SendRequest(171, "x", 1, 3), 0u);
  g_ShuttingDown = false;
  const uint32_t first = host->SendRequest(171, "x", 1, 3);
  EXPECT_NE(first, 0u);
  EXPECT_NE(host->SendRequest(171, "x", 1, 3), first);
}

struct SParseCase {
  const char* text;
  bool ok;
  tarvo::sync::ParameterMap map;
};

TEST(SyncResponse, PairsParseAndAMalformedTextFails) {
  const SParseCase cases[] = {
      {"a:1,b:2", true, {{"a", "1"}, {"b", "2"}}},
      {"a:1,", true, {{"a", "1"}}},
      {"", true, {}},
      {"a:1,a:3", true, {{"a", "3"}}},
      {"NO_SPACE;quota", false, {}},
      {"a:1,broken", false, {{"a", "1"}}},
  };
  for (const SParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    tarvo::sync::ParameterMap map;
    EXPECT_EQ(CAmbisyncEngine::ParseSyncResponse(c.text, map), c.ok);
    EXPECT_EQ(map, c.map);
  }
}

TEST_F(SyncHostTest, ServerMessagesWithoutAnEngineAreRefused) {
  EXPECT_FALSE(host->ForwardIncomingMessage(18, 7, 0, {{"a", "b"}}));
  EXPECT_FALSE(host->OnItemCreated(L"C:\\P\\a.txt"));
  // A library attached but not started yet would drop the message unanswered: it is refused too.
  UseLibrary(AMBISYNC_MODULE_PATH);
  ASSERT_TRUE(host->AttachEngine());
  EXPECT_FALSE(host->ForwardIncomingMessage(13, 8, 0, {{"project", "Plans"}}));
  host->StopEngine();
}

TEST_F(SyncHostTest, ProjectFilesAndHowRenamesReachTheLibrary) {
  RecordingEngine engine;
  host->UseEngineForTests(&engine, L"C:\\Projects");
  host->Watch("C:\\Projects");
  EXPECT_TRUE(host->IsProjectFile(L"C:\\Projects"));
  EXPECT_TRUE(host->IsProjectFile(L"C:\\Projects\\P1\\a.txt"));
  EXPECT_FALSE(host->IsProjectFile(L"C:\\Projects\\.cache\\a.txt"));
  EXPECT_FALSE(host->IsProjectFile(L"C:\\Projects\\.trash\\a.txt"));
  EXPECT_FALSE(host->IsProjectFile(L"C:\\Projects2\\a.txt"));
  EXPECT_FALSE(host->IsProjectFile(L"C:\\Projects\\desktop.ini"));
  // The path's spelling does not matter: it reaches the same file, as the frame's test of it says too.
  EXPECT_TRUE(host->IsProjectFile(L"c:\\projects\\P1\\a.txt"));
  EXPECT_FALSE(host->IsProjectFile(L"C:\\PROJECTS\\.Cache\\a.txt"));
  EXPECT_TRUE(host->IsProjectFile(L"C:\\Projects\\.cache2\\a.txt"));  // not the cache folder
  EXPECT_FALSE(host->IsProjectFile(L"C:\\Projects\\P1\\..\\..\\Outside\\a.txt"));
  EXPECT_FALSE(host->IsProjectFile(L"C:\\Projects\\P1/../../Outside"));
  EXPECT_TRUE(host->OnItemRenamed(L"C:\\Projects\\P1\\a.txt", L"C:\\Projects\\P1\\b.txt"));
  EXPECT_TRUE(host->OnItemRenamed(L"C:\\Projects\\P1\\b.txt", L"C:\\Projects\\P1\\b.doc"));
  EXPECT_TRUE(host->OnItemRenamed(L"C:\\Projects\\P1\\b.doc", L"C:\\Projects\\P2\\b.doc"));
  EXPECT_TRUE(host->OnItemRenamed(L"C:\\Projects\\P2\\b.doc", L"C:\\Elsewhere\\b.doc"));
  EXPECT_TRUE(host->OnItemRenamed(L"C:\\Elsewhere\\c.doc", L"C:\\Projects\\P2\\c.doc"));
  EXPECT_FALSE(host->OnItemRenamed(L"C:\\Elsewhere\\c.doc", L"C:\\Elsewhere\\d.doc"));
  EXPECT_FALSE(host->OnItemCreated(L"C:\\Projects\\.cache\\x"));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{
                              "Renamed C:\\Projects\\P1\\a.txt b.txt",
                              "Deleted C:\\Projects\\P1\\b.txt", "Created C:\\Projects\\P1\\b.doc",
                              "Deleted C:\\Projects\\P1\\b.doc", "Created C:\\Projects\\P2\\b.doc",
                              "Deleted C:\\Projects\\P2\\b.doc",
                              "Created C:\\Projects\\P2\\c.doc"}));
  engine.calls.clear();
  EXPECT_TRUE(host->ForwardIncomingMessage(18, 7, 0, {{"a", "b"}}));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"IncomingMessage 18 7 a=b"}));
  host->UseEngineForTests(nullptr, L"C:\\Projects");
}


// The host's side of a cached upload: the cache request goes through the host's queue to the smart file
// cache, the copy reaches the library with its time, size, digest and (for a plain file) the digest as
// its signature; an abort while the copy is still being waited for reaches the library once.
TEST_F(SyncHostTest, ACachedCopyReachesTheLibraryAndAnAbortedCacheRequestIsReported) {
  RecordingEngine engine;
  host->UseEngineForTests(&engine, L"C:\\P");
  std::filesystem::create_directories(Posix("cfg/sync"));
  CSmartFileCache* cache = host->UseCacheForTests(Win(L"cfg\\sync"), Win(L"cfg"));
  int64_t clock = 1700000000;
  cache->SetClockForTests([&clock] { return clock; });
  cache->SetFreeSpaceForTests([](const std::wstring&) { return int64_t(100) << 30; });
  WriteFileBytes("P/a.txt", "abc");
  host->RequestCacheFile(42, "C:\\P\\a.txt", 0, 3);
  ASSERT_TRUE(WaitUntil([&] { return cache->RequestCount() != 0; }, std::chrono::seconds(20), "the cache request"));
  ASSERT_EQ(cache->RequestCount(), 1u);
  cache->Pass();
  cache->Pass();
  clock += 5;
  cache->Pass();
  ASSERT_EQ(engine.calls.size(), 1u);
  FolderBrowser::FileInfo info;
  ASSERT_TRUE(FolderBrowser::GetFileInfoDirect(info, cache->AssetPathFor(L"C:\\P\\a.txt")));
  EXPECT_EQ(engine.calls[0], "FileCacheCompleted 1 42 " + _W2S(cache->AssetPathFor(L"C:\\P\\a.txt")) + " " +
                                 std::to_string(info.writeTime) + " 3 900150983cd24fb0d6963f7d28e17f72 "
                                 "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(TextsWith("Caching requested for: C:\\P\\a.txt").size(), 1u);

  // The push ends: the copy is deleted; aborting it afterwards reports nothing.
  host->OnPushDone(L"C:\\P\\a.txt", 0);
  EXPECT_FALSE(FolderBrowser::FileExists(cache->AssetPathFor(L"C:\\P\\a.txt")));
  host->AbortPush(42, "C:\\P\\a.txt");
  EXPECT_EQ(engine.calls.size(), 1u);

  // Aborted while the cache still waits for the file to settle: the library hears of it.
  host->RequestCacheFile(43, "C:\\P\\a.txt", 0, 3);
  ASSERT_TRUE(WaitUntil([&] { return cache->RequestCount() != 0; }, std::chrono::seconds(20), "the cache request"));
  host->AbortPush(43, "C:\\P\\a.txt");
  EXPECT_EQ(engine.calls.back(), "UploadAborted 43");
  EXPECT_EQ(cache->RequestCount(), 0u);

  // A link that answers "cancelled" (as it does while it is down) still lets the cache forget the request.
  struct CancellingOutlet : IServerOutlet {
    bool SendMessage(const CTarvoMessage&) override { return false; }
    bool CancelFileTransfer(const std::wstring&) override { return true; }
  } outlet;
  IServerOutlet* previous = SetServerOutlet(&outlet);
  host->RequestCacheFile(44, "C:\\P\\a.txt", 0, 3);
  ASSERT_TRUE(WaitUntil([&] { return cache->RequestCount() != 0; }, std::chrono::seconds(20), "the cache request"));
  host->AbortPush(44, "C:\\P\\a.txt");
  EXPECT_EQ(engine.calls.back(), "UploadAborted 44");
  EXPECT_EQ(cache->RequestCount(), 0u);
  SetServerOutlet(previous);
  host->UseEngineForTests(nullptr, L"C:\\P");
}

// The server link: coming up resets the progress and opens the push queue; going down aborts the
// pushes at the library.
TEST_F(SyncHostTest, ItemStatusesOtherThanUploadsAndPlacementsGoIntoTheProgressReport) {
  SItemStatusInfo info;
  info.lockOwner = "ann";
  host->NotifyItemStatus("C:\\P\\a", 0, 0, info);
  host->NotifyItemStatus("C:\\P\\a", 0, 21, info);
  host->NotifyItemStatus("C:\\P\\a", 0, 22, info);
  host->NotifyItemStatus("C:\\P\\b", 0, 9, info);
  host->UpdateProgress();
  const SyncProgressReport report = host->Progress().LastReport();
  ASSERT_EQ(report.notifications.size(), 1u);
  EXPECT_EQ(report.notifications[0].statusType, 9);
  EXPECT_EQ(report.notifications[0].path, L"C:\\P\\b");
  EXPECT_EQ(report.notifications[0].changedBy, L"ann");
  // The tick publishes it for the status page, once.
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"sync_file_placed", L"SyncStatusReport"}));
  CScoreboardSyncReport published;
  ASSERT_TRUE(recorder.Notifications().back().GetObject(published));
  const std::vector<SyncNotificationItem> items = published.Notifications();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, L"C:\\P\\b");
  EXPECT_EQ(items[0].sync, 9);
  EXPECT_EQ(items[0].extra, L"ann");
  EXPECT_TRUE(published.received);
  host->UpdateProgress();
  ASSERT_TRUE(recorder.Sync(*m_board));
  CScoreboardSyncReport second;
  ASSERT_TRUE(recorder.Notifications().back().GetObject(second));
  EXPECT_TRUE(second.Notifications().empty());
}

// The services' side of a download as the host uses it: the errors it answers the server with.
class RecordingServices : public IAmbisyncServices {
 public:
  bool BeginDownload(FileInboxRequest&) override { return true; }
  bool OnTransferDone(uint32_t, uint32_t) override { return true; }
  bool SendTransferError(const std::wstring& error, int32_t messageId) override {
    errors.push_back(_W2S(error) + " " + std::to_string(messageId));
    return true;
  }
  std::vector<std::string> errors;
};

struct FailedDownload : CFileInboxTransfer {
  FailedDownload(DWORD writeError, int64_t fileId) : CFileInboxTransfer(FileInboxRequest()) {
    m_Request.contextId = 77;
    m_Request.fileId = fileId;
    m_WriteError = writeError;
  }
};

// A download that fails on a full volume is answered with the disk-full code, to the server and to the
// library (which asks for the file again once there is room); any other failure with the checksum's
// and the library's plain failure.
TEST_F(SyncHostTest, ADownloadIntoAFullVolumeIsAnsweredOutOfDiskSpace) {
  RecordingServices services;
  RecordingEngine engine;
  host->UseEngineForTests(&engine, L"C:\\P");
  host->AttachServices(&services);
  int64_t fileId = 0;
  for (DWORD error : {static_cast<DWORD>(ERROR_DISK_FULL), DWORD(0), static_cast<DWORD>(ERROR_ACCESS_DENIED)}) {
    FailedDownload transfer(error, ++fileId);
    bool keep = false;
    host->OnFileTransferFailed(transfer, 0, &keep);
    ASSERT_TRUE(engine.downloadFinished.Wait(10000));
  }
  host->DetachServices();
  host->UseEngineForTests(nullptr, L"C:\\P");
  EXPECT_EQ(services.errors, (std::vector<std::string>{"OUT_OF_DISK_SPACE 77", "MD5_FAILED 77", "MD5_FAILED 77"}));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"DownloadFinished 1 6 ", "DownloadFinished 2 -1 ",
                                                    "DownloadFinished 3 -1 "}));
}

// Queued pushes (the link never asked to send them) are aborted at the library: when the library itself
// aborts one, it hears that it was aborted and waits for no answer of the server; when the link goes down.
TEST_F(SyncHostTest, QueuedPushesAbortedByTheLibraryOrTheLinkGoingDownAreReportedAborted) {
  RecordingEngine engine;
  host->UseEngineForTests(&engine, L"C:\\P");
  WriteFileBytes("cfg/sync/x", "x");
  WriteFileBytes("cfg/sync/y", "y");
  host->Pushes().LinkUpEvent().Reset();
  host->RequestPushFile(8, "C:\\P\\y", "C:\\cfg\\sync\\y", 0, "", "");
  ASSERT_EQ(host->Pushes().QueuedCount(), 1u);
  host->AbortPush(8, "C:\\P\\y");
  EXPECT_EQ(host->Pushes().QueuedCount(), 0u);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"UploadAborted 8"}));
  host->RequestPushFile(7, "C:\\P\\x", "C:\\cfg\\sync\\x", 0, "", "");
  EXPECT_EQ(host->Pushes().QueuedCount(), 1u);
  host->OnCommDisconnected();
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"UploadAborted 8", "SetConnected 0", "UploadAborted 7"}));
  host->UseEngineForTests(nullptr, L"C:\\P");
}

// A push answer that cancelled what was left of the file's chunked send holds the next pushes; the
// server's continue messages, as the session receives them, count the hold down to its end.
TEST_F(SyncHostTest, AnAnswerThatCancelledAChunkedSendHoldsPushesUntilTheServerReleasesThem) {
  RecordingEngine engine;
  host->UseEngineForTests(&engine, L"C:\\P");
  struct CancellingOutlet : IServerOutlet {
    bool SendMessage(const CTarvoMessage&) override { return false; }
    bool CancelFileTransfer(const std::wstring& name) override { return name == L"C:\\P\\big.bin"; }
  } outlet;
  IServerOutlet* previous = SetServerOutlet(&outlet);
  host->OnSyncPushReply(5, L"C:\\P\\small.txt", false, "fileid:1");  // nothing left to cancel
  EXPECT_TRUE(recorder.Sync(*m_board));
  EXPECT_EQ(recorder.JournalItems(), (std::vector<std::wstring>{L"Push|Accepted: C:\\P\\small.txt"}));
  host->OnSyncPushReply(6, L"C:\\P\\big.bin", false, "fileid:2");
  EXPECT_TRUE(recorder.Sync(*m_board));
  EXPECT_EQ(recorder.JournalItems(), (std::vector<std::wstring>{L"Push|Accepted: C:\\P\\small.txt", L"chunker|Hold Enabled",
                                                                L"Push|Accepted: C:\\P\\big.bin"}));
  SetServerOutlet(previous);

  ServerCtrl session;
  CTarvoMessage release(srv_continue_chunking);
  release.SetMessageId(31);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(recorder.Sync(*m_board));
    const std::vector<std::wstring> journal = recorder.JournalItems();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), L"chunker|Hold Cancelled"), 0) << i;
    EXPECT_TRUE(session.HandleServerMessage(release));
  }
  EXPECT_TRUE(recorder.Sync(*m_board));
  std::vector<std::wstring> journal = recorder.JournalItems();
  EXPECT_EQ(journal.back(), L"chunker|Hold Cancelled");
  // Released already: a further continue changes nothing; with no engine it reaches no host.
  EXPECT_TRUE(session.HandleServerMessage(release));
  host->UseEngineForTests(nullptr, L"C:\\P");
  EXPECT_TRUE(session.HandleServerMessage(release));
  EXPECT_TRUE(recorder.Sync(*m_board));
  EXPECT_EQ(recorder.JournalItems(), journal);
  EXPECT_EQ(engine.calls.size(), 2u);  // the two finished uploads
}

}  // namespace
}  // namespace tarvo::test
