/*
 * Answers shell and Office requests for items of the projects folder and passes the sync engine's
 * status reports on to the desktop engine. Queries and reports meet in BuildItemReply, which reads
 * the item properties from the request, picks a menu layout and writes the XML; a report therefore
 * fills the properties first. Commands go to the global queue or, for ids 30 to 38, to the sync
 * engine, whose answer returns through OnSyncInfo. OnStart registers the handler with the sync
 * engine, and OnStop or the destructor withdraws it.
 */
#include "desktop/DI_Ambisync_FolderHandler.h"

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/ParameterList.h"
#include "Core/Shutdown.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "Core/XmlWriter.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "desktop/DIItemProperties.h"
#include "desktop/DesktopIntegrationHandler.h"
#include "desktop/DesktopIntegrationRequest.h"
#include "scoreboard/TarvoScoreboard.h"
#include "synchost/AmbisyncEngine.h"

namespace {

std::wstring ProjectsFolder() {
  CClientConfiguration* configuration = g_Settings();
  return configuration ? configuration->GetProjectsFolderPath() : std::wstring();
}

std::wstring ConfiguredFullName() {
  CClientConfiguration* configuration = g_Settings();
  return configuration ? configuration->GetFullName() : std::wstring();
}

}  // namespace

CDI_Ambisync_FolderHandler::CDI_Ambisync_FolderHandler(CDesktopIntegrationHandler& engine)
    : CDesktopIntegrationFolderHandler(engine) {}

// Covers the case that OnStop was not called; after OnStop the cleared flag makes this do nothing.
CDI_Ambisync_FolderHandler::~CDI_Ambisync_FolderHandler() { Withdraw(); }

std::wstring CDI_Ambisync_FolderHandler::GetName() { return L"Ambisync"; }

bool CDI_Ambisync_FolderHandler::IsManagedPath(const std::string& path) {
  CAmbisyncEngine* host = g_pAmbisyncEngine();
  return host != nullptr && host->IsProjectFile(_S2W(path));
}

// The projects folder itself is not claimed, only what the sync engine counts as a project file.
// An Office request is claimed for any other path, even without a sync engine. Once shutdown has
// begun, nothing is claimed.
bool CDI_Ambisync_FolderHandler::ClaimRequest(CDesktopIntegrationRequest& request) {
  if (g_ShuttingDown) return false;
  const std::wstring path = request.GetFullPathW();
  if (path == ProjectsFolder()) return false;
  CAmbisyncEngine* host = g_pAmbisyncEngine();
  if ((host != nullptr && host->IsProjectFile(path)) || request.IsOfficeKind()) {
    request.SetHandler(this);
    return true;
  }
  return false;
}

void CDI_Ambisync_FolderHandler::RequestItemStatus(CDesktopIntegrationRequest& request) {
  if (CAmbisyncEngine* host = g_pAmbisyncEngine()) host->RequestFileStatus(request.GetFullPathW());
}

void CDI_Ambisync_FolderHandler::BuildFileInfoReply(CDesktopIntegrationRequest& request) { BuildItemReply(request, 0); }

void CDI_Ambisync_FolderHandler::ExecuteCommand(CDesktopIntegrationRequest& request) {
  const std::string& command = request.GetCommand();
  const int id = DI_MenuHandler::LookupCommandId(command);
  // file_versions_sync (31) opens its page by file id, so path and command go to the sync engine,
  // and the answer comes to this handler. file_lock (20) and an unknown text (-1) are posted to
  // the queue, where the unknown one does nothing.
  if (id >= 30 && id <= 38) {
    CParameterList parameters;
    parameters.SetString(L"path", _S2W(request.GetFullPath()));
    parameters.SetString(L"cmd", _S2W(command));
    if (CAmbisyncEngine* host = g_pAmbisyncEngine()) host->RequestItemStatus(request.GetFullPathW(), parameters, this);
    return;
  }
  DI_MenuHandler::PostMenuCommand(command, request.GetFullPath());
}

bool CDI_Ambisync_FolderHandler::RequestFolderLoad(const std::string& folder) {
  CAmbisyncEngine* host = g_pAmbisyncEngine();
  if (host == nullptr) return false;  // nobody would answer: the folder must not stay "loading"
  host->RequestSyncStatusList(_S2W(folder));
  return true;
}

void CDI_Ambisync_FolderHandler::AnswerCopyHook(CDesktopIntegrationRequest& request) {
  // Only a folder lying directly in the projects folder counts as a project; a file there, or a
  // folder further down, is let through with 6.
  const bool projectFolder = request.IsFolderItem() && request.GetFolder() == _W2S(ProjectsFolder());
  int result = 6;
  switch (request.GetType()) {
    case CDesktopIntegrationRequest::kTypeCopy:
    case CDesktopIntegrationRequest::kTypeRename:
      break;
    case CDesktopIntegrationRequest::kTypeMove:
      if (projectFolder) result = 7;
      break;
    case CDesktopIntegrationRequest::kTypeDelete:
      if (projectFolder) {
        // The shell is refused the deletion, and the sync engine is asked to unsubscribe the
        // project instead.
        result = 7;
        if (CAmbisyncEngine* host = g_pAmbisyncEngine()) host->UnsubscribeProject(request.GetFullPathW());
      }
      break;
    default:
      Check(false, "FALSE", __LINE__, __FILE__);
      break;
  }
  WriteCopyHookReply(request, result);
}

void CDI_Ambisync_FolderHandler::OnStart() {
  if (CAmbisyncEngine* host = g_pAmbisyncEngine()) {
    host->SetFolderHandler(this);
    // Set only after registering with an existing sync engine, so Withdraw knows whether there is
    // anything to undo.
    m_registered = true;
  }
  CClientConfiguration* configuration = g_Settings();
  const bool overlays = configuration == nullptr || configuration->GetOverlaysOnSync();
  m_overlaysOn = overlays;
  m_overlays = overlays;
}

void CDI_Ambisync_FolderHandler::OnStop() { Withdraw(); }

void CDI_Ambisync_FolderHandler::Withdraw() {
  // The atomic exchange lets one caller past for each registration, even when OnStop and the
  // destructor both come here.
  if (!m_registered.exchange(false)) return;
  if (CAmbisyncEngine* host = g_pAmbisyncEngine()) {
    host->RemoveFolderHandler(this);
    // Status requests from ExecuteCommand name this handler as the receiver; left open, their
    // answers could go to a handler that no longer exists.
    host->CancelItemStatus(this);
  }
}

void CDI_Ambisync_FolderHandler::NotifyFileStatus(const std::string& path, int32_t statusCode,
                                                  const ItemStatusRecord& record) {
  if (LogLevelEnabled(5)) LogClient("amb").Trace(L"DI NotifyFileStatus(" + IntToWString(statusCode) + L"): " + _S2W(path));
  // The answer (the item's file information, its menu and reply) is built only for an item whose folder
  // the cache holds: the cache keeps no other, and the shell redraws only what it keeps.
  if (m_engine.KeepsStatusOf(path)) {
    CDesktopIntegrationRequest request(path, this);
    FillItemProperties(record, request.Properties());
    BuildItemReply(request, IconStateOf(statusCode));
    m_engine.OnStatusReply(request, true);
  }
  // Runs whether or not the cache holds the folder, because the subscription handler follows items
  // independently of the status cache.
  m_engine.SubscriptionHandler().OnItemStatus(_S2W(path), record);
}

void CDI_Ambisync_FolderHandler::OnFolderStatus(const SDIStatusList& list) {
  CDI_DeliveredItems items;
  for (const auto& entry : list.items) {
    // This request serves only to build one item's answer, so reply and properties are copied out
    // before it goes out of scope. The name a.txt in C:\P gives the path C:\P\a.txt, but the item
    // stays keyed by the bare name.
    CDesktopIntegrationRequest request(list.folder + "\\" + entry.first, this);
    FillItemProperties(entry.second, request.Properties());
    BuildItemReply(request, IconStateOf(entry.second.statusCode));
    CDI_DeliveredItem& item = items[entry.first];
    item.reply = request.GetReplyText();
    request.Properties().CopyTo(item.properties);
  }
  // Called for an empty list as well, so the engine still gets an answer to its folder load.
  m_engine.OnFolderLoaded(this, list.folder, items);
}

void CDI_Ambisync_FolderHandler::OnLockResult(const std::wstring& path, const std::wstring& operation, int result) {
  m_engine.SubscriptionHandler().OnLockResult(path, operation, result);
}

void CDI_Ambisync_FolderHandler::OnSyncInfo(const CParameterList& parameters) { DI_MenuHandler::PostSyncInfo(parameters); }

// Codes 0 to 4 pass unchanged; others, such as 5 or -2, become -1, the state also written when
// overlays are off.
int CDI_Ambisync_FolderHandler::IconStateOf(int32_t statusCode) {
  return statusCode >= 0 && statusCode <= 4 ? statusCode : -1;
}

void CDI_Ambisync_FolderHandler::BuildItemReply(CDesktopIntegrationRequest& request, int iconState) {
  ItemStatusRecord record;
  ReadItemProperties(request.Properties(), record);
  // Names are compared as text, so any holder other than the configured full name counts as
  // somebody else.
  const bool lockedByAnother = _S2W(record.lockHolder) != ConfiguredFullName();
  const bool folder = request.IsFolderItem();
  const bool inProjectsFolder = _S2W(request.GetFolder()) == ProjectsFolder();
  CDI_Menu menu;
  if (folder) {
    DI_MenuHandler::AppendMenuItems(menu, DI_MenuHandler::kFolderLayout, request.Properties());
  } else if (inProjectsFolder) {
    iconState = 2;  // a file lying directly in the projects folder is not synchronised, and gets no menu
  } else if ((iconState == 3 || iconState == 4) && record.permission >= 40) {
    DI_MenuHandler::AppendMenuItems(
        menu, lockedByAnother ? DI_MenuHandler::kLockedByAnotherLayout : DI_MenuHandler::kLockedByMeLayout,
        request.Properties());
  } else {
    // A locked file (state 3 or 4) with permission below 40 also lands here. Its lock entry needs
    // 40 too, so at 30 the menu offers neither lock nor unlock.
    DI_MenuHandler::AppendMenuItems(menu, DI_MenuHandler::kFileLayout, request.Properties());
  }
  WriteFileInfoReply(request, iconState, menu);
}

void CDI_Ambisync_FolderHandler::WriteFileInfoReply(CDesktopIntegrationRequest& request, int iconState,
                                                    const CDI_Menu& menu) {
  int state = iconState;
  // Only files lose state 0 when the green overlay is off; a folder keeps it. The menu is not
  // affected, as it was chosen before this call.
  if (!request.IsFolderItem() && !CDesktopIntegrationHandler::IsGreenOverlay() && state == 0) state = -1;
  CXmlWriter& writer = request.Writer();
  writer.StartElement("reply", false);
  writer.WriteAttribute("command", std::string("getfileinfo"));
  writer.WriteAttribute("result", std::string("0"));
  writer.CloseStartTag();
  writer.StartElement("fileinfo", true);
  writer.StartElement("iconstate", true);
  writer.WriteText(std::to_string(m_overlaysOn ? state : -1));
  writer.EndElement();
  writer.StartElement("contextmenu", true);
  writer.StartElement("path", true);
  writer.WriteText(XmlEscape(GetModuleFolder()));
  writer.EndElement();
  for (const CDI_MenuItem& item : menu) WriteMenuItem(item, writer);
  writer.EndElement();  // contextmenu
  writer.EndElement();  // fileinfo
  writer.EndElement();  // reply
}

void CDI_Ambisync_FolderHandler::WriteMenuItem(const CDI_MenuItem& item, CXmlWriter& writer) {
  // Writes the text as it comes, so callers escape whatever may hold markup characters, such as a
  // lock holder's name in the entry text; the flags are only a number.
  const auto element = [&writer](const char* name, const std::wstring& text) {
    writer.StartElement(name, true);
    writer.WriteText(text);
    writer.EndElement();
  };
  writer.StartElement("menuitem", true);
  element("flags", IntToWString(item.flags));
  element("uitext", XmlEscape(item.text));
  element("iconpath", XmlEscape(GetIconLocation(item.iconIndex, item.brandIcon)));
  element("hint", XmlEscape(item.text));
  element("command", XmlEscape(_S2W(item.command)));
  writer.EndElement();
}

void CDI_Ambisync_FolderHandler::WriteCopyHookReply(CDesktopIntegrationRequest& request, int result) {
  CXmlWriter& writer = request.Writer();
  writer.StartElement("reply", false);
  writer.WriteAttribute(L"file", request.GetFullPathW());
  writer.WriteAttribute("result", static_cast<int64_t>(result));
  writer.CloseStartTag();
  writer.EndElement();
}

std::wstring CDI_Ambisync_FolderHandler::GetIconLocation(int iconIndex, bool brandIcon) {
  // A brand entry without an icon of its own still names the brand file, with index -1. The
  // location is empty when there is no scoreboard or brand file name. Entries from BuildMenuItem
  // leave brandIcon at true, so they take this branch.
  if (brandIcon || iconIndex == -1) {
    CTarvoScoreboard* board = g_ServiceScoreboard();
    const std::wstring brandFile = board ? board->GetBrandFilename() : std::wstring();
    if (brandFile.empty()) return std::wstring();
    return CSplitPath(brandFile).GetFileName(true) + L"," + IntToWString(iconIndex);
  }
  return CSplitPath(GetModulePath()).GetFileName(true) + L"," + IntToWString(iconIndex);
}
