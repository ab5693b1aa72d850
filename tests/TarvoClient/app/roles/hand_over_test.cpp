// The hand-over of a command line from a second interactive agent to the running one, in this process:
// the running agent is a thread holding the client mutex and a window titled with the product name; the
// second agent's start-up finds both and posts "URI_COMMAND" to that window.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "AgentTestSupport.h"
#include "Core/RegistryKey.h"
#include "app/ApplicationMutex.h"
#include "app/CmdLine.h"
#include "app/Commands.h"
#include "app/MyApp.h"
#include "config/BrandLoader.h"

namespace tarvo::test {
namespace {

class HandOverTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // The running agent's client mutex, held by a thread of its own until the test ends.
    const std::wstring name = CApplicationMutex::MakeMutexName(L"CLIENT", L"", Settings().GetConfigFolder());
    m_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_holder = std::thread([this, name, held] {
      HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
      SetEvent(held);
      WaitForSingleObject(m_release, INFINITE);
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    });
    ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
    CloseHandle(held);
    // Without a brand the product name, and so the agent's title, is empty.
    m_agentWindow = CreateWindowExW(0, L"Agent", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_agentWindow, nullptr);
    m_uriCommand = RegisterBrandMessage(L"URI_COMMAND");
    ASSERT_NE(m_uriCommand, 0u);
  }
  void TearDown() override {
    SetEvent(m_release);
    if (m_holder.joinable()) m_holder.join();
    CloseHandle(m_release);
    if (m_agentWindow) DestroyWindow(m_agentWindow);
    unsetenv("TMPDIR");
    AgentTest::TearDown();
  }
  // The next message of the agent's window, which must be "URI_COMMAND"; the atoms' joined text.
  std::wstring TakeHandOver(WPARAM* second = nullptr) {
    MSG msg{};
    if (!PeekMessageW(&msg, m_agentWindow, 0, 0, PM_REMOVE)) return L"<nothing posted>";
    EXPECT_EQ(msg.message, m_uriCommand);
    if (second) *second = msg.wParam;
    std::wstring text;
    for (ATOM atom : {static_cast<ATOM>(msg.lParam), static_cast<ATOM>(msg.wParam)}) {
      if (!atom) continue;
      wchar_t part[256] = {0};
      text += std::wstring(part, GlobalGetAtomNameW(atom, part, 256));
      GlobalDeleteAtom(atom);
    }
    return text;
  }

  HANDLE m_release = nullptr;
  std::thread m_holder;
  HWND m_agentWindow = nullptr;
  UINT m_uriCommand = 0;
};

TEST_F(HandOverTest, ASecondAgentWithoutUriPostsOpenAndEnds) {
  CMyApp second;
  EXPECT_FALSE(second.InitInstance()) << "the client mutex is the running agent's";
  WPARAM wParam = 99;
  EXPECT_EQ(TakeHandOver(&wParam), L"open");
  EXPECT_EQ(wParam, 0u);
  EXPECT_TRUE(Logged("FindAgentWindow - found"));

  // Quiet without a uri: nothing is posted.
  CCmdLine none;
  EXPECT_FALSE(second.ForwardToRunningAgent(none, true));
  EXPECT_EQ(TakeHandOver(), L"<nothing posted>");
}

// The uri travels in a new file that only its owner can read, named by one atom, or by two when the
// path is longer than an atom holds; the joined atoms give the path whole.
TEST_F(HandOverTest, TheUriGoesInAnOwnerOnlyFileWhosePathMayTakeTwoAtoms) {
  CMyApp second;
  EXPECT_FALSE(second.InitInstance());
  TakeHandOver();
  const std::wstring uri = L"tarvo://open/Größe?x=1&y=\u20ac";
  CCmdLine cmdLine;
  cmdLine.ParseCommandLine(L"-uri \"" + uri + L"\"");
  // "C:\", the folder and the file's name of about 21 characters: a path of 256 or 257 characters for the
  // long folder, still within the system's path limit.
  for (const std::string& name : {std::string("tmp"), std::string(115, 't') + "/" + std::string(115, 'u')}) {
    SCOPED_TRACE(name.size());
    const std::string folder = Posix(name);
    std::filesystem::create_directories(folder);
    setenv("TMPDIR", folder.c_str(), 1);
    ASSERT_TRUE(second.ForwardToRunningAgent(cmdLine, true));
    WPARAM wParam = 0;
    const std::wstring path = TakeHandOver(&wParam);
    EXPECT_EQ(wParam != 0, path.size() > 255) << _W2S(path);
    if (name.size() > 3) {
      EXPECT_GT(path.size(), 255u) << "the long folder gives a path of two atoms";
    }
    const std::string file = PosixOf(path);
    EXPECT_EQ(ReadFileBytes(file.substr(Box().DriveC().size() + 1)), _W2S(uri));
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// A window with the agent's title is not the agent unless an agent of this configuration runs.
TEST_F(AgentTest, AWindowWithoutARunningAgentIsNotFound) {
  HWND window = CreateWindowExW(0, L"Agent", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  CMyApp app;
  EXPECT_FALSE(app.FindAgentWindow());
  EXPECT_TRUE(Logged("APP FindAgentWindow - Detect Client failed"));
  DestroyWindow(window);
}

// The application object with what reaches its first handler recorded.
class RecordingApp : public CMyApp {
 public:
  bool PreTranslateMessage(MSG* message) override {
    seen.push_back(message->message);
    return CMyApp::PreTranslateMessage(message);
  }
  std::vector<UINT> seen;
};

// With "MessageDebug" every message of the loop is logged in decimal and the framework's idle message is
// not handed on; without it nothing is logged.
TEST_F(AgentTest, TheLoggedMessageLoopSkipsTheIdleMessage) {
  for (bool debug : {true, false}) {
    SCOPED_TRACE(debug);
    CRegistryKey(Settings().GetAgentLocation()).SetValue(std::wstring(debug ? L"1" : L"0"), L"MessageDebug");
    RecordingApp app;
    ASSERT_EQ(app.IsMessageDebug(), debug);
    MSG none;
    PeekMessageW(&none, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD self = GetCurrentThreadId();
    ASSERT_TRUE(PostThreadMessageW(self, 0x036A, 1, -2));
    ASSERT_TRUE(PostThreadMessageW(self, 0x8001, 3, -4));
    ASSERT_TRUE(PostThreadMessageW(self, WM_QUIT, 0, 0));
    EXPECT_TRUE(app.PumpMessage());
    EXPECT_TRUE(app.PumpMessage());
    EXPECT_FALSE(app.PumpMessage()) << "the quit message ends the loop";
    EXPECT_EQ(app.seen, std::vector<UINT>{0x8001});
    // The logged pass comes first: the other adds no lines.
    EXPECT_EQ(CountLogged("*** MSG(874) HWND(0) WPARAM(1) LPARAM(-2)"), 1u);
    EXPECT_EQ(CountLogged("*** MSG(32769) HWND(0) WPARAM(3) LPARAM(-4)"), 1u);
  }
}

// "test" ends the session of the window titled "Tarvo Desktop Agent"; without one it finds nothing.
TEST_F(AgentTest, TheTestCommandSendsTheEndOfTheSessionToTheAgentsWindow) {
  CStartup_TestCommand command;
  EXPECT_FALSE(command.Execute());
  HWND window = CreateWindowExW(0, L"Agent", L"Tarvo Desktop Agent", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(command.Execute());
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_ENDSESSION);
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(TRUE));
  EXPECT_EQ(msg.lParam, 0);
  DestroyWindow(window);
}

TEST(HandOverAtoms, APathIsSplitAt255Characters) {
  const struct {
    size_t length;
    size_t first;
    size_t second;
  } cases[] = {{10, 10, 0}, {255, 255, 0}, {256, 255, 1}, {600, 255, 345}};
  for (const auto& c : cases) {
    const std::wstring path(c.length, L'p');
    std::wstring part1, part2;
    SplitForAtoms(path, part1, part2);
    EXPECT_EQ(part1.size(), c.first) << c.length;
    EXPECT_EQ(part2.size(), c.second) << c.length;
    EXPECT_EQ(part1 + part2, path);
  }
}

}  // namespace
}  // namespace tarvo::test
