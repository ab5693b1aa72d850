// The frame's notices that tell the user something or ask a decision: the mass-delete confirmation,
// synced files deleted where that is not allowed, a backup copy short of disk space, the sync engine that
// did not load, a mobile network adapter, a journal item from outside, and the engine's exit request.
#include <map>
#include <memory>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "config/DisplayFormats.h"
#include "config/ClientConfiguration.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "frame/MainFrame.h"
#include "frame/MainFramePrompts.h"
#include "ui/TarvoDialog.h"
#include "ui/TarvoMessageBox.h"
#include "win_file.h"
#include "win_path.h"

namespace {

// Turns frame messages into prompts, journal posts or shutdown. OnFrameNotice is the single entry:
// it picks the case, takes the atoms or parameter list out of the message parameters, and passes a
// list on to a handler that owns it from then on. The handlers copy what they need out of the
// list, drop notices with nothing to report, and then either run a prompt through the frame's
// hooks or fill a markup template for m_tracker. Open prompts are remembered in m_tracker and
// m_deleteWarningOpen, so a repeated notice reaches the one already open instead of stacking
// another.
const wchar_t kIllegalDeleteTemplate[] =
    L"<StackPanel><TextBlock FontSize='16' Margin='0,0,0,0' TextWrapping='Wrap' HorizontalAlignment='Left'><Bold>"
    L"%heading%</Bold></TextBlock><TextBlock FontSize='12' Margin='0,8,0,0' TextWrapping='Wrap' "
    L"HorizontalAlignment='Left'>%msg1%</TextBlock><TextBlock FontSize='11' Margin='12,2,0,0' TextWrapping='Wrap' "
    L"HorizontalAlignment='Left'>%path%</TextBlock><TextBlock FontSize='12' Margin='0,8,0,0' TextWrapping='Wrap' "
    L"HorizontalAlignment='Left' Margin='0,8,0,0'>%msg2%</TextBlock><TextBlock FontSize='12' Margin='0,0,0,0' "
    L"TextWrapping='Wrap' HorizontalAlignment='Left' Margin='0,8,0,0'><Bold>%msg3%</Bold></TextBlock></StackPanel>";

// The %names% here have to match the keys of the values map in OnBackupNotifyError; a name changed
// on one side alone would leave its placeholder in the shown text. The texts are put in as markup,
// so they must arrive already escaped.
const wchar_t kBackupDiskSpaceTemplate[] =
    L"<StackPanel><TextBlock TextWrapping='Wrap' HorizontalAlignment='Left'><Bold>%msg1%</Bold></TextBlock><Grid "
    L"Margin='8,8,0,0' HorizontalAlignment='Left'><Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/>"
    L"<ColumnDefinition/></Grid.ColumnDefinitions><Grid.RowDefinitions><RowDefinition/><RowDefinition/>"
    L"<RowDefinition/></Grid.RowDefinitions><TextBlock Grid.Row='0' Grid.Column='0' Margin='8,0,0,0' "
    L"VerticalAlignment='Top'  HorizontalAlignment='Right' FontSize='10'><Bold>%filename_header%</Bold></TextBlock>"
    L"<TextBlock Grid.Row='0' Grid.Column='1' TextWrapping='Wrap'  Margin='8,0,0,0' VerticalAlignment='Top' "
    L"HorizontalAlignment='Left'  FontSize='10'>%filename%</TextBlock><TextBlock Grid.Row='1' Grid.Column='0' "
    L"Margin='8,0,0,0' VerticalAlignment='Top'   HorizontalAlignment='Right'  FontSize='10'><Bold>%filesize_header%"
    L"</Bold></TextBlock><TextBlock Grid.Row='1' Grid.Column='1' TextWrapping='Wrap'  Margin='8,0,0,0' "
    L"VerticalAlignment='Top' HorizontalAlignment='Left'  FontSize='10'>%filesize%</TextBlock><TextBlock "
    L"Grid.Row='2' Grid.Column='0' Margin='8,0,0,0' VerticalAlignment='Top'   HorizontalAlignment='Right'  "
    L"FontSize='10'><Bold>%freespace_header%</Bold></TextBlock><TextBlock Grid.Row='2' Grid.Column='1' "
    L"TextWrapping='Wrap'  Margin='8,0,0,0' VerticalAlignment='Top' HorizontalAlignment='Left'  FontSize='10'>"
    L"%freespace%</TextBlock></Grid><TextBlock TextWrapping='Wrap' HorizontalAlignment='Left' Margin='0,8,0,0' "
    L"Foreground='Red'><Bold>%msg2%</Bold></TextBlock></StackPanel>";

// The unit suffixes carry their own leading space.
std::wstring Bytes(int64_t bytes) { return FormatByteSize(bytes, L" bytes", L" KB", L" MB", L" GB"); }

// The key's text with the placeholders of the map filled, as markup carries it.
std::wstring MarkupText(const std::wstring& key, const std::map<std::wstring, std::wstring>& values) {
  // Escaping comes after filling, so a character such as & is escaped once, whether it came from
  // the string table or from a value. Callers must pass plain values: an already escaped &amp;
  // would turn into &amp;amp;.
  return XmlEscape(FormatUIWString(key, values));
}

}  // namespace

// The bytes free to the caller on the folder's drive; 0 when the drive cannot be asked.
int64_t GetFolderFreeSpace(const std::wstring& folder) {
  // The drive comes without a trailing backslash, which is added because the call below wants a
  // root directory: "C:" becomes "C:\".
  const std::wstring root = CSplitPath(folder).GetDrive() + L"\\";
  // Only the first figure is used. It honours per-user disk quotas, so it can be smaller than the
  // drive's total free space.
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) {
    Check(false, "FALSE", __LINE__, __FILE__);
    return 0;
  }
  return static_cast<int64_t>(available.QuadPart);
}

// Handled is set up front and taken back only in the default case, so a new case counts as handled
// without further code.
LRESULT CMainFrame::OnFrameNotice(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  IFramePromptHooks& hooks = FramePromptHooks();
  switch (message) {
    case WM_FRAME_AGENT_EXIT:
      // Honoured once: later requests arrive while the agent already shuts down.
      if (!m_exitRequested) {
        // Set before TerminateClient runs, so an exit request that arrives during the shutdown
        // finds it already set.
        m_exitRequested = true;
        TerminateClient();
      }
      return 0;
    case WM_FRAME_BACKUP_WARNING:
      ForceForegroundWindow(m_hWnd);
      // Any result other than IDOK, such as closing the prompt, is passed on as a refusal.
      hooks.AnswerWirelessAdapter(hooks.RunWirelessAdapterWarning(m_hWnd) == IDOK);
      return 0;
    case WM_FRAME_SYNC_LOAD_ERROR:
      // Capturing hooks by reference works because RunSingleDialog calls the function before it
      // returns; it must not be stored for later.
      RunSingleDialog(L"CSyncLoadErrorDialog", [&hooks] { hooks.RunSyncLoadErrorDialog(); });
      return 0;
    case WM_FRAME_JOURNAL_ITEM: {
      // Here both message parameters carry atoms, the type in wParam and the text in lParam. Both
      // are taken before the scoreboard is tested, so neither depends on one being there. An
      // atom's string holds at most 255 characters.
      const std::wstring type = TakeFrameAtomText(static_cast<LPARAM>(wParam), 255);
      const std::wstring text = TakeFrameAtomText(lParam, 255);
      CTarvoScoreboard* scoreboard = Scoreboard();
      if (scoreboard && !type.empty() && !text.empty()) scoreboard->PostJournalItem(type, text);
      return 0;
    }
    case WM_FRAME_CONFIRM_DELETE:
      OnSyncConfirmDelete(TakeFrameList(lParam));
      return 0;
    case WM_FRAME_ILLEGAL_DELETES:
      OnIllegalFileDelete(TakeFrameList(lParam));
      return 0;
    case WM_FRAME_BACKUP_ERROR:
      OnBackupNotifyError(TakeFrameList(lParam));
      return 0;
    default:
      handled = false;
      return 0;
  }
}

void CMainFrame::RunSingleDialog(const std::wstring& name, const std::function<void()>& run) {
  // One at a time: while it runs a second request brings the open one forward.
  if (m_tracker.ShowRegisteredDialog(name)) return;
  // Registered without a dialog object, since the hook creates its own; the name alone marks it as
  // open. The run function must therefore block until the dialog closes, or the name would be
  // released too early.
  m_tracker.RegisterDialog(name, nullptr);
  run();
  m_tracker.UnregisterDialog(name);
}

void CMainFrame::OnSyncConfirmDelete(std::unique_ptr<CScoreboardParameterList> list) {
  LogClient("Mfr").Info(L"CMainFrame::OnSyncConfirmDelete");
  if (!list) return;
  const int64_t files = list->GetInt64(L"fileCount");
  const int64_t folders = list->GetInt64(L"folderCount");
  // The counts are already copied, so the list is freed now rather than held for as long as the
  // prompt stays open.
  list.reset();
  IFramePromptHooks& hooks = FramePromptHooks();
  // This test has to come before the one for empty counts: a notice of zero files must still reach
  // the open warning, which it ends with IDOK. A notice can get here while RunDeleteWarning below
  // is still running, because its message loop keeps dispatching to the frame.
  if (m_deleteWarningOpen) {
    hooks.UpdateDeleteWarning(folders, files);
    if (files == 0) hooks.EndDeleteWarning(IDOK);
    return;
  }
  if (files <= 0 && folders <= 0) return;
  m_deleteWarningOpen = true;
  hooks.RunDeleteWarning(m_hWnd, folders, files);
  m_deleteWarningOpen = false;
}

void CMainFrame::OnIllegalFileDelete(std::unique_ptr<CScoreboardParameterList> list) {
  if (!list) return;
  const int64_t files = list->GetInt64(L"fileCount");
  const int64_t folders = list->GetInt64(L"folderCount");
  const std::wstring path = list->GetString(L"path");
  list.reset();
  // The engine posts this only when it restored deleted files or folders: the counts say how many.
  if (files <= 0 && folders <= 0) return;
  const std::map<std::wstring, std::wstring> counts = {{L"files", std::to_wstring(files)},
                                                       {L"folders", std::to_wstring(folders)}};
  // Left non-const because the path entry is added further down, once it has been worked out.
  std::map<std::wstring, std::wstring> values = {
      {L"heading", MarkupText(L"ui.dialog.delete_warning.heading", counts)},
      {L"msg1", MarkupText(L"ui.dialog.delete_warning.msg1", counts)},
      {L"msg2", MarkupText(L"ui.dialog.delete_warning.msg2", counts)},
      {L"msg3", MarkupText(L"ui.dialog.delete_warning.msg3", counts)},
  };
  // Named within the projects folder; a path elsewhere is named whole. Without a path its line stays
  // empty rather than showing the placeholder.
  CClientConfiguration* settings = g_ClientSettings();
  std::wstring relative;
  // Without settings the projects folder is passed as empty. For any result but Inside, whatever
  // was written to relative is replaced by the whole path.
  if (platform::ContainmentOf(path, settings ? settings->GetProjectsFolderPath() : std::wstring(), &relative) !=
      platform::Containment::Inside)
    relative = path;
  // Paths may contain &, which would break the markup if it went in unescaped.
  values[L"path"] = XmlEscape(relative);
  m_tracker.ShowMessage(L"ui.dialog.delete_warning.title", kIllegalDeleteTemplate, values, L"illegal_file_delete",
                        kFrameMessageBitmap, false);
}

void CMainFrame::OnBackupNotifyError(std::unique_ptr<CScoreboardParameterList> list) {
  if (!list) return;
  const std::wstring file = list->GetString(L"file");
  const std::wstring word = list->GetString(L"msg");
  list.reset();
  // Other error words are dropped silently. Asking ShouldShowMessage here spares the file and
  // drive queries when the notice is not to be shown; its key must stay the same as the one given
  // to ShowMessage below.
  if (word != L"NO_DISK_SPACE_TO_COPY" || !ShouldShowMessage(L"backup_disk_space")) return;
  WIN32_FILE_ATTRIBUTE_DATA info{};
  // The size is read now, not taken from the notice, so a file that has gone in the meantime ends
  // it without a message.
  if (file.empty() || !GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &info)) return;
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 16 give 4,294,967,296 + 16 = 4,294,967,312 bytes.
  const int64_t size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  const std::wstring configuration = AgentConfigurationFolder();
  // Measured on the drive of the configuration folder, not on that of the file being copied. The
  // shortfall is the size less this figure: a 5 GB file with 3 GB free lacks 2 GB.
  const int64_t freeSpace = GetFolderFreeSpace(configuration);
  // Each text is escaped once, after these are filled in.
  const std::map<std::wstring, std::wstring> texts = {{L"bytes", Bytes(size - freeSpace)},
                                                      {L"drive", MakeUpper(CSplitPath(configuration).GetDrive())}};
  const std::map<std::wstring, std::wstring> values = {
      {L"msg1", MarkupText(L"ui.dialog.backup_error_disk_space.msg1", texts)},
      {L"msg2", MarkupText(L"ui.dialog.backup_error_disk_space.msg2", texts)},
      {L"filename_header", MarkupText(L"ui.dialog.backup_error_disk_space.filep", texts)},
      {L"filesize_header", MarkupText(L"ui.dialog.backup_error_disk_space.sizep", texts)},
      {L"freespace_header", MarkupText(L"ui.dialog.backup_error_disk_space.space", texts)},
      {L"filename", XmlEscape(file)},
      {L"freespace", Bytes(freeSpace)},
      {L"filesize", Bytes(size)},
  };
  // The title goes in as a string table key, unlike the values, which are finished text.
  m_tracker.ShowMessage(L"ui.dialog.backup_error_disk_space.title", kBackupDiskSpaceTemplate, values,
                        L"backup_disk_space", kFrameMessageBitmap, false);
}
