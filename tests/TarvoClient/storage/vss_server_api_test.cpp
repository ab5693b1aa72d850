// The shadow-copy service client against a scripted service over real pipes: the request texts the
// service reads, the events it sends back, and a service that is not there.
#include <gtest/gtest.h>
#include <unistd.h>

#include "../../support/ForkedChild.h"
#include "Core/StringUtil.h"
#include "VssTestSupport.h"
#include "config/TarvoClientSettings.h"
#include "storage/VssServerApi.h"

namespace tarvo::test {
namespace {

const std::wstring kTestServicePipe = L"Tarvo$UmbrahostTest";

class VssServerApiTest : public PipeTest {};

// Sends one event to the client's pipe as the service does, and returns once the client has handled it.
bool SendVssEvent(const std::wstring& clientPipe, const std::string& event) {
  std::string reply;
  return CNamedPipe(clientPipe, nullptr).Send(event, reply, 5000) == CNamedPipe::kOk && VssEventsHandled(clientPipe);
}

TEST_F(VssServerApiTest, StartStopAndShutdownSendTheTextsTheServiceReads) {
  ScriptedVssService service(kTestServicePipe);
  ASSERT_TRUE(service.ready);
  service.SetStartEvent("OK|\\\\?\\GLOBALROOT\\Device\\Shadow|1");
  CVssServerApi client(kTestServicePipe);
  std::string id = _W2S(client.GetClientId());
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find('|'), std::string::npos);

  ASSERT_TRUE(client.Start(L"C:\\"));
  std::wstring root;
  ASSERT_TRUE(client.GetRootPath(root));
  EXPECT_EQ(root, L"\\\\?\\GLOBALROOT\\Device\\Shadow|1");  // later "|" stay in the argument
  EXPECT_TRUE(client.Verify());
  client.Stop();
  EXPECT_FALSE(client.GetRootPath(root));
  client.Shutdown();

  std::vector<std::string> requests = service.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0], id + "|Init");  // no settings object here: no folder to send
  EXPECT_EQ(requests[1], id + "|Start|C:\\");
  EXPECT_EQ(requests[2], id + "|Verify|\\\\?\\GLOBALROOT\\Device\\Shadow|1");
  EXPECT_EQ(requests[3], id + "|Stop|\\\\?\\GLOBALROOT\\Device\\Shadow|1");
  EXPECT_EQ(requests[4], id + "|Shutdown");
  EXPECT_TRUE(Logged("Sending VSS Request: " + id + "|Start|C:\\"));
  EXPECT_TRUE(Logged("VSS Notification: OK|"));
}

TEST_F(VssServerApiTest, InitCarriesTheConfigurationFolder) {
  TarvoClientSettings settings(false);
  settings.SetConfigFolder(L"C:\\ProgramData\\Tarvo");
  std::wstring folder = settings.GetConfigFolder();
  ASSERT_FALSE(folder.empty());
  ScriptedVssService service(kTestServicePipe);
  ASSERT_TRUE(service.ready);
  service.SetStartEvent("OK|C:\\snap");
  CVssServerApi client(kTestServicePipe);
  ASSERT_TRUE(client.Start(L"C:\\"));
  client.Stop();
  EXPECT_EQ(service.Requests().front(), _W2S(client.GetClientId() + L"|Init|" + folder));
}

TEST_F(VssServerApiTest, ClientsMadeTogetherHaveTheirOwnPipes) {
  CVssServerApi first(kTestServicePipe);
  CVssServerApi second(kTestServicePipe);
  EXPECT_NE(first.GetClientId(), second.GetClientId());
}

TEST_F(VssServerApiTest, EventsOnlyTheirOwnNamesChangeTheClient) {
  struct Case {
    const char* event;
    bool running;
    const wchar_t* root;
    bool unknown;
  };
  const Case cases[] = {
      {"OK", true, L"", false},              // running with an empty root
      {"ok|C:\\elsewhere", false, L"", false},  // not "OK": only wakes the waiting Start
      {"UNKNOWN_VOLUME", false, L"", true},
      {"FAILED|AddToSnapshotSet", false, L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    ScriptedVssService service(kTestServicePipe);
    ASSERT_TRUE(service.ready);
    service.SetStartEvent(c.event);
    CVssServerApi client(kTestServicePipe);
    std::string id = _W2S(client.GetClientId());
    EXPECT_TRUE(client.Start(L"C:\\"));  // any event ends the wait
    std::wstring root = L"untouched";
    EXPECT_EQ(client.GetRootPath(root), c.running);
    EXPECT_EQ(root, c.running ? c.root : L"untouched");
    EXPECT_EQ(client.IsUnknownVolume(), c.unknown);
    EXPECT_EQ(client.Verify(), !c.unknown);
    client.Stop();
    // After UNKNOWN_VOLUME the id is gone too: the stop goes out as "|Stop"; Verify sent nothing.
    std::vector<std::string> requests = service.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2], c.unknown ? std::string("|Stop") : id + "|Stop");
  }
}

TEST_F(VssServerApiTest, VerifyAnswersTakeEffectAtTheNextVerify) {
  ScriptedVssService service(kTestServicePipe);
  ASSERT_TRUE(service.ready);
  service.SetStartEvent("OK|\\\\?\\GLOBALROOT\\Device\\Shadow7");
  CVssServerApi client(kTestServicePipe);
  std::wstring pipe = client.GetClientId();  // the event empties the id, not the pipe's name
  ASSERT_TRUE(client.Start(L"D:\\"));
  ASSERT_TRUE(SendVssEvent(pipe, "UNKNOWN_VOLUME"));
  EXPECT_FALSE(client.Verify());
  std::wstring root;
  EXPECT_TRUE(client.GetRootPath(root));  // still running, but with no root: a failed check
  EXPECT_EQ(root, L"");
  EXPECT_TRUE(Logged("Check Failed: \"rootPath.length()>0\""));
  ASSERT_TRUE(SendVssEvent(pipe, "VOLUME_VERIFIED"));
  EXPECT_FALSE(client.IsUnknownVolume());
  EXPECT_TRUE(client.Verify());  // nothing to verify without a root: true, nothing sent
  client.Stop();
  EXPECT_EQ(service.Requests().size(), 3u);  // Init, Start, Stop
}

TEST_F(VssServerApiTest, AMissingServiceFailsStartAtOnce) {
  CVssServerApi client(kTestServicePipe);
  EXPECT_FALSE(client.Start(L"C:\\"));
  std::wstring root;
  EXPECT_FALSE(client.GetRootPath(root));
  EXPECT_TRUE(Logged("CVssServerApi::SendRequest"));
  client.Stop();
  ShutdownShadowCopyService();  // no service: only the failure is logged
}

TEST_F(VssServerApiTest, AnotherUserCannotFeedTheClientARoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Forked before the client exists; it learns the client's pipe from a file.
  std::string idFile = Posix("client-id");
  ForkedChild other([idFile](char) {
    char buffer[64] = {0};
    FILE* file = fopen(idFile.c_str(), "r");
    if (!file) return 'F';
    size_t got = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    if (setuid(65534) != 0) return 'U';
    std::string reply;
    std::wstring id = _S2W(std::string(buffer, got));
    return CNamedPipe(id, nullptr).Send("OK|C:\\other-users-files", reply, 2000) == CNamedPipe::kOk ? 'S' : 'R';
  });
  ASSERT_TRUE(other.Started());

  ScriptedVssService service(kTestServicePipe);
  ASSERT_TRUE(service.ready);
  service.SetStartEvent("FAILED|Nothing");
  CVssServerApi client(kTestServicePipe);
  ASSERT_TRUE(client.Start(L"C:\\"));  // listening now
  FILE* file = fopen(idFile.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs(_W2S(client.GetClientId()).c_str(), file);
  fclose(file);
  EXPECT_EQ(other.Send('s'), 'R');
  std::wstring root;
  EXPECT_FALSE(client.GetRootPath(root));
  client.Stop();
}

}  // namespace
}  // namespace tarvo::test
