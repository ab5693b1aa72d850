// The layer's modeless dialogs on Qt's offscreen screen: a child form embedded in a frame at its
// template's place, alive until DestroyWindow or until its frame goes (its procedure told once, the
// messages still posted to it left for their poster to take out), a window of its own that returns at
// once and may destroy itself from its own button, and a modeless sheet whose pages are all made at once
// and whose buttons end nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "win_error.h"
#include "win_framewindow.h"
#include "win_message.h"
#include "win_window.h"

namespace {

constexpr UINT kNote = WM_APP + 7;
constexpr int kButton = 1001;

// An extended template of 120 x 60 units at (x, y) with the style, "MS Shell Dlg" 8, and one push button
// kButton at (5, 5) 40 x 14.
std::vector<WORD> FormTemplate(DWORD style, short x, short y) {
  std::vector<WORD> t = {1, 0xFFFF, 0, 0, 0, 0, static_cast<WORD>(style | DS_SETFONT), static_cast<WORD>(style >> 16),
                         1, static_cast<WORD>(x), static_cast<WORD>(y), 120, 60, 0, 0, 0, 8, 400, 0x0100};
  for (wchar_t c : std::wstring(L"MS Shell Dlg")) t.push_back(static_cast<WORD>(c));
  t.push_back(0);
  if (t.size() % 2) t.push_back(0);
  const std::vector<WORD> item = {0, 0, 0, 0, 0x0000, 0x5001, 5, 5, 40, 14, kButton, 0, 0xFFFF, 0x0080, L'G', L'o', 0, 0};
  t.insert(t.end(), item.begin(), item.end());
  return t;
}

// What a form's procedure saw; the button destroys the form when asked to.
struct FormRecord {
  std::vector<UINT> seen;  // WM_INITDIALOG, WM_DESTROY, kNote, WM_COMMAND
  bool destroyOnClick = false;
};

INT_PTR CALLBACK FormProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
  auto* record = reinterpret_cast<FormRecord*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  if (!record) return 0;
  if (message == WM_INITDIALOG || message == WM_DESTROY || message == kNote) record->seen.push_back(message);
  if (message == WM_COMMAND && LOWORD(wParam) == kButton) {
    record->seen.push_back(message);
    if (record->destroyOnClick) DestroyWindow(dialog);
    return TRUE;
  }
  return message == WM_INITDIALOG;
}

INT_PTR CALLBACK FormFrameProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

void PumpForms() {
  for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
}

class ModelessDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  void TearDown() override {
    if (m_frame) platform::ui::DestroyFrameWindow(m_frame);
  }
  HWND Frame() {
    m_frame = platform::ui::CreateFrameWindow(L"Frame", FormFrameProc, 0);
    SetWindowPos(m_frame, nullptr, 40, 30, 400, 300, SWP_NOZORDER);
    return m_frame;
  }
  HWND m_frame = nullptr;
};

TEST_F(ModelessDialogTest, AFormLivesInsideItsFrameUntilDestroyed) {
  HWND frame = Frame();
  const std::vector<WORD> form = FormTemplate(WS_CHILD | WS_VISIBLE, 10, 8);
  FormRecord record;
  HWND dialog = CreateDialogIndirectParamW(nullptr, form.data(), frame, FormProc, reinterpret_cast<LPARAM>(&record));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(record.seen, std::vector<UINT>{WM_INITDIALOG});  // initialised before the call returned
  EXPECT_EQ(GetParent(dialog), frame);
  // At its dialog-unit place in the frame's client area, shown once the frame is.
  RECT place = {10, 8, 130, 68}, frameRect{}, formRect{};
  ASSERT_TRUE(MapDialogRect(dialog, &place));
  GetWindowRect(frame, &frameRect);
  GetWindowRect(dialog, &formRect);
  EXPECT_EQ(formRect.left - frameRect.left, place.left);
  EXPECT_EQ(formRect.top - frameRect.top, place.top);
  EXPECT_EQ(formRect.right - formRect.left, place.right - place.left);
  EXPECT_FALSE(IsWindowVisible(dialog));
  ShowWindow(frame, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(dialog));

  // Its controls answer as a modal dialog's; posts reach it; EndDialog only hides it.
  platform::ui::test::Click(GetDlgItem(dialog, kButton));
  PostMessageW(dialog, kNote, 0, 0);
  PumpForms();
  EXPECT_EQ(record.seen, (std::vector<UINT>{WM_INITDIALOG, WM_COMMAND, kNote}));
  EXPECT_TRUE(EndDialog(dialog, IDOK));
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_FALSE(IsWindowVisible(dialog));

  ASSERT_TRUE(DestroyWindow(dialog));
  EXPECT_EQ(record.seen.back(), static_cast<UINT>(WM_DESTROY));
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(GetDlgItem(frame, 0), nullptr);  // the frame no longer holds it
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(dialog));
  EXPECT_EQ(GetLastError(), 1400u);
  EXPECT_FALSE(PostMessageW(dialog, kNote, 0, 0));
  PumpForms();
  EXPECT_EQ(record.seen.size(), 4u);
}

TEST_F(ModelessDialogTest, AFrameThatGoesTakesItsFormsAndOwnedWindowsAndLeavesTheirPostsToBeTakenOut) {
  HWND frame = Frame();
  const std::vector<WORD> form = FormTemplate(WS_CHILD, 0, 0);
  FormRecord record;
  HWND dialog = CreateDialogIndirectParamW(nullptr, form.data(), frame, FormProc, reinterpret_cast<LPARAM>(&record));
  ASSERT_NE(dialog, nullptr);
  // A window of its own that the frame owns goes with it too.
  const std::vector<WORD> own = FormTemplate(0, 0, 0);
  FormRecord ownRecord;
  HWND owned = CreateDialogIndirectParamW(nullptr, own.data(), frame, FormProc, reinterpret_cast<LPARAM>(&ownRecord));
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(GetDlgItem(frame, 0), dialog);  // the form is among the frame's children, the owned window not
  auto* payload = new int(7);
  ASSERT_TRUE(PostMessageW(dialog, kNote, 0, reinterpret_cast<LPARAM>(payload)));
  ASSERT_TRUE(platform::ui::DestroyFrameWindow(frame));
  m_frame = nullptr;
  EXPECT_EQ(record.seen, (std::vector<UINT>{WM_INITDIALOG, WM_DESTROY}));
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(ownRecord.seen, (std::vector<UINT>{WM_INITDIALOG, WM_DESTROY}));
  EXPECT_FALSE(IsWindow(owned));
  // The message never reaches the form; its poster takes it out and frees what it carries.
  MSG left{};
  ASSERT_TRUE(PeekMessageW(&left, dialog, kNote, kNote, PM_REMOVE));
  EXPECT_EQ(left.lParam, reinterpret_cast<LPARAM>(payload));
  delete payload;
  PumpForms();
  EXPECT_EQ(record.seen.size(), 2u);
}

TEST_F(ModelessDialogTest, AWindowOfItsOwnReturnsAtOnceAndMayGoFromItsOwnButtonWithTheWindowsItOwns) {
  // A form needs a parent to live in.
  const std::vector<WORD> form = FormTemplate(WS_CHILD, 0, 0);
  FormRecord orphan;
  SetLastError(0);
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, form.data(), nullptr, FormProc, reinterpret_cast<LPARAM>(&orphan)), nullptr);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_TRUE(orphan.seen.empty());

  const std::vector<WORD> own = FormTemplate(WS_VISIBLE, 0, 0);
  FormRecord record;
  record.destroyOnClick = true;
  HWND dialog = CreateDialogIndirectParamW(nullptr, own.data(), nullptr, FormProc, reinterpret_cast<LPARAM>(&record));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(GetParent(dialog), nullptr);
  EXPECT_TRUE(IsWindowVisible(dialog));
  // A window it owns goes with it, told first.
  FormRecord ownedRecord;
  HWND owned = CreateDialogIndirectParamW(nullptr, FormTemplate(0, 0, 0).data(), dialog, FormProc,
                                          reinterpret_cast<LPARAM>(&ownedRecord));
  ASSERT_NE(owned, nullptr);
  platform::ui::test::Click(GetDlgItem(dialog, kButton));
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(IsWindow(owned));
  PumpForms();  // the widget goes once the click's handler returned
  EXPECT_EQ(record.seen, (std::vector<UINT>{WM_INITDIALOG, WM_COMMAND, WM_DESTROY}));
  EXPECT_EQ(ownedRecord.seen, (std::vector<UINT>{WM_INITDIALOG, WM_DESTROY}));
}

// What a modeless sheet's procedure and its pages saw, in order ("page 0 init", "sheet init", ...).
struct SheetRecord {
  std::vector<std::string> seen;
};
struct PageParam {
  SheetRecord* record;
  int index;
};

INT_PTR CALLBACK SheetPageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(page, GWLP_USERDATA, lParam);
  auto* param = reinterpret_cast<PageParam*>(GetWindowLongPtrW(page, GWLP_USERDATA));
  if (!param) return 0;
  const std::string name = "page " + std::to_string(param->index);
  if (message == WM_INITDIALOG) param->record->seen.push_back(name + " init");
  if (message == WM_DESTROY) param->record->seen.push_back(name + " destroy");
  if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == platform::ui::PSN_SETACTIVE)
    param->record->seen.push_back(name + " active");
  return message == WM_INITDIALOG;
}

INT_PTR CALLBACK SheetOwnProc(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(sheet, GWLP_USERDATA, lParam);
  auto* record = reinterpret_cast<SheetRecord*>(GetWindowLongPtrW(sheet, GWLP_USERDATA));
  if (!record) return 0;
  if (message == WM_INITDIALOG) record->seen.push_back("sheet init");
  if (message == WM_COMMAND) record->seen.push_back("command " + std::to_string(LOWORD(wParam)));
  if (message == WM_CLOSE) {
    record->seen.push_back("close");
    return TRUE;
  }
  return message == WM_INITDIALOG;
}

TEST_F(ModelessDialogTest, AModelessSheetMakesEveryPageAtOnceAndItsButtonsEndNothing) {
  const std::vector<WORD> page = FormTemplate(WS_CHILD, 0, 0);
  SheetRecord record;
  PageParam first{&record, 0}, second{&record, 1};
  const std::vector<platform::ui::SheetPage> pages = {{page.data(), SheetPageProc, reinterpret_cast<LPARAM>(&first)},
                                                      {page.data(), SheetPageProc, reinterpret_cast<LPARAM>(&second)}};
  HWND sheet = platform::ui::CreatePropertySheet(nullptr, nullptr, L"Progress", pages, {{IDCANCEL, L"Close"}},
                                                 SheetOwnProc, reinterpret_cast<LPARAM>(&record));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(record.seen, (std::vector<std::string>{"page 0 init", "page 1 init", "page 0 active", "sheet init"}));
  EXPECT_FALSE(IsWindowVisible(sheet));
  EXPECT_NE(platform::ui::SheetPageWindow(sheet, 1), nullptr);
  EXPECT_EQ(GetParent(platform::ui::SheetPageWindow(sheet, 1)), sheet);
  EXPECT_EQ(platform::ui::SheetCurrentPage(sheet), 0);
  ShowWindow(sheet, SW_SHOW);

  // The button, Escape and the close box reach the sheet's procedure; the sheet stays.
  record.seen.clear();
  HWND close = GetDlgItem(sheet, IDCANCEL);
  ASSERT_NE(close, nullptr);
  wchar_t caption[16] = {0};
  GetWindowTextW(close, caption, 16);
  EXPECT_STREQ(caption, L"Close");
  platform::ui::test::Click(close);
  SendMessageW(sheet, WM_CLOSE, 0, 0);
  EXPECT_EQ(record.seen, (std::vector<std::string>{"command 2", "close"}));
  EXPECT_TRUE(IsWindow(sheet));
  EXPECT_TRUE(IsWindowVisible(sheet));

  // Tab texts and images.
  HICON image = reinterpret_cast<HICON>(CreateCompatibleBitmap(nullptr, 16, 16));
  EXPECT_TRUE(platform::ui::SheetSetTabText(sheet, 1, L"Backup"));
  EXPECT_TRUE(platform::ui::SheetSetTabImage(sheet, 1, image));
  EXPECT_EQ(platform::ui::SheetTabText(sheet, 1), L"Backup");
  EXPECT_EQ(platform::ui::SheetTabImage(sheet, 1), image);
  EXPECT_FALSE(platform::ui::SheetSetTabImage(sheet, 2, image));
  // Choosing a tab makes no page again: it is told that it is active.
  record.seen.clear();
  EXPECT_TRUE(platform::ui::SheetSelectPage(sheet, 1));
  EXPECT_EQ(record.seen, std::vector<std::string>{"page 1 active"});

  // The sheet goes with its pages and a window one of them owns.
  FormRecord ownedRecord;
  HWND owned = CreateDialogIndirectParamW(nullptr, FormTemplate(0, 0, 0).data(), platform::ui::SheetPageWindow(sheet, 1),
                                          FormProc, reinterpret_cast<LPARAM>(&ownedRecord));
  ASSERT_NE(owned, nullptr);
  record.seen.clear();
  ASSERT_TRUE(DestroyWindow(sheet));
  EXPECT_EQ(record.seen, (std::vector<std::string>{"page 0 destroy", "page 1 destroy"}));
  EXPECT_FALSE(IsWindow(sheet));
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_EQ(ownedRecord.seen, (std::vector<UINT>{WM_INITDIALOG, WM_DESTROY}));
  EXPECT_EQ(platform::ui::SheetPageCount(sheet), 0);
  DestroyIcon(image);
  PumpForms();
}

}  // namespace
