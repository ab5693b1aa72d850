// The page of each wizard state.
#include "ui/setup/SetupPages.h"

#include "ui/setup/AccountHandler.h"

std::unique_ptr<CTarvoDialog> CreateSetupPage(int, CAccountHandler&) { return nullptr; }
