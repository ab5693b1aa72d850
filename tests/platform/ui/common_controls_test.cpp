// The common controls and the property grid as a dialog procedure meets them: a drop-down list that
// notifies only the user's choice, a trackbar and a progress bar that keep their positions inside their
// ranges, a time picker's time of day, list-view rows with item data and images from an image list, and
// a property grid whose items the user edits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "win_commctrl.h"
#include "win_listviewevents.h"
#include "win_propertygrid.h"
#include "win_window.h"

namespace {

// Runs each check inside a modal dialog built from an in-memory template with one control of each
// tested class; the property grid is added by its own script. A test puts a script into a
// ControlsRun and hands it to Run, which passes its address to ControlsProc as the dialog's
// parameter. The procedure keeps that address in the window's user data, runs the script from a
// posted message and then ends the dialog. Scripts write into the test's locals by reference,
// which works because Run blocks until the dialog is over; most results are compared after that.
constexpr int kCombo = 100, kTrack = 101, kProgress = 102, kPicker = 103, kList = 104;

// The dialog holds only a raw pointer to this, so it must outlive the modal call; the tests keep
// it on their stack.
struct ControlsRun {
  std::function<void(HWND)> script;
  std::vector<WORD> notifications;  // the combo's WM_COMMAND codes
};

// Sets itself up in two steps: WM_INITDIALOG stores the run, and the WM_APP it posts runs the
// script. Combo notifications that arrive while the script is working are recorded through the
// same pointer.
INT_PTR CALLBACK ControlsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
    // Posted and not called directly, so the script starts only after WM_INITDIALOG has returned
    // and the dialog is fully set up.
    PostMessageW(dialog, WM_APP, 0, 0);
    return TRUE;
  }
  auto* run = reinterpret_cast<ControlsRun*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  // Messages sent before WM_INITDIALOG find no user data yet.
  if (!run) return 0;
  if (message == WM_APP) {
    run->script(dialog);
    // Reached also when a fatal assertion returns early from the script, so a failed check does
    // not leave the modal loop running.
    EndDialog(dialog, IDOK);
    return TRUE;
  }
  // WM_COMMAND carries the control's id in the low word and the notification code in the high
  // word.
  if (message == WM_COMMAND && LOWORD(wParam) == kCombo) run->notifications.push_back(HIWORD(wParam));
  return 0;
}

// An extended template of 300 x 200 units with one item per class name.
std::vector<WORD> TemplateOf(const std::vector<std::pair<int, std::wstring>>& items) {
  // The header is laid out as 16-bit words, with each DWORD low word first, so the style reads
  // 0x80000048. Its DS_SETFONT bit (0x40) is what makes the size, weight and typeface at the end
  // part of the format. The item count must match the items appended below.
  std::vector<WORD> t = {1, 0xFFFF, 0, 0, 0, 0, 0x0048, 0x8000, static_cast<WORD>(items.size()), 0, 0, 300, 200, 0, 0, 0,
                         8, 400, 0x0100};
  for (wchar_t c : std::wstring(L"MS Shell Dlg")) t.push_back(static_cast<WORD>(c));
  t.push_back(0);
  short y = 5;
  for (const auto& [id, className] : items) {
    // Each item must start on a DWORD boundary, which is an even word index. The header with its
    // font name takes 32 words, so the first item needs no padding; a ComboBox item takes 12 + 8 +
    // 3 = 23, which ends at 55, and one zero moves the next item to 56.
    if (t.size() % 2) t.push_back(0);
    // Report view gives the list the columns that the row and cell tests insert.
    const DWORD style = WS_CHILD | WS_VISIBLE | (className == L"SysListView32" ? LVS_REPORT : 0);
    std::vector<WORD> item = {0, 0, 0, 0, static_cast<WORD>(style & 0xFFFF), static_cast<WORD>(style >> 16), 5,
                              static_cast<WORD>(y), 200, 20, static_cast<WORD>(id), 0};
    for (wchar_t c : className) item.push_back(static_cast<WORD>(c));
    item.push_back(0);
    item.push_back(0);  // no title
    item.push_back(0);  // no extra data
    t.insert(t.end(), item.begin(), item.end());
    // Items are 20 units high, so a step of 25 leaves a gap of 5: they start at 5, 30, 55 and so
    // on.
    y = static_cast<short>(y + 25);
  }
  return t;
}

class CommonControlsTest : public ::testing::Test {
 protected:
  // Qt reads this variable when its application object is created, so it has to be set before the
  // first dialog.
  void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  void Run(ControlsRun& run) {
    static const std::vector<WORD> units =
        TemplateOf({{kCombo, L"ComboBox"}, {kTrack, L"msctls_trackbar32"}, {kProgress, L"msctls_progress32"},
                    {kPicker, L"SysDateTimePick32"}, {kList, L"SysListView32"}});
    // IDOK comes only from the end of the script, so another result means the script never
    // finished. The assertion leaves Run but not the calling test, whose comparisons still
    // execute.
    ASSERT_EQ(DialogBoxIndirectParamW(nullptr, units.data(), nullptr, ControlsProc, reinterpret_cast<LPARAM>(&run)), IDOK);
  }
};

TEST_F(CommonControlsTest, DropDownListNotifiesOnlyTheUsersChoice) {
  ControlsRun run;
  std::vector<LRESULT> seen;
  std::wstring text;
  run.script = [&](HWND dialog) {
    HWND combo = GetDlgItem(dialog, kCombo);
    seen.push_back(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    for (const wchar_t* line : {L"Zulu", L"Alpha", L"Mike"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    SendMessageW(combo, CB_SETITEMDATA, 1, 999);
    seen.push_back(SendMessageW(combo, CB_SETCURSEL, 2, 0));
    // Moves the selection from 2 to 1 as a user would; this is the single change expected to
    // notify.
    platform::ui::test::SelectComboLine(combo, 1);
    seen.push_back(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    seen.push_back(SendMessageW(combo, CB_GETITEMDATA, 1, 0));
    // Clearing the selection returns CB_ERR although it works, so the next query is what confirms
    // it.
    seen.push_back(SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0));
    seen.push_back(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    wchar_t buffer[16] = {};
    SendMessageW(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buffer));
    text = buffer;
  };
  Run(run);
  // Lines stay in the order added; the program's selection is silent, the user's notifies once.
  EXPECT_EQ(seen, (std::vector<LRESULT>{CB_ERR, 2, 1, 999, CB_ERR, CB_ERR}));
  EXPECT_EQ(text, L"Zulu");
  EXPECT_EQ(run.notifications, std::vector<WORD>{CBN_SELCHANGE});
}

TEST_F(CommonControlsTest, PositionsStayInsideTheirRangesAndThePickerKeepsATimeOfDay) {
  ControlsRun run;
  std::vector<LRESULT> track, progress;
  SYSTEMTIME read{};
  run.script = [&](HWND dialog) {
    HWND slider = GetDlgItem(dialog, kTrack);
    SendMessageW(slider, TBM_SETPOS, TRUE, 10);
    SendMessageW(slider, TBM_SETRANGEMIN, FALSE, 10);
    // The separate minimum and maximum messages carry a full 32-bit value; TBM_SETRANGE packs both
    // ends into 16-bit halves, where 200000 would not fit.
    SendMessageW(slider, TBM_SETRANGEMAX, TRUE, 200000);
    SendMessageW(slider, TBM_SETPOS, TRUE, 150000);
    track.push_back(SendMessageW(slider, TBM_GETPOS, 0, 0));
    // Below the minimum of 10, so the position read back is 10.
    SendMessageW(slider, TBM_SETPOS, TRUE, 5);
    track.push_back(SendMessageW(slider, TBM_GETPOS, 0, 0));
    platform::ui::test::SetTrackbarPositionAsUser(slider, 777);
    track.push_back(SendMessageW(slider, TBM_GETPOS, 0, 0));
    track.push_back(SendMessageW(slider, TBM_GETRANGEMAX, 0, 0));

    HWND bar = GetDlgItem(dialog, kProgress);
    SendMessageW(bar, PBM_SETRANGE32, 10, 100);
    // 3 lies under the lower limit and is raised to 10.
    SendMessageW(bar, PBM_SETPOS, 3, 0);
    progress.push_back(SendMessageW(bar, PBM_GETPOS, 0, 0));
    SendMessageW(bar, PBM_SETPOS, 50, 0);
    progress.push_back(SendMessageW(bar, PBM_GETPOS, 0, 0));
    // FALSE asks for the upper limit, here 100.
    progress.push_back(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));

    HWND picker = GetDlgItem(dialog, kPicker);
    SYSTEMTIME set{};
    // Differs from the time the user enters below, so a lost edit would read back as 29730 seconds
    // into the day and not 79500.
    set.wYear = 1899, set.wMonth = 12, set.wDay = 30, set.wHour = 8, set.wMinute = 15, set.wSecond = 30;
    SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&set));
    platform::ui::test::SetPickerTimeAsUser(picker, 22, 5, 0);
    SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&read));
  };
  Run(run);
  EXPECT_EQ(track, (std::vector<LRESULT>{150000, 10, 777, 200000}));
  EXPECT_EQ(progress, (std::vector<LRESULT>{10, 50, 100}));
  EXPECT_EQ(read.wHour * 3600 + read.wMinute * 60 + read.wSecond, 22 * 3600 + 5 * 60);
}

TEST_F(CommonControlsTest, ListViewRowsKeepTheirItemDataAndImage) {
  ControlsRun run;
  std::vector<LPARAM> params;
  std::vector<int> images;
  int imageCount = -1;
  run.script = [&](HWND dialog) {
    HWND list = GetDlgItem(dialog, kList);
    HIMAGELIST strip = ImageList_Create(32, 16, ILC_COLOR8 | ILC_MASK, 8, 1);
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 96, 16);  // three images
    ReleaseDC(nullptr, screen);
    // The result is the index of the first image added, not a count: the 96-pixel strip is cut
    // into three images of 32 starting at index 0.
    EXPECT_EQ(ImageList_AddMasked(strip, bitmap, RGB(255, 0, 255)), 0);
    // A failed add returns -1 and must leave the count at 3.
    EXPECT_EQ(ImageList_AddMasked(strip, nullptr, RGB(255, 0, 255)), -1);
    imageCount = ImageList_GetImageCount(strip);
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(strip));
    LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH, LVCFMT_LEFT, 100, const_cast<LPWSTR>(L"Name"), 0, 0};
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    for (int i = 0; i < 2; ++i) {
      // Both rows go in at index 0, so the second pushes the first down: row 0 ends with data 1001
      // and image 1, row 1 with data 1000 and image 2.
      LVITEMW row{LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, 0, 0, 0, 0, const_cast<LPWSTR>(L"row"), 0, 2 - i, 1000 + i};
      SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));  // each at the top
    }
    // Only the image is flagged as valid, so the zero lParam here must be ignored: row 1 goes from
    // image 2 to 0 and keeps its data 1000.
    LVITEMW changed{LVIF_IMAGE, 1, 0, 0, 0, nullptr, 0, 0, 0};
    SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&changed));
    for (int i = 0; i < 2; ++i) {
      // The -5 values are never set on a row, so a read that fills nothing in shows up in the
      // comparison.
      LVITEMW read{LVIF_IMAGE | LVIF_PARAM, i, 0, 0, 0, nullptr, 0, -5, -5};
      SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&read));
      params.push_back(read.lParam);
      images.push_back(read.iImage);
    }
    // A list view without LVS_SHAREIMAGELISTS destroys its image list along with itself, so the
    // list is detached before the script destroys it.
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
    EXPECT_TRUE(ImageList_Destroy(strip));
    EXPECT_FALSE(ImageList_Destroy(strip));
    // The image list took a copy of the pixels, so the bitmap is still the script's to delete.
    DeleteObject(bitmap);
  };
  Run(run);
  EXPECT_EQ(imageCount, 3);
  EXPECT_EQ(params, (std::vector<LPARAM>{1001, 1000}));
  EXPECT_EQ(images, (std::vector<int>{1, 0}));
}

// A cell whose text holds line breaks shows it on one line, as the system's list draws it, and gives the
// program back the text it set.
TEST_F(CommonControlsTest, AListViewCellShowsOneLine) {
  ControlsRun run;
  std::wstring shown, back;
  run.script = [&](HWND dialog) {
    HWND list = GetDlgItem(dialog, kList);
    LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH, LVCFMT_LEFT, 200, const_cast<LPWSTR>(L"Data"), 0, 0};
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    // Mixes CR LF pairs with a lone LF at the end; the shown cell drops them all without putting
    // spaces in their place.
    std::wstring text = L"<a>\r\n<b>x</b>\r\n</a>\n";
    LVITEMW row{LVIF_TEXT, 0, 0, 0, 0, text.data(), 0, 0, 0};
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));
    shown = platform::ui::test::ShownListViewCell(list, 0, 0);
    wchar_t buffer[64] = {0};
    LVITEMW read{};
    read.pszText = buffer;
    read.cchTextMax = 64;
    // The row is given in wParam; the structure supplies the column, the buffer and its size in
    // characters.
    SendMessageW(list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&read));
    back = buffer;
  };
  Run(run);
  EXPECT_EQ(shown, L"<a><b>x</b></a>");
  EXPECT_EQ(back, L"<a>\r\n<b>x</b>\r\n</a>\n");
}

TEST_F(CommonControlsTest, PropertyGridItemsAreEditedInPlace) {
  ControlsRun run;
  std::wstring before, after;
  std::vector<std::wstring> values, choices;
  run.script = [&](HWND dialog) {
    HWND grid = platform::ui::CreatePropertyGrid(dialog, RECT{5, 5, 300, 200}, 1293);
    // Returns from the script only; ControlsProc still ends the dialog.
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(GetDlgItem(dialog, 1293), grid);
    using platform::ui::PropertyKind;
    // Parent 0 places an item at the top level; the returned id is what later calls use as parent
    // or item.
    const int logging = platform::ui::PropertyGridAddItem(grid, 0, PropertyKind::Category, L"*Logging", L"");
    const int level = platform::ui::PropertyGridAddItem(grid, logging, PropertyKind::Choice, L"Level", L"3");
    // A choice pairs a label with a number. The item stores the number and the row shows the
    // label, so the value 3 appears as Information.
    platform::ui::PropertyGridAddChoice(grid, level, L"Warning", 2);
    platform::ui::PropertyGridAddChoice(grid, level, L"Information", 3);
    const int size = platform::ui::PropertyGridAddItem(grid, logging, PropertyKind::Number, L"Size", L"25");
    const int on = platform::ui::PropertyGridAddItem(grid, logging, PropertyKind::Switch, L"On", L"1");
    const int host = platform::ui::PropertyGridAddItem(grid, 0, PropertyKind::ReadOnly, L"Host", L"h.example");
    // The parent here is a read-only item and not a category, so the add is refused with 0.
    EXPECT_EQ(platform::ui::PropertyGridAddItem(grid, host, PropertyKind::Text, L"Under an item", L""), 0);
    // No choice carries the number 9, so the row shows the raw value and the value is kept.
    const int odd = platform::ui::PropertyGridAddItem(grid, logging, PropertyKind::Choice, L"Odd", L"9");
    platform::ui::PropertyGridAddChoice(grid, odd, L"Warning", 2);
    platform::ui::PropertyGridExpand(grid, logging, true);
    before = platform::ui::test::PropertyGridRows(grid);
    EXPECT_TRUE(platform::ui::test::EditPropertyAsUser(grid, level, L"Warning"));
    // The edit is accepted, but text that is not wholly a number is stored as 0, neither 12 nor
    // the earlier 25.
    EXPECT_TRUE(platform::ui::test::EditPropertyAsUser(grid, size, L"12abc"));
    EXPECT_TRUE(platform::ui::test::EditPropertyAsUser(grid, on, L"0"));
    EXPECT_FALSE(platform::ui::test::EditPropertyAsUser(grid, host, L"other"));
    // A label that is not among the choices is refused, and the level stays at 2 from the edit
    // above.
    EXPECT_FALSE(platform::ui::test::EditPropertyAsUser(grid, level, L"Nothing"));
    for (int item : {level, size, on, host, odd}) values.push_back(platform::ui::PropertyGridValue(grid, item));
    choices = platform::ui::test::PropertyChoices(grid, level);
    EXPECT_EQ(platform::ui::test::FindPropertyItem(grid, L"Size"), size);
    platform::ui::PropertyGridClear(grid);
    after = platform::ui::test::PropertyGridRows(grid);
  };
  Run(run);
  // Rows follow the tree and not the order of adding: Odd was added after Host but is listed with
  // its category.
  EXPECT_EQ(before,
            L"*Logging [-]\n  Level = Information\n  Size = 25\n  On = [x]\n  Odd = 9\nHost = h.example (read-only)\n");
  EXPECT_EQ(values, (std::vector<std::wstring>{L"2", L"0", L"0", L"h.example", L"9"}));
  EXPECT_EQ(choices, (std::vector<std::wstring>{L"Warning", L"Information"}));
  EXPECT_EQ(after, L"");
}

}  // namespace
