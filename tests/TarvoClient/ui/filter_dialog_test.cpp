// The exclusion lists' dialog as a user works it: typing, Add, selecting and Remove, OK and Cancel.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/FilterDialog.h"

namespace tarvo::test {
namespace {

class FilterDialogTest : public UiTest {
 protected:
  static std::vector<WORD> Template() {
    DialogTemplateWriter t(DS_SETFONT, 0, 0, 260, 200, L"%title", L"MS Shell Dlg", 8);
    t.AddItem(IDC_FILTER_EDIT, L"Edit", WS_VISIBLE, 5, 5, 150, 12, L"");
    t.AddItem(IDC_FILTER_ADD, L"Button", WS_VISIBLE, 160, 5, 50, 14, L"%add");
    t.AddItem(IDC_FILTER_LIST, L"ListBox", WS_VISIBLE | LBS_NOTIFY | LBS_EXTENDEDSEL, 5, 25, 150, 120, L"");
    t.AddItem(IDC_FILTER_BROWSE, L"Button", WS_VISIBLE, 160, 25, 50, 14, L"%browse");
    t.AddItem(IDC_FILTER_REMOVE, L"Button", WS_VISIBLE, 160, 45, 50, 14, L"%remove");
    t.AddItem(IDOK, L"Button", WS_VISIBLE | BS_DEFPUSHBUTTON, 100, 180, 50, 14, L"%ok");
    t.AddItem(IDCANCEL, L"Button", WS_VISIBLE, 160, 180, 50, 14, L"%cancel");
    return t.Units();
  }
  static std::vector<std::wstring> Lines(HWND list) {
    std::vector<std::wstring> lines;
    for (LRESULT i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
      std::vector<wchar_t> buffer(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, 0);
      SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buffer.data()));
      lines.emplace_back(buffer.data());
    }
    return lines;
  }
  RegisteredDialog m_resource{IDD_FILTER_DIALOG, Template()};
};

// Add is enabled only for a text not in the list yet (case-sensitive, trimmed, not blank), and
// typing enables it again after a change of one character.
TEST_F(FilterDialogTest, AddOnlyForANewText) {
  std::list<std::wstring> masks{L"*.tmp"}, files{L"C:\\pagefile.sys"};
  Scripted<CFilterDialog> dialog(&masks, &files, nullptr);
  std::vector<bool> addEnabled;
  std::vector<std::wstring> lines;
  dialog.script = [&](CDialog& d) {
    HWND edit = d.GetDlgItem(IDC_FILTER_EDIT), add = d.GetDlgItem(IDC_FILTER_ADD);
    addEnabled.push_back(IsWindowEnabled(add));
    for (const wchar_t* text : {L"*.tmp", L"*.TMP", L" *.tmp ", L"   ", L"*.tmq"}) {
      SetWindowTextW(edit, text);
      addEnabled.push_back(IsWindowEnabled(add));
    }
    SetWindowTextW(edit, L"  *.bak ");
    platform::ui::test::Click(add);
    addEnabled.push_back(IsWindowEnabled(add));
    lines = Lines(d.GetDlgItem(IDC_FILTER_LIST));
    EXPECT_EQ(TextOf(edit), L"");
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(addEnabled, (std::vector<bool>{false, false, true, false, false, true, false}));
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"*.tmp", L"C:\\pagefile.sys", L"*.bak"}));
  EXPECT_EQ(masks, (std::list<std::wstring>{L"*.tmp"})) << "Cancel rewrites nothing";
}

// Selected entries are removed; OK sorts the entries: a backslash makes a file, typed or not.
TEST_F(FilterDialogTest, RemoveAndOkSplitMasksFromFiles) {
  std::list<std::wstring> masks{L"*.tmp", L"", L"~*.*"}, files{L"C:\\old.log", L"D:\\keep.txt"};
  Scripted<CFilterDialog> dialog(&masks, &files, nullptr);
  bool removeEnabled = true;
  dialog.script = [&](CDialog& d) {
    HWND list = d.GetDlgItem(IDC_FILTER_LIST), remove = d.GetDlgItem(IDC_FILTER_REMOVE);
    removeEnabled = IsWindowEnabled(remove);
    platform::ui::test::SelectListLine(list, 0, false);  // the user's selection enables Remove
    EXPECT_TRUE(IsWindowEnabled(remove));
    SendMessageW(list, LB_SETSEL, TRUE, 2);  // C:\old.log too
    platform::ui::test::Click(remove);
    SetWindowTextW(d.GetDlgItem(IDC_FILTER_EDIT), L"E:\\typed\\file.doc");
    platform::ui::test::Click(d.GetDlgItem(IDC_FILTER_ADD));
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_FALSE(removeEnabled);
  EXPECT_EQ(masks, (std::list<std::wstring>{L"~*.*"}));
  EXPECT_EQ(files, (std::list<std::wstring>{L"D:\\keep.txt", L"E:\\typed\\file.doc"}));
}

}  // namespace
}  // namespace tarvo::test
