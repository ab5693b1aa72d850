// The pipe server and client, the dispatcher and the message log, as two engines use them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XmlWriter.h"
#include "PipeTestSupport.h"
#include "scoreboard/ScoreboardNotification.h"
#include "pipes/NamedPipeClient.h"
#include "pipes/NamedPipeMessageLog.h"
#include "pipes/NamedPipeServerDispatcher.h"
#include "windows.h"
#include "WaitUntil.h"

namespace {

using tarvo::test::PipeTest;
using tarvo::test::RecordingServerHandler;

const wchar_t kServerPipe[] = L"\\\\.\\pipe\\EngineServer";

// Writes the bytes as one message each on one connection and reads each "OK".
std::vector<std::string> SendOnOneConnection(const std::vector<std::string>& messages) {
  std::vector<std::string> replies;
  HANDLE client = INVALID_HANDLE_VALUE;
  // The listener makes its instances once its thread runs.
  tarvo::test::WaitUntil([&] {
    client = CreateFileW(kServerPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return client != INVALID_HANDLE_VALUE;
  }, std::chrono::seconds(5), "the server's pipe");
  if (client == INVALID_HANDLE_VALUE) return replies;
  for (const std::string& message : messages) {
    DWORD n = 0;
    char reply[16];
    if (!WriteFile(client, message.data(), static_cast<DWORD>(message.size()), &n, nullptr) ||
        !ReadFile(client, reply, sizeof reply, &n, nullptr))
      break;
    replies.emplace_back(reply, n);
  }
  CloseHandle(client);
  return replies;
}

TEST_F(PipeTest, ServerHandsOverWholeMessagesAndAnswersOkFirst) {
  RecordingServerHandler handler;
  CNamedPipeServer server;
  ASSERT_TRUE(server.Start(kServerPipe, &handler));
  EXPECT_FALSE(server.Start(kServerPipe, &handler)) << "the listener runs already";

  std::string big(100000, 'b');
  const std::string ok("OK", 3);
  EXPECT_EQ(SendOnOneConnection({big + '\0', "throw", std::string("two\0tail", 8)}),
            (std::vector<std::string>{ok, ok, ok}));
  std::vector<std::string> handled = handler.Wait(3);
  ASSERT_EQ(handled.size(), 3u);
  EXPECT_TRUE(handled[0] == big) << "handled once, whole: " << handled[0].size() << " bytes";
  EXPECT_EQ(handled[1], "throw");
  EXPECT_EQ(handled[2], "two") << "up to the NUL; a throwing handler does not end the connection";
  EXPECT_TRUE(server.Send(kServerPipe, "$test$"));
  EXPECT_EQ(handler.Wait(4).back(), "$test$");
  EXPECT_TRUE(WaitForPipe(kServerPipe, 2));
  server.Stop();
  EXPECT_FALSE(WaitNamedPipeW(kServerPipe, 0));
  EXPECT_TRUE(Logged("Created Pipe Listener (thread): \\\\.\\pipe\\EngineServer"));
  // Started again after a stop.
  ASSERT_TRUE(server.Start(kServerPipe, &handler));
  EXPECT_TRUE(WaitForPipe(kServerPipe, 2));
}

TEST_F(PipeTest, SendTriesTenTimesThenLogs) {
  CNamedPipeServer nobody;
  EXPECT_FALSE(nobody.Send(L"\\\\.\\pipe\\Nobody", "<request name=\"x\"/>"));
  EXPECT_TRUE(Logged("Failed to send to \\\\.\\pipe\\Nobody error: 1"));
}

// Records the requests handed to it.
class RecordingDispatcherHandler : public INamedPipeDispatcherHandler {
 public:
  void OnPipeRequest(const std::wstring& name, const XMLElement& data, const std::string& text) override {
    names.push_back(name);
    datas.push_back(data.IsEmpty() ? L"<none>" : data.GetText());
    texts.push_back(text);
  }
  std::vector<std::wstring> names, datas;
  std::vector<std::string> texts;
};

// A notification whose XML is one element with a text.
class NoteObject : public CStreamableScoreboardNotification {
 public:
  explicit NoteObject(std::wstring text) : m_text(std::move(text)) {}
  std::wstring GetName() const override { return L"note"; }
  std::wstring GetTypeName() const override { return L"note"; }
  void WriteXml(CXmlWriter& writer) override {
    writer.StartElement(std::wstring(L"note"), true);
    writer.WriteText(m_text);
    writer.EndElement();
  }
  bool ReadXml(const XMLElement&) override { return true; }

 private:
  std::wstring m_text;
};

class FailureCounter : public INamedPipeErrorHandler {
 public:
  void OnPipeSendFailed() override { ++failures; }
  int failures = 0;
};

TEST_F(PipeTest, ClientRequestsReachTheDispatcherByName) {
  CNamedPipeMessageLog serverLog, clientLog;
  CNamedPipeServerDispatcher dispatcher(&serverLog);
  RecordingDispatcherHandler handler;
  dispatcher.RegisterHandler(L"agentStart", &handler);
  CNamedPipeServer server;
  ASSERT_TRUE(server.Start(kServerPipe, &dispatcher));

  FailureCounter failures;
  CNamedPipeClient client(&failures, &clientLog);
  NoteObject note(L"a &lt; b");
  EXPECT_FALSE(client.SendRequest(L"agentStart", note)) << "no address yet";
  EXPECT_EQ(failures.failures, 0);
  client.SetServerAddress(kServerPipe);
  EXPECT_TRUE(WaitForPipe(kServerPipe, 5));
  EXPECT_TRUE(client.SendRequest(L"agentStart", note));
  EXPECT_TRUE(client.SendRawRequest(L"agentStart", "<?xml version=\"1.0\" ?>\n<raw>r</raw>"));
  EXPECT_TRUE(client.SendRequest(L"unknown", note));
  EXPECT_TRUE(client.SendRawRequest(L"agentStart", "<a"));  // too short: no content
  server.Stop();  // every message the listener took is handled before it ends

  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<request name=\"agentStart\"><data><note>a &lt; b</note>\n"
      "</data>\n</request>\n";
  ASSERT_EQ(handler.names.size(), 3u);
  EXPECT_EQ(handler.texts[0], expected);
  EXPECT_EQ(handler.datas[1], L"r");
  EXPECT_EQ(handler.datas[2], L"");
  EXPECT_GT(dispatcher.GetLastMessageTime(), 0);
  EXPECT_TRUE(Logged("No dispatcher found for message: unknown"));

  bool incoming = false;
  std::wstring label;
  std::string text;
  std::vector<std::wstring> serverLabels;
  while (serverLog.PopOldest(incoming, label, text)) serverLabels.push_back(label);
  EXPECT_EQ(serverLabels, (std::vector<std::wstring>{L"raw", L"agentStart", L"agentStart", L"agentStart"}))
      << "the probe, then the requests; the unknown one stays out of the log";
  ASSERT_TRUE(clientLog.PopOldest(incoming, label, text));
  EXPECT_FALSE(incoming);
  EXPECT_EQ(label, kServerPipe);
  EXPECT_EQ(text, expected);

  // The peer is gone: ten tries, then the error handler.
  client.SetServerAddress(L"\\\\.\\pipe\\Gone");
  EXPECT_FALSE(client.SendRequest(L"agentStart", note));
  EXPECT_EQ(failures.failures, 1);
}

TEST_F(PipeTest, DispatcherLogsWhatItCannotRoute) {
  CNamedPipeMessageLog log;
  CNamedPipeServerDispatcher dispatcher(&log);
  struct Case {
    std::string text;
    std::string line;
  } cases[] = {
      {"not xml at all", "no xml!!! len = 14"},
      {"<other/>", "no request node: <other/>"},
      {"<request name=\"\"/>", "dispatcher has no name: <request name=\"\"/>"},
      {"<request name=\"nobody\"/>", "No dispatcher found for message: nobody"},
  };
  for (const Case& c : cases) {
    dispatcher.HandlePipeMessage(c.text);
    EXPECT_TRUE(Logged(c.line)) << c.line;
  }
  dispatcher.HandlePipeMessage("$test$");
  bool incoming = false;
  std::wstring label;
  std::string text;
  ASSERT_TRUE(log.PopOldest(incoming, label, text));
  EXPECT_TRUE(incoming);
  EXPECT_EQ(label, L"raw");
  EXPECT_EQ(text, "$test$");
  EXPECT_FALSE(log.PopOldest(incoming, label, text));
}

// A raw peer (socat) speaking the pipe's records: a probe and text that is not XML are answered "OK"
// and logged; a peer that closes without writing is let go quietly.
TEST_F(PipeTest, ARawPeerIsAnsweredBeforeItsMessageIsLookedAt) {
  if (std::system("command -v socat >/dev/null 2>&1") != 0) GTEST_SKIP() << "socat is not installed";
  CNamedPipeMessageLog log;
  CNamedPipeServerDispatcher dispatcher(&log);
  CNamedPipeServer server;
  ASSERT_TRUE(server.Start(kServerPipe, &dispatcher));
  ASSERT_TRUE(WaitForPipe(kServerPipe, 5));
  const std::string socket = platform::test::PipeSocketPath(kServerPipe);
  struct Case {
    std::string records, reply;
  } cases[] = {
      {std::string("\0$test$\0", 8), std::string("\2\0OK\0", 5)},
      {std::string("\0hello\0", 7), std::string("\2\0OK\0", 5)},
      {"", std::string("\2", 1)},
  };
  for (const Case& c : cases) {
    const std::string input = Box().Root() + "/in", output = Box().Root() + "/out";
    std::ofstream(input, std::ios::binary) << c.records;
    std::string command = "socat -t 1 - UNIX-CONNECT:" + socket + ",type=5 <" + input + " >" + output;
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(output, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.reply);
  }
  server.Stop();
  EXPECT_TRUE(Logged("no xml!!! len = 5"));
  EXPECT_FALSE(Logged("CNamedPipe::RecvThread: ReadFile failed"));
}

TEST_F(PipeTest, MessageLogKeepsTheLast200WithoutCredentials) {
  CNamedPipeMessageLog log;
  for (int i = 1; i <= 201; ++i) log.Add(i % 2 == 0, L"l" + std::to_wstring(i), "<m>" + std::to_string(i) + "</m>");
  bool incoming = true;
  std::wstring label;
  std::string text;
  ASSERT_TRUE(log.PopOldest(incoming, label, text));
  EXPECT_EQ(label, L"l2");
  EXPECT_TRUE(incoming);

  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<request name=\"";
  struct Case {
    std::string text, recorded;
  } cases[] = {
      {head + "$ScoreChanged\"><data><params><name>agent.key</name>\n<value>SECRET</value>\n</params>\n</data>\n",
       head + "$ScoreChanged\"><data><params><name>agent.key</name>\n<value></value>\n</params>\n</data>\n"},
      {head + "$ScoreChanged\"><data><params><name>int.x</name>\n<value>7</value>\n</params>\n</data>\n",
       head + "$ScoreChanged\"><data><params><name>int.x</name>\n<value>7</value>\n</params>\n</data>\n"},
      {head + "agentSetup\"><data><params><key>SECRET</key>\n<rcid>9</rcid>\n</params>\n</data>\n",
       head + "agentSetup\"><data><params><key></key>\n<rcid>9</rcid>\n</params>\n</data>\n"},
  };
  CNamedPipeMessageLog masked;
  for (const Case& c : cases) masked.Add(false, L"peer", c.text);
  CUtf8StreamMem out;
  {
    CXmlWriter xml(out, true, false);
    masked.WriteXml(xml);
  }
  EXPECT_EQ(out.GetText().find("SECRET"), std::string::npos);
  EXPECT_EQ(out.GetText().rfind("<out><request name=\"$ScoreChanged\">", 0), 0u) << out.GetText();
  for (const Case& c : cases) {
    ASSERT_TRUE(masked.PopOldest(incoming, label, text));
    EXPECT_EQ(text, c.recorded);
  }
}

}  // namespace
