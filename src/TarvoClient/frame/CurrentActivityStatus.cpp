/*
 * Fills a status panel with up to two sections, synchronised projects and backup, each with two
 * lines of text. Update drives a pass: it asks for the project list at intervals, takes totals
 * that have arrived, lets UpdateProjects and UpdateBackup turn the scoreboard's figures into
 * lines, and expands the template the enabled features call for. The answer to a list request may
 * come on another thread and only sets a flag. A pass holds a single link, given to the first that
 * asks, so the projects section goes before the backup, and a click acts on the remembered kind.
 */
#include "frame/CurrentActivityStatus.h"

#include <cstdio>
#include <map>

#include "backup/TarvoBackupConfiguration.h"
#include "config/DisplayFormats.h"
#include "config/FeatureManager.h"
#include "config/StringTable.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {

// The settings page of the backup folders (its dialog id).
constexpr int kActivityBackupPage = 325;
// How long a project-list request stands before the next (seconds).
constexpr int64_t kActivityListInterval = 5;
// Kept apart from the list interval: GetSyncStatus has its own stamp, so its requests neither
// delay nor are delayed by those of RequestUpdate.
constexpr int64_t kActivityStatusInterval = 15;

// The brand bitmaps of the panel: the two header images and the three state images.
constexpr int kProjectsHeaderBitmap = 7;
constexpr int kBackupHeaderBitmap = 6;
constexpr int kActivityCompleteBitmap = 8;
constexpr int kActivityInProgressBitmap = 9;
constexpr int kActivityAlertBitmap = 10;

std::wstring ActivityImage(int bitmap, int size) { return BrandMarkupImageTag(bitmap, size, size) + L"  "; }
std::wstring ActivityStateImage(int bitmap) { return ActivityImage(bitmap, 14); }

// The tag only marks the link in the markup; what a click does is decided by m_linkKind.
const wchar_t kActivityLinkTemplate[] =
    L"<Hyperlink Tag='%tag%' Foreground=\"%fg%\"><Bold>%msg%</Bold></Hyperlink>";

// In item_1_2 the first number is the section (1 projects, 2 backup) and the second the line. The
// three templates share these names, so Update can fill whichever it picks from one set of values.
// Rows 1 and 3 hold the sections and row 2, 7 high, parts them.
const wchar_t kActivityTwoSections[] =
    L"<StackPanel Background='%bg%'><Grid>\n"
    L"<Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/><ColumnDefinition Width='Auto'/><ColumnDefinition Width='2'/><ColumnDefinition Width='Auto'/><ColumnDefinition/></Grid.ColumnDefinitions>\n"
    L"<Grid.RowDefinitions><RowDefinition/><RowDefinition/><RowDefinition Height='7'/><RowDefinition/><RowDefinition/></Grid.RowDefinitions>\n"
    L"<StackPanel Grid.Row='1' Grid.Column='1' Margin='0, 0, 4, 0' VerticalAlignment='Bottom' HorizontalAlignment='Center'><TextBlock HorizontalAlignment='Center'>%icon1%</TextBlock><TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Bottom' HorizontalAlignment='Left' FontSize='13'><Bold>%header1%</Bold></TextBlock></StackPanel>\n"
    L"<StackPanel Grid.Row='1' Grid.Column='3' VerticalAlignment='Center'><TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='13' TextWrapping='Wrap'>%item_1_1%</TextBlock><StackPanel Orientation='Horizontal' VerticalAlignment='Center' Margin='10,2,0,0'>%icon1a%<TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='11' Margin='4,0,0,0' TextWrapping='Wrap'>%item_1_2%</TextBlock></StackPanel></StackPanel>\n"
    L"<StackPanel Grid.Row='3' Grid.Column='1' Margin='0, 0, 4, 0' VerticalAlignment='Bottom' HorizontalAlignment='Center'><TextBlock HorizontalAlignment='Center'>%icon2%</TextBlock><TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Top' HorizontalAlignment='Left' FontSize='13'><Bold>%header2%</Bold></TextBlock></StackPanel>\n"
    L"<StackPanel  Grid.Row='3' Grid.Column='3' VerticalAlignment='Center'><TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='13' TextWrapping='Wrap'>%item_2_1%</TextBlock><StackPanel Orientation='Horizontal' VerticalAlignment='Center' Margin='10,2,0,0'>%icon2a%<TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='11'  Margin='4,0,0,0' TextWrapping='Wrap'>%item_2_2%</TextBlock></StackPanel></StackPanel>\n"
    L"</Grid></StackPanel>";

const wchar_t kActivityBackupOnly[] =
    L"<StackPanel VerticalAlignment='Center' Background='%bg%'><Grid>\n"
    L"<Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/><ColumnDefinition Width='Auto'/><ColumnDefinition Width='2'/><ColumnDefinition Width='Auto'/><ColumnDefinition/></Grid.ColumnDefinitions>\n"
    L"<Grid.RowDefinitions><RowDefinition/><RowDefinition/></Grid.RowDefinitions>\n"
    L"<StackPanel Grid.Row='1' Grid.Column='1' Margin='0, 0, 8, 0' VerticalAlignment='Bottom' HorizontalAlignment='Center'><TextBlock HorizontalAlignment='Center'>%icon2%</TextBlock><TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Top' HorizontalAlignment='Left' FontSize='14'><Bold>%header2%</Bold></TextBlock></StackPanel>\n"
    L"<StackPanel  Grid.Row='1' Grid.Column='3' VerticalAlignment='Center'><TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='14'>%item_2_1%</TextBlock><StackPanel Orientation='Horizontal' VerticalAlignment='Center' Margin='20,0,0,0'>%icon2a%<TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='13'  Margin='4,0,0,0' TextWrapping='Wrap'>%item_2_2%</TextBlock></StackPanel></StackPanel>\n"
    L"</Grid></StackPanel>";

const wchar_t kActivityProjectsOnly[] =
    L"<StackPanel VerticalAlignment='Center' Background='%bg%'><Grid>\n"
    L"<Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/><ColumnDefinition Width='Auto'/><ColumnDefinition Width='2'/><ColumnDefinition Width='Auto'/><ColumnDefinition/></Grid.ColumnDefinitions>\n"
    L"<Grid.RowDefinitions><RowDefinition/><RowDefinition/></Grid.RowDefinitions>\n"
    L"<StackPanel Grid.Row='1' Grid.Column='1' Margin='0, 0, 4, 0' VerticalAlignment='Bottom' HorizontalAlignment='Center'><TextBlock HorizontalAlignment='Center'>%icon1%</TextBlock><TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Bottom' HorizontalAlignment='Left' FontSize='13'><Bold>%header1%</Bold></TextBlock></StackPanel>\n"
    L"<StackPanel Grid.Row='1' Grid.Column='3' VerticalAlignment='Center'><TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='13' TextWrapping='Wrap'>%item_1_1%</TextBlock><StackPanel Orientation='Horizontal' VerticalAlignment='Center' Margin='10,2,0,0'>%icon1a%<TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='11' Margin='4,0,0,0' TextWrapping='Wrap'>%item_1_2%</TextBlock></StackPanel></StackPanel>\n"
    L"</Grid></StackPanel>";

// "more than the interval has passed" since the stamp; a clock that went back has not passed it.
bool ActivityIntervalPassed(int64_t stamp, int64_t now, int64_t interval) { return now - stamp > interval; }

bool ActivityFeatureOn(wchar_t letter) {
  CFeatureManager* features = g_FeatureManager();
  // Without a feature manager the letter is looked up in an empty feature list rather than being
  // refused outright.
  return features ? features->IsEnabled(letter) : CFeatureManager::IsEnabledIn(L"", letter);
}

std::wstring ActivityDecimal(int64_t value) { return Int64ToWString(value); }

}  // namespace

// ---- The project list

void CCurrentActivityStatus::MyProjectList::RequestUpdate(bool force) {
  const int64_t now = TimeTool::Now();
  if (!force && !ActivityIntervalPassed(lastUpdateRequest, now, kActivityListInterval)) return;
  // Stamped when asking, not when answered, so a slow or lost answer does not bring a request on
  // every pass. After a request at 100, one at 105 is still held back and one at 106 goes out.
  lastUpdateRequest = now;
  RequestSubscribedProjects(false, L"CCurrentActivity:RequestUpdate");
}

// A failed answer sets the flag as well, because the result is not used; the totals are then read
// from whatever the list holds.
void CCurrentActivityStatus::MyProjectList::OnProjectListChanged(bool /*result*/) {
  // The answer may come on another thread: the totals are left to the user-interface thread.
  m_arrived.Set();
}

bool CCurrentActivityStatus::MyProjectList::TakeArrived() {
  if (!m_arrived.IsSet()) return false;
  // Cleared before the totals are read: an answer that comes in meanwhile sets it again and is
  // taken on the next pass. Cleared afterwards, that answer would be lost.
  m_arrived.Reset();
  totalFolders = GetTotalFolders();
  projectCount = static_cast<int64_t>(GetCount());
  totalFiles = GetTotalFiles();
  totalBytes = GetTotalSize();
  return true;
}

// ---- The panel

CCurrentActivityStatus::CCurrentActivityStatus(IStatusPanelHost* host) : m_host(host) {}

// Takes the mouse handler off the window, which would otherwise keep a pointer to the destroyed
// panel.
CCurrentActivityStatus::~CCurrentActivityStatus() { Attach(nullptr); }

void CCurrentActivityStatus::Attach(HWND control) {
  // The old window has to be released before the base class takes the new one, while its handle is
  // still at hand. IsWindow guards against a window that was destroyed in the meantime.
  if (HWND old = GetSafeHwnd(); old && IsWindow(old)) platform::ui::SetMouseHandler(old, nullptr);
  CMarkupStatic::Attach(control);
  if (control) platform::ui::SetMouseHandler(control, this);
}

CTarvoScoreboard* CCurrentActivityStatus::Scoreboard() const { return m_host ? m_host->Scoreboard() : nullptr; }

// Asks at once and leaves the interval stamp alone, so the next Update may ask again.
void CCurrentActivityStatus::Configure() { m_projects.RequestSubscribedProjects(false, L"CCurrentActivity:Configure"); }

std::wstring CCurrentActivityStatus::GetLine(int section, int line) const { return GetLineRef(section, line); }

const std::wstring& CCurrentActivityStatus::GetLineRef(int section, int line) const {
  if (section == 1) return line == 1 ? m_projectLine1 : m_projectLine2;
  return line == 1 ? m_backupLine1 : m_backupLine2;
}

std::wstring& CCurrentActivityStatus::LineRef(int section, int line) {
  return const_cast<std::wstring&>(static_cast<const CCurrentActivityStatus*>(this)->GetLineRef(section, line));
}

void CCurrentActivityStatus::SetLine(int section, int line, const std::wstring& text) {
  std::wstring& stored = LineRef(section, line);
  if (stored == text) return;
  stored = text;
  m_changed = true;
}

std::wstring CCurrentActivityStatus::BuildLink(const std::wstring& key, const std::map<std::wstring, std::wstring>& values,
                                               const std::wstring& tag, const std::wstring& color, LinkKind kind) {
  // One link per pass: the first caller gets it and later ones get empty text until Update resets
  // the kind. With a quota link in the projects section, neither the locks link nor the backup's
  // link for choosing folders appears in that pass.
  if (m_linkKind != kNoLink) return std::wstring();
  m_linkKind = kind;
  return CPlaceholderMap({{L"tag", tag}, {L"fg", color}, {L"msg", FormatUIWString(key, values)}})
      .Expand(kActivityLinkTemplate);
}

// Acts on the kind left by the last pass; as a pass holds one link, the link's tag need not be
// read.
void CCurrentActivityStatus::OnHyperlinkClick() {
  switch (m_linkKind) {
    case kBackupLink:
      if (m_host) m_host->ShowSettings(kActivityBackupPage);
      break;
    case kQuotaLink:
      if (m_host) m_host->OpenDashboard();
      break;
    case kLocksLink:
      if (m_host) m_host->ShowLockEditor();
      break;
    case kViolationsLink:
      if (CTarvoScoreboard* board = Scoreboard()) board->ShowSyncViolationsDialog();
      break;
    default:
      break;
  }
}

bool CCurrentActivityStatus::LeftButtonClicked(HWND, POINT client) {
  if (HyperlinkAt(client).empty()) return false;
  OnHyperlinkClick();
  return true;
}

void CCurrentActivityStatus::GetSyncStatus(int64_t& folders, int64_t& files, int64_t& bytes, int64_t& projects,
                                           bool& overQuota) {
  CTarvoScoreboard* board = Scoreboard();
  // Leaves the results untouched, so the caller has to set them to zero beforehand, as
  // UpdateProjects does.
  if (!board || !board->IsShowingUi()) return;
  const int64_t now = TimeTool::Now();
  if (ActivityIntervalPassed(m_lastStatusRequest, now, kActivityStatusInterval)) {
    m_lastStatusRequest = now;
    m_projects.RequestSubscribedProjects(false, L"CCurrentActivity:GetSyncStatus");
  }
  // Update has usually taken the answer already, and this call then just returns false. Until a
  // new answer comes, the totals stay those of the last one.
  m_projects.TakeArrived();
  folders = m_projects.totalFolders;
  files = m_projects.totalFiles;
  bytes = m_projects.totalBytes;
  projects = m_projects.projectCount;
  overQuota = m_projects.HasQuotaError();
}

void CCurrentActivityStatus::UpdateProjects(CTarvoScoreboard& board) {
  int64_t folders = 0, files = 0, bytes = 0, projects = 0;
  bool overQuota = false;
  GetSyncStatus(folders, files, bytes, projects, overQuota);
  int64_t filesUp = 0, bytesUp = 0, filesDown = 0, bytesDown = 0;
  const bool syncActive = board.GetSyncTransfer(filesUp, bytesUp, filesDown, bytesDown);
  const int violations = board.GetSyncViolations();
  const int64_t locks = board.GetSyncLockCount();
  // One set of values serves the formatted texts below; a text uses the ones it names. The i
  // values are downloads, the o values uploads and the s values their sums: 3 files down and 2 up
  // give sfiles 5.
  const std::map<std::wstring, std::wstring> values = {
      {L"projects", ActivityDecimal(projects)},
      {L"files", ActivityDecimal(files)},
      {L"folders", ActivityDecimal(folders)},
      {L"bytes", FormatFileSize(bytes)},
      {L"iFiles", ActivityDecimal(filesDown)},
      {L"oFiles", ActivityDecimal(filesUp)},
      {L"iBytes", FormatFileSize(bytesDown)},
      {L"oBytes", FormatFileSize(bytesUp)},
      {L"sbytes", FormatFileSize(bytesDown + bytesUp)},
      {L"sfiles", ActivityDecimal(filesDown + filesUp)},
      {L"locks", ActivityDecimal(locks)},
  };
  std::wstring line1, line2;
  const int error = board.GetSyncError();
  if (error == 0) {
    if (files > 0 || folders > 0 || projects > 0) line1 = FormatUIWString(L"ui.main.projectmsg", values);
    // The order is the priority: quota, then violations, then a running transfer, then the
    // finished state. A transfer under way is therefore not shown while either problem lasts.
    if (overQuota) {
      m_projectImage = ActivityStateImage(kActivityAlertBitmap);
      line2 = BuildLink(L"ui.main.project_quotamsg", values, L"QUOTA", L"#00FF0000", kQuotaLink);
    } else if (violations > 0) {
      m_projectImage = ActivityStateImage(kActivityAlertBitmap);
      line2 = BuildLink(L"ui.main.sync_violations", values, L"PERMISSIONS", L"#00FF0000", kViolationsLink);
    } else if (syncActive) {
      m_projectImage = ActivityStateImage(kActivityInProgressBitmap);
      line2 = FormatUIWString(L"ui.main.project_syncmsg", values);
    } else if (bytes > 0) {
      m_projectImage = ActivityStateImage(kActivityCompleteBitmap);
      line2 = FormatUIWString(L"ui.main.project_synccomplete", values);
    } else {
      m_projectImage = ActivityStateImage(kActivityAlertBitmap);
      // Drops the totals set above, which can be there with no bytes, as for 3 empty files, so
      // that only the inactive text is shown.
      line1.clear();
      line2 = FormatUIWString(L"ui.main.sync_not_active", values);
    }
    // The locks are added only to a text that is already there. BuildLink gives empty text when
    // the quota or violations link was taken before.
    if (locks > 0 && board.IsOnline() && !line2.empty())
      line2 += L"     " + BuildLink(L"ui.main.project_locks", values, L"LOCKS", L"#0000FF", kLocksLink);
  } else {
    // Codes 2 and 5 share a text. A code not listed, such as 9, is shown as "Error 9. " followed
    // by the support text.
    static const std::map<int, const wchar_t*> kErrorKeys = {
        {1, L"ui.main.current_activity.mpf_missing"},  {2, L"ui.main.current_activity.mpf_invalid"},
        {3, L"ui.main.current_activity.mpf_nocreate"}, {4, L"ui.main.current_activity.mpf_nobackup"},
        {5, L"ui.main.current_activity.mpf_invalid"},  {6, L"ui.main.current_activity.mpf_notowned"},
        {7, L"ui.main.current_activity.mpf_notempty"}, {8, L"ui.main.current_activity.cannot_create_watcher"},
    };
    m_projectImage = ActivityStateImage(kActivityAlertBitmap);
    line1 = GetUIString(L"ui.main.current_activity.sync_stopped", L"");
    const auto known = kErrorKeys.find(error);
    if (known != kErrorKeys.end()) line2 = GetUIString(known->second, L"");
    else line2 = L"Error " + std::to_wstring(error) + L". " + GetUIString(L"error.connect.tech_support", L"");
  }
  // Stored once both lines are final, so the interim text of line1 never counts as a change.
  SetLine(1, 1, line1);
  SetLine(1, 2, line2);
}

void CCurrentActivityStatus::UpdateBackup(CTarvoScoreboard& board) {
  CTarvoBackupConfiguration* configuration = m_host ? m_host->BackupConfiguration() : nullptr;
  const bool hasFolders = configuration && configuration->HasIncludedFolders();
  const std::wstring info = board.GetStorageInfo();
  const bool delayed = board.IsStorageDelayed();
  int percent = 0;
  int64_t copied = 0, runBytes = 0, secondsLeft = 0, bytesLeft = 0;
  // A status with bytesLeft at 0 does not count as storing, so the finished state can be shown.
  const bool storing = board.GetStorageStatus(percent, copied, runBytes, secondsLeft, bytesLeft) && bytesLeft != 0;
  const bool online = board.IsOnline();
  const int64_t storageTotal = board.GetStorageTotalBytes();

  std::wstring line1;
  int sharedFiles = 0, sharedFolders = 0;
  if (!hasFolders) {
    line1 = GetUIString(L"ui.main.nofoldersshared", L"");
  } else if (board.GetSharingStatus(sharedFiles, sharedFolders)) {
    if (sharedFiles > 0 && sharedFolders > 0) {
      // Before the server has told the size, the text goes without it rather than with a " --- ".
      std::wstring text = GetUIString(L"ui.main.sharemsg", L"");
      const std::wstring sizeGroup = L"(%bytes%)";
      const size_t size = text.find(sizeGroup);
      // In "A  (%bytes%) B" the group starts at 3 and from moves back to 1 over the spaces;
      // erasing 3 + 9 - 1 = 11 characters leaves "A B". A text that holds the size in another form
      // still gets " --- ".
      if (storageTotal == 0 && size != std::wstring::npos) {
        size_t from = size;
        while (from > 0 && text[from - 1] == L' ') --from;
        text.erase(from, size + sizeGroup.size() - from);
      }
      line1 = ExpandUIText(text, {{L"files", ActivityDecimal(sharedFiles)},
                                  {L"folders", ActivityDecimal(sharedFolders)},
                                  {L"bytes", storageTotal != 0 ? FormatFileSize(storageTotal) : L" --- "}});
    }
  } else if (online) {
    // Said only while online: offline, a missing sharing status leaves the line empty.
    line1 = GetUIString(L"ui.main.sharesinactive", L"");
  }

  std::wstring line2;
  // Captures by reference and so reads the figures at the moment of the call, including those a
  // later GetStorageStatus has written.
  auto runValues = [&] {
    return std::map<std::wstring, std::wstring>{{L"percent", ActivityDecimal(percent)},
                                                {L"time", FormatDuration(static_cast<int>(secondsLeft))},
                                                {L"bytes", FormatFileSize(bytesLeft)}};
  };
  // The steps in order; the first that shows something ends the line.
  [&] {
    if (!online && board.GetStorageStatus(percent, copied, runBytes, secondsLeft, bytesLeft)) {
      m_backupImage = ActivityStateImage(kActivityInProgressBitmap);
      line2 = FormatUIWString(L"ui.main.store.active1", runValues());
    }
    if (!hasFolders) {
      line2 = BuildLink(L"ui.main.current_activity.select_folders", {}, L"BACKUP", L"#0000FF", kBackupLink);
      return;
    }
    // Feature 2 also brings in the projects section; with it on, storage warnings and delays are
    // passed over here.
    if (!ActivityFeatureOn(L'2')) {
      std::wstring warning;
      if (board.GetStorageWarning(warning)) {
        m_backupImage = ActivityStateImage(kActivityAlertBitmap);
        // The server's text is shown as text, never as markup of the panel.
        line2 = FormatUIWString(L"ui.main.store.error", {{L"msg", XmlEscape(warning)}});
        return;
      }
      // Only the presence of info counts; its text is not shown. A delay goes before it when both
      // are there.
      if (delayed || !info.empty()) {
        m_backupImage = ActivityStateImage(kActivityAlertBitmap);
        line2 = FormatUIWString(
            L"ui.main.store.error",
            {{L"msg", GetUIString(delayed ? L"ui.main.store.error_delayed" : L"ui.main.store.error_other", L"")}});
        return;
      }
    }
    // A scan is shown ahead of a running store, even when both are active.
    if (board.IsScanActive()) {
      m_backupImage = ActivityStateImage(kActivityInProgressBitmap);
      line2 = GetUIString(L"ui.main.scanning", L"");
      return;
    }
    if (storing) {
      m_backupImage = ActivityStateImage(kActivityInProgressBitmap);
      // The variant with the time is used only when the time left is above zero, the client is
      // online and the backup setting is 0; otherwise active1 is used.
      const bool withTime = secondsLeft > 0 && online && board.GetBackupSetting() == 0;
      line2 = FormatUIWString(withTime ? L"ui.main.store.active" : L"ui.main.store.active1", runValues());
      return;
    }
    // With no total known the line stays empty, and Update then leaves out the image too.
    if (storageTotal > 0) {
      m_backupImage = ActivityStateImage(kActivityCompleteBitmap);
      line2 = FormatUIWString(L"ui.main.store.complete", {{L"bytes", FormatFileSize(storageTotal)}});
    }
  }();
  SetLine(2, 1, line1);
  SetLine(2, 2, line2);
}

void CCurrentActivityStatus::Update() {
  CTarvoScoreboard* board = Scoreboard();
  // Nothing is requested while the interface is hidden.
  if (!board || !board->IsShowingUi()) return;
  m_projects.RequestUpdate(false);
  // A kind left from the last pass would make BuildLink return empty text, so it is reset before
  // the sections are built.
  m_linkKind = kNoLink;
  m_projects.TakeArrived();
  UpdateProjects(*board);
  UpdateBackup(*board);
  if (!m_changed) return;

  // The state images keep their value from earlier passes, so an image is left out when its line
  // is empty. Otherwise an old state would stand beside nothing.
  std::map<std::wstring, std::wstring> values = {
      {L"icon2", ActivityImage(kBackupHeaderBitmap, 0)},
      {L"header2", GetUIString(L"ui.main.backup_header", L"")},
      {L"item_2_1", m_backupLine1},
      {L"item_2_2", m_backupLine2},
      {L"icon2a", m_backupLine2.empty() ? std::wstring() : m_backupImage},
      {L"icon1", ActivityImage(kProjectsHeaderBitmap, 0)},
      {L"header1", GetUIString(L"ui.main.projects_header", L"")},
      {L"item_1_1", m_projectLine1},
      {L"item_1_2", m_projectLine2},
      {L"icon1a", m_projectLine2.empty() ? std::wstring() : m_projectImage},
      {L"fg", ColorToMarkupText(m_textColor)},
      {L"bg", ColorToMarkupText(m_background)},
  };
  const bool backup = ActivityFeatureOn(L'B');
  const bool projects = ActivityFeatureOn(L'2');
  // With neither feature on, the markup is empty and the panel shows nothing.
  const wchar_t* markup = backup && projects ? kActivityTwoSections
                          : backup           ? kActivityBackupOnly
                          : projects         ? kActivityProjectsOnly
                                             : L"";
  SetMarkupText(CPlaceholderMap(values).Expand(markup));
}
