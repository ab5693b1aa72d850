// The setup wizard's pages by state: the page the account handler runs for a wizard state.
#pragma once

#include <memory>

#include "ui/TarvoDialog.h"

class CAccountHandler;

// The page of the wizard state (its controller is the handler); null for a state without a page.
std::unique_ptr<CTarvoDialog> CreateSetupPage(int state, CAccountHandler& handler);
