// The status view: its templates, its panels' host, the score dispatch, the quota chart, the buttons and
// the check boxes.
#include "frame/StatusFormView.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "Core/Check.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/FeatureManager.h"
#include "config/ServerAddresses.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "frame/MainFrame.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "ui/BrandPicture.h"
#include "ui/DialogTemplate.h"
#include "ui/PasswordDialog.h"
#include "ui/UnifiedProgressDialog.h"
#include "win_resource.h"
#include "win_shell.h"

// Runs the agent's status panel: two dialog templates built in memory, a quota chart, and buttons
// and check boxes that call an actions object or write the configuration. Score, notification and
// settings callbacks leave the controls alone and post WM_STATUS_ messages, which WindowProc turns
// into updates. Activity changes only set an event that a one-second timer picks up, so a burst
// costs one update. OnInitDialog prepares logo, font and chart before the steps that use them, and
// WM_DESTROY ends the subscriptions first. The flag below keeps SettingsChanged off the check
// boxes while a password question is open.
bool g_InPasswordChange = false;

namespace {

// Settings pages by their dialog ids.
constexpr int kViewPageProjects = 378;
constexpr int kViewPageBackup = 325;
constexpr int kViewPageDebug = 301;
// Brand features and items.
constexpr int kViewNoSecurityStamp = 15;
constexpr int kViewNoRemoteAccess = 16;
constexpr int kViewWebFrontEndItem = 2;
constexpr int kViewHeaderTextString = 18;
// One of two values that mean no limit. ComputeQuotaSlices also takes -1, and hands both on to the
// chart as -1.
constexpr int64_t kUnlimitedQuota = 0x7FFFFFFFFFFFFFFFLL;
// The bitmaps the templates name: the logo's placeholder (not among the program's resources; the logo
// comes from the brand) and the security stamp.
constexpr WORD kViewLogoPlaceholder = 202;
constexpr WORD kViewSecurityStamp = 286;
// The logo's transparent colour.
constexpr COLORREF kViewLogoKey = RGB(255, 0, 255);
// The online link's address is never followed: a click goes to the view.
constexpr wchar_t kViewLinkPlaceholder[] = L"https://localhost/";

constexpr DWORD kChildForm = 0x40000000 | 0x00000040;  // a child form with its font (DS_SETFONT)
constexpr DWORD kVisible = WS_VISIBLE;
constexpr DWORD kButton = WS_TABSTOP | kVisible;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP | kVisible;

// The two templates among the program's resources: 101 (350 x 312) and, for a guest account, 103
// (325 x 192) without the restore button, the storage caption and the chart. The frame measures its
// size from them before any view exists.
struct StatusTemplates {
  // The entries hold pointers into the writers' buffers, so each template must have its last item
  // before its data is taken. Adding an item afterwards could move the buffer and leave the
  // registered entry pointing at freed memory.
  StatusTemplates()
      : normal(kChildForm, 0, 0, 350, 312, L"", L"MS Shell Dlg", 8),
        guest(kChildForm, 0, 0, 325, 192, L"", L"MS Shell Dlg", 8) {
    Add(false);
    Add(true);
    entries[0] = TARVO_RESOURCE_DATA(5, kStatusViewTemplate, normal.Units().data(), normal.SizeInBytes());
    entries[1] = TARVO_RESOURCE_DATA(5, kGuestStatusViewTemplate, guest.Units().data(), guest.SizeInBytes());
    platform::RegisterResources(this, entries, 2);
  }
  ~StatusTemplates() { platform::UnregisterResources(this); }
  StatusTemplates(const StatusTemplates&) = delete;
  StatusTemplates& operator=(const StatusTemplates&) = delete;
  // Fills the guest template when g is true; where a value differs, the guest's comes first. The
  // button column keeps the same right margin in both: 265 + 77 leaves 8 of 350 units, 240 + 77
  // leaves 8 of 325. Without the chart the check boxes and the stamp sit 116 units higher for a
  // guest, so a shift of one of them should be made for the others too.
  void Add(bool g) {
    DialogTemplateWriter& t = g ? guest : normal;
    const short bx = g ? 240 : 265;
    t.AddItem(IDC_STATUS_LOGO, L"Static", kVisible | SS_BITMAP | SS_NOTIFY, 6, 7, 15, 13, L"", kViewLogoPlaceholder);
    t.AddItem(IDC_STATUS_HEADER, L"Static", kVisible, g ? 11 : 36, 7, 306, 25, L"%headline");
    t.AddItem(IDC_STATUS_HEADLINE, L"Static", kVisible | SS_NOTIFY, 12, 44, 224, 39, L"HEADLINE");
    t.AddItem(IDC_STATUS_ONLINE_LINK, L"Static", kVisible | SS_NOTIFY, 12, 84, 178, 10, L"ONLINE LINK");
    t.AddItem(IDC_STATUS_CONNECT, L"Button", kButton, bx, 50, 77, 14, L"%connect");
    t.AddItem(IDC_STATUS_UPDATE, L"Button", kButton, bx, 68, 77, 14, L"%update");
    t.AddItem(IDC_STATUS_SETTINGS, L"Button", kButton, bx, 102, 77, 14, L"%settings");
    t.AddItem(IDC_STATUS_UPPER_SEPARATOR, L"Static", kVisible, 12, 98, g ? 305 : 330, 1, L"");
    t.AddItem(IDC_STATUS_ACTIVITY, L"Static", kVisible | SS_NOTIFY, 6, 99, 229, g ? 42 : 61, L"SYNC STATUS");
    // Created without WS_VISIBLE: the button stays hidden until the one-second timer finds a
    // restore active.
    if (!g) t.AddItem(IDC_STATUS_RESTORE, L"Button", WS_TABSTOP, 265, 123, 77, 14, L"%restore");
    t.AddItem(IDC_STATUS_PROGRESS, L"Button", kButton, bx, g ? 127 : 142, 77, 14, L"%progress");
    t.AddItem(IDC_STATUS_LOWER_SEPARATOR, L"Static", kVisible, 12, g ? 144 : 160, g ? 305 : 330, 1, L"");
    if (!g) {
      t.AddItem(IDC_STATUS_STORAGE_CAPTION, L"Static", kVisible, 12, 161, 204, 10, L"%storagestatus");
      t.AddItem(IDC_STATUS_CHART, L"Static", kVisible, 12, 175, 330, 86, L"");
    }
    t.AddItem(IDC_STATUS_REMOTE_ACCESS, L"Button", kCheck, 12, g ? 149 : 265, g ? 197 : 237, 10, L"%remote_access");
    t.AddItem(IDC_STATUS_REQUIRE_PASSWORD, L"Button", kCheck, 12, g ? 162 : 278, g ? 197 : 238, 10,
              L"%require_password");
    t.AddItem(IDC_STATUS_AUTOSTART, L"Button", kCheck, 12, g ? 175 : 291, g ? 197 : 237, 10, L"%autostart");
    t.AddItem(IDC_STATUS_SECURITY_STAMP, L"Static", SS_BITMAP | SS_NOTIFY, g ? 252 : 277, g ? 156 : 272, 65, 33, L"",
              kViewSecurityStamp);
  }
  DialogTemplateWriter normal;
  DialogTemplateWriter guest;
  platform::ResourceEntry entries[2];
};

// Constructed during static initialisation, so the constructor must not rely on the brand or the
// string table. Captions such as "%connect" are placeholders that ApplyButtonTexts replaces once a
// view exists.
const StatusTemplates g_statusTemplates;

struct ButtonText {
  int id;
  const wchar_t* key;
};
// The restore button and the storage caption are missing from the guest template; ApplyButtonTexts
// skips a row whose control does not exist.
constexpr ButtonText kStatusButtonTexts[] = {
    {IDC_STATUS_CONNECT, L"ui.main.panel.connect"},
    {IDC_STATUS_UPDATE, L"ui.main.panel.update"},
    {IDC_STATUS_SETTINGS, L"ui.main.panel.settings"},
    {IDC_STATUS_RESTORE, L"ui.main.panel.restore"},
    {IDC_STATUS_PROGRESS, L"ui.main.panel.progress"},
    {IDC_STATUS_STORAGE_CAPTION, L"ui.main.panel.storagestatus"},
    {IDC_STATUS_REMOTE_ACCESS, L"ui.main.panel.remote_access"},
    {IDC_STATUS_REQUIRE_PASSWORD, L"ui.main.panel.require_password"},
    {IDC_STATUS_AUTOSTART, L"ui.main.panel.autostart"},
};

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

bool Contains(const std::vector<std::wstring>& keys, const std::wstring& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A colour of the brand; white where no brand is loaded (the view paints its panels light).
COLORREF ViewColor(int index) { return Brand() ? Brand()->GetColor(index) : RGB(255, 255, 255); }

// The brand's veto comes first. Without a feature manager the answer is yes, so the check box is
// shown unless the brand forbids it.
bool RemoteAccessAllowed() {
  if (Brand() && Brand()->HasFeature(kViewNoRemoteAccess)) return false;
  CFeatureManager* features = g_FeatureManager();
  return !features || features->IsEnabled(L'R');
}

// A COLORREF keeps red in the lowest byte and GDI+ keeps it above green and blue, so the channels
// are moved one by one. RGB(1, 2, 3) is 0x00030201 and becomes 0xFF010203; without the top byte
// the colour would be fully transparent.
Gdiplus::ARGB Opaque(COLORREF color) {
  return 0xFF000000u | (static_cast<Gdiplus::ARGB>(GetRValue(color)) << 16) |
         (static_cast<Gdiplus::ARGB>(GetGValue(color)) << 8) | GetBValue(color);
}

}  // namespace

// Splits the quota into completed, pending, other computers and free. With a quota of 100, 20 used
// by other computers, and 50 on this one of which 30 are stored, the idle case gives completed 30,
// pending 20, other 20 and free 30. While an upload is active its own figures stand for this
// computer. An unlimited or unknown quota gets a free value of 0 and is not reported as over.
QuotaSlices ComputeQuotaSlices(const QuotaRecord& quota, const UploadFigures& upload) {
  QuotaSlices s;
  const bool unlimited = quota.totalQuota == kUnlimitedQuota || quota.totalQuota == -1;
  const int64_t totalQuota = unlimited ? -1 : quota.totalQuota;
  s.total = totalQuota;
  // A quota not known yet has no free space to show and nothing to be over.
  const bool limited = !unlimited && quota.IsKnown();
  s.freeVisible = limited;
  int64_t currentTotal = 0;
  if (upload.active) {
    s.completed = upload.copied;
    s.pending = upload.left;
    currentTotal = upload.total;
  } else {
    s.completed = quota.storedThisComputer;
    s.pending = quota.totalThisComputer - quota.storedThisComputer;
    currentTotal = quota.totalThisComputer;
  }
  s.free = limited ? totalQuota - quota.totalOtherComputers - currentTotal : 0;
  // As free was computed from currentTotal, this comes down to whether pending and completed add
  // up to it. Copied 40 and left 20 of a total of 70 do not, so the quota record is used. There
  // the min treats a negative stored figure as nothing stored, which makes completed 0.
  if (limited && quota.totalOtherComputers + s.free + s.pending + s.completed != totalQuota) {
    // The upload's figures do not add up: the quota record's are taken instead.
    s.pending = std::min(quota.totalThisComputer - quota.storedThisComputer, quota.totalThisComputer);
    s.completed = quota.totalThisComputer - s.pending;
    s.free = totalQuota - quota.totalOtherComputers - quota.totalThisComputer;
  }
  // A negative free value is the amount over the quota, and it is taken off pending, then other,
  // then completed, so that the slices still fill the circle. Quota 100, other 60, this computer
  // 70 with 50 stored: free is -30, pending falls from 20 to -10, and other drops to 50. The
  // result is completed 50, other 50, the rest 0, with overQuota set.
  if (s.free < 0) {
    s.pending += s.free;
    s.free = 0;
    s.overQuota = true;
  }
  s.other = quota.totalOtherComputers;
  if (s.pending < 0) {
    s.other += s.pending;
    s.pending = 0;
  }
  if (s.other < 0) {
    s.completed += s.other;
    s.other = 0;
  }
  if (s.completed < 0) s.completed = 0;
  return s;
}

// --- The frame's side.

void FrameStatusViewActions::ShowSettings(int page) {
  if (g_MainFrame) g_MainFrame->ShowSettings(page, false);
}
void FrameStatusViewActions::OpenDashboard() {
  // This is also the id of the tray menu's autologin row, so the link and the menu end in the same
  // frame command. The other ids passed on below must likewise match what the frame handles.
  if (g_MainFrame) g_MainFrame->OnCommand(32792);
}
void FrameStatusViewActions::ShowLockEditor() {
  if (g_MainFrame) g_MainFrame->OnCommand(32811);
}
void FrameStatusViewActions::ConnectOrDisconnect() {
  if (g_MainFrame) g_MainFrame->OnCommand(32780);
}
void FrameStatusViewActions::CheckForUpdate() {
  if (g_MainFrame) g_MainFrame->OnCommand(32785);
}
void FrameStatusViewActions::ShowProgressWindow() {
  // A progress window that already exists is shown directly; without one the request goes to the
  // frame as its command 32794.
  if (CUnifiedProgressDialog* progress = CUnifiedProgressDialog::Instance()) progress->ShowProgressWindow();
  else if (g_MainFrame) g_MainFrame->OnCommand(32794);
}
void FrameStatusViewActions::ShowRestoreWindows() {
  if (g_MainFrame) g_MainFrame->OnCommand(32795);
}
void FrameStatusViewActions::OpenBrandWebsite() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ClientSettings();
  if (!settings || !configuration) return;
  const std::wstring url = GetWebUrl(*settings, *configuration, true);
  if (!url.empty()) ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOW);
}
bool FrameStatusViewActions::CheckPassword(HWND parent) { return CPasswordDialog(parent, true).CheckPassword(); }

// --- The view.

CStatusFormView::CStatusFormView(UINT templateId, IStatusViewActions* actions, CTarvoScoreboard* scoreboard,
                                 CTarvoBackupConfiguration* backup)
    : CTarvoDialog(templateId, FALSE, FALSE, nullptr),
      m_actions(actions),
      m_scoreboard(scoreboard),
      m_backup(backup),
      m_guest(templateId == kGuestStatusViewTemplate) {
  // Colour 9 is the panel's and 7 the header band's. WM_STATUS_BRAND_RELOAD makes the same two
  // brushes again and OnCtlColor uses the same indexes behind the text, so a change of index
  // belongs in all three places.
  m_panelBrush = CreateSolidBrush(ViewColor(9));
  m_headerBrush = CreateSolidBrush(ViewColor(7));
  // These lists decide what a changed score refreshes. A key may stand in several:
  // L"enum.comm.active" is in the connection, connect and activity lists and causes all three
  // updates. A new score read by one of the update methods should be added to the matching list,
  // or the view shows the old value until something else refreshes it.
  m_connectionKeys = {L"enum.online.status", L"string.username", L"bool.using.ssl", L"string.error.server",
                      L"string.last.message", L"string.connection.host", L"int.connection.port", L"time_t.logon",
                      L"string.version.update", L"enum.comm.active", L"bool.init.completed", L"text.init.current",
                      L"string.connection.on_hold_reason", L"bool.showing_ui", L"enum.runMode.connect_state",
                      L"bool.runMode.client_server", L"bool.updater.downloading"};
  m_connectKeys = {L"enum.comm.active", L"bool.init.completed", L"text.init.current"};
  m_activityKeys = {L"enum.online.status", L"bool.restore.active", L"percent.restore.status",
                    L"bool.storage.active", L"percent.storage.status", L"time.restore.status",
                    L"bytes.restore.status", L"enum.comm.active", L"time.storage.left", L"bytes.storage.left",
                    L"bytes.storage.copied", L"bytes.storage.total", L"string.storage.warn_url",
                    L"string.storage.warn_msg", L"string.storage.info", L"enum.storage.dirty",
                    L"count.folders.shared", L"count.files.shared", L"files.sync.upload", L"bytes.sync.upload",
                    L"files.sync.download", L"bytes.sync.download", L"bool.scan.active", L"bool.sync.active",
                    L"bool.showing_ui", L"enum.sync.error", L"$int.sync.updates", L"files.sync.lock_count"};
  m_quotaKeys = {L"count.folders.shared", L"count.files.shared", L"bool.storage.active",
                 L"percent.storage.status", L"time.storage.left", L"bytes.storage.left",
                 L"bytes.storage.copied", L"bytes.storage.total", L"notify.quota.changed"};
  m_versionKeys = {L"string.version.update"};
}

CStatusFormView::~CStatusFormView() {
  // The window goes while this class's handlers still run (its WM_DESTROY ends the subscriptions).
  if (m_hWnd) DestroyWindow();
  // The WM_DESTROY handler clears both flags, so after a normal close neither call is made a
  // second time. The brushes, font and bitmaps go last, after the window that draws with them.
  if (m_watching)
    if (CClientConfiguration* configuration = g_ClientSettings()) configuration->RemoveWatch(L"CStatusFormView");
  if (m_subscribed && m_scoreboard) m_scoreboard->Unsubscribe(this);
  if (m_panelBrush) DeleteObject(m_panelBrush);
  if (m_headerBrush) DeleteObject(m_headerBrush);
  if (m_smallFont) DeleteObject(m_smallFont);
  if (m_bmpLogo) DeleteObject(m_bmpLogo);
  if (m_bmpSecure) DeleteObject(m_bmpSecure);
}

// Null before the window exists and for controls that the guest template leaves out, such as the
// chart and the restore button.
HWND CStatusFormView::Item(int id) const { return m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr; }

std::wstring CStatusFormView::Score(const std::wstring& key) const {
  return m_scoreboard ? m_scoreboard->GetScore(key, L"") : std::wstring();
}

// False means that nothing was queued, either because there is no window or because the post
// failed. Whatever lParam points to then still belongs to the caller.
bool CStatusFormView::Post(UINT message, LPARAM lParam) {
  HWND window = m_hWnd;
  return window && PostMessageW(window, message, 0, lParam);
}

void CStatusFormView::ShowSettings(int page) {
  if (m_actions) m_actions->ShowSettings(page);
}
void CStatusFormView::OpenDashboard() {
  if (m_actions) m_actions->OpenDashboard();
}
void CStatusFormView::ShowLockEditor() {
  if (m_actions) m_actions->ShowLockEditor();
}

// The score is copied because the reference need not outlive the call, while the message is
// handled later. After a successful post the queue owns the copy, and WindowProc or
// DropPostedScores deletes it. If the post fails, the unique_ptr keeps the copy and frees it here.
void CStatusFormView::OnScoreChanged(const CScoreboardScore& score) {
  auto copy = std::make_unique<CScoreboardScore>(score);
  if (Post(WM_STATUS_SCORE_CHANGED, reinterpret_cast<LPARAM>(copy.get()))) copy.release();
}

void CStatusFormView::OnScoreboardNotification(const CScoreboardNotification& envelope) {
  const std::wstring& name = envelope.GetName();
  if (name == L"request.string.reload") Post(WM_STATUS_STRINGS_RELOAD, 0);
  else if (name == L"request.brand.reload") Post(WM_STATUS_BRAND_RELOAD, 0);
  else if (name == L"notify.quota.changed") Post(WM_STATUS_QUOTA_CHANGED, 0);
  else if (name == L"sync_completed!") {
    CScoreboardParameterList params;
    // If the parameters cannot be read, an empty list replaces them, so no half-read value is
    // used.
    if (!envelope.GetObject(params)) params = CScoreboardParameterList();
    Post(WM_STATUS_SYNC_COMPLETED, static_cast<LPARAM>(static_cast<uint32_t>(params.GetInt64(L"size"))));
  } else if (name == L"sync_project_list_change") Post(WM_STATUS_PROJECTS_CHANGED, 0);
}

// The name of the setting is ignored, since SettingsChanged reads all the values it shows from the
// configuration again.
void CStatusFormView::OnSettingChanged(const std::wstring&) { Post(WM_STATUS_SETTINGS_CHANGED, 0); }

// The result tells whether the word was known, not whether anything was done: L"debug" from
// elsewhere is ignored and still returns true. Case does not matter, so "Folders" and "FOLDERS"
// open the same page.
bool CStatusFormView::OnStatusCommand(const std::wstring& text, bool fromLocalUser) {
  const std::wstring word = Lower(text);
  if (word == L"folders" || word == L"desktop") ShowSettings(kViewPageProjects);
  else if (word == L"backup_config" || word == L"backup_settings") ShowSettings(kViewPageBackup);
  else if (word == L"update") {
    if (m_actions) m_actions->CheckForUpdate();
  } else if (word == L"debug" || word == L"debug2") {
    // Raising the debug level is for the user at this computer, never for a link or another process.
    if (!fromLocalUser) return true;
    // The level is set before the page opens, so the page can already show it: L"debug" sets 1 and
    // L"debug2" sets 2.
    if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) settings->SetDebug(word == L"debug" ? 1 : 2);
    ShowSettings(kViewPageDebug);
  } else if (word == L"autologin") {
    // A logged-in web session opens only on the user's own action: from elsewhere the window that holds
    // the view is brought forward and its online link is the user's choice.
    if (fromLocalUser) OpenDashboard();
    else if (m_hWnd) BringWindowToTop(GetParent(m_hWnd) ? GetParent(m_hWnd) : m_hWnd);
  } else {
    return false;
  }
  return true;
}

// The order matters. The logo must be loaded and the small font made before ApplyBranding, which
// places the header beside the one and gives the other to the caption and the link. SetUpChart
// must come before UpdateChart, which returns at once while the chart is not ready.
// ApplyButtonTexts follows ApplyBranding because the storage caption takes its markup only once it
// is attached.
BOOL CStatusFormView::OnInitDialog() {
  CTarvoDialog::OnInitDialog();
  LoadLogo();
  m_bmpSecure = LoadBitmapW(nullptr, MAKEINTRESOURCEW(kViewSecurityStamp));
  if (HWND stamp = Item(IDC_STATUS_SECURITY_STAMP))
    SendMessageW(stamp, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(m_bmpSecure));
  LOGFONTW small{};
  // A positive height is the height of the whole character cell, so the letters themselves come
  // out smaller than 12.
  small.lfHeight = 12;
  small.lfWeight = FW_NORMAL;
  small.lfPitchAndFamily = 0x30;  // FF_MODERN
  wcscpy(small.lfFaceName, L"Arial");
  m_smallFont = CreateFontIndirectW(&small);
  ApplyBranding();
  if (g_MainFrame) g_MainFrame->SetStatusView(m_hWnd, this);
  // The first timer follows the restore state. The 30-second one refreshes connection, chart and
  // activity even if no score arrives. The third redraws the activity text when the event is set
  // or a project list has come in.
  SetTimer(m_hWnd, kTimerRestoreButton, 1000, nullptr);
  SetTimer(m_hWnd, kTimerRefresh, 30000, nullptr);
  SetTimer(m_hWnd, kTimerActivity, 1000, nullptr);
  ApplyButtonTexts();
  if (m_scoreboard) {
    m_scoreboard->Subscribe(this);
    m_subscribed = true;
  }
  // The guest template has no chart, so m_chartReady stays false there and later calls of
  // UpdateChart do nothing.
  if (!m_guest) SetUpChart();
  ShowRemoteAccessBox();
  m_activity.Configure();
  UpdateChart();
  SettingsChanged();
  if (CClientConfiguration* configuration = g_ClientSettings()) {
    configuration->AddWatch(L"CStatusFormView", this);
    m_watching = true;
  }
  return TRUE;
}

// Used at start and again after a brand reload, so the old bitmap is deleted first. If loading
// fails, m_bmpLogo stays null: ApplyBranding then falls back to a fixed header position and
// OnEraseBkgnd leaves out the header band. Detach hands the bitmap over to the view, which must
// delete it.
void CStatusFormView::LoadLogo() {
  if (m_bmpLogo) DeleteObject(m_bmpLogo);
  m_bmpLogo = nullptr;
  CBrandPicture logo;
  const bool loaded = Brand() && Brand()->LoadLogo(logoCombined, logo);
  Check(loaded, "Brand()->LoadLogo( IBrandInterface::logoCombined, GetDC(), m_bmpLogo )", 889, "StatusFormView");
  if (loaded) m_bmpLogo = logo.Detach();
  HWND control = Item(IDC_STATUS_LOGO);
  if (!control) return;
  BITMAP size{};
  if (m_bmpLogo && GetObjectW(m_bmpLogo, sizeof size, &size)) {
    platform::ui::MakeColorTransparent(m_bmpLogo, kViewLogoKey);
    SetWindowPos(control, nullptr, 0, 0, size.bmWidth, size.bmHeight, SWP_NOZORDER);
  }
  // This is sent with a null bitmap too, so that after a failed reload the control does not keep
  // the handle of the deleted logo.
  SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(m_bmpLogo));
}

// Runs at start and after each brand reload, so every step here has to bear repeating. It relies
// on m_bmpLogo and m_smallFont being set already.
void CStatusFormView::ApplyBranding() {
  if (HWND caption = Item(IDC_STATUS_STORAGE_CAPTION)) {
    SendMessageW(caption, WM_SETFONT, reinterpret_cast<WPARAM>(m_smallFont), TRUE);
    // On a brand reload the caption is already attached to this window, and a second Attach is
    // avoided.
    if (m_storageCaption.GetSafeHwnd() != caption) m_storageCaption.Attach(caption);
  }
  if (HWND link = Item(IDC_STATUS_ONLINE_LINK)) {
    // The same brand item, 2, hides the autologin row of the tray menus, so the link and the menu
    // rows vanish together.
    const bool hidden = Brand() && Brand()->IsItemHidden(kViewWebFrontEndItem);
    ShowWindow(link, hidden ? SW_HIDE : SW_SHOW);
    if (!hidden) {
      SendMessageW(link, WM_SETFONT, reinterpret_cast<WPARAM>(m_smallFont), TRUE);
      m_onlineLink.Attach(link);
      m_onlineLink.m_bNoNavigate = true;  // the click is the view's command 1325
      m_onlineLink.SetLinkColor(ViewColor(17));
      m_onlineLink.SetLink(GetUIString(L"ui.main.panel.go_online_link", L""), kViewLinkPlaceholder);
      InvalidateRect(link, nullptr, TRUE);
    }
  }
  if (HWND headline = Item(IDC_STATUS_HEADLINE)) {
    m_headline.Attach(headline);
    m_headline.Initialize();
  }
  if (HWND activity = Item(IDC_STATUS_ACTIVITY)) {
    m_activity.Attach(activity);
    // Black text on white, as the headline above it.
    m_activity.SetWhiteBackground();
    m_activity.SetBlackText();
  }
  if (HWND header = Item(IDC_STATUS_HEADER)) {
    if (IsLekBrand()) {
      ShowWindow(header, SW_HIDE);
    } else {
      const wchar_t* text = Brand() ? Brand()->GetString(kViewHeaderTextString) : nullptr;
      SetWindowTextW(header, text ? text : L"");
      // Beside the logo, at a height that follows the screen's density.
      BITMAP logo{};
      // A logo 120 pixels wide puts the header at 137; without a logo it starts at 200.
      const int x = m_bmpLogo && GetObjectW(m_bmpLogo, sizeof logo, &logo) ? logo.bmWidth + 17 : 200;
      HDC dc = GetDC(m_hWnd);
      const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
      ReleaseDC(m_hWnd, dc);
      // At most 470 pixels wide, and never past the panel's right edge.
      RECT client{};
      GetClientRect(m_hWnd, &client);
      // With a client width of 600 and x at 137 the header gets 463 pixels, and with 700 it gets
      // the full 470. The outer max keeps the width from going negative when the panel is narrower
      // than x.
      const int width = std::max(0, std::min(470, static_cast<int>(client.right) - x));
      // The top is 22 at 96 dpi and 14 at 144 dpi. The 20 serves when the density reads 0 and
      // guards the division.
      SetWindowPos(header, nullptr, x, dpi > 0 ? 2112 / dpi : 20, width, 40, SWP_NOZORDER);
    }
  }
}

// The band takes its measure from the logo, so without a logo the base class's background stays as
// it is. The panel is filled first because the band is drawn over it. Returning TRUE tells Windows
// that the background needs no further erasing.
BOOL CStatusFormView::OnEraseBkgnd(HDC dc) {
  CTarvoDialog::OnEraseBkgnd(dc);
  BITMAP logo{};
  if (!m_bmpLogo || !GetObjectW(m_bmpLogo, sizeof logo, &logo)) return TRUE;
  RECT client{};
  GetClientRect(m_hWnd, &client);
  FillRect(dc, &client, m_panelBrush);
  DrawBrandHeaderBand(dc, client.right, {logo.bmWidth, logo.bmHeight}, m_headerBrush, PS_ENDCAP_FLAT);
  return TRUE;
}

// The loop writes the plain captions, among them "connect" on a button that may have to say
// "disconnect". The calls after it must therefore stay after it: UpdateConnectButton puts the
// caption right for the current state.
void CStatusFormView::ApplyButtonTexts() {
  for (const ButtonText& row : kStatusButtonTexts) {
    HWND control = Item(row.id);
    if (!control) continue;
    const std::wstring text = GetUIString(row.key, L"");
    SetWindowTextW(control, text.c_str());
    // The attached caption draws markup of its own, so the window text alone would not change what
    // it shows.
    if (control == m_storageCaption.GetSafeHwnd()) m_storageCaption.SetMarkupText(HtmlToMarkup(text));
  }
  UpdateConnectButton();
  RefreshConnection();
  UpdateUpdateButton();
}

// The checks stand in order of rank. An unfinished sequential start-up disables the button and
// leaves its caption, and a required update disables it as "connect"; only then does
// L"enum.comm.active" count. "0" or no value offers connecting, "2" offers disconnecting, while
// "1" and "3" disable the button with the caption it has. Another value changes nothing.
void CStatusFormView::UpdateConnectButton() {
  HWND button = Item(IDC_STATUS_CONNECT);
  if (!button) return;
  CClientConfiguration* configuration = g_ClientSettings();
  if (configuration && configuration->GetBool(L"$sequential_startup") && Score(L"bool.init.completed") != L"1") {
    EnableWindow(button, FALSE);
    return;
  }
  if (Score(L"bool.update.required") == L"1") {
    SetWindowTextW(button, GetUIString(L"ui.main.panel.connect", L"").c_str());
    EnableWindow(button, FALSE);
    return;
  }
  const std::wstring state = Score(L"enum.comm.active");
  if (state == L"0" || state.empty()) {
    SetWindowTextW(button, GetUIString(L"ui.main.panel.connect", L"").c_str());
    EnableWindow(button, TRUE);
    // The restore button is hidden at once here; the next tick of its timer decides again from
    // IsRestoreActive.
    if (HWND restore = Item(IDC_STATUS_RESTORE)) ShowWindow(restore, SW_HIDE);
  } else if (state == L"1" || state == L"3") {
    EnableWindow(button, FALSE);
  } else if (state == L"2") {
    SetWindowTextW(button, GetUIString(L"ui.main.panel.disconnect", L"").c_str());
    EnableWindow(button, TRUE);
  }
}

void CStatusFormView::UpdateUpdateButton() {
  if (HWND button = Item(IDC_STATUS_UPDATE)) ShowWindow(button, Score(L"string.version.update").empty() ? SW_HIDE : SW_SHOW);
}

// In client-server mode the controls are locked while the connect state is below 2, and an empty
// score reads as 0, so it locks them too. State 2, or leaving that mode, enables exactly the
// controls remembered in m_disabledControls. A state above 2 keeps things as they are. Controls
// locked elsewhere are not in the set, so this method does not enable them.
void CStatusFormView::RefreshConnection() {
  m_headline.Update();
  const std::wstring connectState = Score(L"enum.runMode.connect_state");
  const int64_t state = connectState.empty() ? 0 : std::wcstoll(connectState.c_str(), nullptr, 10);
  if (Score(L"bool.runMode.client_server") != L"1" || state == 2) {
    for (int id : m_disabledControls)
      if (HWND control = Item(id)) EnableWindow(control, TRUE);
    m_disabledControls.clear();
  } else if (state < 2) {
    for (int id : {IDC_STATUS_PROGRESS, IDC_STATUS_RESTORE, IDC_STATUS_CONNECT, IDC_STATUS_SETTINGS,
                   IDC_STATUS_AUTOSTART, IDC_STATUS_REQUIRE_PASSWORD, IDC_STATUS_REMOTE_ACCESS})
      if (HWND control = Item(id)) {
        m_disabledControls.insert(id);
        EnableWindow(control, FALSE);
      }
  }
}

// The tests are independent, not alternatives, since one key can stand in several lists. For
// instance, L"enum.online.status" refreshes the connection, marks the activity as changed and
// updates the security stamp.
void CStatusFormView::DispatchScore(const CScoreboardScore& score) {
  const std::wstring& key = score.GetKey();
  if (Contains(m_connectionKeys, key)) RefreshConnection();
  if (Contains(m_versionKeys, key)) UpdateUpdateButton();
  if (Contains(m_activityKeys, key)) m_activityEvent.Set();
  if (Contains(m_connectKeys, key)) UpdateConnectButton();
  // Posted so that the chart is redrawn by the same message that a quota notification uses, after
  // the current score has been dealt with.
  if (Contains(m_quotaKeys, key)) Post(WM_STATUS_QUOTA_CHANGED, 0);
  // While this score is "1" the connect button is hidden; any other value brings it back.
  if (key == L"bool.hard.reconnect")
    if (HWND button = Item(IDC_STATUS_CONNECT)) ShowWindow(button, score.GetValue() == L"1" ? SW_HIDE : SW_SHOW);
  if (key == L"enum.online.status" || key == L"bool.using.ssl") UpdateSecurityStamp();
}

void CStatusFormView::UpdateSecurityStamp() {
  HWND stamp = Item(IDC_STATUS_SECURITY_STAMP);
  if (!stamp) return;
  // The stamp needs all three: online status "3", an SSL connection, and a brand without feature
  // 15. A missing score reads as empty and so hides it.
  const bool shown = Score(L"enum.online.status") == L"3" &&
                     !(Brand() && Brand()->HasFeature(kViewNoSecurityStamp)) && Score(L"bool.using.ssl") == L"1";
  ShowWindow(stamp, shown ? SW_SHOW : SW_HIDE);
  UpdateWindow(stamp);
}

void CStatusFormView::SetUpChart() {
  // m_chartReady is set only after the control has been found and subclassed, and UpdateChart
  // relies on it because the slice numbers it uses are assigned below.
  if (!Item(IDC_STATUS_CHART) || !m_chart.SubclassDlgItem(IDC_STATUS_CHART, m_hWnd)) return;
  m_chartReady = true;
  m_chart.SetBackgroundColor(Opaque(ViewColor(9)));
  // White between the wedges; the legend keeps the window-text colour, readable on the panel.
  m_chart.SetOutlineColor(0xFFFFFFFF);
  m_chart.SetNoSizeText(L"ui.pie_chart.unlimited");
  m_chart.SetTotalCaption(L"ui.pie_chart.quota");
  // The colour that depends on the brand goes into the first brush of the completed slice and
  // under the pending hatch; the second completed brush stays the same for all brands.
  const Gdiplus::ARGB done = IsVuqBrand() ? 0xFFFF7200 : 0xFF74B64C;
  m_completedSlice = m_chart.AddSlice(new Gdiplus::SolidBrush(done), new Gdiplus::SolidBrush(0xFF74B64C), 0, true,
                                      L"ui.pie_chart.completed");
  // Pending is hatched over the completed colour: what is on its way.
  const auto hatch = [done] {
    return new Gdiplus::HatchBrush(Gdiplus::HatchStyleWideUpwardDiagonal, Gdiplus::Color(0xFFB0D03D), Gdiplus::Color(done));
  };
  m_pendingSlice = m_chart.AddSlice(hatch(), hatch(), 0, true, L"ui.pie_chart.pending");
  m_otherSlice = m_chart.AddSlice(new Gdiplus::SolidBrush(0xFF959595), new Gdiplus::SolidBrush(0xFF959595), 0, true,
                                  L"ui.pie_chart.other");
  m_freeSlice = m_chart.AddSlice(new Gdiplus::SolidBrush(0xFFD3D3D3), new Gdiplus::SolidBrush(0xFF74B64C), 0, false,
                                 L"ui.pie_chart.free_space");
  m_chart.SetSliceAlertBelow(m_freeSlice, 0.1f);
}

void CStatusFormView::UpdateChart() {
  if (!m_chartReady) return;
  QuotaRecord quota;
  if (m_backup) m_backup->GetQuota(quota);
  UploadFigures upload;
  if (m_scoreboard) {
    int percent = 0;
    int64_t secondsLeft = 0;
    // The percentage and the remaining time are there because the call fills them; the slices are
    // worked out from the byte counts alone.
    upload.active = m_scoreboard->GetStorageStatus(percent, upload.copied, upload.total, secondsLeft, upload.left);
  }
  const QuotaSlices s = ComputeQuotaSlices(quota, upload);
  m_chart.SetSliceVisible(m_freeSlice, s.freeVisible);
  m_chart.SetTotalUnknown(!quota.IsKnown());
  m_chart.SetTotal(s.total);
  m_chart.SetAlert(s.overQuota);
  m_chart.SetSliceValue(m_freeSlice, s.free);
  m_chart.SetSliceValue(m_otherSlice, s.other);
  m_chart.SetSliceValue(m_pendingSlice, s.pending);
  m_chart.SetSliceValue(m_completedSlice, s.completed);
  // Called once, after the total and all four values are in place, so the fractions come from one
  // consistent set. The redraw that follows asks for no background erase.
  m_chart.RecomputeFractions();
  InvalidateRect(m_chart.GetSafeHwnd(), nullptr, FALSE);
}

void CStatusFormView::ShowRemoteAccessBox() {
  if (HWND box = Item(IDC_STATUS_REMOTE_ACCESS)) ShowWindow(box, RemoteAccessAllowed() ? SW_SHOW : SW_HIDE);
}

// During a password question the user's box is already cleared while the configuration still says
// protected, so copying the settings then would tick it again under the user's hands. BM_SETCHECK
// sends no click, so filling the boxes does not come back through OnCommand. The connection is
// refreshed in either case.
void CStatusFormView::SettingsChanged() {
  CClientConfiguration* configuration = g_ClientSettings();
  if (!g_InPasswordChange && configuration) {
    auto check = [this](int id, bool on) {
      if (HWND box = Item(id)) SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    };
    check(IDC_STATUS_REQUIRE_PASSWORD, configuration->GetDefaultCheck());
    check(IDC_STATUS_AUTOSTART, configuration->GetAutostart());
    check(IDC_STATUS_REMOTE_ACCESS, configuration->GetBool(L"remote_access_enable"));
    ShowRemoteAccessBox();
  }
  RefreshConnection();
}

// The box has switched itself before the click arrives, so BM_GETCHECK gives the state the user
// wants. Turning protection on needs no password; turning it off does, and without an actions
// object it cannot be turned off. The flag must be cleared before the last call, or
// SettingsChanged would skip the boxes and miss changes that came in during the question.
void CStatusFormView::OnRequirePasswordClicked() {
  HWND box = Item(IDC_STATUS_REQUIRE_PASSWORD);
  CClientConfiguration* configuration = g_ClientSettings();
  if (!box || !configuration) return;
  g_InPasswordChange = true;
  if (SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED) {
    configuration->SetDefaultCheck(true);
  } else if (m_actions && m_actions->CheckPassword(m_hWnd)) {
    configuration->SetDefaultCheck(false);
  } else {
    // Without the password the protection stays on.
    SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
  }
  configuration->Commit();
  g_InPasswordChange = false;
  SettingsChanged();
}

BOOL CStatusFormView::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  CClientConfiguration* configuration = g_ClientSettings();
  // The boxes are BS_AUTOCHECKBOX, so this reads the state after the click, which is the one to
  // store.
  auto checked = [this](int box) { return SendMessageW(Item(box), BM_GETCHECK, 0, 0) == BST_CHECKED; };
  switch (id) {
    case IDC_STATUS_CONNECT:
      // Disabled at once so that a second click cannot repeat the request. UpdateConnectButton
      // enables the button again when a score reports a state that allows it.
      EnableWindow(Item(IDC_STATUS_CONNECT), FALSE);
      if (m_actions) m_actions->ConnectOrDisconnect();
      return TRUE;
    case IDC_STATUS_UPDATE:
      if (m_actions) m_actions->CheckForUpdate();
      return TRUE;
    case IDC_STATUS_SETTINGS:
      ShowSettings(kViewPageProjects);
      return TRUE;
    case IDC_STATUS_LOGO:
      if (m_actions) m_actions->OpenBrandWebsite();
      return TRUE;
    case IDC_STATUS_PROGRESS:
      if (m_actions) m_actions->ShowProgressWindow();
      return TRUE;
    case IDC_STATUS_RESTORE:
      if (m_actions) m_actions->ShowRestoreWindows();
      return TRUE;
    case IDC_STATUS_ONLINE_LINK:
      OpenDashboard();
      return TRUE;
    case IDC_STATUS_SECURITY_STAMP:
      return TRUE;
    case IDC_STATUS_REQUIRE_PASSWORD:
      OnRequirePasswordClicked();
      return TRUE;
    case IDC_STATUS_AUTOSTART:
      if (configuration) {
        configuration->SetAutostart(checked(IDC_STATUS_AUTOSTART));
        configuration->Commit();
      }
      return TRUE;
    case IDC_STATUS_REMOTE_ACCESS:
      if (configuration) {
        configuration->SetBool(L"remote_access_enable", checked(IDC_STATUS_REMOTE_ACCESS));
        configuration->Commit();
      }
      return TRUE;
    default:
      return CTarvoDialog::OnCommand(wParam, lParam);
  }
}

void CStatusFormView::OnTimer(UINT_PTR id) {
  switch (id) {
    case kTimerRestoreButton:
      if (HWND restore = Item(IDC_STATUS_RESTORE))
        ShowWindow(restore, m_scoreboard && m_scoreboard->IsRestoreActive() ? SW_SHOW : SW_HIDE);
      return;
    case kTimerRefresh:
      RefreshConnection();
      UpdateChart();
      m_activityEvent.Set();
      return;
    case kTimerActivity:
      // A list asked for with RequestUpdate is collected here once it has arrived. The event
      // stands for any number of changed scores since the last tick, so they lead to a single
      // update.
      if (m_activity.ProjectList().HasArrived() || m_activityEvent.IsSet()) {
        m_activity.Update();
        m_activityEvent.Reset();
      }
      return;
    default:
      CTarvoDialog::OnTimer(id);
  }
}

// The view's own messages end here with 0. WM_DESTROY and everything else go on to the base class,
// which must still see the window's end.
LRESULT CStatusFormView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_STATUS_SCORE_CHANGED: {
      // Takes over the copy that OnScoreChanged released into the queue and frees it when this
      // case ends.
      std::unique_ptr<CScoreboardScore> score(reinterpret_cast<CScoreboardScore*>(lParam));
      if (score) DispatchScore(*score);
      return 0;
    }
    case WM_STATUS_STRINGS_RELOAD:
      ApplyButtonTexts();
      return 0;
    case WM_STATUS_QUOTA_CHANGED:
      UpdateChart();
      return 0;
    case WM_STATUS_BRAND_RELOAD:
      // The brushes are replaced before the repaint that uses them. LoadLogo has to precede
      // ApplyBranding, because the header is placed by the new logo's width, and the whole window
      // is invalidated last.
      if (m_panelBrush) DeleteObject(m_panelBrush);
      if (m_headerBrush) DeleteObject(m_headerBrush);
      m_panelBrush = CreateSolidBrush(ViewColor(9));
      m_headerBrush = CreateSolidBrush(ViewColor(7));
      LoadLogo();
      ApplyBranding();
      ApplyButtonTexts();
      InvalidateRect(m_hWnd, nullptr, TRUE);
      return 0;
    case WM_STATUS_SETTINGS_CHANGED:
      SettingsChanged();
      return 0;
    case WM_STATUS_SYNC_COMPLETED:
    case WM_STATUS_PROJECTS_CHANGED:
      // This only asks for the list; the activity timer shows it after it has arrived.
      m_activity.ProjectList().RequestUpdate(true);
      return 0;
    case WM_DESTROY:
      // The subscription and the watch end with the window: nothing posts to it afterwards.
      if (m_watching)
        if (CClientConfiguration* configuration = g_ClientSettings()) configuration->RemoveWatch(L"CStatusFormView");
      m_watching = false;
      if (m_subscribed && m_scoreboard) m_scoreboard->Unsubscribe(this);
      m_subscribed = false;
      DropPostedScores();
      // A parent gets WM_DESTROY while its child windows still exist, so the wrappers let go of
      // their controls while the handles are still valid.
      m_headline.Attach(nullptr);
      m_activity.Attach(nullptr);
      m_onlineLink.Attach(nullptr);
      m_storageCaption.Attach(nullptr);
      if (g_MainFrame) g_MainFrame->SetStatusView(nullptr, nullptr);
      break;
    default:
      break;
  }
  return CTarvoDialog::WindowProc(message, wParam, lParam);
}

// Of the messages the view posts to itself, the score message alone carries allocated memory.
// Messages still waiting when the window is gone are discarded by the system, and these copies
// would leak with them. It has to run after Unsubscribe and while m_hWnd is still set.
void CStatusFormView::DropPostedScores() {
  // Unsubscribed, the view gets no more copies: what waits is all there is.
  MSG posted{};
  while (m_hWnd && PeekMessageW(&posted, m_hWnd, WM_STATUS_SCORE_CHANGED, WM_STATUS_SCORE_CHANGED, PM_REMOVE))
    delete reinterpret_cast<CScoreboardScore*>(posted.lParam);
}

// Static controls and check boxes both ask with CTLCOLOR_STATIC; other kinds are left to the base
// class. The text background and the returned brush must use the same brand colour, or the text
// would stand in a box of another shade. The brushes stay the view's own, so the caller must not
// delete them.
HBRUSH CStatusFormView::OnCtlColor(HDC dc, HWND control, UINT kind) {
  if (kind != CTLCOLOR_STATIC) return CTarvoDialog::OnCtlColor(dc, control, kind);
  const int id = GetDlgCtrlID(control);
  if (id == IDC_STATUS_LOGO) {
    SetBkColor(dc, ViewColor(7));
    return m_headerBrush;
  }
  if (id == IDC_STATUS_HEADER) {
    SetTextColor(dc, ViewColor(4));
    SetBkColor(dc, ViewColor(7));
    return m_headerBrush;
  }
  if (id == IDC_STATUS_ONLINE_LINK) {
    SetTextColor(dc, ViewColor(4));
    SetBkColor(dc, ViewColor(9));
    return m_panelBrush;
  }
  // For the remaining controls no text background is painted, so the panel brush shows through
  // behind the letters.
  SetBkMode(dc, TRANSPARENT);
  return m_panelBrush;
}
