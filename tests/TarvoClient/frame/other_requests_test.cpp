// The frame's other single requests: each reaching the window or engine it names, the lock editor only
// online, the modeless warning one at a time, markup boxes, the guest status, the shell's change
// notifications, and what a peer may hand the shell (a file shown in its folder only when it is the
// agent's, an edit only of a developer's configuration file).
#include <sys/stat.h>

#include "../account/WebApiTestSupport.h"
#include "PromptTestSupport.h"
#include "config/FeatureManager.h"

namespace tarvo::test {
namespace {

class OtherRequestTest : public FramePromptTest {
 protected:
  // The calls of the host and of the hooks since the last look, joined.
  std::wstring TakeCalls() {
    std::wstring joined;
    std::vector<std::wstring> calls = host.Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(m_hostSeen));
    m_hostSeen += calls.size();
    calls.insert(calls.end(), hooks.calls.begin(), hooks.calls.end());
    hooks.calls.clear();
    for (const std::wstring& call : calls) joined += (joined.empty() ? L"" : L"; ") + call;
    return joined;
  }
  void SetDeveloperMode(bool on) { TarvoClientSettings::Instance()->SetDebug(on ? DeveloperModeCode() : 0); }

 private:
  size_t m_hostSeen = 0;
};

TEST_F(OtherRequestTest, EachRequestReachesItsWindow) {
  struct Case {
    const char* what;
    std::function<void()> send;
    std::wstring calls;
  };
  auto message = [this](UINT id, LPARAM lParam = 0) { return [this, id, lParam] { frame->WindowProc(id, 0, lParam); }; };
  auto command = [this](UINT id) { return [this, id] { frame->OnCommand(id); }; };
  const std::vector<Case> cases = {
      {"proxy help", message(WM_FRAME_PROXY_HELP), L"proxy-help"},
      {"restore dialog", [&] { Deliver(WM_FRAME_RESTORE_OPEN_DIALOG, {{L"restoreID", L"7"}, {L"path", L"C:\\R"}}); },
       L"restore-open 7 C:\\R"},
      {"restore shutdown", message(WM_FRAME_RESTORE_SHUTDOWN), L"restore-close-all"},
      {"restore closed", message(WM_FRAME_RESTORE_CLOSE_DIALOG, 5), L"restore-close 5"},
      {"restores forward", command(32795), L"restore-forward"},
      {"illegal backup", message(WM_FRAME_ILLEGAL_BACKUP), L"backup-alert"},
      {"sync load error", message(WM_FRAME_SYNC_LOAD_ERROR), L"sync-load-error"},
      {"sync error state", message(WM_FRAME_SYNC_ERROR_WARNING, 7), L"sync-error 7"},
      {"project settings", message(WM_FRAME_SHOW_PROJECT_SETTINGS), L"settings 378"},
      {"backup settings", message(WM_FRAME_SHOW_BACKUP_SETTINGS), L"settings 325"},
      {"settings command", command(32799), L"settings 358"},
      {"logging dialog", command(32781), L"log-dialog"},
      {"progress", command(32794), L"progress-window"},
      // Without the service engine in this process there are no projects to add.
      {"add projects", message(WM_FRAME_ADD_PROJECTS), L""},
      {"lock editor offline", command(32811), L""},
  };
  for (const Case& c : cases) {
    c.send();
    EXPECT_EQ(TakeCalls(), c.calls) << c.what;
  }
  board.SetOnlineStatus(CON_ONLINE);
  ASSERT_TRUE(recorder.Sync(board));
  frame->OnCommand(32811);
  EXPECT_EQ(TakeCalls(), L"lock-editor");
}

TEST_F(OtherRequestTest, TheAdapterWarningAnswerReachesTheSession) {
  for (int answer : {IDOK, IDCANCEL}) {
    hooks.answer = answer;
    frame->WindowProc(WM_FRAME_BACKUP_WARNING, 0, 0);
  }
  EXPECT_EQ(TakeCalls(), L"adapter-warning; adapter-accepted; adapter-warning; adapter-rejected");
}

// A second warning while one is open is dropped; a clear with any id closes the open one.
TEST_F(OtherRequestTest, OneModelessWarningAtATime) {
  bool closed = false;
  answerBox = [&](ScriptedMessageBox& box) {
    frame->WindowProc(WM_FRAME_SET_MODELESS_WARNING, 0,
                      reinterpret_cast<LPARAM>(new CModelessWarningRecord{L"ui.second", L"w2", false}));
    frame->WindowProc(WM_FRAME_CLEAR_MODELESS_WARNING, 0, reinterpret_cast<LPARAM>(new std::wstring(L"other")));
    closed = !IsWindowVisible(box.GetSafeHwnd());
    return true;
  };
  SetUIString(L"ui.first", L"Disk <almost> full");
  frame->WindowProc(WM_FRAME_SET_MODELESS_WARNING, 0,
                    reinterpret_cast<LPARAM>(new CModelessWarningRecord{L"ui.first", L"w1", true}));
  EXPECT_TRUE(closed);
  ASSERT_EQ(boxes.size(), 1u) << "the second warning was dropped";
  EXPECT_EQ(boxesMade, 1);
  EXPECT_EQ(boxes[0].m_Key, L"w1");
  EXPECT_EQ(boxes[0].m_NoBeep, 1);
  // Closed, the next warning shows; one the user suppressed does not.
  answerBox = nullptr;
  frame->WindowProc(WM_FRAME_SET_MODELESS_WARNING, 0,
                    reinterpret_cast<LPARAM>(new CModelessWarningRecord{L"ui.first", L"w3", false}));
  m_settings->SetBool(DontShowSettingName(L"w4"), true);
  frame->WindowProc(WM_FRAME_SET_MODELESS_WARNING, 0,
                    reinterpret_cast<LPARAM>(new CModelessWarningRecord{L"ui.first", L"w4", false}));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].m_Key, L"w3");
}

TEST_F(OtherRequestTest, AMarkupMessageBoxShowsAsSent) {
  Deliver(WM_FRAME_XAML_MESSAGE_BOX, {{L"title", L"Heads up"},
                                      {L"xaml", L"<TextBlock>Hi</TextBlock>"},
                                      {L"dont_show_key", L"hi"},
                                      {L"bitmap", L"414"},
                                      {L"quiet", L"true"}});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].m_Title, L"Heads up");
  EXPECT_EQ(boxes[0].m_Text, L"<TextBlock>Hi</TextBlock>");
  EXPECT_EQ(boxes[0].m_Key, L"hi");
  EXPECT_EQ(boxes[0].m_BitmapId, 414);
  EXPECT_EQ(boxes[0].m_NoBeep, 1);
}

// The guest status follows the flag only for an account without backup and with feature '2'; the agent
// restarts only when the stored status changes.
TEST_F(OtherRequestTest, TheGuestStatusRestartsTheAgentOnlyOnAChange) {
  CFeatureManager features(nullptr);
  SetFeatureManager(&features);
  struct Case {
    const wchar_t* features;
    LPARAM flag;
    bool guest;
    size_t restarts;  // in all so far
  };
  const Case cases[] = {
      {L"B021", 1, true, 1}, {L"B021", 1, true, 1}, {L"B121", 1, false, 2},
      {L"B121", 1, false, 2}, {L"B021", 1, true, 3}, {L"B021", 0, false, 4},
  };
  for (const Case& c : cases) {
    m_settings->SetFeatureCache(c.features);
    frame->WindowProc(WM_FRAME_GUEST_STATUS, 0, c.flag);
    EXPECT_EQ(m_settings->GetGuestStatus(), c.guest) << c.features << " " << c.flag;
    EXPECT_EQ(Sent(L"request.agent.restart").size(), c.restarts) << c.features << " " << c.flag;
  }
  SetFeatureManager(nullptr);
  const std::vector<CScoreboardParameterList> restarts = Sent(L"request.agent.restart");
  EXPECT_EQ(restarts.back().GetString(L"reason"), L"guest-status-change");
}

TEST_F(OtherRequestTest, AShellChangeIsNotifiedAtOnceAndAgainASecondLater) {
  frame->SetTickSourceForTests([] { return 5000u; });
  Deliver(WM_FRAME_SHELL_CHANGE, {{L"wEventId", L"4096"}, {L"uFlags", L"5"}, {L"filename", L"C:\\Work\\D"}});
  ASSERT_EQ(frame->ShellQueue().size(), 1u);
  const CShellNotification& queued = frame->ShellQueue().front();
  EXPECT_EQ(queued.dueTick, 6000u);
  EXPECT_EQ(queued.eventId, 4096u);
  EXPECT_EQ(queued.flags, 5u);
  EXPECT_EQ(queued.path, L"C:\\Work\\D");
}

// A debug response names a file: it is shown selected in its folder when it is one of the agent's, and
// never opened.
TEST_F(OtherRequestTest, ADebugResponseIsShownInItsFolderOnlyWhenItIsTheAgents) {
  const std::wstring inside = TarvoClientSettings::Instance()->GetConfigFolder() + L"\\debug.zip";
  WriteFileBytes(ConfigRelative() + "/debug.zip", "zip");
  WriteFileBytes("Windows/calc.exe", "MZ");
  for (const std::wstring& path : {Win(L"Windows\\calc.exe"), TarvoClientSettings::Instance()->GetConfigFolder() +
                                                                   L"\\..\\..\\Windows\\calc.exe",
                                   inside}) {
    frame->WindowProc(WM_FRAME_REMOTE_DEBUG_RESPONSE, 0, GlobalAddAtomW(path.c_str()));
  }
  const std::vector<std::string> lines = LauncherLines(1);
  ASSERT_EQ(lines.size(), 1u) << ReadLauncherLog();
  EXPECT_EQ(lines[0].rfind("--select ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("debug.zip"), std::string::npos) << lines[0];
  EXPECT_EQ(CountLogged("Not in the agent's folders, not shown: "), 2u);
}

// An edit asked for by a peer: only a developer's agent edits, and only a configuration file; every
// refusal or failure answers "Unable to edit/open " and the path.
TEST_F(OtherRequestTest, OnlyADevelopersConfigurationFilesAreEdited) {
  const std::wstring folder = TarvoClientSettings::Instance()->GetConfigFolder();
  WriteFileBytes(ConfigRelative() + "/TarvoClient.cfg", "x");
  WriteFileBytes("Windows/system.ini", "x");
  struct Case {
    bool developer;
    std::wstring file;
    bool edited;
  };
  const std::vector<Case> cases = {
      {false, folder + L"\\TarvoClient.cfg", false},
      {true, Win(L"Windows\\system.ini"), false},
      {true, folder + L"\\..\\..\\Windows\\system.ini", false},
      {true, folder + L"\\missing.cfg", false},
      {true, folder + L"\\TarvoClient.cfg", true},
  };
  int msgid = 100;
  for (const Case& c : cases) {
    SetDeveloperMode(c.developer);
    Deliver(WM_FRAME_SHELL_EDIT, {{L"file", c.file}, {L"msgid", std::to_wstring(++msgid)}});
  }
  SetDeveloperMode(false);
  const std::vector<CScoreboardParameterList> errors = Sent(L"send_cl_error");
  ASSERT_EQ(errors.size(), 4u);
  for (size_t i = 0; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i].GetInt(L"msgid"), 101 + static_cast<int>(i));
    EXPECT_EQ(errors[i].GetString(L"msg"), L"Unable to edit/open " + cases[i].file);
  }
  const std::vector<CScoreboardParameterList> oks = Sent(L"send_cl_ok");
  ASSERT_EQ(oks.size(), 1u);
  EXPECT_EQ(oks[0].GetInt(L"msgid"), 105);
  const std::vector<std::string> lines = LauncherLines(1);
  ASSERT_EQ(lines.size(), 1u) << ReadLauncherLog();
  EXPECT_NE(lines[0].find("TarvoClient.cfg"), std::string::npos) << lines[0];
}

// A file dropped on the agent moves into the project drop folder of the service engine of this process,
// and the user is told; an agent beside a separate service leaves it where it is. Projects are added
// there too.
TEST_F(OtherRequestTest, ADroppedFileAndNewProjectsAreTheServiceEnginesOnly) {
  SetUIString(L"ui.popup.dropped_file", L"Placed %filename%\nin project: %folder%");
  hooks.dropFolder = Win(L"Work\\Inbox");
  WriteFileBytes("Desktop/plan.mpf", "plan");
  frame->WindowProc(WM_FRAME_MPF_SAVE, 0, reinterpret_cast<LPARAM>(new std::wstring(Win(L"Desktop\\plan.mpf"))));
  struct stat info;
  EXPECT_EQ(stat(Posix("Desktop/plan.mpf").c_str(), &info), 0) << "not the service engine: the file stays";

  struct ServiceHost : NoticeHost {
    using NoticeHost::NoticeHost;
    bool IsService() override { return true; }
  } serviceHost(&board);
  CMainFrame serviceFrame(&serviceHost);
  serviceFrame.WindowProc(WM_FRAME_MPF_SAVE, 0, reinterpret_cast<LPARAM>(new std::wstring(Win(L"Desktop\\plan.mpf"))));
  serviceFrame.WindowProc(WM_FRAME_MPF_SAVE, 0, reinterpret_cast<LPARAM>(new std::wstring(Win(L"Desktop\\gone.mpf"))));
  EXPECT_NE(stat(Posix("Desktop/plan.mpf").c_str(), &info), 0);
  EXPECT_EQ(ReadFileBytes("Work/Inbox/plan.mpf"), "plan");
  const std::vector<CScoreboardParameterList> told = Sent(L"notify.server_message");
  ASSERT_EQ(told.size(), 1u) << "a missing file changes nothing";
  EXPECT_EQ(told[0].GetString(L"msg"), L"Placed plan.mpf\nin project: Inbox");
  // The service engine's projects can be added to.
  serviceFrame.WindowProc(WM_FRAME_ADD_PROJECTS, 0, 0);
  EXPECT_EQ(TakeCalls(), L"add-projects");
}

// The dashboard opens with a one-time ticket from the web API (the peer on loopback); the log names the
// address without the ticket, and without a ticket nothing opens.
TEST_F(OtherRequestTest, TheDashboardOpensWithATicketTheLogDoesNotShow) {
  std::filesystem::create_directories(Posix("api"));
  WebApiServer server;
  server.Start(Posix("api"), false, false);
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  PlatformSupport::m_pSingleton->WriteString(settings->GetAgentLocation(), L"WebServices",
                                             std::wstring(server.Base().begin(), server.Base().end()) + L"/");
  settings->SetClientID(L"77");
  board.SetAgentKey(L"agentkey");
  WriteFileBytes("api/createOnetimeToken.xml", "<r><responseCode>1</responseCode></r>");
  frame->OpenDashboard();
  EXPECT_TRUE(Sent(L"load_protected_url").empty()) << "no token, no ticket, no page";

  WriteFileBytes("api/createOnetimeToken.xml",
                 "<r><responseCode>0</responseCode><commandResponse><onetimetoken>ot1</onetimetoken></commandResponse></r>");
  WriteFileBytes("api/generateLoginTicketFromSecret.xml",
                 "<r><responseCode>0</responseCode><commandResponse><ticket>TICKET9</ticket></commandResponse></r>");
  frame->OpenDashboard();
  server.Stop();
  const std::vector<CScoreboardParameterList> opened = Sent(L"load_protected_url");
  ASSERT_EQ(opened.size(), 1u);
  const std::wstring url = opened[0].GetString(L"url");
  EXPECT_NE(url.find(L"directnavigation?view=dashboard&ticket=TICKET9&rcID=77"), std::wstring::npos) << url;
  EXPECT_EQ(CountLogged("Executing: "), 1u);
  EXPECT_TRUE(Logged("directnavigation?view=dashboard&ticket=&rcID=77"));
  EXPECT_FALSE(Logged("TICKET9")) << "the ticket logs the user in: it stays out of the log";
}

}  // namespace
}  // namespace tarvo::test
