/*
 * Publishes a pipe name in the registry; a failed write goes to Check, not the caller.
 */
#include "PipeConfiguration.h"

#include "Core/Check.h"
#include "Core/RegistryKey.h"

void WriteDesktopIntegrationPipeName(const std::wstring& pipeName) {
  CRegistryKey reg(RegistryLocation(2, L"SOFTWARE\\Tarvo\\DI"));
  Check(reg.SetValue(pipeName, L"DI41"), "reg.SetValue( pipeName, CURRENT_KEY )", 29, "PipeConfiguration");
}
