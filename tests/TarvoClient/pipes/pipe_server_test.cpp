// The pipe server and client, the dispatcher and the message log, as two engines use them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Core/Utf8Stream.h"
#include "ForkedChild.h"
#include "Core/XMLElement.h"
#include "Core/XmlWriter.h"
#include "PipeTestSupport.h"
#include "scoreboard/ScoreboardNotification.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "pipes/NamedPipeClient.h"
#include "pipes/NamedPipeMessageLog.h"
#include "scoreboard/ScoreboardConfigurationReport.h"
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
  EXPECT_EQ(label, L"agentStart") << "a request is logged under its name";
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

// A raw client connected to the server's socket, speaking the records: sends what it is given and then
// neither reads nor closes until it goes.
class SilentClient {
 public:
  explicit SilentClient(const std::wstring& pipe) {
    const std::string path = platform::test::PipeSocketPath(pipe);
    m_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~SilentClient() {
    if (m_fd >= 0) close(m_fd);
  }
  bool Connected() const { return m_fd >= 0; }
  // One record: header byte 0 (a whole message) and the payload.
  bool Send(const std::string& payload) {
    const std::string record = std::string(1, '\0') + payload;
    return send(m_fd, record.data(), record.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(record.size());
  }
  void ShutWriting() { shutdown(m_fd, SHUT_WR); }

 private:
  int m_fd = -1;
};

// A client that holds its connection without a word, or without reading its answer, is dropped after
// the listener's time-out (300 ms here), so the next client is served; a message over the limit
// (100,000 bytes here) is refused unanswered and the listener goes on.
TEST_F(PipeTest, NoClientHoldsTheListener) {
  CNamedPipeBase::SetListenerLimitsForTests(300, 100000);
  RecordingServerHandler handler;
  CNamedPipeServer server;
  ASSERT_TRUE(server.Start(kServerPipe, &handler));
  CNamedPipeServer sender;
  {
    SilentClient quiet(kServerPipe);  // connects and says nothing
    ASSERT_TRUE(quiet.Connected());
    EXPECT_TRUE(sender.Send(kServerPipe, "after the quiet one"));
  }
  {
    SilentClient deaf(kServerPipe);  // sends a message, shuts its writing side and never reads the answer
    ASSERT_TRUE(deaf.Connected());
    ASSERT_TRUE(deaf.Send(std::string("unread\0", 7)));
    deaf.ShutWriting();
    EXPECT_TRUE(sender.Send(kServerPipe, "after the deaf one"));
  }
  EXPECT_EQ(SendOnOneConnection({std::string(100001, 'x')}), std::vector<std::string>{}) << "refused, unanswered";
  EXPECT_TRUE(sender.Send(kServerPipe, "after the big one"));
  const std::vector<std::string> handled = handler.Wait(4);
  EXPECT_EQ(handled, (std::vector<std::string>{"after the quiet one", "unread", "after the deaf one", "after the big one"}));
  server.Stop();
  CNamedPipeBase::SetListenerLimitsForTests(0, 0);
  EXPECT_TRUE(Logged("Pipe client silent for too long, dropped: "));
  EXPECT_TRUE(Logged("Pipe message over 100000 bytes refused: "));
}

// A name that another process holds cannot be served: the listener tries again and again, and says so
// once, with the user that holds it.
TEST_F(PipeTest, ATakenNameIsLoggedOnceWithItsHolder) {
  tarvo::test::ForkedChild holder([instance = HANDLE(nullptr)](char command) mutable {
    if (command == 'h')
      instance = CreateNamedPipeW(kServerPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 0, 0, 0,
                                  nullptr);
    return instance != INVALID_HANDLE_VALUE ? 'O' : 'X';
  });
  ASSERT_TRUE(holder.Started());
  ASSERT_EQ(holder.Send('h'), 'O');
  RecordingServerHandler handler;
  CNamedPipeServer server;
  server.Start(kServerPipe, &handler);
  const std::string line = "Pipe name taken: \\\\.\\pipe\\EngineServer (held by uid " + std::to_string(geteuid()) + ")";
  ASSERT_TRUE(tarvo::test::WaitUntil([&] { return Logged(line); }, std::chrono::seconds(20), "the taken name's line"));
  // Some more tries of the listener (200 ms apart) say nothing more.
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 700) Sleep(50);
  server.Stop();
  size_t count = 0;
  for (const auto& text : LogTexts()) count += text.rfind(line, 0) == 0 ? 1 : 0;
  EXPECT_EQ(count, 1u);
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
      {head + "$ScoreChanged\"><data><params><name>agent.key</name>\n<value>SECRET</value>\n</params>\n</data>\n</request>",
       "<request name=\"$ScoreChanged\"><data><params><name>agent.key</name><value>********</value></params></data>"
       "</request>"},
      {head + "$ScoreChanged\"><data><params><name>int.x</name>\n<value>7</value>\n</params>\n</data>\n</request>",
       head + "$ScoreChanged\"><data><params><name>int.x</name>\n<value>7</value>\n</params>\n</data>\n</request>"},
      {head + "agentSetup\"><data><params><key>SECRET</key>\n<rcid>9</rcid>\n</params>\n</data>\n</request>",
       "<request name=\"agentSetup\"><data><params><key>********</key><rcid>9</rcid></params></data></request>"},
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

// The dispatcher routes on the parsed message, so every spelling it routes is masked: not only the
// one the client writes. Each message below reaches the "agentSetup" handler with the key "SECRET".
TEST_F(PipeTest, MessageLogMasksTheKeyOfEverySpellingTheDispatcherRoutes) {
  const std::string tail = "<rcid>9</rcid></params></data></request>";
  const std::string messages[] = {
      "<request  name=\"agentSetup\"><data><params><key>SECRET</key>" + tail,
      "<request name='agentSetup'><data><params><key>SECRET</key>" + tail,
      "<request name=\"agentSetup\"><data><params><key a=\"1\">SECRET</key>" + tail,
      "<request name=\"agentSetup\"><data><params><!-- <key></key> --><key>SECRET</key>" + tail,
      "<request name=\"agentSetup\"><data><params><key></key><key>SECRET</key>" + tail,
      "<request name=\"agentSetup\"><data><params><key>SE<![CDATA[CR]]>&#69;T</key>" + tail,
      "<request name=\"agentSetup\"><data><params><key><x>SECRET</x></key>" + tail,
      "<request name=\"agent&#83;etup\"><data><params><key>SECRET</key>" + tail,
      "<request\n\tname = \"agentSetup\" ><data><params><key>SECRET</key >" + tail,
      // A setting's secret in any request, and a text that does not parse.
      "<request name=\"other\"><data><params><proxy_password>SECRET</proxy_password>" + tail,
      "<request name=\"agentSetup\"><data><params><key>SECRET</key><rcid>",
  };
  struct Reader : INamedPipeDispatcherHandler {
    void OnPipeRequest(const std::wstring&, const XMLElement& data, const std::string&) override {
      CScoreboardParameterList list;
      list.ReadXml(data);
      keys.push_back(list.GetString(L"key"));
    }
    std::vector<std::wstring> keys;
  } reader;
  CNamedPipeMessageLog log;
  CNamedPipeServerDispatcher dispatcher(&log);
  dispatcher.RegisterHandler(L"agentSetup", &reader);
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    const size_t before = reader.keys.size();
    dispatcher.HandlePipeMessage(message);
    if (reader.keys.size() > before) {
      EXPECT_EQ(reader.keys.back(), L"SECRET");  // routed, the key as the handler reads it
    }
    const std::string recorded = MaskPipeCredentials(message);
    EXPECT_EQ(recorded.find("SECRET"), std::string::npos) << recorded;
    EXPECT_EQ(recorded.find("CR"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("********"), std::string::npos) << recorded;
  }
  EXPECT_EQ(reader.keys.size(), 9u);  // the nine agentSetup spellings that parse
  bool incoming = false;
  std::wstring label;
  std::string text;
  int logged = 0;
  for (; log.PopOldest(incoming, label, text); ++logged) EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_EQ(logged, 9);
}

// The engines mirror the settings and the network configuration as reports inside "$StatusReport":
// the log records them with every credential value masked, whichever key of the credential list it is.
TEST_F(PipeTest, MessageLogMasksTheCredentialsTheReportsCarry) {
  CScoreboardConfigurationReport settings;
  settings.SetValues({{L"password", L"pw-SECRET"}, {L"ticket", L"tk-SECRET"}, {L"proxy_password", L"px-SECRET"},
                      {L"proxy_username", L"bob"}});
  CScoreboardNotification envelope(settings.GetTypeName(), settings.GetName());
  envelope.SetObject(settings);
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<request name=\"$StatusReport\"><data>";
  const std::string messages[] = {
      head + envelope.GetText() + "</data>\n</request>\n",
      head + "<scoreboardNotification><object name=\"$networkConfiguration\"><items><item><proxy>"
             "<proxyPassword>nw-SECRET</proxyPassword><proxyUser>ann</proxyUser></proxy></item></items></object>"
             "</scoreboardNotification></data>\n</request>\n",
      // Cut short: the values still do not show.
      head + "<scoreboardNotification><object><prop n=\"ticket\">tk-SECRET",
  };
  CNamedPipeMessageLog log;
  for (const std::string& message : messages) log.Add(false, L"peer", message);
  bool incoming = true;
  std::wstring label;
  std::string text;
  ASSERT_TRUE(log.PopOldest(incoming, label, text));
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  for (const char* key : {"password", "ticket", "proxy_password"})
    EXPECT_NE(text.find(std::string("<prop n=\"") + key + "\">********</prop>"), std::string::npos) << text;
  EXPECT_NE(text.find("<prop n=\"proxy_username\">bob</prop>"), std::string::npos) << text;
  ASSERT_TRUE(log.PopOldest(incoming, label, text));
  EXPECT_NE(text.find("<proxyPassword>********</proxyPassword><proxyUser>ann</proxyUser>"), std::string::npos) << text;
  ASSERT_TRUE(log.PopOldest(incoming, label, text));
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

}  // namespace
