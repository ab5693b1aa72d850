// How the frame's notices leave the scoreboard and request-queue threads, and the windows a popup click
// opens that live outside the frame's core.
//
// Every message the frame posts itself for a notification goes through PostFrameNotice. What travels
// with it (lParam, or wParam for none of ours) belongs to the receiving handler once the post succeeded;
// a post that fails leaves it with the caller, who frees it. A test may install a recorder that takes
// each message (and what it carries) in place of the window.
//
//   auto text = std::make_unique<std::wstring>(file);
//   if (PostFrameNotice(frame, 1228, 0, reinterpret_cast<LPARAM>(text.get()))) text.release();
#pragma once

#include <functional>
#include <string>

#include "win_types.h"

typedef struct HWND__* HWND;

// PostMessageW to the frame, or the test's recorder when one is installed (it then owns the payload and
// the answer is true).
bool PostFrameNotice(HWND frame, UINT message, WPARAM wParam, LPARAM lParam);
// For tests: the recorder of the frame's notices (null: post them). Any thread may post meanwhile.
void SetFramePostRecorderForTests(std::function<void(UINT message, WPARAM wParam, LPARAM lParam)> recorder);

// What the frame's notices ask of the parts of the agent outside the frame: the main window and the
// upgrade page a popup click opens (user-interface thread), the pending update a "beta_update" notice
// stores and the shell's refresh of the projects folder after a new master project file (scoreboard
// thread). The program installs them; until then those effects do nothing.
class IFrameNoticeActions {
 public:
  virtual ~IFrameNoticeActions() = default;
  virtual void ShowMainWindow() = 0;
  virtual void ShowUpgradeHtml(const std::wstring& url) = 0;
  // Stores the download address and the version of the update waiting to be installed.
  virtual void StorePendingUpgrade(const std::wstring& url, const std::wstring& version) = 0;
  // Asks the shell to refresh the projects folder and all below it.
  virtual void NotifyProjectsFolderChanged() = 0;
};
// Borrowed until replaced; null: none.
void SetFrameNoticeActions(IFrameNoticeActions* actions);
IFrameNoticeActions* GetFrameNoticeActions();
