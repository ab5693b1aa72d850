// The session controller against the protocol test server: connecting over TLS, the login exchange with
// and without a stored key, the online status on the way, a login the server never answers, the rule
// that credentials travel encrypted only, and the connected pass that sends and receives.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "SessionTestSupport.h"
#include "app/CommunicationsThread.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "protocol/TransferOwners.h"
#include "protocol/Protocol.h"
#include "protocol/ServerCtrl.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "WaitUntil.h"

namespace tarvo::test {
namespace {

class SessionConnectTest : public SessionTest {
 protected:
  // The log texts that contain the part, in order.
  std::vector<std::string> TextsWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& text : LogTexts())
      if (text.find(part) != std::string::npos) found.push_back(text);
    return found;
  }
  // Starts the server with the script; its certificate's thumbprint.
  std::string ThumbprintAfterStart(const std::string& script) {
    StartServer(script);
    return Server().Thumbprint();
  }
  // Steps until the server accepted the login.
  void LogIn(ServerCtrl& ctrl) { ASSERT_TRUE(StepUntil(ctrl, [&] { return ctrl.IsLoggedIn(); })) << LogBytes(); }
  // Steps until the server has received a packet of the type.
  bool StepUntilReceived(ServerCtrl& ctrl, int type) {
    return StepUntil(ctrl, [&] {
      const std::vector<int> types = ReceivedTypes();
      return std::find(types.begin(), types.end(), type) != types.end();
    });
  }
};

constexpr char kAccount[] = R"({"login": {"token": "t-1", "password": "pw", "key": "k-9"}})";

TEST_F(SessionConnectTest, WithoutAKeyThePasswordBuysOneAndTheLoginFollows) {
  Configuration().SetPassword(L"pw");
  StartServer(kAccount);
  ASSERT_FALSE(HasFatalFailure());
  ServerCtrl ctrl;
  ctrl.Init();
  LogIn(ctrl);
  EXPECT_EQ(ctrl.GetPhase(), ST_CONNECTED);
  EXPECT_EQ(ReceivedTypes(), (std::vector<int>{cl_req_login_token, cl_req_auth_upgrade, cl_login5}));
  EXPECT_EQ(Settings().GetAuthorizationKey(), L"k-9");
  EXPECT_EQ(Configuration().GetPassword(), L"");  // the key replaces it
  ASSERT_TRUE(recorder.Sync(Board()));
  // Each change of the status is logged as it is made (the scoreboard may fold quick changes together).
  EXPECT_EQ(TextsWith("Online status: "), (std::vector<std::string>{"Online status: 0", "Online status: 1",
                                                                    "Online status: 2", "Online status: 3"}));
  EXPECT_EQ(Board().GetOnlineStatus(), CON_ONLINE);
  EXPECT_TRUE(Board().IsUsingSsl());
  EXPECT_EQ(Board().GetConnectionCount(), 1);
  EXPECT_EQ(Board().GetAgentKey(), L"k-9");
  // The server's time-out of its acceptance ("OK;300").
  EXPECT_EQ(Settings().GetServerTimeout(), 300);
  ctrl.Shutdown();
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Board().GetOnlineStatus(), CON_DISCONNECTED);
}

TEST_F(SessionConnectTest, StoredKeyLogsInAtOnceAndAWrongOneIsWiped) {
  Settings().SetAuthorizationKey(L"ann", L"k-9");
  StartServer(kAccount);
  ASSERT_FALSE(HasFatalFailure());
  {
    ServerCtrl ctrl;
    ctrl.Init();
    LogIn(ctrl);
    EXPECT_EQ(ReceivedTypes(), (std::vector<int>{cl_req_login_token, cl_login5}));
    ctrl.Shutdown();
  }
  // A key the server does not know: BAD_HASH wipes it, and the next attempt has none.
  Settings().SetAuthorizationKey(L"ann", L"k-old");
  ServerCtrl ctrl;
  ctrl.Init();
  ASSERT_TRUE(StepUntil(ctrl, [&] { return Settings().GetAuthorizationKey().empty(); }));
  EXPECT_FALSE(ctrl.IsLoggedIn());
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Board().GetServerError(), L"BAD_HASH");
  ctrl.Shutdown();
}

TEST_F(SessionConnectTest, UnansweredLoginIsResetAfterFifteenSeconds) {
  Settings().SetAuthorizationKey(L"ann", L"k-9");
  StartServer(R"({"login": {"token": "t-1", "key": "k-9", "answers": [{"silent": true}]}})");
  ASSERT_FALSE(HasFatalFailure());
  ServerCtrl ctrl;
  ctrl.Init();
  ASSERT_TRUE(StepUntilReceived(ctrl, cl_login5));
  ASSERT_TRUE(StepUntil(ctrl, [&] { return ctrl.GetPhase() == ST_CONNECTING; }));
  g_sessionTestNow += 14;
  ctrl.Step();
  EXPECT_EQ(ctrl.GetPhase(), ST_CONNECTING);
  EXPECT_FALSE(Logged("Login timer expired"));
  g_sessionTestNow += 1;
  ctrl.Step();
  EXPECT_TRUE(Logged("reason: Login timer expired"));
  EXPECT_NE(ctrl.GetPhase(), ST_CONNECTING);
  EXPECT_FALSE(ctrl.IsLoggedIn());
  ctrl.Shutdown();
}

TEST_F(SessionConnectTest, RefusalFromTheServerWaitsItsMinutes) {
  Settings().SetAuthorizationKey(L"ann", L"k-9");
  StartServer(R"({"login": {"token": "t-1", "key": "k-9", "answers": [{"delays": ["10"], "error": "WAIT_RETRY 2"}]}})");
  ASSERT_FALSE(HasFatalFailure());
  ServerCtrl ctrl;
  ctrl.Init();
  ASSERT_TRUE(StepUntil(ctrl, [&] { return ctrl.GetPhase() == ST_REFUSED_WAIT; }));
  EXPECT_EQ(ctrl.GetCloseWaitSeconds(), 120);
  ctrl.Step();
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Board().GetOnlineStatus(), CON_AWATING_RETRY_CONNECT);
  ctrl.Shutdown();
}

// Answers the login exchange does not expect end the attempt at once, as does a packet header no packet
// of the protocol can have.
TEST_F(SessionConnectTest, AnswerOutOfTurnOrABadPacketEndsTheAttempt) {
  struct Case {
    const char* script;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"replies": [{"on": 142, "type": 141, "payload": "<request><parameters><key>k</key></parameters></request>"}]})",
       "reason: unexpected srv_auth_upgrade during login"},
      // A header that declares a packet of 4 GiB.
      {R"({"replies": [{"on": 142, "raw": "4b56ffffffff0000008a00000001"}]})", "reason: bad packet from the server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    StartServer(c.script);
    ASSERT_FALSE(HasFatalFailure());
    ServerCtrl ctrl;
    ctrl.Init();
    EXPECT_TRUE(StepUntil(ctrl, [&] { return Logged(c.reason); }));
    EXPECT_FALSE(ctrl.IsLoggedIn());
    ctrl.Shutdown();
    Server().Stop();
  }
}

// With "use_ssl" off the agent connects to port 1010 without TLS. The login token may be asked for, but
// neither the key upgrade (the password) nor the login goes out unless a test allows it.
TEST_F(SessionConnectTest, CredentialsGoOnlyOverTls) {
  if (geteuid() != 0) GTEST_SKIP() << "port 1010 needs the rights to bind it";
  Configuration().SetValue(L"use_ssl", L"false", false);
  Configuration().SetPassword(L"pw");
  StartServer(kAccount, 1010, true);
  ASSERT_FALSE(HasFatalFailure());
  {
    ServerCtrl ctrl;
    ctrl.Init();
    ASSERT_TRUE(StepUntilReceived(ctrl, cl_req_login_token));
    ASSERT_TRUE(StepUntil(ctrl, [&] { return Logged("is not encrypted"); }));
    for (int i = 0; i < 5; ++i) ctrl.Step();
    EXPECT_EQ(ReceivedTypes(), std::vector<int>{cl_req_login_token});
    EXPECT_EQ(Configuration().GetPassword(), L"pw");
    EXPECT_FALSE(ctrl.IsLoggedIn());
    ctrl.Shutdown();
  }
  ServerCtrl::AllowPlainLoginForTests(true);
  ServerCtrl ctrl;
  ctrl.Init();
  LogIn(ctrl);
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_FALSE(Board().IsUsingSsl());
  ctrl.Shutdown();
}

TEST_F(SessionConnectTest, ConnectedPassSendsAtLeastFiveEnvelopesAndLogsAllButTheAuthenticationProbe) {
  Settings().SetAuthorizationKey(L"ann", L"k-9");
  StartServer(R"({"login": {"token": "t-1", "key": "k-9"},
                 "replies": [{"on": 195, "type": 195}, {"on": 8, "type": 9, "payload": "pong"}]})");
  ASSERT_FALSE(HasFatalFailure());
  ServerCtrl ctrl;
  ctrl.Init();
  LogIn(ctrl);
  CTarvoMessage probe(srv_ad_is_authenticated);
  probe.SetPriority(0);  // ahead of the pings, which have priority 0 as well
  ASSERT_TRUE(probe.Validate());
  ASSERT_TRUE(ctrl.SendToQueueOperator(probe));
  for (int i = 0; i < 7; ++i) {
    CTarvoMessage ping;
    ASSERT_TRUE(Protocol::FormatPingRequestMessage(ping, L"p" + std::to_wstring(i)));
    ASSERT_TRUE(ctrl.SendToQueueOperator(ping));
  }
  // Nothing went out yet: no rate was measured, so the pass sends its least number, five.
  const size_t before = CountLogged("--send-> ");
  ctrl.ConnectedPass();
  EXPECT_EQ(CountLogged("--send-> "), before + 4);  // the probe and four pings; the probe is not logged
  ASSERT_TRUE(StepUntil(ctrl, [&] { return CountLogged("<-recv-- ping_response") == 7; }));
  // Neither way of the probe has its line; the queue operator's processing line may name it.
  EXPECT_FALSE(Logged("--send-> srv_ad_is_authenticated"));
  EXPECT_FALSE(Logged("<-recv-- srv_ad_is_authenticated"));
  const std::vector<int> types = ReceivedTypes();
  EXPECT_EQ(std::count(types.begin(), types.end(), srv_ad_is_authenticated), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), ping_request), 7);
  ctrl.Shutdown();
}

// The owners hear of every chunk's bytes, once per upload for the chunks one pass sent: a burst of chunks
// wakes a worker of the request queue once.
TEST_F(SessionConnectTest, TheChunksOfOnePassAreToldToTheirOwnersInOneRequest) {
  class Owners : public IChunkedTransferOwners {
   public:
    void ReportBackupError(const std::wstring&, const std::wstring&) override {}
    void PostSendComplete(const std::wstring&) override {}
    void NotifyFileError(const std::wstring&, const std::wstring&) override {}
    void OnPushDone(const std::wstring&, bool) override {}
    void AddSentBytes(const std::wstring& memo, uint64_t bytes) override {
      std::lock_guard<std::mutex> guard(lock);
      calls.emplace_back(memo, bytes);
    }
    std::vector<std::pair<std::wstring, uint64_t>> Calls() {
      std::lock_guard<std::mutex> guard(lock);
      return calls;
    }
    std::mutex lock;
    std::vector<std::pair<std::wstring, uint64_t>> calls;
  } owners;
  CGlobalRequestQueue queue(1);
  queue.Start();
  SetChunkedTransferOwners(&owners);
  struct Unregister {
    ~Unregister() { SetChunkedTransferOwners(nullptr); }
  } unregister;
  Settings().SetAuthorizationKey(L"ann", L"k-9");
  StartServer(R"({"login": {"token": "t-1", "key": "k-9"}})");
  ASSERT_FALSE(HasFatalFailure());
  ServerCtrl ctrl;
  ctrl.Init();
  LogIn(ctrl);
  const std::string data(1000, 'x');
  for (uint32_t i = 0; i < 3; ++i) {
    CTarvoMessage chunk;
    ASSERT_TRUE(Protocol::FormatPostFileChunkMessage(chunk, 7, i, static_cast<uint32_t>(data.size() - i), 1, data.data(),
                                                     false, L"C:\\docs\\a.bin", true, false));
    ASSERT_TRUE(ctrl.SendToQueueOperator(chunk));
  }
  ctrl.ConnectedPass();  // at least five envelopes: all three
  ASSERT_TRUE(StepUntil(ctrl, [&] {
    const std::vector<int> types = ReceivedTypes();
    return std::count(types.begin(), types.end(), cl_post_file_chunk) == 3;
  }));
  const uint64_t total = 3 * data.size() - 3;
  ASSERT_TRUE(WaitUntil(
      [&] {
        uint64_t told = 0;
        for (const auto& call : owners.Calls()) told += call.second;
        return told == total;
      },
      std::chrono::seconds(10), "every chunk's bytes told"));
  const auto calls = owners.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, L"C:\\docs\\a.bin");
  ctrl.Shutdown();
}

// A temporary file, and the compressed copy made of one, go once sent at every log level: at Trace and
// Net too, where what they carry (the settings report, the names of backed-up files) would otherwise
// stay in the data folder.
TEST_F(SessionConnectTest, FileGoesBehindItsPacketAndATemporaryOneIsDeleted) {
  Settings().SetAuthorizationKey(L"ann", L"k-9");
  Configuration().SetValue(L"loglevel", L"6", false);
  StartServer(R"({"login": {"token": "t-1", "key": "k-9"}})");
  ASSERT_FALSE(HasFatalFailure());
  ServerCtrl ctrl;
  ctrl.Init();
  LogIn(ctrl);
  // Bytes that do not compress, so that they travel as they are.
  std::string body(150000, '\0');
  uint32_t seed = 12345;
  for (char& c : body) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  WriteFileBytes("upload.bin", body);
  CTarvoMessage file;
  ASSERT_TRUE(Protocol::FormatShareInfoMessage(file, Win(L"upload.bin")));
  ASSERT_TRUE(ctrl.SendToQueueOperator(file));
  ASSERT_TRUE(StepUntilReceived(ctrl, cl_share_info));
  for (const std::string& line : Server().Records()) {
    if (ProtocolTestServer::Field(line, "type") == std::to_string(cl_share_info)) {
      EXPECT_EQ(ProtocolTestServer::Field(line, "size"), std::to_string(14 + body.size()));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(Posix("upload.bin")));  // deleted after sending

  std::string text;
  while (text.size() < 100000) text += "<file name=\"report.docx\" size=\"12\"/>\n";
  WriteFileBytes("report.xml", text);
  CTarvoMessage report;
  ASSERT_TRUE(Protocol::FormatShareInfoMessage(report, Win(L"report.xml")));
  ASSERT_TRUE(report.IsCompressed());
  const std::string copy = Posix(_W2S(report.GetFileName().substr(3)));  // below C:
  EXPECT_FALSE(std::filesystem::exists(Posix("report.xml"))) << "the original, replaced by its compressed copy";
  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0) << copy;
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the compressed copy is the agent's own from its first moment";
  ASSERT_TRUE(ctrl.SendToQueueOperator(report));
  ASSERT_TRUE(StepUntil(ctrl, [&] {
    size_t shares = 0;
    for (const std::string& line : Server().Records())
      shares += ProtocolTestServer::Field(line, "type") == std::to_string(cl_share_info);
    return shares == 2;
  }));
  EXPECT_FALSE(std::filesystem::exists(copy)) << "the compressed copy, sent";
  EXPECT_TRUE(ctrl.IsLoggedIn());
  ctrl.Shutdown();
}

// The communications thread runs the same session: messages go out once the server accepted the login.
TEST_F(SessionConnectTest, CommunicationsThreadSendsOnceLoggedIn) {
  Settings().SetAuthorizationKey(L"ann", L"k-9");
  Configuration().SetValue(L"server_thumbprints", _S2W(" ; " + ThumbprintAfterStart(kAccount) + " "), false);
  CMySocket::SetExpectedThumbprints({});  // the link's start loads them from the configuration
  CCommunicationsThread comm(nullptr);
  EXPECT_TRUE(CCommunicationsThread::CancelFileTransfer(L"C:\\nothing.bin"));  // not running: nothing to cancel
  CCommunicationsThread::StartCommThread();
  ASSERT_TRUE(tarvo::test::WaitUntil([] { return g_ServerCtrl.load() && g_ServerCtrl.load()->IsLoggedIn(); },
                                     std::chrono::seconds(30), "the login"));
  CTarvoMessage ping;
  ASSERT_TRUE(Protocol::FormatPingRequestMessage(ping, L"hello"));
  EXPECT_TRUE(CCommunicationsThread::SendMessage(ping));
  CCommunicationsThread::StopCommThread();
  EXPECT_FALSE(CCommunicationsThread::SendMessage(ping));
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(ScoreHistory(L"enum.comm.active").back(), L"0");
}

}  // namespace
}  // namespace tarvo::test
