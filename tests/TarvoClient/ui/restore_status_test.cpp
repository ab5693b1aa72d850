// The status window of a restore as the user sees it, made by the restore client on a running client
// scoreboard whose notifications reach a stand-in of the service engine over a real pipe: the progress
// texts and the bar of each record, the time left after the first second, the files in progress and
// done, Cancel that asks first and then sends the service one cancel request with the restore's id, and
// the end of the restore shown even after that.
#include <condition_variable>
#include <mutex>

#include "ProgressPageTestSupport.h"
#include "../../support/RecordingPrompt.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "backup/RestoreClient.h"
#include "pipes/NamedPipeBase.h"
#include "pipes/NamedPipeClient.h"
#include "ui/RestoreStatusDialog.h"
#include "win_commctrl.h"

namespace tarvo::test {
namespace {

const std::vector<std::pair<std::wstring, std::wstring>> kRestoreTexts = {
    {L"ui.dialog.restore.headline", L"Restore Status"},
    {L"ui.dialog.restore.title", L"Restore"},
    {L"ui.dialog.restore.restore_path", L"Restore Path:"},
    {L"ui.dialog.restore.progress", L"Progress:"},
    {L"ui.dialog.restore.status_message", L"Restored %restored% of %total% files"},
    {L"ui.dialog.restore.finishing_up", L"Finishing Up...   (%rate% per second)"},
    {L"ui.dialog.restore.time_left", L"%time%    (%rate% per second)"},
    {L"ui.dialog.restore.restore_complete", L"Restore Completed!"},
    {L"ui.dialog.restore.restore_cancelled", L"Restore Cancelled!"},
    {L"ui.dialog.restore.restore_failed", L"Restore Failed!"},
    {L"ui.dialog.restore.are_you_sure", L"Are you sure you want to cancel this restore?"},
    {L"ui.dialog.restore.cancel", L"Cancel Restore"},
    {L"ui.dialog.restore.close", L"@common.close"},
    {L"ui.dialog.restore.files_in_progress", L"Files In Progress"},
};

// The service engine's end of the pipe: the notifications the client's scoreboard sends it.
class ServiceStub : public INamedPipeServerHandler {
 public:
  void HandlePipeMessage(const std::string& text) override {
    XMLElement request;
    if (!XMLServices::LoadFromBuffer(text.data(), text.size(), request)) return;
    const XMLElement object = request.FindChild(L"data").FindChild(L"scoreboardNotification").FindChild(L"object");
    std::lock_guard<std::mutex> guard(m_lock);
    received.push_back(request.GetAttribute(L"name") + L"|" + object.GetAttribute(L"name") + L"|" +
                       object.FindChild(L"params").GetChildText(L"id"));
    m_changed.notify_all();
  }
  // What arrived of the cancel requests: "request|notification|id".
  std::vector<std::wstring> Cancels() {
    std::lock_guard<std::mutex> guard(m_lock);
    return CancelsLocked();
  }
  bool WaitForCancels(size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return CancelsLocked().size() >= count; });
  }

 private:
  std::vector<std::wstring> CancelsLocked() const {
    std::vector<std::wstring> cancels;
    for (const std::wstring& message : received)
      if (message.find(L"|notify.restore.user_cancel|") != std::wstring::npos) cancels.push_back(message);
    return cancels;
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::wstring> received;  // under m_lock
};

// The client engine's mirror to its peer, as the engine sends it: each notification as "$StatusReport".
class PipeMirror : public IRemoteScoreboardNotification {
 public:
  explicit PipeMirror(const std::wstring& address) { client.SetServerAddress(address); }
  void OnRemoteNotification(const CScoreboardNotification& envelope) override {
    client.SendRawRequest(L"$StatusReport", envelope.GetText());
  }
  void OnRemoteScoreChanged(const std::wstring&, const std::wstring&) override {}
  CNamedPipeClient client{nullptr, nullptr};
};

class TestRestoreDialog : public CRestoreStatusDialog {
 public:
  using CRestoreStatusDialog::CRestoreStatusDialog;
  int64_t now = 0;

 protected:
  int64_t Now() const override { return now; }
};

class RestoreStatusTest : public ProgressPageTest {
 protected:
  void SetUp() override {
    ProgressPageTest::SetUp();
    for (const auto& [key, text] : kRestoreTexts) SetUIString(key, text);
    pipeName = L"\\\\.\\pipe\\RestoreStub" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(service.Start(pipeName, &stub));
    mirror = std::make_unique<PipeMirror>(pipeName);
    board.SetRemoteScoreboard(mirror.get());
    client = std::make_unique<CRestoreClient>(nullptr, &board);
    client->Start();
    CRestoreClient::SetPageFactory([this](HWND parent, int id, const std::wstring& path) -> IRestoreStatusPage* {
      auto* dialog = new TestRestoreDialog(parent, id, path, &board);
      dialog->now = static_cast<int64_t>(std::time(nullptr));
      if (!dialog->CreateDialogWindow()) {
        delete dialog;
        return nullptr;
      }
      return dialog;
    });
  }
  void TearDown() override {
    CRestoreClient::SetPageFactory(nullptr);
    client.reset();
    board.SetRemoteScoreboard(nullptr);
    service.Stop();
    mirror.reset();
    ProgressPageTest::TearDown();
  }
  TestRestoreDialog& Open(int id, const std::wstring& path) {
    client->OpenPage(nullptr, id, path);
    auto* dialog = dynamic_cast<TestRestoreDialog*>(client->FindPage(id));
    EXPECT_NE(dialog, nullptr);
    return *dialog;
  }
  static CRestoreRecord Record(int id, int64_t rBytes, int64_t rFiles, int64_t cFiles, int64_t secsLeft, int64_t bps) {
    CRestoreRecord record;
    record.restoreId = id;
    record.requestedBytes = rBytes;  // what the record's XML form is made from
    record.requestedFiles = rFiles;
    record.currentFiles = cFiles;
    record.stat.requestedBytes = rBytes;
    record.stat.requestedFiles = rFiles;
    record.stat.currentFiles = cFiles;
    record.stat.secondsLeft = secsLeft;
    record.stat.bytesPerSecond = bps;
    return record;
  }
  // The record as the client hands it over, applied by the window.
  void Apply(TestRestoreDialog& dialog, const CRestoreRecord& record) {
    dialog.QueueRecord(record);
    for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
  }
  static std::vector<std::wstring> Lines(HWND list, int columns) {
    std::vector<std::wstring> lines;
    for (LRESULT row = 0; row < SendMessageW(list, LVM_GETITEMCOUNT, 0, 0); ++row) {
      std::wstring line;
      for (int c = 0; c < columns; ++c) {
        wchar_t text[256] = {0};
        LVITEMW item{};
        item.iSubItem = c;
        item.pszText = text;
        item.cchTextMax = 256;
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        line += (c ? L"|" : L"") + std::wstring(text);
      }
      lines.push_back(line);
    }
    return lines;
  }
  static bool Shows(const TestRestoreDialog& dialog, const std::wstring& text) {
    return dialog.GetProgressText().find(L">" + text + L"</TextBlock>") != std::wstring::npos;
  }

  std::wstring pipeName;
  ServiceStub stub;
  CNamedPipeServer service;
  std::unique_ptr<PipeMirror> mirror;
  std::unique_ptr<CRestoreClient> client;
};

TEST_F(RestoreStatusTest, EachRecordShowsTheProgressTheTimeLeftAndTheFiles) {
  TestRestoreDialog& dialog = Open(7, L"C:\\R&D");
  EXPECT_EQ(dialog.GetRestoreName(), L"R&D");
  EXPECT_FALSE(IsWindowVisible(dialog.GetSafeHwnd())) << "made hidden";
  client->ShowAllPages();
  EXPECT_TRUE(IsWindowVisible(dialog.GetSafeHwnd()));
  EXPECT_EQ(TextOf(dialog.GetSafeHwnd()), L"Restore");
  EXPECT_EQ(TextOf(dialog.GetDlgItem(IDC_RESTORE_CANCEL)), L"Cancel Restore");
  EXPECT_EQ(TextOf(dialog.GetDlgItem(IDC_CLOSE_BUTTON)), L"Close");
  EXPECT_EQ(TextOf(dialog.GetDlgItem(IDC_HEADLINE)), L"Restore Status");

  // The first second: no time left, though there is a rate.
  Apply(dialog, Record(7, 0, 10, 3, 40, 2048));
  EXPECT_EQ(SendMessageW(dialog.GetDlgItem(IDC_RESTORE_PROGRESS), PBM_GETPOS, 0, 0), 30);
  EXPECT_TRUE(Shows(dialog, L"Restored 3 of 10 files")) << dialog.GetProgressText();
  EXPECT_TRUE(Shows(dialog, L"C:\\R&amp;D")) << "the path is data in the markup";
  EXPECT_TRUE(Shows(dialog, L"")) << "an empty time row";
  dialog.now += 1;
  Apply(dialog, Record(7, 0, 10, 3, 40, 2048));
  EXPECT_TRUE(Shows(dialog, L"40 seconds    (2 KB per second)")) << dialog.GetProgressText();
  Apply(dialog, Record(7, 0, 10, 3, 5, 2048));
  EXPECT_TRUE(Shows(dialog, L"5 seconds    (2 KB per second)")) << dialog.GetProgressText();
  Apply(dialog, Record(7, 0, 10, 3, 4, 2048));
  EXPECT_TRUE(Shows(dialog, L"Finishing Up...   (2 KB per second)")) << dialog.GetProgressText();

  // Announced again: the time shows with the next record, whatever the clock.
  TestRestoreDialog& other = Open(8, L"C:\\Other");
  Apply(other, Record(8, 0, 1, 0, 40, 1024));
  EXPECT_FALSE(Shows(other, L"40 seconds    (1 KB per second)"));
  client->OpenPage(nullptr, 8, L"C:\\Other");
  Apply(other, Record(8, 0, 1, 0, 40, 1024));
  EXPECT_TRUE(Shows(other, L"40 seconds    (1 KB per second)")) << other.GetProgressText();

  // Two records queued before the window runs: both are applied, in order.
  CRestoreRecord first = Record(7, 1000, 3, 1, 0, 0);
  first.activeFiles.push_back({0, 0, 7, 400, 0, L"C:\\R&D\\docs\\a.txt", L"", 100, false, false});
  first.activeFiles.push_back({0, 0, 7, 0, 0, L"C:\\R", L"", 0, false, false});  // shorter than the restore path
  first.completedFiles.push_back({0, 0, 7, 2048, 0, L"C:\\R&D\\b.txt", L"", 2048, false, false});
  first.completedFolderPaths.push_back(L"\\docs");
  CRestoreRecord second = Record(7, 1000, 3, 2, 0, 0);
  second.completedFiles.push_back({0, 0, 7, 400, 0, L"C:\\R&D\\docs\\a.txt", L"", 400, false, false});
  dialog.QueueRecord(first);
  dialog.QueueRecord(second);
  for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
  EXPECT_TRUE(Lines(dialog.GetDlgItem(IDC_RESTORE_ACTIVE), 4).empty()) << "the second record has none in progress";
  EXPECT_EQ(Lines(dialog.GetDlgItem(IDC_RESTORE_COMPLETED), 2),
            (std::vector<std::wstring>{L"\\docs\\a.txt|400 bytes", L"\\docs|", L"\\b.txt|2 KB"}));
  Apply(dialog, first);
  EXPECT_EQ(Lines(dialog.GetDlgItem(IDC_RESTORE_ACTIVE), 4),
            (std::vector<std::wstring>{L"0|C:\\R|0 bytes|0 bytes", L"25|\\docs\\a.txt|100 bytes|400 bytes"}));
}

TEST_F(RestoreStatusTest, CancelAsksThenSendsTheServiceOneRequestAndTheEndStillShows) {
  TestRestoreDialog& dialog = Open(7, L"C:\\Restored");
  client->ShowAllPages();
  HWND cancel = dialog.GetDlgItem(IDC_RESTORE_CANCEL);
  {
    RecordingPrompt no(IDNO);
    InstalledPrompt installed(&no);
    platform::ui::test::Click(cancel);
    ASSERT_EQ(no.boxes.size(), 1u);
    EXPECT_EQ(no.boxes[0].text, L"Are you sure you want to cancel this restore?");
    EXPECT_EQ(no.boxes[0].type, static_cast<UINT>(MB_YESNO));
  }
  EXPECT_TRUE(IsWindowVisible(dialog.GetSafeHwnd()));
  EXPECT_TRUE(dialog.IsActive());
  RecordingPrompt yes(IDYES);
  InstalledPrompt installed(&yes);
  platform::ui::test::Click(cancel);
  EXPECT_FALSE(IsWindowVisible(dialog.GetSafeHwnd()));
  EXPECT_FALSE(dialog.IsActive());
  ASSERT_TRUE(recorder.Sync(board));
  ASSERT_TRUE(stub.WaitForCancels(1));
  EXPECT_EQ(stub.Cancels(), std::vector<std::wstring>{L"$StatusReport|notify.restore.user_cancel|7"});

  // Later records are ignored; the service's confirmation still shows, for the next time it is shown.
  const std::wstring before = dialog.GetProgressText();
  Apply(dialog, Record(7, 0, 10, 9, 0, 0));
  EXPECT_EQ(dialog.GetProgressText(), before);
  board.NotifyRestoreCancelled(7, L"Restored", 9, 10, L"C:\\Restored");
  ASSERT_TRUE(recorder.Sync(board));
  for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
  EXPECT_TRUE(Shows(dialog, L"Restore Cancelled!")) << dialog.GetProgressText();
  client->ShowAllPages();
  EXPECT_FALSE(IsWindowVisible(cancel));
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(stub.Cancels().size(), 1u);

  // Offline: every window goes.
  HWND window = dialog.GetSafeHwnd();
  client->CloseAllPagesWhenOffline(false);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(client->HasPage(7));
}

TEST_F(RestoreStatusTest, CloseAndTheCloseBoxHideTheWindowWhichGoesOnFollowing) {
  TestRestoreDialog& dialog = Open(3, L"C:\\Restored");
  client->ShowAllPages();
  platform::ui::test::Click(dialog.GetDlgItem(IDC_CLOSE_BUTTON));
  EXPECT_FALSE(IsWindowVisible(dialog.GetSafeHwnd()));
  client->ShowAllPages();
  SendMessageW(dialog.GetSafeHwnd(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(dialog.GetSafeHwnd()));
  CRestoreRecord record = Record(3, 0, 4, 1, 0, 0);
  record.PostTo(&board);
  ASSERT_TRUE(recorder.Sync(board));
  for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
  EXPECT_TRUE(Shows(dialog, L"Restored 1 of 4 files")) << "records reach the hidden window";
  board.NotifyRestoreComplete(3, L"Restored", 4, 100, L"C:\\Restored");
  ASSERT_TRUE(recorder.Sync(board));
  for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
  EXPECT_TRUE(Shows(dialog, L"Restore Completed!"));
  client->ClosePage(3);
  EXPECT_FALSE(client->HasPage(3));
}

// The window as a person sees it in the middle of a restore, with the agent's brand: the logo's band
// with the headline, the progress texts and bar, both lists with rows, and the buttons in their band.
class RestoreStatusOnScreen : public OnScreen<RestoreStatusTest> {};

TEST_F(RestoreStatusOnScreen, ARunningRestoreIsReadableBetweenItsBands) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  TestRestoreDialog& dialog = Open(4, L"C:\\Users\\me\\Restored");
  client->ShowAllPages();
  dialog.now += 2;
  CRestoreRecord record = Record(4, 40 << 20, 12, 5, 95, 350 << 10);
  record.stat.currentBytes = 26 << 20;
  record.activeFiles.push_back(
      {0, 0, 4, 3 << 20, 0, L"C:\\Users\\me\\Restored\\Photos\\beach.jpg", L"", 1 << 20, false, false});
  record.activeFiles.push_back(
      {0, 0, 4, 800 << 10, 0, L"C:\\Users\\me\\Restored\\Documents\\budget.xlsx", L"", 600 << 10, false, false});
  record.completedFiles.push_back(
      {0, 0, 4, 2 << 20, 0, L"C:\\Users\\me\\Restored\\Documents\\report.docx", L"", 2 << 20, false, false});
  record.completedFolderPaths.push_back(L"\\Documents");
  Apply(dialog, record);
  ExpectProgramWindowLooksRight(dialog.GetSafeHwnd(), "RestoreStatus");
}

// The files and folders done sort by a click on their header, by name or by size, each further click
// turning the order, the header marking the column; the list of files in progress has no header to
// click. The widths the user gives the columns come back in the next restore's window.
TEST_F(RestoreStatusOnScreen, TheDoneListSortsByItsHeaderAndTheColumnWidthsAreKept) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  TestRestoreDialog& dialog = Open(5, L"C:\\R");
  client->ShowAllPages();
  CRestoreRecord record = Record(5, 1 << 20, 4, 3, 0, 0);
  record.activeFiles.push_back({0, 0, 5, 900, 0, L"C:\\R\\zeta.bin", L"", 100, false, false});
  record.activeFiles.push_back({0, 0, 5, 700, 0, L"C:\\R\\alpha.bin", L"", 100, false, false});
  record.completedFiles.push_back({0, 0, 5, 2048, 0, L"C:\\R\\b.txt", L"", 2048, false, false});
  record.completedFiles.push_back({0, 0, 5, 3 << 20, 0, L"C:\\R\\C.doc", L"", 3 << 20, false, false});
  record.completedFiles.push_back({0, 0, 5, 400, 0, L"C:\\R\\a.txt", L"", 400, false, false});
  record.completedFolderPaths.push_back(L"\\docs");
  Apply(dialog, record);
  HWND done = dialog.GetDlgItem(IDC_RESTORE_COMPLETED);
  HWND active = dialog.GetDlgItem(IDC_RESTORE_ACTIVE);
  auto click = [](HWND list, int column) {
    platform::ui::test::ClickListViewHeader(list, column);
    platform::ui::test::ProcessListViewEvents();
  };
  auto mark = [](HWND list, int column) {
    LVCOLUMNW item{};
    item.mask = LVCF_FMT;
    SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
    return item.fmt & (HDF_SORTUP | HDF_SORTDOWN);
  };
  click(done, 0);
  EXPECT_EQ(Lines(done, 2), (std::vector<std::wstring>{L"\\a.txt|400 bytes", L"\\b.txt|2 KB", L"\\C.doc|3 MB", L"\\docs|"}));
  EXPECT_EQ(mark(done, 0), HDF_SORTUP);
  click(done, 0);
  EXPECT_EQ(Lines(done, 2), (std::vector<std::wstring>{L"\\docs|", L"\\C.doc|3 MB", L"\\b.txt|2 KB", L"\\a.txt|400 bytes"}));
  EXPECT_EQ(mark(done, 0), HDF_SORTDOWN);
  click(done, 1);
  EXPECT_EQ(Lines(done, 2), (std::vector<std::wstring>{L"\\docs|", L"\\a.txt|400 bytes", L"\\b.txt|2 KB", L"\\C.doc|3 MB"}))
      << "by the size, not its text; the folder has none";
  EXPECT_EQ(mark(done, 1), HDF_SORTUP);
  EXPECT_EQ(mark(done, 0), 0);
  click(active, 1);
  EXPECT_EQ(Lines(active, 4)[0], L"14|\\alpha.bin|100 bytes|700 bytes") << "the files in progress keep their order";
  EXPECT_EQ(mark(active, 1), 0);
  ExpectProgramWindowLooksRight(dialog.GetSafeHwnd(), "RestoreStatusSortedBySize");

  // The user narrows the name of the files done (as a drag of its header's edge leaves it) and the window
  // goes; the next restore's window shows the columns as the user left them, where the defaults differ.
  auto widths = [](HWND list, int columns) {
    std::vector<LRESULT> shown;
    for (int c = 0; c < columns; ++c) shown.push_back(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
    return shown;
  };
  const std::vector<LRESULT> defaults = widths(done, 2);
  LVCOLUMNW narrower{};
  narrower.mask = LVCF_WIDTH;
  narrower.cx = static_cast<int>(defaults[0]) - 40;
  SendMessageW(done, LVM_SETCOLUMNW, 0, reinterpret_cast<LPARAM>(&narrower));
  for (int i = 0; i < 5; ++i) platform::ui::ProcessEvents(10);
  const std::vector<LRESULT> left = widths(done, 2);
  const std::vector<LRESULT> inProgress = widths(active, 4);
  ASSERT_EQ(left[0], defaults[0] - 40);
  client->ClosePage(5);
  ASSERT_EQ(client->FindPage(5), nullptr);
  TestRestoreDialog& next = Open(6, L"C:\\Other");
  EXPECT_EQ(widths(next.GetDlgItem(IDC_RESTORE_COMPLETED), 2), left);
  EXPECT_EQ(widths(next.GetDlgItem(IDC_RESTORE_ACTIVE), 4), inProgress);
}

}  // namespace
}  // namespace tarvo::test
