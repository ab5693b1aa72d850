// The agent's own files (logs with their rotated copies, state files saved through the safe-write
// stream with their ".backup", crash reports) are their owner's alone: made so, tightened when an
// earlier version left them readable by others, given to the folder's owner when the service writes in
// a user's folder, and never written through a link at their names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Core/CrashHandler.h"
#include "Core/FileTools.h"
#include "Core/Utf8Stream.h"
#include "ForkedChild.h"
#include "LogTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

class AgentFileRights : public tarvo::test::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // Others may pass through the sandbox, so what keeps them out is each file's own mode.
    for (const std::string& folder : {Box().Root(), Box().DriveC(), Posix("logs")}) chmod(folder.c_str(), 0755);
  }
  void TearDown() override {
    CrashHandler::SetDumpFolder(L"C:\\");
    LogTest::TearDown();
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000;
  }
  static uid_t OwnerOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }
  void Legacy(const std::string& relative, const std::string& bytes) {
    WriteFileBytes(relative, bytes);
    chmod(Posix(relative).c_str(), 0644);
  }
  // Which of the paths a process of the uid reads a byte of ('R' at the first such, 'N' for none).
  static char ReadableBy(uid_t uid, const std::vector<std::string>& paths) {
    tarvo::test::ForkedChild other([&](char) {
      if (setgid(uid) != 0 || setuid(uid) != 0) return 'S';
      for (const std::string& path : paths) {
        int fd = open(path.c_str(), O_RDONLY);
        char byte;
        const bool read = fd >= 0 && ::read(fd, &byte, 1) == 1;
        if (fd >= 0) close(fd);
        if (read) return 'R';
      }
      return 'N';
    });
    return other.Started() ? other.Send('r') : '-';
  }
  static void Save(const std::wstring& path, const std::string& text) {
    CSecureUtf8Stream out(path);
    out << text;
    out.Close();
  }
};

// Every file the agent writes for itself comes out 0600, the ones an earlier version left 0644 too, and
// another local user reads none of them.
TEST_F(AgentFileRights, LogsStateFilesAndCrashReportsAreTheirOwnersAlone) {
  const mode_t mask = umask(022);
  Legacy("logs/test.log", "old line\r\n");
  Legacy("logs/test.log.backup3", "older lines\r\n");
  Legacy("state.xml", "<old/>");
  Legacy("state.xml.backup", "<older/>");
  Legacy("state.xml.tmp", "stale");
  Legacy("control.txt", "readable");

  OpenLog(100);  // a small limit: the next checked line rotates
  LogClient(L"TST").Info(L"a line");
  LogFile::ResetRotationCounter();
  for (int i = 0; i < 1000; ++i) LogClient(L"TST").Info(L"a line to rotate the log");
  Save(Win(L"state.xml"), "<new/>");
  Save(Win(L"fresh.xml"), "<first/>");
  Save(Win(L"fresh.xml"), "<second/>");
  fs::create_directories(Posix("dumps"));
  CrashHandler::SetDumpFolder(Win(L"dumps").c_str());
  WriteMiniDump(nullptr);
  umask(mask);

  std::vector<std::string> files = {Posix("logs/test.log"),     Posix("logs/test.log.backup"),
                                    Posix("logs/test.log.backup4"), Posix("state.xml"),
                                    Posix("state.xml.backup"),  Posix("fresh.xml"),
                                    Posix("fresh.xml.backup")};
  for (const auto& entry : fs::directory_iterator(Posix("dumps"))) files.push_back(entry.path().string());
  ASSERT_EQ(files.size(), 8u) << "one crash report";
  for (const std::string& file : files) EXPECT_EQ(ModeOf(file), 0600u) << file;
  EXPECT_EQ(ReadFileBytes("state.xml"), "<new/>");
  EXPECT_EQ(ReadFileBytes("state.xml.backup"), "<old/>");
  EXPECT_EQ(ReadFileBytes("fresh.xml.backup"), "<first/>");
  EXPECT_FALSE(fs::exists(Posix("state.xml.tmp")));
  EXPECT_NE(ReadFileBytes("logs/test.log.backup4").find("older lines"), std::string::npos) << "rotated on";

  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  EXPECT_EQ(ReadableBy(kNobody, {Posix("control.txt")}), 'R') << "the check itself reaches the files";
  EXPECT_EQ(ReadableBy(kNobody, files), 'N');
}

// The service (root) writes its log and state files in the user's folder: they become the user's, 0600,
// so the user's own processes still read them (the engines run in the interactive agent, the crash
// upload takes the service's log) and nobody else does.
TEST_F(AgentFileRights, FilesInAnotherAccountsFolderAreGivenToThatAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const uid_t user = kNobody;
  const uid_t stranger = kNobody - 1;
  fs::create_directories(Posix("user"));
  ASSERT_EQ(chown(Posix("user").c_str(), user, user), 0);
  Legacy("user/TarvoClient.cfg", "old=1");

  Save(Win(L"user\\TarvoClient.cfg"), "new=1");
  Sink().SetFile(Win(L"user\\TarvoService.log"), 26214400);
  LogClient(L"TST").Info(L"a line");
  const std::vector<std::string> files = {Posix("user/TarvoClient.cfg"), Posix("user/TarvoClient.cfg.backup"),
                                          Posix("user/TarvoService.log")};
  for (const std::string& file : files) {
    EXPECT_EQ(ModeOf(file), 0600u) << file;
    EXPECT_EQ(OwnerOf(file), user) << file;
  }
  for (const std::string& file : files) EXPECT_EQ(ReadableBy(user, {file}), 'R') << file;
  EXPECT_EQ(ReadableBy(stranger, files), 'N');
  // A file of root's own folder stays root's.
  Save(Win(L"root.xml"), "<root/>");
  EXPECT_EQ(OwnerOf(Posix("root.xml")), 0u);
}

// A link at the name of a state file's temporary copy or backup, or of a log, is not written through:
// the file it points to keeps its bytes and its rights.
TEST_F(AgentFileRights, ALinkAtTheNameIsNotWrittenThrough) {
  Legacy("outside.txt", "not the agent's");
  Legacy("state.xml", "<old/>");
  const struct {
    const char* link;
    const char* target;
  } cases[] = {{"state.xml.tmp", "outside.txt"},
               {"state.xml.backup", "outside.txt"},
               {"state.xml.backup.tmp", "outside.txt"},
               {"logs/test.log", "../outside.txt"}};
  for (const auto& c : cases) {
    fs::remove(Posix(c.link));
    fs::create_symlink(c.target, Posix(c.link));
    if (std::string(c.link) == "logs/test.log") {
      OpenLog();
      LogClient(L"TST").Info(L"a line");
      EXPECT_TRUE(fs::is_symlink(Posix(c.link)));
    } else {
      Save(Win(L"state.xml"), "<new/>");
      EXPECT_EQ(ReadFileBytes("state.xml"), "<new/>") << c.link;
      EXPECT_FALSE(fs::is_symlink(Posix("state.xml.backup"))) << c.link;
      fs::remove(Posix(c.link));
      Legacy("state.xml", "<old/>");
    }
    EXPECT_EQ(ReadFileBytes("outside.txt"), "not the agent's") << c.link;
    EXPECT_EQ(ModeOf(Posix("outside.txt")), 0644u) << c.link;
  }
}

}  // namespace
