// Two-way sync end to end: the real library "Ambisync.dll" inside the real host, over the real server
// link (the session controller on a thread of its own, with the service families), against the protocol
// test server's sync side on loopback. The server holds one project, which the library's store knows
// before it starts; a file made in the project's local folder reaches the server and is committed there,
// and a file the server announces arrives in the local folder with its bytes. The host's own requests
// and answers (project lists, cache and push outcomes, the violations list) are shown as the running
// library takes them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../app/engines/SessionTestSupport.h"
#include "Core/StringUtil.h"
#include "config/FeatureManager.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerOutlet.h"
#include "protocol/TarvoMessageTypes.h"
#include "services/ServiceFamilies.h"
#include "synchost/AmbisyncEngine.h"
#include "WaitUntil.h"

namespace tarvo::test {
namespace {

// The host loading the library from the sandbox's program folder. The library's cache or push request
// for a file whose name holds the text given is held (its id kept, nothing cached or pushed), so that a
// test can answer it as the cache or the link would. Every error line of the library is shown to the
// test (on the library's thread that logs it); one that holds the text given holds that thread until the
// test lets it go on.
class SandboxHost : public CAmbisyncEngine {
 public:
  std::wstring library;
  std::string holdCacheOf, holdPushOf, holdLogOf;
  std::function<void(const std::string&)> onLogError;  // before a held thread waits

  void LogError(const std::string& text) override {
    CAmbisyncEngine::LogError(text);
    if (onLogError) onLogError(text);
    if (holdLogOf.empty() || text.find(holdLogOf) == std::string::npos) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_released; });
  }
  void ReleaseLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

  void RequestCacheFile(uint64_t requestId, const std::string& path, int64_t mtime, int64_t size) override {
    if (!holdCacheOf.empty() && path.find(holdCacheOf) != std::string::npos) return Hold(path, requestId);
    CAmbisyncEngine::RequestCacheFile(requestId, path, mtime, size);
  }
  void RequestPushFile(uint64_t requestId, const std::string& path, const std::string& cachedPath, int64_t offset,
                       const std::string& body, const std::string& md5) override {
    if (!holdPushOf.empty() && path.find(holdPushOf) != std::string::npos) return Hold(path, requestId);
    CAmbisyncEngine::RequestPushFile(requestId, path, cachedPath, offset, body, md5);
  }
  // The id of the held request for the path; 0 when none came within the seconds.
  uint64_t WaitForHeld(const std::string& part, int seconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    uint64_t id = 0;
    m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
      for (const auto& [path, requestId] : m_held)
        if (path.find(part) != std::string::npos) id = requestId;
      return id != 0;
    });
    return id;
  }

 protected:
  std::wstring LibraryPath() override { return library; }

 private:
  void Hold(const std::string& path, uint64_t requestId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held[path] = requestId;
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, uint64_t> m_held;
  bool m_released = false;
};

// The "Comm" thread of the test: the session controller's steps until stopped, and the way to the
// server for the host's messages (taken only while logged in, as the agent's outlet does). It keeps a
// record: "<type>:<id>" of each message, and the test's own entries.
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
    Note(std::to_string(message.GetType()) + ":" + std::to_string(message.GetMessageId()));
    return m_ctrl.IsLoggedIn() && m_ctrl.SendToQueueOperator(message);
  }
  bool CancelFileTransfer(const std::wstring& fileName) override { return m_ctrl.CancelFileTransfer(fileName); }

  void Note(const std::string& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record.push_back(entry);
    m_changed.notify_all();
  }
  std::string Record() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const std::string& entry : m_record) text += entry + "\n";
    return text;
  }
  // The place of the first entry after the place given that begins with the text, once it is there
  // (-1 when none came within 20 s).
  int WaitForEntry(const std::string& prefix, int after = -1) {
    std::unique_lock<std::mutex> lock(m_mutex);
    int at = -1;
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
      for (size_t i = static_cast<size_t>(after + 1); i < m_record.size() && at < 0; ++i)
        if (m_record[i].rfind(prefix, 0) == 0) at = static_cast<int>(i);
      return at >= 0;
    });
    return at;
  }

 private:
  ServerCtrl m_ctrl{ServiceFamilies()};
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  IServerOutlet* m_previous = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_record;
};

// A project-list request of the test: its answer goes into the session's record.
class NotedAnswer : public IProjectFetchNotification {
 public:
  NotedAnswer(SessionThread& session, std::string name) : m_session(session), m_name(std::move(name)) {}
  void Notify(bool result, const SyncProjectRecords& records) override {
    m_session.Note(m_name + (result ? " ok " : " failed ") + std::to_string(records.size()));
  }

 private:
  SessionThread& m_session;
  std::string m_name;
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
  return tarvo::test::WaitUntil(done, std::chrono::seconds(seconds), "the end-to-end step's condition");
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
  // The columns (SQL, as one text) of the library's item of that name, read from its database once the
  // library stopped; by default "<status> <server file id>". The name column's collation is the
  // library's own: the rows are matched here.
  std::string LibraryItem(const std::string& name,
                          const std::string& columns = "status||' '||ifnull(srv_file_id,'-')") {
    const std::string rows = "\n" + CommandOutput("sqlite3 " + Quoted(m_database) + " " +
                                                  Quoted("select name||'|'||" + columns + " from sync_items") + " 2>&1");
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
    // Sync is on for the account once the login reply's capabilities are taken (after the login flag).
    ASSERT_TRUE(WaitFor([&] { return m_session.IsLoggedIn() && m_features.IsEnabled(L'2'); }, 20)) << LogBytes();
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

  // Up: the server committed the local file with its bytes (its state names a push as soon as it starts,
  // so the bytes are what is waited for).
  ASSERT_TRUE(WaitFor([&] { return ReadFileBytes("server/Plans/local.txt") == localBytes; }, 20))
      << ServerState() << LogBytes();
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

// What the host's own requests and answers do in the running library: a project-list request overtakes
// the calls queued before it; a failed copy reaches the library as a cache answer of status 2 with the
// whole parameter map, an interrupted push as an upload answer of status 13 that keeps the upload
// running; the start's violations list reaches the host through the list request.
TEST_F(SyncEndToEnd, TheHostsRequestsAndAnswersAsTheRunningLibraryTakesThem) {
  constexpr int32_t kPartialInfo = 11;
  m_host->holdCacheOf = "uncopied.txt";
  m_host->holdPushOf = "interrupted.txt";
  // The library's thread is held in its error line about the first of two server requests it refuses at
  // the error level (for the overtaking below); the second comes after the release and is not held.
  m_host->holdLogOf = "expected file:";
  int refused = 0;
  m_host->onLogError = [&](const std::string& text) {
    if (text.find("expected file:") != std::string::npos) m_session.Note(++refused == 1 ? "handled 901" : "handled 902");
  };
  Connect({{"uncopied.txt", "never copied\n"}, {"interrupted.txt", "its push is interrupted\n"}});
  ASSERT_FALSE(HasFatalFailure());

  // The start's good status made the host ask for the violations; the library's (empty) list arrived.
  ASSERT_TRUE(WaitFor([&] { return recorder.Sync(Board()) && Posted(L"sync_new_violations"); }, 10));
  std::vector<SyncViolationRecord> violations{SyncViolationRecord{}};
  m_host->GetPermissionsViolationList(violations);
  EXPECT_TRUE(violations.empty());

  // The copy fails: status 2, with every value of the map (the failed copy's path and digest empty).
  const uint64_t cacheRequest = m_host->WaitForHeld("uncopied.txt", 20);
  ASSERT_NE(cacheRequest, 0u) << LogBytes();
  SmartFileCacheItem failed;
  failed.requestId = static_cast<int64_t>(cacheRequest);
  failed.SourceFilename = Win(L"Projects\\Plans\\uncopied.txt");
  failed.FileTime = 1700000000;
  failed.FileSize = 13;
  m_host->NotifyFileCacheAcquisitionFailed(failed);
  const std::string cacheAnswer = "response-type CACHE_RESPONSE status FILE_NOT_FOUND params cached-path= md5= "
                                  "mtime=1700000000 signature= size=13 ";
  EXPECT_TRUE(WaitFor([&] { return !LinesWith(cacheAnswer).empty(); }, 10)) << LogBytes();

  // The push is interrupted: status 13, which the upload command takes as a failed push of a running
  // upload (its upload flag stays).
  const uint64_t pushRequest = m_host->WaitForHeld("interrupted.txt", 20);
  ASSERT_NE(pushRequest, 0u) << LogBytes();
  m_host->OperationInterrupted(static_cast<int64_t>(pushRequest));
  EXPECT_TRUE(WaitFor([&] { return !LinesWith("response-type UPLOAD_RESPONSE status <UNKNOWN> params").empty(); }, 10))
      << LogBytes();

  // Overtaking: with the project list just fetched (the library answers from it for 2 s), the library's
  // thread is held while it handles one server request, a second request is queued behind it, then the
  // host asks for all projects: the list is answered before the second request is handled.
  m_host->RequestAllProjects(new NotedAnswer(m_session, "fetched"), L"test");
  ASSERT_GE(m_session.WaitForEntry("fetched ok 1"), 0) << m_session.Record() << LogBytes();
  // (The cached bytes of the project's folder: a folder is refused with an error line.)
  const tarvo::sync::ParameterMap folderInfo = {{"fileid", "7001"}, {"lut", "1"}, {"size", "1"}};
  ASSERT_TRUE(m_host->ForwardIncomingMessage(kPartialInfo, 901, 0, folderInfo));
  const int held = m_session.WaitForEntry("handled 901");
  ASSERT_GE(held, 0) << LogBytes();
  ASSERT_TRUE(m_host->ForwardIncomingMessage(kPartialInfo, 902, 0, folderInfo));
  m_host->RequestAllProjects(new NotedAnswer(m_session, "all projects"), L"test");
  m_host->ReleaseLog();
  const int second = m_session.WaitForEntry("handled 902", held);
  const int answered = m_session.WaitForEntry("all projects ok 1", held);
  ASSERT_GE(second, 0) << m_session.Record() << LogBytes();
  ASSERT_GE(answered, 0) << m_session.Record() << LogBytes();
  EXPECT_LT(answered, second) << m_session.Record();
  m_session.Stop();
  m_host->StopEngine();
  // The interrupted file's upload is still running in the store: agent-dirty (1), with the upload flag.
  EXPECT_EQ(LibraryItem("interrupted.txt", "status||' '||(flags&4096)"), "1 4096");
}

}  // namespace
}  // namespace tarvo::test
