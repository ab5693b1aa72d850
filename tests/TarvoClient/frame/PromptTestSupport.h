// What the tests of the frame's prompts, notices and other requests share: the notice fixture (the real
// scoreboard, the launcher that records the shell), a projects folder and a configuration folder in the
// sandbox, recording hooks for the dialogs that live outside the frame, and the branded message boxes
// as the user meets them (each one's content kept, then answered).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "NoticeTestSupport.h"
#include "frame/MainFramePrompts.h"
#include "ui/TarvoMessageBox.h"
#include "win_window.h"

namespace tarvo::test {

// The windows and engines outside the frame, recording each call; a run may act while it is open.
class RecordingPromptHooks : public IFramePromptHooks {
 public:
  void RunSyncViolationsDialog(HWND) override { Run(L"violations"); }
  void ShowSyncErrorState(int code) override { calls.push_back(L"sync-error " + std::to_wstring(code)); }
  void ConfigureDefaultProjectSubscriptions() override { calls.push_back(L"default-subscriptions"); }
  void AddProjects(HWND) override { calls.push_back(L"add-projects"); }
  void ShowLockEditor() override { calls.push_back(L"lock-editor"); }
  std::wstring ProjectDropFolder() override { return dropFolder; }
  int RunDeleteWarning(HWND, int64_t folders, int64_t files) override {
    return Run(L"delete-warning " + std::to_wstring(folders) + L"," + std::to_wstring(files));
  }
  void UpdateDeleteWarning(int64_t folders, int64_t files) override {
    calls.push_back(L"delete-counts " + std::to_wstring(folders) + L"," + std::to_wstring(files));
  }
  void EndDeleteWarning(int result) override { calls.push_back(L"delete-end " + std::to_wstring(result)); }
  int RunWirelessAdapterWarning(HWND) override { return Run(L"adapter-warning"); }
  void AnswerWirelessAdapter(bool accepted) override { calls.push_back(accepted ? L"adapter-accepted" : L"adapter-rejected"); }
  void RunSyncLoadErrorDialog() override { Run(L"sync-load-error"); }
  void RunProxyHelpDialog(HWND) override { calls.push_back(L"proxy-help"); }
  void RunLogDialog(HWND) override { calls.push_back(L"log-dialog"); }
  void RunBackupAlertDialog(HWND) override { calls.push_back(L"backup-alert"); }
  void OpenRestoreDialog(int64_t id, const std::wstring& path) override {
    calls.push_back(L"restore-open " + std::to_wstring(id) + L" " + path);
  }
  void CloseRestoreDialog(int64_t id) override { calls.push_back(L"restore-close " + std::to_wstring(id)); }
  void CloseRestoreDialogs() override { calls.push_back(L"restore-close-all"); }
  void BringRestoreDialogsForward() override { calls.push_back(L"restore-forward"); }

  // Runs while the named dialog is open (once; it may post the frame's messages meanwhile).
  std::function<void()> whileOpen;
  int answer = IDOK;
  std::wstring dropFolder;
  std::vector<std::wstring> calls;

 private:
  int Run(const std::wstring& what) {
    calls.push_back(what);
    if (whileOpen) std::exchange(whileOpen, nullptr)();
    return answer;
  }
};

using ScriptedMessageBox = Scripted<CTarvoMessageBox>;

class FramePromptTest : public FrameNoticeTest {
 protected:
  void SetUp() override {
    FrameNoticeTest::SetUp();
    m_settings->SetProjectsFolderPath(Win(L"Work"));
    TarvoClientSettings::Instance()->SetConfigFolder(Win(L"cfg"));
    SetFramePromptHooks(&hooks);
    // The tracker's boxes and the frame's own: each shows its message, which the user answers.
    frame->Tracker().SetMessageBoxFactoryForTests([this](HWND parent) { return MakeBox(parent); });
    SetFrameMessageBoxFactoryForTests([this](HWND parent) { return MakeBox(parent); });
  }
  void TearDown() override {
    SetFrameMessageBoxFactoryForTests(nullptr);
    SetFramePromptHooks(nullptr);
    FrameNoticeTest::TearDown();
  }

  // The message as the scoreboard's notification handler posts it, handed to the window.
  void Deliver(UINT message, const std::vector<std::pair<std::wstring, std::wstring>>& params) {
    auto* list = new CScoreboardParameterList;
    for (const auto& [key, value] : params) list->SetString(key, value);
    frame->WindowProc(message, 0, reinterpret_cast<LPARAM>(list));
  }
  // The configuration folder's path in the sandbox (POSIX, relative).
  std::string ConfigRelative() {
    std::wstring folder = TarvoClientSettings::Instance()->GetConfigFolder().substr(3);
    for (wchar_t& c : folder) if (c == L'\\') c = L'/';
    return std::string(folder.begin(), folder.end());
  }
  // The notifications of the name the scoreboard delivered since the start.
  std::vector<CScoreboardParameterList> Sent(const std::wstring& name) {
    std::vector<CScoreboardParameterList> found;
    EXPECT_TRUE(recorder.Sync(board));
    for (const CScoreboardNotification& envelope : recorder.Notifications()) {
      if (envelope.GetName() != name) continue;
      CScoreboardParameterList list;
      envelope.GetObject(list);
      found.push_back(list);
    }
    return found;
  }

  RecordingPromptHooks hooks;
  std::vector<MessageBoxContent> boxes;  // every message shown, in order
  // What the user does with a shown message: true presses OK, false the second button or the close box
  // (default: OK); it may post the frame's messages meanwhile.
  std::function<bool(ScriptedMessageBox&)> answerBox;
  int boxesMade = 0;

 private:
  CTarvoMessageBox* MakeBox(HWND parent) {
    ++boxesMade;
    auto* box = new ScriptedMessageBox(parent);
    box->script = [this](ScriptedMessageBox& b) {
      for (;;) {
        boxes.push_back(b.Current());
        const bool ok = answerBox ? answerBox(b) : true;
        const bool more = b.QueuedCount() > 0;
        if (!ok) {
          b.OnCloseBox();
          return;
        }
        platform::ui::test::Click(b.GetDlgItem(IDOK));
        if (!more) return;
      }
    };
    return box;
  }
};

}  // namespace tarvo::test
