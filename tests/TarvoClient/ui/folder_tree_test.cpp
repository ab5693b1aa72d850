// The folder tree on a real folder tree in the sandbox's C:: check states and their propagation,
// duplicates of special folders, the writing of the selection, the size counts (against du -b) with
// their messages, and the roots with the drive list and filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "SmbTestServer.h"
#include "UiTestSupport.h"
#include "WaitUntil.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/FeatureManager.h"
#include "platform_settings.h"
#include "ui/SFileTreeCtrl.h"
#include "ui/ShellRoots.h"
#include "ui/TarvoDialog.h"
#include "win_treeview.h"
#include "win_message.h"

namespace {

using tarvo::test::UiTest;

// The shell as the tests want it: drive C: and the special folders in the sandbox's profile.
class FakeShell : public IShellRoots {
 public:
  // The name ends in a blank, as the drive list gives it for a drive without a label, so the view
  // test must look the row up as "(C:) " with that blank.
  std::vector<ShellRootItem> EnumerateDrives() override { return {{L"(C:) ", L"C:\\", -1}}; }
  // An id missing from the map succeeds just for the computer and network roots, with the item
  // left as it came. Any other missing id fails, which is how the Music folder is absent from the
  // tree.
  bool GetSpecialFolder(int csidl, ShellRootItem& item) override {
    auto found = folders.find(csidl);
    if (found == folders.end()) return csidl == kCsidlDrives || csidl == kCsidlNetwork;
    item = found->second;
    return true;
  }
  // The paths lie on C:, so each of these folders can appear twice in the tree: once as a special
  // folder and once as a plain folder below the drive. The tests on duplicates depend on this
  // overlap.
  std::map<int, ShellRootItem> folders = {
      {kCsidlDesktop, {L"Desktop", L"C:\\Users\\u\\Desktop", -1}},
      {kCsidlPersonal, {L"Documents", L"C:\\Users\\u\\Documents", -1}},
      {kCsidlMyPictures, {L"Pictures", L"C:\\Users\\u\\Pictures", -1}},
  };
};

class FolderTreeTest : public UiTest {
 protected:
  // Prepares the feature manager, the folders on disk and the fake shell, but does not fill the
  // tree. A test can therefore still change the configuration or the disk before it calls Start().
  void SetUp() override {
    UiTest::SetUp();
    m_features = std::make_unique<CFeatureManager>(nullptr);
    SetFeatureManager(m_features.get());
    for (const char* folder : {"Data/A/A1", "Data/A/A2", "Data/B", "Users/u/Desktop/Dk1", "Users/u/Documents/D1",
                               "Users/u/Pictures"}) {
      std::filesystem::create_directories(Posix(folder));
    }
    tree.SetShellRootsForTests(&shell);
  }
  // Undoes SetUp in reverse: the tree stops while the feature manager is still registered, and the
  // global pointer is cleared before the object behind it is freed.
  void TearDown() override {
    tree.Shutdown();
    SetFeatureManager(nullptr);
    m_features.reset();
    UiTest::TearDown();
  }
  // Creates missing parent folders and writes exactly the given number of bytes. The stream is a
  // temporary, so the file is closed by the end of the statement and a count started afterwards
  // sees its full size.
  void WriteBytes(const std::string& relative, size_t size) {
    std::filesystem::create_directories(std::filesystem::path(Posix(relative)).parent_path());
    std::ofstream(Posix(relative), std::ios::binary) << std::string(size, 'x');
  }
  // Init takes the configuration and the parent window as they are now, so both must be set up
  // before this call.
  void Start() {
    tree.Init(&configuration, parent);
    tree.PopulateTree();
  }
  // Paths are written with a trailing backslash. One path can have several nodes, for instance a
  // special folder and the same folder below C:, and index picks among them; null means there are
  // not that many.
  FolderTreeNode* Node(const std::wstring& path, size_t index = 0) {
    auto nodes = tree.NodesForPath(path);
    return index < nodes.size() ? nodes[index] : nullptr;
  }
  FolderTreeNode* DriveC() { return tree.FindChildByPath(L"C:\\", nullptr); }
  int State(FolderTreeNode* node) { return tree.GetNodeState(node); }
  // Image numbers the tests rely on: 0 draws nothing, 2 is an unchecked folder, 3 a partly checked
  // folder and 6 a partly checked drive.
  int Image(FolderTreeNode* node) { return node->item->stateImage; }
  // Calls the tree's click handler directly with the part that was hit, so no view or visible
  // window is needed. Each click toggles, so the result depends on the state before it.
  void Click(FolderTreeNode* node) { tree.OnItemClick(node->item, CSFileTreeCtrl::HitStateIcon); }
  void OpenButton(FolderTreeNode* node) { tree.OnItemClick(node->item, CSFileTreeCtrl::HitButton); }
  // The special folder node of that name under the user's files.
  FolderTreeNode* Special(const std::wstring& name) {
    // Walks the direct children of the user's files root and compares display names, not paths;
    // null means the shell did not supply that folder.
    for (FolderTreeNode* child = tree.GetMyFilesRoot()->firstChild; child; child = child->nextSibling) {
      if (child->name == name) return child;
    }
    return nullptr;
  }

  // The tree keeps working with the shell and the configuration after Start(). Both are declared
  // before it, so they are destroyed after it.
  FakeShell shell;
  CTarvoBackupConfiguration configuration;
  CSFileTreeCtrl tree;
  // Stays null in the plain tree tests. The size tests create a window here in their SetUp, before
  // Start() hands it to Init.
  HWND parent = nullptr;
  std::unique_ptr<CFeatureManager> m_features;
};

TEST_F(FolderTreeTest, CheckingSelectsTheSubtreeAndMarksAncestorsUncheckingReverses) {
  Start();
  // One press on the drive's button is enough for the lookup of A, two levels down, to succeed.
  OpenButton(DriveC());
  FolderTreeNode* a = Node(L"C:\\Data\\A\\");
  ASSERT_NE(a, nullptr);
  Click(a);
  EXPECT_EQ(State(a), Selected);
  EXPECT_EQ(State(Node(L"C:\\Data\\A\\A1\\")), Selected);
  EXPECT_EQ(State(Node(L"C:\\Data\\A\\A2\\")), Selected);
  EXPECT_EQ(State(Node(L"C:\\Data\\B\\")), NotSelected);
  EXPECT_EQ(Image(Node(L"C:\\Data\\")), 3) << "a folder shows the boxed partial mark";
  EXPECT_EQ(Image(DriveC()), 6) << "a drive shows the bare partial mark";
  EXPECT_EQ(State(tree.GetComputerRoot()), PartlySelected);

  // A checked folder may hold an unchecked one; the checked ancestor stays checked.
  Click(Node(L"C:\\Data\\A\\A1\\"));
  EXPECT_EQ(State(a), Selected);
  EXPECT_EQ(State(Node(L"C:\\Data\\A\\A1\\")), NotSelected);

  // A is still checked although A1 no longer is, so this click unchecks A. Data and C: then hold
  // nothing checked and lose their partial marks.
  Click(a);
  EXPECT_EQ(State(a), NotSelected);
  EXPECT_EQ(State(Node(L"C:\\Data\\A\\A2\\")), NotSelected);
  EXPECT_EQ(Image(Node(L"C:\\Data\\")), 2);
  EXPECT_EQ(Image(DriveC()), 0) << "nothing is drawn for an unselected drive";
  EXPECT_EQ(State(tree.GetComputerRoot()), NotSelected);

  // Drives and roots ignore clicks on their state image.
  Click(DriveC());
  Click(tree.GetComputerRoot());
  Click(tree.GetMyFilesRoot());
  EXPECT_EQ(State(DriveC()), NotSelected);
  EXPECT_EQ(State(tree.GetMyFilesRoot()), NotSelected);
  // Had the click on the drive been passed down to its folders, Data would be checked here.
  EXPECT_EQ(State(Node(L"C:\\Data\\")), NotSelected);
}

TEST_F(FolderTreeTest, DuplicatesStayInStepAndTheProfileFolderChecksTheDesktopItemOnly) {
  Start();
  ASSERT_NE(Special(L"Documents"), nullptr);
  ASSERT_EQ(Special(L"Music"), nullptr) << "a folder the shell cannot resolve is left out";
  // The special folders are opened first so that their children, Dk1 and D1, exist as nodes; the
  // state checks further down read them through firstChild.
  OpenButton(Special(L"Desktop"));
  OpenButton(Special(L"Documents"));
  OpenButton(DriveC());
  tree.OnItemExpanded(DriveC()->item, true);  // lists Users\u below C:

  FolderTreeNode* documentsUnderC = nullptr;
  // NodesForPath also returns the special folder's node for this path, so the kind tells the plain
  // folder below C: apart from it.
  for (FolderTreeNode* node : tree.NodesForPath(L"C:\\Users\\u\\Documents\\")) {
    if (node->kind == Folder) documentsUnderC = node;
  }
  FolderTreeNode* profile = nullptr;
  for (FolderTreeNode* node : tree.NodesForPath(L"C:\\Users\\u\\")) {
    if (node->kind == Folder) profile = node;
  }
  ASSERT_NE(profile, nullptr);
  // Lists the folders inside the profile. The Documents node below it is looked up again
  // afterwards, because it may not have existed until now.
  tree.PopulateSubtree(profile);
  for (FolderTreeNode* node : tree.NodesForPath(L"C:\\Users\\u\\Documents\\")) {
    if (node->kind == Folder) documentsUnderC = node;
  }
  ASSERT_NE(documentsUnderC, nullptr);

  Click(documentsUnderC);
  EXPECT_EQ(State(Special(L"Documents")), Selected);
  EXPECT_EQ(State(Special(L"Documents")->firstChild), Selected) << "the special folder's D1";
  Click(Special(L"Documents"));
  EXPECT_EQ(State(documentsUnderC), NotSelected) << "and the other way round";
  EXPECT_EQ(State(documentsUnderC->firstChild), NotSelected);

  // Documents was unchecked just before, so the profile's click has to check it again through its
  // duplicate. Desktop differs: its own item is checked, but the Dk1 listed below it is not.
  Click(profile);
  EXPECT_EQ(State(Special(L"Documents")), Selected);
  EXPECT_EQ(State(Special(L"Pictures")), Selected);
  EXPECT_EQ(State(Special(L"Desktop")), Selected) << "the Desktop item";
  ASSERT_NE(Special(L"Desktop")->firstChild, nullptr);
  EXPECT_EQ(State(Special(L"Desktop")->firstChild), NotSelected) << "but not the Desktop's listed folders";
}

TEST_F(FolderTreeTest, LoadingShowsIncludedFoldersAndInheritsStates) {
  // The entries are made before Start(), because populating the tree reads them. A1 lies three
  // levels below the drive and must appear without a button being pressed.
  configuration.IncludeFolder(L"C:\\Data\\A\\A1\\");
  configuration.IncludeFolder(L"C:\\Users\\u\\Documents\\");
  configuration.ExcludeFolder(L"C:\\Users\\u\\Documents\\D1\\");
  Start();
  FolderTreeNode* a1 = Node(L"C:\\Data\\A\\A1\\");
  ASSERT_NE(a1, nullptr) << "the configured folder is listed at start";
  EXPECT_EQ(State(a1), Selected);
  EXPECT_EQ(Image(Node(L"C:\\Data\\A\\")), 3);
  EXPECT_EQ(Image(Node(L"C:\\Data\\")), 3);
  EXPECT_EQ(Image(DriveC()), 6);
  EXPECT_EQ(State(Special(L"Documents")), Selected);
  // D1 is examined after its parent is opened: it must take its state from its own exclusion, not
  // from the checked Documents above it.
  OpenButton(Special(L"Documents"));
  EXPECT_EQ(State(Special(L"Documents")->firstChild), NotSelected) << "below an excluded entry";
  tree.Shutdown();
}

// Each case builds its own configuration and tree, clicks some folders, applies, and compares the
// traced operations. The comparison is of ordered lists, so a release must come before the include
// or exclude that follows it.
TEST_F(FolderTreeTest, ApplyChangesWritesOnlyWhatChanged) {
  using Calls = std::vector<std::pair<std::wstring, std::wstring>>;
  // The clicks toggle, so whether one checks or unchecks a folder follows from the entries: a
  // click on a folder that is included, by itself or through a parent, unchecks it.
  struct Case {
    const char* what;
    std::vector<std::pair<std::wstring, int>> entries;  // path, 0 include / 1 exclude
    std::vector<std::wstring> clicks;
    Calls expected;
  };
  // Example, the second case: Data and A both have an inclusion and A is unchecked. A's own entry
  // is released, but Data would still cover A, so Data is included and A excluded. In the third
  // case nothing covers A, and the release alone is enough.
  const std::vector<Case> cases = {
      {"nothing changed: an exclusion inside an inclusion is written again",
       {{L"C:\\Data\\", 0}, {L"C:\\Data\\B\\", 1}},
       {},
       {{L"exclude", L"C:\\Data\\B\\"}}},
      {"unchecking an own entry inside an included parent",
       {{L"C:\\Data\\", 0}, {L"C:\\Data\\A\\", 0}},
       {L"C:\\Data\\A\\"},
       {{L"release", L"C:\\Data\\A\\"}, {L"include", L"C:\\Data\\"}, {L"exclude", L"C:\\Data\\A\\"}}},
      {"unchecking an entry nothing covers", {{L"C:\\Data\\A\\", 0}}, {L"C:\\Data\\A\\"},
       {{L"release", L"C:\\Data\\A\\"}}},
      {"checking an excluded folder inside an included parent",
       {{L"C:\\Data\\", 0}, {L"C:\\Data\\B\\", 1}},
       {L"C:\\Data\\B\\"},
       {{L"release", L"C:\\Data\\B\\"}, {L"include", L"C:\\Data\\"}}},
      {"checking a new folder", {}, {L"C:\\Data\\B\\"}, {{L"include", L"C:\\Data\\B\\"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTarvoBackupConfiguration config;
    for (const auto& [path, kind] : c.entries) {
      if (kind == 0) config.IncludeFolder(path);
      else config.ExcludeFolder(path);
    }
    CSFileTreeCtrl folders;
    folders.SetShellRootsForTests(&shell);
    Calls calls;
    // The trace is installed before Init, so an operation made while the tree loads would be
    // recorded too and would show up as an extra entry in the comparison.
    folders.SetSelectionTraceForTests(
        [&calls](const std::wstring& operation, const std::wstring& path) { calls.emplace_back(operation, path); });
    folders.Init(&config, nullptr);
    folders.PopulateTree();
    FolderTreeNode* drive = folders.FindChildByPath(L"C:\\", nullptr);
    // Lists the drive's folders, so that the clicked paths have nodes. None of them is a special
    // folder, so the first node found for a path is the right one.
    folders.OnItemClick(drive->item, CSFileTreeCtrl::HitButton);
    for (const std::wstring& path : c.clicks) {
      auto nodes = folders.NodesForPath(path);
      ASSERT_FALSE(nodes.empty());
      folders.OnItemClick(nodes.front()->item, CSFileTreeCtrl::HitStateIcon);
    }
    folders.ApplyAll();
    EXPECT_EQ(calls, c.expected);
    // The list of calls is declared after the tree and is therefore destroyed before it. The tree
    // is shut down while the trace still has something to write to.
    folders.Shutdown();
  }
}

// Counts with a parent window that collects the tree's messages.
class FolderSizeTest : public FolderTreeTest {
 protected:
  void SetUp() override {
    FolderTreeTest::SetUp();
    // A zero-sized window that is never shown is enough, since it serves just as the target of the
    // messages the counting threads post.
    parent = CreateWindowExW(0, L"static", L"folder-tree-parent", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
  }
  // The tree is shut down before the window goes, so no running count is left to post to a
  // destroyed window. The base class shuts the tree down again, which does nothing the second
  // time.
  void TearDown() override {
    tree.Shutdown();
    DestroyWindow(parent);
    FolderTreeTest::TearDown();
  }
  // Hands the queued messages to the tree (as the dialog does) until the count of 1226 reaches the
  // number; false after 20 s.
  bool PumpUntilCompleted(int completed) {
    // The counters are not reset between calls, so the number is a total for the whole test: a
    // test that has waited for 1 waits for 2 after the next click. The queue is emptied before
    // each check, so the total may also go past the number.
    return tarvo::test::WaitUntil([&] {
      MSG msg{};
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ++seen[msg.message];
        tree.OnParentMessage(msg.message, msg.wParam, msg.lParam);
      }
      return seen[kSizeCountCompleted] >= completed;
    }, std::chrono::seconds(20), std::to_string(completed) + " completed size counts");
  }
  // Counts the messages without handing them to the tree, so it can be used after Shutdown, when
  // the nodes are already freed.
  void Drain() {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ++seen[msg.message];
  }
  // du -b over the files the count accepts: not hidden (no component begins with "."), not "*.tmp",
  // not in the excluded folder.
  uint64_t DuBytes(const std::string& folder, const std::string& excluded) {
    std::string command = "find '" + Posix(folder) + "' -type f ! -path '*/.*' ! -name '*.tmp' ! -path '" +
                          Posix(excluded) + "/*' -exec du -bc {} + | awk '$2==\"total\"{s+=$1} END{print s+0}'";
    FILE* pipe = popen(command.c_str(), "r");
    unsigned long long bytes = 0;
    if (pipe) {
      // A failed command gives 0 instead of an error, so a caller should also check that the
      // expected size is plausible, as the first size test does.
      if (fscanf(pipe, "%llu", &bytes) != 1) bytes = 0;
      pclose(pipe);
    }
    return bytes;
  }
  // Messages by number, counted over the whole test by both the pump and Drain().
  std::map<UINT, int> seen;
};

TEST_F(FolderSizeTest, CountEqualsTheAcceptedBytesOfTheTreeAndReachesAncestors) {
  // With the 10 added, the files hold 10, 11, 4105, 4107, 65546 and 123467 bytes in the order
  // listed. The last one is in the excluded folder, which leaves 73779 bytes to be counted.
  size_t sizes[] = {0, 1, 4095, 4097, 65536, 123457};
  int i = 0;
  for (const char* file : {"Data/a.bin", "Data/A/b.txt", "Data/A/A1/c.doc", "Data/B/d.jpg", "Data/B/deep/er/e.x",
                           "Data/Ex/f.bin"}) {
    WriteBytes(file, sizes[i++ % 6] + 10);
  }
  // These four must add nothing: a hidden file, a file in a hidden folder, a file matching the
  // filter, and a file in a subfolder of the excluded folder.
  WriteBytes("Data/.hidden", 5000);
  WriteBytes("Data/.hd/g.bin", 7000);
  WriteBytes("Data/A/skip.tmp", 9000);
  WriteBytes("Data/Ex/sub/h.bin", 3000);
  configuration.SetFilters({L"*.tmp"});
  configuration.IncludeFolder(L"C:\\Data\\");
  configuration.ExcludeFolder(L"C:\\Data\\Ex\\");
  Start();
  // No folder has been clicked: loading a configuration with an included folder starts its count
  // by itself.
  ASSERT_TRUE(PumpUntilCompleted(1));
  uint64_t expected = DuBytes("Data", "Data/Ex");
  // Guards the reference value itself. A failed du gives 0, and without the 65546-byte file deep
  // below B the sum would be just 8233.
  ASSERT_GT(expected, 70000u);
  FolderTreeNode* data = Node(L"C:\\Data\\");
  EXPECT_EQ(data->size, expected);
  EXPECT_EQ(tree.GetTotalSelectedSize(), expected);
  EXPECT_EQ(DriveC()->size, expected) << "the change reaches the ancestors";
  EXPECT_EQ(tree.GetItemText(data->item), CSTreeCtrlNew::FormatNameWithSize(L"Data", expected));
  EXPECT_EQ(seen[kSizeCountStarted], 1);

  // Unchecking: the new count is 0 and the total and ancestors drop by the folder's size.
  Click(data);
  ASSERT_TRUE(PumpUntilCompleted(2));
  EXPECT_EQ(data->size, 0u);
  EXPECT_EQ(tree.GetTotalSelectedSize(), 0u);
  EXPECT_EQ(DriveC()->size, 0u);
  EXPECT_EQ(tree.GetItemText(data->item), L"Data") << "no size on an unchecked folder";

  // A checked subfolder counts its own files only; the unlisted excluded folder counts nothing.
  Click(Node(L"C:\\Data\\B\\"));
  ASSERT_TRUE(PumpUntilCompleted(3));
  // The folder "none" does not exist, so nothing is left out. The expected size is 4107 + 65546 =
  // 69653 bytes.
  EXPECT_EQ(Node(L"C:\\Data\\B\\")->size, DuBytes("Data/B", "none"));
}

TEST_F(FolderSizeTest, EveryWorkerPostsStartAndEndAndTheLastReapPostsFinishedOnce) {
  WriteBytes("Data/A/x.bin", 100);
  WriteBytes("Data/B/y.bin", 200);
  Start();
  OpenButton(DriveC());
  Click(Node(L"C:\\Data\\A\\"));
  Click(Node(L"C:\\Data\\B\\"));
  ASSERT_TRUE(PumpUntilCompleted(2));
  EXPECT_EQ(seen[kSizeCountStarted], 2);
  EXPECT_EQ(tree.GetTotalSelectedSize(), 300u);
  // The handler is called directly instead of waiting for a real timer. The two calls together
  // must post the finished message once, not once per call.
  tree.OnTimer(CSFileTreeCtrl::kReapTimerId);
  tree.OnTimer(CSFileTreeCtrl::kReapTimerId);
  Drain();
  EXPECT_EQ(seen[kSizeCountsFinished], 1);
  EXPECT_EQ(tree.WorkerCount(), 0u);

  // An empty folder: 1225 and 1226, size 0, the total unchanged.
  Click(Node(L"C:\\Data\\A\\A1\\"));
  ASSERT_TRUE(PumpUntilCompleted(3));
  EXPECT_EQ(seen[kSizeCountStarted], 3);
  EXPECT_EQ(tree.GetTotalSelectedSize(), 300u) << "A1 lies inside the checked A: unchecking it counts 0 again";
}

// The kernel lists one entry per thread of the process in this folder, so the result includes
// threads that do not belong to the tree.
size_t ThreadCount() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST_F(FolderSizeTest, ShutdownStopsRunningCountsAndLeavesNoThread) {
  // Makes 1000 small files in 40 folders, so that the counts have enough to walk to be interrupted
  // by the shutdown.
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 25; ++f) WriteBytes("Data/A/d" + std::to_string(d) + "/f" + std::to_string(f), 10);
  }
  Start();
  OpenButton(DriveC());
  size_t before = ThreadCount();
  // The clicks check and uncheck A in turn, and each starts a worker without waiting for the one
  // before. The reap timer has not been run, so four workers are still held afterwards.
  for (int i = 0; i < 4; ++i) Click(Node(L"C:\\Data\\A\\"));
  EXPECT_EQ(tree.WorkerCount(), 4u);
  tree.Shutdown();
  EXPECT_EQ(tree.WorkerCount(), 0u);
  // Not an exact match, because other threads of the process may have ended in the meantime; what
  // matters is that none has been added.
  EXPECT_LE(ThreadCount(), before);
  EXPECT_EQ(tree.GetComputerRoot(), nullptr) << "every node is freed";
  tree.Shutdown();  // a second call does nothing
  Drain();
  // The two numbers are compared with each other, not with a fixed value: an interrupted count
  // must still post its end message, or a parent that pairs the two would wait forever.
  EXPECT_EQ(seen[kSizeCountStarted], seen[kSizeCountCompleted]) << "every started count ends with 1226";
}

class DriveListTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    m_features = std::make_unique<CFeatureManager>(nullptr);
    SetFeatureManager(m_features.get());
  }
  // The variables are removed first and the settings read again afterwards; in the other order the
  // mapped drives would remain in effect for the next test.
  void TearDown() override {
    for (const std::string& variable : m_mapped) unsetenv(variable.c_str());
    platform::ReloadSettings();
    SetFeatureManager(nullptr);
    UiTest::TearDown();
  }
  // Maps a drive letter to a sandbox folder through an environment variable. For 'E' and
  // ";type=fixed" the variable TARVO_DRIVE_E holds the path of drive-E followed by ";type=fixed".
  // The settings are reloaded each time, so the drive counts from the next query on.
  void MapDrive(char letter, const std::string& options) {
    std::string folder = std::string("drive-") + letter;
    std::filesystem::create_directories(Posix(folder + "/x"));
    std::string variable = std::string("TARVO_DRIVE_") + letter;
    setenv(variable.c_str(), (Posix(folder) + options).c_str(), 1);
    m_mapped.push_back(variable);
    platform::ReloadSettings();
  }
  std::unique_ptr<CFeatureManager> m_features;
  std::vector<std::string> m_mapped;
};

TEST_F(DriveListTest, LabelsAndEveryDriveOfAManyDriveMachine) {
  MapDrive('D', ";label=Data;type=fixed");
  MapDrive('E', ";type=fixed");
  CShellRoots roots;
  std::map<std::wstring, std::wstring> names;
  // Keyed by path, so the checks do not depend on the order of the drives. A drive that is not
  // listed reads as an empty name and fails the comparison.
  for (const ShellRootItem& item : roots.EnumerateDrives()) names[item.path] = item.displayName;
  EXPECT_EQ(names[L"D:\\"], L"(D:) Data");
  EXPECT_EQ(names[L"E:\\"], L"(E:) ") << "an unlabelled drive ends with the blank";

  for (char letter = 'F'; letter <= 'T'; ++letter) MapDrive(letter, ";type=fixed");
  std::vector<ShellRootItem> drives = roots.EnumerateDrives();
  std::vector<std::wstring> paths;
  for (const ShellRootItem& item : drives) paths.push_back(item.path);
  EXPECT_GE(paths.size(), 19u) << "C:, D: to T: all listed";
  EXPECT_NE(std::find(paths.begin(), paths.end(), L"T:\\"), paths.end());
}

TEST_F(DriveListTest, FeatureSwitchesFilterDriveKinds) {
  MapDrive('D', ";type=cdrom");
  MapDrive('E', ";type=removable");
  MapDrive('F', ";type=remote;unc=\\\\Srv\\Share");
  // A fixed drive on the USB bus falls under the same switch, 'x', as a removable one, although
  // its type is the same as that of H:.
  MapDrive('G', ";type=fixed;bus=usb");
  MapDrive('H', ";type=fixed");
  struct Case {
    wchar_t letter;
    const wchar_t* drive;
  };
  for (const Case& c : {Case{L'r', L"D:\\"}, Case{L'x', L"E:\\"}, Case{L'n', L"F:\\"}, Case{L'x', L"G:\\"}}) {
    SCOPED_TRACE(c.drive);
    m_features->SetFeature(c.letter, L'1');
    EXPECT_TRUE(IsAcceptableTreeDrive(c.drive));
    m_features->SetFeature(c.letter, L'0');
    EXPECT_FALSE(IsAcceptableTreeDrive(c.drive));
    // Switched on again so that the next drive is tested with the other kinds allowed, and a
    // refusal can come just from its own switch.
    m_features->SetFeature(c.letter, L'1');
  }
  for (wchar_t letter : {L'n', L'r', L'x'}) m_features->SetFeature(letter, L'0');
  EXPECT_TRUE(IsAcceptableTreeDrive(L"H:\\")) << "fixed drives always appear";
  EXPECT_TRUE(IsAcceptableTreeDrive(L"C:\\"));
}

// The network walk over a fake: two workgroups with a computer each, the second computer's shares.
class FakeNetwork : public INetworkResources {
 public:
  // Keyed by the container's remote name; the empty key holds the top level, which here is the
  // workgroups.
  std::map<std::wstring, std::vector<NetworkRecord>> children;
  // For each open handle, the container it lists and whether its entries have been given out
  // already.
  std::map<void*, std::pair<std::wstring, bool>> open;
  // Handles are numbered from 1, so a valid one is never null.
  int next = 1;
  DWORD OpenEnum(const NetworkRecord* container, void** handle) override {
    std::wstring key = container ? container->remoteName : L"";
    // This computer fails to open: an error is returned and no handle is set, so there is nothing
    // to close.
    if (key == L"\\\\BROKEN") return 53;
    *handle = reinterpret_cast<void*>(static_cast<intptr_t>(next++));
    open[*handle] = {key, false};
    return 0;
  }
  // The first call gives all the entries at once and later calls report the end, so a caller has
  // to keep asking until it gets that answer. A container without children gives an empty list,
  // not an error.
  DWORD EnumResource(void* handle, std::vector<NetworkRecord>& entries) override {
    auto& [key, done] = open[handle];
    if (done) return kErrorNoMoreItems;
    done = true;
    entries = children[key];
    return 0;
  }
  DWORD CloseEnum(void* handle) override {
    open.erase(handle);
    return 0;
  }
};

TEST_F(FolderTreeTest, NetworkComputersOfEveryWorkgroupAndTheirShares) {
  FakeNetwork network;
  network.children[L""] = {{L"", L"WG1", L"", L"", 1, kResourceUsageContainer},
                           {L"", L"WG2", L"", L"", 1, kResourceUsageContainer}};
  network.children[L"WG1"] = {{L"", L"\\\\ALPHA", L"", L"", kResourceDisplayTypeServer, kResourceUsageContainer},
                              {L"", L"\\\\BROKEN", L"", L"", kResourceDisplayTypeServer, kResourceUsageContainer}};
  network.children[L"WG2"] = {{L"", L"\\\\BETA", L"", L"", kResourceDisplayTypeServer, kResourceUsageContainer}};
  network.children[L"\\\\BETA"] = {{L"", L"\\\\BETA\\Public", L"", L"", kResourceDisplayTypeShare, 1}};
  tree.SetNetworkForTests(&network);
  Start();
  FolderTreeNode* root = tree.GetNetworkRoot();
  ASSERT_NE(root, nullptr) << "feature 'n' is on by default";
  OpenButton(root);
  std::vector<std::wstring> servers;
  for (FolderTreeNode* n = root->firstChild; n; n = n->nextSibling) servers.push_back(n->name);
  // BROKEN is listed although it cannot be opened, because its name comes from its workgroup, and
  // its failure does not stop the walk before WG2. The leading backslashes are dropped from the
  // names.
  EXPECT_EQ(servers, (std::vector<std::wstring>{L"BETA", L"BROKEN", L"ALPHA"}));  // newest first
  FolderTreeNode* beta = root->firstChild;
  OpenButton(beta);
  ASSERT_NE(beta->firstChild, nullptr);
  EXPECT_EQ(beta->firstChild->name, L"Public");
  // The path, unlike the name, keeps the server and gains a trailing backslash, the form that
  // folder paths have throughout the tree.
  EXPECT_EQ(beta->firstChild->path, L"\\\\BETA\\Public\\");
  EXPECT_EQ(beta->firstChild->kind, NetworkShare);
  OpenButton(root);  // opened once: the items exist
  size_t count = 0;
  for (FolderTreeNode* n = root->firstChild; n; n = n->nextSibling) ++count;
  EXPECT_EQ(count, 3u);

  // The switch is tested on a second tree, populated after the change; the first one already has
  // its network root.
  m_features->SetFeature(L'n', L'0');
  CSFileTreeCtrl other;
  other.SetShellRootsForTests(&shell);
  other.Init(&configuration, nullptr);
  other.PopulateTree();
  EXPECT_EQ(other.GetNetworkRoot(), nullptr);
  other.Shutdown();
}

// The real network: a file server on loopback, named as one of the network's computers. The network root
// lists it and nothing else, and the computer its one visible share.
TEST_F(FolderTreeTest, TheNetworkRootListsTheComputersOfTheRealNetworkAndAComputerItsShares) {
  tarvo::test::SmbTestServer server(Box().Root() + "/smb");
  if (!server.SkipReason().empty()) GTEST_SKIP() << server.SkipReason();
  // The server's address and the computer's name must both be in the settings before Start() and
  // the opening of the root, which is why the reload comes in between.
  server.PointTheLayerAtIt();
  setenv("TARVO_NETWORK_COMPUTERS", "127.0.0.1", 1);
  platform::ReloadSettings();
  Start();
  FolderTreeNode* root = tree.GetNetworkRoot();
  ASSERT_NE(root, nullptr);
  OpenButton(root);
  ASSERT_NE(root->firstChild, nullptr);
  FolderTreeNode* computer = root->firstChild;
  EXPECT_EQ(computer->name, L"127.0.0.1");
  EXPECT_EQ(computer->kind, NetworkServer);
  EXPECT_EQ(computer->nextSibling, nullptr);
  OpenButton(computer);
  ASSERT_NE(computer->firstChild, nullptr);
  EXPECT_EQ(computer->firstChild->name, L"Public");
  EXPECT_EQ(computer->firstChild->path, L"\\\\127.0.0.1\\Public\\");
  EXPECT_EQ(computer->firstChild->kind, NetworkShare);
  EXPECT_EQ(computer->firstChild->nextSibling, nullptr) << "no hidden share, no printer, no IPC$";
}

}  // namespace

namespace {

TEST_F(FolderTreeTest, OfflineSizeSumsTheStorageOfFoldersWhoseDriveCannotBeListed) {
  configuration.SetFolderStorage({{1000, 10, L"Q:\\Gone\\"}, {24, 0, L"Q:\\Other\\"}, {7, 7, L"C:\\Data\\"}});
  Start();
  // This call also works out the offline size, so it has to come before GetOfflineSize(): 1000 +
  // 24 = 1024 for the two folders on Q:, while the 7 bytes on C: are left out because that drive
  // is listed.
  EXPECT_EQ(tree.GetTotalSelectedSize(), 0u);
  EXPECT_EQ(tree.GetOfflineSize(), 1024u);
  configuration.SetFolderStorage({});
  // Called for its effect on the offline size; the total it returns is not needed.
  tree.GetTotalSelectedSize();
  EXPECT_EQ(tree.GetOfflineSize(), 0u) << "recomputed at every call";
}

}  // namespace

namespace {

using tarvo::test::RegisteredDialog;
using tarvo::test::Scripted;

// The tree as the user meets it: on a dialog's static, shown by the layer's tree view.
TEST_F(FolderTreeTest, TheViewShowsTheItemsAndTurnsClicksIntoStates) {
  DialogTemplateWriter t(0x80000000, 0, 0, 200, 200, L"", L"MS Shell Dlg", 8);
  t.AddItem(1300, L"Static", WS_VISIBLE, 0, 0, 200, 200, L"");
  RegisteredDialog resource(9301, t.Units());
  Scripted<CTarvoDialog> page(9301, FALSE, FALSE, nullptr);
  std::wstring before, opened, checked;
  page.script = [&](Scripted<CTarvoDialog>& d) {
    Start();
    // The view is attached after the tree has been filled, so it has to show items that already
    // exist, not just those added later.
    ASSERT_TRUE(tree.AttachView(d.GetDlgItem(1300)));
    before = platform::ui::test::TreeViewRows(d.GetDlgItem(1300));
    ASSERT_TRUE(platform::ui::test::ClickTreeViewButton(d.GetDlgItem(1300), L"(C:) "));
    // Lets the view take in the newly listed rows before the next click looks one up by its text.
    platform::ui::test::ProcessPendingEvents();
    ASSERT_TRUE(platform::ui::test::ClickTreeViewButton(d.GetDlgItem(1300), L"Data"));
    platform::ui::test::ProcessPendingEvents();
    opened = platform::ui::test::TreeViewRows(d.GetDlgItem(1300));
    EXPECT_FALSE(platform::ui::test::ClickTreeViewCheck(d.GetDlgItem(1300), L"(C:) ")) << "a drive has no box";
    ASSERT_TRUE(platform::ui::test::ClickTreeViewCheck(d.GetDlgItem(1300), L"B"));
    platform::ui::test::ProcessPendingEvents();
    checked = platform::ui::test::TreeViewRows(d.GetDlgItem(1300));
    // The tree is shut down before the dialog closes, while the static control that carries its
    // view still exists.
    tree.Shutdown();
    d.EndDialog(IDOK);
  };
  page.DoModal();
  EXPECT_NE(before.find(L"Computer\n  (C:) \n"), std::wstring::npos) << before;
  EXPECT_NE(before.find(L"  Documents [ ]\n"), std::wstring::npos) << before;
  EXPECT_NE(opened.find(L"    Data [ ]\n      A [ ]\n"), std::wstring::npos) << opened;
  // The two blanks after "(C:)" are the one that ends the drive's name and the one in front of the
  // mark.
  EXPECT_NE(checked.find(L"  (C:)  [-]\n    Data [-]\n"), std::wstring::npos) << checked;
  size_t b = checked.find(L"      B (");  // "B ( calculating )" while its count runs
  ASSERT_NE(b, std::wstring::npos) << checked;
  // The text after "B (" depends on how far the count has got, so just the end of the row is
  // compared: the four characters of " [x]" and the line break.
  EXPECT_EQ(checked.substr(checked.find(L"\n", b) - 4, 5), L" [x]\n") << checked;
}

}  // namespace

#include "config/TarvoClientSettings.h"

namespace {

TEST_F(FolderTreeTest, HiddenFoldersAreListedOnlyDirectlyInTheProfilesFolder) {
  std::wstring root = GetProfilesRoot() + L"\\";  // the parent of the user's profile, on C: in the sandbox
  ASSERT_EQ(root.rfind(L"C:\\", 0), 0u) << std::string(root.begin(), root.end());
  // Drops the three characters of "C:\" and turns the backslashes round, so that "C:\Users\" would
  // become "Users/", a path relative to the sandbox's drive.
  std::string posixRoot(root.begin() + 3, root.end());
  for (char& ch : posixRoot) ch = ch == '\\' ? '/' : ch;
  std::filesystem::create_directories(Posix(posixRoot + ".other-user"));
  std::filesystem::create_directories(Posix("Data/.cache"));
  Start();
  // Lists the folders down to the profiles folder, as its children must have nodes before the
  // lookup can tell a hidden one that was kept from one never listed.
  tree.EnsurePathPopulated(root);
  tree.PopulateSubtree(Node(L"C:\\Data\\"));
  EXPECT_NE(Node(root + L".other-user\\"), nullptr) << "a hidden profile folder is kept";
  EXPECT_EQ(Node(L"C:\\Data\\.cache\\"), nullptr) << "other hidden folders are not";
}

}  // namespace

namespace {

TEST_F(FolderSizeTest, ASpecialFolderShowsItsOwnSizeWhenItsProfileFolderIsCounted) {
  // The profile holds 1000 bytes in Documents and 50000 directly, 51000 together, so a special
  // folder that took over the profile's size would show at once.
  WriteBytes("Users/u/Documents/D1/a.doc", 1000);
  WriteBytes("Users/u/notes.txt", 50000);
  Start();
  OpenButton(DriveC());
  tree.OnItemExpanded(DriveC()->item, true);
  FolderTreeNode* profile = nullptr;
  for (FolderTreeNode* node : tree.NodesForPath(L"C:\\Users\\u\\")) {
    if (node->kind == Folder) profile = node;
  }
  ASSERT_NE(profile, nullptr);
  Click(profile);
  ASSERT_TRUE(PumpUntilCompleted(1));
  EXPECT_EQ(profile->size, 51000u);
  EXPECT_EQ(Special(L"Documents")->size, 1000u) << "its own folder's size, not the profile's";
  EXPECT_EQ(tree.GetItemText(Special(L"Documents")->item), CSTreeCtrlNew::FormatNameWithSize(L"Documents", 1000));
  // Documents is in the tree twice but counts once: the total is 51000, not 52000.
  EXPECT_EQ(tree.GetTotalSelectedSize(), 51000u);
}

}  // namespace
