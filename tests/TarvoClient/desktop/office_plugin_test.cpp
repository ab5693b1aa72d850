// The Office add-in bridge: the add-in's messages and the agent's documents, their delivery to the
// add-in's own pipe (a listening pipe of the test, which records what it reads and may hold its reply),
// the add-in handler's sessions and the document sessions' locking and reload, driven as the sync host
// drives them (a recording host, statuses and lock results handed in) on the layer's test clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "ForkedChild.h"
#include "Sandbox.h"
#include "WaitUntil.h"
#include "config/ClientConfiguration.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "desktop/DesktopIntegrationRequest.h"
#include "desktop/OfficePluginHandler.h"
#include "desktop/OfficePluginMessage.h"
#include "desktop/OfficePluginSession.h"
#include "pipes/NamedPipe.h"
#include "windows.h"
#include "win_pipe.h"

namespace tarvo::test {
namespace {

using namespace std::chrono_literals;

const wchar_t kAddinPipe[] = L"office-addin-test";
const char kDoc[] = "C:\\P\\a.docx";
const wchar_t kDocW[] = L"C:\\P\\a.docx";

std::atomic<int64_t> g_now{1'700'000'000};
int64_t TestClock() { return g_now.load(); }

// The add-in's own pipe: records every document it reads (up to its NUL) and answers "OK", or holds
// its answer while hold is set.
class AddinPipe {
 public:
  explicit AddinPipe(const std::wstring& name) : m_pipe(name, nullptr) {
    m_thread = std::thread([this] { m_pipe.Listen(&AddinPipe::Answer, this); });
    WaitUntil([&] { return WaitNamedPipeW((L"\\\\.\\pipe\\" + name).c_str(), 0) != FALSE; }, 10s, "the add-in pipe");
  }
  ~AddinPipe() {
    Release();
    // A held answer finishes before the recording goes.
    WaitUntil([&] { return m_answering.load() == 0; }, 10s, "the add-in's answers");
    m_pipe.Stop();
    m_thread.join();
  }
  std::vector<std::string> Documents() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_documents;
  }
  // The document of the type, "" when none came.
  std::string Find(const std::string& type) {
    for (const std::string& document : Documents())
      if (document.find("<message type=\"" + type + "\">") != std::string::npos) return document;
    return std::string();
  }
  size_t Count(const std::string& type) {
    size_t count = 0;
    for (const std::string& document : Documents())
      count += document.find("<message type=\"" + type + "\">") != std::string::npos;
    return count;
  }
  bool WaitFor(const std::string& type) {
    return WaitUntil([&] { return !Find(type).empty(); }, 10s, "the add-in's " + type);
  }
  void Hold() { m_hold = true; }
  void Release() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_hold = false;
    m_released.notify_all();
  }

 private:
  static void Answer(const std::string& message, std::string& reply, void* context) {
    auto* self = static_cast<AddinPipe*>(context);
    ++self->m_answering;
    {
      std::unique_lock<std::mutex> guard(self->m_mutex);
      self->m_documents.push_back(message);
      self->m_released.wait(guard, [&] { return !self->m_hold.load(); });
    }
    reply = "OK";
    --self->m_answering;
  }

  CNamedPipe m_pipe;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_released;
  std::vector<std::string> m_documents;
  std::atomic<bool> m_hold{false};
  std::atomic<int> m_answering{0};
};

// The sync host as the sessions reach it.
class RecordingHost : public IOfficePluginHost {
 public:
  bool IsProjectFile(const std::wstring& path) override { return path.rfind(L"C:\\P\\", 0) == 0; }
  void LockFile(const std::wstring& path) override { calls.push_back("lock " + _W2S(path)); }
  void UnlockFile(const std::wstring& path) override { calls.push_back("unlock " + _W2S(path)); }
  void ProcessItem(const std::wstring& path) override { calls.push_back("process " + _W2S(path)); }
  void SubscribeFile(const std::wstring& path, bool subscribe) override {
    calls.push_back((subscribe ? "subscribe " : "status ") + _W2S(path));
  }
  std::vector<std::string> calls;  // on the test's thread only
};

class OfficePluginTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    BeforeThreads();
    g_now = 1'700'000'000;
    TimeTool::SetClockForTests(&TestClock);
    COfficePluginSendThread::SetTimingForTests(20, 10000);
    m_strings = std::make_unique<__StringTable>();
    LoadBuiltInStrings();
    m_clientSettings = std::make_unique<TarvoClientSettings>(false);
    m_clientSettings->SetConfigFolder(Win(L"cfg"));
    std::filesystem::create_directories(Posix("cfg/Data"));
    SetServiceSettings(&m_configuration);
    m_configuration.SetBool(L"auto_lock_enabled", true);
    m_board = std::make_unique<CTarvoScoreboard>("service");
    m_board->Subscribe(&m_recorder);
    m_board->Start();
    SetServiceScoreboard(m_board.get());
    m_addin = std::make_unique<AddinPipe>(kAddinPipe);
    m_office = std::make_unique<COfficePluginHandler>(&m_table, &m_host);
  }
  void TearDown() override {
    // Every document sent reaches the add-in's pipe before the handler goes (its end would cut off a
    // delivery the pipe has not read yet).
    if (m_office) Settle();
    m_office.reset();
    m_addin.reset();
    SetServiceScoreboard(nullptr);
    m_board->Unsubscribe(&m_recorder);
    m_board->Stop();
    m_board.reset();
    SetServiceSettings(nullptr);
    m_clientSettings.reset();
    m_strings.reset();
    COfficePluginSendThread::SetTimingForTests(500, 60000);
    TimeTool::SetClockForTests(nullptr);
    SandboxTest::TearDown();
  }

  // Waits until every delivery has ended (each after its reply).
  void Settle() {
    EXPECT_TRUE(WaitUntil([&] { return m_office->LiveSendThreads() == 0; }, 20s, "the deliveries' end"));
  }
  // Runs before the fixture starts any thread (a process forked here copies no lock held by one).
  virtual void BeforeThreads() {}

  // An add-in message of the window d1|w1 about the file, as the desktop-integration pipe carries it.
  static std::wstring Message(const std::string& type, const std::string& file = kDoc, const std::string& more = "",
                              const std::string& pipe = "office-addin-test") {
    return _S2W("*<message type=\"" + type + "\" application=\"Word\"><documentId>d1</documentId>" +
                "<windowId>w1</windowId><documentFullName>" + file + "</documentFullName><pipeName>" + pipe +
                "</pipeName>" + more + "</message>");
  }
  void Send(const std::wstring& text) {
    CDesktopIntegrationRequest request(text);
    subscribed = false;
    subscribedPath.clear();
    m_office->OnAddinMessage(request, subscribed, subscribedPath);
  }
  void Status(int stat, int locktype, int permission = 50, const std::string& holder = "",
              const std::string& changedBy = "") {
    ItemStatusRecord record;
    record.stat = stat;
    record.locktype = locktype;
    record.permission = permission;
    record.lockHolder = holder;
    record.changedBy = changedBy;
    m_office->OnItemStatus(kDocW, record);
  }
  COfficePluginSession* Session() { return m_office->FindSessionForTests("d1", "w1"); }
  // The "Plugin" journal items, each without the file name the session adds.
  std::vector<std::wstring> Journal() {
    EXPECT_TRUE(m_recorder.Sync(*m_board));
    std::vector<std::wstring> items;
    for (std::wstring item : m_recorder.JournalItems()) {
      if (item.rfind(L"Plugin|", 0) != 0) continue;
      item = item.substr(7);
      const size_t name = item.find(L"   (");
      items.push_back(name == std::wstring::npos ? item : item.substr(0, name));
    }
    m_recorder.Clear();
    return items;
  }
  static bool Has(const std::vector<std::wstring>& items, const std::wstring& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
  }
  // A session of a0.docx, ready with the status given.
  void OpenReady(int stat, int locktype, int permission = 50, const std::string& holder = "") {
    Send(Message("FILE_OPENED"));
    Status(stat, locktype, permission, holder);
    Journal();
  }
  void Tick(int64_t seconds = 1) {
    g_now += seconds;
    m_office->OnTimer();
  }

  std::unique_ptr<__StringTable> m_strings;
  std::unique_ptr<TarvoClientSettings> m_clientSettings;
  CClientConfiguration m_configuration;
  ScoreRecorder m_recorder;
  std::unique_ptr<CTarvoScoreboard> m_board;
  std::unique_ptr<AddinPipe> m_addin;
  CDesktopIntegrationSubscriptionHandler m_table;
  RecordingHost m_host;
  std::unique_ptr<COfficePluginHandler> m_office;
  bool subscribed = false;
  std::wstring subscribedPath;
};

// ---- Messages

TEST(OfficePluginMessages, ParseTypesAndFields) {
  struct Case {
    const char* text;
    int type;
    const char* application;
  } cases[] = {
      {"<message type=\"FILE_EDITED\" application=\"Excel\"/>", kPluginFileEdited, "Excel"},
      {"<m type=\"FILE_EDITED\"><type>FILE_SAVED</type></m>", kPluginFileSaved, ""},  // the child wins
      {"<m type=\"file_edited\"/>", kPluginUnknown, ""},                                // exact text only
      {"<m type=\"FILE_EDITED \"/>", kPluginUnknown, ""},
      {"<m application=\"Word\"/>", kPluginUnknown, "Word"},  // no type at all: an empty one
      {"<m type=\"STATE_RESTORE\"/>", kPluginStateRestore, ""},
  };
  for (const Case& c : cases) {
    PluginMessage msg;
    ParsePluginMessage(c.text, msg);
    EXPECT_EQ(GetPluginMessageType(msg), c.type) << c.text;
    EXPECT_EQ(GetMessageField(msg, "application", "?"), c.application) << c.text;
  }
  const char* texts[] = {"FILE_OPENED",      "FILE_CLOSED",       "FILE_EDITED",        "FILE_SAVED",
                         "FILE_SAVED_AS",    "FILELOCK_REQUESTED", "FILELOCK_CANCELED", "FILELOCK_ALWAYS",
                         "FILEUPDATE_OK",    "FILEUPDATE_IGNORED", "DIALOG_CLOSED",     "STATE_RESTORE"};
  for (int code = 0; code < 12; ++code) EXPECT_EQ(GetPluginMessageType({{"type", texts[code]}}), code);
  EXPECT_EQ(GetPluginMessageType({}), kPluginUnknown);

  PluginMessage msg;
  ParsePluginMessage("<m><documentId>1</documentId><documentId>2</documentId><documentFullName>C:\\P\\&#xE9;.docx"
                     "</documentFullName></m>",
                     msg);
  EXPECT_EQ(GetMessageField(msg, "documentId", ""), "2");  // a later child replaces an earlier one
  EXPECT_EQ(GetMessageFieldW(msg, "documentFullName", L""), L"C:\\P\\\u00e9.docx");
  EXPECT_EQ(GetMessageFieldW(msg, "windowId", L"none"), L"none");
  PluginMessage broken;
  ParsePluginMessage("<m><unclosed></m", broken);
  EXPECT_TRUE(broken.empty());
}

TEST(OfficePluginMessages, DocumentsWriteTheirChildrenInByteOrderWithTextEscaped) {
  PluginMessage msg;
  SetMessageField(msg, "messageText", "a < b & \"c\" > d");
  SetMessageField(msg, "messageCaptionIcon", "i");
  SetMessageFieldW(msg, "messageCaption", L"\u00c5sa");
  SetMessageField(msg, "documentId", "7");
  EXPECT_EQ(WritePluginMessage(msg, "MSG_IN_MESSAGEBOX"),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<message type=\"MSG_IN_MESSAGEBOX\"><documentId>7</documentId>\n"
            "<messageCaption>\xC3\x85sa</messageCaption>\n"
            "<messageCaptionIcon>i</messageCaptionIcon>\n"
            "<messageText>a &lt; b &amp; \"c\" &gt; d</messageText>\n"
            "</message>\n");
  EXPECT_EQ(WritePluginMessage({{"windowId", "w1"}, {"documentId", "d1"}}, "MSG_IN_CLOSEWINDOW"),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<message type=\"MSG_IN_CLOSEWINDOW\"><documentId>d1</documentId>\n"
            "<windowId>w1</windowId>\n"
            "</message>\n");
}

TEST(OfficePluginMessages, OnlyBarePipeNamesAreTaken) {
  for (const wchar_t* name : {L"addin7", L"Ledger-pipe_1.x", L"a b"}) EXPECT_TRUE(IsBarePluginPipeName(name)) << name;
  for (const std::wstring& name : {std::wstring(L"\\\\host\\pipe\\x"), std::wstring(L"\\\\.\\pipe\\x"),
                                   std::wstring(L"a/b"), std::wstring(L""), std::wstring(L".."), std::wstring(L"a\tb"),
                                   std::wstring(257, L'n')})
    EXPECT_FALSE(IsBarePluginPipeName(name)) << _W2S(name);
}

// ---- Delivery

TEST_F(OfficePluginTest, ADocumentReachesTheAddinsPipeAndItsThreadEnds) {
  SendToPlugin(*m_office, kAddinPipe, WritePluginMessage({{"windowId", "w1"}}, "MSG_IN_OPENDOCUMENT"));
  ASSERT_TRUE(m_addin->WaitFor("MSG_IN_OPENDOCUMENT"));
  EXPECT_EQ(m_addin->Documents().back(), WritePluginMessage({{"windowId", "w1"}}, "MSG_IN_OPENDOCUMENT"));
  EXPECT_TRUE(WaitUntil([&] { return m_office->LiveSendThreads() == 0; }, 10s, "the send thread's end"));
  EXPECT_EQ(m_office->RegisteredSendThreads(), 0u);
}

TEST_F(OfficePluginTest, AMissingPipeIsTriedFiveTimesHalfASecondApart) {
  COfficePluginSendThread::SetTimingForTests(500, 10000);
  const auto begin = std::chrono::steady_clock::now();
  SendToPlugin(*m_office, L"office-addin-nobody", "<x/>");
  ASSERT_TRUE(WaitUntil([&] { return m_office->LiveSendThreads() == 0; }, 20s, "the send thread's end"));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 2400ms);
}

TEST_F(OfficePluginTest, ANameThatIsNotBareSendsNothing) {
  SendToPlugin(*m_office, L"\\\\host\\pipe\\x", "<x/>");
  SendToPlugin(*m_office, std::wstring(L"..\\") + kAddinPipe, "<x/>");
  EXPECT_EQ(m_office->LiveSendThreads(), 0);
  EXPECT_TRUE(m_addin->Documents().empty());
}

TEST_F(OfficePluginTest, ADeliveryHangingForMoreThanThirtySecondsIsAborted) {
  m_addin->Hold();
  SendToPlugin(*m_office, kAddinPipe, "<hang/>");
  ASSERT_TRUE(WaitUntil([&] { return m_addin->Documents().size() == 1; }, 10s, "the add-in's read"));
  ASSERT_EQ(m_office->RegisteredSendThreads(), 1u);
  Tick(30);  // 30 s old: kept
  EXPECT_EQ(m_office->RegisteredSendThreads(), 1u);
  EXPECT_EQ(m_office->LiveSendThreads(), 1);
  Tick(1);  // 31 s
  EXPECT_EQ(m_office->RegisteredSendThreads(), 0u);
  // The delivery ends though the add-in still holds its answer.
  EXPECT_TRUE(WaitUntil([&] { return m_office->LiveSendThreads() == 0; }, 10s, "the aborted thread's end"));
}

// A pipe that another local user serves under the add-in's name.
class OfficePluginForeignPipeTest : public OfficePluginTest {
 protected:
  void BeforeThreads() override {
    if (geteuid() != 0) return;
    // The shared pipe folder, where the other user's server binds.
    for (const std::string& folder : {Box().Root(), Box().Root() + "/run"}) chmod(folder.c_str(), 0755);
    std::filesystem::create_directories(Box().Root() + "/run/pipe");
    chmod((Box().Root() + "/run/pipe").c_str(), 01777);
    // 's': the server runs as nobody, 'u': as uid 1001.
    m_other = std::make_unique<ForkedChild>([](char command) {
      if (command != 's' && command != 'u') return '?';
      const uid_t uid = command == 's' ? 65534 : 1001;
      if (setgid(uid) != 0 || setuid(uid) != 0) return 'S';
      HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\office-addin-squat", PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 0, 0, 0, nullptr);
      if (pipe == nullptr || pipe == INVALID_HANDLE_VALUE) return 'C';
      // Root may connect to a pipe of this user's; whatever it writes is read here.
      if (!ConnectNamedPipe(pipe, nullptr)) return 'N';
      char buffer[256];
      DWORD got = 0;
      return ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0 ? 'G' : 'R';
    });
  }
  void TearDown() override {
    if (m_other) m_other->Kill();
    if (m_serve.joinable()) m_serve.join();
    OfficePluginTest::TearDown();
  }
  std::unique_ptr<ForkedChild> m_other;
  std::thread m_serve;
};

TEST_F(OfficePluginForeignPipeTest, APipeServedByAnotherUserGetsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve a pipe under another uid";
  ASSERT_TRUE(m_other->Started());
  std::atomic<char> answer{0};
  m_serve = std::thread([&] { answer = m_other->Send('s'); });
  ASSERT_TRUE(WaitUntil([] { return WaitNamedPipeW(L"\\\\.\\pipe\\office-addin-squat", 0) != FALSE; }, 10s,
                        "the other user's pipe"));
  SendToPlugin(*m_office, L"office-addin-squat", "<secret/>");
  EXPECT_TRUE(WaitUntil([&] { return m_office->LiveSendThreads() == 0; }, 10s, "the refused delivery's end"));
  // The server saw its connection end without a message.
  EXPECT_TRUE(WaitUntil([&] { return answer.load() != 0; }, 10s, "the other user's server"));
  EXPECT_EQ(answer.load(), 'R');
}

// The add-in of the desktop user the service instance belongs to (the projects folder's owner) serves
// its pipe as that user: it gets the service's messages.
TEST_F(OfficePluginForeignPipeTest, ThePipeOfTheInstancesUserGetsItsMessage) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve a pipe under another uid";
  ASSERT_TRUE(m_other->Started());
  std::filesystem::create_directories(Posix("Projects"));
  ASSERT_EQ(chown(Posix("Projects").c_str(), 1001, 1001), 0);
  m_configuration.SetValue(L"projects_folderpath", Win(L"Projects"), false);
  std::atomic<char> answer{0};
  m_serve = std::thread([&] { answer = m_other->Send('u'); });
  ASSERT_TRUE(WaitUntil([] { return WaitNamedPipeW(L"\\\\.\\pipe\\office-addin-squat", 0) != FALSE; }, 10s,
                        "the user's pipe"));
  SendToPlugin(*m_office, L"office-addin-squat", "<message/>");
  EXPECT_TRUE(WaitUntil([&] { return answer.load() != 0; }, 10s, "the user's server"));
  EXPECT_EQ(answer.load(), 'G');
}

// ---- The handler

TEST_F(OfficePluginTest, AFileOpenedInTheProjectsFolderMakesOneSessionPerWindow) {
  Send(Message("FILE_OPENED"));
  EXPECT_TRUE(subscribed);
  EXPECT_EQ(subscribedPath, kDocW);
  ASSERT_NE(Session(), nullptr);
  EXPECT_EQ(m_office->SessionCount(), 1u);
  ASSERT_TRUE(m_addin->WaitFor("MSG_IN_CONFIGURE"));
  const std::string configure = m_addin->Find("MSG_IN_CONFIGURE");
  EXPECT_NE(configure.find("<internalErrorMessage>An internal error occurred.  Please contact technical support.</internalErrorMessage>"), std::string::npos)
      << configure;
  EXPECT_EQ(Journal(), (std::vector<std::wstring>{L"New Session", L"WindowID = w1", L"DocuemtID = d1",
                                                  L"Application = Word"}));
  // The second message of the window reaches the same session (queued: no status yet).
  Send(Message("FILE_EDITED"));
  EXPECT_FALSE(subscribed);
  EXPECT_EQ(m_office->SessionCount(), 1u);
  EXPECT_EQ(Session()->QueuedMessages(), 2u);
}

TEST_F(OfficePluginTest, MessagesThatMakeNoSession) {
  Send(Message("FILE_CLOSED"));                       // a project file, but closed
  Send(Message("FILE_OPENED", "C:\\Temp\\a.docx"));  // outside the projects folder
  Send(L"*<not xml");
  Send(Message("FILE_SAVED_AS", "C:\\P\\x.docx",
               "<documentFullNameOld>C:\\P\\x.docx</documentFullNameOld>"
               "<documentFullNameNew>C:\\Temp\\x.docx</documentFullNameNew>"));
  EXPECT_EQ(m_office->SessionCount(), 1u);  // the save-as within the projects folder's window
  Settle();
  m_office.reset();
  m_office = std::make_unique<COfficePluginHandler>(&m_table, &m_host);
  Send(Message("FILE_SAVED_AS", "C:\\Temp\\x.docx",
               "<documentFullNameOld>C:\\Temp\\x.docx</documentFullNameOld>"
               "<documentFullNameNew>C:\\Temp\\y.docx</documentFullNameNew>"));
  EXPECT_EQ(m_office->SessionCount(), 0u);
  EXPECT_FALSE(subscribed);
}

TEST_F(OfficePluginTest, ASaveAsIntoTheProjectsFolderStartsASessionAsIfOpened) {
  Send(Message("FILE_SAVED_AS", "C:\\Temp\\a.docx",
               "<documentFullNameOld>C:\\Temp\\a.docx</documentFullNameOld>"
               "<documentFullNameNew>C:\\P\\a.docx</documentFullNameNew>"));
  EXPECT_TRUE(subscribed);
  EXPECT_EQ(subscribedPath, kDocW);
  ASSERT_NE(Session(), nullptr);
  EXPECT_EQ(Session()->Filename(), kDocW);
  Journal();
  Status(1, 0);
  const std::vector<std::wstring> journal = Journal();
  EXPECT_TRUE(Has(journal, L"File Opened"));
  EXPECT_FALSE(Has(journal, L"SAVE-AS"));
}

TEST_F(OfficePluginTest, AStateRestoreReplacesTheApplicationsSessions) {
  Send(Message("FILE_OPENED"));  // Word's d1|w1
  Send(_S2W("*<message type=\"FILE_OPENED\" application=\"Excel\"><documentId>e1</documentId><windowId>x1"
            "</windowId><documentFullName>C:\\P\\b.xlsx</documentFullName><pipeName>office-addin-test</pipeName>"
            "</message>"));
  const std::string restore =
      "<state application=\"Word\"><pipeName>office-addin-test</pipeName>"
      "<document><documentStatus>STATUS_EDITED</documentStatus><documentFullName>C:\\P\\c.docx</documentFullName>"
      "<documentId>d2</documentId><windowId>w2</windowId></document>"
      "<document><documentStatus>STATUS_CLEAN</documentStatus><documentFullName>C:\\Temp\\d.docx</documentFullName>"
      "<documentId>d3</documentId><windowId>w3</windowId></document></state>";
  Send(L"*" + _S2W(restore.substr(0, 6)) + L" type=\"STATE_RESTORE\"" + _S2W(restore.substr(6)));
  EXPECT_FALSE(subscribed);  // restored sessions are not subscribed
  EXPECT_EQ(m_office->SessionCount(), 2u);
  EXPECT_EQ(Session(), nullptr);                                   // Word's old one is gone
  EXPECT_NE(m_office->FindSessionForTests("e1", "x1"), nullptr);  // Excel's stays
  COfficePluginSession* restored = m_office->FindSessionForTests("d2", "w2");
  ASSERT_NE(restored, nullptr);
  EXPECT_TRUE(restored->IsEditing());
  EXPECT_TRUE(restored->IsRestored());
  EXPECT_EQ(restored->PipeName(), kAddinPipe);
  // The restore state is kept in the data folder as it came.
  size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Posix("cfg/Data")))
    kept += entry.path().filename().string().find("restore_state.xml") != std::string::npos;
  EXPECT_EQ(kept, 1u);
  // Text that does not parse changes nothing.
  Send(L"*<state type=\"STATE_RESTORE\" application=\"Excel\"");
  EXPECT_EQ(m_office->SessionCount(), 2u);
}

// ---- The sessions: locking

TEST_F(OfficePluginTest, QueuedMessagesReplayAtTheFirstStatusAndALockAmongThemWaitsForTheTick) {
  Send(Message("FILE_OPENED"));
  Send(Message("FILELOCK_REQUESTED"));
  Send(Message("FILE_SAVED"));
  Tick();
  EXPECT_TRUE(Has(Journal(), L"----- WAITING FOR SYNC DATA ----------"));
  Status(1, 0);
  const std::vector<std::wstring> journal = Journal();
  const auto at = [&](const wchar_t* item) { return std::find(journal.begin(), journal.end(), item) - journal.begin(); };
  EXPECT_LT(at(L"Initializing"), at(L"File Opened"));
  EXPECT_LT(at(L"File Opened"), at(L"User Requested Lock"));
  EXPECT_LT(at(L"User Requested Lock"), at(L"File Saved"));
  EXPECT_LT(at(L"File Saved"), static_cast<long>(journal.size()));
  const std::string lock = std::string("lock ") + kDoc;
  EXPECT_EQ(std::count(m_host.calls.begin(), m_host.calls.end(), lock), 0);
  Tick();
  EXPECT_TRUE(Has(Journal(), L"Executing deferred lock request"));
  EXPECT_EQ(m_host.calls.back(), std::string("lock ") + kDoc);
  Tick();  // the deferred request ran once
  EXPECT_EQ(std::count(m_host.calls.begin(), m_host.calls.end(), lock), 1);
}

TEST_F(OfficePluginTest, TheFirstEditLocksAtOnceOrAsksByTheSettings) {
  struct Case {
    bool enabled;
    bool always;
    int permission;
    bool locks;
    bool asks;
  } cases[] = {
      {true, true, 50, true, false},
      {true, false, 50, false, true},
      {false, true, 50, false, false},
      {true, true, 30, false, false},
  };
  for (const Case& c : cases) {
    Settle();
    m_addin.reset();
    m_host.calls.clear();
    m_addin = std::make_unique<AddinPipe>(kAddinPipe);
    m_office = std::make_unique<COfficePluginHandler>(&m_table, &m_host);
    m_configuration.SetBool(L"auto_lock_enabled", c.enabled);
    m_configuration.SetBool(L"auto_lock_always", c.always);
    OpenReady(1, 0, c.permission);
    Send(Message("FILE_EDITED"));
    Send(Message("FILE_EDITED"));  // only logged
    const bool locked = std::count(m_host.calls.begin(), m_host.calls.end(), std::string("lock ") + kDoc) == 1;
    EXPECT_EQ(locked, c.locks) << c.enabled << c.always << c.permission;
    if (c.asks) {
      EXPECT_TRUE(m_addin->WaitFor("MSG_IN_DIALOG_LOCK"));
    }
    // The add-in's own request locks whatever the settings.
    if (!c.locks) {
      Send(Message("FILELOCK_REQUESTED"));
      EXPECT_EQ(m_host.calls.back(), std::string("lock ") + kDoc);
    }
    Settle();  // every delivery ended
    if (!c.asks) {
      EXPECT_EQ(m_addin->Count("MSG_IN_DIALOG_LOCK"), 0u);
    }
  }
}

TEST_F(OfficePluginTest, LockAlwaysIsRememberedAndLocks) {
  OpenReady(1, 0);
  Send(Message("FILELOCK_ALWAYS"));
  EXPECT_TRUE(m_configuration.GetAutoLockAlways());
  EXPECT_EQ(m_host.calls.back(), std::string("lock ") + kDoc);
  EXPECT_EQ(Session()->GetLockState(), COfficePluginSession::lockstateLockRequested);
}

TEST_F(OfficePluginTest, ARemoteLockIsShownWithItsHolderAndNotLockedOver) {
  OpenReady(1, 2, 50, "Bob Jones");
  Send(Message("FILE_EDITED"));
  ASSERT_TRUE(m_addin->WaitFor("MSG_IN_DIALOG_ALERT_LOCKED"));
  EXPECT_NE(m_addin->Find("MSG_IN_DIALOG_ALERT_LOCKED").find("<messageText>This file is locked by Bob Jones.\n\nChanges you make cannot be saved"),
            std::string::npos);
  EXPECT_TRUE(std::none_of(m_host.calls.begin(), m_host.calls.end(),
                           [](const std::string& call) { return call.rfind("lock ", 0) == 0; }));
  // Unlocked by its holder: the add-in is told; locked again by somebody without a name: no alert.
  Status(1, 0);
  EXPECT_TRUE(m_addin->WaitFor("MSG_IN_MESSAGEBOX"));
  Status(1, 2, 50, "");
  Settle();
  EXPECT_EQ(m_addin->Count("MSG_IN_DIALOG_ALERT_LOCKED"), 1u);
}

TEST_F(OfficePluginTest, LockResultsAndTheJournal) {
  struct Case {
    const wchar_t* op;
    int result;
    std::vector<std::wstring> journal;
  } cases[] = {
      {L"l", 0, {L"Lock OK"}},
      {L"l", -1, {L"Lock Deferred"}},
      {L"l", 3, {L"Lock Failed"}},
      {L"u", -1, {L"Unlock Deferred", L"Unlocked"}},
      {L"u", 2, {L"Unlocked"}},
  };
  OpenReady(1, 0);
  for (const Case& c : cases) {
    Send(Message("FILELOCK_REQUESTED"));
    Journal();
    m_office->OnLockResult(kDocW, c.op, c.result);
    EXPECT_EQ(Journal(), c.journal) << c.result;
  }
  // A lock result while no lock is asked for changes nothing.
  Send(Message("FILELOCK_CANCELED"));
  Journal();
  m_office->OnLockResult(kDocW, L"l", 0);
  EXPECT_TRUE(Journal().empty());
  m_office->OnLockResult(L"c:\\p\\a.docx", L"u", 0);  // another path: no session
  EXPECT_TRUE(Journal().empty());
  Settle();
  EXPECT_EQ(m_addin->Count("MSG_IN_MESSAGEBOX"), 1u);  // the failed lock's
}

TEST_F(OfficePluginTest, ALockThatExistedBeforeIsNeverReleased) {
  OpenReady(1, 1);
  Send(Message("FILE_EDITED"));
  EXPECT_TRUE(Has(Journal(), L"PRE-EXISTING LOCK!"));
  Send(Message("FILE_EDITED", "C:\\P\\other.docx"));  // another name: the lock stays all the same
  Send(Message("FILE_SAVED"));
  Send(Message("FILE_CLOSED"));
  Tick(10);
  EXPECT_TRUE(std::none_of(m_host.calls.begin(), m_host.calls.end(),
                           [](const std::string& call) { return call.rfind("unlock", 0) == 0; }));
  EXPECT_EQ(m_office->SessionCount(), 0u);
}

TEST_F(OfficePluginTest, AnotherFullNameReleasesTheLocalLockAndKeepsTheName) {
  OpenReady(1, 0);
  Status(1, 1);
  Send(Message("FILE_EDITED", "C:\\P\\other.docx"));
  EXPECT_EQ(m_host.calls.back(), std::string("unlock ") + kDoc);
  EXPECT_EQ(Session()->Filename(), kDocW);
}

// Saved, closed and locked: a status within 5 s of the close sends the file up first, and the unlock
// follows when the file is in sync.
TEST_F(OfficePluginTest, ASavedLockedFileIsUnlockedAfterItsUpload) {
  OpenReady(1, 0);
  Status(1, 1);
  Send(Message("FILE_SAVED"));
  Send(Message("FILE_CLOSED"));
  Status(2, 1);
  Journal();
  m_host.calls.clear();
  Tick(1);
  EXPECT_TRUE(Has(Journal(), L"Request Sync Processing"));
  EXPECT_EQ(m_host.calls, std::vector<std::string>{std::string("process ") + kDoc});
  EXPECT_EQ(Session()->GetLockState(), COfficePluginSession::lockstateWaitingForUpload);
  Status(1, 1);
  EXPECT_TRUE(Has(Journal(), L"Post Upload Unlock"));
  EXPECT_EQ(m_host.calls.back(), std::string("unlock ") + kDoc);
  EXPECT_EQ(Session()->GetLockState(), COfficePluginSession::lockstateUnlockRequested);
  m_office->OnLockResult(kDocW, L"u", 0);
  Status(1, 0);
  Tick(1);
  EXPECT_EQ(m_office->SessionCount(), 0u);
}

TEST_F(OfficePluginTest, ALockedFileClosedWithoutFurtherStatusIsUnlockedAfterFiveSeconds) {
  OpenReady(1, 0);
  Status(1, 1);
  Send(Message("FILE_SAVED"));
  Send(Message("FILE_CLOSED"));
  Journal();
  m_host.calls.clear();
  Tick(5);  // 5 s: not yet
  EXPECT_TRUE(m_host.calls.empty());
  EXPECT_EQ(m_office->SessionCount(), 1u);
  Tick(1);
  EXPECT_EQ(m_host.calls, std::vector<std::string>{std::string("unlock ") + kDoc});
  const std::vector<std::wstring> journal = Journal();
  EXPECT_TRUE(Has(journal, L"Unlocking"));
  EXPECT_EQ(std::count(journal.begin(), journal.end(), L"Removing plugin session for: d1|w1"), 1);
  EXPECT_EQ(m_office->SessionCount(), 0u);
}

// ---- The sessions: reload

TEST_F(OfficePluginTest, AReloadClosesTheWindowPlacesTheVersionAndOpensTheDocumentAgain) {
  OpenReady(1, 0);
  Send(Message("FILE_EDITED"));
  Status(8, 0, 50, "", "Carl");
  ASSERT_TRUE(m_addin->WaitFor("MSG_IN_DIALOG_FILEUPDATED"));
  EXPECT_NE(m_addin->Find("MSG_IN_DIALOG_FILEUPDATED").find("<messageText>Carl has saved a newer version of this file.\n\nReloading the file discards"),
            std::string::npos);
  Send(Message("FILEUPDATE_OK"));
  ASSERT_TRUE(m_addin->WaitFor("MSG_IN_CLOSEWINDOW"));
  EXPECT_EQ(m_addin->Find("MSG_IN_CLOSEWINDOW"),
            WritePluginMessage({{"documentId", "d1"}, {"windowId", "w1"}}, "MSG_IN_CLOSEWINDOW"));
  Send(Message("FILE_CLOSED"));
  m_host.calls.clear();
  Tick();
  EXPECT_EQ(m_host.calls, std::vector<std::string>{std::string("process ") + kDoc});
  EXPECT_EQ(Session()->GetUpdateState(), COfficePluginSession::updatestateWaitingForPlacement);
  Status(1, 0);
  Tick();
  ASSERT_TRUE(m_addin->WaitFor("MSG_IN_OPENDOCUMENT"));
  EXPECT_EQ(m_addin->Find("MSG_IN_OPENDOCUMENT"),
            WritePluginMessage({{"documentFullName", kDoc}, {"windowId", "w1"}}, "MSG_IN_OPENDOCUMENT"));
  EXPECT_EQ(m_office->SessionCount(), 0u);
}

TEST_F(OfficePluginTest, AnUneditedDocumentGetsTheUnmodifiedDialogAndAnIgnoredOneIsAskedAgain) {
  OpenReady(1, 0);
  Status(8, 0, 50, "", "Carl");
  Send(Message("FILEUPDATE_IGNORED"));
  Status(8, 0, 50, "", "Carl");
  ASSERT_TRUE(WaitUntil([&] { return m_addin->Count("MSG_IN_DIALOG_FILEUPDATED_UNMODIFIED") == 2; }, 10s,
                        "two reload dialogs"));
  EXPECT_NE(m_addin->Find("MSG_IN_DIALOG_FILEUPDATED_UNMODIFIED").find("<messageText>Carl has saved a newer version of this file.</messageText>"),
            std::string::npos);
}

TEST_F(OfficePluginTest, APipeNameThatIsNotBareIsRefusedAndTheSessionKeepsItsOwn) {
  Send(Message("FILE_OPENED"));
  Send(Message("FILE_EDITED", kDoc, "", "\\\\host\\pipe\\x"));
  EXPECT_EQ(Session()->PipeName(), kAddinPipe);
  // A session that never had a bare name sends nothing.
  Send(_S2W("*<message type=\"FILE_OPENED\" application=\"Word\"><documentId>d9</documentId><windowId>w9"
            "</windowId><documentFullName>C:\\P\\z.docx</documentFullName><pipeName>\\\\host\\pipe\\x</pipeName>"
            "</message>"));
  ASSERT_NE(m_office->FindSessionForTests("d9", "w9"), nullptr);
  EXPECT_EQ(m_office->FindSessionForTests("d9", "w9")->PipeName(), L"");
  Settle();
  EXPECT_EQ(m_addin->Count("MSG_IN_CONFIGURE"), 1u);
}

TEST_F(OfficePluginTest, TheStateDump) {
  OpenReady(1, 1, 50, "ann <a&b>");
  CUtf8StreamMem out;
  {
    CXmlWriter writer(out, true, false);
    m_office->WriteDebugXml(writer);
  }
  const std::string dump = out.GetText();
  EXPECT_EQ(dump.rfind("<COfficePluginHandler><session m_SyncLockType=\"1\" m_SyncFileStatus=\"1\" "
                       "m_SyncLockOwner=\"ann &lt;a&amp;b&gt;\" m_LockState=\"lockstateInit\" "
                       "m_UpdateState=\"updatestateNormal\" m_FileSaved=\"0\" m_Editing=\"0\" "
                       "m_ShowingMessageBox=\"0\" created=\"1700000000\"",
                       0),
            0u)
      << dump;
  EXPECT_NE(dump.find("><m_Filename>C:\\P\\a.docx</m_Filename>\n<m_DocumentId>d1</m_DocumentId>\n"
                      "<m_WindowId>w1</m_WindowId>\n<m_PipeName>office-addin-test</m_PipeName>\n"
                      "<m_Application>Word</m_Application>\n<m_MessageBoxContext></m_MessageBoxContext>\n"
                      "</session>\n</COfficePluginHandler>\n"),
            std::string::npos)
      << dump;
}

}  // namespace
}  // namespace tarvo::test
