// What the frame's sync prompts, notices and single requests hand to windows and engines that live
// outside the frame: the dialogs of the sync engine and of the restore client, the mass-delete warning,
// the server session controller's answer to a mobile network adapter, and project sync's own requests.
// The program installs them; until then each of those effects does nothing (a dialog counts as
// cancelled).
//
//   SetFramePromptHooks(&hooks);   // borrowed until replaced
//
// Every call comes on the user-interface thread; a Run... call returns when its modal dialog ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Core/SplitPath.h"
#include "win_prompt.h"
#include "win_types.h"

typedef struct HWND__* HWND;
class CTarvoMessageBox;
class CScoreboardParameterList;

// The picture of the frame's branded message boxes.
constexpr int kFrameMessageBitmap = 385;

class IFramePromptHooks {
 public:
  virtual ~IFramePromptHooks() = default;

  // --- Project sync.
  // The dialog of the unresolved sync permission violations, modal with the frame as parent.
  virtual void RunSyncViolationsDialog(HWND /*parent*/) {}
  // Project sync's warning of its error state (shown once per run for a code that is not 0).
  virtual void ShowSyncErrorState(int /*code*/) {}
  // The default project subscriptions of a brand with the new agent setup.
  virtual void ConfigureDefaultProjectSubscriptions() {}
  // Lets the user pick projects to subscribe to and leave (the service engine of this process only).
  virtual void AddProjects(HWND /*parent*/) {}
  // The editor of the files the user has locked.
  virtual void ShowLockEditor() {}
  // The project folder that files dropped on the agent are placed in (empty: none).
  virtual std::wstring ProjectDropFolder() { return std::wstring(); }

  // --- The mass-delete warning: run modally with the counts; while it runs the frame may give it new
  // counts or end it.
  virtual int RunDeleteWarning(HWND /*parent*/, int64_t /*folders*/, int64_t /*files*/) { return IDCANCEL; }
  virtual void UpdateDeleteWarning(int64_t /*folders*/, int64_t /*files*/) {}
  virtual void EndDeleteWarning(int /*result*/) {}

  // --- Other dialogs of the agent.
  // The mobile network adapter warning; its answer (IDOK: the adapter may be used).
  virtual int RunWirelessAdapterWarning(HWND /*parent*/) { return IDCANCEL; }
  // The answer reaches the server session controller of this process when there is one.
  virtual void AnswerWirelessAdapter(bool /*accepted*/) {}
  // The sync engine could not be loaded (modal, no parent).
  virtual void RunSyncLoadErrorDialog() {}
  // The help on automatic proxy detection (modal).
  virtual void RunProxyHelpDialog(HWND /*parent*/) {}
  // The log level and the log file (modal; menu command 32781).
  virtual void RunLogDialog(HWND /*parent*/) {}
  // The entries the backup configuration reports as not allowed (modal).
  virtual void RunBackupAlertDialog(HWND /*parent*/) {}

  // --- The restore client's status dialogs.
  virtual void OpenRestoreDialog(int64_t /*restoreId*/, const std::wstring& /*path*/) {}
  virtual void CloseRestoreDialog(int64_t /*restoreId*/) {}
  virtual void CloseRestoreDialogs() {}
  virtual void BringRestoreDialogsForward() {}
};

void SetFramePromptHooks(IFramePromptHooks* hooks);
// The installed hooks, or ones that do nothing.
IFramePromptHooks& FramePromptHooks();

// The parameter list a posted message carries, now the handler's (null stays null).
std::unique_ptr<CScoreboardParameterList> TakeFrameList(LPARAM lParam);
// The feature letter is on (the process's feature manager; without one, the feature's default).
bool FrameFeatureOn(wchar_t letter);
// The agent's configuration folder; empty without the agent's settings.
std::wstring AgentConfigurationFolder();
// The name of the global atom (up to capacity characters), which is deleted; empty for atom 0.
std::wstring TakeFrameAtomText(LPARAM atom, int capacity);
// The bytes free to the caller on the folder's drive; 0 (a failed check) when the drive cannot be asked.
int64_t GetFolderFreeSpace(const std::wstring& folder);

// The branded message boxes the frame makes itself (the unlock question, the modeless warning).
CTarvoMessageBox* MakeFrameMessageBox(HWND parent);
// For tests: how those boxes are made (null: a plain CTarvoMessageBox).
void SetFrameMessageBoxFactoryForTests(std::function<CTarvoMessageBox*(HWND)> factory);
