// The file-versions dialog: the files of the patterns, rows inserted on top, time stamps and the
// program's own version table.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "Core/StringUtil.h"
#include "Core/TextFile.h"
#include "config/TarvoClientSettings.h"
#include "ui/VersionDialog.h"

namespace tarvo::test {
namespace {

using VersionDialogTest = UiTest;

// Reads the list view back through messages, one inner vector per row with its three columns:
// name, time stamp and version. A cell longer than 255 characters would be cut by the buffer.
std::vector<std::vector<std::wstring>> Rows(HWND list) {
  std::vector<std::vector<std::wstring>> rows;
  for (LRESULT i = 0; i < SendMessageW(list, LVM_GETITEMCOUNT, 0, 0); ++i) {
    std::vector<std::wstring> row;
    for (int column = 0; column < 3; ++column) {
      wchar_t text[256] = {0};
      LVITEMW item{LVIF_TEXT, static_cast<int>(i), column, 0, 0, text, 256};
      SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      row.push_back(text);
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::vector<std::wstring>> ShownRows() {
  std::vector<std::vector<std::wstring>> rows;
  Scripted<CVersionDlg> dialog(nullptr);
  dialog.script = [&](auto& d) {
    // The rows are copied before the click, because the list window goes away with the dialog.
    rows = Rows(d.GetDlgItem(IDC_VERSIONS_LIST));
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  return rows;
}

TEST_F(VersionDialogTest, BrandFilesComeFirstBecauseRowsGoOnTop) {
  for (const char* name : {"modules/c.exe", "modules/a.dll", "modules/b.brand", "modules/notes.txt"})
    WriteFileBytes(name, "x");
  // A directory whose name fits a pattern must not be listed; notes.txt covers the opposite case,
  // a file that fits none.
  std::filesystem::create_directories(Posix("modules/folder.brand"));
  CVersionDlg::SetFolderForTests(Win(L"modules\\"));
  std::vector<std::vector<std::wstring>> rows = ShownRows();
  // The folder override outlives the dialog, so it is taken back before the first ASSERT can leave
  // the test.
  CVersionDlg::SetFolderForTests(L"");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], L"b.brand");
  EXPECT_EQ(rows[1][0], L"a.dll");
  EXPECT_EQ(rows[2][0], L"c.exe");
  for (const auto& row : rows) {
    EXPECT_FALSE(row[1].empty()) << "a time stamp for " << _W2S(row[0]);
    EXPECT_EQ(row[2], L"") << "no version for a file the table does not know";
  }
  // The files are collected as c.exe, a.dll, b.brand. Each one is inserted at row 0 and pushes the
  // earlier ones down, so the shown order is the reverse.
  EXPECT_EQ(VersionDialogFileList(), (std::vector<std::wstring>{L"c.exe", L"a.dll", L"b.brand"}));
}

TEST_F(VersionDialogTest, TheProgramShowsItsVersionFromTheTable) {
  std::vector<std::vector<std::wstring>> rows = ShownRows();
  bool found = false;
  // No folder is set here, so the dialog lists its default one, where the running program must
  // appear with the version from its own table.
  for (const auto& row : rows)
    if (row[0] == GetModuleName()) found = row[2] == _S2W(GetVersionString());
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tarvo::test
