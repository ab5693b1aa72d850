// CDI_Ambisync_FolderHandler: the folder handler of the projects folder that the sync engine keeps in
// two-way sync. It claims the requests for project files (and every Office add-in request), answers
// them with the item's icon state and context menu, answers the shell's copy hooks (a project folder
// is neither moved nor deleted by the shell; deleting one unsubscribes the project instead), hands menu
// commands on, and turns the statuses the sync-engine host reports into answers for the engine's
// status cache.
//
//   engine: handler = std::make_unique<CDI_Ambisync_FolderHandler>(engine);
//           handler->OnStart();   // registered with the sync host: statuses arrive from now on
//           ...
//           handler->OnStop();    // withdrawn: no call from the host reaches it afterwards
//
// Icon states in the reply: 0 in sync, 1 pending, 2 not synchronised, 3 locked by this user, 4 locked
// by somebody else, -1 no overlay. Entered from several threads at once; after OnStart it changes no
// member, every operation works on a request the calling thread owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "desktop/DIFolderHandler.h"
#include "desktop/DIMenuHandler.h"
#include "synchost/AmbisyncFolderHandler.h"

class CXmlWriter;

class CDI_Ambisync_FolderHandler : public CDesktopIntegrationFolderHandler,
                                   public IRequestSyncInfoCallback,
                                   public IAmbisyncFolderHandler {
 public:
  explicit CDI_Ambisync_FolderHandler(CDesktopIntegrationHandler& engine);
  // Withdraws from the sync host, should OnStop not have run.
  ~CDI_Ambisync_FolderHandler() override;

  // IDIFolderHandler.
  // "Ambisync".
  std::wstring GetName() override;
  // Whether the sync host counts the path as a project file.
  bool IsManagedPath(const std::string& path) override;
  // Nothing while the process shuts down, nor the projects folder itself; a project file, or any
  // Office add-in request.
  bool ClaimRequest(CDesktopIntegrationRequest& request) override;
  // Asks the sync host for the item's status (answered through NotifyFileStatus).
  void RequestItemStatus(CDesktopIntegrationRequest& request) override;
  // The immediate answer from the request's own properties, icon state 0.
  void BuildFileInfoReply(CDesktopIntegrationRequest& request) override;
  // Synchronised commands (ids 30 to 38) go to the sync engine, whose answer opens a web view; every
  // other command to the menu handler on the global request queue.
  void ExecuteCommand(CDesktopIntegrationRequest& request) override;
  // Asks the sync host for the folder's statuses (answered through OnFolderStatus); false without a host.
  bool RequestFolderLoad(const std::string& folder) override;
  // 7 for moving or deleting a project folder (a delete also unsubscribes the project), else 6.
  void AnswerCopyHook(CDesktopIntegrationRequest& request) override;
  // Registers with the sync host and reads the overlay switch "di_overlays_on_sync".
  void OnStart() override;
  // Withdraws from the sync host; returns once no delivery from it runs any more.
  void OnStop() override;

  // IAmbisyncFolderHandler: one item's status; a folder's statuses.
  void NotifyFileStatus(const std::string& path, int32_t statusCode, const ItemStatusRecord& record) override;
  void OnFolderStatus(const SDIStatusList& list) override;
  // IAmbisyncFolderHandler: a lock result goes to the file's subscriber (an Office add-in session).
  void OnLockResult(const std::wstring& path, const std::wstring& operation, int result) override;
  // IRequestSyncInfoCallback: the sync engine's answer to a synchronised command, whose web view opens
  // on the global request queue.
  void OnSyncInfo(const CParameterList& parameters) override;

  // The icon location "file,index" for a menu entry (the brand module's file name with the brand flag
  // or index -1, else the agent executable's; empty when the brand's file name is not known).
  static std::wstring GetIconLocation(int iconIndex, bool brandIcon);

 private:
  // Chooses the menu and writes the file-information reply for the icon state.
  void BuildItemReply(CDesktopIntegrationRequest& request, int iconState);
  void WriteFileInfoReply(CDesktopIntegrationRequest& request, int iconState, const CDI_Menu& menu);
  static void WriteCopyHookReply(CDesktopIntegrationRequest& request, int result);
  static void WriteMenuItem(const CDI_MenuItem& item, CXmlWriter& writer);
  // The status code as an icon state: 0 to 4 pass, anything else is -1.
  static int IconStateOf(int32_t statusCode);
  // Withdraws from the sync host (once).
  void Withdraw();

  // Whether the handler shows overlay icons (read by OnStart; pipe workers read it at any time).
  std::atomic<bool> m_overlaysOn{true};
  std::atomic<bool> m_registered{false};
};
