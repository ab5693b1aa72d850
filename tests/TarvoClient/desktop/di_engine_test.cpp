// The desktop-integration engine with a folder handler of the test's own, and its pipe as the shell
// extension meets it: a client of the layer's named pipes writes UTF-16LE messages and reads the reply
// bytes. Covered: several exchanges on one connection, an overlong message, the idle time-out, the
// engine's stop with a client connected and with one queued behind busy workers, clients that drip
// their message, read no reply or stay idle by the hundred, a client of another user, one batch load
// for two queries,
// the redraws after late statuses, hidden items, the cache thread's single loads and the loading set
// cleared at start.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Core/StringUtil.h"
#include "config/ClientConfiguration.h"
#include "config/DesktopIntegrationServices.h"
#include "desktop/DesktopIntegrationHandler.h"
#include "ForkedChild.h"
#include "DiTestSupport.h"
#include "../Core/LogTestSupport.h"
#include "Sandbox.h"
#include "WaitUntil.h"
#include "windows.h"
#include "win_pipe.h"

namespace tarvo::test {
namespace {

using namespace std::chrono_literals;


// Claims every path under C:\P and answers as the projects folder's handler would, in the least form:
// an empty menu and icon state 0, copy hooks allowed; it records what it was asked.
class RecordingHandler : public CDesktopIntegrationFolderHandler {
 public:
  explicit RecordingHandler(CDesktopIntegrationHandler& engine) : CDesktopIntegrationFolderHandler(engine) {}
  std::wstring GetName() override { return L"Ambisync"; }
  bool IsManagedPath(const std::string& path) override { return path.rfind(managedPrefix, 0) == 0; }
  bool ClaimRequest(CDesktopIntegrationRequest& request) override {
    if (!IsManagedPath(request.GetFullPath())) return false;
    request.SetHandler(this);
    return true;
  }
  void RequestItemStatus(CDesktopIntegrationRequest& request) override { Note(statusRequests, request.GetFullPath()); }
  void BuildFileInfoReply(CDesktopIntegrationRequest& request) override {
    CXmlWriter& w = request.Writer();
    w.StartElement(std::string("reply"), false);
    w.WriteAttribute(std::string("command"), std::string("getfileinfo"));
    w.WriteAttribute(std::string("result"), std::string("0"));
    w.CloseStartTag();
    w.StartElement(std::string("fileinfo"), true);
    w.StartElement(std::string("iconstate"), true);
    w.WriteText(std::string("0"));
    w.EndElement();
    w.StartElement(std::string("contextmenu"), true);
    w.StartElement(std::string("path"), true);
    w.WriteText(std::string("C:\\Agent"));
    w.EndElement();
    w.EndElement();
    w.EndElement();
    w.EndElement();
  }
  void ExecuteCommand(CDesktopIntegrationRequest& request) override {
    Note(commands, request.GetCommand());
    if (request.GetCommand() == "throw") throw std::runtime_error("command failed");
    if (request.GetCommand() == "hold") {
      // A slow handler call: it keeps its worker until the test lets it go.
      std::unique_lock<std::mutex> guard(m_mutex);
      ++m_holding;
      m_changed.notify_all();
      m_changed.wait(guard, [this] { return m_released; });
    }
  }
  // The "hold" calls under way; lets every one of them (and those to come) return.
  int Holding() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_holding;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  bool RequestFolderLoad(const std::string& folder) override {
    Note(folderLoads, folder);
    return true;
  }
  void AnswerCopyHook(CDesktopIntegrationRequest& request) override {
    CXmlWriter& w = request.Writer();
    w.StartElement(std::string("reply"), false);
    w.WriteAttribute(std::string("file"), request.GetFullPath());
    w.WriteAttribute(std::string("result"), std::string("6"));
    w.CloseStartTag();
    w.EndElement();
  }
  void OnStart() override { started = true; }
  void OnStop() override { stopped = true; }

  // What the list holds so far (a copy taken under the lock; the list keeps it).
  std::vector<std::string> Recorded(std::vector<std::string>& list) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return list;
  }
  std::string managedPrefix = "C:\\P";
  std::vector<std::string> statusRequests, commands, folderLoads;
  bool started = false, stopped = false;

 private:
  void Note(std::vector<std::string>& list, const std::string& what) {
    std::lock_guard<std::mutex> guard(m_mutex);
    list.push_back(what);
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_holding = 0;        // under m_mutex
  bool m_released = false;  // under m_mutex
};

class RecordingShell : public IDIShellNotify {
 public:
  void ItemChanged(const std::wstring& path) override { items.push_back(_W2S(path)); }
  void FolderChanged(const std::wstring& path) override { folders.push_back(_W2S(path)); }
  std::vector<std::string> items, folders;
};


// The shell extension's side of the pipe.
class ShellClient {
 public:
  explicit ShellClient(const std::wstring& pipe) {
    m_handle = CreateFileW((L"\\\\.\\pipe\\" + pipe).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
  }
  ~ShellClient() {
    if (Connected()) CloseHandle(m_handle);
  }
  bool Connected() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
  HANDLE Handle() const { return m_handle; }
  bool Write(const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(m_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }
  // One reply's bytes; false when the pipe ended instead.
  bool Read(std::string& reply) {
    std::vector<char> buffer(65536);
    DWORD got = 0;
    if (!ReadFile(m_handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) return false;
    reply.assign(buffer.data(), got);
    return true;
  }
  std::string Exchange(const std::wstring& text) {
    std::string reply;
    if (!Write(Utf16Bytes(text)) || !Read(reply)) return "<no reply>";
    return reply;
  }

 private:
  HANDLE m_handle = INVALID_HANDLE_VALUE;
};

class DiEngineTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    engine = std::make_unique<CDesktopIntegrationHandler>(nullptr);
    auto made = std::make_unique<RecordingHandler>(*engine);
    handler = made.get();
    std::vector<std::unique_ptr<IDIFolderHandler>> handlers;
    handlers.push_back(std::move(made));
    engine->SetFolderHandlersForTests(std::move(handlers));
    engine->SetShellNotify(&shell);
    engine->SetClockForTests([this] { return now; });
    engine->SetPipeNameForTests(L"DiTest");
  }
  void TearDown() override {
    engine.reset();
    CDesktopIntegrationHandler::SetIdleTimeoutForTests(20000);
    LogTest::TearDown();
  }
  void Start() {
    engine->Start();
    ASSERT_TRUE(WaitUntil([] { return WaitNamedPipeW(L"\\\\.\\pipe\\DiTest", 0) != FALSE; }, 10s, "the pipe"));
  }
  // Whether some log line holds the piece.
  bool Logged(const std::string& piece) const { return LogBytes().find(piece) != std::string::npos; }
  std::string Ask(const std::wstring& text) {
    std::string bytes = Utf16Bytes(text);
    return engine->AnswerMessage(bytes.data(), bytes.size());
  }

  int64_t now = 1'700'000'000;
  RecordingShell shell;
  std::unique_ptr<CDesktopIntegrationHandler> engine;
  RecordingHandler* handler = nullptr;
};

TEST_F(DiEngineTest, OneConnectionCarriesManyExchangesEachReplyEndingInOneNul) {
  Start();
  EXPECT_TRUE(handler->started);
  ShellClient client(L"DiTest");
  ASSERT_TRUE(client.Connected());
  const std::string icon = client.Exchange(L"!gi|C:\\P\\A\\b.txt");
  const std::string hook = client.Exchange(L"!cd|C:\\P\\A\\b.txt");
  const std::string bare = client.Exchange(L"#abc");
  for (const std::string* reply : {&icon, &hook, &bare}) {
    ASSERT_GE(reply->size(), kDiDeclaration.size() + 1) << *reply;
    EXPECT_EQ(reply->back(), '\0');
    EXPECT_EQ(std::count(reply->begin(), reply->end(), '\0'), 1) << *reply;
    EXPECT_EQ(reply->substr(0, kDiDeclaration.size()), kDiDeclaration);
  }
  EXPECT_EQ(icon, kDiDeclaration +
                      "<reply command=\"getfileinfo\" result=\"0\"><fileinfo><iconstate>0</iconstate>\n<contextmenu>"
                      "<path>C:\\Agent</path>\n</contextmenu>\n</fileinfo>\n</reply>\n" + std::string(1, '\0'));
  // A reply without menu entries: five line feeds after the declaration.
  EXPECT_EQ(std::count(icon.begin() + kDiDeclaration.size(), icon.end(), '\n'), 5);
  EXPECT_EQ(hook, kDiDeclaration + "<reply file=\"C:\\P\\A\\b.txt\" result=\"6\"></reply>\n" + std::string(1, '\0'));
  EXPECT_EQ(bare, kDiDeclaration + std::string(1, '\0'));
  // The icon query of the uncached folder asked for its batch load.
  EXPECT_EQ(handler->Recorded(handler->folderLoads), std::vector<std::string>{"C:\\P\\A"});
}

TEST_F(DiEngineTest, AMessageOverTheLimitEndsTheConnectionWithoutAReply) {
  Start();
  ShellClient client(L"DiTest");
  ASSERT_TRUE(client.Connected());
  // Exactly the limit is still a message.
  std::string limit = Utf16Bytes(L"!gi|C:\\Q\\" + std::wstring(16384 - 10, L'x'));
  ASSERT_EQ(limit.size(), 32768u);
  std::string reply;
  ASSERT_TRUE(client.Write(limit) && client.Read(reply));
  EXPECT_EQ(reply, kDiDeclaration + std::string(1, '\0'));
  ASSERT_TRUE(client.Write(std::string(32770, 'a')));
  EXPECT_FALSE(client.Read(reply));
  // The pipe serves the next client.
  ShellClient next(L"DiTest");
  EXPECT_EQ(next.Exchange(L"#x"), kDiDeclaration + std::string(1, '\0'));
}

TEST_F(DiEngineTest, IdleConnectionsCloseAndStopEndsAWaitingReader) {
  CDesktopIntegrationHandler::SetIdleTimeoutForTests(300);
  Start();
  std::string reply;
  {
    ShellClient idle(L"DiTest");
    ASSERT_TRUE(idle.Connected());
    EXPECT_FALSE(idle.Read(reply)) << "the agent closes an idle connection";
  }
  CDesktopIntegrationHandler::SetIdleTimeoutForTests(600000);
  ShellClient a(L"DiTest"), b(L"DiTest");
  ASSERT_TRUE(a.Connected() && b.Connected());
  EXPECT_EQ(a.Exchange(L"#x"), kDiDeclaration + std::string(1, '\0'));
  engine->OnShutdown();
  // Both workers left their waits: the connections end (a reader still waiting would block here).
  EXPECT_FALSE(a.Read(reply));
  EXPECT_FALSE(b.Read(reply));
  EXPECT_TRUE(handler->stopped);
}

// Both workers are held by slow handler calls when the engine stops: a connection queued behind them
// is closed by the stop, not left open with its client waiting for a reply for good.
TEST_F(DiEngineTest, AConnectionQueuedBehindBusyWorkersIsClosedByTheStop) {
  struct Releaser {
    RecordingHandler* handler;
    ~Releaser() { handler->Release(); }  // before the engine goes, whatever failed
  } releaser{handler};
  Start();
  ShellClient first(L"DiTest"), second(L"DiTest");
  ASSERT_TRUE(first.Connected() && second.Connected());
  ASSERT_TRUE(first.Write(Utf16Bytes(L"$hold|C:\\P\\a")) && second.Write(Utf16Bytes(L"$hold|C:\\P\\b")));
  ASSERT_TRUE(WaitUntil([&] { return handler->Holding() == 2; }, 10s, "both workers in the handler"));
  ShellClient queued(L"DiTest");
  ASSERT_TRUE(queued.Connected());
  // The pipe thread hands one connection over before it takes the next: once this one is taken, the
  // one before waits in the queue.
  ShellClient next(L"DiTest");
  ASSERT_TRUE(next.Connected());
  std::thread stop([&] { engine->OnShutdown(); });
  std::string reply;
  const bool queuedClosed = WaitForPipeMessage(queued.Handle(), 10000) && !queued.Read(reply);
  const bool nextClosed = WaitForPipeMessage(next.Handle(), 10000) && !next.Read(reply);
  handler->Release();
  stop.join();
  EXPECT_TRUE(queuedClosed) << "the queued connection was left open";
  EXPECT_TRUE(nextClosed);
  EXPECT_FALSE(first.Read(reply));
  EXPECT_FALSE(second.Read(reply));
}

// A client that sends the first record of a message, marked "more follows", and then nothing (a raw
// peer of the pipe's socket, as any local program can be).
class StalledClient {
 public:
  explicit StalledClient(const std::wstring& pipe) {
    const std::string path = platform::test::PipeSocketPath(L"\\\\.\\pipe\\" + pipe);
    m_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    char header = 0;
    timeval wait{10, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string record = std::string(1, '\1') + Utf16Bytes(L"!gi|C:\\P\\");
    m_started = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                recv(m_fd, &header, 1, 0) == 1 && header == 2 &&
                send(m_fd, record.data(), record.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(record.size());
  }
  ~StalledClient() { close(m_fd); }
  bool Started() const { return m_started; }
  // Whether the agent ended the connection within the seconds.
  bool Dropped(int seconds) {
    pollfd watch{m_fd, POLLIN, 0};
    char byte;
    return poll(&watch, 1, seconds * 1000) == 1 && recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  int m_fd = -1;
  bool m_started = false;
};

// Two clients that stall in the middle of a message hold no worker past the idle limit: a third is
// answered. At the stop, readers blocked in such a message end at once, their threads not killed.
TEST_F(DiEngineTest, ClientsStalledInAMessageHoldNoWorkerAndTheStopIsQuick) {
  CDesktopIntegrationHandler::SetIdleTimeoutForTests(500);
  Start();
  {
    StalledClient first(L"DiTest"), second(L"DiTest");
    ASSERT_TRUE(first.Started() && second.Started());
    ShellClient third(L"DiTest");
    ASSERT_TRUE(third.Connected());
    ASSERT_TRUE(third.Write(Utf16Bytes(L"#x")));
    ASSERT_TRUE(WaitUntil([&] { return WaitForPipeMessage(third.Handle(), 0) != FALSE; }, 10s, "the third answer"));
    std::string reply;
    EXPECT_TRUE(third.Read(reply));
    EXPECT_EQ(reply, kDiDeclaration + std::string(1, '\0'));
    EXPECT_TRUE(first.Dropped(10));
    EXPECT_TRUE(second.Dropped(10));
  }

  CDesktopIntegrationHandler::SetIdleTimeoutForTests(600000);
  StalledClient first(L"DiTest"), second(L"DiTest");
  ASSERT_TRUE(first.Started() && second.Started());
  // Time for both workers to take their connections and block in the read of the rest (nothing the
  // test can wait on tells that they have).
  std::this_thread::sleep_for(300ms);
  const auto begin = std::chrono::steady_clock::now();
  engine->OnShutdown();
  // A worker left in its read makes the stop wait 5 s for it and kill its thread.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
  EXPECT_TRUE(first.Dropped(1));
  EXPECT_TRUE(second.Dropped(1));
}

// A raw peer of the pipe's socket (as any program of the user can be): connected, and taken by the
// server when it said "instance connected".
class RawPeer {
 public:
  explicit RawPeer(const std::wstring& pipe, bool waitTaken = true) {
    const std::string path = platform::test::PipeSocketPath(L"\\\\.\\pipe\\" + pipe);
    m_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    timeval wait{10, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!waitTaken || !m_connected) return;
    char header = 0;
    m_connected = recv(m_fd, &header, 1, 0) == 1 && header == 2;
  }
  virtual ~RawPeer() { close(m_fd); }
  bool Connected() const { return m_connected; }
  int Fd() const { return m_fd; }
  // Whether the agent ended the connection within the time (without reading what it sent).
  bool Dropped(std::chrono::milliseconds within) {
    pollfd watch{m_fd, POLLRDHUP, 0};
    return poll(&watch, 1, static_cast<int>(within.count())) == 1 && (watch.revents & (POLLHUP | POLLRDHUP));
  }

 protected:
  int m_fd = -1;
  bool m_connected = false;
};

// Sends one record again and again, a pause apart, until the agent drops it or the count is sent. A
// message a record at a time, each marked "more follows", every 300 ms: a dripping client. A question
// after another with no pause, and no answer read: the agent's replies fill its side of the socket,
// then the questions this side, until the agent drops it.
class SendingPeer : public RawPeer {
 public:
  SendingPeer(const std::wstring& pipe, const std::string& record, int count, std::chrono::milliseconds pause)
      : RawPeer(pipe) {
    // The first record is there before the constructor returns: a worker that takes the connection
    // finds it speaking.
    m_connected = m_connected && send(m_fd, record.data(), record.size(), MSG_NOSIGNAL) > 0;
    if (!m_connected) return;
    m_thread = std::thread([this, record, count, pause] {
      for (int i = 1; i < count && !m_stop; ++i) {
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        if (send(m_fd, record.data(), record.size(), MSG_NOSIGNAL) < 0) return;
      }
    });
  }
  ~SendingPeer() override {
    m_stop = true;
    shutdown(m_fd, SHUT_RDWR);  // a send still blocked ends
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A new shell client asks "#x": whether its answer came within the time (a client that finds every
// instance busy tries again, as the shell extension does).
bool AnsweredWithin(const std::wstring& pipe, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  while (left() > 0) {
    ShellClient client(pipe);
    if (!client.Connected()) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    if (!client.Write(Utf16Bytes(L"#x"))) return false;
    if (left() <= 0 || !WaitForPipeMessage(client.Handle(), static_cast<DWORD>(left()))) return false;
    std::string reply;
    return client.Read(reply) && reply == kDiDeclaration + std::string(1, '\0');
  }
  return false;
}

// Clients that drip a message a record at a time, each in good time, or that ask and never read the
// answers, keep the two workers no longer than a message's limit: a new client is answered within a
// few seconds, and they are dropped.
TEST_F(DiEngineTest, DrippingAndUnreadingClientsKeepANewClientWaitingNoMoreThanAFewSeconds) {
  Start();
  struct Kind {
    std::string record;
    int count;
    std::chrono::milliseconds pause;
    const char* what;
  };
  const Kind kinds[] = {{std::string(1, '\1') + Utf16Bytes(L"!gi|C:\\P\\"), 66, 300ms, "two dripping clients"},
                        {std::string(1, '\0') + Utf16Bytes(L"#x"), 20000, 0ms, "two clients that read no answer"}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    SendingPeer first(L"DiTest", kind.record, kind.count, kind.pause);
    SendingPeer second(L"DiTest", kind.record, kind.count, kind.pause);
    ASSERT_TRUE(first.Connected() && second.Connected());
    EXPECT_TRUE(AnsweredWithin(L"DiTest", 8s));
    EXPECT_TRUE(first.Dropped(8s));
    EXPECT_TRUE(second.Dropped(8s));
  }
  EXPECT_TRUE(Logged("its message did not come whole within 2000 ms (said once)"));
  EXPECT_TRUE(Logged("it took no reply within 2000 ms (said once)"));
}

// Five hundred connections that send nothing neither hold the workers nor use up the pipe's
// instances: a new client is answered at once, those beyond the engine's bound are closed (the
// longest idle first), and a connection set aside is served again when its message comes.
TEST_F(DiEngineTest, FiveHundredIdleConnectionsKeepANewClientWaitingNoMoreThanAFewSeconds) {
  Start();
  std::vector<std::unique_ptr<RawPeer>> idle;
  for (int i = 0; i < 500; ++i) idle.push_back(std::make_unique<RawPeer>(L"DiTest", false));
  EXPECT_TRUE(AnsweredWithin(L"DiTest", 8s)) << "behind 500 idle connections";
  // A client that says nothing while twenty more come is set aside, not closed (the older ones go
  // first), and is answered when it asks.
  ShellClient late(L"DiTest");
  ASSERT_TRUE(late.Connected());
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawPeer>(L"DiTest"));
  std::string reply;
  ASSERT_TRUE(late.Write(Utf16Bytes(L"#x")));
  ASSERT_TRUE(WaitForPipeMessage(late.Handle(), 5000));
  EXPECT_TRUE(late.Read(reply));
  EXPECT_EQ(reply, kDiDeclaration + std::string(1, '\0'));
  size_t dropped = 0;
  for (auto& peer : idle) dropped += peer->Dropped(0ms) ? 1 : 0;
  EXPECT_GE(dropped, 420u) << "the engine holds at most 64";
  EXPECT_LE(dropped, 500u);
  for (size_t i = 500; i < idle.size(); ++i) EXPECT_FALSE(idle[i]->Dropped(0ms)) << "a late one closed: " << i;
  EXPECT_TRUE(Logged("connections held, the longest idle closed for a new one (said once)"));
}

// The Office add-in sends its document events on the same pipe: each gets the bare reply.
TEST_F(DiEngineTest, AnAddinClientsDocumentEventsGetTheBareReply) {
  Start();
  ShellClient addin(L"DiTest");
  ASSERT_TRUE(addin.Connected());
  for (const wchar_t* event :
       {L"*<message type=\"STATE_RESTORE\" application=\"Word\"><pipeName>addin7</pipeName></message>",
        L"*<message type=\"DOCUMENT_OPEN\" application=\"Excel\"><documentFullName>C:\\P\\b.xlsx</documentFullName>"
        L"<documentId>1</documentId><windowId>2</windowId></message>",
        L"*not xml"})
    EXPECT_EQ(addin.Exchange(event), kDiDeclaration + std::string(1, '\0'));
  EXPECT_TRUE(handler->Recorded(handler->commands).empty());
}

TEST_F(DiEngineTest, AClientOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid";
  ForkedChild other([](char) {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 'S';
    ShellClient client(L"DiTest");
    if (!client.Connected()) return 'R';
    return client.Exchange(L"$debug|C:\\P\\x") == "<no reply>" ? 'R' : 'O';
  });
  ASSERT_TRUE(other.Started());
  for (const std::string& folder : {Box().Root(), Box().Root() + "/run"}) chmod(folder.c_str(), 0755);
  Start();
  EXPECT_EQ(other.Send('c'), 'R');
  EXPECT_TRUE(handler->Recorded(handler->commands).empty());
  ShellClient own(L"DiTest");
  EXPECT_EQ(own.Exchange(L"$debug|C:\\P\\x"), kDiDeclaration + std::string(1, '\0'));
  EXPECT_EQ(handler->Recorded(handler->commands), std::vector<std::string>{"debug"});
}

// The service's pipe answers the user the service instance belongs to (the projects folder's owner) as
// well as root; any other local user is refused before its request is read.
TEST_F(DiEngineTest, TheInstancesUserIsAnsweredAndAnotherUserRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run clients under other uids";
  auto clientAs = [](uid_t uid) {
    return [uid](char) {
      if (getuid() != uid && (setgid(uid) != 0 || setuid(uid) != 0)) return 'S';
      ShellClient client(L"DiTest");
      if (!client.Connected()) return 'R';
      return client.Exchange(L"$debug|C:\\P\\x") == "<no reply>" ? 'R' : 'O';
    };
  };
  ForkedChild user(clientAs(1001)), other(clientAs(65534));
  ASSERT_TRUE(user.Started() && other.Started());
  for (const std::string& folder : {Box().Root(), Box().Root() + "/run"}) chmod(folder.c_str(), 0755);
  CClientConfiguration configuration;
  SetServiceSettings(&configuration);
  std::filesystem::create_directories(Posix("Projects"));
  ASSERT_EQ(chown(Posix("Projects").c_str(), 1001, 1001), 0);
  configuration.SetValue(L"projects_folderpath", Win(L"Projects"), false);
  Start();
  EXPECT_EQ(other.Send('c'), 'R');
  EXPECT_EQ(handler->Recorded(handler->commands), std::vector<std::string>{});
  EXPECT_EQ(user.Send('c'), 'O');
  EXPECT_EQ(handler->Recorded(handler->commands), std::vector<std::string>{"debug"});
  // In the other order too, each message is dispatched once, whatever exchange follows it.
  EXPECT_EQ(user.Send('c'), 'O');
  EXPECT_EQ(other.Send('c'), 'R');
  EXPECT_EQ(handler->Recorded(handler->commands), (std::vector<std::string>{"debug", "debug"}));
  engine->OnShutdown();
  SetServiceSettings(nullptr);
}

TEST_F(DiEngineTest, TwoQueriesOfAnUncachedFolderMakeOneBatchLoadThenTheCacheAnswers) {
  Start();
  Ask(L"!gi|C:\\P\\a.txt");
  Ask(L"!gi|C:\\P\\b.txt");
  EXPECT_EQ(handler->Recorded(handler->folderLoads), std::vector<std::string>{"C:\\P"});
  EXPECT_TRUE(engine->IsFolderLoading("C:\\P"));

  CDI_DeliveredItems items;
  items["a.txt"].reply = kDiDeclaration + "<reply>a</reply>\n";
  items["b.txt"].reply = kDiDeclaration + "<reply>b</reply>\n";
  engine->OnFolderLoaded(handler, "C:\\P", items);
  EXPECT_FALSE(engine->IsFolderLoading("C:\\P"));
  EXPECT_EQ(shell.items, (std::vector<std::string>{"C:\\P\\a.txt", "C:\\P\\b.txt"}));
  EXPECT_EQ(shell.folders, std::vector<std::string>{"C:\\P"});
  EXPECT_EQ(Ask(L"!gi|C:\\P\\b.txt"), kDiDeclaration + kDiDeclaration + "<reply>b</reply>\n");
  EXPECT_EQ(handler->Recorded(handler->folderLoads).size(), 1u);
  EXPECT_TRUE(handler->Recorded(handler->statusRequests).empty());
}

TEST_F(DiEngineTest, TheSyncHostsFolderLoadGoesToTheFoldersHandlerOnceWhileItIsInFlight) {
  EXPECT_FALSE(RequestDesktopFolderLoad(L"C:\\P"));  // not started: nobody to ask
  Start();
  EXPECT_TRUE(RequestDesktopFolderLoad(L"C:\\P"));
  EXPECT_TRUE(RequestDesktopFolderLoad(L"C:\\P"));  // in flight: asked once
  EXPECT_EQ(handler->Recorded(handler->folderLoads), std::vector<std::string>{"C:\\P"});
  EXPECT_FALSE(RequestDesktopFolderLoad(L"C:\\Elsewhere"));  // no handler manages it
  engine->OnShutdown();
  EXPECT_FALSE(RequestDesktopFolderLoad(L"C:\\P"));
}

TEST_F(DiEngineTest, AnItemOfACachedFolderIsRefreshedByTheCacheThread) {
  Start();
  engine->OnFolderLoaded(handler, "C:\\P", {});
  Ask(L"!gi|C:\\P\\new.txt");
  EXPECT_TRUE(WaitUntil([&] { return !handler->Recorded(handler->statusRequests).empty(); }, 10s, "the single load"));
  EXPECT_EQ(handler->Recorded(handler->statusRequests), std::vector<std::string>{"C:\\P\\new.txt"});
}

TEST_F(DiEngineTest, LateStatusesRedrawAFolderSevenSecondsLaterAndAFileAtOnce) {
  WriteFileBytes("P\\dir\\inner.txt", "x");
  WriteFileBytes("P\\f.txt", "x");
  Start();
  engine->OnFolderLoaded(handler, "C:\\P", {});
  shell.items.clear();
  CDesktopIntegrationRequest folder(std::string("C:\\P\\dir"), handler);
  ASSERT_TRUE(folder.IsFolderItem());
  EXPECT_TRUE(engine->OnStatusReply(folder, true));
  EXPECT_TRUE(shell.items.empty());
  CDesktopIntegrationRequest file(std::string("C:\\P\\f.txt"), handler);
  EXPECT_TRUE(engine->OnStatusReply(file, true));
  EXPECT_EQ(shell.items, std::vector<std::string>{"C:\\P\\f.txt"});
  now += 6;
  engine->OnMaintenanceTimer();
  EXPECT_EQ(shell.items.size(), 1u);
  now += 1;
  engine->OnMaintenanceTimer();
  EXPECT_EQ(shell.items, (std::vector<std::string>{"C:\\P\\f.txt", "C:\\P\\dir"}));
  engine->OnMaintenanceTimer();
  EXPECT_EQ(shell.items.size(), 2u);
  // A status for an uncached folder is not stored and redraws nothing.
  CDesktopIntegrationRequest elsewhere(std::string("C:\\P\\dir\\inner.txt"), handler);
  EXPECT_FALSE(engine->OnStatusReply(elsewhere, true));
  EXPECT_EQ(shell.items.size(), 2u);
}

TEST_F(DiEngineTest, HiddenAndSystemItemsGetTheBareReplyAndNoLoads) {
  WriteFileBytes("P\\.hidden", "x");
  Start();
  EXPECT_EQ(Ask(L"!gi|C:\\P\\.hidden"), kDiDeclaration);
  EXPECT_EQ(Ask(L"!gm|C:\\P\\.hidden"), kDiDeclaration);
  EXPECT_TRUE(handler->Recorded(handler->folderLoads).empty());
  EXPECT_TRUE(handler->Recorded(handler->statusRequests).empty());
}

TEST_F(DiEngineTest, FoldersAskedForBeforeTheStartAreNotLeftInFlight) {
  EXPECT_TRUE(engine->MarkFolderLoading("C:\\P"));
  Start();
  EXPECT_FALSE(engine->IsFolderLoading("C:\\P"));
  Ask(L"!gi|C:\\P\\a.txt");
  EXPECT_EQ(handler->Recorded(handler->folderLoads), std::vector<std::string>{"C:\\P"});
}

TEST_F(DiEngineTest, AFailingHandlerStillGetsItsReplyAndTheConnectionGoesOn) {
  Start();
  ShellClient client(L"DiTest");
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.Exchange(L"$throw|C:\\P\\x"), kDiDeclaration + std::string(1, '\0'));
  EXPECT_EQ(client.Exchange(L"$next|C:\\P\\x"), kDiDeclaration + std::string(1, '\0'));
  EXPECT_EQ(handler->Recorded(handler->commands), (std::vector<std::string>{"throw", "next"}));
}

TEST_F(DiEngineTest, AStoreStateChangeRefreshesTheItemWhileTheEngineRuns) {
  Start();
  RequestDesktopStatusRefresh(L"C:\\P\\stored.txt");
  EXPECT_TRUE(WaitUntil([&] { return !handler->Recorded(handler->statusRequests).empty(); }, 10s, "the refresh"));
  EXPECT_EQ(handler->Recorded(handler->statusRequests), std::vector<std::string>{"C:\\P\\stored.txt"});
  engine->OnShutdown();
  RequestDesktopStatusRefresh(L"C:\\P\\later.txt");
  std::string queued;
  EXPECT_FALSE(engine->Cache().PopRefresh(queued)) << queued;
}

TEST_F(DiEngineTest, RevalidationExpiresOldFoldersAndReloadsTheOthers) {
  int64_t cacheNow = now;
  engine->Cache().SetClockForTests([&] { return cacheNow; });
  Start();
  engine->OnFolderLoaded(handler, "C:\\P\\old", {});
  cacheNow += 3000;
  engine->OnFolderLoaded(handler, "C:\\P\\new", {});
  engine->OnFolderLoaded(nullptr, "C:\\X", {});
  cacheNow += 1000;
  engine->RevalidateCache();
  EXPECT_FALSE(engine->Cache().HasFolder("C:\\P\\old"));
  EXPECT_EQ(handler->Recorded(handler->folderLoads), std::vector<std::string>{"C:\\P\\new"});
}

// The projects folder moves, or only the green overlay changes: what was cached below the old root is
// asked for again below the new one.
TEST_F(DiEngineTest, RebuildMovesTheCachedFoldersToTheNewProjectsRoot) {
  CClientConfiguration settings;
  settings.SetProjectsFolderPath(L"C:\\A");
  SetServiceSettings(&settings);
  handler->managedPrefix = "";
  Start();
  EXPECT_EQ(engine->GetProjectsRoot(), "C:\\A");
  for (const char* folder : {"C:\\A", "C:\\A\\x", "C:\\A\\x\\y", "C:\\Other"})
    engine->OnFolderLoaded(handler, folder, {});
  settings.SetProjectsFolderPath(L"D:\\B");
  engine->Rebuild(false);
  EXPECT_EQ(engine->GetProjectsRoot(), "D:\\B");
  EXPECT_FALSE(engine->Cache().HasFolder("C:\\A\\x"));
  EXPECT_FALSE(engine->Cache().HasFolder("C:\\A\\x\\y"));
  EXPECT_TRUE(engine->Cache().HasFolder("C:\\A"));
  EXPECT_TRUE(engine->Cache().HasFolder("C:\\Other"));
  EXPECT_EQ(handler->Recorded(handler->folderLoads), (std::vector<std::string>{"D:\\B\\x", "D:\\B\\x\\y"}));
  EXPECT_TRUE(engine->IsFolderLoading("D:\\B\\x"));

  // Nothing changed: nothing happens.
  engine->OnFolderLoaded(handler, "D:\\B\\x", {});
  engine->Rebuild(false);
  EXPECT_TRUE(engine->Cache().HasFolder("D:\\B\\x"));
  // Only the green overlay: the folders of the root are dropped and loaded again.
  engine->Rebuild(true);
  EXPECT_FALSE(engine->Cache().HasFolder("D:\\B\\x"));
  EXPECT_EQ(handler->Recorded(handler->folderLoads).back(), "D:\\B\\x");
  engine->OnShutdown();
  SetServiceSettings(nullptr);
}

}  // namespace
}  // namespace tarvo::test
