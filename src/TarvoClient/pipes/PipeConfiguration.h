// Where the shell extension finds the desktop-integration pipe: the REG_SZ value "DI41" of the current
// user's key "SOFTWARE\Tarvo\DI".
#pragma once

#include <string>

// Stores the pipe's name (the key is made when missing); a failure is reported as a failed check.
void WriteDesktopIntegrationPipeName(const std::wstring& pipeName);
