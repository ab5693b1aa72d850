#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "Sandbox.h"
#include "windows.h"

namespace {

class CSecureUtf8StreamTest : public tarvo::test::SandboxTest {};

// Runs the body in a child process and ends the child with SIGKILL where the body calls stop (or at
// its end): what a kill at that step leaves is then on disk.
void RunKilledAtStop(const std::function<void(const std::function<void()>& stop)>& body) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    const std::function<void()> stop = [&] {
      (void)!write(ready[1], "k", 1);
      for (;;) pause();
    };
    body(stop);
    stop();
  }
  close(ready[1]);
  char got = 0;
  EXPECT_EQ(read(ready[0], &got, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

TEST_F(CSecureUtf8StreamTest, NewTargetGetsNoBackup) {
  {
    CSecureUtf8Stream out(Win(L"state.xml"));
    out << "new\n";
    EXPECT_EQ(ReadFileBytes("state.xml"), "<missing>");
    out.Close();
  }
  EXPECT_EQ(ReadFileBytes("state.xml"), "new\r\n");
  EXPECT_EQ(ReadFileBytes("state.xml.backup"), "<missing>");
  EXPECT_EQ(ReadFileBytes("state.xml.tmp"), "<missing>");
}

TEST_F(CSecureUtf8StreamTest, ExistingTargetLeavesExactlyOneBackup) {
  WriteFileBytes("state.xml", "first");
  WriteFileBytes("state.xml.backup", "older backup");
  {
    CSecureUtf8Stream out(Win(L"state.xml"));
    out << "second";
    out.Close();
    // A second Close must not turn the new content into the backup.
    out.Close();
  }
  EXPECT_EQ(ReadFileBytes("state.xml"), "second");
  EXPECT_EQ(ReadFileBytes("state.xml.backup"), "first");
  EXPECT_EQ(ReadFileBytes("state.xml.tmp"), "<missing>");
}

TEST_F(CSecureUtf8StreamTest, NeverClosedLeavesTheTargetUntouched) {
  WriteFileBytes("state.xml", "old");
  try {
    CSecureUtf8Stream out(Win(L"state.xml"));
    CXmlWriter xml(out, false, true);
    xml.StartElement(L"r", true);
    throw std::runtime_error("saver gave up");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ReadFileBytes("state.xml"), "old");
  EXPECT_EQ(ReadFileBytes("state.xml.backup"), "<missing>");
  EXPECT_NE(ReadFileBytes("state.xml.tmp"), "<missing>");
}

TEST_F(CSecureUtf8StreamTest, LeftOverTemporaryFileIsTruncated) {
  WriteFileBytes("state.xml.tmp", "stale partial content");
  CSecureUtf8Stream out(Win(L"state.xml"));
  out << "x";
  out.Close();
  EXPECT_EQ(ReadFileBytes("state.xml"), "x");
}

TEST_F(CSecureUtf8StreamTest, OpenFailureThrows) {
  try {
    CSecureUtf8Stream out(Win(L"no such folder\\state.xml"));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "open_failed");
  }
}

TEST_F(CSecureUtf8StreamTest, FailedFinalMoveIsReported) {
  WriteFileBytes("state.xml", "old");
  try {
    CSecureUtf8Stream out(Win(L"state.xml"));
    out << "content";
    platform::test::InjectFault("*/state.xml.tmp", "MoveFileExW", ERROR_SHARING_VIOLATION);
    out.Close();
    FAIL() << "a failed save was reported as success";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "move_failed");
  }
  platform::test::ClearFaults();
  // The previous content is still under the file's own name (what a process killed at the rename
  // leaves), and in the backup.
  EXPECT_EQ(ReadFileBytes("state.xml"), "old");
  EXPECT_EQ(ReadFileBytes("state.xml.backup"), "old");
}

// What a loader meets after a save that stopped at any step: the file, else its backup.
TEST_F(CSecureUtf8StreamTest, LoadersFallBackToTheBackupWhenTheFileIsMissingOrDamaged) {
  struct Case {
    const char* what;
    const char* file;    // nullptr: missing
    const char* backup;  // nullptr: missing
    XMLServices::SavedCopy read;
    const wchar_t* value;
  } cases[] = {
      {"both good", "<state v='new'/>", "<state v='old'/>", XMLServices::SavedCopy::kFile, L"new"},
      {"file missing", nullptr, "<state v='old'/>", XMLServices::SavedCopy::kBackup, L"old"},
      {"file cut short", "<state v='ne", "<state v='old'/>", XMLServices::SavedCopy::kBackup, L"old"},
      {"file empty", "", "<state v='old'/>", XMLServices::SavedCopy::kBackup, L"old"},
      {"another root", "<other v='new'/>", "<state v='old'/>", XMLServices::SavedCopy::kBackup, L"old"},
      {"both damaged", "<state", "<sta", XMLServices::SavedCopy::kNone, L""},
      {"neither there", nullptr, nullptr, XMLServices::SavedCopy::kNone, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Posix("state.xml").c_str());
    std::remove(Posix("state.xml.backup").c_str());
    if (c.file) WriteFileBytes("state.xml", c.file);
    if (c.backup) WriteFileBytes("state.xml.backup", c.backup);
    XMLElement root;
    EXPECT_EQ(XMLServices::LoadSavedFile(Win(L"state.xml"), root, L"state"), c.read);
    EXPECT_EQ(root.GetAttribute(L"v"), c.value);
  }
}

// A save killed at each of its steps (a child process that the rename's fault stops and SIGKILL ends)
// leaves a whole file under the real name, which the next start reads.
TEST_F(CSecureUtf8StreamTest, ASaveKilledAtAnyStepLeavesAWholeFile) {
  for (const char* step : {"write", "sync", "rename", "done"}) {
    SCOPED_TRACE(step);
    WriteFileBytes("state.xml", "<state v='old'/>");
    std::remove(Posix("state.xml.backup").c_str());
    // Stops the child where a kill would meet it: the step's fault, then a wait to be killed.
    RunKilledAtStop([&](const std::function<void()>& stop) {
      try {
        CSecureUtf8Stream out(Win(L"state.xml"));
        out << "<state v='ne";
        if (std::string(step) == "write") stop();
        out << "w'/>";
        if (std::string(step) == "sync") platform::test::InjectFault("*/state.xml.tmp", "FlushFileBuffers", ERROR_IO_DEVICE);
        if (std::string(step) == "rename") platform::test::InjectFault("*/state.xml.tmp", "MoveFileExW", ERROR_IO_DEVICE);
        out.Close();
      } catch (const std::exception&) {
      }
    });
    XMLElement root;
    ASSERT_NE(XMLServices::LoadSavedFile(Win(L"state.xml"), root, L"state"), XMLServices::SavedCopy::kNone);
    EXPECT_EQ(root.GetAttribute(L"v"), std::string(step) == "done" ? L"new" : L"old");
    EXPECT_EQ(ReadFileBytes("state.xml"), std::string(step) == "done" ? "<state v='new'/>" : "<state v='old'/>");
  }
}

// A start that meets a damaged file reads the backup and saves; killed at any step of that save, the
// next start still reads a good copy, and the damaged bytes are kept aside, never over the backup.
TEST_F(CSecureUtf8StreamTest, ADamagedFileNeverReplacesTheBackup) {
  for (const char* step : {"loaded", "write", "rename", "done", "saved twice"}) {
    SCOPED_TRACE(step);
    for (const auto& entry : std::filesystem::directory_iterator(Posix("")))
      if (entry.path().filename().string().rfind("state.xml", 0) == 0) std::filesystem::remove(entry.path());
    WriteFileBytes("state.xml", "<state v='ne");
    WriteFileBytes("state.xml.backup", "<state v='old'/>");
    RunKilledAtStop([&](const std::function<void()>& stopNow) {
      auto stop = [&](const char* at) {
        if (std::string(step) == at) stopNow();
      };
      auto save = [&](const char* text) {
        try {
          CSecureUtf8Stream out(Win(L"state.xml"));
          out << text;
          stop("write");
          if (std::string(step) == "rename") platform::test::InjectFault("*/state.xml.tmp", "MoveFileExW", ERROR_IO_DEVICE);
          out.Close();
        } catch (const std::exception&) {
        }
      };
      XMLElement loaded;
      XMLServices::LoadSavedFile(Win(L"state.xml"), loaded, L"state");
      stop("loaded");
      save("<state v='new'/>");
      stop("rename");
      stop("done");
      save("<state v='newer'/>");
    });
    XMLElement root;
    ASSERT_NE(XMLServices::LoadSavedFile(Win(L"state.xml"), root, L"state"), XMLServices::SavedCopy::kNone);
    const std::wstring value = root.GetAttribute(L"v");
    EXPECT_TRUE(value == L"old" || value == L"new" || value == L"newer") << _W2S(value);
    EXPECT_NE(ReadFileBytes("state.xml.backup"), "<state v='ne");
    size_t aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Posix(""))) {
      if (entry.path().filename().string().rfind("state.xml.damaged-", 0) != 0) continue;
      ++aside;
      EXPECT_EQ(ReadFileBytes(entry.path().filename().string()), "<state v='ne");
    }
    EXPECT_EQ(aside, 1u);
  }
}

// The XML loaders read a document nested 100,000 levels deep without exhausting the stack.
TEST_F(CSecureUtf8StreamTest, ADeeplyNestedDocumentLoadsWithoutRecursion) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<e>";
  for (int i = 0; i < 100000; ++i) deep += "</e>";
  WriteFileBytes("deep.xml", deep);
  XMLElement root;
  ASSERT_TRUE(XMLServices::LoadFromFile(Win(L"deep.xml"), root));
  int levels = 0;
  for (XMLElement e = root; !e.IsEmpty(); e = e.ChildrenBegin()) ++levels;
  EXPECT_EQ(levels, 100000);
  XMLElement fromText;
  EXPECT_TRUE(XMLServices::LoadFromBuffer(deep.data(), deep.size(), fromText));
}

// The new content reaches the disk before it takes the target's name: when that fails (an I/O error,
// or the temporary file vanished), the target keeps its old content and no backup is made of it.
TEST_F(CSecureUtf8StreamTest, ContentThatCannotBeSyncedNeverReplacesTheTarget) {
  // A temporary file removed by someone else before Close still syncs through its handle, but its
  // name is gone: it is not put in place, and the backup made before the rename holds the old content.
  for (bool vanished : {false, true}) {
    WriteFileBytes("state.xml", "old");
    std::remove(Posix("state.xml.backup").c_str());
    try {
      CSecureUtf8Stream out(Win(L"state.xml"));
      out << "content";
      if (vanished)
        ASSERT_EQ(std::remove(Posix("state.xml.tmp").c_str()), 0);
      else
        platform::test::InjectFault("*/state.xml.tmp", "FlushFileBuffers", ERROR_IO_DEVICE);
      out.Close();
      ADD_FAILURE() << "a save that did not reach the disk was reported as success";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), vanished ? "move_failed" : "disk_write_error");
    }
    platform::test::ClearFaults();
    EXPECT_EQ(ReadFileBytes("state.xml"), "old") << vanished;
    EXPECT_EQ(ReadFileBytes("state.xml.backup"), vanished ? "old" : "<missing>") << vanished;
  }
}

// A volume that is full: a small tmpfs mounted inside the sandbox (needs the right to mount; skipped
// without it).
class FullVolumeTest : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    WriteFileBytes("full\\.keep", "");
    m_mount = Posix("full");
    std::remove((m_mount + "/.keep").c_str());
    if (mount("tmpfs", m_mount.c_str(), "tmpfs", 0, "size=64k") != 0) {
      m_mount.clear();
      GTEST_SKIP() << "cannot mount a tmpfs here (errno " << errno << ")";
    }
  }
  void TearDown() override {
    if (!m_mount.empty()) umount2(m_mount.c_str(), MNT_DETACH);
    SandboxTest::TearDown();
  }
  // Fills the volume until a write fails.
  void Fill() {
    std::FILE* filler = std::fopen((m_mount + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  std::string m_mount;
};

TEST_F(FullVolumeTest, ContentThatDoesNotReachTheDiskNeverReplacesTheTarget) {
  WriteFileBytes("full\\state.xml", "old");
  Fill();
  try {
    CSecureUtf8Stream out(Win(L"full\\state.xml"));
    // Small enough to stay in the stream's buffer: the failure shows only when it is flushed.
    out << "new content\n";
    out.Close();
    FAIL() << "a save that did not reach the disk was reported as success";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk_write_error");
  }
  EXPECT_EQ(ReadFileBytes("full\\state.xml"), "old");
}

}  // namespace
