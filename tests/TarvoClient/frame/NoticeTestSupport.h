// What the tests of the frame's notices share: the real client scoreboard with its delivery thread, the
// frame subscribed to it (its window is not made: what it posts is recorded in its place, payload and
// all, then freed as the window would), a peer engine that records what reaches it, the global request
// queue, the popups as the frame queues them, a host and the other windows recording what a click asks
// of them, and a launcher that records the shell's "open" and "explore".
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "UiTestSupport.h"
#include "WaitUntil.h"
#include "config/TarvoClientSettings.h"
#include "frame/MainFrame.h"
#include "frame/MainFrameNotices.h"
#include "frame/MainFramePopupRecords.h"
#include "platform_settings.h"
#include "win_message.h"

namespace tarvo::test {

// The engines' side, recording the calls the notices make.
class NoticeHost : public IMainFrameHost {
 public:
  // Keeps the board pointer without owning it; in the fixture the board is declared before the
  // host, so it is constructed first and outlives it.
  explicit NoticeHost(CTarvoScoreboard* board) : board(board) {}
  CTarvoScoreboard* ClientScoreboard() override { return board; }
  // Records whether a parent window came with the request, then answers false, so the frame is
  // told that no update was found.
  bool CheckForUpdate(HWND parent) override {
    Note(parent ? L"check-for-update(window)" : L"check-for-update");
    return false;
  }
  void RegisterOfficeCloudStorage(bool force) override { Note(force ? L"office(force)" : L"office"); }
  bool ShowSettings(int page, bool) override {
    Note(L"settings " + std::to_wstring(page));
    return false;
  }
  // Takes the lock because calls may arrive from the scoreboard's delivery thread or the request
  // queue while the test thread reads the list.
  void Note(const std::wstring& what) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(what);
  }
  // Hands back a copy made under the lock, so a test can compare it while other threads go on
  // recording. Unlike TakePosted, it leaves the list as it was.
  std::vector<std::wstring> Calls() {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }

  CTarvoScoreboard* board;
  std::mutex lock;
  std::vector<std::wstring> calls;  // under lock
};

// The other windows and services a notice reaches, recorded into the host's list.
class NoticeActions : public IFrameNoticeActions {
 public:
  // Notes go into the host's own list, so one sequence shows the order of host calls, window calls
  // and progress calls together.
  explicit NoticeActions(NoticeHost& host) : m_host(host) {}
  void ShowMainWindow() override { m_host.Note(L"main-window"); }
  void ShowUpgradeHtml(const std::wstring& url) override { m_host.Note(L"upgrade-html " + url); }
  void StorePendingUpgrade(const std::wstring& url, const std::wstring& version) override {
    m_host.Note(L"pending " + url + L" " + version);
  }
  void NotifyProjectsFolderChanged() override { m_host.Note(L"projects-refreshed"); }

 private:
  NoticeHost& m_host;
};

// Stands in for the progress dialog. Showing the window is noted in the host's list; creating
// pages and closing do nothing, so they leave no trace in what a test compares.
class NoticeProgress : public IFrameProgress {
 public:
  explicit NoticeProgress(NoticeHost& host) : m_host(host) {}
  void CreatePages() override {}
  void ShowProgressWindow() override { m_host.Note(L"progress-window"); }
  void Close() override {}

 private:
  NoticeHost& m_host;
};

// One popup as the frame queued it, and a copy to hand to the frame's message 1132.
struct QueuedNotice {
  std::wstring text, linkText, image, clickTarget;
  int duration = 0;
  int kind = 0;
  bool sticky = false;
  bool setsClickTarget = false;
  // Shared so that a QueuedNotice can be copied freely, although the popup it points to holds its
  // record through a unique pointer.
  std::shared_ptr<CQueuedPopup> copy;
};

// Fixture that wires a real frame to a real scoreboard. Notify sends a notification in on the
// peer's path, the delivery thread runs the frame's handler, and what the handler posts or queues
// is caught by two hooks. Tests then collect it with TakePosted, TakePopups, LauncherLines or the
// host's Calls.
class FrameNoticeTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    m_clientSettings = std::make_unique<TarvoClientSettings>(false);
    m_clientSettings->Init();
    for (const auto& [key, text] : kNoticeEnglish) SetUIString(key, text);
    // The script appends its arguments, joined by spaces, as one line to a log beside itself.
    // Started with the arguments open and /tmp/a, it adds "open /tmp/a" to tools/launcher.log. An
    // argument that itself holds a space cannot be told from two.
    WriteFileBytes("tools/launcher", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\n");
    // The file is written as plain bytes, so it needs the execute permission before it can be
    // started as a program.
    chmod(Posix("tools/launcher").c_str(), 0755);
    setenv("TARVO_LAUNCHER", Posix("tools/launcher").c_str(), 1);
    // The variable has to be set before this reload, which is what makes the platform settings
    // take up the new launcher.
    platform::ReloadSettings();
    SetFramePostRecorderForTests([this](UINT message, WPARAM wParam, LPARAM lParam) {
      // The text must be made before FreePayload runs, since it is read out of the payload. The
      // lock is taken after both, so it covers nothing but the push.
      std::wstring text = Describe(message, wParam, lParam);
      CMainFrame::FreePayload(message, wParam, lParam);
      std::lock_guard<std::mutex> guard(m_postedLock);
      m_posted.push_back(text);
    });
    SetFrameNoticeActions(&actions);
    // The peer and the recorder are attached before Start, so they are in place when the delivery
    // thread begins.
    board.SetRemoteScoreboard(&peer);
    board.Subscribe(&recorder);
    ASSERT_TRUE(board.Start());
    frame = std::make_unique<CMainFrame>(&host);
    frame->SetProgressDialog(&progress);
    // The observer sees the popup by const reference while the frame still owns it, so everything
    // a test needs later is copied out here.
    frame->SetPopupObserverForTests([this](const CQueuedPopup& queued) {
      QueuedNotice seen{queued.record->text,    queued.record->linkText, queued.record->image,
                        queued.clickTarget,     queued.record->duration, queued.record->kind,
                        queued.record->sticky,  queued.setsClickTarget,  std::make_shared<CQueuedPopup>()};
      // Makes a new record from the queued one instead of sharing it, so the copy stays valid
      // whatever the frame does with its own popup.
      seen.copy->record = std::make_unique<PopupSettings>(*queued.record);
      seen.copy->clickTarget = queued.clickTarget;
      seen.copy->setsClickTarget = queued.setsClickTarget;
      std::lock_guard<std::mutex> guard(m_postedLock);
      m_popups.push_back(std::move(seen));
    });
    // The frame joins last, when its post recorder, notice actions, progress dialog and popup
    // observer are set; a notification cannot reach it half prepared.
    board.Subscribe(frame.get());
  }
  void TearDown() override {
    // Unsubscribing and stopping the board come before the frame is destroyed, because the
    // delivery thread calls into the frame through the raw pointer given to Subscribe.
    board.Unsubscribe(frame.get());
    board.Unsubscribe(&recorder);
    board.Stop();
    // The queue goes before the frame, as the frame's requests run on it. Resetting it is harmless
    // when the test did not call StartRequestQueue.
    m_queue.reset();
    frame.reset();
    // The notice actions and the post recorder are global and refer to this fixture, so both are
    // cleared before its members go away.
    SetFrameNoticeActions(nullptr);
    SetFramePostRecorderForTests(nullptr);
    unsetenv("TARVO_LAUNCHER");
    // Reloading after the variable is removed keeps the next test from inheriting this sandbox's
    // launcher.
    platform::ReloadSettings();
    m_clientSettings.reset();
    UiTest::TearDown();
  }

  // The global request queue the frame's requests run on.
  void StartRequestQueue() { m_queue = std::make_unique<CGlobalRequestQueue>(1); }

  // The notification as the peer engine sends it, delivered to the frame by the scoreboard's thread.
  void Notify(const CScoreboardParameterList& list) {
    CScoreboardParameterList copy = list;
    CScoreboardNotification envelope(copy.GetTypeName(), copy.GetName());
    envelope.SetObject(copy);
    board.OnRemoteNotification(envelope);
    // Waits until the board has delivered the notification, so the caller can look at the results
    // right away. A failed assertion here leaves this helper alone; the test body carries on.
    ASSERT_TRUE(recorder.Sync(board));
  }
  // Builds the list from a name and key/value pairs. A test that checks the payload of a list
  // message adds a "probe" pair, which Describe prints.
  void Notify(const std::wstring& name, const std::vector<std::pair<std::wstring, std::wstring>>& params = {}) {
    CScoreboardParameterList list;
    list.SetString(L"name", name);
    for (const auto& [key, value] : params) list.SetString(key, value);
    Notify(list);
  }

  // What the frame posted since the last call, each as "message(wParam,payload)"; forgotten once read.
  std::vector<std::wstring> TakePosted() {
    std::lock_guard<std::mutex> guard(m_postedLock);
    std::vector<std::wstring> taken;
    // Swapping with an empty vector reads and clears in one step under the lock, so a message
    // posted meanwhile lands either in this result or in the next one.
    taken.swap(m_posted);
    return taken;
  }
  std::vector<QueuedNotice> TakePopups() {
    std::lock_guard<std::mutex> guard(m_postedLock);
    std::vector<QueuedNotice> taken;
    taken.swap(m_popups);
    return taken;
  }
  // Counts without taking the popups, so it can be polled while waiting for one to appear.
  size_t PopupCount() {
    std::lock_guard<std::mutex> guard(m_postedLock);
    return m_popups.size();
  }
  // The lines the launcher was started with (its arguments joined), waiting for the count.
  std::vector<std::string> LauncherLines(size_t count) {
    std::vector<std::string> lines;
    WaitUntil(
        [&] {
          // Each poll reads the whole log again, so lines from the previous attempt must be
          // dropped or they would be counted twice.
          lines.clear();
          std::istringstream in(ReadLauncherLog());
          for (std::string line; std::getline(in, line);) lines.push_back(line);
          // The wait ends at the count or above it, so the result can hold more lines than asked
          // for. A count of 0 ends it at once with whatever the log has.
          return lines.size() >= count;
        },
        std::chrono::seconds(10), "the launcher's lines");
    return lines;
  }
  std::string ReadLauncherLog() {
    struct stat info;
    // The log does not exist until the launcher has run once; that reads as empty text, which lets
    // LauncherLines keep waiting.
    if (stat(Posix("tools/launcher.log").c_str(), &info) != 0) return std::string();
    return ReadFileBytes("tools/launcher.log");
  }

  // The payload of a posted message as text, by the type its message carries.
  static std::wstring Describe(UINT message, WPARAM wParam, LPARAM lParam) {
    // The cast to a signed type prints a wParam with all bits set as -1 instead of a huge number.
    std::wstring text = std::to_wstring(message) + L"(" + std::to_wstring(static_cast<LPARAM>(wParam)) + L",";
    // The message number alone decides how lParam is read, so a case here has to match the type
    // the frame posts with that message. A wrong pairing would reinterpret the pointer as another
    // type.
    switch (message) {
      case WM_FRAME_SCORE_CHANGED: {
        auto* score = reinterpret_cast<CScoreboardScore*>(lParam);
        text += L"score " + score->key + L"=" + score->value;
        break;
      }
      case WM_FRAME_RESTORE_OPEN_DIALOG:
      case WM_FRAME_SYNC_LOCK:
      case WM_FRAME_REMOTE_UNLOCK:
      case WM_FRAME_SYNC_CONFLICT:
      case WM_FRAME_SHELL_CHANGE:
      case WM_FRAME_CONFIRM_DELETE:
      case WM_FRAME_ILLEGAL_DELETES:
      case WM_FRAME_BACKUP_ERROR:
      case WM_FRAME_SYNC_VIOLATION_ERROR:
      case WM_FRAME_XAML_MESSAGE_BOX:
      case WM_FRAME_SYNC_CACHING_ERROR:
      case WM_FRAME_SHELL_EDIT: {
        auto* list = reinterpret_cast<CScoreboardParameterList*>(lParam);
        // Shows the list's name and its "probe" value, enough to tell that the notification's own
        // parameters travelled with the message.
        text += L"list " + list->GetName() + L" probe=" + list->GetString(L"probe");
        break;
      }
      case WM_FRAME_CANCEL_TRANSFER:
      case WM_FRAME_SHOW_MESSAGE_BOX:
      case WM_FRAME_LOAD_URL:
      case WM_FRAME_LOAD_PROTECTED_URL:
      case WM_FRAME_MPF_SAVE:
      case WM_FRAME_CLEAR_MODELESS_WARNING:
        text += L"'" + *reinterpret_cast<std::wstring*>(lParam) + L"'";
        break;
      case WM_FRAME_UPGRADE_ACTION:
      case WM_FRAME_LOAD_URL_HTML:
      case WM_FRAME_REMOTE_DEBUG_RESPONSE: {
        // Atom names have at most 255 characters, so this buffer holds the longest one with its
        // terminator. It starts zeroed, so a failed lookup prints an empty name.
        wchar_t name[256] = {0};
        GlobalGetAtomNameW(static_cast<ATOM>(lParam), name, 256);
        text += L"atom '" + std::wstring(name) + L"'";
        break;
      }
      case WM_FRAME_PROXY_ERROR: {
        auto* record = reinterpret_cast<CProxyErrorRecord*>(lParam);
        text += L"proxy " + std::to_wstring(record->code) + L" '" + record->message + L"'";
        break;
      }
      case WM_FRAME_SET_MODELESS_WARNING: {
        auto* record = reinterpret_cast<CModelessWarningRecord*>(lParam);
        text += L"warning '" + record->text + L"' '" + record->id + L"' " + (record->silent ? L"silent" : L"loud");
        break;
      }
      case WM_FRAME_STORAGE_TOTALS: {
        auto* totals = reinterpret_cast<CStorageTotals*>(lParam);
        // The order is total bytes, stored bytes, total files, stored files: 100 bytes with 40
        // stored and 5 files with 2 stored print as "totals 100,40,5,2".
        text += L"totals " + std::to_wstring(totals->totalBytes) + L"," + std::to_wstring(totals->storedBytes) + L"," +
                std::to_wstring(totals->totalFiles) + L"," + std::to_wstring(totals->storedFiles);
        break;
      }
      default:
        // Messages without a listed payload print lParam as a plain number, so message 7 with 1
        // and 2 becomes "7(1,2)".
        text += std::to_wstring(lParam);
        break;
    }
    return text + L")";
  }

  // The English texts of the popups' keys.
  static inline const std::vector<std::pair<std::wstring, std::wstring>> kNoticeEnglish = {
      {L"ui.update.clickhere", L"Click here to download and install this update."},
      {L"ui.main.restore.completed_folder", L"Folder restore of \"%name%\" complete!"},
      {L"ui.main.restore.completed_file", L"File restore of \"%name%\" complete!"},
      {L"ui.main.restore.filesbytes_folder", L"Restored %files% files and %bytes%"},
      {L"ui.main.restore.filesbytes_file", L"Restored %bytes%"},
      {L"ui.main.restore.clickfull_folder", L"Click this message to open the restored folder."},
      {L"ui.main.restore.clickfull_file", L"Click this message to open the containing folder."},
      {L"ui.main.restore.failed", L"Folder restore of \"%name%\" failed!"},
      {L"ui.main.restore.cancelled", L"Folder restore of \"%name%\" cancelled!"},
      {L"ui.main.restore.partial", L"Click this message to open the partially restored folder."},
      {L"ui.main.print.msg", L"Printing:"},
      {L"ui.main.print.from", L"From: %name%"},
      {L"ui.balloon.download_picture", L"Picture Downloaded: %file%"},
      {L"ui.balloon.download", L"File Downloaded: %file%"},
      {L"ui.balloon.download_picture_link", L"Click here to open picture."},
      {L"ui.balloon.download_link", L"Click here to open download folder."},
      {L"ui.balloon.large_store_begin", L"Backup Starting...\n%files% files totaling %bytes%"},
      {L"ui.balloon.large_store_begin_link", L"Click here for details"},
      {L"ui.balloon.large_store_end", L"Backup Completed\n%files% files totaling %bytes%"},
      {L"ui.balloon.store_error", L"An error was reported in the backup process."},
      {L"ui.balloon.store_error_link", L"Click here for details"},
      {L"ui.main.popup.new_projects", L"New Projects available"},
      {L"ui.main.popup.subscribe", L"Click here to sync"},
      {L"ui.popup.permissions_violation", L"Unresolved Sync Permission Violations\n(click here to fix)"},
      {L"ui.popup.caching_error", L"Sync Error - file caching failure\nPlease contact technical support."},
  };

  // Declaration order matters from here on: the host takes the board's address, the actions and
  // progress take the host, and the frame gets raw pointers to host and progress. Members are
  // destroyed in reverse, so what is referred to lives longest.
  CTarvoScoreboard board{"client"};
  ScoreRecorder recorder;
  PeerRecorder peer;
  NoticeHost host{&board};
  NoticeActions actions{host};
  NoticeProgress progress{host};
  std::unique_ptr<CMainFrame> frame;

 private:
  std::unique_ptr<TarvoClientSettings> m_clientSettings;
  std::unique_ptr<CGlobalRequestQueue> m_queue;
  // Guards both lists below, which the frame's hooks fill while the test thread reads them.
  std::mutex m_postedLock;
  std::vector<std::wstring> m_posted;   // under m_postedLock
  std::vector<QueuedNotice> m_popups;   // under m_postedLock
};

}  // namespace tarvo::test
