#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "CommandOutput.h"
#include "UploadTestSupport.h"
#include "ZipReader.h"
#include "app/CrashLogServer.h"
#include "app/CrashUploader.h"
#include "Core/LogFile.h"
#include "win_error.h"

namespace {

using tarvo::test::ReadZip;
using tarvo::test::UploadTest;

// The last bytes of a file as coreutils' tail gives them.
std::string TailBytes(const std::string& posix, size_t count) {
  return tarvo::test::CommandOutput("tail -c " + std::to_string(count) + " '" + posix + "'");
}

class CrashUploaderTest : public UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    SetUserLabel(L"ann", L"ann@example.org");
    WriteFileBytes("cfg/100-55.dmp", "first report");
    WriteFileBytes("cfg/200-55.dmp", "second report");
    std::string big;
    for (int i = 0; big.size() < 1500000; ++i) big += "line " + std::to_string(i) + "\r\n";
    WriteFileBytes("cfg/tarvoclient.log", big);
    WriteFileBytes("cfg/tarvoservice.log", std::string(1024000, 's'));
    for (const char* log : {"tarvoui.log", "installer.log", "umbrakit.log"}) WriteFileBytes(std::string("cfg/") + log, log);
    WriteFileBytes("cfg/other.log", "not a log of the package");
  }
  // Runs the uploader as the "crash" instance does; true when it ended within the bound.
  bool RunUploader() {
    CCrashUploader uploader;
    uploader.BuildPackage();
    return uploader.WaitForCompletion(120000);
  }
  // The package folders left in the configuration folder.
  std::vector<std::string> Packages() {
    std::vector<std::string> found;
    for (const auto& name : Names("cfg"))
      if (name.rfind("crash-package-", 0) == 0) found.push_back(name);
    return found;
  }
};

TEST_F(CrashUploaderTest, TwoReportsAndFiveTrimmedLogsReachTheServer) {
  StartServer();
  const std::string bigTail = TailBytes(Posix("cfg/tarvoclient.log"), 1024000);
  ASSERT_EQ(bigTail.size(), 1024000u);
  Sink().SetLevel(3);
  ASSERT_TRUE(RunUploader());
  std::vector<std::string> files = ServerFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("/crashlogs/win/4.3.0.55/Sync/ann_ann@example.org_", 0), 0u) << files[0];
  auto entries = ReadZip(Posix("ftproot") + files[0], "quibo");
  EXPECT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries["100-55.dmp"], "first report");
  EXPECT_EQ(entries["200-55.dmp"], "second report");
  EXPECT_EQ(entries["tarvoclient.log"], bigTail);
  EXPECT_EQ(entries["tarvoservice.log"], std::string(1024000, 's')) << "a log of the limit stays whole";
  EXPECT_EQ(entries["umbrakit.log"], "umbrakit.log");
  // At level 3 the package and its archive are gone; the reports left the configuration folder, the
  // logs stay.
  EXPECT_TRUE(Packages().empty());
  for (const auto& name : Names("cfg")) EXPECT_EQ(name.find(".zip"), std::string::npos) << name;
  EXPECT_EQ(ReadFileBytes("cfg/100-55.dmp"), "<missing>");
  EXPECT_EQ(ReadFileBytes("cfg/tarvoui.log"), "tarvoui.log");
  EXPECT_TRUE(Logged("CCU Crash uploader completed"));
  EXPECT_FALSE(Logged("vamp7tric"));
}

// The agent's own log is held open for writing while the package is made: it is in the package all the
// same, with the lines written up to then.
TEST_F(CrashUploaderTest, ALogHeldOpenIsInThePackage) {
  StartServer();
  Sink().SetLevel(3);
  Sink().SetFile(Win(L"cfg\\tarvoclient.log"), 26214400);
  LogClient("XXX").Info(L"a line while the log is open");
  ASSERT_TRUE(RunUploader());
  OpenLog();
  std::vector<std::string> files = ServerFiles();
  ASSERT_EQ(files.size(), 1u);
  auto entries = ReadZip(Posix("ftproot") + files[0], "quibo");
  EXPECT_EQ(entries.size(), 7u);
  EXPECT_NE(entries["tarvoclient.log"].find("a line while the log is open"), std::string::npos);

}

// The package folder is the user's: a log of it swapped for a link to a file only root reads gets no
// copy of that file as its tail (the link goes, the file it led to stays as it was).
TEST_F(CrashUploaderTest, ALogSwappedForALinkKeepsNoTailOfTheLinkedFile) {
  WriteFileBytes("secret.txt", "root's secret");
  std::filesystem::create_directories(Posix("package"));
  std::filesystem::create_symlink(Posix("secret.txt"), Posix("package/tarvoclient.log"));
  KeepFileTail(Win(L"package\\tarvoclient.log"));
  EXPECT_EQ(ReadFileBytes("package/tarvoclient.log").find("secret"), std::string::npos);
  EXPECT_EQ(Names("package"), std::vector<std::string>{}) << "the moved link is deleted";
  EXPECT_EQ(ReadFileBytes("secret.txt"), "root's secret");
}

TEST_F(CrashUploaderTest, ALogThatCannotBeCopiedIsLoggedAndTheOthersGo) {
  SetAgentValue(L"CrashLogServer", L"127.0.0.1:1");  // the package stays, to be looked at
  platform::test::InjectFault("*/crash-package-*/tarvoui.log.tmp", "CreateFileW", ERROR_DISK_FULL);
  ASSERT_TRUE(RunUploader());
  platform::test::ClearFaults();
  ASSERT_EQ(Packages().size(), 1u);
  EXPECT_EQ(Names("cfg/" + Packages()[0]), (std::vector<std::string>{"100-55.dmp", "200-55.dmp", "installer.log",
                                                                     "tarvoclient.log", "tarvoservice.log",
                                                                     "umbrakit.log"}));
  EXPECT_TRUE(Logged("copying C:\\cfg\\tarvoui.log into C:\\cfg\\crash-package-"));
}

// The service leaves its reports in its own folder (the machine configuration's "$MyFiles"): they go in
// the same package as the user's.
TEST_F(CrashUploaderTest, ReportsOfTheServiceFolderAreSentToo) {
  // The machine's key is written with full rights, as the service configuration command does; the
  // uploader then reads it unelevated.
  setenv("TARVO_ELEVATED", "1", 1);
  platform::ReloadSettings();
  RegistryLocation machine = m_settings->GetRegistryLocation(L"configuration");
  machine.root = 3;
  PlatformSupport::m_pSingleton->WriteString(machine, L"$MyFiles", Win(L"ServiceFiles\\"));
  setenv("TARVO_ELEVATED", "0", 1);
  platform::ReloadSettings();
  WriteFileBytes("ServiceFiles/300-77.dmp", "service report");
  StartServer();
  Sink().SetLevel(3);
  ASSERT_TRUE(RunUploader());
  std::vector<std::string> files = ServerFiles();
  ASSERT_EQ(files.size(), 1u);
  auto entries = ReadZip(Posix("ftproot") + files[0], "quibo");
  EXPECT_EQ(entries["300-77.dmp"], "service report");
  EXPECT_EQ(entries["100-55.dmp"], "first report");
  EXPECT_EQ(ReadFileBytes("ServiceFiles/300-77.dmp"), "<missing>");
  // Only the service's folder: the package and its archive lie there.
  WriteFileBytes("ServiceFiles/400-77.dmp", "alone");
  m_settings->SetConfigFolder(L"");
  ASSERT_TRUE(RunUploader());
  ASSERT_EQ(ServerFiles().size(), 2u);
  EXPECT_EQ(ReadFileBytes("ServiceFiles/400-77.dmp"), "<missing>");
}

TEST_F(CrashUploaderTest, TraceLevelKeepsTheArchive) {
  StartServer();
  Sink().SetLevel(5);
  ASSERT_TRUE(RunUploader());
  EXPECT_EQ(ServerFiles().size(), 1u);
  EXPECT_TRUE(Packages().empty());
  size_t archives = 0;
  for (const auto& name : Names("cfg"))
    if (name.rfind("ann_ann@example.org-", 0) == 0 && name.find(".zip") != std::string::npos) ++archives;
  EXPECT_EQ(archives, 1u);
}

// FTP carries the archive in the clear: without the installation's archive password it stays here.
TEST_F(CrashUploaderTest, WithoutAnArchivePasswordNothingIsSentAndThePackageStays) {
  StartServer();
  SetAgentValue(L"CrashLogArchivePassword", L"");
  if (!CrashLogServer::FromSettings().archivePassword.empty()) GTEST_SKIP() << "the build sets an archive password";
  ASSERT_TRUE(RunUploader());
  EXPECT_TRUE(ServerFiles().empty());
  EXPECT_EQ(Packages().size(), 1u);
  EXPECT_TRUE(Logged("no crash-log server or archive password is set"));
}

TEST_F(CrashUploaderTest, FailedLogonKeepsThePackageAndASecondRunSendsNothing) {
  SetAgentValue(L"CrashLogServer", L"127.0.0.1:1");
  ASSERT_TRUE(RunUploader());
  EXPECT_TRUE(Logged("FTP Crash uploader failed!"));
  ASSERT_EQ(Packages().size(), 1u);
  const std::string package = "cfg/" + Packages()[0];
  EXPECT_EQ(Names(package), (std::vector<std::string>{"100-55.dmp", "200-55.dmp", "installer.log", "tarvoclient.log",
                                                      "tarvoservice.log", "tarvoui.log", "umbrakit.log"}));
  EXPECT_EQ(ReadFileBytes(package + "/tarvoclient.log").size(), 1024000u);
  // The logs' tails and the archive that stay are their owner's alone.
  auto modeOf = [&](const std::string& relative) {
    struct stat st {};
    return stat(Posix(relative).c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
  };
  for (const std::string& name : Names(package)) {
    if (name.find(".log") == std::string::npos) continue;
    EXPECT_EQ(modeOf(package + "/" + name), 0600u) << name;
  }
  size_t archives = 0;
  for (const std::string& name : Names("cfg")) {
    if (name.find(".zip") == std::string::npos) continue;
    ++archives;
    EXPECT_EQ(modeOf("cfg/" + name), 0600u) << name;
  }
  EXPECT_EQ(archives, 1u);
  // No report waits any more: the second run ends at once without a package.
  StartServer();
  ASSERT_TRUE(RunUploader());
  EXPECT_EQ(Packages().size(), 1u);
  EXPECT_TRUE(ServerFiles().empty());
  EXPECT_EQ(CountLogged("CCU Crash uploader completed"), 2u);
}

TEST_F(CrashUploaderTest, RefusedUploadKeepsThePackage) {
  StartServer(false, "elr");  // logs on, may not write
  ASSERT_TRUE(RunUploader());
  EXPECT_TRUE(ServerFiles().empty());
  EXPECT_TRUE(Logged("FTP Crash uploader failed!"));
  ASSERT_EQ(Packages().size(), 1u);
  EXPECT_EQ(Names("cfg/" + Packages()[0]).size(), 7u);
}

}  // namespace
