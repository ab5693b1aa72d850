// The directory family as the server meets it, against a real directory server (slapd on 127.0.0.1,
// tools/directory_test_peer.py) through the directory component over libldap: searches and children as
// XML or "API_ERROR;<HRESULT>", authentications as "<code>:<message>" that never carry or log the
// password, a component that is not installed (0x80040154), a server that never answers bounded by the
// component's time-out, and the ping's AD=1 once the directory was used.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "ScoreboardLog.h"
#include "ServicesTestSupport.h"
#include "Core/TimeTool.h"
#include "protocol/LoginReply.h"
#include "services/PingServices.h"
#include "win_directory.h"

namespace tarvo::test {
namespace {

std::string g_peerFolder;
std::string g_peerUri;
std::atomic<int64_t> g_directoryClock{1700000000};
int64_t DirectoryClock() { return g_directoryClock.load(); }

class DirectoryTest : public ServicesTest {
 protected:
  static void SetUpTestSuite() {
    char folder[] = "/tmp/tarvo-directory-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    g_peerFolder = folder;
    g_peerUri = CommandOutput(std::string("python3 '") + TARVO_DIRECTORY_TEST_PEER + "' start '" + g_peerFolder + "'");
    while (!g_peerUri.empty() && g_peerUri.back() == '\n') g_peerUri.pop_back();
  }
  static void TearDownTestSuite() {
    // The server is killed at once (its directory goes with the folder), without a second interpreter.
    // It runs in the background, no child of this process: it is signalled through a descriptor of its
    // own, opened only on a slapd, never by a number another process may have taken since.
    std::ifstream pidFile(g_peerFolder + "/slapd.pid");
    pid_t pid = 0;
    const int process = pidFile >> pid && pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    std::error_code ec;
    if (process >= 0) {
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "slapd")
        syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
      close(process);
    }
    std::filesystem::remove_all(g_peerFolder);
  }
  void SetUp() override {
    ServicesTest::SetUp();
    ASSERT_EQ(g_peerUri.rfind("ldap://127.0.0.1:", 0), 0u) << "slapd did not start: " << g_peerUri;
    UseDirectory(g_peerUri);
  }
  void TearDown() override {
    UseDirectory("");
    platform::test::SetDirectoryTimeoutForTests(0);
    ServicesTest::TearDown();
  }
  static void UseDirectory(const std::string& uri) {
    if (uri.empty()) {
      unsetenv("TARVO_DIRECTORY_URI");
    } else {
      setenv("TARVO_DIRECTORY_URI", uri.c_str(), 1);
    }
    platform::ReloadSettings();
  }
  std::string Find(const std::wstring& query) {
    return Answer(srv_ad_find_results_xml, Parameters({{L"query", query}}));
  }
  std::string Children(const std::wstring& dn, const std::wstring& resolve = L"false") {
    return Answer(srv_ad_get_child_items_xml, Parameters({{L"DN", dn}, {L"resolveReferences", resolve}}));
  }
  std::string Authenticate(const std::wstring& user, const std::wstring& password,
                           const std::wstring& domain = L"example.test") {
    return Answer(srv_ad_is_authenticated,
                  Parameters({{L"username", user}, {L"password", password}, {L"domain", domain}}));
  }

  ScoreboardLog scoreboard;
};

TEST_F(DirectoryTest, SearchesAnswerTheirXmlAndAFailedCallIsAnApiErrorUnderClOk) {
  const std::string found = Find(L"(uid=ann)");
  EXPECT_EQ(found.rfind("ok 40 <results><entry dn=\"uid=ann,ou=People,dc=example,dc=test\">", 0), 0u) << found;
  EXPECT_NE(found.find("<attribute name=\"cn\"><value>Ann Example</value></attribute>"), std::string::npos) << found;
  EXPECT_EQ(found.find("s3cret"), std::string::npos) << "no password attribute leaves the directory";
  EXPECT_EQ(found.find("userPassword"), std::string::npos);
  // Nothing found: an empty text, as cl_error.
  EXPECT_EQ(Find(L"(uid=nobody)"), "error 40 ");
  // A filter the library refuses (LDAP_FILTER_ERROR, -7).
  EXPECT_EQ(Find(L"(uid=ann"), "ok 40 API_ERROR;0x800720f9");
  EXPECT_TRUE(Logged("findResultsXml((uid=ann) failed with error 0x800720f9"));
}

TEST_F(DirectoryTest, ChildrenAreListedBelowTheNameOrTheBaseAndEveryFailureIsClError) {
  const std::string people = Children(L"ou=People,dc=example,dc=test");
  EXPECT_EQ(people.rfind("ok 40 <children dn=\"ou=People,dc=example,dc=test\">", 0), 0u) << people;
  EXPECT_NE(people.find("<item dn=\"uid=ann,ou=People,dc=example,dc=test\" name=\"ann\" class=\"inetOrgPerson\"/>"),
            std::string::npos)
      << people;
  EXPECT_NE(people.find("name=\"bob\""), std::string::npos) << people;
  // An empty name is the directory's base (its naming context).
  const std::string base = Children(L"", L"true");
  EXPECT_EQ(base.rfind("ok 40 <children dn=\"dc=example,dc=test\">", 0), 0u) << base;
  EXPECT_NE(base.find("name=\"People\""), std::string::npos) << base;
  EXPECT_NE(base.find("name=\"Groups\""), std::string::npos) << base;
  // A name that is not there (LDAP_NO_SUCH_OBJECT, 32): the same text form, but cl_error.
  EXPECT_EQ(Children(L"ou=Nowhere,dc=example,dc=test"), "error 40 API_ERROR;0x80072020");
  EXPECT_TRUE(Logged("GetChildItemsXml(ou=Nowhere,dc=example,dc=test) failed with error 0x80072020"));
}

TEST_F(DirectoryTest, AuthenticationAnswersTheComponentsCodeAndNeverThePassword) {
  EXPECT_EQ(Authenticate(L"ann", L"s3cret-pw"), "ok 40 0:Authenticated");
  EXPECT_TRUE(Logged("Authenticating: ann, domain=example.test"));
  EXPECT_TRUE(Logged("Authenticated call sucessful, result code: 0x0"));
  EXPECT_EQ(Authenticate(L"bob", L"other pw"), "ok 40 0:Authenticated");
  EXPECT_EQ(Authenticate(L"empty-domain-uses-base", L"x", L""), "ok 40 1:Invalid user name or password");
  struct Case {
    const wchar_t* user;
    const wchar_t* password;
    const wchar_t* domain;
  } refused[] = {
      {L"ann", L"wrong-pw", L"example.test"},
      {L"bob", L"s3cret-pw", L"example.test"},    // another user's password
      {L"nobody", L"s3cret-pw", L"example.test"},  // an unknown user looks the same
      {L"*", L"s3cret-pw", L"example.test"},       // a pattern matches no user
      {L"ann)(uid=*", L"s3cret-pw", L"example.test"},
      {L"ann", L"s3cret-pw", L"other.test"},
      {L"ann", L"s3cret-pw", L"dc=example,dc=test"},  // no domain name
  };
  for (const Case& c : refused)
    EXPECT_EQ(Authenticate(c.user, c.password, c.domain), "ok 40 1:Invalid user name or password") << _W2S(c.user);
  // An empty password still reaches the component, after a failed check, and is no anonymous bind.
  EXPECT_EQ(Authenticate(L"ann", L""), "ok 40 1:Invalid user name or password");
  EXPECT_TRUE(Logged("Check Failed: \"!password.empty()\""));
  EXPECT_FALSE(Logged("s3cret-pw"));
  EXPECT_FALSE(Logged("wrong-pw"));
  for (const std::string& answer : session.Answers()) EXPECT_EQ(answer.find("pw"), std::string::npos) << answer;
}

TEST_F(DirectoryTest, APasswordGoesToAnotherMachineOnlyOverTls) {
  // The same server on an address that is not this machine's own, where it offers no TLS: searches
  // work, but no password is sent in the clear.
  UseDirectory("ldap://127.0.0.2:" + g_peerUri.substr(std::string("ldap://127.0.0.1:").size()));
  EXPECT_EQ(Find(L"(uid=ann)").rfind("ok 40 <results>", 0), 0u);
  const std::string answer = Authenticate(L"ann", L"s3cret-pw");
  EXPECT_EQ(answer.rfind("ok 40 -10:API error while authenticating. HRESULT=0x800720", 0), 0u) << answer;
}

TEST_F(DirectoryTest, AComponentThatIsNotInstalledGivesClassNotRegistered) {
  UseDirectory("");
  EXPECT_EQ(Find(L"(uid=ann)"), "error 40 ");
  EXPECT_TRUE(Logged("COM error while querying Active Directory: HRESULT:0x80040154, message: Class not registered, "
                     "clsid: {00000000-0000-0000-0000-000000000000}"));
  EXPECT_EQ(Children(L""), "error 40 ");
  EXPECT_TRUE(Logged("COM error while calling QueryGroups: HRESULT:0x80040154"));
  EXPECT_EQ(Authenticate(L"ann", L"s3cret-pw"),
            "ok 40 -10:COM error while authenticating. HRESULT=0x80040154, message: Class not registered");
  EXPECT_FALSE(Logged("s3cret-pw"));
}

TEST_F(DirectoryTest, AServerThatNeverAnswersIsGivenUpWithinTheBound) {
  // A listener that takes connections and never says a word.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  UseDirectory("ldap://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  platform::test::SetDirectoryTimeoutForTests(300);
  const auto started = std::chrono::steady_clock::now();
  const std::string answer = Authenticate(L"ann", L"s3cret-pw");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(answer.rfind("ok 40 -10:COM error while authenticating. HRESULT=0x800720", 0), 0u) << answer;
  close(listener);
}

TEST_F(DirectoryTest, TheNextPingCarriesAdOnceTheDirectoryWasUsed) {
  auto* ping = dynamic_cast<CPingServices*>(dispatcher->GetService(L"ping"));
  ASSERT_NE(ping, nullptr);
  EXPECT_NE(ping->BuildStaticStatus().find("AD=0;"), std::string::npos) << ping->BuildStaticStatus();
  EXPECT_EQ(Find(L"(uid=nobody)"), "error 40 ");  // even a request that found nothing
  // The session comes up: its first ping says the directory is in use.
  m_clientSettings->SetClientID(L"417");
  m_clientSettings->SetServerTimeout(L"300");
  TimeTool::SetClockForTests(&DirectoryClock);
  ping->OnStart();
  ping->OnDisconnected();
  ping->OnLoggedIn(CServerAccountInfo());
  session.Clear();
  g_directoryClock += 1;  // the next poll
  ping->OnTimer();
  TimeTool::SetClockForTests(nullptr);
  std::string sent = "<no ping>";
  for (const CTarvoMessage& message : session.Messages())
    if (message.GetType() == ping_request) sent = _W2S(message.GetPayloadText());
  EXPECT_NE(sent.find(";AD=1;"), std::string::npos) << sent;
}

TEST(ComErrorMessageTest, SystemTextsThenTheLibrarysFallbacks) {
  EXPECT_EQ(ComErrorMessage(static_cast<HRESULT>(0x80040154)), L"Class not registered");
  EXPECT_EQ(ComErrorMessage(static_cast<HRESULT>(0x80070005)), L"Access is denied.");
  EXPECT_EQ(ComErrorMessage(static_cast<HRESULT>(0x80040205)), L"IDispatch error #5");
  EXPECT_EQ(ComErrorMessage(static_cast<HRESULT>(0x800720f9)), L"Unknown error 0x800720F9");
}

}  // namespace
}  // namespace tarvo::test
