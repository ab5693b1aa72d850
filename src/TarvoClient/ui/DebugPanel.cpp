/*
 * Shows settings, scoreboards, brand data and account switches in a property grid, and offers
 * buttons for debug actions. The flat table g_DebugProperties describes the grid: FillGrid walks
 * it when the page becomes active, stores item handles and starting values in its rows, and
 * SaveGrid compares the grid with those values to write edits to the sheet's working
 * configuration. SaveGrid therefore depends on the FillGrid run before it. Views are filled from
 * live objects with read-only items. Buttons that close the sheet with OK call SaveGrid first.
 */
#include "ui/DebugPanel.h"

#include <cwchar>

#include "Core/ConsoleWindow.h"
#include "Core/Secrets.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/FeatureManager.h"
#include "config/LanguageFiles.h"
#include "config/ServerAddresses.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "ui/LogDialog.h"
#include "ui/UIStrings.h"
#include "win_propertygrid.h"
#include "win_resource.h"
#include "win_shell.h"

namespace {

constexpr DWORD SS_BLACKFRAME_STYLE = 0x0007;

// Dialog 301 of the program's resources, a child page of the sheet.
struct DebugPageTemplate {
  DebugPageTemplate() : page(WS_CHILD, 0, 0, 360, 197, L"Debug", L"MS Shell Dlg", 8) {
    const DWORD button = WS_VISIBLE | WS_TABSTOP;
    page.AddItem(IDC_DEBUG_EXIT, L"Button", button, 246, 2, 94, 14, L"Exit Debug Mode");
    page.AddItem(IDC_DEBUG_OPEN_XML_FOLDER, L"Button", button, 246, 24, 94, 14, L"Open XML Folder");
    page.AddItem(IDC_DEBUG_UNINSTALL_OFFICE, L"Button", button, 246, 41, 94, 14, L"Uninstall Office Plugin");
    page.AddItem(IDC_DEBUG_DUMP, L"Button", button, 244, 97, 94, 14, L"Request Debug Dump");
    page.AddItem(IDC_DEBUG_LANGUAGE, L"Button", button, 245, 114, 94, 14, L"Configure Language");
    page.AddItem(IDC_DEBUG_CONSOLE, L"Button", button, 246, 134, 94, 14, L"Console Debug");
    page.AddItem(IDC_DEBUG_STOP_SERVICE, L"Button", button, 246, 151, 94, 14, L"Stop Service");
    page.AddItem(IDC_DEBUG_SHELL_EDIT, L"Button", button, 246, 168, 94, 14, L"Don't Press This Button!");
    // This frame marks out the place of the property grid, which OnInitDialog creates over its
    // rectangle; moving or resizing it here moves the grid too.
    page.AddItem(IDC_DEBUG_GRID, L"Static", SS_BLACKFRAME_STYLE, 8, 6, 226, 183, L"");
    // Taken after the last AddItem, since the entry points into the page's units and adding more
    // could move them.
    entry = TARVO_RESOURCE_DATA(5, kDebugPageId, page.Units().data(), page.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~DebugPageTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter page;
  platform::ResourceEntry entry;
};
const DebugPageTemplate g_debugPageTemplate;

DebugPropertyRow DebugRowOf(DebugRowKind kind, const wchar_t* caption, const wchar_t* key = L"", uint32_t flags = 0) {
  DebugPropertyRow row;
  row.m_Kind = kind;
  row.m_strCaption = caption;
  row.m_strKey = key;
  row.m_nFlags = flags;
  return row;
}

// The table is flat, and nesting comes from order: a category row opens a level and an end row
// closes it, so the two must stay balanced. A developer-only flag on a category also covers
// everything up to its matching end, which is why the inner categories do not repeat it. A leading
// '*' in a category's caption has it expanded at first; a view row's caption is the name
// AddViewItems looks for.
std::vector<DebugPropertyRow> MakeDebugProperties() {
  const DebugPropertyRow end = DebugRowOf(DebugRowEnd, L"");
  auto category = [](const wchar_t* caption, bool developer = false) {
    return DebugRowOf(DebugRowCategory, caption, L"", developer ? DebugRowDeveloperOnly : 0);
  };
  auto view = [](const wchar_t* name) { return DebugRowOf(DebugRowView, name); };
  return {
      category(L"*Logging"),
      DebugRowOf(DebugRowChoice, L"Level", L"loglevel"),
      DebugRowOf(DebugRowNumber, L"Max Log Size (MB)", L"max_logging_sz"),
      end,
      category(L"*UI Data", true),
      category(L"Client"), view(L"Client_Scoreboard"), end,
      category(L"Server"), view(L"Server_Scoreboard"), end,
      category(L"*Diff"), view(L"Diff_Scoreboard"), end,
      end,
      category(L"*Configuration Data", true),
      category(L"Client"), view(L"ClientConfig"), end,
      category(L"Service"), view(L"ServiceConfig"), end,
      category(L"*Diff"), view(L"DiffConfig"), end,
      end,
      category(L"Desktop Integration", true),
      DebugRowOf(DebugRowBool, L"On Backups", L"di_overlays_on_backup"),
      DebugRowOf(DebugRowBool, L"On Projects", L"di_overlays_on_sync"),
      end,
      category(L"Push", true),
      DebugRowOf(DebugRowNumber, L"Calm Cycle (Seconds)", L"push_cyle_time"),
      DebugRowOf(DebugRowBool, L"Shadow Copy Enabled", L"vss_enabled"),
      DebugRowOf(DebugRowText, L"cache size (% or MB)", L"push_cache_size"),
      DebugRowOf(DebugRowText, L"Always Push FileMask:", L"always_push_file"),
      DebugRowOf(DebugRowText, L"Debug Push Error", L"debug_push_error"),
      end,
      category(L"Account"), view(L"Account"), end,
      category(L"Brand Data", true), view(L"Brand"), end,
      category(L"Connections"), view(L"Connections"), end,
      category(L"Debug Settings", true),
      DebugRowOf(DebugRowNumber, L"Comm Thread Priority", L"comm_priority"),
      DebugRowOf(DebugRowNumber, L"Prefetch Thread Priority", L"prefetch_priority"),
      DebugRowOf(DebugRowBool, L"Low Disk Space", L"low_disk_space"),
      DebugRowOf(DebugRowBool, L"Client Messages", L"$outbound_debug"),
      DebugRowOf(DebugRowBool, L"Server Messages", L"$inbound_debug"),
      DebugRowOf(DebugRowChoice, L"Limited Backup Override", L"limited_backup_override"),
      DebugRowOf(DebugRowBool, L"Sync Debug", L"$shareinfo_debug"),
      DebugRowOf(DebugRowBool, L"Unlimited Bandwidth", L"$bandwidth"),
      DebugRowOf(DebugRowBool, L"Volume Debug", L"volume_debug"),
      DebugRowOf(DebugRowBool, L"Disable File Watcher", L"$disable_file_watcher"),
      DebugRowOf(DebugRowBool, L"Fail Registry Write Test", L"$reg_test_fail"),
      end,
      category(L"Miscellaneous Items", true),
      DebugRowOf(DebugRowBool, L"Beta Updates", L"$beta_updates4.11"),
      DebugRowOf(DebugRowNumber, L"Node Sleep Rate", L"node_sleep_rate"),
      DebugRowOf(DebugRowNumber, L"Node Sleep Time (ms)", L"node_sleep_time"),
      DebugRowOf(DebugRowNumber, L"Rescan Interval (minutes)", L"rescan_interval"),
      DebugRowOf(DebugRowBool, L"Silent Upgrade Support", L"auto_upgrade"),
      DebugRowOf(DebugRowBool, L"Show Login Balloon", L"login_balloon"),
      DebugRowOf(DebugRowBool, L"Synchronous Startup", L"$sequential_startup"),
      DebugRowOf(DebugRowBool, L"Thumbnailer", L"$enable_thumbnailing"),
      DebugRowOf(DebugRowBool, L"3G Warning Enabled", L"3g_warning"),
      end,
      category(L"Protocol Options", true),
      DebugRowOf(DebugRowBool, L"Compression Enabled", L"EnableCompression"),
      DebugRowOf(DebugRowBool, L"Chunking Enabled", L"EnableChunking"),
      DebugRowOf(DebugRowNumber, L"Chunk Size (KB)", L"ChunkBufferSize"),
      category(L"IP*Works"),
      DebugRowOf(DebugRowNumber, L"OutBufSize(KB)", L"$ipworks_outbuffersize$"),
      DebugRowOf(DebugRowNumber, L"InBufSize(KB)", L"$ipworks_inbufsize$"),
      DebugRowOf(DebugRowNumber, L"Select Wait(msec)", L"$ipworks_selectwait$"),
      DebugRowOf(DebugRowNumber, L"Timeout(msec)", L"$ipworks_timeout$"),
      DebugRowOf(DebugRowNumber, L"KeepAlive(0/1/-1)", L"$ipworks_keepalive$"),
      DebugRowOf(DebugRowNumber, L"TickleTimeout", L"$ipworks_tickletime$"),
      end,
      end,
  };
}

// The text a view shows for a key's value: credentials masked.
std::wstring DebugShown(const std::wstring& key, const std::wstring& value) { return IsSecretKey(key) ? kSecretMask : value; }

// The key of a difference item (its caption without the side's suffix).
std::wstring DifferenceKey(const std::wstring& caption) {
  // Searches from the right so that a key that itself contains " (" keeps that part: "loglevel
  // (C*)" gives "loglevel". The bare key is what the test for secret keys needs, as the suffix
  // would keep it from matching.
  const size_t suffix = caption.rfind(L" (");
  return suffix == std::wstring::npos ? caption : caption.substr(0, suffix);
}

// FillGrid calls this just for value rows, so the default branch stands for DebugRowChoice;
// category, view and end rows are handled before.
platform::ui::PropertyKind DebugGridKind(DebugRowKind kind) {
  switch (kind) {
    case DebugRowBool: return platform::ui::PropertyKind::Switch;
    case DebugRowText: return platform::ui::PropertyKind::Text;
    case DebugRowNumber: return platform::ui::PropertyKind::Number;
    default: return platform::ui::PropertyKind::Choice;
  }
}

// The value of a number, switch or choice item as the grid gives it back.
int32_t DebugGridNumber(const std::wstring& text) { return static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10)); }

}  // namespace

// Not const, because FillGrid keeps run-time state in the rows: the grid item, the hidden flag and
// the value first shown. The table is one per process, so that state is shared by all panel
// objects rather than kept in the panel.
std::vector<DebugPropertyRow> g_DebugProperties = MakeDebugProperties();

const DebugBrandName g_BrandStringNames[41] = {
    {1, L"stringRegistryPath"},       {2, L"stringTempPath"},           {3, L"stringUploadPath"},
    {4, L"stringUpgradePartner"},     {5, L"stringDefaultCountry"},     {6, L"stringDefaultPath"},
    {7, L"stringMachineName"},        {8, L"stringTechSupport"},        {9, L"stringUserNamePrompt"},
    {10, L"stringPasswordPrompt"},    {11, L"stringAccountPrefix"},     {12, L"stringAccountSuffix"},
    {13, L"stringCustomMessage1"},    {14, L"stringCustomMessage2"},    {15, L"stringCustomMessage3"},
    {16, L"stringCustomMessage4"},    {17, L"stringCustomMessage5"},    {18, L"stringCustomMessage6"},
    {15, L"stringRestorePath"},       {16, L"stringUriProtocolName"},   {17, L"stringWebsite"},
    {18, L"stringDesktopHeader"},     {19, L"stringMessagePrefix"},     {20, L"stringAlternateProductName"},
    {21, L"stringMutexPath"},         {22, L"stringDefaultBandwidthRatio"}, {23, L"stringDefaultBandwidthStart"},
    {24, L"stringDefaultBandwidthEnd"}, {25, L"stringRunKey"},          {26, L"stringServiceName"},
    {28, L"stringUninstallSurvey"},   {29, L"stringDropFolder"},        {30, L"stringDropFolderAlternate"},
    {31, L"stringProjectsFolder"},    {32, L"stringSystemServiceName"}, {33, L"stringSystemServiceDescription"},
    {34, L"stringServerPipeName"},    {35, L"stringStartMenu"},         {36, L"stringDesktopPipeName"},
    {37, L"stringClientPipeName"},    {38, L"stringCopyrightMessage"},
};

// The number is stored beside the name because the ids have gaps (1, 4, 5 and 8 are absent), so
// the array position cannot serve as the id.
const DebugBrandName g_BrandFeatureNames[14] = {
    {2, L"featureLanguageSelection"},    {3, L"featureAuthenticationTicket"},  {6, L"featureAdvancedBandwidthControl"},
    {7, L"featureExternalConfiguration"}, {9, L"featureDisableEnglishLocale"}, {10, L"featureShowTrayIcon"},
    {11, L"featureInitialSetup"},        {12, L"featureShowLoginPopup"},       {13, L"featureVAR"},
    {14, L"featurePortableConfiguration"}, {15, L"featureDisableSecurityStamp"}, {16, L"featureDisableRemoteAccess"},
    {17, L"featureNewAgentSetup40"},     {18, L"featureDisableDesktopIntegration"},
};

// Lists what differs, with the side as a suffix: (C) and (S) for a key both have with different
// values, (C*) and (S*) for a key just one side has. Client {a=1, b=2} against service {b=3, c=4}
// gives "a (C*)"=1, "b (C)"=2, "b (S)"=3 and "c (S*)"=4. Keys with equal values are left out.
std::map<std::wstring, std::wstring> DebugDifferences(const std::map<std::wstring, std::wstring>& client,
                                                     const std::map<std::wstring, std::wstring>& service) {
  std::map<std::wstring, std::wstring> result;
  // A working copy: keys found on the client side are struck from it, so what is left after the
  // loop exists in the service alone.
  std::map<std::wstring, std::wstring> serviceLeft = service;
  for (const auto& [key, value] : client) {
    auto found = serviceLeft.find(key);
    if (found == serviceLeft.end()) {
      result[key + L" (C*)"] = value;
      continue;
    }
    if (found->second != value) {
      result[key + L" (S)"] = found->second;
      result[key + L" (C)"] = value;
    }
    // Struck out for equal and for different values alike; otherwise the key would be listed again
    // as (S*).
    serviceLeft.erase(found);
  }
  for (const auto& [key, value] : serviceLeft) result[key + L" (S*)"] = value;
  // Keeps the view from being blank when both sides agree, which includes two empty maps. The key
  // has no suffix, so DifferenceKey returns it unchanged.
  if (result.empty()) result[L"Diff"] = L"Compare OK";
  return result;
}

// The listed buttons are the ones ShowDeveloperButtons hides from ordinary users; Exit, Open XML
// Folder and Uninstall Office Plugin are not in the list and stay visible. The callback may be
// empty, and OnUninstallOfficePlugin checks for that.
CDebugPanel::CDebugPanel(std::function<void()> uninstallOfficePlugin)
    : CSettingsPage(kDebugPageId),
      m_DeveloperButtons{IDC_DEBUG_DUMP, IDC_DEBUG_LANGUAGE, IDC_DEBUG_CONSOLE, IDC_DEBUG_STOP_SERVICE, IDC_DEBUG_SHELL_EDIT},
      m_uninstallOfficePlugin(std::move(uninstallOfficePlugin)) {}

BOOL CDebugPanel::OnInitDialog() {
  BOOL result = CSettingsPage::OnInitDialog();
  m_Placeholder = GetDlgItem(IDC_DEBUG_GRID);
  RECT frame{};
  // GetWindowRect answers in screen coordinates, while a child window is placed in its parent's
  // client coordinates, hence the conversion of both corners before the grid is created.
  GetWindowRect(m_Placeholder, &frame);
  POINT topLeft{frame.left, frame.top}, bottomRight{frame.right, frame.bottom};
  ScreenToClient(m_hWnd, &topLeft);
  ScreenToClient(m_hWnd, &bottomRight);
  m_Grid = platform::ui::CreatePropertyGrid(m_hWnd, RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y}, IDC_DEBUG_GRID);
  return result;
}

// Refills on each activation, so the page shows the configuration as other pages may have left it,
// and follows a change of the developer mode in both the grid and the buttons.
BOOL CDebugPanel::OnSetActive() {
  CSettingsPage::OnSetActive();
  FillGrid();
  ShowDeveloperButtons();
  return TRUE;
}

// Leaving the page moves edits to the working copy before the next activation clears the grid;
// without this they would be lost. Nothing is committed here.
BOOL CDebugPanel::OnKillActive() {
  CSettingsPage::OnKillActive();
  SaveGrid();
  return TRUE;
}

// --- The grid.

void CDebugPanel::FillGrid() {
  // Without a grid there is nothing to fill, and the handles in the table stay as they are.
  if (!m_Grid) return;
  platform::ui::PropertyGridClear(m_Grid);
  // Clearing the grid makes the old handles meaningless. Zero marks a row without an item, which
  // SaveGrid and the expanding loop below rely on.
  for (DebugPropertyRow& row : g_DebugProperties) row.m_pItem = 0;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // Without a settings object the user counts as an ordinary one, so the developer categories stay
  // hidden.
  const bool developer = settings && settings->IsDeveloperDebug();
  CClientConfiguration& configuration = GetConfiguration();
  int parent = 0;
  // A stack of the enclosing parents: a category pushes the current one and its end row takes it
  // back. Parent 0 is the top level.
  std::vector<int> parents;
  // Counts the open categories from the outermost developer-only one inwards; 0 means outside any
  // such category.
  int developerDepth = 0;
  for (DebugPropertyRow& row : g_DebugProperties) {
    row.m_nFlags &= ~DebugRowNotShown;
    const bool hidden = developerDepth > 0 && !developer;
    switch (row.m_Kind) {
      case DebugRowCategory:
        // Inside a developer category a plain one is counted too, so that its end row does not
        // close the outer one. For "*UI Data" the depth goes to 1, "Client" makes it 2 and its end
        // 1 again, and the last end brings it to 0.
        if (developerDepth > 0 || (row.m_nFlags & DebugRowDeveloperOnly)) ++developerDepth;
        parents.push_back(parent);
        // The depth is tested anew because hidden was worked out before the increment and does not
        // yet cover the developer category that opens here.
        if (developerDepth > 0 && !developer) {
          row.m_nFlags |= DebugRowNotShown;
          parent = 0;
        } else {
          row.m_pItem = platform::ui::PropertyGridAddItem(m_Grid, parent, platform::ui::PropertyKind::Category, row.m_strCaption, L"");
          parent = row.m_pItem;
        }
        break;
      case DebugRowEnd:
        // The pop happens for hidden categories as well, since they were pushed too; this restores
        // the visible parent for the rows after them.
        if (!parents.empty()) {
          parent = parents.back();
          parents.pop_back();
        }
        if (developerDepth > 0) --developerDepth;
        break;
      case DebugRowView:
        // A view gets no item of its own: its entries hang directly under the enclosing category,
        // and the row's handle stays 0.
        if (hidden) row.m_nFlags |= DebugRowNotShown;
        else AddViewItems(parent, row.m_strCaption);
        break;
      default: {
        if (hidden) {
          row.m_nFlags |= DebugRowNotShown;
          break;
        }
        std::wstring value;
        // The value is kept in the row as well as shown, because SaveGrid tells an edit by
        // comparing with it. A switch is stored as 0 or 1, while numbers and choices keep the
        // configured integer.
        if (row.m_Kind == DebugRowText) {
          row.m_strValue = configuration.GetString(row.m_strKey);
          value = row.m_strValue;
        } else {
          row.m_nValue = row.m_Kind == DebugRowBool ? (configuration.GetBool(row.m_strKey) ? 1 : 0) : configuration.GetInt(row.m_strKey);
          value = std::to_wstring(row.m_nValue);
        }
        row.m_pItem = platform::ui::PropertyGridAddItem(m_Grid, parent, DebugGridKind(row.m_Kind), row.m_strCaption, value);
        // The item must exist before choices can be added to it, so the list follows the
        // insertion.
        if (row.m_Kind == DebugRowChoice) AddChoices(row.m_pItem, row.m_strKey);
        break;
      }
    }
  }
  // Runs once all items are in, so the categories already have their children. Only a '*' in first
  // place counts: "*Logging" opens, while "IP*Works" stays closed. Hidden categories have handle 0
  // and are passed over.
  for (const DebugPropertyRow& row : g_DebugProperties)
    if (row.m_Kind == DebugRowCategory && row.m_pItem)
      platform::ui::PropertyGridExpand(m_Grid, row.m_pItem, !row.m_strCaption.empty() && row.m_strCaption[0] == L'*');
}

// The number given with a choice is the value that goes to the configuration, not its position in
// the list: picking "Limited" stores -1. A choice row with another key would get an empty list, so
// a new one needs a branch here.
void CDebugPanel::AddChoices(int item, const std::wstring& key) {
  if (key == L"loglevel") {
    for (const LogLevelChoice& choice : g_LogLevelNames)
      platform::ui::PropertyGridAddChoice(m_Grid, item, GetUIStringCString(choice.key, L""), choice.level);
  } else if (key == L"limited_backup_override") {
    platform::ui::PropertyGridAddChoice(m_Grid, item, L"Limited", -1);
    platform::ui::PropertyGridAddChoice(m_Grid, item, L"Unlimited", 1);
    platform::ui::PropertyGridAddChoice(m_Grid, item, L"Default", 0);
  }
}

void CDebugPanel::SaveGrid() {
  if (!m_Grid) return;
  CClientConfiguration& configuration = GetConfiguration();
  for (const DebugPropertyRow& row : g_DebugProperties) {
    // Hidden rows have no value to read back, and end and view rows never get a handle. Shown
    // categories do pass this test and fall to the default branch below.
    if ((row.m_nFlags & DebugRowNotShown) || !row.m_pItem) continue;
    const std::wstring value = platform::ui::PropertyGridValue(m_Grid, row.m_pItem);
    // Only what the user edited goes into the working copy: a value the page merely showed (a number
    // that reads 0 because its text is none) stays as it was stored.
    switch (row.m_Kind) {
      case DebugRowBool:
        // Compared as numbers, because the grid returns a switch as text; the row holds 0 or 1
        // from FillGrid.
        if (DebugGridNumber(value) != row.m_nValue) configuration.SetBool(row.m_strKey, DebugGridNumber(value) != 0);
        break;
      case DebugRowText:
        if (value != row.m_strValue) configuration.SetValue(row.m_strKey, value, false);
        break;
      case DebugRowNumber:
      case DebugRowChoice:
        // With 10 shown at first, a grid text of "20" stores 20 and "10" stores nothing. The
        // starting value is not renewed here but by the next FillGrid.
        if (DebugGridNumber(value) != row.m_nValue) configuration.SetInt(row.m_strKey, DebugGridNumber(value));
        break;
      default:
        break;
    }
  }
}

// The item's handle is not kept in any table row, so SaveGrid does not come across it and
// displayed data cannot flow back into the configuration.
void CDebugPanel::AddReadOnlyItem(int parent, const std::wstring& caption, const std::wstring& value) {
  platform::ui::PropertyGridAddItem(m_Grid, parent, platform::ui::PropertyKind::ReadOnly, caption, value);
}

void CDebugPanel::AddDifferenceItems(int parent, const std::map<std::wstring, std::wstring>& client,
                                     const std::map<std::wstring, std::wstring>& service) {
  // Masking goes by the key without its suffix, so a credential that differs between the two sides
  // is still shown masked on both.
  for (const auto& [caption, value] : DebugDifferences(client, service))
    AddReadOnlyItem(parent, caption, DebugShown(DifferenceKey(caption), value));
}

void CDebugPanel::AddViewItems(int parent, const std::wstring& view) {
  // Any of these sources can be null, for instance when no service engine is available here. A
  // view whose source is absent matches no branch below and adds nothing, which leaves its
  // category empty.
  CClientConfiguration* client = g_ClientSettings();
  CClientConfiguration* service = g_ServiceSettings();
  CTarvoScoreboard* clientBoard = g_ClientEngineScoreboard();
  CTarvoScoreboard* serviceBoard = g_ServiceScoreboard();
  auto listAll = [&](const std::map<std::wstring, std::wstring>& values) {
    for (const auto& [key, value] : values) AddReadOnlyItem(parent, key, DebugShown(key, value));
  };
  // Two maps, so that a difference view can hold both sides at once; the other views fill just
  // one. Being sorted maps, they also put the entries in key order.
  std::map<std::wstring, std::wstring> clientValues, serviceValues;
  if (view == L"ClientConfig" && client) {
    client->ListDefaultKeys(clientValues);
    listAll(clientValues);
  } else if (view == L"ServiceConfig" && service) {
    service->ListDefaultKeys(serviceValues);
    listAll(serviceValues);
  } else if (view == L"DiffConfig" && client && service) {
    client->ListDefaultKeys(clientValues);
    service->ListDefaultKeys(serviceValues);
    AddDifferenceItems(parent, clientValues, serviceValues);
  } else if (view == L"Client_Scoreboard" && clientBoard) {
    clientBoard->GetAllScores(clientValues);
    listAll(clientValues);
  } else if (view == L"Server_Scoreboard" && serviceBoard) {
    serviceBoard->GetAllScores(serviceValues);
    listAll(serviceValues);
  } else if (view == L"Diff_Scoreboard" && clientBoard && serviceBoard) {
    clientBoard->GetAllScores(clientValues);
    serviceBoard->GetAllScores(serviceValues);
    AddDifferenceItems(parent, clientValues, serviceValues);
  } else if (view == L"Connections" && client && TarvoClientSettings::Instance()) {
    TarvoClientSettings& settings = *TarvoClientSettings::Instance();
    AddReadOnlyItem(parent, L"ClientHost", GetConnectHost(settings, *client));
    AddReadOnlyItem(parent, L"WebServices", GetWebServicesUrl(settings));
    AddReadOnlyItem(parent, L"VersionURL", GetVersionUrl(settings, client->GetBetaUpdates()));
    AddReadOnlyItem(parent, L"WebURL", GetWebUrl(settings, *client, true));
  } else if (view == L"Brand" && Brand()) {
    CBrandLoader* brand = Brand();
    const wchar_t* code = brand->GetBrandCode();
    AddReadOnlyItem(parent, L"Campaign", code && *code ? code : L"<none>");
    // The two subcategories are made here and not from table rows, so the expanding loop in
    // FillGrid does not touch them.
    const int strings = platform::ui::PropertyGridAddItem(m_Grid, parent, platform::ui::PropertyKind::Category, L"Strings", L"");
    for (const DebugBrandName& name : g_BrandStringNames) {
      // A null string is shown as an empty value, so the row still appears and tells that the
      // brand lacks it.
      const wchar_t* text = brand->GetString(name.id);
      AddReadOnlyItem(strings, name.name, text ? text : L"");
    }
    const int features = platform::ui::PropertyGridAddItem(m_Grid, parent, platform::ui::PropertyKind::Category, L"Features", L"");
    for (const DebugBrandName& name : g_BrandFeatureNames)
      AddReadOnlyItem(features, name.name, brand->HasFeature(name.id) ? L"Enabled" : L"");
  } else if (view == L"Account" && g_FeatureManager()) {
    // The letters are the codes IsEnabled is asked with, case included. A switch that is off shows
    // an empty value rather than a word.
    static const std::pair<const wchar_t*, wchar_t> kSwitches[] = {
        {L"Syncing Enabled", L'2'},   {L"Locking Enabled ", L'L'},  {L"Backup Enabled", L'B'},
        {L"Backup Ext Drives", L'x'}, {L"Backup Net Drives", L'n'}, {L"Backup Rom Drives", L'r'},
        {L"Service Enabled", L'$'},
    };
    for (const auto& [caption, letter] : kSwitches)
      AddReadOnlyItem(parent, caption, g_FeatureManager()->IsEnabled(letter) ? L"Enabled" : L"");
  }
}

// Hides the buttons instead of disabling them. It tests the same condition as FillGrid, so buttons
// and developer categories appear together.
void CDebugPanel::ShowDeveloperButtons() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  const bool developer = settings && settings->IsDeveloperDebug();
  for (int id : m_DeveloperButtons) ShowWindow(GetDlgItem(id), developer ? SW_SHOW : SW_HIDE);
}

// --- The buttons.

BOOL CDebugPanel::OnCommand(WPARAM wParam, LPARAM lParam) {
  // BN_CLICKED is 0, the code a menu command carries too, so unknown ids can pass this test and
  // still go to the base class in the default branch.
  if (HIWORD(wParam) != BN_CLICKED) return CSettingsPage::OnCommand(wParam, lParam);
  switch (LOWORD(wParam)) {
    case IDC_DEBUG_EXIT: OnExitDebugMode(); return TRUE;
    case IDC_DEBUG_OPEN_XML_FOLDER: OnOpenXmlFolder(); return TRUE;
    case IDC_DEBUG_UNINSTALL_OFFICE: OnUninstallOfficePlugin(); return TRUE;
    case IDC_DEBUG_DUMP: OnRequestDebugDump(); return TRUE;
    case IDC_DEBUG_LANGUAGE: OnConfigureLanguage(); return TRUE;
    case IDC_DEBUG_CONSOLE: OnConsoleDebug(); return TRUE;
    case IDC_DEBUG_STOP_SERVICE: OnStopService(); return TRUE;
    case IDC_DEBUG_SHELL_EDIT: OnShellEditTest(); return TRUE;
    default: return CSettingsPage::OnCommand(wParam, lParam);
  }
}

// Ends with IDCANCEL and without SaveGrid, unlike the buttons below that count as an OK.
void CDebugPanel::OnExitDebugMode() {
  if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) settings->ClearDebug();
  EndDialog(IDCANCEL);
}

void CDebugPanel::OnOpenXmlFolder() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return;
  // The named copy keeps the text alive while ShellExecuteW reads its pointer. The "explore" verb
  // opens the folder in Explorer.
  const std::wstring folder = settings->GetConfigFolder();
  ShellExecuteW(m_hWnd, L"explore", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CDebugPanel::OnUninstallOfficePlugin() {
  // Calling an empty std::function throws, so the page can be created without an uninstaller.
  if (m_uninstallOfficePlugin) m_uninstallOfficePlugin();
  // The live settings are changed and committed at once, so the add-in's state does not wait for
  // the sheet to be applied.
  if (CClientConfiguration* live = g_ClientSettings()) {
    live->SetOfficePluginEnabled(false);
    live->Commit();
  }
  // The sheet applies its working copy after this OK: the copy says the same, so the add-in stays off.
  GetConfiguration().SetOfficePluginEnabled(false);
  // Ending the sheet with OK is the user's OK: what was typed on this page goes along.
  SaveGrid();
  EndDialog(IDOK);
}

void CDebugPanel::OnRequestDebugDump() {
  CScoreboardParameterList request;
  request.SetString(L"name", L"remoteDebugRequest");
  // Without an engine scoreboard the click has no effect, and the user gets no message about it.
  if (CTarvoScoreboard* board = g_ClientEngineScoreboard()) board->PostNotification(&request);
}

bool CDebugPanel::ChooseLanguage() { return InitLanguage(true); }

void CDebugPanel::OnConfigureLanguage() {
  // When no language is taken the page stays open and edits stay in the grid. Otherwise the engine
  // is asked to reload its strings first, and the sheet then closes with OK after the edits are
  // saved.
  if (!ChooseLanguage()) return;
  if (CTarvoScoreboard* board = g_ClientEngineScoreboard()) board->RequestStringReload();
  SaveGrid();
  EndDialog(IDOK);
}

void CDebugPanel::OnConsoleDebug() { OpenCommandConsole(true); }

void CDebugPanel::OnStopService() {
  // A service engine in this process is stopped with the agent, not from here.
  if (g_ServiceScoreboard()) return;
  // Only a request to the client engine; this method neither waits for the service to stop nor
  // learns whether it did.
  if (CTarvoScoreboard* board = g_ClientEngineScoreboard()) board->RequestServiceStop();
}

// Puts the test file in the configuration folder; without a settings object the path is empty.
std::wstring CDebugPanel::ShellEditTestPath() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings ? settings->GetConfigFolder() + L"\\ShellEditTest.txt" : std::wstring();
}

void CDebugPanel::OnShellEditTest() {
  // The path is worked out at the click, so it follows the current configuration folder. The
  // method itself neither creates nor opens the file but leaves that to the engine.
  if (CTarvoScoreboard* board = g_ClientEngineScoreboard()) board->RequestShellEdit(ShellEditTestPath(), -1);
}
