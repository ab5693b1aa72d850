// Who owns a master project folder, as the "project_list_" marks in its cache folder (or one above it)
// tell, and the answers for folders without a mark.
#include <gtest/gtest.h>

#include <filesystem>

#include "LogCapture.h"
#include "MpfOwner.h"
#include "Sandbox.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

class MpfOwner : public tarvo::test::SandboxTest {
 protected:
  void Mark(const std::string& cacheFolder, const std::string& id) {
    WriteFileBytes(cacheFolder + "\\project_list_" + id, "mark");
  }
  bool OnDisk(const std::string& relative) const { return fs::exists(Posix(relative)); }
  // The answer for this client "B" and the folder C:\Projects.
  bool Detect(std::string& owner) { return DetectMpfOwner("B", "C:\\Projects", ".cache", owner); }
  test::LogCapture log;
};

TEST_F(MpfOwner, OwnMarkAmongOthersDeletesTheOthers) {
  Mark("Projects\\.cache", "A");
  Mark("Projects\\.cache", "B");
  Mark("Projects\\.cache", "Z");
  WriteFileBytes("Projects\\.cache\\other.db", "kept");
  std::string owner = "stale";
  EXPECT_TRUE(Detect(owner));
  EXPECT_EQ(owner, "B");
  EXPECT_FALSE(OnDisk("Projects\\.cache\\project_list_A"));
  EXPECT_FALSE(OnDisk("Projects\\.cache\\project_list_Z"));
  EXPECT_TRUE(OnDisk("Projects\\.cache\\project_list_B"));
  EXPECT_TRUE(OnDisk("Projects\\.cache\\other.db"));
  EXPECT_TRUE(log.Has("critical", "Detected more project_list files, deleting rest of them..."));
  EXPECT_TRUE(log.Has("info", "Sync detected master project folder owner: B"));
}

TEST_F(MpfOwner, OwnMarkAlone) {
  Mark("Projects\\.cache", "B");
  std::string owner;
  EXPECT_TRUE(Detect(owner));
  EXPECT_EQ(owner, "B");
  EXPECT_FALSE(log.Has("critical", ""));
}

TEST_F(MpfOwner, AnotherClientsMarkIsTheFirstByName) {
  Mark("Projects\\.cache", "c");
  Mark("Projects\\.cache", "C");
  Mark("Projects\\.cache", "a");  // the listing puts "a" before "C"; byte order puts "C" first
  std::string owner;
  EXPECT_TRUE(Detect(owner));
  EXPECT_EQ(owner, "C");
  EXPECT_TRUE(OnDisk("Projects\\.cache\\project_list_a"));
  EXPECT_TRUE(OnDisk("Projects\\.cache\\project_list_c"));
  EXPECT_FALSE(log.Has("critical", ""));
  EXPECT_TRUE(log.Has("info", "Sync detected master project folder owner: C"));
}

// The temporary file that a write of the list cut short leaves ("project_list_<id>.new") is no mark: the
// folder of a client whose first list was never put in place is not taken for another client's.
TEST_F(MpfOwner, AListsLeftOverTemporaryFileIsNoMark) {
  WriteFileBytes("Projects\\.cache\\project_list_B.new", "p-1:C:\\Projects\\Plans\n");
  std::string owner;
  EXPECT_TRUE(Detect(owner));
  EXPECT_EQ(owner, "<no-ID>");
  Mark("Projects\\.cache", "A");
  EXPECT_TRUE(Detect(owner));
  EXPECT_EQ(owner, "A");
}

TEST_F(MpfOwner, AMarkAboveTheFolderCounts) {
  fs::create_directories(Posix("Outer\\Projects\\doc"));
  Mark("Outer\\.cache", "X");
  std::string owner;
  EXPECT_TRUE(DetectMpfOwner("B", "C:\\Outer\\Projects", ".cache", owner));
  EXPECT_EQ(owner, "X");
}

TEST_F(MpfOwner, FoldersWithoutAMark) {
  std::string owner = "stale";
  EXPECT_FALSE(Detect(owner));  // missing folder
  EXPECT_EQ(owner, "");
  EXPECT_TRUE(log.Has("info", "Sync detected master project folder owner: "));

  WriteFileBytes("Projects\\.hidden", "");
  EXPECT_FALSE(Detect(owner));
  EXPECT_EQ(owner, "");

  WriteFileBytes("Projects\\a.txt", "");
  EXPECT_TRUE(Detect(owner));
  EXPECT_EQ(owner, "<not-empty>");

  fs::create_directories(Posix("Projects\\.cache"));
  WriteFileBytes("Projects\\.cache\\sync.db", "");
  EXPECT_TRUE(Detect(owner));
  EXPECT_EQ(owner, "<no-ID>");
  EXPECT_TRUE(log.Has("info", "Sync detected master project folder owner: <no-ID>"));

  EXPECT_FALSE(DetectMpfOwner("B", "", ".cache", owner));
  EXPECT_EQ(owner, "");
}

}  // namespace
}  // namespace tarvo::sync
