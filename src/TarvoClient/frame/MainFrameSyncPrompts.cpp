// The frame's prompts for project sync: lock results, a remote user's unlock request, the overlay icon
// warning, sync conflicts, permission violations, the violations dialog, the caching error, the error
// state and the default subscriptions. The notices travel as parameter lists this file frees.
#include <ctime>
#include <map>
#include <memory>
#include <utility>

#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/FeatureManager.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "frame/MainFrame.h"
#include "frame/MainFramePopupRecords.h"
#include "frame/MainFramePrompts.h"
#include "ui/TarvoMessageBox.h"
#include "win_time.h"

namespace {

// Stands in while no hooks are set, so callers of FramePromptHooks need no null test.
IFramePromptHooks g_NoHooks;
IFramePromptHooks* g_PromptHooks = nullptr;  // UI thread
// Empty unless a factory was set; MakeFrameMessageBox then creates the ordinary box.
std::function<CTarvoMessageBox*(HWND)> g_BoxFactory;

using TextMap = std::map<std::wstring, std::wstring>;

// A bold first line, a grid of bold headers and their values, and a closing line.
std::wstring GridLayout(const std::vector<std::pair<std::wstring, std::wstring>>& rows, const std::wstring& closing) {
  // The pairs hold placeholder names, not texts. The row {header1, project} puts %header1% in the
  // left column and %project% in the right one, and the real values are filled in later. The
  // result always has a %msg1% as well, so every map used with it needs that key.
  std::wstring text =
      L"<StackPanel><TextBlock TextWrapping='Wrap'><Bold>%msg1%</Bold></TextBlock>"
      L"<Grid Margin='8,8,0,0'><Grid.ColumnDefinitions><ColumnDefinition Width='Auto'/><ColumnDefinition/>"
      L"</Grid.ColumnDefinitions><Grid.RowDefinitions>";
  // One definition is written for each row, matching the Grid.Row numbers 0 to n-1 given out by
  // the loop below. Three rows give three definitions and the indices 0, 1 and 2.
  for (size_t i = 0; i < rows.size(); ++i) text += L"<RowDefinition/>";
  text += L"</Grid.RowDefinitions>";
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::wstring row = std::to_wstring(i);
    text += L"<TextBlock Grid.Row='" + row + L"' Grid.Column='0' Margin='8,0,0,0'><Bold>%" + rows[i].first +
            L"%</Bold></TextBlock><TextBlock Grid.Row='" + row +
            L"' Grid.Column='1' Margin='8,0,0,0' TextWrapping='Wrap'>%" + rows[i].second + L"%</TextBlock>";
  }
  // The closing part is inserted as it is, after the grid and inside the panel, so it must be
  // complete markup of its own.
  return text + L"</Grid>" + closing + L"</StackPanel>";
}

// Project and file, closing text with a top margin of 16.
const std::wstring& LayoutA() {
  // Built once, on the first call, and then shared; the returned reference stays valid until the
  // program ends. The keys are those OnSyncLockResult fills in.
  static const std::wstring layout = GridLayout({{L"header1", L"project"}, {L"header2", L"file"}},
                                                L"<TextBlock Margin='0,16,0,0' TextWrapping='Wrap'>%msg2%</TextBlock>");
  return layout;
}
const std::wstring kBoldClosing = L"<TextBlock Margin='0,10,0,0' TextWrapping='Wrap'><Bold>%msg2%</Bold></TextBlock>";
const std::wstring& LayoutB() {
  // Two rows with neutral names, shared by the permission error, the unlock question and the
  // notice about the folder set aside. Renaming a key here means changing the maps of all three.
  static const std::wstring layout = GridLayout({{L"header1", L"item1"}, {L"header2", L"item2"}}, kBoldClosing);
  return layout;
}
const std::wstring& LayoutC() {
  // The three-row form for a sync conflict: project, old file and new file.
  static const std::wstring layout =
      GridLayout({{L"header1", L"item1"}, {L"header2", L"item2"}, {L"header3", L"item3"}}, kBoldClosing);
  return layout;
}
const std::wstring kLayoutD =
    L"<StackPanel><TextBlock TextWrapping='Wrap' HorizontalAlignment='Left'><Bold>%msg1%</Bold></TextBlock>"
    L"<TextBlock Margin='0,8,0,0' TextWrapping='Wrap' HorizontalAlignment='Left'>%msg2%</TextBlock></StackPanel>";

// The values as the markup carries them.
TextMap Escaped(TextMap values) {
  // The map came in by value, so the caller's texts stay as they were. Values have to be escaped
  // before they are put into a layout: the ampersand in a file name like R&D would break the
  // markup, while escaping the finished text would destroy the layout's own tags. Keys are left
  // alone, and a map must go through here only once.
  for (auto& [name, value] : values) value = XmlEscape(value);
  return values;
}

std::wstring ProjectsFolder() {
  // Without settings the folder is empty, and SplitProjectPath then gets an empty root.
  CClientConfiguration* settings = g_ClientSettings();
  return settings ? settings->GetProjectsFolderPath() : std::wstring();
}

// These are string-table keys, not texts. The title is handed on as a key, first and second are
// looked up by LockText, and dontShow is the name passed along with the message, filled only for
// the two successes.
struct LockTexts {
  std::wstring title, first, second, dontShow;
};

// Code 0 is success, 1 to 5 are errors that share a title and a closing text, and -1 is a deferred
// operation. The direction matters only for 0 and -1: code 2 gives op_not_found for a lock and an
// unlock alike.
LockTexts LockResultTexts(int code, bool lock) {
  const std::wstring error = L"ui.sync_lock.error", help = L"ui.sync_lock.op_message";
  switch (code) {
    case 0:
      return lock ? LockTexts{L"ui.sync_lock.lock_success", L"ui.sync_lock.lock_message", L"ui.sync_lock.lock_remind",
                              L"lock_ok"}
                  : LockTexts{L"ui.sync_lock.unlock_success", L"ui.sync_lock.unlock_message", L"", L"unlock_ok"};
    case 1: return {error, L"ui.sync_lock.op_failed", help, L""};
    case 2: return {error, L"ui.sync_lock.op_not_found", help, L""};
    case 3: return {error, L"ui.sync_lock.op_invalid", help, L""};
    case 4: return {error, L"ui.sync_lock.op_rejected", help, L""};
    case 5: return {error, L"ui.sync_lock.op_exists", help, L""};
    case -1:
      return lock ? LockTexts{L"ui.sync_lock.warning", L"ui.sync_lock.op_deferredL", L"ui.sync_lock.op_deferredL2", L""}
                  : LockTexts{L"ui.sync_lock.warning", L"ui.sync_lock.op_deferredU", L"ui.sync_lock.op_deferredU2", L""};
    // Any other code yields four empty strings.
    default: return {};
  }
}

// The string-table text of a lock result key (empty for none).
std::wstring LockText(const std::wstring& key) { return key.empty() ? std::wstring() : GetUIString(key, L""); }

// The lock time in the user's local time, in the C library's "%c" form; empty before 1900 or when it
// cannot be converted.
std::wstring LockTimeText(int64_t seconds) {
  // Seconds since 1970 as a file time (100 ns since 1601).
  constexpr int64_t kEpochDifference = 11644473600LL;
  // Checked before any arithmetic, so that neither the sum nor the product can overflow. The lower
  // bound is the start of 1601, where the sum would turn negative; the upper one keeps the tick
  // count within INT64_MAX.
  if (seconds < -kEpochDifference || seconds > (INT64_MAX / 10000000) - kEpochDifference) return std::wstring();
  // Second 0, the start of 1970, becomes 11644473600 * 10000000 = 116444736000000000 ticks.
  const uint64_t ticks = static_cast<uint64_t>(seconds + kEpochDifference) * 10000000ULL;
  // FILETIME takes the low 32 bits first, then the high ones.
  const FILETIME utc{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  return LocalTimeText(utc);
}

std::pair<std::wstring, std::wstring> ViolationTexts(int reason) {
  // Reasons 2 to 5 share this first line and differ in the second, which gives the cause.
  const std::wstring notSynced = GetUIString(L"ui.sync.file_not_synced", L"File will not be synced:");
  switch (reason) {
    case 2:
      return {notSynced, GetUIString(L"ui.sync.not_allowed", L"you dont have permission to create new project folders.")};
    case 3:
      return {notSynced, GetUIString(L"ui.sync.update_permissions_denied",
                                     L"You don't have permissions to update files in this folder.")};
    case 4:
      return {notSynced, GetUIString(L"ui.sync.create_permissions_denied",
                                     L"You don't have permissions to create files in this folder.")};
    case 5:
      return {notSynced, GetUIString(L"ui.sync.rename_permissions_denied",
                                     L"You don't have permissions to rename files in this folder.")};
    case 6:
      // A refused deletion is not about a file left unsynced, so its text stands alone as the
      // first line and the second stays empty.
      return {GetUIString(L"ui.sync.delete_permissions_denied",
                          L"You don't have permissions to delete files in this folder."),
              L""};
    default:
      return {};
  }
}

}  // namespace

// Turns the raw pointer of a message back into an owner. It may be called once per message, as a
// second owner would free the list twice. A zero lParam gives a null owner, which the handlers
// test for.
std::unique_ptr<CScoreboardParameterList> TakeFrameList(LPARAM lParam) {
  return std::unique_ptr<CScoreboardParameterList>(reinterpret_cast<CScoreboardParameterList*>(lParam));
}

bool FrameFeatureOn(wchar_t letter) {
  CFeatureManager* features = g_FeatureManager();
  // Without a feature manager the static check answers instead, on an empty feature string.
  return features ? features->IsEnabled(letter) : CFeatureManager::IsEnabledIn(std::wstring(), letter);
}

std::wstring AgentConfigurationFolder() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings ? settings->GetConfigFolder() : std::wstring();
}

// The pointer is kept but not owned: the hooks must live until they are replaced. Passing null
// brings the default object back.
void SetFramePromptHooks(IFramePromptHooks* hooks) { g_PromptHooks = hooks; }

IFramePromptHooks& FramePromptHooks() { return g_PromptHooks ? *g_PromptHooks : g_NoHooks; }

void CMainFrame::ShowSyncViolationsDialog() {
  // The hooks and the window handle are looked up when the lambda runs, not when it is created.
  RunSingleDialog(L"CSyncViolationsDialog", [this] { FramePromptHooks().RunSyncViolationsDialog(m_hWnd); });
}

CTarvoMessageBox* MakeFrameMessageBox(HWND parent) {
  // The caller owns the result and deletes it, so a factory has to return an object made with new.
  return g_BoxFactory ? g_BoxFactory(parent) : new CTarvoMessageBox(parent);
}

void SetFrameMessageBoxFactoryForTests(std::function<CTarvoMessageBox*(HWND)> factory) {
  g_BoxFactory = std::move(factory);
}

LRESULT CMainFrame::OnSyncPrompt(UINT message, WPARAM, LPARAM lParam, bool& handled) {
  // Set for all messages up front and taken back only in the default case, so a new case need not
  // set it.
  handled = true;
  IFramePromptHooks& hooks = FramePromptHooks();
  switch (message) {
    case WM_FRAME_SYNC_LOCK:
      // The list moves into the handler and is freed when that returns, on its early exits too.
      OnSyncLockResult(TakeFrameList(lParam));
      return 0;
    case WM_FRAME_REMOTE_UNLOCK:
      OnRemoteUnlock(TakeFrameList(lParam));
      return 0;
    case WM_FRAME_OVERLAY_ICONS:
      m_tracker.ShowMessage(
          L"ui.dialog.overlay_warning.title", kLayoutD,
          Escaped({{L"msg1", GetUIString(L"ui.dialog.overlay_warning.msg1",
                                         L"Sync status icons may not display correctly in your Workplace folder.  "
                                         L"There are too many Explorer shell extensions registered by other "
                                         L"applications.")},
                   {L"msg2", GetUIString(L"ui.dialog.overlay_warning.msg2",
                                         L"Please contact technical support for help in resolving and "
                                         L"understanding this issue.")}}),
          L"overlay_error", kFrameMessageBitmap, false);
      return 0;
    case WM_FRAME_SYNC_CONFLICT:
      OnSyncConflict(TakeFrameList(lParam));
      return 0;
    case WM_FRAME_SYNC_VIOLATION_ERROR: {
      std::unique_ptr<CScoreboardParameterList> list(reinterpret_cast<CScoreboardParameterList*>(lParam));
      if (!list) return 0;
      const auto [first, second] = ViolationTexts(list->GetInt(L"reason"));
      std::wstring project, file;
      // The return value is not tested here, unlike in OnSyncLockResult: the user is told of the
      // refusal even when the path cannot be split.
      SplitProjectPath(list->GetString(L"file"), ProjectsFolder(), project, file);
      m_tracker.ShowMessage(L"ui.sync.permissions_error", LayoutB(),
                            Escaped({{L"msg1", first},
                                     {L"msg2", second},
                                     {L"header1", GetUIString(L"ui.dialog.unlock_file.project", L"Project:")},
                                     {L"item1", project},
                                     {L"header2", GetUIString(L"ui.dialog.unlock_file.file", L"File:")},
                                     {L"item2", file}}),
                            L"permission_error", kFrameMessageBitmap, false);
      return 0;
    }
    case WM_FRAME_SYNC_VIOLATIONS_DIALOG:
      ShowSyncViolationsDialog();
      return 0;
    case WM_FRAME_SYNC_CACHING_ERROR: {
      std::unique_ptr<CScoreboardParameterList> list(reinterpret_cast<CScoreboardParameterList*>(lParam));
      // The list is only a carrier for the count: any non-zero number of files passes true for the
      // sticky message, zero passes false.
      if (list) m_tracker.UpdateSticky(L"sync_caching_error", list->GetInt64(L"fileCount") != 0);
      return 0;
    }
    case WM_FRAME_SYNC_ERROR_WARNING:
      // Here lParam is the state itself, not a pointer, and nothing is freed.
      hooks.ShowSyncErrorState(static_cast<int>(lParam));
      return 0;
    case WM_FRAME_CONFIGURE_SYNC:
      if (IsNewAgentSetupBrand()) hooks.ConfigureDefaultProjectSubscriptions();
      return 0;
    default:
      // Tells the caller that the message was not one of these, so that it can be handled
      // elsewhere.
      handled = false;
      return 0;
  }
}

void CMainFrame::OnSyncLockResult(std::unique_ptr<CScoreboardParameterList> list) {
  if (!list) return;
  const std::wstring path = list->GetString(L"file");
  // A capital L anywhere in the operation means lock, so the code for unlocking must not contain
  // one: "U" reads as unlock, but a word like "UNLOCK" would read as lock.
  const bool lock = list->GetString(L"op").find(L'L') != std::wstring::npos;
  const int code = list->GetInt(L"code");
  // Only the exact text "true" is silent; "True" or "1" brings up the full message.
  const bool silent = list->GetString(L"silent") == L"true";
  const LockTexts texts = LockResultTexts(code, lock);
  std::wstring project, file;
  // A path that cannot be split ends here, and neither form of the result is shown.
  if (!SplitProjectPath(path, ProjectsFolder(), project, file)) return;
  if (silent) {
    // Only code 0 counts as success in the short form. A deferred lock, code -1, therefore shows
    // the failure image with the op_deferredL text in place of %msg%.
    const bool success = code == 0;
    std::wstring text;
    int image = kPopupImageFailure;
    if (success && lock) {
      text = GetUIString(L"ui.sync_lock.lock_ok_short", L"LOCKED: %file%");
      image = kPopupImageLocked;
    } else if (success) {
      text = GetUIString(L"ui.sync_lock.unlock_ok_short", L"UNLOCKED: %file%");
      image = kPopupImageUnlocked;
    } else {
      text = GetUIString(lock ? L"ui.sync_lock.lock_err_short" : L"ui.sync_lock.unlock_err_short", L"%msg%\n%file%");
    }
    // Both values are offered to every text, though the default success texts use only %file%.
    ShowLockNotice(CPlaceholderMap({{L"file", file}, {L"msg", LockText(texts.first)}}).Expand(text), image);
    return;
  }
  // An unlock that succeeded has no second key, so LockText makes %msg2% empty and the closing
  // line is blank.
  m_tracker.ShowMessage(texts.title, LayoutA(),
                        Escaped({{L"project", project},
                                 {L"file", file},
                                 {L"msg1", LockText(texts.first)},
                                 {L"msg2", LockText(texts.second)},
                                 {L"header1", GetUIString(L"ui.sync_lock.header1", L"Project:")},
                                 {L"header2", GetUIString(L"ui.sync_lock.header2", L"File:")}}),
                        texts.dontShow, kFrameMessageBitmap, true);
}

void CMainFrame::OnRemoteUnlock(std::unique_ptr<CScoreboardParameterList> list) {
  if (!list) return;
  const std::wstring path = list->GetString(L"file");
  std::wstring project, file;
  SplitProjectPath(path, ProjectsFolder(), project, file);
  // Filled in two stages: owner and lock time go into this sentence first, and the sentence then
  // becomes the layout's %msg1%. It stays unescaped until the box handles it; using Escaped as
  // well would show the user the escape codes.
  const std::wstring message =
      CPlaceholderMap({{L"name", list->GetString(L"owner")}, {L"time", LockTimeText(list->GetInt64(L"locktime"))}})
          .Expand(GetUIString(L"ui.dialog.unlock_file.msg1", L"This file was locked by %name% on %time%."));
  // The box escapes the values itself.
  const TextMap values = {{L"msg1", message},
                          {L"header1", GetUIString(L"ui.dialog.unlock_file.project", L"Project:")},
                          {L"item1", project},
                          {L"header2", GetUIString(L"ui.dialog.unlock_file.file", L"File:")},
                          {L"item2", file},
                          {L"msg2", GetUIString(L"ui.dialog.unlock_file.msg2", L"Are you sure you want to unlock it?")}};
  BringForward();
  // The box is used directly instead of through m_tracker because the answer is needed right here.
  std::unique_ptr<CTarvoMessageBox> box(MakeFrameMessageBox(m_hWnd));
  box->SetButtonTexts(L"ui.dialog.unlock_file.yes_button", L"ui.dialog.unlock_file.no_button");
  // Without a yes nothing is sent, and the box is freed on this path as on the other.
  if (!box->ShowMessage(L"ui.dialog.unlock_file.title", LayoutB(), values, L"")) return;
  // The scoreboard is fetched only after the answer, since it may have changed or gone while the
  // box was open. The request carries the full path from the list, not the split names shown.
  if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->RequestForcedUnlock(path, false);
}

void CMainFrame::ShowProjectsFolderSetAside(const std::wstring& folder, const std::wstring& setAside) {
  // The popup needs the scoreboard and is skipped without one; the message box below is shown
  // either way.
  if (CTarvoScoreboard* scoreboard = Scoreboard()) {
    const std::wstring popup = CPlaceholderMap({{L"folder", setAside}})
                                   .Expand(GetUIString(L"error.sync_folder_set_aside.popup",
                                                       L"Your projects folder was set aside as %folder%"));
    scoreboard->NotifyServerMessage(popup, L"", L"", 10, L"", L"", L"");
  }
  // ShowMessageBox receives finished title and text, where ShowMessage takes a title key, a layout
  // and values. So the values are escaped first and expanded into the layout here, in that order.
  m_tracker.ShowMessageBox(
      GetUIString(L"error.sync_folder_set_aside.title", L"Projects Folder Set Aside"),
      CPlaceholderMap(Escaped({{L"msg1", GetUIString(L"error.sync_folder_set_aside.msg1",
                                     L"Your projects folder was set aside with all its files.")},
               {L"header1", GetUIString(L"error.sync_folder_set_aside.folder", L"Folder:")},
               {L"item1", folder},
               {L"header2", GetUIString(L"error.sync_folder_set_aside.set_aside", L"Set aside as:")},
               {L"item2", setAside},
               {L"msg2", GetUIString(L"error.sync_folder_set_aside.msg2",
                                     L"Your projects come back from the server into a new projects folder. "
                                     L"Files that were not synced yet are in the folder set aside.")}}))
          .Expand(LayoutB()),
      L"sync_folder_set_aside", kFrameMessageBitmap, false);
}

void CMainFrame::OnSyncConflict(std::unique_ptr<CScoreboardParameterList> list) {
  if (!list) return;
  const std::wstring newPath = list->GetString(L"new");
  std::wstring project, oldFile;
  // The projects folder itself may split without an error but has no project name, so both
  // outcomes have to be tested.
  if (!SplitProjectPath(list->GetString(L"old"), ProjectsFolder(), project, oldFile) || project.empty()) {
    // Not a file of a project: the projects folder itself, set aside whole (its sync database was lost)
    // under the new name. No conflict copy was made; the user is told where the files are now.
    ShowProjectsFolderSetAside(list->GetString(L"old"), newPath);
    return;
  }
  std::wstring closing =
      GetUIString(L"error.sync_conflict.msg2", L"Sync Conflicts may happen when others update the same files as you.");
  // The advice to lock the file is added only when feature L is on; otherwise it would name a
  // command the user may not have.
  if (FrameFeatureOn(L'L'))
    closing += L"  " + GetUIString(L"error.sync_conflict.msg3", L"You may prevent by using 'Lock For Me' on the file.");
  if (CTarvoScoreboard* scoreboard = Scoreboard()) {
    const std::wstring popup = CPlaceholderMap({{L"file", oldFile}, {L"project", project}})
                                   .Expand(GetUIString(L"error.sync_conflict.popup", L"Sync conflict on %file% (%project%)"));
    scoreboard->NotifyServerMessage(popup, L"", L"", 10, L"", L"", L"");
  }
  // The old file appears as its name within the project, the new one with the path exactly as it
  // came in the list.
  m_tracker.ShowMessage(
      L"error.sync_conflict.title", LayoutC(),
      Escaped({{L"msg1", GetUIString(L"error.sync_conflict.msg1", L"A sync conflict file was created")},
               {L"header1", GetUIString(L"error.sync_conflict.project", L"Project:")},
               {L"item1", project},
               {L"header2", GetUIString(L"error.sync_conflict.old_file", L"Old File:")},
               {L"item2", oldFile},
               {L"header3", GetUIString(L"error.sync_conflict.new_file", L"New File:")},
               {L"item3", newPath},
               {L"msg2", closing}}),
      L"sync_conflict", kFrameMessageBitmap, false);
}
