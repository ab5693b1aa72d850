// The folder list as the server reads it: the document of cl_resp_folder_list (its declaration and
// frame, the drive list with the volumes and shortcuts, a folder's entries with their attributes and
// escapes, the two flags), allow_backup by the feature switch of the drive's kind, and walks that end on
// links, mount loops and very deep trees.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "ServicesTestSupport.h"
#include "platform_settings.h"
#include "services/FolderServices.h"

namespace tarvo::test {
namespace {

constexpr const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";

class FolderListTest : public ServicesTest {
 protected:
  void TearDown() override {
    for (const std::string& variable : m_mapped) unsetenv(variable.c_str());
    platform::ReloadSettings();
    ServicesTest::TearDown();
  }
  // Maps the letter to a fresh sandbox folder with the drive options (";type=remote" ...).
  void MapDrive(char letter, const std::string& options) {
    const std::string folder = std::string("drive-") + letter;
    std::filesystem::create_directories(Posix(folder + "/Sub"));
    const utimbuf times{1500000000, 1500000000};
    EXPECT_EQ(utime(Posix(folder + "/Sub").c_str(), &times), 0);
    const std::string variable = std::string("TARVO_DRIVE_") + letter;
    setenv(variable.c_str(), (Posix(folder) + options).c_str(), 1);
    m_mapped.push_back(variable);
    platform::ReloadSettings();
  }
  void MakeFile(const std::string& relative, const std::string& bytes, time_t written) {
    WriteFileBytes(relative, bytes);
    const utimbuf times{written, written};
    ASSERT_EQ(utime(Posix(relative).c_str(), &times), 0);
  }
  // The document answered for the request, after checking the message that carries it.
  std::string List(const std::wstring& path, bool files = true, bool subfolders = false) {
    session.Clear();
    Dispatch(srv_req_folder_list,
             Parameters({{L"path", path},
                         {L"include-files", files ? L"true" : L"no"},
                         {L"include-subfolders", subfolders ? L"1" : L"false"}}),
             77, 5);
    const std::vector<CTarvoMessage> sent = session.Messages();
    if (sent.size() != 1) return "<" + std::to_string(sent.size()) + " messages>";
    EXPECT_EQ(sent[0].GetType(), cl_resp_folder_list);
    EXPECT_EQ(sent[0].GetMessageId(), 77);
    EXPECT_EQ(sent[0].GetPriority(), 5);
    EXPECT_TRUE(sent[0].GetDeleteFile()) << "a temporary file, deleted once sent";
    const std::string bytes = WinFileBytes(sent[0].GetFileName());
    DeleteFileW(sent[0].GetFileName().c_str());
    return bytes;
  }
  // The frame around the values of the path's answer.
  static std::string Framed(const std::string& path, const std::string& values) {
    return std::string(kDeclaration) + "<response id=\"cl_resp_folder_list\"><path>" + path + "</path>\r\n<values>" +
           values + "</values>\r\n</response>\r\n";
  }
  // The values part of a document (between <values> and </values>).
  static std::string Values(const std::string& document) {
    const size_t start = document.find("<values>");
    const size_t end = document.rfind("</values>");
    if (start == std::string::npos || end == std::string::npos) return "<no values>";
    return document.substr(start + 8, end - start - 8);
  }

  std::vector<std::string> m_mapped;
};

TEST_F(FolderListTest, TheDriveListGivesTheVolumesAndThenTheShortcuts) {
  MapDrive('R', ";type=remote;unc=\\\\srv\\share");
  MapDrive('E', ";type=cdrom");
  std::filesystem::create_directories(Posix("home/Documents"));
  std::ofstream(Posix("home/.config/user-dirs.dirs")) << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
  m_features.SetFeature(L'n', L'0');
  const std::string drives = List(L"\\");
  EXPECT_EQ(List(L"/"), std::regex_replace(drives, std::regex("<path>\\\\</path>"), "<path>/</path>"));
  const std::string values = Values(drives);
  EXPECT_EQ(drives.rfind(std::string(kDeclaration) + "<response id=\"cl_resp_folder_list\"><path>\\</path>\r\n<values>",
                         0),
            0u)
      << drives;
  // The volumes in the order of the drive roots, each never chosen for backup.
  const size_t c = values.find("<volume name=\"C:\\\" type=\"fixed\" allow_backup=\"false\"></volume>\r\n");
  const size_t e = values.find("<volume name=\"E:\\\" type=\"cdrom\" allow_backup=\"false\"></volume>\r\n");
  const size_t r =
      values.find("<volume name=\"R:\\\" type=\"remote\" unc=\"\\\\srv\\share\\\" allow_backup=\"false\"></volume>\r\n");
  ASSERT_NE(c, std::string::npos) << values;
  ASSERT_NE(e, std::string::npos) << values;
  ASSERT_NE(r, std::string::npos) << values;
  EXPECT_LT(c, e);
  EXPECT_LT(e, r);
  // Then the special folders the shell reports, in their fixed order, after every volume.
  const size_t documents = values.find("<shortcut name=\"My Documents\" allow_backup=\"true\">C:\\home\\Documents</shortcut>\r\n");
  ASSERT_NE(documents, std::string::npos) << values;
  EXPECT_GT(documents, values.rfind("</volume>"));
  const size_t pictures = values.find("<shortcut name=\"My Pictures\"");
  const size_t desktop = values.find("<shortcut name=\"Desktop\"");
  if (pictures != std::string::npos) {
    EXPECT_LT(pictures, documents);
  }
  if (desktop != std::string::npos) {
    EXPECT_GT(desktop, documents);
  }

  // A drive on a file system mounted read-only (only where this process may mount).
  MapDrive('V', "");
  if (geteuid() != 0 ||
      mount(Posix("drive-V").c_str(), Posix("drive-V").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no bind mount here: the read-only volume is not tried";
  struct Unmount {
    std::string point;
    ~Unmount() { EXPECT_EQ(umount2(point.c_str(), MNT_DETACH), 0) << point; }
  } unmount{Posix("drive-V")};
  ASSERT_EQ(mount(nullptr, Posix("drive-V").c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  EXPECT_NE(List(L"\\").find("<volume name=\"V:\\\" type=\"fixed\" readonly=\"1\" allow_backup=\"false\"></volume>"),
            std::string::npos);
}

TEST_F(FolderListTest, AFoldersEntriesCarryTheirNamesTimesAndSizes) {
  MakeFile("List\\a&b.txt", "0123456789", 1700000000);
  MakeFile("List\\empty.txt", "", 1700000001);
  MakeFile("List\\old.txt", "x", -86400);  // 1969
  MakeFile("List\\100%.txt", "12", 5);
  MakeFile("List\\.hidden", "h", 6);
  MakeFile("List\\Sub\\inner.txt", "abc", 7);
  const utimbuf times{1600000000, 1600000000};
  ASSERT_EQ(utime(Posix("List/Sub").c_str(), &times), 0);

  const std::string document = List(L"C:\\List", true, true);
  const std::string values = Values(document);
  EXPECT_EQ(document, Framed("C:\\List", values));
  for (const char* element : {
           "<file name=\"a&amp;b.txt\" timestamp=\"1700000000\" size=\"10\"></file>\r\n",
           "<file name=\"empty.txt\" timestamp=\"1700000001\"></file>\r\n",
           "<file name=\"old.txt\" timestamp=\"0\" size=\"1\"></file>\r\n",
           "<file name=\"100%25;.txt\" timestamp=\"5\" size=\"2\"></file>\r\n",
           "<file name=\".hidden\" timestamp=\"6\" size=\"1\"></file>\r\n",
           "<folder name=\"Sub\" timestamp=\"1600000000\" allow_backup=\"true\">"
           "<file name=\"inner.txt\" timestamp=\"7\" size=\"3\"></file>\r\n</folder>\r\n",
       }) {
    EXPECT_NE(values.find(element), std::string::npos) << element << "\nin\n" << values;
  }
  EXPECT_EQ(std::count(values.begin(), values.end(), '\n'), 7) << values;

  // The same folder with a trailing separator; the flags take away the files and the folders' contents.
  EXPECT_EQ(Values(List(L"C:\\List\\", true, true)), values);
  EXPECT_EQ(Values(List(L"C:\\List", false, false)),
            "<folder name=\"Sub\" timestamp=\"1600000000\" allow_backup=\"true\"></folder>\r\n");
  EXPECT_EQ(Values(List(L"C:\\List", false, true)),
            "<folder name=\"Sub\" timestamp=\"1600000000\" allow_backup=\"true\"></folder>\r\n");
  const std::string shallow = Values(List(L"C:\\List", true, false));
  EXPECT_NE(shallow.find("allow_backup=\"true\"></folder>"), std::string::npos) << shallow;
  EXPECT_EQ(shallow.find("inner.txt"), std::string::npos) << shallow;

  // The path as the server sent it (here without the special-character escaping), written escaped.
  session.Clear();
  Dispatch(srv_req_folder_list,
           L"<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<request><parameters><path>C:\\No&amp;&lt;\"%</path>\n"
           L"</parameters>\n</request>\n");
  ASSERT_EQ(session.Messages().size(), 1u);
  EXPECT_EQ(WinFileBytes(session.Messages()[0].GetFileName()), Framed("C:\\No&amp;&lt;%22;%25;", ""))
      << "a missing folder: an empty list";
  EXPECT_TRUE(Logged("Check Failed: \"hScan != INVALID_HANDLE_VALUE\""));
  // No path, or one that is not absolute, names no folder (not the current folder or drive's).
  for (const wchar_t* path : {L"", L"List", L"\\List", L"C"}) EXPECT_EQ(List(path), Framed(_W2S(path), "")) << _W2S(path);
}

TEST_F(FolderListTest, AllowBackupFollowsTheSwitchOfTheDrivesKind) {
  MapDrive('N', ";type=remote");
  MapDrive('R', ";type=cdrom");
  MapDrive('X', ";type=removable");
  struct Case {
    const wchar_t* path;
    wchar_t feature;
  } cases[] = {{L"N:\\", L'n'}, {L"R:\\", L'r'}, {L"X:\\", L'x'}};
  for (const Case& c : cases) {
    for (wchar_t state : {L'0', L'1'}) {
      m_features.SetFeature(c.feature, state);
      EXPECT_EQ(Values(List(c.path, false, false)),
                std::string("<folder name=\"Sub\" timestamp=\"1500000000\" allow_backup=\"") +
                    (state == L'1' ? "true" : "false") + "\"></folder>\r\n")
          << _W2S(c.path) << " " << static_cast<char>(state);
    }
  }
  // A fixed drive needs no switch.
  for (wchar_t letter : {L'n', L'r', L'x'}) m_features.SetFeature(letter, L'0');
  std::filesystem::create_directories(Posix("Fixed/Sub"));
  EXPECT_NE(List(L"C:\\Fixed", false, false).find("allow_backup=\"true\""), std::string::npos);
}

TEST_F(FolderListTest, WalksEndAtLinksMountLoopsAndTheDepthCap) {
  // A link back up and a link to a file: neither is listed.
  MakeFile("Loop\\file.txt", "f", 1);
  std::filesystem::create_directories(Posix("Loop/Inner"));
  std::filesystem::create_directory_symlink(Posix("Loop"), Posix("Loop/Inner/up"));
  std::filesystem::create_symlink(Posix("Loop/file.txt"), Posix("Loop/Inner/file-link"));
  const std::string linked = Values(List(L"C:\\Loop", true, true));
  EXPECT_EQ(linked.find("name=\"up\""), std::string::npos) << linked;
  EXPECT_EQ(linked.find("name=\"file-link\""), std::string::npos) << linked;
  EXPECT_NE(linked.find("<folder name=\"Inner\""), std::string::npos) << linked;
  // A folder asked for that is a link, or lies behind one (swapped in since the listing that offered
  // it), is not listed through it.
  for (const wchar_t* path : {L"C:\\Loop\\Inner\\up", L"C:\\Loop\\Inner\\up\\Inner"})
    EXPECT_EQ(Values(List(path, true, true)), "") << _W2S(path);

  // A tree deeper than the cap: listed down to the cap, the rest left out with a warning.
  std::string deep = "Deep";
  for (int level = 0; level < CFolderServices::kMaxDepth + 5; ++level) deep += "/d";
  std::filesystem::create_directories(Posix(deep));
  const std::string capped = Values(List(L"C:\\Deep", false, true));
  EXPECT_EQ(static_cast<int>(std::count(capped.begin(), capped.end(), '\n')), CFolderServices::kMaxDepth) << capped;
  EXPECT_TRUE(Logged("Folder list: not entered, deeper than 128 levels: C:\\Deep\\d\\d"));

  // A mount of a folder inside itself (only where this process may mount).
  std::filesystem::create_directories(Posix("Mounted/Self"));
  MakeFile("Mounted\\m.txt", "m", 2);
  if (geteuid() != 0 || mount(Posix("Mounted").c_str(), Posix("Mounted/Self").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no bind mount here: the mount loop is not tried";
  struct Unmount {
    std::string point;
    ~Unmount() { EXPECT_EQ(umount2(point.c_str(), MNT_DETACH), 0) << point; }
  } unmount{Posix("Mounted/Self")};
  const std::string looped = Values(List(L"C:\\Mounted", true, true));
  // The mount shows the folder once more: listed, and not entered again.
  EXPECT_TRUE(std::regex_search(looped, std::regex("<folder name=\"Self\"[^>]*></folder>\r\n"))) << looped;
  EXPECT_NE(looped.find("<file name=\"m.txt\""), std::string::npos) << looped;
  EXPECT_EQ(std::count(looped.begin(), looped.end(), '\n'), 2) << looped;
  EXPECT_TRUE(Logged("Folder list: not entered again (a mount leads back to it): C:\\Mounted\\Self")) << looped;
}

// Paths that climb above a drive's root, name no folder or are relative: the listing never shows what
// lies outside the drive (here the sandbox around drive C:), and a path that names no folder gives an
// empty list.
TEST_F(FolderListTest, APathThatClimbsAboveTheDriveListsNothingOutsideIt) {
  WriteFileBytes("Top\\inside.txt", "in");
  std::ofstream(Box().Root() + "/outside-marker.txt") << "outside";
  const std::string root = Values(List(L"C:\\"));
  ASSERT_NE(root.find("name=\"Top\""), std::string::npos) << root;
  for (const wchar_t* path : {L"C:\\..", L"C:\\..\\..\\..", L"C:/../../..", L"\\\\?\\C:\\..\\..",
                              L"C:\\Top\\..\\..\\..", L"C:\\..\\Top"}) {
    SCOPED_TRACE(_W2S(path));
    const std::string values = Values(List(path, true, true));
    EXPECT_EQ(values.find("outside-marker"), std::string::npos) << values;
  }
  for (const wchar_t* path : {L"", L"..", L".", L"Top", L"C:Top", L"\\\\.\\C:", L"C:\\Top\\inside.txt"}) {
    SCOPED_TRACE(_W2S(path));
    EXPECT_EQ(Values(List(path, true, true)), "") << "nothing is listed";
  }
}

}  // namespace
}  // namespace tarvo::test
