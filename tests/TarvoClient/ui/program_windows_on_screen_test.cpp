// Every dialog of the agent that a person meets, opened as the program opens it, with the agent's own
// brand, on a real X display: the window inside the screen, each control inside it, every text whole and
// clear of the others, no "%name" caption left, a title, each picture static showing its picture, and
// (for the branded dialogs) the logo's band holding the headline and the content kept between the bands.
// Each leaves its screenshot (<build>/screenshots/<name>.png).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "UiTestSupport.h"
#include "WindowChecks.h"
#include "ui/BrandPickerWindow.h"
#include "ui/FilterDialog.h"
#include "ui/FolderChooser.h"
#include "ui/HtmlDialog.h"
#include "ui/LogDialog.h"
#include "ui/MpfWarning.h"
#include "ui/PasswordDialog.h"
#include "ui/ProxyDialog.h"
#include "ui/StringEditor.h"
#include "ui/SyncLoadErrorDialog.h"
#include "ui/SyncSetupDialog.h"
#include "ui/TarvoMessageBox.h"
#include "ui/VersionDialog.h"

namespace tarvo::test {
namespace program_windows {

// What the test looks at once the window is open; the opener ends the window after it.
using Look = std::function<void(HWND)>;

struct WindowCase {
  const char* name;
  std::function<void(const Look&)> open;
};

// Opens a dialog class modally, looks at it once it is up, and ends it with Cancel.
template <class Dialog, class... Args>
void RunModal(const Look& look, Args... args) {
  Scripted<Dialog> dialog(args...);
  bool looked = false;
  dialog.script = [&](Scripted<Dialog>& d) {
    looked = true;
    look(d.m_hWnd);
    ::EndDialog(d.m_hWnd, IDCANCEL);
  };
  dialog.DoModal();
  EXPECT_TRUE(looked) << "the dialog never opened";
}

// A message box as the frame shows one: a note (picture 414) or a warning (picture 385).
void RunMessageBox(const Look& look, int picture, const wchar_t* title, const wchar_t* text) {
  Scripted<CTarvoMessageBox> box(nullptr);
  bool looked = false;
  box.script = [&](Scripted<CTarvoMessageBox>& b) {
    looked = true;
    look(b.m_hWnd);
    platform::ui::test::Click(b.GetDlgItem(IDOK));
  };
  MessageBoxContent content;
  content.m_Title = title;
  content.m_Text = text;
  content.m_BitmapId = picture;
  box.ShowOrQueue(content);
  EXPECT_TRUE(looked) << "the box never opened";
}

std::vector<WindowCase> Cases() {
  return {
      {"FilterDialog",
       [](const Look& look) {
         static std::list<std::wstring> masks{L"*.tmp", L"~*"}, files{L"C:\\Users\\me\\pagefile.sys"};
         RunModal<CFilterDialog>(look, &masks, &files, HWND{});
       }},
      {"BackupAlert",
       [](const Look& look) {
         RunModal<CBackupAlertDialog>(look, HWND{},
                                      std::vector<std::wstring>{L"C:\\Users\\me\\Documents", L"D:\\Photos"});
       }},
      {"LogDialog", [](const Look& look) { RunModal<CLogDialog>(look, HWND{}); }},
      {"MpfWarning",
       [](const Look& look) {
         g_ClientSettings()->SetProjectsFolderPath(L"C:\\Users\\me\\Projects");
         static std::wstring folder;
         RunModal<CMpfWarning>(look, 1, &folder, HWND{});
       }},
      {"PasswordDialog", [](const Look& look) { RunModal<CPasswordDialog>(look, HWND{}, true); }},
      {"PasswordDialog2", [](const Look& look) { RunModal<CPasswordDialog2>(look, HWND{}); }},
      {"ProxyDialog",
       [](const Look& look) {
         RunModal<CProxyDialog>(look, 3, true, std::wstring(L"proxy.example"), 3128, std::wstring(L"user"),
                                std::wstring(L"secret"), HWND{});
       }},
      {"ProxyHelp", [](const Look& look) { RunModal<CAutoProxyHelpDialog>(look, HWND{}); }},
      {"SyncSetup",
       [](const Look& look) { RunModal<CSyncSetupDialog>(look, int64_t{3} << 30, 61, std::wstring(L"C:")); }},
      {"VersionDialog", [](const Look& look) { RunModal<CVersionDlg>(look, HWND{}); }},
      {"StringEditor", [](const Look& look) { RunModal<CStringEditor>(look, HWND{}); }},
      {"SyncLoadError",
       [](const Look& look) {
         CTarvoScoreboard board{"windows"};
         ASSERT_TRUE(board.Start());
         RunModal<CSyncLoadErrorDialog>(look, &board);
         board.Stop();
       }},
      {"BrandPicker",
       [](const Look& look) {
         RunModal<CBrandPickerWindow>(look, HWND{}, std::vector<std::wstring>{L"English", L"Deutsch", L"Francais"},
                                      std::wstring(L"English"), std::wstring(L"Select Language"));
       }},
      {"HtmlDialog",
       [](const Look& look) {
         const std::string page = ScreenshotPath("HtmlDialogPage") + ".html";
         std::ofstream(page) << "<html><head><title>Release notes</title></head><body><h1>What is new</h1>"
                                "<p>Backups resume where they stopped after a lost connection.</p></body></html>";
         RunModal<CHtmlDialog>(look, std::wstring(page.begin(), page.end()), std::wstring(L"ui.dialog.upgrade"),
                               HWND{});
         std::filesystem::remove(page);
       }},
      {"MessageBoxNote",
       [](const Look& look) {
         RunMessageBox(look, 414, L"Backup",
                       L"<TextBlock TextWrapping='Wrap'>Your files are backed up. The next backup starts at "
                       L"14:00.</TextBlock>");
       }},
      {"MessageBoxWarning",
       [](const Look& look) {
         RunMessageBox(look, 385, L"Sync Conflict",
                       L"<TextBlock TextWrapping='Wrap'><Bold>Report.docx</Bold> was changed here and on the "
                       L"server. Both copies are kept.</TextBlock>");
       }},
  };
}

class ProgramWindowsOnScreen : public OnScreen<UiTest>, public testing::WithParamInterface<WindowCase> {};

TEST_P(ProgramWindowsOnScreen, OpensInsideTheScreenWithItsOwnWordsReadable) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  const WindowCase& c = GetParam();
  c.open([&](HWND window) { ExpectProgramWindowLooksRight(window, c.name); });
}

INSTANTIATE_TEST_SUITE_P(EachWindow, ProgramWindowsOnScreen, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

}  // namespace program_windows
}  // namespace tarvo::test
