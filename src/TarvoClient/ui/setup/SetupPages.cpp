// The page of each wizard state.
#include "ui/setup/SetupPages.h"

#include "ui/setup/AccountHandler.h"
#include "ui/setup/AccountPages.h"
#include "ui/setup/OptionsPage.h"
#include "ui/setup/TwoFactorPages.h"
#include "ui/setup/WebPages.h"

// Maps a wizard state to a newly made page that the caller owns. Each page gets the handler as its
// controller, and the team, announcement and two-factor pages also get data the handler must
// already hold when they are made. The two announcement states share one class and differ in its
// last argument. A state without a page gives null, so callers must test the result.
std::unique_ptr<CTarvoDialog> CreateSetupPage(int state, CAccountHandler& handler) {
  switch (state) {
    case CAccountHandler::STATE_ACCOUNT: return std::make_unique<CTarvoAccountVerify>(&handler);
    case CAccountHandler::STATE_SELECT_TEAM: return std::make_unique<CSetupTeamChooser>(&handler, handler.GetTeams());
    case CAccountHandler::STATE_EULA: return std::make_unique<CSetupLicenseStep>(&handler);
    case CAccountHandler::STATE_ANNOUNCEMENT:
      return std::make_unique<CSetupAnnouncement>(&handler, handler.GetAnnouncement(), 1);
    case CAccountHandler::STATE_UPDATE_ANNOUNCEMENT:
      return std::make_unique<CSetupAnnouncement>(&handler, handler.GetAnnouncement(), 0);
    case CAccountHandler::STATE_OPTIONS: return std::make_unique<CBrisknoteSetupDialog3>(&handler);
    case CAccountHandler::STATE_2FA: return std::make_unique<CSetup2FactorAuthentication>(&handler, handler.GetChallenge());
    case CAccountHandler::STATE_WHATS_NEW: return std::make_unique<CSetupWhatsNew>(&handler);
    default: return nullptr;
  }
}
