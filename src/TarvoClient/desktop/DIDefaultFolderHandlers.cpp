// The folder handlers the desktop-integration engine creates at start: the sync engine's projects
// folder handler.
#include "desktop/DI_Ambisync_FolderHandler.h"
#include "desktop/DesktopIntegrationHandler.h"

std::vector<std::unique_ptr<IDIFolderHandler>> CreateDefaultFolderHandlers(CDesktopIntegrationHandler& engine) {
  std::vector<std::unique_ptr<IDIFolderHandler>> handlers;
  handlers.push_back(std::make_unique<CDI_Ambisync_FolderHandler>(engine));
  return handlers;
}
