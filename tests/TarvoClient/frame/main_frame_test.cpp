// The main frame's lifecycle against the real scoreboard and registry: the update popup after an
// installation, termination while the settings sheet is open, closing, the data-folder clean-up and its
// "protect" value, the registered messages, the idle state and the shell notification queue's ticks.
#include <filesystem>
#include <fstream>
#include <thread>

#include "FrameTestSupport.h"
#include "Core/StringUtil.h"
#include "Core/TextFile.h"
#include "win_registry.h"

namespace tarvo::test {
namespace {

// A sheet whose window is open or closed as the test says. EndSheet only notes the result and
// leaves the window up, so a test can hold the frame between asking the sheet to end and the sheet
// really being gone.
class FakeSheet : public IFrameSheet {
 public:
  bool HasWindow() const override { return *open; }
  void EndSheet(int result) override { ends.push_back(result); }
  // Shared because the sheet is moved into the frame, which then owns it: a test keeps its own
  // copy of the pointer and can still flip the flag without touching the sheet.
  std::shared_ptr<bool> open = std::make_shared<bool>(true);
  std::vector<int> ends;
};

class MainFrameTest : public FrameTest {
 protected:
  std::wstring AgentValue(const wchar_t* name, const wchar_t* subKey = nullptr) {
    std::wstring value;
    RegistryLocation location = subKey ? m_registry->GetRegistryLocation(subKey) : m_registry->GetAgentLocation();
    return PlatformSupport::m_pSingleton->ReadString(location, name, value) ? value : L"<none>";
  }
  void WriteAgentValue(const wchar_t* name, const std::wstring& value, const wchar_t* subKey = nullptr) {
    RegistryLocation location = subKey ? m_registry->GetRegistryLocation(subKey) : m_registry->GetAgentLocation();
    PlatformSupport::m_pSingleton->WriteString(location, name, value);
  }
  // Null deletes the value, so a case without it does not inherit the one written by the case
  // before. The size passed on is in bytes and includes the terminating zero. The ASSERT leaves
  // only this helper; the calling test goes on.
  void SetProtect(const wchar_t* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, GetAgentRegistryPath().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value)
      RegSetValueExW(key, L"protect", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                     static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    else
      RegDeleteValueW(key, L"protect");
    RegCloseKey(key);
  }
};

TEST_F(MainFrameTest, ANewerVersionShowsTheUpdatePopupOnceAndAFreshInstallationNone) {
  const std::wstring running = _S2W(GetVersionString());
  // A fresh installation: no value, no popup; the running version is stored.
  MakeFrame();
  EXPECT_TRUE(popups.empty());
  EXPECT_EQ(AgentValue(L"VersionInstalled"), m_registry->GetLocalVersion());
  // The registry keeps its values while the frame goes, so each further MakeFrame is another
  // program start on the same installation.
  frame.reset();

  // An older version ran last: its pending update values go, the popup comes once.
  WriteAgentValue(L"VersionInstalled", L"1.0.0.1");
  for (const wchar_t* name : {L"NewVer", L"AutoVer", L"Download"}) WriteAgentValue(name, L"x", L"MSI");
  // A value of another name in the same sub-key shows that only the update values are removed, not
  // the whole key.
  WriteAgentValue(L"Other", L"kept", L"MSI");
  MakeFrame();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].text, L"Version " + running + L" was installed.");
  EXPECT_EQ(popups[0].duration, 20);
  EXPECT_EQ(popups[0].kind, 0);
  for (const wchar_t* name : {L"NewVer", L"AutoVer", L"Download"}) EXPECT_EQ(AgentValue(name, L"MSI"), L"<none>") << name;
  EXPECT_EQ(AgentValue(L"Other", L"MSI"), L"kept");
  EXPECT_EQ(AgentValue(L"VersionInstalled"), m_registry->GetLocalVersion());
  EXPECT_EQ(Notified(L"sharestorage_do_sync").size(), 1u);
  frame.reset();

  // The list of popups outlives the frame and still holds the one from the second start. The third
  // start finds the running version already stored, so the list must stay empty.
  popups.clear();
  MakeFrame();
  EXPECT_TRUE(popups.empty());
}

TEST_F(MainFrameTest, CreationSubscribesStartsAtConnectionCountOneAndShowsTheMainIcon) {
  MakeFrame();
  EXPECT_EQ(g_MainFrame, frame.get());
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(board.GetScore(L"int.connection.count", L""), L"1");
  EXPECT_EQ(Notified(L"sync_completed!").size(), 1u);
  ASSERT_TRUE(tray.shown);
  EXPECT_EQ(tray.tooltip, L"Desktop access disabled");
  EXPECT_EQ(frame->CurrentTrayIcon(), frame->TrayIconOf(0));
  EXPECT_EQ(frame->StatusKeys().size(), 17u);
  EXPECT_EQ(frame->StatusKeys().front(), L"enum.online.status");
  EXPECT_EQ(frame->StatusKeys().back(), L"bool.runMode.client_server");
  EXPECT_NE(g_StopCommandMessage, 0u);
  EXPECT_NE(g_TerminateMessage, g_ConnectMessage);
}

TEST_F(MainFrameTest, TerminateWithTheSheetOpenEndsItAndRetriesOnTimerEightUntilItCloses) {
  MakeFrame();
  auto sheet = std::make_unique<FakeSheet>();
  // The plain pointer is taken before the move and is good only as long as the frame keeps the
  // sheet. The later check on the window therefore goes through the shared flag instead.
  FakeSheet* open = sheet.get();
  std::shared_ptr<bool> hasWindow = open->open;
  frame->SetSettingsSheet(std::move(sheet));

  // With a sheet open the first call only asks it to end, with result 1, and marks the frame as
  // terminating; the shutdown flag stays down until the sheet's window is gone.
  frame->TerminateClient();
  EXPECT_EQ(open->ends, std::vector<int>{1});
  EXPECT_TRUE(frame->IsTerminating());
  EXPECT_FALSE(g_ShuttingDown);
  // A retry while the sheet is still up neither ends it again nor shuts down.
  frame->OnTimer(kTimerTerminate);
  EXPECT_EQ(open->ends.size(), 1u);
  EXPECT_FALSE(g_ShuttingDown);

  *hasWindow = false;
  // No call is made by hand here: pumping lets the frame's own retry timer fire, find the window
  // gone and finish. The frame object still exists afterwards, only its window is destroyed.
  ASSERT_TRUE(PumpUntil([&] { return g_ShuttingDown.load() && !frame->GetSafeHwnd(); }));
  EXPECT_EQ(g_MainFrame, nullptr);
  EXPECT_TRUE(tray.removed);
  EXPECT_TRUE(Logged("StopThreads: CMainFrame::TerminateClient"));
  // Once shut down the timers do nothing.
  frame->OnTimer(kTimerTrayStatus);
}

TEST_F(MainFrameTest, ClosingWhileRunningOnlyHidesAndShowUiBringsItBack) {
  MakeFrame();
  // The window is shown first so that the hiding is a real change; on a frame never shown, the
  // wait for "not visible" could pass without WM_CLOSE having done anything.
  PostMessageW(frame->GetSafeHwnd(), g_ShowUiMessage, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(frame->GetSafeHwnd()) != FALSE; }));
  PostMessageW(frame->GetSafeHwnd(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(frame->GetSafeHwnd()); }));
  EXPECT_NE(frame->GetSafeHwnd(), nullptr);
  EXPECT_EQ(g_MainFrame, frame.get());
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(board.GetScore(L"bool.showing_ui", L""), L"0");
}

// An installer left from an earlier update goes at the next start; what lies in a sub-folder stays.
TEST_F(MainFrameTest, CreationEmptiesTheInstallerFolderOfItsFiles) {
  // substr(3) drops the drive part, such as "C:\", before the rest is turned into a path the file
  // functions of this test can use.
  const std::string folder = Posix(_W2S(m_registry->GetConfigFolderPath().substr(3))) + "/MSI";
  std::filesystem::create_directories(folder + "/sub");
  std::ofstream(folder + "/4.12.0.1-agent.msi") << "msi";
  std::ofstream(folder + "/sub/kept.txt") << "kept";
  MakeFrame();
  EXPECT_FALSE(std::filesystem::exists(folder + "/4.12.0.1-agent.msi"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/sub/kept.txt"));
  frame.reset();
  std::filesystem::remove_all(folder);
  MakeFrame();  // no folder: nothing to do
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// The value is compared with regard to case: "true" and "1" protect, while "TRUE", "yes" and a
// missing value all let the cleaning run. Even then the configuration files and the content of
// sub-folders stay.
TEST_F(MainFrameTest, TheDataFolderIsCleanedUnlessProtectIsExactlyOneOrTrue) {
  MakeFrame();
  const std::string folder = Posix(_W2S(m_registry->GetConfigFolderPath().substr(3)));
  struct Case {
    const wchar_t* protect;
    bool cleaned;
  };
  // The protected cases leave the frame running and share it; each cleaned case ends its frame and
  // has to build a new one before the next turn.
  for (const Case& c : {Case{L"true", false}, Case{L"1", false}, Case{L"TRUE", true}, Case{L"yes", true},
                        Case{nullptr, true}}) {
    SCOPED_TRACE(c.protect ? _W2S(c.protect) : "missing");
    std::filesystem::create_directories(folder + "/sub");
    for (const char* name : {"tarvoclient.cfg", "TarvoShares.CFG", "TarvoBackup.cfg.xml", "junk.txt", "state.db", "sub/inner.txt"})
      std::ofstream(folder + "/" + name) << "x";
    SetProtect(c.protect);
    // Host and recorder collect over all cases, so both are emptied before the call; otherwise the
    // counts below would include the restart of an earlier case.
    host.restarts.clear();
    recorder.Clear();

    frame->OnAgentInit();
    EXPECT_EQ(std::filesystem::exists(folder + "/junk.txt"), !c.cleaned);
    EXPECT_EQ(std::filesystem::exists(folder + "/state.db"), !c.cleaned);
    for (const char* kept : {"tarvoclient.cfg", "TarvoShares.CFG", "TarvoBackup.cfg.xml", "sub/inner.txt"})
      EXPECT_TRUE(std::filesystem::exists(folder + "/" + kept)) << kept;
    EXPECT_EQ(Notified(L"disconnectAgent").size(), c.cleaned ? 1u : 0u);
    if (c.cleaned) {
      // The restart stores the chain command and ends this frame: the next case gets a fresh one.
      EXPECT_TRUE(PumpUntil([&] { return host.restarts.size() == 1 && !frame->GetSafeHwnd(); }));
      // The order matters: the old frame goes before its scoreboard stops, and the shutdown state
      // is reset and the board running again before a new frame is made, since a frame does no
      // timer work once shutdown is signalled.
      frame.reset();
      board.Stop();
      ResetShutdownForTests();
      ASSERT_TRUE(board.Start());
      MakeFrame();
    } else {
      EXPECT_TRUE(host.restarts.empty());
    }
  }
}

TEST_F(MainFrameTest, RegisteredMessagesFromTheAddUninstallAndStopCommands) {
  MakeFrame();
  // A global atom is a number that stands for a text in every process, which lets a path travel in
  // the lParam of a posted message.
  const ATOM folder = GlobalAddAtomW(L"C:\\Users\\trial\\Pictures");
  ASSERT_NE(folder, 0);
  PostMessageW(frame->GetSafeHwnd(), g_AddCommandMessage, 0, folder);
  // Atom 0 carries no text and arrives as an empty path. The uninstall message adds no path, so
  // three posts give two entries.
  PostMessageW(frame->GetSafeHwnd(), g_AddCommandMessage, 0, 0);
  PostMessageW(frame->GetSafeHwnd(), g_UninstallCommandMessage, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return host.included.size() == 2; }));
  EXPECT_EQ(host.included, (std::vector<std::wstring>{L"C:\\Users\\trial\\Pictures", L""}));
  // The atom was the frame's to delete.
  wchar_t name[64] = {0};
  EXPECT_EQ(GlobalGetAtomNameW(folder, name, 64), 0u);
  EXPECT_FALSE(g_ShuttingDown);
  // The installer's stop ends the agent (the scoreboards stop with the process's shutdown).
  PostMessageW(frame->GetSafeHwnd(), g_StopCommandMessage, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return g_ShuttingDown.load() && !frame->GetSafeHwnd(); }));
  EXPECT_TRUE(Logged("StopThreads: CMainFrame::TerminateClient"));
}

TEST_F(MainFrameTest, TheIdleStateComesFromAnotherThreadAsAQueuedMessage) {
  // Static, so the clock function can read it without a capture. The unit is seconds.
  static int64_t now = 1000000;
  TimeTool::SetClockForTests([] { return now; });
  MakeFrame();
  EXPECT_EQ(frame->GetIdleMinutes(), -1);
  CMainFrame::IdleHandler handler(frame.get());
  // The thread is joined before any message is pumped, so the state can change only when this
  // thread handles the queued message.
  std::thread([&] { handler.OnUserIdle(); }).join();
  ASSERT_TRUE(PumpUntil([&] { return frame->GetIdleMinutes() == 0; }));
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(board.GetScore(L"bool.idle", L""), L"1");
  // 150 seconds are two and a half minutes; the part minute is dropped, giving 2. A restarted
  // stopwatch would give 0 below, and -1 means not idle.
  now += 150;
  EXPECT_EQ(frame->GetIdleMinutes(), 2);
  // A second "idle" does not restart the stopwatch.
  frame->WindowProc(WM_FRAME_IDLE_CHANGED, 1, 0);
  EXPECT_EQ(frame->GetIdleMinutes(), 2);
  std::thread([&] { handler.OnUserActive(); }).join();
  ASSERT_TRUE(PumpUntil([&] { return frame->GetIdleMinutes() == -1; }));
  EXPECT_TRUE(Logged("enter idle state"));
  EXPECT_TRUE(Logged("exit idle state"));
}

TEST_F(MainFrameTest, EachTimerTicksItsOwnWorkAndNothingOnceShutDown) {
  MakeFrame();
  host.service = true;
  host.updateRequired = true;
  frame->OnTimer(kTimerUpdateCheck);  // an update is required: the engine is asked to disconnect
  EXPECT_EQ(host.updateChecks, 1);
  EXPECT_TRUE(Logged("StopThreads: CMainFrame::OnTimer"));
  EXPECT_EQ(Notified(L"disconnectAgent").size(), 1u);

  frame->OnTimer(kTimerUpgradeNote);  // no announced version yet
  EXPECT_FALSE(frame->IsUpgradeNotePending());
  SetScores({{L"string.version.update", L"9.1"}, {L"enum.online.status", L"3"}, {L"enum.sync.error", L"2"}});
  frame->OnTimer(kTimerUpgradeNote);
  EXPECT_TRUE(frame->IsUpgradeNotePending());

  // The first round runs at status 3 with sync error 2, the second at status 0 with no error. The
  // restore timer acts in both, with true and then false; the office timer registers only in the
  // second.
  frame->OnTimer(kTimerRestoreWindows);
  frame->OnTimer(kTimerOfficeStorage);  // a standing sync error: no registration
  SetScores({{L"enum.sync.error", L"0"}, {L"enum.online.status", L"0"}});
  frame->OnTimer(kTimerRestoreWindows);
  frame->OnTimer(kTimerOfficeStorage);
  EXPECT_EQ(host.restoreCloses, (std::vector<bool>{true, false}));
  EXPECT_EQ(host.officeRegistrations, std::vector<bool>{false});

  // After any tick, a pending request for the proxy help dialog is taken.
  host.proxyHelpRequested = true;
  frame->OnTimer(99);
  EXPECT_FALSE(host.proxyHelpRequested);

  SignalShutdown();
  frame->OnTimer(kTimerUpdateCheck);
  // Set again because the tick before took it. That it stays set now shows that a tick after
  // shutdown returns before this last step too, not only before the timer's own work.
  host.proxyHelpRequested = true;
  frame->OnTimer(kTimerTrayStatus);
  EXPECT_EQ(host.updateChecks, 1);
  EXPECT_TRUE(host.proxyHelpRequested);
}

TEST_F(MainFrameTest, TheShellQueueComparesTicksBySignedDifferenceAcrossTheWrap) {
  uint32_t ticks = 0xFFFFFF00u;
  uint32_t step = 0;
  MakeFrame();
  // Each read returns the present tick and then moves it on by the step; with step 0 time stands
  // still during a pass.
  frame->SetTickSourceForTests([&] {
    const uint32_t now = ticks;
    ticks += step;
    return now;
  });
  auto& queue = frame->ShellQueue();
  // At 0xFFFFFF00 the first entry is 256 ticks overdue, the second due in 128 and the third in
  // 272, across the wrap. A plain unsigned comparison would take 0x10 for long past and send the
  // third too early.
  queue.push_back({0xFFFFFE00u, 1, 0, L"C:\\past"});
  queue.push_back({0xFFFFFF80u, 2, 0, L"C:\\soon"});
  queue.push_back({0x00000010u, 3, 0, L"C:\\after-wrap"});
  frame->OnTimer(kTimerShellQueue);
  EXPECT_EQ(host.shellNotified, std::vector<std::wstring>{L"1:C:\\past"});
  ticks = 0x00000020u;  // past the wrap: both are due now
  frame->OnTimer(kTimerShellQueue);
  EXPECT_EQ(host.shellNotified, (std::vector<std::wstring>{L"1:C:\\past", L"2:C:\\soon", L"3:C:\\after-wrap"}));

  // A pass stops once 500 ms have gone, leaving the rest for the next tick.
  host.shellNotified.clear();
  for (uint32_t i = 0; i < 5; ++i) queue.push_back({0x10u, 10 + i, 0, L"C:\\x"});
  // Every read now costs 200 ms, so the fourth read lies 600 ms after the first, beyond the limit.
  // All five entries are due, and two are sent before the pass gives up.
  step = 200;
  frame->OnTimer(kTimerShellQueue);
  EXPECT_EQ(host.shellNotified.size(), 2u);
  EXPECT_EQ(queue.size(), 3u);
}

TEST_F(MainFrameTest, TheHardReconnectStopsWaitsThreeSecondsOfTicksAndStartsAgain) {
  uint32_t ticks = 5000;
  MakeFrame();
  // Each read moves the clock 400 ms, so a wait of 3000 ms is over after eight further reads (3200
  // ms) and the test need not sit through it.
  frame->SetTickSourceForTests([&] { return ticks += 400; });
  host.service = true;
  PostMessageW(frame->GetSafeHwnd(), WM_FRAME_HARD_CONNECT, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !Notified(L"connectAgent").empty(); }));
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(board.GetScore(L"bool.hard.reconnect", L""), L"0");
  const std::vector<std::wstring> names = recorder.NotificationNames();
  // The position of the first notification of that name. A missing name gives the length of the
  // list, so an absent "disconnectAgent" fails the comparison instead of slipping through.
  auto at = [&](const wchar_t* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at(L"disconnectAgent"), at(L"connectAgent"));
  EXPECT_TRUE(Logged("StopThreads: CMainFrame::OnHardConnect1"));
}

}  // namespace
}  // namespace tarvo::test
