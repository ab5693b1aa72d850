// Two-way sync end to end: the real library "Ambisync.dll" inside the real host, over the real server
// link (the session controller on a thread of its own, with the service families), against the protocol
// test server's sync side on loopback. The server holds one project, which the library's store knows
// before it starts; a file made in the project's local folder reaches the server and is committed there,
// and a file the server announces arrives in the local folder with its bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../app/engines/SessionTestSupport.h"
#include "Core/StringUtil.h"
#include "config/FeatureManager.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerOutlet.h"
#include "services/ServiceFamilies.h"
#include "synchost/AmbisyncEngine.h"

namespace tarvo::test {
namespace {

// The host loading the library from the sandbox's program folder.
class SandboxHost : public CAmbisyncEngine {
 public:
  std::wstring library;

 protected:
  std::wstring LibraryPath() override { return library; }
};

// The "Comm" thread of the test: the session controller's steps until stopped, and the way to the
// server for the host's messages (taken only while logged in, as the agent's outlet does).
class SessionThread : public IServerOutlet {
 public:
  ~SessionThread() override { Stop(); }
  void Start() {
    m_previous = SetServerOutlet(this);
    m_thread = std::thread([this] {
      m_ctrl.Init();
      while (!m_stop.load()) m_ctrl.Step();
      m_ctrl.Shutdown();
    });
  }
  void Stop() {
    if (!m_thread.joinable()) return;
    m_stop.store(true);
    m_thread.join();
    SetServerOutlet(m_previous);
  }
  bool IsLoggedIn() { return m_ctrl.IsLoggedIn(); }
  bool SendMessage(const CTarvoMessage& message) override {
    return m_ctrl.IsLoggedIn() && m_ctrl.SendToQueueOperator(message);
  }
  bool CancelFileTransfer(const std::wstring& fileName) override { return m_ctrl.CancelFileTransfer(fileName); }

 private:
  ServerCtrl m_ctrl{ServiceFamilies()};
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  IServerOutlet* m_previous = nullptr;
};

// The standard output of a command line (run by the shell), or "<failed>".
std::string CommandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<failed>";
  std::string text;
  char buffer[4096];
  size_t read = 0;
  while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, read);
  return pclose(pipe) == 0 ? text : "<failed> " + text;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

const char kProjectId[] = "7001";
const std::string kRemoteBytes = "from the server\n" + std::string(70'000, 'r');
const char kAccountReply[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><settings><account><capabilities>"
    "<property name=\"sync_enabled\">Y</property></capabilities></account></settings>";

class SyncEndToEnd : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The agent's own clock: the session's timers and the file cache's settling time run in real time.
    TimeTool::SetClockForTests(nullptr);
    SetFeatureManager(&m_features);
  }
  void TearDown() override {
    m_session.Stop();
    if (m_host) m_host->StopEngine();
    m_host.reset();
    SetFeatureManager(nullptr);
    SessionTest::TearDown();
  }

  // The projects folder: an ext4 folder without case where the file system offers it, else a plain one.
  void MakeProjectsFolder() {
    std::filesystem::create_directories(Posix("Projects"));
    const std::string attempt = CommandOutput("chattr +F " + Quoted(Posix("Projects")) + " 2>&1");
    const std::string attributes = CommandOutput("lsattr -d " + Quoted(Posix("Projects")) + " 2>/dev/null");
    const bool casefold = attempt.rfind("<failed>", 0) != 0 && attributes.substr(0, attributes.find(' ')).find('F') !=
                                                                   std::string::npos;
    std::cout << "[ projects folder ] " << (casefold ? "ext4 casefold folder" : "plain folder (no casefold here: " +
                                                                                 attempt.substr(0, attempt.find('\n')) + ")")
              << std::endl;
    std::filesystem::create_directories(Posix("Projects/Plans"));
  }
  // The server's state (its control socket's "state" answer, as written to its state file).
  std::string ServerState() { return ReadFileBytes("server/sync-state.json"); }
  // One command to the server's control socket; its JSON answer.
  std::string Control(const std::string& command) {
    const std::string tools = std::filesystem::path(TARVO_PROTOCOL_TEST_SERVER).parent_path().string();
    const std::string script = "import json,sys; sys.path.insert(0, sys.argv[1]); from protocol_sync import control; "
                               "print(json.dumps(control(sys.argv[2], json.loads(sys.argv[3]))))";
    return CommandOutput("python3 -c " + Quoted(script) + " " + Quoted(tools) + " " + Quoted(Posix("server/sync.sock")) +
                         " " + Quoted(command));
  }
  // The library's item of that name as "<status> <server file id>", read from its database once the
  // library stopped (the name column's collation is the library's own: the rows are matched here).
  std::string LibraryItem(const std::string& name) {
    const std::string rows = "\n" + CommandOutput("sqlite3 " + Quoted(m_database) + " " +
                                           Quoted("select name||'|'||status||' '||ifnull(srv_file_id,'-') from sync_items") +
                                           " 2>&1");
    const size_t at = rows.find("\n" + name + "|");
    if (at == std::string::npos) return "<no item> " + rows;
    const size_t start = at + name.size() + 2;
    return rows.substr(start, rows.find('\n', start) - start);
  }

  // Everything up to a running library with a good start on a logged-in link: the server's copy of the
  // project (with "remote.txt", which the agent does not have yet), the library in the program's folder,
  // the projects folder with the project's folder and the local files, the project in the library's
  // store, the login, and what the project-sync service does when the link comes up.
  void Connect(const std::map<std::string, std::string>& localFiles) {
    std::filesystem::create_directories(Posix("server/Plans"));
    // The server's control socket goes only into a folder of its owner's alone.
    std::filesystem::permissions(Posix("server"), std::filesystem::perms::owner_all);
    WriteFileBytes("server/Plans/remote.txt", kRemoteBytes);
    WriteFileBytes("server/sync.json",
                   R"({"project": {"id": ")" + std::string(kProjectId) + R"(", "name": "Plans", "folder": ")" +
                       Posix("server/Plans") + R"(", "permissions": 70, "subscribed": true},
                      "control": ")" + Posix("server/sync.sock") + R"(", "state": ")" + Posix("server/sync-state.json") +
                       R"(", "chunk_delay": 0.2, "retry_after": 10})");

    std::filesystem::create_directories(Posix("Program Files/Tarvo"));
    std::filesystem::copy_file(AMBISYNC_MODULE_PATH, Posix("Program Files/Tarvo/Ambisync.dll"));
    MakeProjectsFolder();
    Configuration().SetValue(L"projects_folderpath", Win(L"Projects"), false);
    const std::wstring configFolder = Settings().GetConfigFolder();
    std::filesystem::create_directories(Posix(_W2S(configFolder.substr(3))));
    const std::wstring database = configFolder + L"\\sync_" + Settings().ClientID() + L".db";
    m_database = Posix(_W2S(database.substr(3)));
    ASSERT_EQ(CommandOutput(Quoted(SEED_PROJECT_PATH) + " " + Quoted(_W2S(database)) + " " +
                            Quoted(_W2S(Settings().ClientID())) + " " + Quoted(_W2S(Win(L"Projects"))) + " " +
                            kProjectId + " Plans 70 2>&1"),
              "");
    for (const auto& [name, bytes] : localFiles) WriteFileBytes("Projects/Plans/" + name, bytes);

    m_host->library = Win(L"Program Files\\Tarvo\\Ambisync.dll");
    Settings().SetAuthorizationKey(L"ann", L"k-9");
    Server().SetExtraArguments({"--sync", Posix("server/sync.json")});
    std::string reply;  // as a JSON string's text
    for (const char* c = kAccountReply; *c; ++c) reply += *c == '"' ? std::string("\\\"") : std::string(1, *c);
    StartServer(R"({"login": {"token": "t-1", "key": "k-9", "answers": [{"ok": ")" + reply + "\"}]}}");
    ASSERT_FALSE(HasFatalFailure());
    m_session.Start();
    ASSERT_TRUE(WaitFor([&] { return m_session.IsLoggedIn(); }, 20)) << LogBytes();
    // Sync is on for the account: the login reply's capabilities enabled it.
    ASSERT_TRUE(m_features.IsEnabled(L'2'));
    // The library starts on the projects folder and reports a good start within the wait.
    m_host->OnCommConnected();
    ASSERT_TRUE(m_host->IsAttached()) << LogBytes();
    ASSERT_TRUE(m_host->IsCommConnected()) << LogBytes();
  }
  // The server's file id of the project's path, from its state.
  static std::string FileIdOf(const std::string& state, const std::string& path) {
    const size_t at = state.find("\"path\": \"" + path + "\"");
    if (at == std::string::npos) return "?";
    const size_t close = state.rfind("\": {", at);
    const size_t open = state.rfind('"', close - 1);
    return state.substr(open + 1, close - open - 1);
  }
  // The library's log lines (through the host) that hold the text.
  std::vector<std::string> LinesWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& text : LogTexts())
      if (text.find(part) != std::string::npos) found.push_back(text);
    return found;
  }

  CFeatureManager m_features{nullptr};
  std::unique_ptr<SandboxHost> m_host = std::make_unique<SandboxHost>();
  SessionThread m_session;
  std::string m_database;
};

TEST_F(SyncEndToEnd, ALocalFileIsCommittedOnTheServerAndAnAnnouncedFileArrivesWithItsBytes) {
  const std::string localBytes = "made on the agent's side\n";
  Connect({{"local.txt", localBytes}});
  ASSERT_FALSE(HasFatalFailure());

  // Up: the server committed the local file with its bytes.
  ASSERT_TRUE(WaitFor([&] { return ServerState().find("\"file\": \"local.txt\"") != std::string::npos; }, 20))
      << ServerState() << LogBytes();
  EXPECT_EQ(ReadFileBytes("server/Plans/local.txt"), localBytes);
  // The host's copy reached the library as a good cache answer with every value of its parameter map.
  const std::vector<std::string> cached = LinesWith("response-type CACHE_RESPONSE status SUCCESS params cached-path=");
  ASSERT_EQ(cached.size(), 1u) << LogBytes();
  for (const std::string& key :
       std::vector<std::string>{" md5=", " mtime=", " signature=", " size=" + std::to_string(localBytes.size()) + " "})
    EXPECT_NE(cached[0].find(key), std::string::npos) << key << " in " << cached[0];

  // Down: the server announces its file; it arrives whole in the project's local folder.
  const std::string announced = Control(R"({"do": "announce", "file": "remote.txt"})");
  ASSERT_NE(announced.find("\"ok\": true"), std::string::npos) << announced;
  ASSERT_TRUE(WaitFor([&] { return ReadFileBytes("Projects/Plans/remote.txt") == kRemoteBytes; }, 20))
      << ServerState() << LogBytes();
  ASSERT_TRUE(WaitFor([&] { return ServerState().find("\"status\": \"arrived\"") != std::string::npos; }, 10))
      << ServerState();

  // The library's items carry the server's file ids, in sync (status 0).
  const std::string state = ServerState();
  m_session.Stop();
  m_host->StopEngine();
  EXPECT_EQ(LibraryItem("local.txt"), "0 " + FileIdOf(state, "local.txt")) << state;
  EXPECT_EQ(LibraryItem("remote.txt"), "0 " + FileIdOf(state, "remote.txt")) << state;
}

}  // namespace
}  // namespace tarvo::test
