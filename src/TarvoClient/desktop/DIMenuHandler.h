// DI_MenuHandler composes the context menus the Explorer shell extension shows for the items of the
// projects folder and carries out the commands the user chooses in them. Its tables (command texts and
// ids, the four menu layouts, how each entry is built) are fixed at program start and read without a
// lock from every thread.
//
//   CDI_Menu menu;
//   DI_MenuHandler::AppendMenuItems(menu, DI_MenuHandler::kFileLayout, properties);
//   DI_MenuHandler::PostMenuCommand("file_lock", "C:\\Projects\\P\\a.txt");   // runs on the global queue
//
// The commands that open a page of the service's web site do so only with a one-time login ticket of
// the agent: without one nothing opens, and the ticket never reaches the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDI_CacheData;
class CParameterList;
class IWebApiTranscriptRecorder;

// One menu entry.
struct CDI_MenuItem {
  int id = 0;            // the command id it was built for
  std::wstring text;     // localised, parameters filled in
  std::string command;   // UTF-8 command text sent back when the entry is chosen
  int iconIndex = -1;    // icon in the brand module; -1 none of its own
  bool brandIcon = true; // the icon comes from the brand module (every entry)
  int flags = 0;         // 0x1 opens a submenu, 0x2 disabled, 0x4 last entry of the open submenu
};
using CDI_Menu = std::vector<CDI_MenuItem>;

// What the web views need of the web API, which the desktop integration does not link; the program
// installs the web API client's functions.
struct DIWebApi {
  // A one-time token for the agent (client id); false when the call failed.
  bool (*createOnetimeToken)(const std::wstring& rcId, std::wstring& token, IWebApiTranscriptRecorder* transcript);
  // A login ticket from the token and the agent's authorization key; false when the call failed.
  bool (*generateLoginTicket)(const std::wstring& rcId, const std::wstring& authorizationKey, const std::wstring& token,
                              std::wstring& ticket, IWebApiTranscriptRecorder* transcript);
  // The text's UTF-8 bytes with every byte but 0-9, A-Z and a-z written "%XX" (upper-case hex).
  std::string (*urlEncode)(const std::wstring& text);
};

class DI_MenuHandler {
 public:
  enum Layout { kFolderLayout, kFileLayout, kLockedByMeLayout, kLockedByAnotherLayout };

  // The id of the command text (exact match); -1 after the failed check "FALSE" when the table does not
  // hold it.
  static int LookupCommandId(const std::string& command);
  // BuildMenuItem for every id of the layout, in order.
  static void AppendMenuItems(CDI_Menu& menu, Layout layout, const CDI_CacheData& properties);
  // Appends at most one entry for the id (39 closes the open submenu instead).
  static void BuildMenuItem(int id, CDI_Menu& menu, const CDI_CacheData& properties);

  // Posts the command for the path on the global request queue and returns at once.
  static void PostMenuCommand(const std::string& command, const std::string& path);
  // Runs the command for the path (on a worker of the global request queue); an unknown text does
  // nothing.
  static void ExecuteMenuCommand(const std::string& command, const std::string& path);
  // The sync engine's answer to a synchronised command (ids 30 to 38): "cmd" names the view, "fileid"
  // the file.
  static void OnSyncInfo(const CParameterList& parameters);
  // Posts OnSyncInfo with a copy of the parameters on the global request queue, so that the web view's
  // web API calls do not hold up the sync engine's thread that answered.
  static void PostSyncInfo(const CParameterList& parameters);

  // Open a page of the service's web site as the logged-in user, for a file id or for a path.
  static void OpenFileWebView(int64_t fileId, const std::wstring& view);
  static void OpenPathWebView(const std::string& path, const std::wstring& view);

  // The web API client's functions (copied; all null, as before the call: the web views open nothing).
  // Set once at start-up, before the engines run.
  static void SetWebApi(const DIWebApi& api);
};
