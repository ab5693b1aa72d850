// The folder chooser's rules over drives of every storage kind, the folder picker as a user works it,
// and the backup alert's folder list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "UiTestSupport.h"
#include "ui/FolderChooser.h"
#include "platform_settings.h"
#include "win_displayprompt.h"
#include "win_prompt.h"

namespace tarvo::test {
namespace {

// A policy that allows each kind of storage as told and records the folders it was asked about.
class Policy : public IFolderChooserCallback {
 public:
  bool network = false, optical = false, removable = false, allowed = true;
  bool AllowNetworkFolders() override { return network; }
  bool AllowOpticalFolders() override { return optical; }
  bool AllowRemovableFolders() override { return removable; }
  bool IsFolderAllowed(const std::wstring&) override { return allowed; }
};

class FolderChooserTest : public UiTest {
 protected:
  void TearDown() override {
    for (const std::string& variable : m_mapped) unsetenv(variable.c_str());
    platform::ReloadSettings();
    platform::ui::test::SetFolderBrowserUser(nullptr);
    UiTest::TearDown();
  }
  void MapDrive(char letter, const std::string& options) {
    std::string folder = std::string("drive-") + letter;
    std::filesystem::create_directories(Posix(folder + "/Data"));
    std::string variable = std::string("TARVO_DRIVE_") + letter;
    setenv(variable.c_str(), (Posix(folder) + options).c_str(), 1);
    m_mapped.push_back(variable);
    platform::ReloadSettings();
  }
  std::vector<std::string> m_mapped;
};

TEST_F(FolderChooserTest, RootsAreRefusedUnlessAllowed) {
  Policy policy;
  CFolderChooser chooser(&policy);
  struct Case {
    const wchar_t* path;
    bool accepted;
  } cases[] = {
      {L"", false},         {L"C:", false},           {L"C:\\", false},
      {L"\\\\server\\share", false}, {L"\\\\server\\share\\", false}, {L"C:\\Data", true},
      {L"C:\\Data\\", true}, {L"C:\\Data\\Sub", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooser.IsAcceptableFolder(c.path, false), c.accepted) << std::string(c.path, c.path + wcslen(c.path));
    if (c.path[0] == L'C') {
      EXPECT_TRUE(chooser.IsAcceptableFolder(c.path, true)) << "roots allowed";
    }
  }
  // A folder inside a share is no root; the share is network storage, decided by the policy.
  policy.network = true;
  EXPECT_TRUE(chooser.IsAcceptableFolder(L"\\\\server\\share\\docs", false));
  EXPECT_FALSE(chooser.IsAcceptableFolder(L"\\\\server\\share", false));
  policy.allowed = false;
  EXPECT_FALSE(chooser.IsAcceptableFolder(L"C:\\Data", false));

  CFolderChooser open(nullptr);
  for (const Case& c : cases) EXPECT_TRUE(open.IsAcceptableFolder(c.path, false));
}

TEST_F(FolderChooserTest, StorageKindsAskThePolicy) {
  MapDrive('N', ";type=remote;unc=\\\\Srv\\Share");
  MapDrive('R', ";type=cdrom");
  MapDrive('U', ";type=fixed;bus=usb");
  MapDrive('F', ";type=fixed;bus=sata");
  struct Case {
    const wchar_t* path;
    bool network, optical, removable, accepted;
  } cases[] = {
      {L"N:\\Data", false, true, true, false}, {L"N:\\Data", true, false, false, true},
      {L"R:\\Data", true, false, true, false}, {L"R:\\Data", false, true, false, true},
      {L"U:\\Data", true, true, false, false}, {L"U:\\Data", false, false, true, true},
      {L"F:\\Data", false, false, false, true},
  };
  for (const Case& c : cases) {
    Policy policy;
    policy.network = c.network;
    policy.optical = c.optical;
    policy.removable = c.removable;
    CFolderChooser chooser(&policy);
    EXPECT_EQ(chooser.IsAcceptableFolder(c.path, false), c.accepted)
        << std::string(c.path, c.path + wcslen(c.path)) << c.network << c.optical << c.removable;
  }
}

// The picker's OK follows the chooser: disabled at a root, enabled at a folder; the chosen folder
// replaces the path. Cancel leaves the path.
TEST_F(FolderChooserTest, PickerEnablesOkForAcceptedFoldersOnly) {
#if defined(__SANITIZE_THREAD__)
  // The folder browser's model lists folders on Qt's own threads, whose synchronisation the thread
  // checker cannot see (Qt is not built for it): only Qt's threads would be reported.
  GTEST_SKIP() << "Qt's file-system model under ThreadSanitizer";
#endif
  std::filesystem::create_directories(Posix("Data"));
  Policy policy;
  CFolderChooser chooser(&policy);
  std::vector<bool> enabled;
  platform::ui::test::SetFolderBrowserUser([&](platform::ui::test::FolderBrowserUser& user) {
    user.GoTo(L"C:\\");
    enabled.push_back(user.OkEnabled());
    user.PressOk();  // refused: nothing happens
    user.GoTo(Win(L"Data"));
    enabled.push_back(user.OkEnabled());
    user.PressOk();
  });
  std::wstring path = L"C:\\";
  EXPECT_TRUE(chooser.PickFolder(nullptr, path));
  EXPECT_EQ(enabled, (std::vector<bool>{false, true}));
  EXPECT_EQ(path, Win(L"Data"));

  platform::ui::test::SetFolderBrowserUser([](platform::ui::test::FolderBrowserUser& user) { user.Cancel(); });
  EXPECT_FALSE(chooser.PickFolder(nullptr, path));
  EXPECT_EQ(path, Win(L"Data"));
}

TEST_F(FolderChooserTest, BackupAlertListsTheFolders) {
  SetUIString(L"ui.dialog.backupWarning.msg1", L"These folders have been removed from your backup configuration.");
  for (const std::vector<std::wstring>& folders :
       {std::vector<std::wstring>{L"E:\\Photos", L"\\\\nas\\music\\rock"}, std::vector<std::wstring>{}}) {
    Scripted<CBackupAlertDialog> dialog(nullptr, folders);
    std::wstring list, message;
    dialog.script = [&](CDialog& d) {
      list = TextOf(d.GetDlgItem(IDC_BACKUP_ALERT_LIST));
      message = TextOf(d.GetDlgItem(0xFFFF));
      platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(list, folders.empty() ? L"" : L"E:\\Photos\n\\\\nas\\music\\rock\n");
    EXPECT_EQ(message, L"These folders have been removed from your backup configuration.");
  }
}

// What a person sees of an open folder or file dialog, once it has drawn: inside the screen, with its
// title; its picture is saved when named.
void ExpectPathDialogLooksRight(platform::ui::test::FolderBrowserUser& user, const std::wstring& title,
                                const char* picture) {
  for (int i = 0; i < 10; ++i) platform::ui::ProcessEvents(20);
  const RECT frame = user.Frame();
  EXPECT_TRUE(Inside(frame, {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)})) << Describe(frame);
  EXPECT_EQ(user.Title(), title);
  if (!picture) return;
  const std::string png = ScreenshotPath(picture);
  EXPECT_TRUE(user.SavePicture(std::wstring(png.begin(), png.end()).c_str())) << png;
}

// The picker as a person meets it from the backups page (no prompt text in the built-in table): inside
// the screen, titled, at the folder it was given, OK disabled at a drive's root.
class FolderChooserOnScreen : public OnScreen<FolderChooserTest> {};

TEST_F(FolderChooserOnScreen, ThePickerIsTitledInsideTheScreen) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  std::filesystem::create_directories(Posix("Users/me/Documents"));
  Policy policy;
  CFolderChooser chooser(&policy);
  bool looked = false;
  platform::ui::test::SetFolderBrowserUser([&](platform::ui::test::FolderBrowserUser& user) {
    looked = true;
    ExpectPathDialogLooksRight(user, L"Browse For Folder", "FolderChooser");
    user.Cancel();
  });
  std::wstring path = Win(L"Users\\me\\Documents");
  EXPECT_FALSE(chooser.PickFolder(nullptr, path));
  EXPECT_TRUE(looked) << "the picker never opened";
}

// The file dialogs behind "Exclude File" and the string editor's Load and Save, as a person meets them
// once the display prompt is installed: titled, inside the screen, at the folder of the path given, and
// the file chosen there handed back as its Windows path (a cancel chooses nothing).
class FileDialogsOnScreen : public OnScreen<FolderChooserTest> {
 protected:
  void TearDown() override {
    if (m_before) platform::SetPrompt(m_before);
    OnScreen<FolderChooserTest>::TearDown();
  }
  platform::IPrompt* m_before = nullptr;
};

TEST_F(FileDialogsOnScreen, OpenAndSaveAsShowTheirFolderAndHandBackTheChosenFile) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  m_before = platform::SetPrompt(&platform::ui::DisplayPrompt());
  std::filesystem::create_directories(Posix("Users/me/Documents"));
  std::ofstream(Posix("Users/me/Documents/budget.xlsx")) << "sheet";
  const struct {
    bool save;
    const wchar_t* filter;  // description and pattern pairs, as the callers give them
    std::wstring initial;
    std::wstring goTo;  // empty: the user cancels
    std::wstring title;
    const char* picture;
  } cases[] = {
      {false, nullptr, L"", Win(L"Users\\me\\Documents\\budget.xlsx"), L"Open", "FileOpenDialog"},
      {true, L"Strings\0*.strings\0\0", Win(L"Users\\me\\Documents\\texts.strings"),
       Win(L"Users\\me\\Documents\\texts.strings"), L"Save As", "FileSaveDialog"},
      {false, nullptr, Win(L"Users\\me\\Documents"), L"", L"Open", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture ? c.picture : "cancel");
    bool looked = false;
    platform::ui::test::SetFolderBrowserUser([&](platform::ui::test::FolderBrowserUser& user) {
      looked = true;
      ExpectPathDialogLooksRight(user, c.title, c.picture);
      if (c.goTo.empty()) return user.Cancel();
      user.GoTo(c.goTo);
      user.PressOk();
    });
    std::vector<wchar_t> buffer(MAX_PATH + 1, 0);
    c.initial.copy(buffer.data(), c.initial.size());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.lpstrFilter = c.filter;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    const BOOL chosen = c.save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    EXPECT_TRUE(looked) << "no dialog opened";
    EXPECT_EQ(chosen != FALSE, !c.goTo.empty());
    if (chosen) EXPECT_EQ(std::wstring(buffer.data()), c.goTo);
  }
}

}  // namespace
}  // namespace tarvo::test
