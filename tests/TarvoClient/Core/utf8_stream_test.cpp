#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "Sandbox.h"
#include "windows.h"

namespace {

class CSecureUtf8StreamTest : public tarvo::test::SandboxTest {};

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
  // The previous content is still on disk, as the backup.
  EXPECT_EQ(ReadFileBytes("state.xml.backup"), "old");
}

// The new content reaches the disk before it takes the target's name: when that fails (an I/O error,
// or the temporary file vanished), the target keeps its old content and no backup is made of it.
TEST_F(CSecureUtf8StreamTest, ContentThatCannotBeSyncedNeverReplacesTheTarget) {
  for (bool vanished : {false, true}) {
    WriteFileBytes("state.xml", "old");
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
      EXPECT_STREQ(e.what(), "disk_write_error");
    }
    platform::test::ClearFaults();
    EXPECT_EQ(ReadFileBytes("state.xml"), "old") << vanished;
    EXPECT_EQ(ReadFileBytes("state.xml.backup"), "<missing>") << vanished;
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
