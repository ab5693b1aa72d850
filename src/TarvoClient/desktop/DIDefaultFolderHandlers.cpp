// The folder handlers the desktop-integration engine creates at start. The sync engine's projects
// folder handler is made here once it exists; until then the engine starts without handlers and
// answers every request with the bare reply.
#include "desktop/DesktopIntegrationHandler.h"

std::vector<std::unique_ptr<IDIFolderHandler>> CreateDefaultFolderHandlers(CDesktopIntegrationHandler&) {
  return {};
}
