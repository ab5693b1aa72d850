/*
 * Drives a CTarvoBackupConfiguration through its public calls and checks its verdicts, saved
 * bytes, log lines, listener calls and server messages. A typical test creates files in the tree
 * that stands for C:, writes an XML document with Start, changes the object and then calls Tick,
 * because saving and notifying wait for the maintenance timer. Folders whose spelling matters must
 * exist before they are read or included, since names take the disk's letter case. Tests that need
 * the service engine create a ServiceBoard and call Sync after changing the board, so that the new
 * state has arrived before the next check.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "BackupTestSupport.h"
#include "Core/FileTools.h"
#include "Core/RFThread.h"
#include "backup/ScoreboardBackupConfigReport.h"
#include "backup/TarvoBackupConfiguration.h"
#include "protocol/ServerOutlet.h"
#include "win_file.h"
#include "win_sync.h"

using tarvo::test::BackupTest;
using tarvo::test::ServiceBoard;

namespace {

// Keeps the type of every message handed to the server link.
class RecordingOutlet : public IServerOutlet {
 public:
  // Installs itself for its own lifetime, so declaring one in a test is enough, and the destructor
  // withdraws the pointer before the object dies. Two at once would not work: the first one
  // destroyed sets the outlet to null for both.
  RecordingOutlet() { SetServerOutlet(this); }
  ~RecordingOutlet() override { SetServerOutlet(nullptr); }
  // Returning true tells the caller that the message went out, which makes the request count as
  // pending in the storage tests. The type alone is copied, as the message is merely borrowed for
  // the call.
  bool SendMessage(const CTarvoMessage& message) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_types.push_back(message.GetType());
    return true;
  }
  // The types sent since the last call.
  std::vector<int> Take() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The exchange hands out the old list and leaves an empty one under a single lock, so a
    // message sent meanwhile lands in this result or the next, never in neither.
    return std::exchange(m_types, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<int> m_types;
};

// Keeps the kinds in order of arrival. It has no lock, so it suits notifications raised on the
// test's own thread, as Tick does. The configuration outlives a listener declared in a test body,
// so the listener has to be removed before the test ends.
class CountingListener : public INotifyBackupConfigurationChange {
 public:
  void OnBackupConfigurationChanged(int kind) override { kinds.push_back(kind); }
  std::vector<int> kinds;
};

class BackupConfigurationTest : public BackupTest {
 protected:
  void SetUp() override {
    // Runs first because the path below comes from the settings of the base fixture.
    BackupTest::SetUp();
    path = m_clientSettings->GetBackupCfgPath();
    // Without the folder the stream in Start would fail silently and the test would go on with no
    // file.
    ASSERT_TRUE(CreateFolderForFile(path));
  }
  // Writes the configuration file and initializes the configuration from it.
  void Start(const std::string& document) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Initialize opens the same file.
    std::ofstream(PosixOf(path), std::ios::binary) << document;
    configuration.Initialize(path);
  }
  // The POSIX form of a path under C:.
  std::string PosixOf(const std::wstring& windowsPath) {
    // Drops the three characters of the drive root: C:\Docs\a.txt becomes Docs\a.txt and then
    // Docs/a.txt. A path shorter than three characters makes substr throw.
    std::string relative = _W2S(windowsPath.substr(3));
    for (char& c : relative)
      if (c == '\\') c = '/';
    return Posix(relative);
  }
  // Binary mode keeps the \r\n pairs, so results can be compared byte for byte. A file that cannot
  // be opened gives an empty string.
  std::string FileBytes() {
    std::ifstream in(PosixOf(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Calls the timer handler directly on the test's thread, so a due save, the listener calls and
  // any storage requests are done when it returns.
  void Tick() { configuration.OnMaintenanceTimer(L"backup-config"); }

  std::wstring path;
  CTarvoBackupConfiguration configuration;
};

// Includes C:\Docs alone. The BackupSets element is empty, which ends up selecting the set "all",
// and the "other" element among the filters is skipped on reading, so *.txt is not a filter.
const char kDocsConfiguration[] =
    "<configuration><folder-config><volume name='C:\\'><folder name='Docs' state='1'/></volume></folder-config>"
    "<BackupSets/><filters><filter mask='*.tmp'/><other mask='*.txt'/><filter mask='C:\\Skip\\*'/></filters>"
    "<file-exclusions><file>C:\\Docs\\secret.txt</file></file-exclusions></configuration>";

// One call of IsFileAccepted and its expected outcome. With typeOnly the folder's inclusion is not
// asked: C:\Other\a.txt passes then, while a filter still refuses C:\Skip\a.txt.
struct FileCase {
  const wchar_t* path;
  bool typeOnly;
  bool accepted;
  const char* line;  // the rejection's log text, or ""
};

TEST_F(BackupConfigurationTest, FilesPassTheFiltersExclusionsDiskFolderAndSetTestsInOrder) {
  MakeFile("Docs/report.tmp", 1);
  MakeFile("Docs/secret.txt", 1);
  MakeFile("Docs/SECRET.txt", 1);
  // The limit of 100 MB is 100 * 1024 * 1024 = 104857600 bytes. A file of exactly that size passes
  // and one byte more is refused.
  MakeFile("Docs/exact.bin", 104857600);
  MakeFile("Docs/over.bin", 104857601);
  // A leading dot is enough to make the file count as hidden.
  MakeFile("Docs/.hidden.txt", 1);
  MakeFile("Other/a.txt", 1);
  MakeFile("Skip/a.txt", 1);
  m_configuration.SetMaxFileSize(100);
  Start(kDocsConfiguration);
  // The exclusion list is matched by exact letter case, so SECRET.txt passes where secret.txt does
  // not. A file that is missing on the disk, such as none.txt, is not refused for that.
  // C:\Skip\a.txt fits a filter and also lies outside the included folder: the full test must log
  // the folder, the type-only test the filter.
  const FileCase cases[] = {
      {L"C:\\Docs\\report.tmp", false, false, "C:\\Docs\\report.tmp rejected because of filter"},
      {L"C:\\Docs\\secret.txt", false, false, ""},
      {L"C:\\Docs\\SECRET.txt", false, true, ""},
      {L"C:\\Docs\\exact.bin", false, true, ""},
      {L"C:\\Docs\\over.bin", false, false, "C:\\Docs\\over.bin rejected because file larger than 100 MB"},
      {L"C:\\Docs\\.hidden.txt", false, false, "C:\\Docs\\.hidden.txt rejected because file hidden/system"},
      {L"C:\\Docs\\none.txt", false, true, ""},
      {L"C:\\Other\\a.txt", false, false, "C:\\Other\\a.txt rejected because folder rejected"},
      {L"C:\\Skip\\a.txt", false, false, "C:\\Skip\\a.txt rejected because folder rejected"},
      {L"C:\\Skip\\a.txt", true, false, "C:\\Skip\\a.txt rejected because of filter"},
      {L"C:\\Other\\a.txt", true, true, ""},
  };
  for (const FileCase& c : cases) {
    EXPECT_EQ(configuration.IsFileAccepted(c.path, c.typeOnly, true), c.accepted) << _W2S(c.path);
    // An empty text means that no log line is asserted for the case, not that none may exist.
    if (*c.line) {
      EXPECT_TRUE(LoggedText(c.line)) << c.line;
    }
  }
  EXPECT_FALSE(Logged("secret.txt rejected")) << "an excluded file is rejected without a line";
  // Zero switches the limit off, so the file of 104857601 bytes now passes.
  m_configuration.SetMaxFileSize(0);
  EXPECT_TRUE(configuration.IsFileAccepted(L"C:\\Docs\\over.bin", false, true)) << "read at every call";

  std::vector<BackupSet> sets;
  configuration.GetBackupSets(sets);
  // An ASSERT, because the next lines index the third element.
  ASSERT_EQ(sets.size(), 3u) << "the catalog beside the test program";
  EXPECT_EQ(sets[2].id, L"all");
  EXPECT_TRUE(sets[2].selected) << "no set is marked default: an empty selection selects all";
  // Replaces the selection with one set. A .txt file then fails on the set test, the last one in
  // its way, while a .JPG passes although no such file was created. Membership in a set is
  // answered for unselected sets too, and an unknown id gives false.
  for (auto& set : sets) set.selected = set.id == L"photosimages";
  configuration.SetBackupSets(sets);
  EXPECT_FALSE(configuration.IsFileAccepted(L"C:\\Docs\\SECRET.txt", false, true));
  EXPECT_TRUE(LoggedText("C:\\Docs\\SECRET.txt rejected because not included backup sets"));
  EXPECT_TRUE(configuration.IsFileAccepted(L"C:\\Docs\\a.JPG", false, true));
  EXPECT_TRUE(configuration.IsFileInBackupSet(L"C:\\Docs\\a.txt", L"documents")) << "selected or not";
  EXPECT_FALSE(configuration.IsFileInBackupSet(L"C:\\Docs\\~a.txt", L"documents"));
  EXPECT_FALSE(configuration.IsFileInBackupSet(L"C:\\Docs\\a.txt", L"unknown"));
}

// A file as a folder listing gave it meets the same tests as one looked up on the disk, with the listing's
// record: hidden and system files, the size limit, filters, exclusions and the folder's inclusion (asked
// once for the files of a folder); a name ending in a blank is matched as the path's split gives it.
TEST_F(BackupConfigurationTest, AListedFileMeetsTheSameTestsAsOneLookedUp) {
  for (const char* name : {"Docs/plain.txt", "Docs/report.tmp", "Docs/secret.txt", "Docs/hidden.txt",
                           "Docs/system.txt", "Docs/blank.tmp ", "Other/a.txt"})
    MakeFile(name, 1);
  MakeFile("Docs/over.bin", 104857601);
  // The attributes are set after the files exist, one hidden and one system, since either is
  // enough for a refusal.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Docs\\hidden.txt", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Docs\\system.txt", FILE_ATTRIBUTE_SYSTEM));
  m_configuration.SetMaxFileSize(100);
  Start(kDocsConfiguration);
  const std::map<std::wstring, bool> expected = {
      {L"C:\\Docs\\plain.txt", true},   {L"C:\\Docs\\report.tmp", false}, {L"C:\\Docs\\secret.txt", false},
      {L"C:\\Docs\\hidden.txt", false}, {L"C:\\Docs\\system.txt", false}, {L"C:\\Docs\\blank.tmp ", false},
      {L"C:\\Docs\\over.bin", false},   {L"C:\\Other\\a.txt", false},
  };
  std::map<std::wstring, bool> listed;
  for (const wchar_t* folder : {L"C:\\Docs", L"C:\\Other"}) {
    // Holds what was found out about one folder and is handed to the calls for its files, so every
    // folder needs a new one. Kept for C:\Other, it could carry over the answer found for C:\Docs.
    CTarvoBackupConfiguration::ListedFolder verdicts;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((std::wstring(folder) + L"\\*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
      // In a do-while loop, continue jumps to the condition, so FindNextFileW still advances past
      // a subfolder.
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      FolderBrowser::FileInfo record;
      FileInfoFromFindData(data, record);
      const std::wstring path = std::wstring(folder) + L"\\" + data.cFileName;
      // Both routes are asked about the same file and must agree, so a rule added to one but not
      // the other shows up here.
      listed[path] = configuration.IsListedFileAccepted(path, data.cFileName, record, verdicts);
      EXPECT_EQ(listed[path], configuration.IsFileAccepted(path, false, true)) << _W2S(path);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  // Comparing whole maps also fails when the listing leaves out a file or brings an extra one.
  EXPECT_EQ(listed, expected);
  EXPECT_TRUE(LoggedText("C:\\Docs\\system.txt rejected because file hidden/system"));
  EXPECT_TRUE(LoggedText("C:\\Docs\\over.bin rejected because file larger than 100 MB"));
}

TEST_F(BackupConfigurationTest, TheConfigurationFolderIsNeverBackedUp) {
  std::wstring folder = m_clientSettings->GetConfigFolder();
  MakeFile("x", 1);
  Start("<configuration/>");
  // With the whole drive included, folder inclusion cannot be the cause of a refusal. C:\x passing
  // below proves that the inclusion works.
  configuration.IncludeFolder(L"C:\\");
  std::wstring inside = folder + L"\\state.xml";
  EXPECT_FALSE(configuration.IsFileAccepted(inside, false, false));
  EXPECT_TRUE(LoggedText(_W2S(inside) + " rejected because in special folder"));
  EXPECT_TRUE(configuration.IsFileAccepted(L"C:\\x", false, true));
  // As a listing gives them: the folder's files, and the folder's own name met in its parent's listing.
  FolderBrowser::FileInfo record;
  // The same verdicts object serves both files of the folder, so the second call must refuse even
  // when the folder's answer is already held.
  CTarvoBackupConfiguration::ListedFolder verdicts;
  EXPECT_FALSE(configuration.IsListedFileAccepted(inside, L"state.xml", record, verdicts));
  EXPECT_FALSE(configuration.IsListedFileAccepted(folder + L"\\other.xml", L"other.xml", record, verdicts));
  // Splits off the last component, the name under which the parent's listing would show the
  // folder. That listing belongs to another folder, hence the separate ListedFolder.
  const size_t cut = folder.find_last_of(L'\\');
  CTarvoBackupConfiguration::ListedFolder parent;
  EXPECT_FALSE(configuration.IsListedFileAccepted(folder, folder.substr(cut + 1), record, parent));
}

TEST_F(BackupConfigurationTest, IncludedFoldersAreNamedByTheirLastComponent) {
  MakeFolder("A/Docs");
  MakeFolder("A/Docs/Inner");
  Start("<configuration/>");
  // D:\Docs is included first, yet C:\A\Docs gets the plain name and D:\Docs the suffix, so the
  // names follow the order of the drives and not of the calls. Inner lies below an included folder
  // and gets no name of its own.
  configuration.IncludeFolder(L"D:\\Docs");
  configuration.IncludeFolder(L"C:\\A\\Docs");
  configuration.IncludeFolder(L"C:\\A\\Docs\\Inner");
  IncludedFolderMap folders;
  configuration.GetIncludedFolders(folders);
  EXPECT_EQ(folders, (IncludedFolderMap{{L"Docs", L"C:\\A\\Docs"}, {L"Docs_1", L"D:\\Docs"}}));
  std::wstring name, folder;
  MakeFile("A/Docs/Inner/f.txt", 1);
  // Inner is included itself, but the answer is the topmost included folder on the way, the one
  // that has a name in the map.
  ASSERT_TRUE(configuration.FindIncludedFolder(L"C:\\A\\Docs\\Inner\\f.txt", name, folder));
  EXPECT_EQ(name + L"=" + folder, L"Docs=C:\\A\\Docs");
  // A path that its dot steps lead out of the folder does not lie in it.
  MakeFile("Other/f.txt", 1);
  // Two steps up from C:\A\Docs lead to C:\, so the path means C:\Other\f.txt. Comparing the text
  // of the prefix alone would find it inside Docs.
  EXPECT_FALSE(configuration.FindIncludedFolder(L"C:\\A\\Docs\\..\\..\\Other\\f.txt", name, folder)) << folder;

  configuration.IncludeFolder(L"C:\\a\\docs");  // the disk spells it C:\A\Docs
  EXPECT_TRUE(Logged("Check Failed: \"_path == path\""));
  std::vector<FolderDescriptor> list;
  configuration.GetFolderDescriptors(list);
  // Still the three folders from above: the differently spelled one joins the existing entry
  // instead of adding a fourth.
  EXPECT_EQ(list.size(), 3u) << "the disk's spelling is used";
  EXPECT_TRUE(LoggedText("[include] -- C:\\A\\Docs\\Inner\\"));
}

// The folders a rule refuses go, either with their drive's whole entry or alone; the others stay, and the
// listeners hear of it only when anything went.
TEST_F(BackupConfigurationTest, RefusedFoldersGoWithTheirDriveOrAlone) {
  MakeFolder("Docs");
  Start("<configuration/>");
  CountingListener listener;
  configuration.AddChangeListener(&listener);
  // Returns true for a folder that may stay. A search with rfind from position 0 can match at the
  // start only, so the test is "does not begin with D:".
  const auto refuseD = [](const std::wstring& folder) { return folder.rfind(L"D:", 0) != 0; };
  for (auto removal : {CTarvoBackupConfiguration::RefusedFolderRemoval::kDriveEntry,
                       CTarvoBackupConfiguration::RefusedFolderRemoval::kFolder}) {
    const bool wholeDrive = removal == CTarvoBackupConfiguration::RefusedFolderRemoval::kDriveEntry;
    SCOPED_TRACE(wholeDrive ? "drive entry" : "folder");
    configuration.ClearFolders();
    configuration.IncludeFolder(L"C:\\Docs");
    configuration.IncludeFolder(L"D:\\Music");
    configuration.ExcludeFolder(L"D:\\Music\\Old");
    // Delivers the notifications of the preparation, so the kinds counted later come from the
    // removal alone.
    Tick();
    listener.kinds.clear();
    // The entry already in the list must survive, which shows that removed folders are appended.
    // D:\Music\Old is not reported in either mode, as it is an exclusion.
    std::vector<std::wstring> removed{L"before"};
    EXPECT_TRUE(configuration.RemoveRefusedFolders(refuseD, removal, &removed));
    EXPECT_EQ(removed, (std::vector<std::wstring>{L"before", L"D:\\Music"}));
    std::vector<FolderDescriptor> list;
    configuration.GetFolderDescriptors(list);
    std::wstring paths;
    for (const FolderDescriptor& d : list) paths += d.path + L" ";
    // Removing the folder alone leaves its excluded subfolder in place as a descriptor, while the
    // drive entry takes it along.
    EXPECT_EQ(paths, wholeDrive ? L"C:\\Docs\\ " : L"C:\\Docs\\ D:\\Music\\Old\\ ");
    Tick();
    EXPECT_EQ(listener.kinds.size(), 1u) << "the folders changed";
    listener.kinds.clear();
    // A second pass finds nothing to remove and returns false, even where D:\Music\Old is still
    // stored, because exclusions are not put to the rule. The list of removed folders is optional.
    EXPECT_FALSE(configuration.RemoveRefusedFolders(refuseD, removal, nullptr));
    Tick();
    EXPECT_TRUE(listener.kinds.empty());
  }
  configuration.RemoveChangeListener(&listener);
}

TEST_F(BackupConfigurationTest, FolderNamesFollowTheDisksLetterCase) {
  MakeFolder("Docs/Sub");
  // The document spells docs and SUB while the disk has Docs and Sub, so the descriptors below
  // show which spelling won.
  Start("<configuration><folder-config><volume name='C:\\'><folder name='docs' state='1'>"
        "<folder name='SUB' state='2'/></folder></volume></folder-config></configuration>");
  std::vector<FolderDescriptor> list;
  configuration.GetFolderDescriptors(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path + L" " + list[1].path, L"C:\\Docs\\ C:\\Docs\\Sub\\") << "read in the disk's case";

  // The subfolder is renamed first, since its path no longer exists once the parent has its new
  // name.
  std::filesystem::rename(Posix("Docs/Sub"), Posix("Docs/sub"));
  std::filesystem::rename(Posix("Docs"), Posix("DOCS"));
  CountingListener listener;
  configuration.AddChangeListener(&listener);
  configuration.FixupFolderNames();
  EXPECT_TRUE(LoggedText("FixupFolderNames on C:\\DOCS\\sub\\/was: C:\\Docs\\Sub\\"));
  list.clear();
  configuration.GetFolderDescriptors(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path + L" " + list[1].path, L"C:\\DOCS\\ C:\\DOCS\\sub\\");
  Tick();
  // The corrected names reach the file through the ordinary save, with the states unchanged: 1 for
  // included, 2 for excluded.
  EXPECT_NE(FileBytes().find("<folder name=\"DOCS\" state=\"1\"><folder name=\"sub\" state=\"2\">"), std::string::npos);
  EXPECT_EQ(listener.kinds.front(), 0);
  configuration.RemoveChangeListener(&listener);
}

TEST_F(BackupConfigurationTest, TheFileKeepsItsOrderItsEscapesAndNotTheDriveRoot) {
  MakeFolder("Q&A/Sub");
  Start("<configuration/>");
  // The drive root is included here but must be absent from the expected text, where the volume
  // element carries no state.
  configuration.IncludeFolder(L"C:\\");
  configuration.IncludeFolder(L"C:\\Q&A");
  configuration.ExcludeFolder(L"C:\\Q&A\\Sub");
  // Filters are written in the order given, while the excluded files come out sorted: z.txt is set
  // first and a.txt is written first.
  configuration.SetFilters({L"*.tmp", L"a&b<c"});
  configuration.SetExcludedFiles({L"C:\\Q&A\\z.txt", L"C:\\Q&A\\a.txt"});
  std::vector<BackupSet> sets;
  configuration.GetBackupSets(sets);
  for (auto& set : sets) set.selected = set.id != L"all";
  configuration.SetBackupSets(sets);
  // The record's order differs from that of the attributes: 100 is the total quota, 20 stored and
  // 30 total for this computer, 40 stored and 50 total for the others. Distinct numbers make a
  // swapped pair visible.
  configuration.SetQuota({100, 20, 30, 40, 50});
  configuration.SetFolderStorage({{7, 3, L"C:\\Q&A"}});
  Tick();
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
      "<configuration><folder-config><volume name=\"C:\\\"><folder name=\"Q&amp;A\" state=\"1\">"
      "<folder name=\"Sub\" state=\"2\"></folder>\r\n</folder>\r\n</volume>\r\n</folder-config>\r\n"
      "<BackupSets><BackupSet>documents</BackupSet>\r\n<BackupSet>photosimages</BackupSet>\r\n</BackupSets>\r\n"
      "<filters><filter mask=\"*.tmp\"></filter>\r\n<filter mask=\"a&amp;b&lt;c\"></filter>\r\n</filters>\r\n"
      "<file-exclusions><file>C:\\Q&amp;A\\a.txt</file>\r\n<file>C:\\Q&amp;A\\z.txt</file>\r\n</file-exclusions>\r\n"
      "<cache><quota total-quota=\"100\" total-this-computer=\"30\" stored-this-computer=\"20\" "
      "total-other-computers=\"50\" stored-other-computers=\"40\"></quota>\r\n"
      "<storageRecords><storageRecord bytesTotal=\"7\" bytesStored=\"3\" folderPath=\"C:\\Q&amp;A\"></storageRecord>\r\n"
      "</storageRecords>\r\n</cache>\r\n</configuration>\r\n";
  EXPECT_EQ(FileBytes(), expected);
  // Needs xmllint on the machine. It exits with 0 for well-formed XML, and the single quotes keep
  // the shell from splitting the path.
  EXPECT_EQ(std::system(("xmllint --noout '" + PosixOf(path) + "'").c_str()), 0);

  // Read back by a fresh instance and written again: the same bytes.
  std::ofstream(PosixOf(path) + ".keep", std::ios::binary) << expected;
  CTarvoBackupConfiguration again;
  ASSERT_TRUE(again.Initialize(path));
  again.SetFilters({L"*.tmp", L"a&b<c"});
  again.OnMaintenanceTimer(L"backup-config");
  EXPECT_EQ(FileBytes(), expected);
  // Closes the round trip: the numbers come back from the file into the same fields they were set
  // in.
  QuotaRecord quota;
  EXPECT_TRUE(again.GetQuota(quota));
  EXPECT_EQ(quota, (QuotaRecord{100, 20, 30, 40, 50}));
}

TEST_F(BackupConfigurationTest, AMissingSectionTakesItsDefaultAndTheNextTickSaves) {
  // Only the filters section is complete. The storage record has a bytesTotal that is no number
  // and lacks bytesStored, and both must read as 0 while the folder path is kept.
  Start("<configuration><filters><filter mask='*.tmp'/></filters>"
        "<cache><storageRecords><storageRecord bytesTotal='x' folderPath='C:\\F'/></storageRecords></cache></configuration>");
  CountingListener listener;
  configuration.AddChangeListener(&listener);
  // Added twice on purpose: the listener must still be called once per kind, giving {0, 1} and not
  // four entries.
  configuration.AddChangeListener(&listener);
  Tick();
  EXPECT_EQ(listener.kinds, (std::vector<int>{0, 1}));
  std::string bytes = FileBytes();
  EXPECT_NE(bytes.find("<folder-config></folder-config>"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("<BackupSets></BackupSets>"), std::string::npos) << "the default 'all' is only a flag";
  EXPECT_NE(bytes.find("<filter mask=\"*.tmp\">"), std::string::npos);
  EXPECT_NE(bytes.find("<quota total-quota=\"0\""), std::string::npos) << "a cache without quota reads as zeros";
  EXPECT_NE(bytes.find("bytesTotal=\"0\" bytesStored=\"0\" folderPath=\"C:\\F\""), std::string::npos);
  Tick();
  EXPECT_EQ(listener.kinds.size(), 2u) << "nothing changed since";
  configuration.RemoveChangeListener(&listener);
}

// A damaged file never takes the last good copy with it: the load falls back to the ".backup", the
// damaged file is kept aside under its own name (said once in the log), and the saves of the start
// that follow keep the selection.
TEST_F(BackupConfigurationTest, ADamagedFileIsKeptAsideAndTheBackupKeepsTheSelection) {
  const std::string folder = PosixOf(path.substr(0, path.rfind(L'\\')));
  for (bool withBackup : {true, false}) {
    SCOPED_TRACE(withBackup ? "with a good backup" : "without a backup");
    // Empties the folder between the rounds, or the damaged copy and the backup of the first round
    // would be found in the second.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove(entry.path());
    if (withBackup) std::ofstream(PosixOf(path) + ".backup", std::ios::binary) << kDocsConfiguration;
    // Breaks off in the middle of a tag, so the text cannot be parsed. The same bytes must turn up
    // in the copy set aside.
    std::ofstream(PosixOf(path), std::ios::binary) << "<configuration><folder-config><volume name='C:\\'><fol";
    {
      CTarvoBackupConfiguration loaded;
      EXPECT_EQ(loaded.Initialize(path), withBackup);
      // Two ticks, to show that later saves do not set the file aside again.
      loaded.OnMaintenanceTimer(L"backup-config");
      loaded.OnMaintenanceTimer(L"backup-config");
      // The *.tmp filter exists only in the backup, so the file is refused when the backup was
      // loaded and accepted when the start was empty.
      EXPECT_EQ(loaded.IsFileAccepted(L"C:\\Docs\\a.tmp", true, false), !withBackup);
    }  // its destructor saves once more
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (name.find(".damaged-") != std::string::npos) aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream in(folder + "/" + aside[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<configuration><folder-config><volume name='C:\\'><fol");
    // The log covers the whole test, so the count is 1 after the first round and 2 after the
    // second.
    auto texts = LogTexts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("is damaged, kept as ") != std::string::npos; }),
              withBackup ? 1 : 2)
        << "once per start";
    const std::string bytes = FileBytes();
    EXPECT_EQ(bytes.find("<filter mask=\"*.tmp\">") != std::string::npos, withBackup) << bytes;
  }
}

TEST_F(BackupConfigurationTest, AFailedWriteIsReportedAndRetriedAtTheNextTick) {
  Start("<configuration/>");
  // The save writes to the path plus ".tmp", so a folder of that name makes it fail without
  // touching the real file.
  std::filesystem::create_directories(PosixOf(path) + ".tmp");  // the secure stream cannot open its file
  Tick();
  EXPECT_TRUE(LoggedText("write backup config failed: " + _W2S(path)));
  std::filesystem::remove(PosixOf(path) + ".tmp");
  EXPECT_EQ(FileBytes(), "<configuration/>") << "the previous file stays";
  // No further edit is made before this tick, so the write proves that the failed save stayed due.
  Tick();
  EXPECT_NE(FileBytes().find("<folder-config></folder-config>"), std::string::npos);
}

TEST_F(BackupConfigurationTest, StorageRequestsAreSentOnlyOnlineWithTheInterfaceShowingAndOnceAtATime) {
  RecordingOutlet outlet;
  Start("<configuration/>");
  // The forced form, with true, does without the online state and the showing interface, but not
  // without the service engine.
  EXPECT_FALSE(configuration.RequestStorageInfo(true)) << "no service engine in the process";
  EXPECT_TRUE(outlet.Take().empty());

  ServiceBoard service;
  const std::vector<int> both{cl_req_quota, cl_req_folder_storage};
  EXPECT_TRUE(configuration.RequestStorageInfo(true));
  EXPECT_EQ(outlet.Take(), both);
  // The unforced request returns false while offline and also drops the pending marks left by the
  // forced one. That is why both messages go out again once the engine is online.
  EXPECT_FALSE(configuration.RequestStorageInfo(false)) << "offline";
  EXPECT_TRUE(outlet.Take().empty());

  SetEvent(m_clientSettings->GetOnlineEvent());
  service.board.SetShowingUi(true);
  ASSERT_TRUE(service.Sync());
  EXPECT_TRUE(configuration.RequestStorageInfo(false));
  EXPECT_EQ(outlet.Take(), both) << "the offline request cleared both pending requests";
  // True here means that the request is taken care of, although nothing new is sent.
  EXPECT_TRUE(configuration.RequestStorageInfo(false));
  EXPECT_TRUE(outlet.Take().empty()) << "both still pending";
  // The arrival of a quota, even an empty one, clears the pending mark of the quota request alone,
  // so only that one is sent again.
  configuration.SetQuota({});
  configuration.RequestStorageInfoIfNeeded();
  EXPECT_EQ(outlet.Take(), std::vector<int>{cl_req_quota});

  service.board.SetShowingUi(false);
  ASSERT_TRUE(service.Sync());
  EXPECT_FALSE(configuration.RequestStorageInfo(false));
  SetEvent(nullptr);
  service.board.SetShowingUi(true);
  ASSERT_TRUE(service.Sync());
  EXPECT_TRUE(configuration.RequestStorageInfo(false));
  EXPECT_EQ(outlet.Take(), both) << "the hidden interface cleared them too";
  // With the marks cleared, the switch to fast refresh has something to send and does so at once.
  configuration.ClearPendingStorageRequests();
  configuration.SetStorageRefreshFast(true);
  EXPECT_EQ(outlet.Take(), both);
  configuration.SetStorageRefreshFast(true);
  EXPECT_TRUE(outlet.Take().empty()) << "already fast";
}

TEST_F(BackupConfigurationTest, TheFirstOnlineTickAsksAtOnceAndThenOncePerPeriod) {
  RecordingOutlet outlet;
  ServiceBoard service;
  Start("<configuration/>");
  const std::vector<int> both{cl_req_quota, cl_req_folder_storage};
  SetEvent(m_clientSettings->GetOnlineEvent());
  service.board.SetShowingUi(true);
  service.board.SetOnlineStatus(CON_ONLINE);
  ASSERT_TRUE(service.Sync());
  Tick();
  EXPECT_EQ(outlet.Take(), both);
  // Without this, the empty result of the next tick could come from requests still pending instead
  // of the refresh period.
  configuration.ClearPendingStorageRequests();
  Tick();
  EXPECT_TRUE(outlet.Take().empty()) << "the refresh period has not passed";

  ResetEvent(m_clientSettings->GetOnlineEvent());
  service.board.SetOnlineStatus(CON_DISCONNECTED);
  ASSERT_TRUE(service.Sync());
  // This tick meets the offline state and sends nothing. The next online one then asks without
  // waiting for the rest of the period.
  Tick();
  EXPECT_TRUE(outlet.Take().empty());
  SetEvent(m_clientSettings->GetOnlineEvent());
  service.board.SetOnlineStatus(CON_ONLINE);
  ASSERT_TRUE(service.Sync());
  Tick();
  EXPECT_EQ(outlet.Take(), both) << "back online: at once";
}

TEST_F(BackupConfigurationTest, NewStorageFiguresArePublishedAndNotifiedOnce) {
  ServiceBoard service;
  Start("<configuration/>");
  configuration.AttachScoreboard(&service.board);
  // All zeros equal the starting figures, so this call publishes nothing. The 5 and the first
  // storage list make the two expected reports, and the same records in another order count as
  // unchanged.
  configuration.SetQuota({0, 0, 0, 0, 0});
  configuration.SetQuota({5, 0, 0, 0, 0});
  configuration.SetFolderStorage({{1, 1, L"C:\\A"}, {2, 2, L"C:\\B"}});
  configuration.SetFolderStorage({{2, 2, L"C:\\B"}, {1, 1, L"C:\\A"}});
  ASSERT_TRUE(service.Sync());
  std::vector<std::wstring> names = service.peer.NotificationNames();
  int reports = 0;
  for (const auto& name : names) reports += name == CScoreboardBackupConfigReport::kName;
  EXPECT_EQ(reports, 2) << "unchanged figures are not published again";
  std::vector<std::wstring> local;
  for (const auto& envelope : service.recorder.Notifications()) local.push_back(envelope.GetName());
  EXPECT_EQ(local, (std::vector<std::wstring>{L"notify.quota.changed", L"notify.storagerec.changed"}));
  // The board lives in this test's body and the configuration in the fixture, so the link must be
  // cut before the board is destroyed.
  configuration.DetachScoreboard();
}

TEST_F(BackupConfigurationTest, APeerReportReplacesTheContentOfTheOtherEngine) {
  MakeFolder("Docs");
  ServiceBoard service;
  CTarvoScoreboard clientBoard("client");
  tarvo::test::ScoreRecorder clientRecorder;
  clientBoard.Subscribe(&clientRecorder);
  clientBoard.Start();
  service.peer.other = &clientBoard;  // the pipe between the two engines
  Start(kDocsConfiguration);
  configuration.AttachScoreboard(&service.board);
  CTarvoBackupConfiguration client;
  // Without a path the instance works in memory and takes its content from the other engine.
  client.Initialize();
  client.AttachScoreboard(&clientBoard);
  // Present on the client alone, so the report must replace the list and not merge into it.
  client.AddExcludedFiles({L"C:\\Old\\gone.txt"});
  CountingListener listener;
  client.AddChangeListener(&listener);

  configuration.PublishReport();
  // The order follows the report: it leaves the service board through the peer first and is then
  // handled on the client board.
  ASSERT_TRUE(service.Sync());
  ASSERT_TRUE(clientRecorder.Sync(clientBoard));
  std::list<std::wstring> excluded;
  client.GetExcludedFiles(excluded);
  EXPECT_EQ(excluded, std::list<std::wstring>{L"C:\\Docs\\secret.txt"}) << "a file no longer listed is gone";
  IncludedFolderMap folders;
  client.GetIncludedFolders(folders);
  EXPECT_EQ(folders, (IncludedFolderMap{{L"Docs", L"C:\\Docs"}}));
  std::list<std::wstring> filters;
  client.GetFilters(filters);
  EXPECT_EQ(filters, (std::list<std::wstring>{L"*.tmp", L"C:\\Skip\\*"}));
  client.OnMaintenanceTimer(L"backup-config");
  EXPECT_EQ(listener.kinds, (std::vector<int>{0, 1}));
  EXPECT_EQ(client.GetFilePath(), L"") << "a client instance has no file";

  // The links are taken down before their targets go. The peer's pointer is cleared before the
  // client board stops, so nothing is passed on to a stopped board.
  client.RemoveChangeListener(&listener);
  client.DetachScoreboard();
  configuration.DetachScoreboard();
  clientBoard.Unsubscribe(&clientRecorder);
  service.peer.other = nullptr;
  clientBoard.Stop();
}

TEST_F(BackupConfigurationTest, CopiesRunBothWaysAtOnceWithoutDeadlock) {
  MakeFolder("A");
  Start("<configuration/>");
  configuration.IncludeFolder(L"C:\\A");
  CTarvoBackupConfiguration copy;
  configuration.CopyTo(copy);
  IncludedFolderMap folders;
  copy.GetIncludedFolders(folders);
  EXPECT_EQ(folders, (IncludedFolderMap{{L"A", L"C:\\A"}}));
  CountingListener listener;
  copy.AddChangeListener(&listener);
  // The copy marks as changed what really differed, so the tick reports the folders and no second
  // kind.
  copy.OnMaintenanceTimer(L"backup-config");
  EXPECT_EQ(listener.kinds, (std::vector<int>{0})) << "only the folders differed";

  // The two loops copy in opposite directions. If each call locked its own object and then the
  // other, the threads could hold one lock apiece and wait for ever, so a fault shows as a hanging
  // test.
  std::thread forth([&] {
    for (int i = 0; i < 200; ++i) configuration.CopyTo(copy);
  });
  for (int i = 0; i < 200; ++i) copy.CopyTo(configuration);
  // The thread uses the local copy by reference and must end before it is destroyed.
  forth.join();
  copy.RemoveChangeListener(&listener);
}

}  // namespace
