// The report list: its rows file as bytes on disk, serials and the row limit, the refresh cycle, the
// sort, the chosen rows and the routing of clicks; and the tray's recently-completed list read from a
// completed-projects rows file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "UiTestSupport.h"
#include "ui/RecentCompletedList.h"
#include "ui/SReportCtrl.h"
#include "win_commctrl.h"
#include "win_listviewevents.h"

namespace tarvo::test {
namespace {

// A report with a text, a number, a time and an icon column (item indexes 0 to 3).
class FourColumnReport : public CSReportCtrl {
 public:
  FourColumnReport() : CSReportCtrl(L"ui.report.test") {}
  void SetupReport() override {
    AddTextColumn(0, L"name", 100, 0, true);
    AddNumberColumn(1, L"size", 60, 2, false);
    AddTimeColumn(2, L"when", 80, 0, false);
    AddIconColumn(3);
    CSReportCtrl::SetupReport();
  }
  CSReportRow* Row(const std::wstring& key, const std::wstring& name, int64_t size) {
    auto* row = new CSReportRow(*this, key);
    row->AddItem(NewStringItem(name));
    row->AddItem(NewNumberItem(size));
    row->AddItem(NewTimestampItem(1700000000));
    row->AddItem(NewIconicItem(390));
    return row;
  }
};

class SelectionReport : public CSReportCtrl {
 public:
  SelectionReport() : CSReportCtrl(L"ui.report.test") {}
  void SetupReport() override {
    AddSelectionColumn();
    AddTextColumn(1, L"name", 100, 0, false);
    CSReportCtrl::SetupReport();
  }
  CSReportRow* Row(const std::wstring& key, bool ticked) {
    auto* row = new CSReportRow(*this, key);
    row->AddItem(NewBoolItem(ticked, L""));
    row->AddItem(NewStringItem(key));
    return row;
  }
};

struct RecordingRowHandler : IReportRowEventHandler {
  void OnRowDblClick(CSReportRow* row, const ReportClickArgs* args) override {
    events.push_back(L"dbl " + row->GetKey() + L" " + std::to_wstring(args ? args->item : -1));
  }
  void OnRowClick(CSReportRow* row, const ReportClickArgs* args) override {
    events.push_back(L"click " + row->GetKey() + L" " + std::to_wstring(args ? args->item : -1));
  }
  std::vector<std::wstring> events;
};

struct ButtonRow : CSReportRow {
  using CSReportRow::CSReportRow;
  void OnButton(const std::wstring& command) override { commands.push_back(command); }
  std::vector<std::wstring> commands;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::wstring> Keys(const CSReportCtrl& report) {
  std::vector<std::wstring> keys;
  for (int i = 0; i < report.GetRowCount(); ++i) keys.push_back(report.GetReportRow(i)->GetKey());
  return keys;
}

class ReportCtrlTest : public UiTest {
 protected:
  std::wstring WinPath(const std::string& name) { return Win(std::wstring(name.begin(), name.end())); }
  std::string PosixPath(const std::string& name) {
    std::string posix = name;
    for (char& c : posix) {
      if (c == '\\') c = '/';
    }
    return Posix(posix);
  }
};

TEST_F(ReportCtrlTest, RowsFileBytesAndRoundTrip) {
  FourColumnReport report;
  report.SetupReport();
  report.AddRow(report.Row(L"a\"&<b>'", L"x & <y>", 12));
  report.SaveRows(WinPath("rows.xml"));
  std::string bytes = ReadAll(PosixPath("rows.xml"));
  // The stream writes in text mode: line feeds reach the file as CR LF, as the agent's other files.
  EXPECT_EQ(bytes,
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
            "<rows><row key=\"a&quot;&amp;&lt;b&gt;'\" idx=\"1\">"
            "<col i=\"0\" t=\"1\">x &amp; &lt;y&gt;</col>\r\n"
            "<col i=\"1\" t=\"3\">12.00000</col>\r\n"
            "<col i=\"2\" t=\"2\">1700000000</col>\r\n"
            "<col i=\"3\" t=\"4\">390</col>\r\n"
            "</row>\r\n"
            "</rows>\r\n");

  FourColumnReport loaded;
  loaded.SetupReport();
  loaded.LoadRows(WinPath("rows.xml"));
  ASSERT_EQ(loaded.GetRowCount(), 1);
  CSReportRow* row = loaded.GetReportRow(0);
  EXPECT_EQ(row->GetKey(), L"a\"&<b>'");
  EXPECT_EQ(row->m_nSerial, 2);  // stored 1, loaded as the next serial
  EXPECT_TRUE(row->m_bPresent);
  std::map<int, std::wstring> texts;
  loaded.GetReportRow(0)->GetItemTexts(loaded.m_columnKinds, texts);
  EXPECT_EQ(texts[0], L"x & <y>");
  EXPECT_EQ(texts[1], L"12.00000");
  EXPECT_EQ(static_cast<CReportNumberItem*>(row->GetItem(1))->GetValue(), 12.0);
  EXPECT_EQ(texts[2], L"1700000000");
  EXPECT_EQ(row->GetItem(3)->GetIconIndex(), 390);
}

TEST_F(ReportCtrlTest, LoadedSerialsMoveUpAndKeepOrder) {
  WriteAll(PosixPath("rows.xml"),
           "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rows>"
           "<row key=\"five\" idx=\"5\"><col i=\"0\" t=\"1\">e</col></row>"
           "<row key=\"six\" idx=\"6\"><col i=\"0\" t=\"1\">f</col></row>"
           "<other key=\"skipped\" idx=\"1\"/>"
           "<row key=\"seven\" idx=\"7\"><col i=\"0\" t=\"1\">g</col></row></rows>");
  CSReportCtrl report(L"ui.report.test");
  report.LoadRows(WinPath("rows.xml"));
  ASSERT_EQ(Keys(report), (std::vector<std::wstring>{L"five", L"six", L"seven"}));
  EXPECT_EQ(report.GetReportRow(0)->m_nSerial, 6);
  EXPECT_EQ(report.GetReportRow(1)->m_nSerial, 7);
  EXPECT_EQ(report.GetReportRow(2)->m_nSerial, 8);
  // Saved and loaded again: one more step up.
  report.SaveRows(WinPath("rows.xml"));
  CSReportCtrl again(L"ui.report.test");
  again.LoadRows(WinPath("rows.xml"));
  EXPECT_EQ(again.GetReportRow(0)->m_nSerial, 7);
  EXPECT_EQ(again.GetReportRow(2)->m_nSerial, 9);
}

// Items are placed by their "i": a cell without a column or of an unknown kind keeps its text in its
// place, a cell left out leaves a gap, a check box reads ticked only from "true".
TEST_F(ReportCtrlTest, LoadPlacesItemsByIndex) {
  WriteAll(PosixPath("rows.xml"),
           "<rows><row key=\"k\" idx=\"1\">"
           "<col i=\"0\" t=\"5\">true</col><col i=\"1\" t=\"0\">lost</col><col i=\"2\" t=\"9\">x</col>"
           "<col i=\"4\" t=\"1\">name</col></row>"
           "<row key=\"m\" idx=\"2\"><col i=\"0\" t=\"5\">TRUE</col><col i=\"99999999\" t=\"1\">far</col></row></rows>");
  SelectionReport report;
  report.LoadRows(WinPath("rows.xml"));
  ASSERT_EQ(report.GetRowCount(), 2);
  CSReportRow* row = report.GetReportRow(0);
  ASSERT_EQ(row->GetItemCount(), 5);
  EXPECT_TRUE(row->IsItemChecked(0));
  EXPECT_EQ(row->GetItem(1)->GetCaption(), L"lost");
  EXPECT_EQ(row->GetItem(2)->GetCaption(), L"x");
  EXPECT_EQ(row->GetItem(3)->GetCaption(), L"");
  EXPECT_EQ(row->GetItem(4)->GetCaption(), L"name");
  EXPECT_FALSE(report.GetReportRow(1)->IsItemChecked(0));
  EXPECT_EQ(report.GetReportRow(1)->GetItemCount(), 1);  // an index no report has is dropped
}

// One save and load keeps every cell: a row whose time and number cells are no time and number stays
// without them (not the current time, not zero), and a text cell at an index no column has keeps it.
TEST_F(ReportCtrlTest, ASaveAndLoadKeepsEveryCell) {
  FourColumnReport report;
  report.SetupReport();
  auto* row = new CSReportRow(report, L"k");
  row->AddItem(CSReportCtrl::NewStringItem(L"name"));
  row->AddItem(CSReportCtrl::NewStringItem(L""));  // no size
  row->AddItem(CSReportCtrl::NewStringItem(L""));  // no time
  row->AddItem(CSReportCtrl::NewIconicItem(7));
  row->AddItem(CSReportCtrl::NewStringItem(L"beyond the columns"));
  report.AddRow(row);
  report.SaveRows(WinPath("rows.xml"));
  const std::string first = ReadAll(PosixPath("rows.xml"));

  FourColumnReport loaded;
  loaded.SetupReport();
  loaded.LoadRows(WinPath("rows.xml"));
  ASSERT_EQ(loaded.GetRowCount(), 1);
  CSReportRow* back = loaded.GetReportRow(0);
  ASSERT_EQ(back->GetItemCount(), 5);
  EXPECT_EQ(back->GetItem(1)->GetType(), CReportItem::Type::Text);
  EXPECT_EQ(back->GetItem(2)->GetType(), CReportItem::Type::Text);
  EXPECT_EQ(back->GetItem(4)->GetCaption(), L"beyond the columns");
  // Saved again, the file says the same of each cell.
  loaded.SaveRows(WinPath("rows.xml"));
  EXPECT_EQ(ReadAll(PosixPath("rows.xml")).substr(first.find("<col")), first.substr(first.find("<col")));
}

TEST_F(ReportCtrlTest, MissingOrDamagedFileKeepsRowsAndBackupServes) {
  FourColumnReport report;
  report.SetupReport();
  report.AddRow(report.Row(L"one", L"1", 1));
  report.LoadRows(WinPath("absent.xml"));
  EXPECT_EQ(report.GetRowCount(), 1);
  WriteAll(PosixPath("bad.xml"), "<rows><row key=");
  report.LoadRows(WinPath("bad.xml"));
  EXPECT_EQ(report.GetRowCount(), 1);

  // Two saves: the second keeps the first as the backup; a damaged file is read from it.
  report.SaveRows(WinPath("rows.xml"));
  report.AddRow(report.Row(L"two", L"2", 2));
  report.SaveRows(WinPath("rows.xml"));
  WriteAll(PosixPath("rows.xml"), "<rows><row");
  CSReportCtrl fromBackup(L"ui.report.test");
  fromBackup.LoadRows(WinPath("rows.xml"));
  EXPECT_EQ(Keys(fromBackup), (std::vector<std::wstring>{L"one"}));

  // A save into a folder that does not exist fails quietly.
  report.SaveRows(WinPath("no\\such\\folder\\rows.xml"));
}

TEST_F(ReportCtrlTest, RowLimitKeepsTwoMore) {
  FourColumnReport report;
  report.m_nMaxRows = 500;
  report.SetupReport();
  for (int i = 1; i <= 503; ++i) report.AddRow(report.Row(L"k" + std::to_wstring(i), L"n", i));
  EXPECT_EQ(report.GetRowCount(), 502);
  EXPECT_EQ(report.GetRecordCount(), 502);
  EXPECT_EQ(report.FindRow(L"k1"), nullptr);
  EXPECT_NE(report.FindRow(L"k2"), nullptr);
}

// A list shown newest first is saved newest first; read back, its rows keep their age: the limit
// still drops the oldest, and rows of one moment still show the newest first.
TEST_F(ReportCtrlTest, AReloadedListOfTheNewestFirstStillDropsTheOldest) {
  FourColumnReport report;
  report.m_nMaxRows = 500;
  report.m_bSortAscending = false;
  report.SetupReport();
  for (int i = 1; i <= 502; ++i) report.AddRow(report.Row(L"k" + std::to_wstring(i), L"n", 7));
  EXPECT_EQ(report.GetReportRow(0)->GetKey(), L"k502");
  report.SaveRows(WinPath("rows.xml"));
  FourColumnReport again;
  again.m_nMaxRows = 500;
  again.m_bSortAscending = false;
  again.SetupReport();
  again.LoadRows(WinPath("rows.xml"));
  ASSERT_EQ(again.GetRowCount(), 502);
  EXPECT_EQ(again.GetReportRow(0)->GetKey(), L"k502");
  again.AddRow(again.Row(L"k503", L"n", 7));
  EXPECT_EQ(again.GetRowCount(), 502);
  EXPECT_EQ(again.GetReportRow(0)->GetKey(), L"k503");
  EXPECT_EQ(again.FindRow(L"k1"), nullptr);
  EXPECT_NE(again.FindRow(L"k502"), nullptr);
}

TEST_F(ReportCtrlTest, RefreshKeepsNewAndTouchedRows) {
  FourColumnReport report;
  report.SetupReport();
  report.AddRow(report.Row(L"kept", L"a", 1));
  report.AddRow(report.Row(L"stale", L"b", 2));
  report.AddRow(report.Row(L"dup", L"c", 3));
  report.AddRow(report.Row(L"dup", L"d", 4));
  report.BeginRefresh();
  EXPECT_TRUE(report.FindRow(L"kept")->SetItemText(0, L"a2"));
  EXPECT_FALSE(report.FindRow(L"kept")->SetItemText(1, L"not a text item"));
  EXPECT_FALSE(report.FindRow(L"kept")->SetItemText(7, L"out of range"));
  // Only the second "dup" row is touched: the first goes, the touched one stays.
  report.GetReportRow(3)->SetItemText(0, L"d2");
  report.AddRow(report.Row(L"new", L"e", 5));
  EXPECT_EQ(report.GetRowCount(), 4);  // not yet displayed while refreshing
  report.EndRefresh();
  EXPECT_EQ(Keys(report), (std::vector<std::wstring>{L"kept", L"dup", L"new"}));
  EXPECT_EQ(report.FindRow(L"kept")->GetItem(0)->GetCaption(), L"a2");
  EXPECT_EQ(report.FindRow(L"dup")->GetItem(0)->GetCaption(), L"d2");
}

TEST_F(ReportCtrlTest, SortsByDefaultColumnCaselessly) {
  FourColumnReport report;
  report.AddRow(report.Row(L"1", L"beta", 3));
  report.AddRow(report.Row(L"2", L"Alpha", 1));
  report.AddRow(report.Row(L"3", L"gamma", 2));
  report.SetupReport();  // sorts by column 0 ascending
  EXPECT_EQ(Keys(report), (std::vector<std::wstring>{L"2", L"1", L"3"}));
  report.SetSortColumn(1, false);
  report.Populate();
  EXPECT_EQ(Keys(report), (std::vector<std::wstring>{L"1", L"3", L"2"}));
  // The file holds the displayed order.
  report.SaveRows(WinPath("sorted.xml"));
  std::string bytes = ReadAll(PosixPath("sorted.xml"));
  EXPECT_LT(bytes.find("key=\"1\""), bytes.find("key=\"3\""));
  EXPECT_LT(bytes.find("key=\"3\""), bytes.find("key=\"2\""));
}

TEST_F(ReportCtrlTest, ChosenRowsAndSelectAll) {
  SelectionReport ticks;
  ticks.SetupReport();
  ticks.AddRow(ticks.Row(L"a", false));
  ticks.AddRow(ticks.Row(L"b", true));
  std::set<std::wstring> keys;
  EXPECT_TRUE(ticks.GetSelectedKeys(keys));
  EXPECT_EQ(keys, (std::set<std::wstring>{L"b"}));
  ticks.ClickItem(1, 0, false);  // the user unticks b
  keys.clear();
  EXPECT_FALSE(ticks.GetSelectedKeys(keys));
  ticks.SelectAll(true);
  EXPECT_TRUE(ticks.GetSelectedKeys(keys));
  EXPECT_EQ(keys.size(), 2u);

  FourColumnReport plain;
  plain.SetupReport();
  plain.AddRow(plain.Row(L"x", L"x", 1));
  plain.AddRow(plain.Row(L"y", L"y", 2));
  keys.clear();
  EXPECT_FALSE(plain.GetSelectedKeys(keys));
  plain.SelectAll(false);  // selects every row whatever the flag
  EXPECT_TRUE(plain.GetSelectedKeys(keys));
  EXPECT_EQ(keys, (std::set<std::wstring>{L"x", L"y"}));
}

TEST_F(ReportCtrlTest, ClicksReachTheHandlerAndButtons) {
  RecordingRowHandler handler;
  FourColumnReport report;
  report.m_pRowEventHandler = &handler;
  report.SetupReport();
  report.AddRow(report.Row(L"r", L"r", 1));
  auto* buttons = new ButtonRow(report, L"b");
  buttons->AddItem(CSReportCtrl::NewStringItem(L"s"));
  buttons->AddItem(CSReportCtrl::NewButtonItem(L"x", 399));
  report.AddRow(buttons);
  report.ClickItem(0, 0, false);
  report.ClickItem(0, 0, true);
  report.ClickItem(0, 1, false);  // number items do not route
  report.ClickItem(1, 1, false);
  report.ClickItem(1, 1, true);
  report.SetSelectedRows({1, 0});
  EXPECT_EQ(handler.events, (std::vector<std::wstring>{L"click r 0", L"dbl r 0", L"click b -1", L"click r -1"}));
  EXPECT_EQ(buttons->commands, (std::vector<std::wstring>{L"x", L"x"}));
  // The first row stays focused when a row is added while it is selected.
  report.SetSelectedRows({0});
  report.AddRow(report.Row(L"z", L"z", 3));
  EXPECT_EQ(report.GetFocusedRow(), 0);
}

// Text of a cell of the dialog's list view.
std::wstring ListCell(HWND list, int row, int column) {
  wchar_t text[64] = {0};
  LVITEMW cell{};
  cell.iSubItem = column;
  cell.pszText = text;
  cell.cchTextMax = 64;
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
  return text;
}

// The report in a dialog's list view: its rows shown, and the user's clicks, selection and header
// clicks routed back to it.
TEST_F(ReportCtrlTest, ShowsRowsInTheDialogsListViewAndHearsTheUser) {
  SetUIString(L"ui.report.test.name", L"Name");
  DialogTemplateWriter layout(DS_SETFONT | DS_SHELLFONT, 0, 0, 200, 100, L"Report", L"MS Shell Dlg", 8);
  layout.AddItem(1001, L"SysListView32", WS_VISIBLE | LVS_REPORT, 0, 0, 200, 100, L"");
  RegisteredDialog resource(700, layout.Units());
  struct Host : CDialog {
    Host() : CDialog(700, nullptr) {}
    BOOL OnInitDialog() override {
      HWND list = GetDlgItem(1001);
      report.m_pRowEventHandler = &handler;
      report.Attach(list);
      report.SetupReport();
      report.AddRow(report.Row(L"b", L"beta", 5));
      report.AddRow(report.Row(L"a", L"alpha", 9));
      shownRows = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
      firstCell = ListCell(list, 0, 0);
      platform::ui::test::ClickListViewCell(list, 1, 0, false);
      platform::ui::test::ClickListViewCell(list, 1, 0, true);
      platform::ui::test::SelectListViewRowsAsUser(list, {0});
      platform::ui::test::ProcessListViewEvents();
      // A click on the size header sorts by size, a second one turns the order.
      platform::ui::test::ClickListViewHeader(list, 1);
      platform::ui::test::ProcessListViewEvents();
      afterSort = ListCell(list, 0, 0);
      platform::ui::test::ClickListViewHeader(list, 1);
      platform::ui::test::ProcessListViewEvents();
      afterTurn = ListCell(list, 0, 0);
      EndDialog(IDOK);
      return TRUE;
    }
    FourColumnReport report;
    RecordingRowHandler handler;
    LRESULT shownRows = 0;
    std::wstring firstCell, afterSort, afterTurn;
  } host;
  EXPECT_EQ(host.DoModal(), IDOK);
  EXPECT_EQ(host.shownRows, 2);
  EXPECT_EQ(host.firstCell, L"alpha");  // sorted by name
  EXPECT_EQ(host.report.GetColumns()[0].caption, L"Name");
  EXPECT_EQ(host.handler.events, (std::vector<std::wstring>{L"click b 0", L"dbl b 0", L"click a -1"}));
  EXPECT_EQ(host.afterSort, L"beta");
  EXPECT_EQ(host.afterTurn, L"alpha");
}

// A picture of one colour, as the icons the reports are given.
HICON SolidPicture(COLORREF color, int size = 16) {
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, size, size);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ before = SelectObject(dc, bitmap);
  HBRUSH brush = CreateSolidBrush(color);
  RECT all{0, 0, size, size};
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  SelectObject(dc, before);
  DeleteDC(dc);
  return static_cast<HICON>(bitmap);
}

// A cell of the dialog's list view as the view holds it: its text, image and check box (0 none, 1 clear,
// 2 ticked).
struct ShownCell {
  std::wstring text;
  int image = -2;
  UINT box = 9;
};
ShownCell ReadCell(HWND list, int row, int column) {
  wchar_t text[64] = {0};
  LVITEMW cell{};
  cell.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_STATE;
  cell.iItem = row;
  cell.iSubItem = column;
  cell.stateMask = LVIS_STATEIMAGEMASK;
  cell.pszText = text;
  cell.cchTextMax = 64;
  SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&cell));
  return {text, cell.iImage, (cell.state & LVIS_STATEIMAGEMASK) >> 12};
}

// Every kind of cell: a selection box, a direction picture, two texts and a button.
class DrawnReport : public CSReportCtrl {
 public:
  DrawnReport() : CSReportCtrl(L"ui.report.test") {}
  void SetupReport() override {
    AddSelectionColumn();
    AddIconColumn(1);
    AddTextColumn(2, L"name", 30, 0, true);
    AddTextColumn(3, L"size", 10, 2, false);
    AddIconColumn(4);
    CSReportCtrl::SetupReport();
  }
  ButtonRow* Row(const std::wstring& key, bool ticked, int picture, int button) {
    auto* row = new ButtonRow(*this, key);
    row->AddItem(NewBoolItem(ticked, L""));
    row->AddItem(NewIconicItem(picture));
    row->AddItem(NewStringItem(key));
    row->AddItem(NewStringItem(L"12 KB"));
    row->AddItem(NewButtonItem(L"x", button));
    return row;
  }
};

// The list draws a box for the check box, the picture for an icon number and a button for a button
// item (never "[x]" or the number as text); a click on the box ticks it; the button runs the row's
// command; the auto-sized columns share the list's width by their widths, the fixed ones keep theirs.
TEST_F(ReportCtrlTest, CellsAreDrawnAsBoxesPicturesAndButtons) {
  DialogTemplateWriter layout(DS_SETFONT | DS_SHELLFONT, 0, 0, 300, 100, L"Report", L"MS Shell Dlg", 8);
  layout.AddItem(1001, L"SysListView32", WS_VISIBLE | LVS_REPORT, 0, 0, 300, 100, L"");
  RegisteredDialog resource(701, layout.Units());
  struct Host : CDialog {
    Host() : CDialog(701, nullptr) {}
    BOOL OnInitDialog() override {
      HICON red = SolidPicture(RGB(200, 0, 0));
      report.AddImage(7, red);
      report.AddImage(399, red);
      DestroyIcon(red);
      report.Attach(GetDlgItem(1001));
      report.SetupReport();
      first = report.Row(L"a", true, 7, 399);
      second = report.Row(L"b", false, 8, 398);  // numbers without pictures
      report.AddRow(first);
      report.AddRow(second);
      PostMessageW(m_hWnd, WM_APP + 1, 0, 0);  // once shown
      return TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
      if (message != WM_APP + 1) return CDialog::WindowProc(message, wParam, lParam);
      HWND list = GetDlgItem(1001);
      for (int i = 0; i < 5; ++i) platform::ui::ProcessEvents(10);
      for (int c = 0; c < 5; ++c) {
        cells.push_back(ReadCell(list, 0, c));
        cells.push_back(ReadCell(list, 1, c));
        widths.push_back(static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0)));
      }
      std::wstring text;
      bool image = false;
      firstButton = platform::ui::test::ListViewCellButton(list, 0, 4, text, image) && image;
      secondButton = platform::ui::test::ListViewCellButton(list, 1, 4, text, image) && !image ? text : L"<none>";
      platform::ui::test::ClickListViewCell(list, 1, 0, false);
      platform::ui::test::ProcessListViewEvents();
      ticked = ReadCell(list, 1, 0).box;
      report.GetSelectedKeys(keys);
      platform::ui::test::PressListViewCellButton(list, 0, 4);
      platform::ui::test::ProcessListViewEvents();
      EndDialog(IDOK);
      return 0;
    }
    DrawnReport report;
    ButtonRow* first = nullptr;
    ButtonRow* second = nullptr;
    std::vector<ShownCell> cells;  // by column: row 0, row 1
    std::vector<int> widths;
    bool firstButton = false;
    std::wstring secondButton;
    UINT ticked = 0;
    std::set<std::wstring> keys;
  } host;
  ASSERT_EQ(host.DoModal(), IDOK);
  ASSERT_EQ(host.cells.size(), 10u);
  // The boxes: ticked and clear, no text.
  EXPECT_EQ(host.cells[0].box, 2u);
  EXPECT_EQ(host.cells[1].box, 1u);
  EXPECT_EQ(host.cells[0].text + host.cells[1].text, L"");
  // The picture of 7; none for 8; no number either way; texts carry no box.
  EXPECT_GE(host.cells[2].image, 0);
  EXPECT_EQ(host.cells[3].image, -1);
  EXPECT_EQ(host.cells[2].text + host.cells[3].text, L"");
  EXPECT_EQ(host.cells[4].text, L"a");
  EXPECT_EQ(host.cells[4].box, 0u);
  EXPECT_EQ(host.cells[6].text, L"12 KB");
  // The buttons: a picture where the list has one, else the command.
  EXPECT_TRUE(host.firstButton);
  EXPECT_EQ(host.secondButton, L"x");
  EXPECT_EQ(host.cells[8].text, L"");
  EXPECT_EQ(host.ticked, 2u);
  EXPECT_EQ(host.keys, (std::set<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(host.first->commands, (std::vector<std::wstring>{L"x"}));
  // Widths: the box column 25, the icon columns 20; name and size share the rest three to one.
  ASSERT_EQ(host.widths.size(), 5u);
  EXPECT_EQ(host.widths[0], 25);
  EXPECT_EQ(host.widths[1], 20);
  EXPECT_EQ(host.widths[4], 20);
  EXPECT_GT(host.widths[2] + host.widths[3], 300);
  EXPECT_NEAR(host.widths[2], 3 * host.widths[3], 4);
  EXPECT_EQ(host.report.GetInPlaceButtons(), (std::vector<int>{102}));
}

// --- The recently-completed list.

TEST(RecentCompletedListTest, AddKeepsFiveNewestWithoutDuplicates) {
  RecentCompletedList recent;
  for (const wchar_t* path : {L"C:\\a", L"C:\\b", L"C:\\a", L"C:\\A", L"C:\\c", L"C:\\d", L"C:\\e"}) recent.Add(path);
  std::vector<std::wstring> menu{L"stale"};
  recent.CopyForMenu(menu);
  EXPECT_EQ(menu, (std::vector<std::wstring>{L"C:\\e", L"C:\\d", L"C:\\c", L"C:\\A", L"C:\\b"}));
}

class RecentCompletedListFileTest : public ReportCtrlTest {};

TEST_F(RecentCompletedListFileTest, LoadTakesFirstFiveQualifyingRows) {
  std::string rows = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rows>";
  auto row = [](const std::string& first, const std::string& file, const std::string& stat) {
    return "<row key=\"k\" idx=\"1\"><col i=\"0\" t=\"4\">" + first + "</col><col i=\"1\" t=\"2\">1</col>"
           "<col i=\"2\" t=\"1\">Alpha</col><col i=\"3\" t=\"1\">" + file + "</col><col i=\"4\" t=\"3\">" + stat +
           "</col></row>";
  };
  rows += row("0", "skip-first", "1") + row("1", "skip-stat", "0.00000") + row("1", "skip-nan", "abc");
  for (int i = 1; i <= 7; ++i) rows += row("1", "f" + std::to_string(i), i == 2 ? "3" : "1.00000");
  rows += "</rows>";
  WriteAll(PosixPath("projects_completed.xml"), rows);
  RecentCompletedList recent;
  recent.Load(WinPath("projects_completed.xml"), L"P:\\Projects");
  std::vector<std::wstring> menu;
  recent.CopyForMenu(menu);
  EXPECT_EQ(menu, (std::vector<std::wstring>{L"P:\\Projects\\Alpha\\f5", L"P:\\Projects\\Alpha\\f4",
                                             L"P:\\Projects\\Alpha\\f3", L"P:\\Projects\\Alpha\\f2",
                                             L"P:\\Projects\\Alpha\\f1"}));

  RecentCompletedList none;
  WriteAll(PosixPath("broken.xml"), "<rows><row>");
  none.Load(WinPath("broken.xml"), L"P:");
  none.Load(WinPath("absent.xml"), L"P:");
  none.CopyForMenu(menu);
  EXPECT_TRUE(menu.empty());
}

// The report writes the file the list reads: the recent list takes what a completed-projects report saved.
TEST_F(RecentCompletedListFileTest, ReadsWhatTheReportWrote) {
  struct Completed : CSReportCtrl {
    Completed() : CSReportCtrl(L"ui.report.completed") {}
    void SetupReport() override {
      AddIconColumn(0);
      AddTimeColumn(1, L"time_completed", 60, 0, false);
      AddTextColumn(2, L"project_folder", 60, 0, false);
      AddTextColumn(3, L"file", 60, 0, false);
      AddNumberColumn(4, L"stat", 20, 0, false);
      CSReportCtrl::SetupReport();
    }
  } report;
  report.SetupReport();
  auto* row = new CSReportRow(report, L"f");
  row->AddItem(CSReportCtrl::NewIconicItem(1));
  row->AddItem(CSReportCtrl::NewTimestampItem(0));
  row->AddItem(CSReportCtrl::NewStringItem(L"Beta"));
  row->AddItem(CSReportCtrl::NewStringItem(L"docs\\a&b.txt"));
  row->AddItem(CSReportCtrl::NewNumberItem(1));
  report.AddRow(row);
  report.SaveRows(WinPath("projects_completed.xml"));
  RecentCompletedList recent;
  recent.Load(WinPath("projects_completed.xml"), L"D:\\P");
  std::vector<std::wstring> menu;
  recent.CopyForMenu(menu);
  EXPECT_EQ(menu, (std::vector<std::wstring>{L"D:\\P\\Beta\\docs\\a&b.txt"}));
}

}  // namespace
}  // namespace tarvo::test

#include "WindowChecks.h"

namespace tarvo::test {
namespace {

// A report list on a real display: its header is hot-tracked, the section under the mouse pointer lit
// and the others drawn as before.
class ReportHeaderOnScreen : public OnScreen<ReportCtrlTest> {};

TEST_F(ReportHeaderOnScreen, TheSectionUnderThePointerIsLit) {
  SetUIString(L"ui.report.test.name", L"Name");
  DialogTemplateWriter layout(DS_SETFONT | DS_SHELLFONT | WS_CAPTION, 0, 0, 200, 100, L"Report", L"MS Shell Dlg", 8);
  layout.AddItem(1001, L"SysListView32", WS_VISIBLE | LVS_REPORT, 0, 0, 200, 100, L"");
  RegisteredDialog resource(700, layout.Units());
  struct Host : CDialog {
    Host() : CDialog(700, nullptr) {}
    BOOL OnInitDialog() override {
      report.Attach(GetDlgItem(1001));
      report.SetupReport();
      report.AddRow(report.Row(L"a", L"alpha", 9));
      PostMessageW(m_hWnd, WM_APP, 0, 0);
      return TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
      if (message != WM_APP) return CDialog::WindowProc(message, wParam, lParam);
      for (int i = 0; i < 20; ++i) platform::ui::ProcessEvents(20);
      HWND list = GetDlgItem(1001);
      for (int column : {1, 0, 1}) {
        hovered.push_back(platform::ui::test::HoverListViewHeader(list, column));
        shades.push_back({platform::ui::test::ListViewHeaderSectionColour(list, 0),
                          platform::ui::test::ListViewHeaderSectionColour(list, 1)});
        if (column == 0) {
          const std::string path = ScreenshotPath("ReportHeaderHot");
          platform::ui::test::SaveScreenPicture(std::wstring(path.begin(), path.end()).c_str(), m_hWnd);
        }
      }
      EndDialog(IDOK);
      return 0;
    }
    FourColumnReport report;
    std::vector<bool> hovered;
    std::vector<std::pair<COLORREF, COLORREF>> shades;  // sections 0 and 1, pointer on 1, on 0, on 1
  } host;
  EXPECT_EQ(host.DoModal(), IDOK);
  ASSERT_EQ(host.shades.size(), 3u);
  EXPECT_EQ(host.hovered, (std::vector<bool>{true, true, true}));
  auto apart = [](COLORREF a, COLORREF b) {
    return std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) + std::abs(GetBValue(a) - GetBValue(b));
  };
  // Section 0 lights up under the pointer and goes back when it leaves; section 1 the other way.
  EXPECT_GT(apart(host.shades[0].first, host.shades[1].first), 6);
  EXPECT_LE(apart(host.shades[0].first, host.shades[2].first), 1);
  EXPECT_GT(apart(host.shades[0].second, host.shades[1].second), 6);
}

}  // namespace
}  // namespace tarvo::test
