// The sync trash over a real sync database and real files in a sandbox, with a client that records
// what the trash asks of the engine and a clock the test moves: the move into the trash and its
// record, the check of a file against its record, the placement of a download over an old file, the
// watcher's events, the scan of the trash folder and the one-day check.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "command/CommandEngine.h"
#include "db/StoreTestSupport.h"
#include "engine/DirectoryScanner.h"
#include "engine/TrashFolder.h"
#include "windows/FileEntry.h"
#include "windows/FileOps.h"
#include "ForkedChild.h"
#include "windows.h"
#include "windows/Timers.h"

namespace tarvo::sync::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMaster = "C:\\Projects";
constexpr const char* kTrash = "C:\\Projects\\.trash";
constexpr int64_t kEpoch = 1'700'000'000;

class TrashFolderTest : public StoreTest, public CTrashFolderClient {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    SetSyncClock([this] { return kEpoch + m_Ms / 1000; });
    fs::create_directories(Posix("Projects/Plans/Docs"));
    m_Timers.Poll();
    ASSERT_TRUE(m_Trash.Init(&m_Db, kTrash, this, kMaster));
  }
  void TearDown() override {
    os::SetOpenFileNamesQueryForTests({});
    m_Trash.Shutdown();
    SetSyncClock({});
    StoreTest::TearDown();
  }

  // CTrashFolderClient
  void RequestScanTrashFolder(const std::string& folder) override { m_Scans.push_back(folder); }
  bool OnDeletedFileModified(const std::string& trashFile, const std::string& originalPath) override {
    m_Modified.push_back(trashFile + " <- " + originalPath);
    return m_Undelete;
  }
  bool IsFiltered(const std::string& path) override { return path.find(".tmp") == std::string::npos; }

  void Advance(double seconds) {
    m_Ms += static_cast<int64_t>(seconds * 1000);
    m_Timers.Poll();
  }
  // A file of the project with the bytes; its entry as the disk has it.
  SFileEntry Write(const std::string& name, const std::string& bytes) {
    WriteFileBytes("Projects/Plans/Docs/" + name, bytes);
    return SFileEntry(Path(name));
  }
  static std::string Path(const std::string& name) { return "C:\\Projects\\Plans\\Docs\\" + name; }
  // "original_path name mtime size last_update" of each record, in id order.
  std::vector<std::string> Records() {
    std::vector<std::string> rows;
    sqlite3x::sqlite3_command select(m_Db, "select original_path, name, mtime, size, last_update from deleted_files order by id");
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) {
      rows.push_back(row.getstring(0) + " " + row.getstring(1) + " " + std::to_string(row.getint64(2)) + " " +
                     std::to_string(row.getint64(3)) + " " + std::to_string(row.getint64(4)));
    }
    return rows;
  }
  // The trash name of the only record, which must exist.
  std::string OnlyName() {
    const std::vector<std::string> rows = Records();
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? std::string() : Text("select name from deleted_files");
  }
  std::string InTrash(const std::string& name) const { return "Projects/.trash/" + name; }
  // Moves the file into the trash as the item the engine believes unchanged.
  std::string Trash(const std::string& name, const std::string& bytes) {
    const SFileEntry entry = Write(name, bytes);
    EXPECT_EQ(m_Trash.MoveToTrash(Path(name), entry.mtime, static_cast<int64_t>(entry.size)), os::SUCCESS);
    return Text("select name from deleted_files where original_path='" + Path(name) + "'");
  }
  // The trash folder's listing with the names as given, each entry read from the disk (or made up).
  CSmartPtr<CDirectoryScannerResult> Listing(const std::vector<std::string>& names) {
    CSmartPtr<CDirectoryScannerResult> result = new CDirectoryScannerResult(nullptr, nullptr, false, kTrash);
    for (const std::string& name : names) {
      SFileEntry* entry = new SFileEntry(std::string(kTrash) + "\\" + name);
      entry->name = name;
      result->entries.PushFront(entry);
    }
    return result;
  }
  static void MakeReadOnly(const std::string& posix) { ASSERT_EQ(::chmod(posix.c_str(), 0444), 0); }

  int64_t m_Ms = 1'000'000;
  CTimerTable m_Timers{[this] { return m_Ms; }};
  CTrashFolder m_Trash;
  bool m_Undelete = true;
  std::vector<std::string> m_Scans;
  std::vector<std::string> m_Modified;
};

// A file goes into the hidden trash folder under a fresh name of 16 characters from the 35 of the
// alphabet, recorded with its old path, the time and size given and the time it was put there; a
// folder and a missing path are refused and leave no record.
TEST_F(TrashFolderTest, AFileMovesInUnderARandomNameAndIsRecorded) {
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    const std::string name = Trash("a" + std::to_string(i) + ".txt", "bytes " + std::to_string(i));
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-km-z]{16}"))) << name;
    EXPECT_EQ(ReadFileBytes(InTrash(name)), "bytes " + std::to_string(i));
    EXPECT_FALSE(fs::exists(Posix("Projects/Plans/Docs/a" + std::to_string(i) + ".txt")));
    EXPECT_TRUE(m_Log.Has("critical", "File moved to sync trash: " + Path("a" + std::to_string(i) + ".txt") + " [" + name + "]"));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 3u);
  EXPECT_NE(GetFileAttributesW(L"C:\\Projects\\.trash") & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(Records().size(), 3u);
  EXPECT_EQ(Count("select count(*) from deleted_files where size=7 and last_update=" + std::to_string(kEpoch + 1000)), 3);
  EXPECT_TRUE(m_Modified.empty()) << "unchanged files stay in the trash";

  EXPECT_EQ(m_Trash.MoveToTrash("C:\\Projects\\Plans\\Docs", 0, 0), os::INVALID_PATH);
  EXPECT_TRUE(m_Log.Has("critical", "Cannot move to sync trash C:\\Projects\\Plans\\Docs: have to be file"));
  EXPECT_EQ(m_Trash.MoveToTrash(Path("never.txt"), 0, 0), os::FILE_NOT_FOUND);
  EXPECT_EQ(Records().size(), 3u);
}

// A file that is not what the engine believed it to be (another time or size) goes back through the
// client; the record goes only when the client took it back. A name the filter refuses stays.
TEST_F(TrashFolderTest, AChangedFileGoesBackThroughTheClientUnlessItsNameIsNotSynchronised) {
  struct Case {
    const char* name;
    bool undelete;
    size_t calls;
    size_t records;
  };
  const Case cases[] = {{"kept.doc", true, 1, 0}, {"refused.doc", false, 1, 1}, {"scratch.tmp", true, 0, 1}};
  for (const Case& c : cases) {
    m_Modified.clear();
    m_Db.executenonquery("delete from deleted_files");
    m_Undelete = c.undelete;
    const SFileEntry entry = Write(c.name, "edited by the user");
    ASSERT_EQ(m_Trash.MoveToTrash(Path(c.name), entry.mtime - 60, 5), os::SUCCESS) << c.name;
    EXPECT_EQ(m_Modified.size(), c.calls) << c.name;
    EXPECT_EQ(Records().size(), c.records) << c.name;
    if (c.records) {
      EXPECT_TRUE(fs::exists(Posix(InTrash(OnlyName())))) << c.name;
    }
    if (c.calls == 0) continue;
    EXPECT_EQ(m_Modified[0].rfind("C:\\Projects\\.trash\\", 0), 0u) << m_Modified[0];
    EXPECT_EQ(m_Modified[0].substr(m_Modified[0].find(" <- ")), " <- " + Path(c.name));
  }
}

// A change event in the trash: an event without size counts only when the file on disk differs too.
TEST_F(TrashFolderTest, AnEventOfSizeZeroIsCheckedAgainstTheFileOnDisk) {
  m_Undelete = false;
  const std::string name = Trash("a.txt", "12345");
  const SFileEntry onDisk(std::string(kTrash) + "\\" + name);
  SFileEntry event;
  event.mtime = onDisk.mtime + 10;
  m_Trash.NotifyItemChanged(std::string(kTrash) + "\\" + name, event);
  EXPECT_TRUE(m_Modified.empty()) << "the file itself is unchanged";
  WriteFileBytes(InTrash(name), "123456");
  m_Trash.NotifyItemChanged(std::string(kTrash) + "\\" + name, event);
  EXPECT_EQ(m_Modified.size(), 1u);
  SFileEntry changed = onDisk;
  changed.size = 9;
  m_Trash.NotifyItemChanged(std::string(kTrash) + "\\" + name, changed);
  EXPECT_EQ(m_Modified.size(), 2u);
  EXPECT_TRUE(m_Log.Has("critical", "Sync trash modification detected: " + name + " [" + Path("a.txt") +
                                        "] expected (mtime " + std::to_string(onDisk.mtime) + " size 5) real (mtime " +
                                        std::to_string(onDisk.mtime) + " size 9)"));
  // Not a file of the trash folder itself.
  m_Trash.NotifyItemChanged(std::string(kTrash) + "\\sub\\" + name, changed);
  EXPECT_TRUE(m_Log.Has("error", "CTrashFolder::NotifyItemChanged: not in trash: C:\\Projects\\.trash\\sub"));
  EXPECT_EQ(m_Modified.size(), 2u);
}

// A download over an old file: the old one goes into the trash with a record and the copy takes its
// place; with no old file the copy is placed as it is; a folder at the target is refused; when the copy
// cannot be placed, the old file goes back to its place.
TEST_F(TrashFolderTest, ADownloadReplacesTheOldFileThroughTheTrash) {
  const SFileEntry old = Write("report.txt", "old");
  WriteFileBytes("Projects/cached-1", "new content");
  EXPECT_EQ(m_Trash.ReplaceFile(Path("report.txt"), old.mtime, 3, "C:\\Projects\\cached-1"), os::SUCCESS);
  EXPECT_EQ(ReadFileBytes("Projects/Plans/Docs/report.txt"), "new content");
  const std::string name = OnlyName();
  EXPECT_EQ(ReadFileBytes(InTrash(name)), "old");
  EXPECT_TRUE(m_Log.Has("critical", "Sync file updated: " + Path("report.txt") + " [" + name + "]"));
  EXPECT_TRUE(m_Modified.empty());

  WriteFileBytes("Projects/cached-2", "fresh");
  EXPECT_EQ(m_Trash.ReplaceFile(Path("fresh.txt"), 0, 0, "C:\\Projects\\cached-2"), os::SUCCESS);
  EXPECT_EQ(ReadFileBytes("Projects/Plans/Docs/fresh.txt"), "fresh");
  EXPECT_TRUE(m_Log.Has("critical", "Sync file updated <new>: " + Path("fresh.txt")));
  EXPECT_EQ(Records().size(), 1u);

  EXPECT_EQ(m_Trash.ReplaceFile("C:\\Projects\\Plans\\Docs", 0, 0, "C:\\Projects\\cached-3"), os::INVALID_PATH);
  const SFileEntry kept = Write("kept.txt", "kept");
  EXPECT_EQ(m_Trash.ReplaceFile(Path("kept.txt"), kept.mtime, 4, "C:\\Projects\\cached-3"), os::FILE_NOT_FOUND);
  EXPECT_EQ(ReadFileBytes("Projects/Plans/Docs/kept.txt"), "kept");
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_TRUE(m_Log.Has("critical", "Cannot update sync file " + Path("kept.txt") +
                                        ": cannot place file from cache: FILE_NOT_FOUND"));
  // An old file expected at the target and gone from it (renamed a moment ago): nothing is placed there.
  WriteFileBytes("Projects/cached-5", "server");
  EXPECT_EQ(m_Trash.ReplaceFile(Path("renamed away.txt"), kept.mtime, 4, "C:\\Projects\\cached-5", true),
            os::FILE_NOT_FOUND);
  EXPECT_EQ(ReadFileBytes("Projects/Plans/Docs/renamed away.txt"), "<missing>");
  EXPECT_EQ(ReadFileBytes("Projects/cached-5"), "server");
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_TRUE(m_Log.Has("critical", "Cannot update sync file " + Path("renamed away.txt") +
                                        ": the local file is no longer at its path"));
  // The old file was edited after its last sync: once the copy is in place, the engine hears of it.
  const SFileEntry edited = Write("edited.txt", "edited locally");
  WriteFileBytes("Projects/cached-4", "server");
  EXPECT_EQ(m_Trash.ReplaceFile(Path("edited.txt"), edited.mtime - 100, 3, "C:\\Projects\\cached-4"), os::SUCCESS);
  ASSERT_EQ(m_Modified.size(), 1u);
  EXPECT_EQ(m_Modified[0].substr(m_Modified[0].find(" <- ")), " <- " + Path("edited.txt"));
}

// The user deletes a trash file: its record goes. A deletion below the trash folder brings the rescan
// forward to 5 s; otherwise the trash is scanned 5 s after the start and then every 600 s.
TEST_F(TrashFolderTest, DeletionsInTheTrashDropTheirRecordsAndRescansFollowTheirTimes) {
  const std::string name = Trash("a.txt", "a");
  fs::remove(Posix(InTrash(name)));
  m_Trash.NotifyItemDeleted(std::string(kTrash) + "\\" + name);
  EXPECT_TRUE(Records().empty());
  Advance(5);
  EXPECT_EQ(m_Scans, std::vector<std::string>{kTrash});
  EXPECT_TRUE(m_Log.Has("info", "Request rescan trash folder C:\\Projects\\.trash"));
  Advance(300);
  m_Trash.NotifyItemDeleted(std::string(kTrash) + "\\sub\\x");
  EXPECT_TRUE(m_Log.Has("error", "CTrashFolder::NotifyItemDeleted: not in trash: C:\\Projects\\.trash\\sub"));
  Advance(5);
  EXPECT_EQ(m_Scans.size(), 2u);
  Advance(595);
  EXPECT_EQ(m_Scans.size(), 2u);
  Advance(5);
  EXPECT_EQ(m_Scans.size(), 3u);
  m_Trash.Shutdown();
  Advance(600);
  EXPECT_EQ(m_Scans.size(), 3u) << "a trash shut down asks for nothing";
}

// A scan: a record meets its file whatever the letter case of the name on disk, a record whose file
// is gone goes, and a file put there by hand (read-only too) is deleted; a folder stays.
TEST_F(TrashFolderTest, AScanMatchesRecordsWithoutCaseAndDeletesWhatHasNoRecord) {
  m_Undelete = false;
  const std::string kept = Trash("kept.txt", "k");
  const std::string lost = Trash("lost.txt", "l");
  std::string upper = kept;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fs::rename(Posix(InTrash(kept)), Posix(InTrash(upper)));
  fs::remove(Posix(InTrash(lost)));
  WriteFileBytes(InTrash("by-hand.txt"), "h");
  MakeReadOnly(Posix(InTrash("by-hand.txt")));
  fs::create_directories(Posix(InTrash("folder")));
  CSmartPtr<CDirectoryScannerResult> result = Listing({upper, "by-hand.txt", "folder"});
  m_Trash.ProcessScan(*result);
  EXPECT_TRUE(m_Log.Has("error", "Trash process scan C:\\Projects\\.trash"));
  EXPECT_EQ(Count("select count(*) from deleted_files where name='" + kept + "'"), 1);
  EXPECT_EQ(Count("select count(*) from deleted_files where name='" + lost + "'"), 0);
  EXPECT_TRUE(m_Log.Has("info", "Sync trash delete file: by-hand.txt [unknown]"));
  EXPECT_FALSE(fs::exists(Posix(InTrash("by-hand.txt"))));
  EXPECT_TRUE(fs::exists(Posix(InTrash(upper))));
  EXPECT_TRUE(fs::is_directory(Posix(InTrash("folder"))));
  EXPECT_TRUE(m_Modified.empty());
  bool notFound = false;
  for (const LogCapture::Line& line : m_Log.Lines()) {
    notFound = notFound || (line.text.rfind("Sync trash file not found: ", 0) == 0 && line.text.find(lost) != std::string::npos);
  }
  EXPECT_TRUE(notFound);
}

// A link in the trash folder's place: nothing goes into it and a scan deletes nothing it points to.
TEST_F(TrashFolderTest, ATrashFolderThatIsALinkIsNeverUsed) {
  WriteFileBytes("Elsewhere/keep.txt", "kept");
  fs::create_directory_symlink(Posix("Elsewhere"), Posix("Projects/.trash"));
  const SFileEntry entry = Write("a.txt", "a");
  EXPECT_EQ(m_Trash.MoveToTrash(Path("a.txt"), entry.mtime, 1), os::INVALID_PATH);
  EXPECT_EQ(ReadFileBytes("Projects/Plans/Docs/a.txt"), "a");
  EXPECT_TRUE(m_Log.Has("critical", "Cannot create sync trash folder C:\\Projects\\.trash: INVALID_PATH"));
  CSmartPtr<CDirectoryScannerResult> result = Listing({"keep.txt"});
  m_Trash.ProcessScan(*result);
  EXPECT_EQ(ReadFileBytes("Elsewhere/keep.txt"), "kept");
  EXPECT_TRUE(Records().empty());
}

// Folders of the master project folder swapped for links to other folders (the master project folder is
// the user's to change): a file behind one is neither taken into the trash nor, behind a trash folder
// swapped after its files went in, deleted by the check, which finds the records' files there unchanged.
TEST_F(TrashFolderTest, NothingIsMovedOrDeletedThroughAFolderSwappedForALink) {
  os::SetOpenFileNamesQueryForTests([](const std::string&, std::set<std::string>&) { return false; });
  const SFileEntry entry = Write("a.txt", "a");
  fs::rename(Posix("Projects/Plans/Docs"), Posix("Outside"));
  fs::create_directory_symlink(Posix("Outside"), Posix("Projects/Plans/Docs"));
  EXPECT_EQ(m_Trash.MoveToTrash(Path("a.txt"), entry.mtime, 1), os::PERMISSION_NOT_ALLOWED);
  EXPECT_EQ(ReadFileBytes("Outside/a.txt"), "a");
  EXPECT_TRUE(Records().empty());

  fs::remove(Posix("Projects/Plans/Docs"));
  fs::create_directories(Posix("Projects/Plans/Docs"));
  const std::string name = Trash("old.txt", "o");
  fs::rename(Posix("Projects/.trash"), Posix("Elsewhere"));
  fs::create_directory_symlink(Posix("Elsewhere"), Posix("Projects/.trash"));
  Advance(86400 + 300);
  EXPECT_EQ(ReadFileBytes("Elsewhere/" + name), "o");
  EXPECT_EQ(Records().size(), 1u);  // kept for a later check
}

// The check: first 120 s after the start, then every 300 s. A record older than a day goes with its
// file (read-only or not), a younger one stays and keeps the check running; with none left it stops,
// and the next file put into the trash starts it again.
TEST_F(TrashFolderTest, TheCheckDeletesWhatIsOlderThanADayAndStopsWithNothingLeft) {
  // The system cannot tell which files are open.
  os::SetOpenFileNamesQueryForTests([](const std::string&, std::set<std::string>&) { return false; });
  const std::string old = Trash("old.txt", "o");
  MakeReadOnly(Posix(InTrash(old)));
  Advance(80000);
  const std::string young = Trash("young.txt", "y");
  Advance(86400 - 80000 + 300);
  EXPECT_FALSE(fs::exists(Posix(InTrash(old))));
  EXPECT_TRUE(fs::exists(Posix(InTrash(young))));
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_TRUE(m_Log.Has("critical", "Sync trash delete file: " + old + " [" + Path("old.txt") + "]"));
  EXPECT_TRUE(IsTimerActive(&m_Trash.CheckTimer()));
  Advance(80000);
  EXPECT_TRUE(Records().empty());
  EXPECT_FALSE(IsTimerActive(&m_Trash.CheckTimer()));
  // Armed again for the remembered check time (or at once when it passed).
  Trash("later.txt", "l");
  EXPECT_TRUE(IsTimerActive(&m_Trash.CheckTimer()));
}

// A file changed in the trash is an edit nothing else holds: while its way back fails the check keeps
// it past the day, and puts it back once it can.
TEST_F(TrashFolderTest, TheCheckNeverPurgesAChangedFileAndPutsItBackWhenItCan) {
  os::SetOpenFileNamesQueryForTests([](const std::string&, std::set<std::string>&) { return false; });
  const std::string edited = Trash("edited.txt", "as synced");
  WriteFileBytes(InTrash(edited), "edited since, longer");
  m_Undelete = false;
  Advance(86400 + 300);
  EXPECT_EQ(ReadFileBytes(InTrash(edited)), "edited since, longer");
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(m_Modified.size(), 1u) << "the check tried it";
  EXPECT_TRUE(IsTimerActive(&m_Trash.CheckTimer()));
  m_Undelete = true;
  Advance(300);
  EXPECT_EQ(m_Modified.size(), 2u);
  EXPECT_TRUE(Records().empty());
  EXPECT_FALSE(IsTimerActive(&m_Trash.CheckTimer()));
}

// Where the system tells which files are open, the check deletes every trash file no process holds
// open, young or not, and keeps the one another program has open until it lets go.
TEST_F(TrashFolderTest, TheCheckKeepsWhatAnotherProgramHoldsOpenAndDeletesTheRest) {
  // The child is forked before the trash names are drawn, so it opens the file through a link the test
  // makes later (the descriptor is the trash file's own).
  const std::string link = Posix("held-link");
  int held = -1;
  tarvo::test::ForkedChild holder([&](char command) {
    if (command == 'o') held = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
    if (command == 'c' && held >= 0) {
      ::close(held);
      held = -1;
    }
    return held >= 0 ? 'O' : 'C';
  });
  ASSERT_TRUE(holder.Started());
  const std::string open = Trash("open.txt", "in use");
  const std::string closed = Trash("closed.txt", "free");
  ASSERT_EQ(::symlink(Posix(InTrash(open)).c_str(), link.c_str()), 0);
  ASSERT_EQ(holder.Send('o'), 'O');

  Advance(120);
  EXPECT_TRUE(fs::exists(Posix(InTrash(open))));
  EXPECT_FALSE(fs::exists(Posix(InTrash(closed))));
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_TRUE(IsTimerActive(&m_Trash.CheckTimer()));

  ASSERT_EQ(holder.Send('c'), 'C');
  Advance(300);
  EXPECT_FALSE(fs::exists(Posix(InTrash(open))));
  EXPECT_TRUE(Records().empty());
  EXPECT_FALSE(IsTimerActive(&m_Trash.CheckTimer()));
}

}  // namespace
}  // namespace tarvo::sync::test
