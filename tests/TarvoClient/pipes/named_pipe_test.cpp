// The named-pipe endpoint: listening and stopping, its results, the probe and who may connect.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <unistd.h>

#include "Core/RegistryKey.h"
#include "ForkedChild.h"
#include "PipeTestSupport.h"
#include "pipes/PipeConfiguration.h"
#include "platform_settings.h"
#include "windows.h"
#include "WaitUntil.h"

namespace {

using tarvo::test::PipeTest;
using tarvo::test::ServedPipe;

// What the callback was handed and answers; the connection threads and the test share it.
class Counter {
 public:
  void SetAnswer(const std::string& answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answer = answer;
  }
  std::string Last() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_last;
  }
  // Runs on a connection thread while the test may call SetAnswer or Last, hence the lock; calls
  // is atomic because tests read and reset it without the lock.
  std::string Take(const std::string& message) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_last = message;
    ++calls;
    return m_answer;
  }
  std::atomic<int> calls{0};

 private:
  std::mutex m_lock;
  std::string m_answer = "OK";
  std::string m_last;
};

// The context is the Counter given to Listen, so it must outlive the listening thread; tests
// declare it before ServedPipe, whose destructor joins that thread.
void CountAndAnswer(const std::string& message, std::string& reply, void* context) {
  reply = static_cast<Counter*>(context)->Take(message);
}

// Waits until a probe of the pipe gets an answer (the listener is up).
bool Answers(const std::wstring& name) {
  // A reply of any text will do, since only Send's result is checked. Probes reach the callback
  // and are counted, so tests reset calls or note its value afterwards.
  return tarvo::test::WaitUntil([&] {
    std::string reply;
    return CNamedPipe(name, nullptr).Send("$test$", reply, 0) == 0;
  }, std::chrono::seconds(5), "an answer on the pipe " + std::string(name.begin(), name.end()));
}

TEST_F(PipeTest, PipePathIsTheNameOrUnderThePipeFolder) {
  EXPECT_EQ(CNamedPipe(L"Agent", nullptr).GetPipePath(), L"\\\\.\\pipe\\Agent");
  EXPECT_EQ(CNamedPipe(L"\\\\.\\pipe\\X$1", nullptr).GetPipePath(), L"\\\\.\\pipe\\X$1");
}

TEST_F(PipeTest, ListenServesOneMessagePerConnectionUntilStopped) {
  Counter counter;
  int stopResult = -1;
  {
    ServedPipe served(L"Endpoint", CountAndAnswer, &counter);
    // Listen runs on another thread; without this wait the call below could come first and block
    // the test as the real listener.
    ASSERT_TRUE(Answers(L"Endpoint"));
    EXPECT_EQ(served.pipe.Listen(CountAndAnswer, &counter), CNamedPipe::kAlreadyListening);

    std::string reply;
    EXPECT_EQ(CNamedPipe(L"Endpoint", nullptr).Send("hello", reply, 0), 0);
    EXPECT_EQ(reply, "OK");
    EXPECT_EQ(counter.Last(), "hello");
    EXPECT_EQ(CNamedPipe(L"Endpoint", nullptr).SendAndCheckOk("x", 0), 0);
    counter.SetAnswer("ok");
    EXPECT_EQ(CNamedPipe(L"Endpoint", nullptr).SendAndCheckOk("x", 0), CNamedPipe::kReplyNotOk);

    // A client that connects and closes without writing: no callback.
    int before = counter.calls;
    HANDLE client = CreateFileW(L"\\\\.\\pipe\\Endpoint", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    CloseHandle(client);
    // The answer is still "ok", so kReplyNotOk means that the listener survived the empty
    // connection and served this one. The one extra call is this message alone.
    EXPECT_EQ(CNamedPipe(L"Endpoint", nullptr).SendAndCheckOk("after", 5000), CNamedPipe::kReplyNotOk);
    EXPECT_EQ(counter.calls, before + 1);

    stopResult = served.pipe.Stop();
  }
  EXPECT_EQ(stopResult, 0);
  EXPECT_EQ(CNamedPipe(L"Endpoint", nullptr).Stop(), 0) << "not listening";
  std::string reply;
  EXPECT_EQ(CNamedPipe(L"Endpoint", nullptr).Send("gone", reply, 0), CNamedPipe::kSendFailed);
}

// Holds each connection until released, so that Listen stays busy while Stop runs.
class HoldingHandler : public INamedPipeConnectionHandler {
 public:
  // Counts before it blocks, so that the test can see the held connection. The wait ends after 10
  // seconds at most, and the handle is the handler's to close.
  void OnPipeConnected(HANDLE pipe) override {
    ++connections;
    WaitForSingleObject(release, 10000);
    CloseHandle(pipe);
  }
  std::atomic<int> connections{0};
  // Manual reset: once set it stays set, so later connections pass without waiting.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~HoldingHandler() override { CloseHandle(release); }
};

TEST_F(PipeTest, AStopWhileOneRunsGives11) {
  HoldingHandler handler;
  CNamedPipe pipe(L"Held", &handler);
  int listened = -1;
  std::thread listener([&] { listened = pipe.Listen(nullptr, nullptr); });
  // Asks whether the pipe is there without connecting; a probe such as Answers sends would itself
  // be held and counted.
  tarvo::test::WaitUntil([] { return WaitNamedPipeW(L"\\\\.\\pipe\\Held", 0); }, std::chrono::seconds(10), "the pipe Held");
  std::string reply;
  // The first client is held: its transaction ends without a reply once it is let go.
  std::thread client([&] { CNamedPipe(L"Held", nullptr).Send("hold", reply, 5000); });
  tarvo::test::WaitUntil([&] { return handler.connections != 0; }, std::chrono::seconds(10), "the held client's connection");
  EXPECT_EQ(handler.connections, 1);
  // Listen is stuck in the handler with a connection counted: a Stop keeps trying for seconds, and
  // the other one, coming meanwhile, gives 11.
  std::atomic<int> results[2] = {-1, -1};
  std::thread stoppers[2];
  for (int i = 0; i < 2; ++i) stoppers[i] = std::thread([&, i] { results[i] = pipe.Stop(); });
  // One Stop must return before the release; otherwise the other could finish first and both might
  // give 0.
  tarvo::test::WaitUntil([&] { return results[0] != -1 || results[1] != -1; }, std::chrono::seconds(10), "one Stop to return");
  SetEvent(handler.release);
  for (auto& stopper : stoppers) stopper.join();
  client.join();
  listener.join();
  // Either thread may win, so the sum is checked: 0 from one and 11 from the other.
  EXPECT_EQ(results[0] + results[1], CNamedPipe::kAlreadyStopping) << results[0] << " " << results[1];
  EXPECT_EQ(listened, 0);
}

TEST_F(PipeTest, ListenDuringShutdownMakesNothing) {
  SignalShutdown();
  CNamedPipe pipe(L"Late", nullptr);
  // Called on the test's own thread because it returns at once; the context can be null as no
  // callback runs.
  EXPECT_EQ(pipe.Listen(CountAndAnswer, nullptr), CNamedPipe::kAlreadyListening);
  EXPECT_FALSE(WaitNamedPipeW(L"\\\\.\\pipe\\Late", 0));
}

TEST_F(PipeTest, WaitForPipeTriesEveryHalfSecondUntilItsTime) {
  Counter counter;
  counter.SetAnswer("no");
  ServedPipe served(L"Probe", CountAndAnswer, &counter);
  ASSERT_TRUE(Answers(L"Probe"));
  counter.calls = 0;
  EXPECT_FALSE(WaitForPipe(L"Probe", 0));
  EXPECT_EQ(counter.calls, 0) << "0 seconds make no try";
  // Two seconds with a try each half second give 4 tries at most; a slow machine may manage fewer,
  // hence the lower bound of 1.
  EXPECT_FALSE(WaitForPipe(L"Probe", 2));
  EXPECT_GE(counter.calls, 1);
  EXPECT_LE(counter.calls, 4);
  EXPECT_EQ(counter.Last(), "$test$");
  counter.SetAnswer("OK");
  EXPECT_TRUE(WaitForPipe(L"Probe", 2));
}

TEST_F(PipeTest, AClientOfAnotherUserIsRefusedBeforeItsMessageIsRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid";
  // Forked before ServedPipe starts its thread, since a fork copies only the calling thread. It
  // answers 'S' for a failed change of user, 'O' for served and 'R' for refused.
  tarvo::test::ForkedChild other([](char) {
    // The group goes first: once the uid is no longer root, setgid would fail.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 'S';
    std::string reply;
    return CNamedPipe(L"Guarded", nullptr).Send("stop it", reply, 2000) == 0 ? 'O' : 'R';
  });
  ASSERT_TRUE(other.Started());
  // Opens the folders to the other uid, so that the refusal comes from the listener and not from a
  // path it cannot enter.
  for (const std::string& folder : {Box().Root(), Box().Root() + "/run"}) chmod(folder.c_str(), 0755);
  Counter counter;
  ServedPipe served(L"Guarded", CountAndAnswer, &counter);
  ASSERT_TRUE(Answers(L"Guarded"));
  counter.calls = 0;
  EXPECT_EQ(other.Send('s'), 'R');
  EXPECT_EQ(counter.calls, 0);
  EXPECT_EQ(CNamedPipe(L"Guarded", nullptr).SendAndCheckOk("own", 0), 0);
  EXPECT_EQ(counter.Last(), "own");
}

TEST_F(PipeTest, FailedSendNamesTheRequestNotItsText) {
  // A request gives its name attribute, the probe gives itself and other text gives an empty name,
  // so message content stays out of the error line.
  EXPECT_EQ(PipeRequestName("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<request name=\"agentSetup\"><data>"),
            "agentSetup");
  EXPECT_EQ(PipeRequestName("$test$"), "$test$");
  EXPECT_EQ(PipeRequestName("plain text"), "");

  setenv("TARVO_DEBUG_OUTPUT", "1", 1);
  // The variable takes effect only when the settings are read again, both here and after it is
  // removed.
  platform::ReloadSettings();
  testing::internal::CaptureStderr();
  std::string reply;
  int result = CNamedPipe(L"Absent", nullptr)
                   .Send("<request name=\"agentSetup\"><data><params><key>SECRET</key>", reply, 0);
  std::string output = testing::internal::GetCapturedStderr();
  unsetenv("TARVO_DEBUG_OUTPUT");
  platform::ReloadSettings();
  EXPECT_EQ(result, CNamedPipe::kSendFailed);
  EXPECT_NE(output.find("CNamedPipe::Send error 2  :agentSetup\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("SECRET"), std::string::npos);
}

TEST_F(PipeTest, DesktopIntegrationPipeNameIsStoredForTheShellExtension) {
  WriteDesktopIntegrationPipeName(L"\\\\.\\pipe\\DI_pipe");
  // Read back through a key opened here, so the value must really have been stored, with the full
  // pipe path unchanged.
  CRegistryKey key(RegistryLocation(2, L"SOFTWARE\\Tarvo\\DI"));
  std::wstring stored;
  EXPECT_TRUE(key.GetValue(stored, L"DI41"));
  EXPECT_EQ(stored, L"\\\\.\\pipe\\DI_pipe");
}

}  // namespace
