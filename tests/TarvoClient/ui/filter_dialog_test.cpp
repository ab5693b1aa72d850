// The exclusion lists' dialog as a user works it: typing, Add, selecting and Remove, OK and Cancel.
#include <gtest/gtest.h>

#include "RecordingPrompt.h"
#include "UiTestSupport.h"
#include "win_treeview.h"
#include "ui/FilterDialog.h"

namespace tarvo::test {
namespace {

// A prompt whose file dialog picks the path it is given.
class FilePickingPrompt : public platform::IPrompt {
 public:
  int ShowMessageBox(HWND, const std::wstring&, const std::wstring&, UINT) override { return IDOK; }
  bool ChooseFile(HWND, bool, const std::wstring&, const std::wstring&, std::wstring& chosen) override {
    ++asked;
    chosen = pick;
    return !pick.empty();
  }
  std::wstring pick;
  int asked = 0;
};

class FilterDialogTest : public UiTest {
 protected:
  // The entries as the list shows them, in order.
  static std::vector<std::wstring> Lines(CFilterDialog& dialog) {
    std::vector<std::wstring> lines;
    for (const auto& item : dialog.Tree().GetRootItems()) lines.push_back(item->text);
    return lines;
  }
};

// Add is enabled only for a text not in the list yet (case-sensitive, trimmed, not blank), and
// typing enables it again after a change of one character.
TEST_F(FilterDialogTest, AddOnlyForANewText) {
  std::list<std::wstring> masks{L"*.tmp"}, files{L"C:\\pagefile.sys"};
  Scripted<CFilterDialog> dialog(&masks, &files, nullptr);
  std::vector<bool> addEnabled;
  std::vector<std::wstring> lines;
  dialog.script = [&](CFilterDialog& d) {
    HWND edit = d.GetDlgItem(IDC_FILTER_EDIT), add = d.GetDlgItem(IDC_FILTER_ADD);
    addEnabled.push_back(IsWindowEnabled(add));
    for (const wchar_t* text : {L"*.tmp", L"*.TMP", L" *.tmp ", L"   ", L"*.tmq"}) {
      SetWindowTextW(edit, text);
      addEnabled.push_back(IsWindowEnabled(add));
    }
    SetWindowTextW(edit, L"  *.bak ");
    platform::ui::test::Click(add);
    addEnabled.push_back(IsWindowEnabled(add));
    lines = Lines(d);
    EXPECT_EQ(TextOf(edit), L"");
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(addEnabled, (std::vector<bool>{false, false, true, false, false, true, false}));
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"*.tmp", L"C:\\pagefile.sys", L"*.bak"}));
  EXPECT_EQ(masks, (std::list<std::wstring>{L"*.tmp"})) << "Cancel rewrites nothing";
}

// Selected entries are removed (a selection also clears the edit's selected text); OK sorts the
// entries: a backslash makes a file, typed or not.
TEST_F(FilterDialogTest, RemoveAndOkSplitMasksFromFiles) {
  std::list<std::wstring> masks{L"*.tmp", L"", L"~*.*"}, files{L"C:\\old.log", L"D:\\keep.txt"};
  Scripted<CFilterDialog> dialog(&masks, &files, nullptr);
  bool removeEnabled = true;
  std::wstring editAfterSelection;
  dialog.script = [&](CFilterDialog& d) {
    HWND tree = d.GetDlgItem(IDC_FILTER_LIST), remove = d.GetDlgItem(IDC_FILTER_REMOVE);
    HWND edit = d.GetDlgItem(IDC_FILTER_EDIT);
    removeEnabled = IsWindowEnabled(remove);
    SetWindowTextW(edit, L"*.log and more");
    SendMessageW(edit, EM_SETSEL, 0, 5);
    EXPECT_TRUE(platform::ui::test::SelectTreeViewRows(tree, {L"*.tmp"}));  // the user's selection enables Remove
    EXPECT_TRUE(IsWindowEnabled(remove));
    editAfterSelection = TextOf(edit);
    EXPECT_TRUE(platform::ui::test::SelectTreeViewRows(tree, {L"*.tmp", L"C:\\old.log"}));
    platform::ui::test::Click(remove);
    EXPECT_EQ(Lines(d), (std::vector<std::wstring>{L"~*.*", L"D:\\keep.txt"}));
    SetWindowTextW(edit, L"E:\\typed\\file.doc");
    platform::ui::test::Click(d.GetDlgItem(IDC_FILTER_ADD));
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_FALSE(removeEnabled);
  EXPECT_EQ(editAfterSelection, L" and more");
  EXPECT_EQ(masks, (std::list<std::wstring>{L"~*.*"}));
  EXPECT_EQ(files, (std::list<std::wstring>{L"D:\\keep.txt", L"E:\\typed\\file.doc"}));
}

// Exclude File adds the chosen file's path once; a cancelled choice adds nothing.
TEST_F(FilterDialogTest, ExcludeFileAddsTheChosenPathOnce) {
  FilePickingPrompt prompt;
  InstalledPrompt installed(&prompt);
  std::list<std::wstring> masks{L"*.tmp"}, files;
  Scripted<CFilterDialog> dialog(&masks, &files, nullptr);
  dialog.script = [&](CFilterDialog& d) {
    HWND browse = d.GetDlgItem(IDC_FILTER_BROWSE);
    prompt.pick = L"C:\\Users\\u\\secret.txt";
    platform::ui::test::Click(browse);
    platform::ui::test::Click(browse);
    prompt.pick.clear();
    platform::ui::test::Click(browse);
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(prompt.asked, 3);
  EXPECT_EQ(masks, (std::list<std::wstring>{L"*.tmp"}));
  EXPECT_EQ(files, (std::list<std::wstring>{L"C:\\Users\\u\\secret.txt"}));
}

}  // namespace
}  // namespace tarvo::test
