// The support family as the service's support staff meet it: settings and commands (answered before
// they act; the consent and security keys kept from the server), the computer's name, and the system
// files with the bytes a peer reads from them: the log's tail against `tail -c`, the configuration dump
// with every credential masked, the folder listing, the folder archive against `unzip -l` (without the
// older settings file), and named files that must stay inside the configuration folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "OtherUser.h"
#include "ScoreboardLog.h"
#include "WaitUntil.h"
#include "ServicesTestSupport.h"
#include "services/SupportServices.h"

namespace tarvo::test {
namespace {

class SupportTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    configFolder = m_clientSettings->GetConfigFolder();
    std::filesystem::create_directories(PosixOf(configFolder));
  }
  void TearDown() override {
    SetServiceReportWriter(nullptr);
    ServicesTest::TearDown();
  }
  // The POSIX path of a path under C:.
  std::string PosixOf(const std::wstring& windowsPath) {
    std::string relative = _W2S(windowsPath.substr(3));
    return Posix(relative);
  }
  void WriteConfigFile(const std::string& name, const std::string& bytes) {
    const std::string path = PosixOf(configFolder) + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Asks for the system file; the cl_notify_systemfile sent, or a failure naming the answer.
  bool RequestFile(const std::wstring& name, CTarvoMessage& sent) {
    session.Clear();
    Dispatch(srv_request_systemfile, Parameters({{L"filename", name}}), 61, 5);
    const std::vector<CTarvoMessage> messages = session.Messages();
    if (messages.size() != 1) {
      ADD_FAILURE() << _W2S(name) << ": " << session.LastAnswer();
      return false;
    }
    sent = messages[0];
    return true;
  }
  // The bytes of the file the answer carries.
  std::string SentBytes(const std::wstring& name) {
    CTarvoMessage sent(0);
    if (!RequestFile(name, sent)) return "<no file>";
    EXPECT_EQ(sent.GetType(), cl_notify_systemfile);
    EXPECT_EQ(sent.GetMessageId(), 61);
    EXPECT_EQ(sent.GetPriority(), 5);
    lastSentFile = sent.GetFileName();
    return WinFileBytes(sent.GetFileName());
  }
  std::string SystemFileAnswer(const std::wstring& name) {
    session.Clear();
    Dispatch(srv_request_systemfile, Parameters({{L"filename", name}}), 61, 5);
    return session.LastAnswer();
  }
  void Configure(const std::wstring& name, const std::wstring& value) {
    Dispatch(srv_notify_configuration, Parameters({{L"name", name}, {L"value", value}}));
  }

  std::wstring configFolder;
  std::wstring lastSentFile;
};

TEST_F(SupportTest, CommandsAreAnsweredFirstAndPostTheirRequests) {
  ScoreboardLog scoreboard;
  session.Clear();
  Configure(L"$restart", L"");
  // The answer is given before the restart is asked for, so the server has it whatever follows.
  EXPECT_EQ(session.Answers(), std::vector<std::string>{"ok 40 "});
  EXPECT_EQ(scoreboard.WaitFor("request.agent.restart").GetString(L"reason"), L"Server $restart command ");
  Configure(L"$disconnect", L"");
  EXPECT_EQ(scoreboard.WaitFor("request.hard_disconnect").GetString(L"reason"), L"$disconnect");
  Configure(L"$reconnect", L"");
  scoreboard.WaitFor("request.hard_connect");
  Configure(L"$restartsyncdb", L"");
  EXPECT_EQ(scoreboard.WaitFor("sync_restart_engine").GetString(L"rebuild"), L"1");
  // Written with a capital R it is no command but a setting of that name.
  Configure(L"$Restart", L"later");
  EXPECT_EQ(m_configuration.GetString(L"$Restart"), L"later");
  int restarts = 0;
  for (const std::string& name : scoreboard.Names()) restarts += name == "request.agent.restart";
  EXPECT_EQ(restarts, 1);
}

TEST_F(SupportTest, SettingsChangeButNotTheConsentAndSecurityKeys) {
  m_configuration.SetBool(L"remote_access_enable", false);
  m_configuration.SetBool(L"print_enable", false);
  m_configuration.SetBool(L"disable_encryption", false);
  for (const wchar_t* key : {L"remote_access_enable", L"print_enable", L"disable_encryption"}) {
    session.Clear();
    Configure(key, L"true");
    EXPECT_EQ(session.LastAnswer(), "ok 40 ");
    EXPECT_FALSE(m_configuration.GetBool(key)) << _W2S(key);
  }
  EXPECT_TRUE(Logged("Remote change of \"remote_access_enable\" refused"));
  Configure(L"max_logging_sz", L"9");
  EXPECT_EQ(m_configuration.GetString(L"max_logging_sz"), L"9");
}

TEST_F(SupportTest, TheRemoteNameSetsTheDesktopNameAndOtherNamesAreUnknown) {
  EXPECT_EQ(Answer(srv_notify_configuration2, Parameters({{L"name", L"remotename"}, {L"value", L"Front desk"}})),
            "ok 40 ");
  EXPECT_EQ(m_configuration.GetString(L"desktop_name"), L"Front desk");
  EXPECT_EQ(Answer(srv_notify_configuration2, Parameters({{L"name", L"remotename"}, {L"value", L""}})), "ok 40 ");
  EXPECT_EQ(m_configuration.GetString(L"desktop_name"), L"");
  EXPECT_EQ(Answer(srv_notify_configuration2, Parameters({{L"name", L"RemoteName"}, {L"value", L"x"}})),
            "error 40 UNKNOWN_REQUEST");
  EXPECT_EQ(m_configuration.GetString(L"desktop_name"), L"");
}

TEST_F(SupportTest, TheLogTailIsWhatTailReadsOfTheLogThisProcessWrites) {
  const std::string log = Posix("logs/test.log");
  const int level = Sink().GetLevel();
  for (size_t size : {size_t(100000), size_t(1000000)}) {
    SCOPED_TRACE(size);
    {
      std::ofstream out(log, std::ios::binary | std::ios::trunc);
      for (size_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + (i * 7 + i / 1000) % 26));
    }
    Sink().SetLevel(7);  // nothing more is written while the tail is taken
    const std::string sent = SentBytes(L"$log");
    Sink().SetLevel(level);
    EXPECT_EQ(sent.size(), std::min<size_t>(size, CSupportServices::kLogTailBytes));
    EXPECT_TRUE(sent == CommandOutput("tail -c 256000 '" + log + "'"));
  }
  // "$resetlog" deletes that very file.
  Sink().SetLevel(7);
  Configure(L"$resetlog", L"");
  EXPECT_FALSE(std::filesystem::exists(log));
  Sink().SetLevel(level);
  // The next line starts the file again.
  LogClient(L"TST").Error(L"after the reset");
  EXPECT_NE(ReadFileBytes("logs/test.log").find("after the reset"), std::string::npos);
}

TEST_F(SupportTest, TheConfigurationDumpLeavesOutPasswordsAndMasksEveryCredential) {
  m_configuration.SetValue(L"password", L"pw-secret", false);
  m_configuration.SetValue(L"proxy_password", L"proxy-secret", false);
  m_configuration.SetValue(L"ticket", L"ticket-secret", false);
  m_configuration.SetValue(L"desktop_name", L"Desk \u00e9", false);
  const std::string dump = SentBytes(L"$configuration");
  EXPECT_NE(dump.find("desktop_name=Desk \xc3\xa9\r\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("ticket=********\r\n"), std::string::npos);
  for (const char* hidden : {"pw-secret", "proxy-secret", "ticket-secret", "password"})
    EXPECT_EQ(dump.find(hidden), std::string::npos) << hidden;
  // One line per key, in key order.
  EXPECT_LT(dump.find("desktop_name="), dump.find("ticket="));
  struct stat info {};
  ASSERT_EQ(stat(PosixOf(lastSentFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);  // the dump is its owner's alone
}

TEST_F(SupportTest, TheFolderListingAndArchiveHoldTheFolderFilesButNotTheOlderSettingsFile) {
  WriteConfigFile("bizLogic.xml", "<b/>");
  WriteConfigFile("agent-status.xml", "<status/>");
  WriteConfigFile("TarvoClient.cfg", "password=plain\n");
  WriteConfigFile("TarvoClient.cfg.backup", "password=plain\n");
  WriteConfigFile("sub/inner.txt", "inner");
  const std::string listing = SentBytes(L"$files");
  EXPECT_EQ(listing.rfind("<?xml", 0), 0u);
  EXPECT_NE(listing.find("size=\"4\" name=\"bizLogic.xml\""), std::string::npos) << listing;
  EXPECT_EQ(listing.find("name=\"sub\""), std::string::npos);
  const int64_t now = time(nullptr);
  const size_t stamp = listing.find("timestamp=\"");
  ASSERT_NE(stamp, std::string::npos);
  EXPECT_NEAR(std::stoll(listing.substr(stamp + 11)), now, 120);

  ASSERT_EQ(SentBytes(L"$allfiles").substr(0, 2), "PK");
  struct stat archive {};
  ASSERT_EQ(stat(PosixOf(lastSentFile).c_str(), &archive), 0);
  EXPECT_EQ(archive.st_mode & 077, 0u) << "the archive of the agent's files is its owner's alone";
  const std::string entries = CommandOutput("unzip -l '" + PosixOf(lastSentFile) + "'");
  EXPECT_NE(entries.find("bizLogic.xml"), std::string::npos) << entries;
  EXPECT_NE(entries.find("agent-status.xml"), std::string::npos);
  for (const char* left : {"TarvoClient.cfg", "inner.txt"}) EXPECT_EQ(entries.find(left), std::string::npos) << left;
  EXPECT_EQ(SentBytes(L"$status"), "<status/>");
}

// Another user who can write the configuration folder links a file of the folder to a secret elsewhere:
// the archive leaves the link out and holds none of the secret's bytes.
TEST_F(SupportTest, TheArchiveFollowsNoLinkOfTheConfigurationFolder) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root and setpriv";
  WriteConfigFile("bizLogic.xml", "<b/>");
  WriteFileBytes("Outside\\secret.txt", "the outside secret");
  WriteFileBytes("Outside\\other.txt", "other outside bytes");
  GiveFolderToNobody(PosixOf(configFolder), Box().Root());
  ASSERT_EQ(RunAsNobody("cd '" + PosixOf(configFolder) + "' && ln -s '" + Posix("Outside/secret.txt") +
                        "' leak.txt && ln -s '" + Posix("Outside/other.txt") + "' agent-status.xml"),
            0);
  ASSERT_EQ(SentBytes(L"$allfiles").substr(0, 2), "PK");
  const std::string entries = CommandOutput("unzip -l '" + PosixOf(lastSentFile) + "'");
  EXPECT_NE(entries.find("bizLogic.xml"), std::string::npos) << entries;
  for (const char* link : {"leak.txt", "agent-status.xml"}) EXPECT_EQ(entries.find(link), std::string::npos) << link;
  const std::string contents = CommandOutput("unzip -p '" + PosixOf(lastSentFile) + "'");
  EXPECT_EQ(contents.find("outside"), std::string::npos) << contents;
}

// The owner of the folder that holds the configuration folder renames it and puts a link to a folder only
// root may read in its place: the archive is refused and holds none of that folder's files.
TEST_F(SupportTest, AConfigurationFolderSwappedForALinkIsNotArchived) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root and setpriv";
  WriteConfigFile("bizLogic.xml", "<b/>");
  WriteFileBytes("Outside\\secret.txt", "the outside secret");
  ASSERT_EQ(chmod(Posix("Outside").c_str(), 0700), 0);
  const std::filesystem::path config = PosixOf(configFolder);
  GiveFolderToNobody(config.parent_path().string(), Box().Root());
  const std::string name = config.filename().string();
  // The linked folder has what the archive needs on its way too: the data folder, where it is written.
  const std::string data = PosixOf(m_clientSettings->GetDataFolder());
  if (data.rfind(config.string() + "/", 0) == 0)
    std::filesystem::create_directories(Posix("Outside") + data.substr(config.string().size()));
  ASSERT_EQ(RunAsNobody("cd '" + config.parent_path().string() + "' && mv '" + name + "' '" + name +
                        ".old' && ln -s '" + Posix("Outside") + "' '" + name + "'"),
            0);
  EXPECT_EQ(SystemFileAnswer(L"$allfiles"), "error 61 UNKNOWN_REQUEST;$allfiles doesn't exist");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Box().Root())) {
    if (entry.path().extension() != ".zip") continue;
    const std::string contents = CommandOutput("unzip -p '" + entry.path().string() + "'");
    EXPECT_EQ(contents.find("outside"), std::string::npos) << entry.path();
  }
}

// The archive, the log's tail, the configuration dump and the folder listing are written in the data
// folder, inside the configuration folder: the owner of that folder puts a link to a folder only root may
// write in the data folder's place. Each is refused (and logged, the refusal of the owner-only files once),
// and root writes nothing into the folder the link leads to.
// The log lies in the user's folder: its owner can put a link to a file only root reads in its place.
// The tail taken for the service reads nothing through it.
TEST_F(SupportTest, ALogSwappedForALinkGivesNoTailOfTheLinkedFile) {
  const std::string log = Posix("logs/test.log");
  WriteFileBytes("secret.txt", "root's secret");
  const int level = Sink().GetLevel();
  Sink().SetLevel(7);  // the sink writes nothing while the link is there
  std::filesystem::rename(log, log + ".real");
  std::filesystem::create_symlink(Posix("secret.txt"), log);
  const std::string answer = SystemFileAnswer(L"$log");
  std::filesystem::remove(log);
  std::filesystem::rename(log + ".real", log);
  Sink().SetLevel(level);
  EXPECT_EQ(answer.rfind("error 61 UNKNOWN_REQUEST;", 0), 0u) << answer;
  for (const CTarvoMessage& sent : session.Messages())
    EXPECT_EQ(WinFileBytes(sent.GetFileName()).find("secret"), std::string::npos);
}

TEST_F(SupportTest, ADataFolderSwappedForALinkGetsNoSupportFileWrittenThroughIt) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root and setpriv";
  WriteConfigFile("bizLogic.xml", "<b/>");
  LogClient(L"TST").Info(L"a line for the tail");
  const std::string data = PosixOf(m_clientSettings->GetDataFolder());
  ASSERT_EQ(std::filesystem::path(data).parent_path(), std::filesystem::path(PosixOf(configFolder)));
  std::filesystem::create_directories(Posix("Outside"));
  ASSERT_EQ(chmod(Posix("Outside").c_str(), 0700), 0);
  GiveFolderToNobody(PosixOf(configFolder), Box().Root());
  ASSERT_EQ(RunAsNobody("cd '" + PosixOf(configFolder) + "' && rm -rf Data.old && { [ ! -e Data ] || mv Data Data.old; } && ln -s '" +
                        Posix("Outside") + "' Data"),
            0);
  EXPECT_EQ(SystemFileAnswer(L"$allfiles"), "error 61 UNKNOWN_REQUEST;$allfiles doesn't exist");
  EXPECT_TRUE(Logged("Not archived, the archive's folder is a link or lies behind one"));
  for (const wchar_t* name : {L"$log", L"$configuration", L"$files"})
    EXPECT_NE(SystemFileAnswer(name).find("error 61 UNKNOWN_REQUEST;"), std::string::npos) << _W2S(name);
  EXPECT_TRUE(std::filesystem::is_empty(Posix("Outside"))) << "root wrote into the folder the link leads to";
  EXPECT_EQ(CountLogged("Refused, a link on the way to the agent's file or at its name"), 1u);
}

// The folder's owner swaps the data folder for a link to root's folder and back, over and over, while the
// service writes its configuration dumps there: each lands in the real folder or is refused, none in
// root's folder.
TEST_F(SupportTest, ADataFolderSwappedBackAndForthGetsNoDumpWrittenThroughTheLink) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root and setpriv";
  std::filesystem::create_directories(Posix("Outside"));
  ASSERT_EQ(chmod(Posix("Outside").c_str(), 0700), 0);
  ASSERT_TRUE(std::filesystem::is_directory(PosixOf(m_clientSettings->GetDataFolder())));
  GiveFolderToNobody(PosixOf(configFolder), Box().Root());
  const std::string config = PosixOf(configFolder);
  ASSERT_EQ(RunAsNobody("cd '" + config + "' && { n=0; while [ ! -e stop ]; do "
                        "mv Data Data.real && ln -s '" + Posix("Outside") + "' Data && rm Data && mv Data.real Data "
                        "|| break; n=$((n+1)); echo $n > swaps.tmp && mv swaps.tmp swaps; done; touch finished; } "
                        ">/dev/null 2>&1 &"),
            0);
  auto swaps = [&] {
    std::ifstream in(config + "/swaps");
    int n = 0;
    in >> n;
    return n;
  };
  int written = 0, refused = 0;
  for (int i = 0; (i < 200 || swaps() < 200) && i < 20000; ++i) {
    session.Clear();
    Dispatch(srv_request_systemfile, Parameters({{L"filename", L"$configuration"}}), 61, 5);
    ++(session.Messages().size() == 1 ? written : refused);
  }
  std::ofstream(config + "/stop") << "";
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(config + "/finished"); }, std::chrono::seconds(20),
                        "the swapping loop's end"));
  EXPECT_GE(swaps(), 200);
  EXPECT_GT(written, 0);
  EXPECT_TRUE(std::filesystem::is_empty(Posix("Outside"))) << "root wrote into the folder the link leads to";
}

TEST_F(SupportTest, NamedFilesMustLieInsideTheConfigurationFolder) {
  WriteConfigFile("sub/inner.txt", "inner");
  WriteConfigFile("TarvoClient.cfg", "password=plain\n");
  std::ofstream(PosixOf(configFolder) + "/../x") << "outside";
  ASSERT_EQ(symlink((PosixOf(configFolder) + "/../x").c_str(), (PosixOf(configFolder) + "/link.txt").c_str()), 0);
  EXPECT_EQ(SentBytes(L"sub\\inner.txt"), "inner");
  EXPECT_EQ(SentBytes(L"sub/inner.txt"), "inner");
  for (const wchar_t* name : {L"..\\x", L"sub\\..\\..\\x", L"C:\\x", L"\\x", L"/x", L"link.txt", L"TarvoClient.cfg",
                              L"TarvoClient.cfg.backup", L""})
    EXPECT_EQ(SystemFileAnswer(name), "error 61 UNKNOWN_REQUEST;" + _W2S(name) + " doesn't exist") << _W2S(name);
  EXPECT_EQ(SystemFileAnswer(L"missing.txt"),
            "error 61 UNKNOWN_REQUEST;" + _W2S(configFolder) + "\\missing.txt doesn't exist");
  // Without a service engine there is no debug report.
  EXPECT_EQ(SystemFileAnswer(L"$service"), "error 61 UNKNOWN_REQUEST;$service doesn't exist");
  // With one, its report is sent and kept.
  WriteFileBytes("report.xml", "<report/>");
  SetServiceReportWriter([](std::wstring& path) { path = Sandbox::Win(L"report.xml"); });
  EXPECT_EQ(SentBytes(L"$service"), "<report/>");
  EXPECT_EQ(ReadFileBytes("report.xml"), "<report/>");
}

}  // namespace
}  // namespace tarvo::test
