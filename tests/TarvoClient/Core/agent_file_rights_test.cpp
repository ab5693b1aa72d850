// The agent's own files (logs with their rotated copies, state files saved through the safe-write
// stream with their ".backup", crash reports) are their owner's alone: made so, tightened when an
// earlier version left them readable by others, given to the folder's owner when the service writes in
// a user's folder, and never written through a link at their names.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Core/CrashHandler.h"
#include "Core/FileTools.h"
#include "Core/RecordFile.h"
#include "Core/TextFile.h"
#include "Core/Utf8Stream.h"
#include "ForkedChild.h"
#include "LogTestSupport.h"
#include "OtherUser.h"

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

// The service keeps its state in folders of the user's configuration folder, which the user may rename,
// putting a link to a folder only root may write in the place of one. Every way the agent makes, settles,
// renames or removes a file or folder of its own then reaches nothing through the link.
class StateFolderSwapped : public AgentFileRights {
 protected:
  void SetUp() override {
    AgentFileRights::SetUp();
    if (!tarvo::test::CanActAsOtherUser()) GTEST_SKIP() << "needs root and setpriv";
    // Root's own folder, with files whose names the agent uses.
    fs::create_directories(Posix("Outside"));
    ASSERT_EQ(chmod(Posix("Outside").c_str(), 0700), 0);
    for (const char* name : {"state.xml", "victim.txt", "TarvoService.log", "history.dat"}) {
      WriteFileBytes(std::string("Outside\\") + name, "root's own");
      chmod(Posix(std::string("Outside\\") + name).c_str(), 0644);
    }
    // The user's folder (a name of this test's own: a refusal is logged once for each folder).
    m_user = std::string("user-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(Posix(m_user));
    tarvo::test::GiveFolderToNobody(Posix(m_user), Box().Root());
    ASSERT_EQ(tarvo::test::RunAsNobody("mkdir '" + Posix(m_user + "\\Data") + "' && echo kept > '" +
                                       Posix(m_user + "\\Data\\state.xml") + "'"),
              0);
    WriteFileBytes("copied.txt", "the agent's");
    OpenLog();
  }
  // The user renames the data folder and puts a link to root's folder in its place.
  void SwapDataForLink() {
    ASSERT_EQ(tarvo::test::RunAsNobody("cd '" + Posix(m_user) + "' && mv Data Data.old && ln -s '" +
                                       Posix("Outside") + "' Data"),
              0);
  }
  std::wstring Data(const std::wstring& name) const {
    return Win(std::wstring(m_user.begin(), m_user.end()) + L"\\Data" + (name.empty() ? L"" : L"\\" + name));
  }
  // Every entry of root's folder with its mode and content.
  std::map<std::string, std::string> OutsideState() const {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(Posix("Outside"))) {
      const std::string relative = fs::relative(entry.path(), Posix("Outside")).string();
      std::ifstream in(entry.path(), std::ios::binary);
      state[relative] = std::to_string(ModeOf(entry.path().string())) + ":" +
                        std::string(std::istreambuf_iterator<char>(in), {});
    }
    return state;
  }
  size_t RefusalLines() {
    const auto texts = LogTexts();
    return std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
      return text.find("Refused, a link on the way to the agent's file or at its name") != std::string::npos;
    });
  }
  std::string m_user;
};

TEST_F(StateFolderSwapped, BeforeTheCallNothingIsMadeChangedOrRemovedThroughTheLink) {
  SwapDataForLink();
  const auto before = OutsideState();
  // Each way in: whether it did its work (it must not) and the last error.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"CreateOwnerOnlyFile", [&] {
         HANDLE h = CreateOwnerOnlyFile(Data(L"new.tmp"), GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
         if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
         return h != INVALID_HANDLE_VALUE;
       }},
      {"CreateOwnerOnlyFile over a file", [&] {
         HANDLE h = CreateOwnerOnlyFile(Data(L"victim.txt"), GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
         if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
         return h != INVALID_HANDLE_VALUE;
       }},
      {"SaveOwnerOnlyFile", [&] { return SaveOwnerOnlyFile(Data(L"~1-2-msg.xml"), "message"); }},
      {"OpenOwnerOnlyStream", [&] {
         FILE* f = OpenOwnerOnlyStream(Data(L"victim.txt"), L"a+");
         if (f) fclose(f);
         return f != nullptr;
       }},
      {"RestrictFileToOwner", [&] { return RestrictFileToOwner(Data(L"victim.txt")); }},
      {"CopyToOwnerOnlyFile", [&] { return CopyToOwnerOnlyFile(Win(L"copied.txt"), Data(L"state.xml")); }},
      {"CopyToOwnerOnlyFile from", [&] { return CopyToOwnerOnlyFile(Data(L"victim.txt"), Win(L"got.txt")); }},
      {"CreateOwnerOnlyFolder", [&] { return CreateOwnerOnlyFolder(Data(L"sub\\deeper")); }},
      {"DeleteOwnerOnlyFile", [&] { return DeleteOwnerOnlyFile(Data(L"victim.txt")) != FALSE; }},
      {"MoveOwnerOnlyFile", [&] {
         return MoveOwnerOnlyFile(Data(L"victim.txt"), Data(L"moved.txt"), MOVEFILE_REPLACE_EXISTING) != FALSE;
       }},
      {"CSecureUtf8Stream", [&] {
         try {
           Save(Data(L"state.xml"), "<new/>");
           return true;
         } catch (const std::runtime_error&) {
           SetLastError(ERROR_ACCESS_DENIED);  // open_failed: the stream keeps no error of its own
           return false;
         }
       }},
      {"CTextFile", [&] {
         CTextFile file;
         file.content = "text";
         return file.Save(Data(L"victim.txt"));
       }},
      {"CRecordFile", [&] {
         CRecordFile file(true);
         return file.Open(Data(L"history.dat")) && file.WriteRecord(1, "r", 1) && file.Close();
       }},
      {"CRecordFile read", [&] {
         CRecordFile file(false);
         return file.Open(Data(L"history.dat"));
       }},
  };
  for (const auto& [name, call] : calls) {
    SetLastError(0);
    EXPECT_FALSE(call()) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << name;
  }
  // The service's log in the data folder: its lines are lost, its refusal is not logged into itself.
  Sink().SetFile(Data(L"TarvoService.log"), 26214400);
  for (int i = 0; i < 3; ++i) LogClient(L"TST").Info(L"a line the link must not take");
  OpenLog();

  EXPECT_EQ(OutsideState(), before) << "root wrote, changed or removed something through the link";
  EXPECT_FALSE(fs::exists(Posix("got.txt")));
  EXPECT_EQ(ReadFileBytes(m_user + "\\Data.old\\state.xml"), "kept\n");
  EXPECT_EQ(RefusalLines(), 1u) << "once for the link in the data folder's place";
}

// The link is put in place while the agent writes: the file made before the swap is renamed into place
// in the folder it was made in (now under the user's other name), and root's folder is left alone.
TEST_F(StateFolderSwapped, DuringTheCallTheRenameHappensInTheFolderTheFileWasMadeIn) {
  const auto before = OutsideState();
  auto stream = std::make_unique<CSecureUtf8Stream>(Data(L"state.xml"));
  *stream << "<new/>";
  CRecordFile record(true);
  ASSERT_TRUE(record.Open(Data(L"history.dat")));
  ASSERT_TRUE(record.WriteRecord(1, "r", 1));
  FILE* log = OpenOwnerOnlyStream(Data(L"TarvoService.log"), L"a+");
  ASSERT_NE(log, nullptr);

  SwapDataForLink();
  stream->Close();
  stream.reset();
  EXPECT_TRUE(record.Close());
  fputs("a line after the swap\n", log);
  fclose(log);

  EXPECT_EQ(OutsideState(), before) << "root wrote, changed or removed something through the link";
  EXPECT_EQ(ReadFileBytes(m_user + "\\Data.old\\state.xml"), "<new/>");
  // The backup is a copy made by path after the swap: refused, and the save goes on without it.
  EXPECT_EQ(ReadFileBytes(m_user + "\\Data.old\\state.xml.backup"), "<missing>");
  EXPECT_NE(ReadFileBytes(m_user + "\\Data.old\\history.dat"), "<missing>");
  EXPECT_FALSE(fs::exists(Posix(m_user + "\\Data.old\\history.dat.tmp")));
  EXPECT_EQ(ReadFileBytes(m_user + "\\Data.old\\TarvoService.log"), "a line after the swap\r\n");
  for (const char* name : {"state.xml", "history.dat", "TarvoService.log"})
    EXPECT_EQ(OwnerOf(Posix(m_user + "\\Data.old\\" + name)), kNobody) << "the user's own, as before: " << name;
}

// Without a link the same calls work for the folder's owner as they did: the interactive agent, running
// as the desktop user, writes its own files in the data folder.
TEST_F(StateFolderSwapped, TheFoldersOwnerStillWritesItsOwnFiles) {
  tarvo::test::ForkedChild user([&](char) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 'S';
    if (!SaveOwnerOnlyFile(Data(L"~1-1-msg.gz"), "message")) return '1';
    try {
      Save(Data(L"state.xml"), "<user/>");
    } catch (const std::runtime_error&) {
      return '2';
    }
    if (!CreateOwnerOnlyFolder(Data(L"push-cache"))) return '3';
    if (!DeleteOwnerOnlyFile(Data(L"~1-1-msg.gz"))) return '4';
    return 'Y';
  });
  ASSERT_TRUE(user.Started());
  EXPECT_EQ(user.Send('g'), 'Y');
  EXPECT_EQ(ReadFileBytes(m_user + "\\Data\\state.xml"), "<user/>");
  EXPECT_EQ(ModeOf(Posix(m_user + "\\Data\\push-cache")), 0700u);
  EXPECT_FALSE(fs::exists(Posix(m_user + "\\Data\\~1-1-msg.gz")));
}

}  // namespace
