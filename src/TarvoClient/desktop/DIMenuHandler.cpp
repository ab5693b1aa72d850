/*
 * Composes the context menus from fixed tables and runs the commands chosen in them.
 * AppendMenuItems walks one layout, and BuildMenuItem turns each id into an entry or leaves it
 * out, depending on the item's properties, the feature switches and the agent's online state. A
 * chosen command comes back as text and runs in ExecuteMenuCommand on the global request queue;
 * commands 30 to 38 arrive in OnSyncInfo instead, with a file id. Both routes to a web page end in
 * OpenWebAddress, which fetches a new login ticket for each page.
 */
#include "desktop/DIMenuHandler.h"

#include <cstdlib>
#include <list>
#include <map>
#include <memory>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/ParameterList.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"
#include "config/FeatureManager.h"
#include "config/LocalizedMessage.h"
#include "config/ServerAddresses.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "config/WebApiTranscriptRecorder.h"
#include "desktop/DIItemProperties.h"
#include "desktop/DI_CacheData.h"
#include "desktop/DesktopIntegrationHandler.h"
#include "scoreboard/TarvoScoreboard.h"
#include "synchost/AmbisyncEngine.h"

namespace {

DIWebApi g_webApi{nullptr, nullptr, nullptr};  // set before the engines run, read after

// The command table, in key order (LookupCommandId scans it in this order).
struct CommandEntry {
  const char* text;
  int id;
};
// The texts are unique but the ids are not: 39 stands for both end_sub and open_dashboard. Each of
// 30 to 38 opens the same view as the id 22 below it: file_versions_sync (31) and file_versions
// (9) both open fileVersions, the first by file id, the second by path.
const CommandEntry kCommands[] = {
    {"backup_add", 2},          {"backup_now", 3},          {"backup_remove", 4},
    {"debug-1", 19},            {"end_sub", 39},            {"file_changed_by", 25},
    {"file_comment", 15},       {"file_comment_sync", 37},  {"file_fax", 11},
    {"file_fax_sync", 33},      {"file_info", 16},          {"file_info_sync", 38},
    {"file_lock", 20},          {"file_locked_by", 23},     {"file_perms_error", 26},
    {"file_permission", 27},    {"file_print", 12},         {"file_print_sync", 34},
    {"file_publiclink", 13},    {"file_publink_sync", 35},  {"file_send", 10},
    {"file_send_sync", 32},     {"file_sendlink", 14},      {"file_sendlink_sync", 36},
    {"file_unlock", 21},        {"file_unlock_remote", 22}, {"file_versions", 9},
    {"file_versions_sync", 31}, {"more_commands", 24},      {"open_dashboard", 39},
    {"open_here_sync", 30},     {"project_add", 5},         {"project_open", 7},
    {"project_sync", 6},        {"service_open", 8},        {"users_invite", 17},
};

// DI_MenuHandler::Layout is the index, so the rows have to keep the order of that enumeration. In
// each row 24 opens the submenu and 39 closes it; the ids after 39 stand in the outer menu.
const std::vector<int> kLayouts[] = {
    {24, 30, 37, 35, 36, 39, 27, 26},                      // folder
    {24, 30, 37, 31, 33, 35, 36, 39, 25, 27, 26, 20},      // file
    {24, 30, 37, 31, 33, 35, 36, 39, 23, 27, 26, 21},      // locked by me
    {24, 30, 37, 31, 33, 35, 36, 39, 23, 22},              // locked by another
};

// The view each synchronised command (30 to 38) opens.
const wchar_t* const kSyncViews[] = {L"desktopExploreFile", L"fileVersions",   L"sendFile",
                                     L"faxFile",            L"printFile",      L"showPublicLink",
                                     L"showSendLink",       L"fileAddComment", L"information"};

// The string-table text of "ui.di_menu." + key, else the default, with the parameters filled in.
std::wstring MenuText(const wchar_t* key, const wchar_t* defaultText, const std::map<std::wstring, std::wstring>& params) {
  // An empty result counts as a missing text. Placeholders are expanded only when there are
  // parameters: with lockowner set to "X", the default "Locked By: %lockowner%" becomes "Locked
  // By: X".
  std::wstring text = LookupSectionUIString(L"ui.di_menu", key);
  if (text.empty()) text = defaultText;
  return params.empty() ? text : CPlaceholderMap(params).Expand(text);
}

// Compares for equality, not by threshold: 60 finds the Full Access row, 55 finds none. A missing
// permission property reads 0 and so takes the No Permissions row.
std::wstring PermissionText(int64_t permission) {
  struct Level {
    int64_t value;
    const wchar_t* key;
    const wchar_t* defaultText;
  };
  static const Level kLevels[] = {
      {0, L"ui.dialog.violations.perm_none", L"No Permissions"},
      {5, L"ui.dialog.violations.perm_restricted_list", L"View Structure"},
      {10, L"ui.dialog.violations.perm_list", L"View Structure"},
      {20, L"ui.dialog.violations.perm_view", L"View Content"},
      {30, L"ui.dialog.violations.perm_access", L"Read-Only"},
      {40, L"ui.dialog.violations.perm_update", L"Modify"},
      {50, L"ui.dialog.violations.perm_create", L"Create and Modify"},
      {60, L"ui.dialog.violations.perm_delete", L"Full Access"},
      {70, L"ui.dialog.violations.perm_delete_project", L"Delete Project"},
      {100, L"ui.dialog.violations.perm_owner", L"Project Owner"},
  };
  for (const Level& level : kLevels) {
    if (level.value == permission) return GetUIString(level.key, level.defaultText);
  }
  return std::wstring();  // the sync engine reports only the levels above
}

// With no feature manager the public link entry stays possible, while the lock and unlock entries
// drop out.
bool FeatureOn(wchar_t letter) {
  CFeatureManager* features = g_FeatureManager();
  // Without a manager the letters keep their defaults: "L" off, "K" on.
  return features ? features->IsEnabled(letter) : letter != L'L';
}

bool AgentOnline() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings != nullptr && settings->IsOnline();
}

std::wstring FullName() {
  CClientConfiguration* configuration = g_Settings();
  return configuration ? configuration->GetFullName() : std::wstring();
}

// Carries one menu command to a worker of the global queue. It holds its own copies of both texts
// because Execute may run after PostMenuCommand has returned and the caller's strings are gone.
class DI_HandlerRequest : public IRequest {
 public:
  DI_HandlerRequest(std::string command, std::string path) : m_command(std::move(command)), m_path(std::move(path)) {}
  void Execute(HANDLE) override { DI_MenuHandler::ExecuteMenuCommand(m_command, m_path); }
  const char* GetName() override { return "DI_HandlerRequest"; }

 private:
  const std::string m_command;
  const std::string m_path;
};

class DI_SyncInfoRequest : public IRequest {
 public:
  explicit DI_SyncInfoRequest(const CParameterList& parameters) : m_parameters(parameters) {}
  void Execute(HANDLE) override { DI_MenuHandler::OnSyncInfo(m_parameters); }
  const char* GetName() override { return "DI_SyncInfoRequest"; }

 private:
  const CParameterList m_parameters;
};

void NotifyUser(const std::wstring& text) {
  if (CTarvoScoreboard* board = g_ServiceScoreboard()) board->NotifyServerMessage(text, L"", L"", 10, L"", L"", L"");
}

// Fills the template with the values and the ticket, logs the address without the ticket and hands it
// to the user interface.
void OpenWebAddress(const std::wstring& pattern, std::map<std::wstring, std::wstring> values) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_Settings();
  if (settings == nullptr || configuration == nullptr) return;
  if (!g_webApi.createOnetimeToken || !g_webApi.generateLoginTicket) return;
  const std::wstring rcId = settings->ClientID();
  std::unique_ptr<IWebApiTranscriptRecorder> transcript;
  if (IWebApiAgent* agent = GetWebApiAgent()) transcript = agent->NewTranscript();
  if (transcript) transcript->SetUser(configuration->GetUsername());
  std::wstring token, ticket;
  CComScope com;  // the web API's calls run with COM initialised on this thread
  // The ticket is made from the one-time token, so the order is fixed; when the token call fails,
  // && skips the ticket call.
  const bool ticketed =
      g_webApi.createOnetimeToken(rcId, token, transcript.get()) &&
      g_webApi.generateLoginTicket(rcId, settings->GetAuthorizationKey(), token, ticket, transcript.get());
  if (!ticketed || ticket.empty()) return;  // no page opens without a ticket
  // The templates put directnavigation straight after %hostname%, so this value has to bring its
  // own closing slash.
  values[L"hostname"] = GetWebUrl(*settings, *configuration, true);
  values[L"rcid"] = rcId;
  // The address is expanded twice from the same values: first with an empty ticket for the log,
  // then with the real one for the scoreboard. Setting the real ticket any earlier would write it
  // into the log.
  values[L"ticket"] = L"";
  const std::wstring shown = CPlaceholderMap(values).Expand(pattern);
  values[L"ticket"] = ticket;
  const std::wstring address = CPlaceholderMap(values).Expand(pattern);
  LogClient("DIS").Info(L"Executing: " + shown);
  if (CTarvoScoreboard* board = g_ServiceScoreboard()) board->LoadProtectedUrl(address);
}

}  // namespace

int DI_MenuHandler::LookupCommandId(const std::string& command) {
  for (const CommandEntry& entry : kCommands) {
    if (command == entry.text) return entry.id;
  }
  Check(false, "FALSE", __LINE__, __FILE__);
  return -1;
}

void DI_MenuHandler::AppendMenuItems(CDI_Menu& menu, Layout layout, const CDI_CacheData& properties) {
  for (int id : kLayouts[layout]) BuildMenuItem(id, menu, properties);
}

// Builds the entry first and drops it at the end if add is false. For a file with permission 30,
// permError 1 and both features on, the file layout yields 33, 35, 36 and 37 besides 24, 30, 25
// and 27, but not 31 (needs 60) or 20 (needs 40).
void DI_MenuHandler::BuildMenuItem(int id, CDI_Menu& menu, const CDI_CacheData& properties) {
  if (id == 39) {
    // The end of the submenu is marked on whatever entry was added last. If 36 was left out for
    // lack of permission, the mark falls on an earlier one, so 39 has to follow the submenu's ids
    // in the layout.
    if (!menu.empty()) menu.back().flags |= 0x4;
    return;
  }
  // Offline, entries start out disabled: 24 then gets 0x2 | 0x1 = 0x3, and the last entry of the
  // submenu 0x2 | 0x4 = 0x6.
  const int base = AgentOnline() ? 0 : 0x2;
  const int64_t permission = DIPropertyNumber(properties, "permission");
  // A stored permError of 1 means the permissions are in order; any other value, including the 0
  // read for a missing property, counts as an error. Such an item loses the entries that require
  // granted and gets 26 where the layout holds it.
  const bool permError = DIPropertyNumber(properties, "permError") != 1;
  const bool granted = !permError;
  CDI_MenuItem item;
  item.id = id;
  item.flags = base;
  std::map<std::wstring, std::wstring> params;
  bool add = true;
  switch (id) {
    case 24:
      item.command = "more_commands";
      item.text = MenuText(L"more_commands", L"$PRODUCTNAME2$", params);
      item.flags = base | 0x1;
      item.iconIndex = 0;
      break;
    case 30:
      // With a permission error the entry keeps its id and text but sends open_dashboard. That
      // text looks up as 39, outside 30 to 38, so it runs from the global queue and ends in
      // GotoOnline, with no file id needed.
      item.command = permError ? "open_dashboard" : "open_here_sync";
      item.text = MenuText(L"open_tarvo_here", L"Open $SHORTPRODUCTNAME2$ Here", params);
      item.iconIndex = 0;
      break;
    case 31:
      item.command = "file_versions_sync";
      item.text = MenuText(L"file_versions", L"Versions", params);
      add = permission >= 60 && granted;
      break;
    case 33:
      item.command = "file_fax_sync";
      item.text = MenuText(L"file_fax", L"Fax Item", params);
      add = permission >= 30 && granted;
      break;
    case 35:
      item.command = "file_publink_sync";
      item.text = MenuText(L"create_link", L"Create Public Link", params);
      add = permission >= 30 && FeatureOn(L'K') && granted;
      break;
    case 36:
      item.command = "file_sendlink_sync";
      item.text = MenuText(L"send_link", L"Send Link", params);
      add = permission >= 30 && granted;
      break;
    case 37:
      item.command = "file_comment_sync";
      item.text = MenuText(L"add_comment", L"Add Comment", params);
      add = permission >= 20 && granted;
      break;
    case 20:
      item.command = "file_lock";
      item.text = MenuText(L"file_lock", L"Lock For Me", params);
      item.iconIndex = 6;
      add = FeatureOn(L'L') && permission >= 40 && granted;
      break;
    case 21:
    case 22:
      // The two ids share their text but not their effect: file_unlock goes to the sync engine,
      // while file_unlock_remote hands the holder's name and the lock time to the scoreboard.
      // Unlike file_lock, neither requires granted.
      item.command = id == 21 ? "file_unlock" : "file_unlock_remote";
      item.text = MenuText(L"file_unlock", L"Unlock", params);
      item.iconIndex = id == 21 ? 6 : 5;
      add = FeatureOn(L'L') && permission >= 40;
      break;
    case 23:
      item.command = "file_locked_by";
      params[L"lockowner"] = _S2W(properties.Get("lockHolder"));
      item.text = MenuText(L"file_locked_by", L"Locked By: %lockowner%", params);
      item.flags = 0x2;
      break;
    case 25: {
      item.command = "file_changed_by";
      const std::wstring changedBy = _S2W(properties.Get("changedBy"));
      // An empty changedBy counts as the user's own change, just like the configured full name:
      // both show "Me".
      params[L"changedBy"] = changedBy.empty() || changedBy == FullName() ? MenuText(L"me", L"Me", {}) : changedBy;
      item.text = MenuText(L"file_changed_by", L"Last Updated By: %changedBy%", params);
      item.flags = 0x2;
      break;
    }
    case 26:
      item.command = "file_perms_error";
      item.text = MenuText(L"file_perms_error", L"Fix Permissions Error", params);
      // Replaces base, so this entry stays enabled while the agent is offline.
      item.flags = 0;
      item.iconIndex = 7;
      add = permError;
      break;
    case 27:
      item.command = "file_permission";
      params[L"permission"] = PermissionText(permission);
      item.text = MenuText(L"file_permissions", L"Permission: %permission%", params);
      item.flags = 0x2;
      break;
    default:
      Check(false, "FALSE", __LINE__, __FILE__);  // no layout holds another id
      return;
  }
  if (add) menu.push_back(std::move(item));
}

void DI_MenuHandler::PostMenuCommand(const std::string& command, const std::string& path) {
  PostGlobalRequest(new DI_HandlerRequest(command, path));
}

void DI_MenuHandler::ExecuteMenuCommand(const std::string& command, const std::string& utf8Path) {
  // Scans the table itself instead of calling LookupCommandId, so an unknown text ends quietly
  // without a failed check.
  int id = -1;
  for (const CommandEntry& entry : kCommands) {
    if (command == entry.text) id = entry.id;
  }
  if (id == -1) return;
  const std::wstring path = _S2W(utf8Path);
  CTarvoScoreboard* board = g_ServiceScoreboard();
  switch (id) {
    case 2:
    case 4: {
      CTarvoBackupConfiguration* backup = ServiceBackupConfiguration();
      if (backup == nullptr) return;
      // Excluding works for both kinds, a folder through ExcludeFolder and a file as a list of
      // one. Including a file stops below, before anything is changed or published.
      const bool folder = FolderBrowser::IsFolder(path);
      if (id == 2 && !folder) return;  // only folders are added
      if (id == 2) {
        backup->IncludeFolder(path);
        NotifyUser(path + L" added to backup");
      } else if (folder) {
        backup->ExcludeFolder(path);
      } else {
        backup->AddExcludedFiles(std::list<std::wstring>{path});
      }
      backup->PublishReport();
      if (CDesktopIntegrationHandler* engine = DesktopIntegration()) engine->OnSettingChanged(L"DI_MenuHandler");
      if (id == 4) NotifyUser(path + L" excluded from backup");
      return;
    }
    case 3:
    case 5:
    case 6:
    case 7:
      if (board) board->ShowMessageBox(L"command not implemented: " + _S2W(command), 1);
      return;
    case 8: OpenPathWebView(utf8Path, L"desktopExploreFile"); return;
    case 9: OpenPathWebView(utf8Path, L"fileVersions"); return;
    case 10: OpenPathWebView(utf8Path, L"sendFile"); return;
    case 11: OpenPathWebView(utf8Path, L"faxFile"); return;
    case 12: OpenPathWebView(utf8Path, L"printFile"); return;
    case 13: OpenPathWebView(utf8Path, L"showPublicLink"); return;
    case 14: OpenPathWebView(utf8Path, L"showSendLink"); return;
    case 15: OpenPathWebView(utf8Path, L"fileAddComment"); return;
    case 16: OpenPathWebView(utf8Path, L"information"); return;
    case 17: OpenPathWebView(utf8Path, L"invite_users"); return;
    case 19:
      if (CDesktopIntegrationHandler* engine = DesktopIntegration()) engine->RequestStatusRefresh(utf8Path);
      return;
    case 20:
    case 21:
      if (CAmbisyncEngine* host = g_pAmbisyncEngine()) {
        if (id == 20) host->LockFile(path, false);
        else host->UnlockFile(path, false);
      }
      return;
    case 22: {
      CDI_CacheData properties;
      // The queued command carries only its text and the path, so the lock's holder and time come
      // from the engine's stored properties. If there are none, the scoreboard gets an empty name
      // and the time 0.
      if (CDesktopIntegrationHandler* engine = DesktopIntegration()) engine->GetItemProperties(utf8Path, properties);
      if (board) board->NotifyRemoteUnlock(path, _S2W(properties.Get("lockHolder")), DIPropertyNumber(properties, "lockTime"));
      return;
    }
    case 26:
      if (board) board->ShowSyncViolationsDialog();
      return;
    case 39:
      if (board) board->GotoOnline();
      return;
    default:
      return;  // information entries and the submenu title; 30 to 38 never come here
  }
}

void DI_MenuHandler::OnSyncInfo(const CParameterList& parameters) {
  const std::wstring command = parameters.GetString(L"cmd");
  if (command.empty()) return;
  const int id = LookupCommandId(_W2S(command));
  // Keeps the index inside the nine views: 30 gives index 0, 31 gives 1 (fileVersions) and 38
  // gives 8. An unknown command, looked up as -1, also leaves here.
  if (id < 30 || id > 38) return;
  OpenFileWebView(parameters.GetInt64(L"fileid", 0), kSyncViews[id - 30]);
}

void DI_MenuHandler::PostSyncInfo(const CParameterList& parameters) {
  PostGlobalRequest(new DI_SyncInfoRequest(parameters));
}

void DI_MenuHandler::OpenFileWebView(int64_t fileId, const std::wstring& view) {
  Check(fileId != 0, "fileID != 0", __LINE__, __FILE__);
  OpenWebAddress(L"%hostname%directnavigation?view=%command%&ticket=%ticket%&rcID=%rcid%&fileID=%fileID%",
                 {{L"command", view}, {L"fileID", Int64ToWString(fileId)}});
}

void DI_MenuHandler::OpenPathWebView(const std::string& utf8Path, const std::wstring& view) {
  if (!g_webApi.urlEncode) return;
  const CSplitPath parts(_S2W(utf8Path));
  // Folder and name are encoded before they enter the template: a file called a&b goes in as
  // a%26b, where a bare & would start a new parameter.
  OpenWebAddress(L"%hostname%directnavigation?view=%command%&ticket=%ticket%&rcID=%rcid%&path=%path%&name=%filename%",
                 {{L"command", view},
                  {L"path", _S2W(g_webApi.urlEncode(parts.GetDirectory(true)))},
                  {L"filename", _S2W(g_webApi.urlEncode(parts.GetFileName(true)))}});
}

void DI_MenuHandler::SetWebApi(const DIWebApi& api) { g_webApi = api; }
