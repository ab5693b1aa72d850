// Questions to the Service Control Manager about a service by name (installed, enabled, running), start
// and stop requests that do not wait for the service to change state, the search for related services,
// and the extra configuration of a service just created. Stateless; any thread.
#pragma once

#include <string>

#include "windows.h"

// Each fact stays false unless established; failing calls are logged under "SRV"; ends with last error 0.
void QueryServiceState(const std::wstring& name, bool& installed, bool& enabled, bool& running);
bool IsServiceInstalled(const std::wstring& name);
bool IsServiceEnabled(const std::wstring& name);
bool IsServiceRunning(const std::wstring& name);
// True when already running or the start request was accepted.
bool StartNamedService(const std::wstring& name);
// True when the service could be opened and took the stop control (a stopped service does not).
bool StopNamedService(const std::wstring& name);
// True when a SERVICE_WIN32 service other than ownName has a name containing searchText (ASCII case ignored).
bool FindRelatedServices(const std::wstring& searchText, const std::wstring& ownName);
bool SetServiceDescription(SC_HANDLE service, const std::wstring& description);
// Before Windows 6.0 nothing is done and true is returned.
bool SetServiceFailureActions(SC_HANDLE service, DWORD resetPeriodSeconds, DWORD count, SC_ACTION* actions);
bool SetServiceRequiredPrivileges(SC_HANDLE service, wchar_t* privileges);
