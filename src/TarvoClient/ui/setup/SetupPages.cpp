// The page of each wizard state.
#include "ui/setup/SetupPages.h"

#include "ui/setup/AccountHandler.h"
#include "ui/setup/AccountPages.h"

std::unique_ptr<CTarvoDialog> CreateSetupPage(int state, CAccountHandler& handler) {
  switch (state) {
    case CAccountHandler::STATE_ACCOUNT: return std::make_unique<CTarvoAccountVerify>(&handler);
    case CAccountHandler::STATE_SELECT_TEAM: return std::make_unique<CSetupTeamChooser>(&handler, handler.GetTeams());
    default: return nullptr;
  }
}
