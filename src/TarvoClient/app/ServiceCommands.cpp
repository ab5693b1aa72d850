// The commands that install, start, stop, repair and remove the agent's Windows service, and move the
// agent's configuration between the user's key (read by the interactive agent) and the machine's key
// (read by the service).
#include <initializer_list>

#include "Core/RegistryKey.h"
#include "Core/ServiceControl.h"
#include "app/Commands.h"
#include "app/StartupCommandConsole.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/TarvoClientSettings.h"
#include "winsvc.h"

namespace {

// Room for the agent's own path in the service's command line.
constexpr DWORD kMaxProgramPath = 1024;
// The pause around each section of the install and uninstall sequences, so the console stays readable
// and a stop just sent has time to take effect.
constexpr DWORD kSectionPauseMs = 1000;

// The agent's configuration key under the root (2 the current user, 3 the local machine).
RegistryLocation AgentKey(int32_t root) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  RegistryLocation location = settings ? settings->GetAgentLocation() : RegistryLocation();
  location.root = root;
  location.view64 = false;
  return location;
}

void SetServiceModeFlag(bool installedAsService) {
  if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) settings->SetServiceMode(installedAsService);
}

struct SequenceStep {
  CStartupCommand& command;
  const wchar_t* title;
  const wchar_t* failure;
};

// The install and uninstall sequences: each step under its section header, with a pause around each
// header. The first failed step ends the sequence, and its report is shown again by the parent with the
// box forced; the console then waits for Enter. Only a whole sequence records the service mode. Either
// way the interactive agent is started again, to take up the mode now in force. True when every step
// succeeded.
bool RunServiceSequence(CStartupCommand& parent, const wchar_t* banner, std::initializer_list<SequenceStep> steps,
                        bool serviceMode) {
  OpenCommandConsole(false);
  PrintBanner(banner);
  bool done = true;
  bool first = true;
  for (const SequenceStep& step : steps) {
    if (!first) Sleep(kSectionPauseMs);
    first = false;
    PrintSection(step.title);
    Sleep(kSectionPauseMs);
    if (!step.command.RunAsChildOf(&parent)) {
      parent.ReportFailedStep(step.command, step.failure);
      done = false;
      break;
    }
  }
  if (done)
    SetServiceModeFlag(serviceMode);
  else
    WaitForEnter();
  RestartAgent();
  return done;
}

}  // namespace

bool CStartup_ServiceAdd::Execute() {
  const std::wstring name = GetAgentServiceName(false);
  PrintLine(L"AddService: " + GetAgentServiceName(true));
  PrintLine(L"Checking if service is already installed....");
  if (IsServiceInstalled(name)) {
    PrintLine(L"service already exists (OK): " + name);
    return true;
  }
  PrintLine(L"Opening SC Manager");
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (!manager) return CheckLastError(L"opening service control manager", false) && false;
  const std::wstring program = L"\"" + OwnExecutable(kMaxProgramPath) + L"\" -service";
  PrintLine(L"Creating Service: " + name + L": " + program);
  SC_HANDLE service = CreateServiceW(manager, name.c_str(), GetAgentServiceName(true).c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     program.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!service) {
    CheckLastError(L"installing service", false);
    CloseServiceHandle(manager);
    return false;
  }
  PrintLine(L"Configuring Service Description");
  const wchar_t* description = Brand() ? Brand()->GetString(stringSystemServiceDescription) : nullptr;
  if (!SetServiceDescription(service, description ? description : L""))
    CheckLastError(L"setting service description", false);
  PrintLine(L"Configuring Service Priveleges");
  wchar_t privileges[] = L"SeRestorePrivilege\0SeBackupPrivilege\0SeChangeNotifyPrivilege\0";
  if (!SetServiceRequiredPrivileges(service, privileges)) CheckLastError(L"setting service privileges", false);
  PrintLine(L"Configuring Service Failure Actions");
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 100000}, {SC_ACTION_RESTART, 1000000}};
  if (!SetServiceFailureActions(service, 900, 3, actions)) CheckLastError(L"setting failure action", false);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  PrintLine(name + L" installation completed");
  return true;
}

bool CStartup_ServiceRemove::Execute() {
  const std::wstring name = GetAgentServiceName(false);
  PrintLine(L"RemoveService: " + GetAgentServiceName(true));
  PrintLine(L"Opening Service Manager");
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (!manager) return CheckLastError(L"opening service control manager", false) && false;
  PrintLine(L"Opening Service " + name);
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), DELETE);
  if (!service) {
    CheckLastError(L"opening service", false);
    CloseServiceHandle(manager);
    return false;
  }
  PrintLine(L"Deleting Service: " + name);
  const bool deleted = DeleteService(service) != FALSE;
  // The report reads the failure's code before the handles are closed.
  if (!deleted) CheckLastError(L"deleting service", false);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (deleted) PrintLine(name + L" removed OK");
  return deleted;
}

bool CStartup_ServiceStart::Execute() {
  const std::wstring name = GetAgentServiceName(false);
  PrintLine(L"executing service start: " + GetAgentServiceName(true));
  if (!StartNamedService(name)) {
    CheckLastError(L"starting service", false);
    return ReportCommandFailure(L"The service " + name + L" was not started");
  }
  PrintLine(L"started: " + name + L" OK");
  return true;
}

bool CStartup_ServiceStop::Execute() {
  const std::wstring name = GetAgentServiceName(false);
  PrintLine(L"executing service stop: " + GetAgentServiceName(true));
  // A service that does not run has nothing to stop: a failure of the command itself, but no failure of
  // a sequence that stops the service first (it may be stopped, or not even installed).
  if (!IsServiceRunning(name)) {
    if (HasParent()) {
      PrintLine(L"not running (OK): " + name);
      return true;
    }
    return ReportCommandFailure(L"The service " + name + L" is not running");
  }
  if (!StopNamedService(name)) {
    CheckLastError(L"stopping service", false);
    return ReportCommandFailure(L"The service " + name + L" was not stopped");
  }
  PrintLine(L"stop: " + name + L" OK");
  return true;
}

bool CStartup_FixServiceCommand::Execute() {
  const std::wstring name = GetAgentServiceName(false);
  const bool running = IsServiceInstalled(name) && IsServiceEnabled(name) && StartNamedService(name);
  SetServiceModeFlag(running);
  return running;
}

bool CStartup_CreateServiceConfiguration::Execute() {
  PrintLine(L"Creating Service Configuration");
  {
    CRegistryKey user(AgentKey(2));
    CRegistryKey machine(AgentKey(3));
    user.CopyTo(machine);
  }
  return CheckLastError(L"creating service configuration", false);
}

bool CStartup_RemoveServiceConfiguration::Execute() {
  PrintLine(L"Removing Service Configuration");
  CRegistryKey user(AgentKey(2));
  CRegistryKey machine(AgentKey(3));
  machine.CopyTo(user);
  if (!CheckLastError(L"copying service config", false)) return false;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // A developer's machine keeps the service's configuration for the next run of the service.
  if (!(settings && settings->IsDeveloperDebug())) machine.EraseAll();
  return CheckLastError(L"deleting service configuration", false);
}

bool CStartup_InstallService::Execute() {
  CStartup_CreateServiceConfiguration copyConfig;
  CStartup_ServiceAdd add;
  CStartup_ServiceStart start;
  return RunServiceSequence(*this, L"Install Agent As Service",
                            {{copyConfig, L"Create Configuration", L"Updating Configuration."},
                             {add, L"Install Service", L"Installing system service."},
                             {start, L"Start Service", L"Starting system service."}},
                            true);
}

bool CStartup_UninstallService::Execute() {
  CStartup_ServiceStop stop;
  CStartup_ServiceRemove remove;
  CStartup_RemoveServiceConfiguration delConfig;
  return RunServiceSequence(*this, L"Uninstall Service, Revert to Unified Agent",
                            {{stop, L"Service Stop", L"Stopping the service."},
                             {remove, L"Remove Service", L"Removing the service."},
                             {delConfig, L"Delete Service Configuration", L"Removing service configuration."}},
                            false);
}
