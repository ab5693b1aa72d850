// The folder handlers of the desktop integration. The engine does not know what a path means: it hands
// every shell or Office request to the first folder handler that claims it, and the handler answers it
// (icon state and context menu, menu commands, copy hooks) and turns the statuses the sync engine
// reports into answers for the engine's status cache.
//
// A handler is entered from several threads at once (the pipe workers, the engine's cache thread, the
// global request queue and the sync host's callback threads); every operation works on a request the
// calling thread owns.
#pragma once

#include <string>

class CDesktopIntegrationHandler;
class CDesktopIntegrationRequest;

class IDIFolderHandler {
 public:
  virtual ~IDIFolderHandler() = default;
  // The handler's name ("Ambisync" for the sync engine's projects folder).
  virtual std::wstring GetName() = 0;
  // Whether the handler is responsible for the path (UTF-8).
  virtual bool IsManagedPath(const std::string& path) = 0;
  // Accepting, the handler records itself as the request's handler and returns true.
  virtual bool ClaimRequest(CDesktopIntegrationRequest& request) = 0;
  // Asks for the item's real status; the answer comes later (OnStatusReply of the engine).
  virtual void RequestItemStatus(CDesktopIntegrationRequest& request) = 0;
  // Writes the immediate file-information reply into the request.
  virtual void BuildFileInfoReply(CDesktopIntegrationRequest& request) = 0;
  // Carries out the request's menu command.
  virtual void ExecuteCommand(CDesktopIntegrationRequest& request) = 0;
  // Asks for the statuses of the folder's items (UTF-8); the answer comes later (OnFolderLoaded of the
  // engine). False when the handler refuses.
  virtual bool RequestFolderLoad(const std::string& folder) = 0;
  // Writes the copy-hook reply (6 go ahead, 7 refuse) for request types 4 to 7.
  virtual void AnswerCopyHook(CDesktopIntegrationRequest& request) = 0;
  // Called by the engine's start after the handler joined its list, and at its shutdown.
  virtual void OnStart() = 0;
  virtual void OnStop() = 0;
};

// The abstract base of the folder handlers: the owning engine and the overlay switch.
class CDesktopIntegrationFolderHandler : public IDIFolderHandler {
 public:
  explicit CDesktopIntegrationFolderHandler(CDesktopIntegrationHandler& engine) : m_engine(engine) {}
  CDesktopIntegrationFolderHandler(const CDesktopIntegrationFolderHandler&) = delete;
  CDesktopIntegrationFolderHandler& operator=(const CDesktopIntegrationFolderHandler&) = delete;

 protected:
  // The owning engine (it outlives its handlers), used above all through IDIRequestStatusNotification.
  CDesktopIntegrationHandler& m_engine;
  // Whether the handler shows overlay icons at all.
  bool m_overlays = true;
};
