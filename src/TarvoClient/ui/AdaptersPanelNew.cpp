/*
 * Runs the settings page for network connections: a registered dialog template, a list filled from
 * a worker's result, and controls that show one row at a time. OnInitDialog prepares the list and
 * starts the worker; OnAdaptersLoaded turns the result into entries, and each list row carries a
 * pointer to its entry. ShowRow saves the old row's controls into its entry before it loads the
 * new row. Backup and proxy choices go straight into the entry, while speed and time window stay
 * in the controls until SaveControls reads them. OnKillActive finally writes the entries out
 * through StoreEntries.
 */
#include "ui/AdaptersPanelNew.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>

#include "Core/StringUtil.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "ui/ProxyDialog.h"
#include "ui/SmallControls.h"
#include "ui/UIHelpers.h"
#include "ui/UIStrings.h"
#include "ui/WirelessDongleWarningDialog.h"
#include "win_resource.h"

namespace {

constexpr UINT WM_ADAPTERS_LOADED = WM_USER + 361;
// OnSetActive and ShowRow both start this timer. SetTimer with the same window and id replaces the
// running one, so repeated starts do not stack up.
constexpr UINT_PTR kLiveSpeedTimer = 1;
constexpr UINT kLiveSpeedMs = 1000;
// How long the page waits for the worker when it goes; a worker still busy then is left to end alone.
constexpr auto kLoaderJoinWait = std::chrono::seconds(5);
constexpr DWORD SS_RIGHT_ALIGNED = 0x0002;

// Dialog 358 of the program's resources, a child page of the sheet.
struct AdaptersPageTemplate {
  AdaptersPageTemplate() : page(WS_CHILD, 0, 0, 368, 234, L"%title", L"MS Shell Dlg", 8) {
    const DWORD shown = WS_VISIBLE;
    page.AddItem(IDC_ADAPTERS_STATUS, L"Static", shown, 7, 4, 354, 10, L"");
    page.AddItem(IDC_ADAPTERS_LIST, L"SysListView32",
                 LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | WS_BORDER | WS_TABSTOP | shown, 7, 16, 354, 80, L"");
    page.AddItem(IDC_ADAPTERS_USAGE_GROUP, L"Button", BS_GROUPBOX | shown, 7, 100, 130, 62, L"%usage");
    // The three radio buttons are not the automatic kind: a click changes no mark by itself.
    // SetBackupSetting moves the mark, which lets it refuse a choice.
    page.AddItem(IDC_ADAPTERS_BACKUP, L"Button", BS_RADIOBUTTON | WS_GROUP | WS_TABSTOP | shown, 14, 112, 118, 10, L"%backup");
    page.AddItem(IDC_ADAPTERS_SUSPEND, L"Button", BS_RADIOBUTTON | shown, 14, 126, 118, 10, L"%suspend_backup");
    page.AddItem(IDC_ADAPTERS_DO_NOT_USE, L"Button", BS_RADIOBUTTON | shown, 14, 140, 118, 10, L"%do_not_use");
    // Made without WS_VISIBLE, and ShowRow hides it again for each row it loads.
    page.AddItem(IDC_ADAPTERS_NO_ROAMING, L"Button", BS_AUTOCHECKBOX, 14, 150, 118, 10, L"%no_roaming");
    page.AddItem(IDC_ADAPTERS_PICTURE, L"Static", SS_BITMAP | shown, 145, 104, 32, 32, L"");
    page.AddItem(IDC_ADAPTERS_NAME, L"Static", shown, 185, 114, 176, 10, L"");
    page.AddItem(IDC_ADAPTERS_PROXY_GROUP, L"Button", BS_GROUPBOX | shown, 7, 166, 130, 46, L"%proxy_settings");
    page.AddItem(IDC_ADAPTERS_PROXY_LABEL, L"Static", shown, 14, 178, 118, 10, L"");
    page.AddItem(IDC_ADAPTERS_PROXY_BUTTON, L"Button", WS_TABSTOP | shown, 14, 192, 70, 14, L"%proxy_btn");
    page.AddItem(IDC_ADAPTERS_SPEED_GROUP, L"Button", BS_GROUPBOX | shown, 145, 140, 216, 90, L"%speed_control");
    page.AddItem(IDC_ADAPTERS_SPEED_LABEL, L"Static", shown, 152, 152, 100, 8, L"%normal_speed");
    page.AddItem(IDC_ADAPTERS_USAGE_TEXT, L"Static", SS_RIGHT_ALIGNED | shown, 254, 152, 100, 8, L"");
    page.AddItem(IDC_ADAPTERS_USAGE_BAR, L"msctls_progress32", PBS_SMOOTH | shown, 152, 162, 202, 8, L"");
    page.AddItem(IDC_ADAPTERS_SLIDER, L"msctls_trackbar32", TBS_TOOLTIPS | WS_TABSTOP | shown, 152, 172, 202, 14, L"");
    page.AddItem(IDC_ADAPTERS_SLOW, L"Static", shown, 152, 187, 80, 8, L"%slow");
    page.AddItem(IDC_ADAPTERS_FAST, L"Static", SS_RIGHT_ALIGNED | shown, 274, 187, 80, 8, L"%fast");
    page.AddItem(IDC_ADAPTERS_FASTEST, L"Button", BS_AUTOCHECKBOX | WS_TABSTOP | shown, 152, 200, 100, 10, L"%fastest_speed");
    page.AddItem(IDC_ADAPTERS_FROM_LABEL, L"Static", SS_RIGHT_ALIGNED | shown, 152, 215, 25, 8, L"%from");
    page.AddItem(IDC_ADAPTERS_FROM, L"SysDateTimePick32", DTS_TIMEFORMAT | DTS_UPDOWN | WS_TABSTOP | shown, 180, 213, 60, 12, L"");
    page.AddItem(IDC_ADAPTERS_TO_LABEL, L"Static", shown, 245, 215, 15, 8, L"%to");
    page.AddItem(IDC_ADAPTERS_TO, L"SysDateTimePick32", DTS_TIMEFORMAT | DTS_UPDOWN | WS_TABSTOP | shown, 262, 213, 60, 12, L"");
    // The registration is given a pointer into page's own buffer, so it has to come after the last
    // AddItem and page has to live as long as the entry is registered.
    entry = TARVO_RESOURCE_DATA(5, kAdaptersPageId, page.Units().data(), page.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  // The destructor's body runs before the members are destroyed, so the registration ends while
  // page's buffer still exists.
  ~AdaptersPageTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter page;
  platform::ResourceEntry entry;
};
const AdaptersPageTemplate g_adaptersPageTemplate;

// The shares add up to 100 and are spread over the list's client width. The order fixes the
// sub-item numbers that InsertRow fills: 0 name, 1 status, 2 device name.
const ListColumnDef kAdapterColumns[] = {{L"col_name", 30, LVCFMT_LEFT}, {L"col_status", 20, LVCFMT_LEFT}, {L"col_devname", 50, LVCFMT_LEFT}};

// Indexed by the adapter's connectionStatus, so the order must not change: 2 gives msg_connected,
// 12 the last name. AddAdapterEntry shows an empty status for 13 and above.
const wchar_t* const kConnectionStatusNames[] = {
    L"msg_disconnected",      L"msg_connecting",           L"msg_connected",
    L"msg_disconnecting",     L"msg_hardware_not_present", L"msg_hardware_disabled",
    L"msg_hardware_malfunction", L"msg_media_disconnected", L"msg_authenticating",
    L"msg_authentication_succeeded", L"msg_authentication_failed", L"msg_invalid_address",
    L"msg_credentials_required",
};

// These id lists are passed without a length; the closing 0 marks their end, so a new id has to go
// before it. The usage bar is part of this group, which is why ShowRow decides about the bar after
// ShowGroups.
const int kSpeedGroup[] = {IDC_ADAPTERS_SPEED_GROUP, IDC_ADAPTERS_SPEED_LABEL, IDC_ADAPTERS_USAGE_TEXT, IDC_ADAPTERS_USAGE_BAR,
                           IDC_ADAPTERS_SLIDER, IDC_ADAPTERS_SLOW, IDC_ADAPTERS_FAST, IDC_ADAPTERS_FROM, IDC_ADAPTERS_TO,
                           IDC_ADAPTERS_FROM_LABEL, IDC_ADAPTERS_TO_LABEL, IDC_ADAPTERS_FASTEST, 0};
const int kProxyGroup[] = {IDC_ADAPTERS_PROXY_GROUP, IDC_ADAPTERS_PROXY_LABEL, IDC_ADAPTERS_PROXY_BUTTON, 0};
const int kWindowControls[] = {IDC_ADAPTERS_FROM, IDC_ADAPTERS_TO, IDC_ADAPTERS_FROM_LABEL, IDC_ADAPTERS_TO_LABEL, 0};
// The time window's controls plus the tick box itself: on mobile broadband the box must not be
// tickable either.
const int kMobileDisabled[] = {IDC_ADAPTERS_FASTEST, IDC_ADAPTERS_FROM, IDC_ADAPTERS_TO, IDC_ADAPTERS_FROM_LABEL,
                               IDC_ADAPTERS_TO_LABEL, 0};
// The position in this list is the backupSetting value: 0 backup, 1 suspend, 2 do not use. Code
// indexes it with the setting, so reordering it would change what a stored value means on the
// page.
const int kRadioGroup[] = {IDC_ADAPTERS_BACKUP, IDC_ADAPTERS_SUSPEND, IDC_ADAPTERS_DO_NOT_USE, 0};
const int kUsageBar[] = {IDC_ADAPTERS_USAGE_BAR, 0};
const int kDoNotUse[] = {IDC_ADAPTERS_DO_NOT_USE, 0};
const int kNoRoaming[] = {IDC_ADAPTERS_NO_ROAMING, 0};

// The physical media whose picture is the wireless one.
bool IsWirelessMedium(uint32_t medium) { return medium == 1 || medium == 8 || medium == 9; }

// Picks the picture's index in the image list: for a wireless adapter 4 if it is the current one,
// else 1; for a wired adapter 3 or 0. Mobile broadband counts as wireless whatever its medium.
int AdapterImage(const CNetworkAdapterInfo& adapter, bool current) {
  const bool wireless = adapter.isMobileBroadband || IsWirelessMedium(adapter.physicalMedium);
  return wireless ? (current ? 4 : 1) : (current ? 3 : 0);
}

// The item with its proxy user and password emptied unless the proxy requires authentication.
CNetworkConfigurationItem WithCredentialsOnlyWhenRequired(CNetworkConfigurationItem item) {
  // The item came by value, so the caller's own settings keep their user and password; only the
  // returned copy loses them.
  if (!item.requiresAuthentication) {
    item.proxyUser.clear();
    item.proxyPassword.clear();
  }
  return item;
}

// Atomic because a test may replace them at any time; StartLoader reads each once and gives the
// worker its own copy of the pointer.
std::atomic<CAdaptersPanelNew::AdapterList> g_adapterList{&GetNetworkAdapters};
std::atomic<CAdaptersPanelNew::RouteFinder> g_routeFinder{&GetRoutingAdapter};

}  // namespace

CAdaptersPanelNew::CAdaptersPanelNew() : CSettingsPage(kAdaptersPageId) {}

CAdaptersPanelNew::~CAdaptersPanelNew() {
  // Covers a page that goes without having handled WM_DESTROY, where the same wait is made.
  m_loader.Finish(kLoaderJoinWait);
  if (m_images) ImageList_Destroy(m_images);
  for (HBITMAP bitmap : {m_wiredBitmap, m_wirelessBitmap, m_stripBitmap})
    if (bitmap) DeleteObject(bitmap);
  if (m_statusBrush) DeleteObject(m_statusBrush);
}

void CAdaptersPanelNew::SetAdapterSourceForTests(AdapterList list, RouteFinder route) {
  // A change reaches only loads started afterwards, since a running worker already holds the
  // functions it was given.
  g_adapterList = list ? list : &GetNetworkAdapters;
  g_routeFinder = route ? route : &GetRoutingAdapter;
}

// The list, its columns, the account's bandwidth and the pictures have to be ready before
// StartLoader: if the worker cannot be started, the placeholder row is inserted and shown from
// within that call.
BOOL CAdaptersPanelNew::OnInitDialog() {
  BOOL result = CSettingsPage::OnInitDialog();
  m_selectedRow = -1;
  m_list = GetDlgItem(IDC_ADAPTERS_LIST);

  RECT client{};
  GetClientRect(m_list, &client);
  // The columns by the table's shares, kept nowhere; the page hears the list's clicks itself, and its
  // header sorts nothing.
  CSListCtrl columns;
  columns.SetupColumns(L"", 3, kAdapterColumns, GetStringSection(), client.right - client.left);
  columns.InsertColumnsInto(m_list);
  SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES);
  platform::ui::SetListViewHandler(m_list, this);

  // The upload figure becomes the slider's maximum for rows that are not mobile broadband, and the
  // download figure is written back by StoreEntries. Without a client configuration the header's
  // defaults of 10 and 1000 stay.
  if (CClientConfiguration* configuration = g_ClientSettings()) configuration->GetAccountBandwidth(m_accountUp, m_accountDown);

  // The pictures are the program's own; a build without them shows none.
  m_wiredBitmap = LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(363));
  m_wirelessBitmap = LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(364));
  m_images = ImageList_Create(32, 16, ILC_COLOR8 | ILC_MASK, 8, 1);
  m_stripBitmap = LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(361));
  // Magenta is the transparent colour. The strip is cut into pictures 32 pixels wide, so it takes
  // 160 pixels to reach index 4, the highest that AdapterImage returns.
  ImageList_AddMasked(m_images, m_stripBitmap, RGB(255, 0, 255));
  SendMessageW(m_list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_images));

  StartLoader();
  SetPickerSeconds(IDC_ADAPTERS_FROM, 0);
  // 28800 seconds is 08:00:00, so the window starts out as midnight to eight in the morning.
  SetPickerSeconds(IDC_ADAPTERS_TO, 28800);
  ApplyFastestSpeed();
  return result;
}

// --- Loading.

void CAdaptersPanelNew::StartLoader() {
  // Disabling the page's window blocks input to all its controls at once; OnAdaptersLoaded undoes
  // it.
  EnableWindow(m_hWnd, FALSE);
  m_statusBrush = CreateSolidBrush(Brand() ? Brand()->GetColor(9) : 0);
  SetWindowTextW(GetDlgItem(IDC_ADAPTERS_STATUS), GetUIString(L"ui.dialog.connections.loading", L"").c_str());
  // The host and both functions are read here on the UI thread and captured by value, so the
  // worker needs nothing from the page while it runs.
  const std::wstring host = AgentConnectHost();
  const AdapterList list = g_adapterList.load();
  const RouteFinder route = g_routeFinder.load();
  // A job that fails (throws) gives an empty result: the placeholder row.
  const bool started = m_loader.Start(m_hWnd, WM_ADAPTERS_LOADED, [host, list, route] {
    LoadResult result;
    result.adapters = list();
    result.routeFound = route(host, result.route);
    return result;
  });
  // Without a worker no message would arrive, so the empty result is handled at once; otherwise
  // the page would stay disabled.
  if (!started) OnAdaptersLoaded();
}

void CAdaptersPanelNew::OnAdaptersLoaded() {
  LoadResult result;
  if (m_loader.IsPending() && !m_loader.Take(result)) return;  // not yet (a message of an earlier state)
  // A filled list is left alone. Replacing m_adapters now would leave the entries of the existing
  // rows with pointers to destroyed adapters.
  if (m_list && SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0) > 0) return;
  // The move comes before any row is made, because entries point straight at the elements of
  // m_adapters. From here on the vector must not grow, shrink or be reassigned.
  m_adapters = std::move(result.adapters);
  if (!m_adapters.empty() && result.routeFound) {
    // Every row goes in at the top: the current adapter ends first, the others in reverse order.
    for (const CNetworkAdapterInfo& adapter : m_adapters)
      if (adapter.id != result.route.id) AddAdapterEntry(adapter, false);
    // With adapters A, B, C and the route over B, the first loop inserts A then C and this one B,
    // giving rows B, C, A. If the route's id matches no listed adapter, no row is current.
    for (const CNetworkAdapterInfo& adapter : m_adapters)
      if (adapter.id == result.route.id) AddAdapterEntry(adapter, true);
  } else {
    // Reached both when no adapter was listed and when no route was found; in the second case the
    // listed adapters get no rows.
    AddPlaceholderEntry();
  }
  SetWindowTextW(GetDlgItem(IDC_ADAPTERS_STATUS), L"");
  // This has to come before SetFocus below, since a control inside a disabled parent cannot take
  // the focus.
  EnableWindow(m_hWnd, TRUE);
  platform::ui::SelectListViewRows(m_list, {0});
  ShowRow(0);
  SetFocus(m_list);
}

// Inserts at row 0, pushing earlier rows down, and then fills columns 1 and 2 of that same row 0.
// The row keeps the bare entry pointer in its lParam; ownership stays with m_entries.
void CAdaptersPanelNew::InsertRow(AdapterPageEntry* entry, const std::wstring& name, int image, const std::wstring& status,
                                  const std::wstring& description) {
  LVITEMW row{LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, 0, 0, 0, 0, const_cast<LPWSTR>(name.c_str()), 0, image,
              reinterpret_cast<LPARAM>(entry)};
  SendMessageW(m_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));
  LVITEMW statusCell{LVIF_TEXT, 0, 1, 0, 0, const_cast<LPWSTR>(status.c_str()), 0};
  SendMessageW(m_list, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&statusCell));
  LVITEMW descriptionCell{LVIF_TEXT, 0, 2, 0, 0, const_cast<LPWSTR>(description.c_str()), 0};
  SendMessageW(m_list, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&descriptionCell));
}

// Settings are built in layers: fixed defaults and the adapter's configured usage first, then the
// stored item, which replaces all of them when one exists for this adapter id. Without one, the
// agent-wide speed and boost window fill in.
void CAdaptersPanelNew::AddAdapterEntry(const CNetworkAdapterInfo& adapter, bool current) {
  auto entry = std::make_unique<AdapterPageEntry>();
  entry->adapter = &adapter;
  entry->isCurrent = current;
  CNetworkConfigurationItem& settings = entry->settings;
  settings.proxyType = 999;
  settings.proxyPort = -1;
  // Tests whether the description begins with these 12 characters; a shorter description simply
  // compares unequal. Such an adapter starts with backup suspended, whatever its configured usage
  // says.
  if (adapter.description.compare(0, 12, "GlobeTrotter") == 0) {
    settings.backupSetting = 1;
  } else {
    // Configured usage 2 becomes suspend (1), 3 becomes do not use (2), and everything else
    // becomes backup (0).
    settings.backupSetting = adapter.configuredUsage == 2 ? 1 : adapter.configuredUsage == 3 ? 2 : 0;
  }
  CClientConfiguration* engine = g_ClientSettings();
  if (engine) settings.speedBoostEnable = engine->GetSpeedBoost(settings.speedBoostStart, settings.speedBoostEnd);

  CNetworkConfigurationItem item;
  if (GetNetworkConfiguration().FindItem(_S2W(adapter.id), item)) {
    settings = WithCredentialsOnlyWhenRequired(item);
  } else if (engine) {
    // Only the upload limit is used for the row; the download limit is fetched because the call
    // returns both.
    int up = 0, down = 0;
    engine->GetBandwidthLimits(up, down);
    settings.outboundSpeed = up;
    settings.speedBoostEnable = engine->GetSpeedBoost(settings.speedBoostStart, settings.speedBoostEnd);
  }
  // As a size_t, a negative status would turn into a huge number and fail the range test below
  // instead of indexing before the table.
  const size_t status = adapter.connectionStatus;
  const std::wstring statusText =
      status < std::size(kConnectionStatusNames) ? GetUIString(GetStringSection() + L"." + kConnectionStatusNames[status], L"") : L"";
  InsertRow(entry.get(), _S2W(adapter.connectionId), AdapterImage(adapter, current), statusText, _S2W(adapter.name));
  // Moving the unique_ptr does not move the entry itself, so the pointer already stored in the row
  // stays valid.
  m_entries.push_back(std::move(entry));
}

// Makes the one row that stands for the agent-wide settings. Its entry is marked current, so the
// timer tries out its speed like that of a real connection, and StoreEntries recognises it by
// isPlaceholder rather than by its id.
void CAdaptersPanelNew::AddPlaceholderEntry() {
  CNetworkAdapterInfo placeholder;
  placeholder.id = std::string(1, 'X');
  placeholder.name = _W2S(GetUIString(L"ui.dialog.connections.fake_name", L""));
  placeholder.description = _W2S(GetUIString(L"ui.dialog.connections.fake_desc", L""));
  // Medium 9 counts as wireless in IsWirelessMedium, so the large picture agrees with list image 4
  // used below.
  placeholder.physicalMedium = 9;
  placeholder.index = 0;
  placeholder.isNetworkCard = true;
  // Kept in a member because the entry points at it for as long as the page lives.
  m_placeholder = std::move(placeholder);

  CClientConfiguration& configuration = GetConfiguration();
  auto entry = std::make_unique<AdapterPageEntry>();
  entry->adapter = &m_placeholder;
  entry->isCurrent = true;
  entry->isPlaceholder = true;
  CNetworkConfigurationItem& settings = entry->settings;
  // Just two states exist here: any non-zero override reads as suspend. ShowRow therefore hides
  // the third choice for this row.
  settings.backupSetting = configuration.GetLimitedBackupOverride() != 0 ? 1 : 0;
  settings.proxyType = configuration.GetProxyType();
  settings.requiresAuthentication = configuration.GetProxyAuth();
  settings.proxyServer = configuration.GetProxyHost();
  settings.proxyPort = configuration.GetProxyPort();
  if (settings.requiresAuthentication) {
    settings.proxyUser = configuration.GetProxyUsername();
    settings.proxyPassword = configuration.GetProxyPassword();
  }
  int up = 0, down = 0;
  configuration.GetBandwidthLimits(up, down);
  settings.outboundSpeed = up;
  settings.speedBoostEnable = configuration.GetSpeedBoost(settings.speedBoostStart, settings.speedBoostEnd);
  InsertRow(entry.get(), _S2W(m_placeholder.name), 4, GetUIString(L"ui.dialog.connections.fake_stat", L""),
            _S2W(m_placeholder.description));
  m_entries.push_back(std::move(entry));
}

// Reads the pointer from the row itself. The row number is no index into m_entries: rows are
// inserted at the top, so the two orders run opposite ways. Once WM_DESTROY has cleared m_list,
// the answer is null for every row.
AdapterPageEntry* CAdaptersPanelNew::EntryOf(int row) {
  if (!m_list || row < 0) return nullptr;
  LVITEMW item{LVIF_PARAM, row, 0, 0, 0, nullptr, 0};
  if (!SendMessageW(m_list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
  return reinterpret_cast<AdapterPageEntry*>(item.lParam);
}

// --- The shown row.

void CAdaptersPanelNew::SelectionChanged(HWND, const std::vector<int>& rows) { ShowRow(rows.empty() ? -1 : rows.front()); }

// Collects just the values that live in the controls while a row is shown. The backup setting and
// the proxy are missing here because SetBackupSetting and OnChangeProxy write them to the entry
// directly.
void CAdaptersPanelNew::SaveControls(AdapterPageEntry& entry) {
  entry.settings.outboundSpeed = static_cast<int>(SendMessageW(GetDlgItem(IDC_ADAPTERS_SLIDER), TBM_GETPOS, 0, 0));
  entry.settings.speedBoostStart = GetPickerSeconds(IDC_ADAPTERS_FROM);
  entry.settings.speedBoostEnd = GetPickerSeconds(IDC_ADAPTERS_TO);
  entry.settings.speedBoostEnable = SendMessageW(GetDlgItem(IDC_ADAPTERS_FASTEST), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CAdaptersPanelNew::ShowGroups(int backupSetting) {
  ShowDlgItems(m_hWnd, kSpeedGroup, backupSetting != 2);
  ShowDlgItems(m_hWnd, kProxyGroup, backupSetting != 2);
}

// Switches the controls from one entry to another. The old row is saved first, since everything
// below overwrites its speed and time window; row -1, an empty selection, saves and then shows
// nothing new.
void CAdaptersPanelNew::ShowRow(int row) {
  if (AdapterPageEntry* shown = EntryOf(m_selectedRow)) SaveControls(*shown);
  m_selectedRow = -1;
  // Stays -1 until the slider holds the new row's speed, so OnTimer cannot send a position that
  // belongs to the previous row.
  m_sliderRow = -1;
  AdapterPageEntry* entry = EntryOf(row);
  if (!entry) return;
  m_selectedRow = row;
  const CNetworkAdapterInfo& adapter = *entry->adapter;

  wchar_t name[256] = {};
  LVITEMW cell{LVIF_TEXT, row, 0, 0, 0, name, 256};
  SendMessageW(m_list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
  SetWindowTextW(GetDlgItem(IDC_ADAPTERS_NAME), name);
  SendMessageW(GetDlgItem(IDC_ADAPTERS_PICTURE), STM_SETIMAGE, IMAGE_BITMAP,
               reinterpret_cast<LPARAM>(IsWirelessMedium(adapter.physicalMedium) ? m_wirelessBitmap : m_wiredBitmap));
  ShowGroups(entry->settings.backupSetting);
  ShowDlgItems(m_hWnd, kNoRoaming, FALSE);
  ShowDlgItems(m_hWnd, kDoNotUse, entry->isPlaceholder ? FALSE : TRUE);
  // The clamp keeps a stored value from indexing outside the three buttons: -1 marks backup, 7
  // marks do not use.
  CheckRadioInGroup(m_hWnd, kRadioGroup, kRadioGroup[std::clamp(entry->settings.backupSetting, 0, 2)]);
  UpdateProxyLabel(*entry);

  // Live usage belongs to the current connection alone. This step follows ShowGroups, which has
  // just shown the bar together with the rest of the speed group.
  if (entry->isCurrent && entry->settings.backupSetting != 2) {
    ShowDlgItems(m_hWnd, kUsageBar, TRUE);
    SetTimer(m_hWnd, kLiveSpeedTimer, kLiveSpeedMs, nullptr);
  } else {
    KillTimer(m_hWnd, kLiveSpeedTimer);
    ShowDlgItems(m_hWnd, kUsageBar, FALSE);
    SetWindowTextW(GetDlgItem(IDC_ADAPTERS_USAGE_TEXT), L"");
  }
  SetupSpeedSlider(entry->settings.outboundSpeed, adapter.isMobileBroadband);
  m_sliderRow = row;

  HWND fastest = GetDlgItem(IDC_ADAPTERS_FASTEST);
  // Mobile broadband has no boost window: the box is cleared, the times go back to 00:00 to 08:00
  // and all of it is disabled. SaveControls later stores these values for the row.
  if (adapter.isMobileBroadband) {
    SendMessageW(fastest, BM_SETCHECK, BST_UNCHECKED, 0);
    SetPickerSeconds(IDC_ADAPTERS_FROM, 0);
    SetPickerSeconds(IDC_ADAPTERS_TO, 28800);
    EnableDlgItems(m_hWnd, kMobileDisabled, FALSE);
  } else {
    EnableWindow(fastest, TRUE);
    SendMessageW(fastest, BM_SETCHECK, entry->settings.speedBoostEnable ? BST_CHECKED : BST_UNCHECKED, 0);
    SetPickerSeconds(IDC_ADAPTERS_FROM, entry->settings.speedBoostStart);
    SetPickerSeconds(IDC_ADAPTERS_TO, entry->settings.speedBoostEnd);
    // Has to follow the BM_SETCHECK above, because it reads the box to decide whether the time
    // controls are enabled.
    ApplyFastestSpeed();
  }
}

void CAdaptersPanelNew::SetupSpeedSlider(int speed, bool mobileBroadband) {
  const int maximum = mobileBroadband ? 100 : m_accountUp;
  // With an account maximum of 500, a speed of -1 or 800 becomes 500 and a speed of 4 becomes 10;
  // on mobile broadband 300 becomes 100.
  if (speed < 0 || speed > maximum) speed = maximum;
  if (speed < 10) speed = 10;
  HWND slider = GetDlgItem(IDC_ADAPTERS_SLIDER);
  // The thumb goes to the low end before the range changes, so that a position of 400 left by the
  // last row does not lie beyond a new maximum of 100. The wanted speed is set once the range
  // stands.
  SendMessageW(slider, TBM_SETPOS, TRUE, 10);
  SendMessageW(slider, TBM_SETRANGEMIN, FALSE, 10);
  SendMessageW(slider, TBM_SETRANGEMAX, TRUE, maximum);
  SendMessageW(slider, TBM_SETPOS, TRUE, speed);
  SendMessageW(GetDlgItem(IDC_ADAPTERS_USAGE_BAR), PBM_SETRANGE32, 10, maximum);
  // UpdateUsage falls back on this value for its label, so it is set before the call.
  m_sliderSpeed = speed;
  UpdateUsage();
  SetWindowTextW(GetDlgItem(IDC_ADAPTERS_SLOW), FormatTransferRate(int64_t(10) * 1024, FALSE).c_str());
  SetWindowTextW(GetDlgItem(IDC_ADAPTERS_FAST), FormatTransferRate(int64_t(maximum) * 1024, FALSE).c_str());
}

void CAdaptersPanelNew::UpdateUsage() {
  CTarvoScoreboard* board = g_ClientEngineScoreboard();
  // Whole KB/s by integer division: 51200 bytes give 50, while anything below 1024 gives 0 and so
  // counts as no traffic in the test below.
  const int usage = board ? board->GetOutboundSocketUsage() / 1024 : 0;
  // The bar's range starts at 10, so lower rates are raised to its empty position.
  SendMessageW(GetDlgItem(IDC_ADAPTERS_USAGE_BAR), PBM_SETPOS, static_cast<WPARAM>(std::max(usage, 10)), 0);
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  const bool shown = usage != 0 && ((Brand() && Brand()->HasFeature(featureAdvancedBandwidthControl)) ||
                                    (settings && settings->IsDebug()));
  // Where the live rate is not shown, the label tells the normal speed the slider chooses: the slider's
  // own tip shows only a bare number, and only while it is dragged.
  const int rate = shown ? usage : m_sliderSpeed;
  SetWindowTextW(GetDlgItem(IDC_ADAPTERS_USAGE_TEXT), FormatTransferRate(int64_t(rate) * 1024, FALSE).c_str());
}

void CAdaptersPanelNew::UpdateProxyLabel(const AdapterPageEntry& entry) {
  // A proxy type without a key leaves the first part empty, and the label shows just the suffix.
  const wchar_t* key = ProxyTypeKey(entry.settings.proxyType);
  const std::wstring type = key ? GetUIString(key, L"") : std::wstring();
  const std::wstring label = type + L" " + GetUIString(L"ui.dialog.connections.proxy_suffix", L"");
  SetWindowTextW(GetDlgItem(IDC_ADAPTERS_PROXY_LABEL), label.c_str());
}

void CAdaptersPanelNew::ApplyFastestSpeed() {
  const bool ticked = SendMessageW(GetDlgItem(IDC_ADAPTERS_FASTEST), BM_GETCHECK, 0, 0) == BST_CHECKED;
  EnableDlgItems(m_hWnd, kWindowControls, ticked ? TRUE : FALSE);
}

// Splits seconds after midnight into a clock time: 5025 gives 1 hour, 23 minutes, 45 seconds. The
// range is 0 to 86399, as the hour is not wrapped. The control wants a full valid date, but
// GetPickerSeconds ignores it.
void CAdaptersPanelNew::SetPickerSeconds(int id, int64_t seconds) {
  SYSTEMTIME time{};
  time.wYear = 1899;
  time.wMonth = 12;
  time.wDay = 30;
  time.wHour = static_cast<WORD>(seconds / 3600);
  time.wMinute = static_cast<WORD>((seconds / 60) % 60);
  time.wSecond = static_cast<WORD>(seconds - (seconds / 60) * 60);
  SendMessageW(GetDlgItem(id), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time));
}

// The inverse of SetPickerSeconds: 08:00:00 gives 28800, and the largest result is 86399.
int64_t CAdaptersPanelNew::GetPickerSeconds(int id) {
  SYSTEMTIME time{};
  SendMessageW(GetDlgItem(id), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time));
  return int64_t(time.wHour) * 3600 + time.wMinute * 60 + time.wSecond;
}

// --- The user's actions.

BOOL CAdaptersPanelNew::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) != BN_CLICKED) return CSettingsPage::OnCommand(wParam, lParam);
  switch (LOWORD(wParam)) {
    case IDC_ADAPTERS_BACKUP:
      SetBackupSetting(0);
      return TRUE;
    case IDC_ADAPTERS_SUSPEND:
      SetBackupSetting(1);
      return TRUE;
    case IDC_ADAPTERS_DO_NOT_USE:
      SetBackupSetting(2);
      return TRUE;
    case IDC_ADAPTERS_PROXY_BUTTON:
      OnChangeProxy();
      return TRUE;
    case IDC_ADAPTERS_FASTEST:
      ApplyFastestSpeed();
      return TRUE;
    default:
      return CSettingsPage::OnCommand(wParam, lParam);
  }
}

// The setting must be 0, 1 or 2, because it indexes kRadioGroup unclamped. The change stays in the
// entry until the page is left.
void CAdaptersPanelNew::SetBackupSetting(int setting) {
  AdapterPageEntry* entry = EntryOf(m_selectedRow);
  if (!entry) return;
  CClientConfiguration* engine = g_ClientSettings();
  // The question comes last in the chain, so the dialog opens only for a mobile-broadband row
  // being set to backup while the warning is switched on. A refusal marks the entry's old setting
  // again and changes nothing else.
  if (engine && engine->Get3GWarning() && entry->adapter->isMobileBroadband && setting == 0 && !ConfirmWirelessBackup()) {
    CheckRadioInGroup(m_hWnd, kRadioGroup, kRadioGroup[std::clamp(entry->settings.backupSetting, 0, 2)]);
    return;
  }
  entry->settings.backupSetting = setting;
  CheckRadioInGroup(m_hWnd, kRadioGroup, kRadioGroup[setting]);
  ShowGroups(setting);
}

bool CAdaptersPanelNew::ConfirmWirelessBackup() { return CWirelessDongleWarningDialog(m_hWnd).DoModalOK(); }

void CAdaptersPanelNew::OnChangeProxy() {
  AdapterPageEntry* entry = EntryOf(m_selectedRow);
  if (!entry) return;
  CNetworkConfigurationItem& settings = entry->settings;
  CProxyDialog dialog(settings.proxyType, settings.requiresAuthentication, settings.proxyServer, settings.proxyPort,
                      settings.proxyUser, settings.proxyPassword, m_hWnd);
  // Any other ending skips the copying back below. After IDOK the entry may hold a user and
  // password although authentication is off; StoreEntries leaves them out of what it writes.
  if (dialog.DoModal() != IDOK) return;
  settings.proxyType = dialog.m_nProxyType;
  settings.requiresAuthentication = dialog.m_bRequiresAuthentication;
  settings.proxyServer = dialog.m_strProxyServer;
  settings.proxyPort = dialog.m_nProxyPort;
  settings.proxyUser = dialog.m_strProxyUser;
  settings.proxyPassword = dialog.m_strProxyPassword;
  UpdateProxyLabel(*entry);
}

void CAdaptersPanelNew::OnTimer(UINT_PTR id) {
  if (id != kLiveSpeedTimer) return CSettingsPage::OnTimer(id);
  // Read again on each tick, so the label and the requested limit both follow the slider's present
  // position.
  m_sliderSpeed = static_cast<int>(SendMessageW(GetDlgItem(IDC_ADAPTERS_SLIDER), TBM_GETPOS, 0, 0));
  UpdateUsage();
  // Only the speed of the current connection's row, once the slider shows it, is tried out live.
  AdapterPageEntry* entry = EntryOf(m_selectedRow);
  // ShowRow stops the timer for other rows, but OnSetActive starts it whatever row is shown, so
  // the conditions are tested here as well.
  if (!entry || m_sliderRow != m_selectedRow || !entry->isCurrent || entry->settings.backupSetting == 2) return;
  // The slider counts in KB/s and the request in bytes: 50 becomes 51200.
  if (CTarvoScoreboard* board = g_ClientEngineScoreboard()) board->RequestBandwidthSpeedLimit(m_sliderSpeed * 1024);
}

HBRUSH CAdaptersPanelNew::OnCtlColor(HDC dc, HWND control, UINT kind) {
  // The status line is a coloured strip only while it tells something; empty, it is the page's ground.
  if (control && GetDlgCtrlID(control) == IDC_ADAPTERS_STATUS && m_statusBrush && GetWindowTextLengthW(control) > 0) {
    SetBkColor(dc, Brand() ? Brand()->GetColor(9) : 0);
    return m_statusBrush;
  }
  return CSettingsPage::OnCtlColor(dc, control, kind);
}

// --- Activation.

BOOL CAdaptersPanelNew::OnSetActive() {
  CSettingsPage::OnSetActive();
  CSettingsSheet::SetStartPage(kAdaptersPageId);
  SetTimer(m_hWnd, kLiveSpeedTimer, kLiveSpeedMs, nullptr);
  // The flag keeps a second activation without a leave in between from suspending twice, which a
  // single resume would not balance.
  if (!m_suspended) {
    if (CTarvoScoreboard* board = g_ClientEngineScoreboard()) board->RequestBandwidthSuspend();
    m_suspended = true;
  }
  return TRUE;
}

// Called both on leaving the page and on WM_DESTROY. The flag is cleared by the first call, so the
// second sends nothing.
void CAdaptersPanelNew::PostResume() {
  if (!m_suspended) return;
  m_suspended = false;
  if (CTarvoScoreboard* board = g_ClientEngineScoreboard()) board->RequestBandwidthResume();
}

BOOL CAdaptersPanelNew::OnKillActive() {
  CSettingsPage::OnKillActive();
  PostResume();
  // The shown row's speed and window are still in the controls and must reach its entry before
  // StoreEntries reads it; the other rows were saved when ShowRow left them.
  if (AdapterPageEntry* shown = EntryOf(m_selectedRow)) SaveControls(*shown);
  StoreEntries();
  KillTimer(m_hWnd, kLiveSpeedTimer);
  return TRUE;
}

void CAdaptersPanelNew::StoreEntries() {
  // While the worker is still busy the list has no rows, so leaving the page early stores nothing
  // and overwrites no earlier settings.
  const int rows = m_list ? static_cast<int>(SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0)) : 0;
  for (int row = 0; row < rows; ++row) {
    const AdapterPageEntry* entry = EntryOf(row);
    if (!entry) continue;
    CNetworkConfigurationItem item = WithCredentialsOnlyWhenRequired(entry->settings);
    // The adapter's id is the key under which AddAdapterEntry finds the item again the next time
    // the page loads.
    item.adapterUuid = _S2W(entry->adapter->id);
    item.connectionId.clear();
    if (!entry->isPlaceholder) {
      GetNetworkConfiguration().SetItem(item);
      continue;
    }
    CClientConfiguration& configuration = GetConfiguration();
    configuration.SetProxyType(item.proxyType);
    configuration.SetProxyAuth(item.requiresAuthentication);
    configuration.SetProxyHost(item.proxyServer);
    configuration.SetProxyPort(std::to_wstring(item.proxyPort));
    configuration.SetProxyUsername(item.proxyUser);
    configuration.SetProxyPassword(item.proxyPassword);
    configuration.SetSpeedBoost(item.speedBoostEnable, item.speedBoostStart, item.speedBoostEnd);
    // The page lets the user choose just the upload limit; the download limit written beside it is
    // the account's figure from OnInitDialog.
    configuration.SetBandwidthLimits(item.outboundSpeed, m_accountDown);
    configuration.SetLimitedBackupOverride(item.backupSetting == 1 ? 1 : 0);
  }
}

LRESULT CAdaptersPanelNew::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ADAPTERS_LOADED) {
    OnAdaptersLoaded();
    return 0;
  }
  // The lParam names the control that scrolled. Dragging updates the label at once, while the new
  // limit itself goes out with the next timer tick.
  if (message == WM_HSCROLL && reinterpret_cast<HWND>(lParam) == GetDlgItem(IDC_ADAPTERS_SLIDER)) {
    m_sliderSpeed = static_cast<int>(SendMessageW(GetDlgItem(IDC_ADAPTERS_SLIDER), TBM_GETPOS, 0, 0));
    UpdateUsage();
    return 0;
  }
  if (message == WM_DESTROY) {
    // The sheet closes (OK, Cancel or the close box): a suspension still open is ended here.
    PostResume();
    KillTimer(m_hWnd, kLiveSpeedTimer);
    platform::ui::SetListViewHandler(m_list, nullptr);
    // The worker is waited for while the window it reports to still exists. Clearing m_list
    // afterwards makes later calls of EntryOf and StoreEntries find no rows.
    m_loader.Finish(kLoaderJoinWait);
    m_list = nullptr;
  }
  return CSettingsPage::WindowProc(message, wParam, lParam);
}
