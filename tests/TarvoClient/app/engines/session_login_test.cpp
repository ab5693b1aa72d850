// The session controller's phases and its answers to the server's login replies: the hold for low disk
// space or a network not to be used, the refusal codes (error text, wait, reset or abort, the key
// wiped) and the end of a refusal wait, the login delays that stretch the login timer until the fifth,
// and the journal line of a cl_error reply. The timers read the test's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Core/ByteBuffer.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "app/CommunicationsThread.h"
#include "app/MainWindowPrompts.h"
#include "protocol/MySocket.h"
#include "protocol/network/NetworkAdapterInfo.h"
#include "protocol/network/NetworkConfiguration.h"
#include "Core/ParameterList.h"
#include "protocol/Protocol.h"
#include "protocol/ServerCtrl.h"
#include "protocol/TarvoMessageTypes.h"
#include "SessionTestSupport.h"

namespace tarvo::test {
namespace {

class SessionLoginTest : public SessionTest {};

struct RefusalCase {
  const wchar_t* payload;
  int phase;              // after the refusal
  int64_t waitSeconds;    // in ST_REFUSED_WAIT
  const wchar_t* error;   // the server error text
  bool aborted;           // a hard disconnect was asked for
};

TEST_F(SessionLoginTest, RefusalCodesSetTheErrorAndWaitResetOrAbort) {
  const RefusalCase cases[] = {
      {L"WAIT_RETRY 2", ST_REFUSED_WAIT, 120, L"", false},
      {L"WAIT_RETRY 0", ST_IDLE, 0, L"", false},
      {L"WAIT_RETRY soon", ST_IDLE, 0, L"", false},
      {L"LOGIN_DENIED_SCRIPT Your company's policy does not allow this computer.", ST_IDLE, 0,
       L"Your company's policy does not allow this computer.", true},
      {L"ACCOUNT_UNDER_MAINTENANCE", ST_REFUSED_WAIT, 1800, L"ACCOUNT_UNDER_MAINTENANCE", false},
      {L"AGENT_DELETED", ST_REFUSED_WAIT, 3600, L"AGENT_DELETED", false},
      {L"ACCOUNT_DEACTIVATED", ST_IDLE, 0, L"ACCOUNT_DEACTIVATED", true},
      {L"LOGIN_ERROR", ST_IDLE, 0, L"AUTHENTICATION_FAILED", true},
      {L"SOMETHING_NEW with words", ST_REFUSED_WAIT, 10800, L"AUTHENTICATION_FAILED", false},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(_W2S(c.payload));
    ServerCtrl ctrl;
    ctrl.Init();
    recorder.Clear();
    Board().SetServerError(L"");
    ctrl.OnLoginRefused(c.payload);
    EXPECT_EQ(ctrl.GetPhase(), c.phase);
    if (c.phase == ST_REFUSED_WAIT) {
      EXPECT_EQ(ctrl.GetCloseWaitSeconds(), c.waitSeconds);
      ctrl.Step();
      ASSERT_TRUE(recorder.Sync(Board()));
      EXPECT_EQ(Board().GetOnlineStatus(), CON_AWATING_RETRY_CONNECT);
      EXPECT_EQ(ctrl.GetPhase(), ST_REFUSED_WAIT);  // the wait has not passed
    }
    ASSERT_TRUE(recorder.Sync(Board()));
    EXPECT_EQ(Board().GetServerError(), c.error);
    EXPECT_EQ(Posted(L"request.hard_disconnect"), c.aborted);
    ctrl.Shutdown();
  }
}

TEST_F(SessionLoginTest, RefusalWaitEndsAfterItsSeconds) {
  ServerCtrl ctrl;
  ctrl.Init();
  ctrl.OnLoginRefused(L"WAIT_RETRY 2");
  g_sessionTestNow += 119;
  ctrl.Step();
  EXPECT_EQ(ctrl.GetPhase(), ST_REFUSED_WAIT);
  g_sessionTestNow += 1;
  ctrl.Step();
  EXPECT_EQ(ctrl.GetPhase(), ST_IDLE);
  ctrl.Step();
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Board().GetOnlineStatus(), CON_DISCONNECTED);
  ctrl.Shutdown();
}

TEST_F(SessionLoginTest, ResumeAndBootStartWaitBeforeTheNextAttempt) {
  struct Case {
    bool boot;
    int64_t seconds;
  };
  for (const Case c : {Case{false, 20}, Case{true, 30}}) {
    SCOPED_TRACE(c.boot ? "boot" : "resume");
    ServerCtrl ctrl;
    ctrl.Init();
    if (c.boot)
      Settings().SetBootStart(true);
    else
      ctrl.SignalResume();
    ctrl.Step();
    EXPECT_EQ(ctrl.GetPhase(), ST_WAITING);
    ASSERT_TRUE(recorder.Sync(Board()));
    EXPECT_EQ(Board().GetOnlineStatus(), CON_AWATING_RETRY_CONNECT);
    g_sessionTestNow += c.seconds - 1;
    ctrl.Step();
    EXPECT_EQ(ctrl.GetPhase(), ST_WAITING);
    g_sessionTestNow += 1;
    ctrl.Step();
    EXPECT_EQ(ctrl.GetPhase(), ST_IDLE);
    // Both happen once: the next step makes an attempt (refused by the closed port) instead of waiting.
    ctrl.Step();
    EXPECT_TRUE(Logged("connection failed"));
    EXPECT_FALSE(Settings().IsBootStart());
    ctrl.Shutdown();
  }
}

// The disk-space web command as the program registers it: counted.
std::atomic<int> g_diskSpaceWebCommands{0};
void CountDiskSpaceWebCommand() { ++g_diskSpaceWebCommands; }

// Sets the event when the queue's one worker reaches it, after everything posted before.
class QueueMarker : public IRequest {
 public:
  explicit QueueMarker(EventObject& done) : m_done(done) {}
  void Execute(HANDLE) override { m_done.Set(); }
  const char* GetName() override { return "QueueMarker"; }

 private:
  EventObject& m_done;
};

TEST_F(SessionLoginTest, LowDiskSpaceHoldsTheSessionAndTellsTheServerOncePerHold) {
  CGlobalRequestQueue queue(1);
  queue.Start();
  g_diskSpaceWebCommands = 0;
  ServerCtrl::SetDiskSpaceNotice(&CountDiskSpaceWebCommand);
  bool enoughSpace = false;
  ServerCtrl ctrl;
  ctrl.SetDiskSpaceCheck([&] { return enoughSpace; });
  ctrl.Init();
  ctrl.Step();  // the attempt is held
  EXPECT_EQ(ctrl.GetPhase(), ST_ON_HOLD);
  EXPECT_EQ(ctrl.GetOnHoldReason(), L"disk_space");
  ctrl.Step();
  EXPECT_EQ(ctrl.GetDiskSpaceNotices(), 1);
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Board().GetOnlineStatus(), CON_ON_HOLD);
  EXPECT_EQ(Board().GetOnHoldReason(), L"disk_space");

  // Every 30 s the hold is tested again; the server is not told again while the space stays short.
  for (int round = 0; round < 2; ++round) {
    g_sessionTestNow += 29;
    ctrl.Step();
    EXPECT_EQ(ctrl.GetPhase(), ST_ON_HOLD);
    g_sessionTestNow += 1;
    ctrl.Step();
    EXPECT_EQ(ctrl.GetPhase(), ST_IDLE);
    ctrl.Step();
    ctrl.Step();
    EXPECT_EQ(ctrl.GetPhase(), ST_ON_HOLD);
    ASSERT_TRUE(recorder.Sync(Board()));
    EXPECT_EQ(Board().GetOnlineStatus(), CON_ON_HOLD);
  }
  EXPECT_EQ(ctrl.GetDiskSpaceNotices(), 1);

  // An attempt that passed the hold owes the notice again at the next shortage.
  enoughSpace = true;
  g_sessionTestNow += 30;
  ctrl.Step();
  ctrl.Step();
  EXPECT_EQ(ctrl.GetPhase(), ST_IDLE);
  enoughSpace = false;
  ctrl.Step();
  ctrl.Step();
  EXPECT_EQ(ctrl.GetDiskSpaceNotices(), 2);
  ctrl.Shutdown();
  // Each notice ran the registered web command on the global request queue.
  EventObject done(true);
  queue.Post(new QueueMarker(done));
  ASSERT_TRUE(done.Wait(30000));
  EXPECT_EQ(g_diskSpaceWebCommands, 2);
  ServerCtrl::SetDiskSpaceNotice(nullptr);
  queue.OnShutdown();
}

TEST_F(SessionLoginTest, NetworkNotToBeUsedHoldsTheSession) {
  // The network that routes to the server is configured as not to be used.
  CIpHelper ipHelper;
  CNetworkAdapterInfo route;
  if (!GetRoutingAdapter(L"192.0.2.1", route)) GTEST_SKIP() << "no adapter routes beyond this machine";
  PointAgentAt(L"192.0.2.1", 443);
  CNetworkConfiguration networks;
  SetServiceNetworkConfiguration(&networks);
  CNetworkConfigurationItem item;
  item.adapterUuid = _S2W(route.id);
  item.backupSetting = 2;
  networks.SetItem(item);
  ServerCtrl ctrl;
  ctrl.Init();
  ctrl.Step();
  ctrl.Step();
  EXPECT_EQ(ctrl.GetPhase(), ST_ON_HOLD);
  EXPECT_EQ(ctrl.GetDiskSpaceNotices(), 0);
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Board().GetOnHoldReason(), L"backup_dontuseConnection");
  EXPECT_EQ(Board().GetBackupSetting(), 2);
  EXPECT_EQ(Board().GetOnlineStatus(), CON_ON_HOLD);
  // A metered network limits the session without changing the stored setting.
  ctrl.SetBackupSetting(0, true);
  EXPECT_EQ(ctrl.GetBackupSetting(), 1);
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Board().GetBackupSetting(), 2);
  EXPECT_EQ(Board().GetEffectiveBackupSetting(), 1);
  ctrl.Shutdown();
  SetServiceNetworkConfiguration(nullptr);
}

// The main window's answer to the metered-connection warning reaches this process's session.
TEST_F(SessionLoginTest, TheWarningsAnswerFromTheMainWindowReachesTheSession) {
  CIpHelper ipHelper;
  CMainWindowPrompts prompts;
  prompts.AnswerWirelessAdapter(false);  // no session: nothing to tell
  EXPECT_EQ(Configuration().GetLimitedBackupOverride(), 0);
  ServerCtrl ctrl;
  ctrl.CheckRoutingAdapter();
  prompts.AnswerWirelessAdapter(false);
  EXPECT_EQ(Configuration().GetLimitedBackupOverride(), 1);
  EXPECT_FALSE(ctrl.IsWirelessWarningPending());
}

TEST_F(SessionLoginTest, MeteredNetworkAnswersAreStoredForTheRoutingAdaptersNetwork) {
  CIpHelper ipHelper;
  CNetworkConfiguration networks;
  SetServiceNetworkConfiguration(&networks);
  {
    // Without a routing adapter (loopback has none) the limit goes to the general configuration.
    ServerCtrl ctrl;
    ctrl.CheckRoutingAdapter();
    ctrl.RejectWirelessAdapter();
    EXPECT_EQ(Configuration().GetLimitedBackupOverride(), 1);
    ctrl.CheckRoutingAdapter();
    EXPECT_EQ(ctrl.GetBackupSetting(), 1);
  }
  CNetworkAdapterInfo route;
  if (!GetRoutingAdapter(L"192.0.2.1", route)) {
    SetServiceNetworkConfiguration(nullptr);
    GTEST_SKIP() << "no adapter routes beyond this machine";
  }
  PointAgentAt(L"192.0.2.1", 443);
  CNetworkConfigurationItem item;
  item.adapterUuid = _S2W(route.id);
  networks.SetItem(item);
  ServerCtrl ctrl;
  ctrl.CheckRoutingAdapter();
  EXPECT_EQ(ctrl.GetBackupSetting(), 0);
  ctrl.RejectWirelessAdapter();
  ASSERT_TRUE(networks.FindItem(item.adapterUuid, item));
  EXPECT_EQ(item.backupSetting, 1);
  ctrl.AcceptWirelessAdapter();
  ASSERT_TRUE(networks.FindItem(item.adapterUuid, item));
  EXPECT_EQ(item.backupSetting, 0);
  EXPECT_FALSE(ctrl.IsWirelessWarningPending());
  SetServiceNetworkConfiguration(nullptr);
}

TEST_F(SessionLoginTest, KeyUpgradeSendsThePasswordFromMemoryAndForgetsItOnceTheKeyArrived) {
  ServerCtrl::AllowPlainLoginForTests(true);  // no connection: its port is no TLS port
  ServerCtrl ctrl;
  ctrl.Init();
  EXPECT_FALSE(ctrl.SendReqAuthenticationUpgrade());  // no password configured
  EXPECT_FALSE(ctrl.IsWaitingForUpgradeKey());

  Configuration().SetPassword(L"s3cret<&>");
  EXPECT_TRUE(ctrl.SendReqAuthenticationUpgrade());
  EXPECT_TRUE(ctrl.IsWaitingForUpgradeKey());
  // The request lies in no file: nothing in the sandbox holds the password.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Box().Root())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find("authupgrade"), std::string::npos) << name;
  }

  CParameterList answer;
  answer.SetString(L"key", L"k-77");
  ctrl.OnAuthUpgrade(answer.ToXml());
  EXPECT_EQ(Settings().GetAuthorizationKey(), L"k-77");
  EXPECT_EQ(Configuration().GetPassword(), L"");
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Board().GetAgentKey(), L"k-77");
  ctrl.Shutdown();
}

TEST_F(SessionLoginTest, LoginTokenLeadsToTheKeyUpgradeOrAbortsWithoutAPassword) {
  ServerCtrl::AllowPlainLoginForTests(true);
  CParameterList token;
  token.SetString(L"logintoken", L"t-1");
  ServerCtrl ctrl;
  ctrl.Init();
  // No key and no password: the user is told, the agent disconnects.
  EXPECT_TRUE(ctrl.OnLoginToken(token.ToXml()));
  EXPECT_FALSE(ctrl.IsWaitingForUpgradeKey());
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_TRUE(Posted(L"notify.password.incorrect"));
  EXPECT_TRUE(Posted(L"disconnectAgent"));

  Configuration().SetPassword(L"pw");
  EXPECT_TRUE(ctrl.OnLoginToken(token.ToXml()));
  EXPECT_TRUE(ctrl.IsWaitingForUpgradeKey());

  // A token the reader could not find switches the XML reader once and ends the pass.
  ASSERT_TRUE(Settings().UseMsxmlReader());
  EXPECT_FALSE(ctrl.OnLoginToken(L"<request><parameters></parameters></request>"));
  EXPECT_FALSE(Settings().UseMsxmlReader());
  EXPECT_TRUE(ctrl.OnLoginToken(L"<request><parameters></parameters></request>"));
  ctrl.Shutdown();
}

TEST_F(SessionLoginTest, KeyUpgradeRequestCarriesTheDocumentAsItsBody) {
  CTarvoMessage request;
  ASSERT_TRUE(Protocol::FormatReqAuthUpgradeMessage(request, L"s3cret<&>", L"c-42"));
  EXPECT_EQ(request.GetType(), cl_req_auth_upgrade);
  EXPECT_EQ(request.GetPriority(), 0);
  EXPECT_TRUE(request.GetFileName().empty());
  CByteBuffer packet;
  ASSERT_TRUE(request.GetTransmittableBytes(packet));
  const std::string bytes(reinterpret_cast<const char*>(packet.data), packet.length);
  const size_t body = bytes.find("<?xml");
  ASSERT_NE(body, std::string::npos);
  CParameterList sent(_S2W(bytes.substr(body)));
  EXPECT_EQ(sent.GetString(L"password"), L"s3cret<&>");
  EXPECT_EQ(sent.GetString(L"remoteclientid"), L"c-42");
  // The password never reaches a log line through the message's description.
  EXPECT_EQ(request.Describe(true, true).find(L"s3cret"), std::wstring::npos);
}

TEST_F(SessionLoginTest, LinkStartLoadsTheTransferSizes) {
  const uint32_t tcp = g_TcpBlockSize, chunk = g_ChunkBufferSize;
  CCommunicationsThread comm(nullptr);
  Configuration().SetValue(L"TCPBlockSize2", L"32", false);
  Configuration().SetValue(L"ChunkBufferSize", L"64", false);
  CCommunicationsThread::StartCommThread();
  CCommunicationsThread::StopCommThread();
  EXPECT_EQ(g_TcpBlockSize, 32u * 1024);
  EXPECT_EQ(g_ChunkBufferSize, 64u * 1024);
  // Sizes of 0 would stall every write: the previous ones stay.
  Configuration().SetValue(L"TCPBlockSize2", L"0", false);
  Configuration().SetValue(L"ChunkBufferSize", L"-5", false);
  CCommunicationsThread::LoadBlockSizes();
  EXPECT_EQ(g_TcpBlockSize, 32u * 1024);
  EXPECT_EQ(g_ChunkBufferSize, 64u * 1024);
  g_TcpBlockSize = tcp;
  g_ChunkBufferSize = chunk;
}

TEST_F(SessionLoginTest, BadHashWipesTheStoredKey) {
  Settings().SetAuthorizationKey(L"ann", L"k-0123456789");
  ASSERT_EQ(Settings().GetAuthorizationKey(), L"k-0123456789");
  ServerCtrl ctrl;
  ctrl.Init();
  ctrl.OnLoginRefused(L"BAD_HASH");
  EXPECT_EQ(Settings().GetAuthorizationKey(), L"");
  EXPECT_EQ(ctrl.GetPhase(), ST_IDLE);
  // A fresh load finds no key either.
  TarvoClientSettings reloaded(false);
  reloaded.Init();
  reloaded.LoadCredentials(Configuration(), L"", L"ann", false);
  EXPECT_EQ(reloaded.GetAuthorizationKey(), L"");
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Board().GetServerError(), L"BAD_HASH");
  ctrl.Shutdown();
}

TEST_F(SessionLoginTest, FourDelaysStretchTheLoginTimerAndTheFifthEndsTheAttempt) {
  ServerCtrl ctrl;
  ctrl.Init();
  EXPECT_EQ(ctrl.GetLoginTimeout(), 15);
  for (int i = 0; i < 4; ++i) ctrl.OnLoginDelay(L"10;please wait");
  EXPECT_EQ(ctrl.GetLoginTimeout(), 55);
  ctrl.OnLoginDelay(L"10");
  EXPECT_EQ(ctrl.GetLoginTimeout(), 15);  // the attempt was reset, and with it the timer
  EXPECT_EQ(ctrl.GetPhase(), ST_IDLE);
  // A new attempt counts its delays from 0 again; a delay without a number adds nothing.
  ctrl.OnLoginDelay(L"later");
  ctrl.OnLoginDelay(L"7");
  EXPECT_EQ(ctrl.GetLoginTimeout(), 22);
  ctrl.Shutdown();
}

TEST_F(SessionLoginTest, ErrorReplyIsJournalledWithItsMessageId) {
  ServerCtrl ctrl;
  ctrl.Init();
  ctrl.SendError(L"NOT_SUPPORTED", 17);
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(recorder.JournalItems(), std::vector<std::wstring>{L"Protocol|cl_error(17): NOT_SUPPORTED"});
  ctrl.Shutdown();
}

}  // namespace
}  // namespace tarvo::test
