#include "app/Commands.h"

#include <atomic>
#include <cstdio>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "app/AgentRun.h"
#include "app/ApplicationMutex.h"
#include "app/CrashUploader.h"
#include "app/StartupCommandConsole.h"
#include "app/StartupCommandTable.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "desktop/OfficePluginInstall.h"
#include "desktop/ShellManager.h"

namespace {

std::atomic<bool> s_failed{false};
std::atomic<int> s_failedExitCode{1};

}  // namespace

bool DidCommandFail() { return s_failed.load(); }
int FailedCommandExitCode() { return s_failedExitCode.load(); }

bool ReportCommandFailure(const std::wstring& text, int exitCode) {
  if (!s_failed.exchange(true)) s_failedExitCode.store(exitCode);
  PrintMessageLine(text);
  LogClient("!!!").Info(text);
  return false;
}

bool ReportCommandNotAvailable(const std::wstring& word) {
  std::wstring name = word.empty() ? std::wstring(L"The default command (interactive agent)")
                                   : L"The command \"" + word + L"\"";
  return ReportCommandFailure(name + L" is not available in this build");
}

bool ExtractUri(const std::wstring& commandLine, std::wstring& uri) {
  std::wstring text = TextAfterUriWord(commandLine);
  size_t last = text.find_last_not_of(L" \t");
  text.resize(last == std::wstring::npos ? 0 : last + 1);
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
  uri = text;
  return text.find(L'"') == std::wstring::npos;
}

bool BindStoredConfiguration(CClientConfiguration& configuration) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return false;
  configuration.Bind(settings->GetClientCfgPath(), false);
  return true;
}

namespace {

// The interactive agent, serialised with other start-ups of the product and configuration: false at
// once, doing nothing, when another start-up holds the start-up mutex. The start-up's line goes to the
// log under the channel.
bool StartInteractiveAgent(const char* channel, const std::wstring& logLine) {
  CBrandLoader* brand = Brand();
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CStartupMutex* startup = g_StartupMutex();
  if (startup && !startup->Acquire(brand ? brand->GetProductName(true) : std::wstring(),
                                   settings ? settings->GetConfigFolder() : std::wstring()))
    return false;
  RegisterUriProtocol();
  LogClient(channel).Info(logLine);
  return RunInteractiveAgent();
}

}  // namespace

// The uri reaches the application object through its command-line reading ("-uri" and its value); an
// agent that runs already gets it handed over.
bool CStartup_URI::Execute() {
  std::wstring uri;
  if (!ExtractUri(m_CommandLine, uri)) return ReportCommandFailure(L"URI refused: it holds a double quote");
  if (StartInteractiveAgent("CMD", m_CommandLine)) return true;
  return ReportCommandFailure(L"URI not handed over: another start-up of the agent is in progress");
}

bool CStartup_Help::Execute() {
  OpenCommandConsole(false);
  static const char* const kOptions[][2] = {
      {"serviceRemove", "removes agent from service manager [elevated]"},
      {"serviceStart", "start agent as service [elevated]"},
      {"serviceStop", "stop agent as service [elevated]"},
      {"delConfig", "delete service registry configuration"},
      {"stop", "[intstaller only] Stops agent"},
      {"uninstall", "[installer only] removes agent private files and registry"},
      {"uri [cmd]", "execute uri commmand"},
  };
  std::printf("command line options:\n");
  for (const auto& option : kOptions) std::printf("\t-%-17s -- %s\n", option[0], option[1]);
  WaitForEnter();
  return true;
}

bool CStartup_ExportStrings::Execute() {
  LogClient("!!!").Info(L"exporting strings");
  std::wstring path;
  if (ExportBuiltInStrings(L"english.strings", &path)) return true;
  return ReportCommandFailure(L"The texts could not be written to " + path);
}

// The interactive agent: its engines and its hidden main window (its user interface is not part of this
// build). Another instance of the same product and configuration in its start-up: this one ends at once,
// which is no failure (that instance starts the agent), as for an agent that runs already.
bool CStartup_DefaultCommand::Execute() {
  StartInteractiveAgent("!!!", L"starting old agent (default)");
  return true;
}

bool CStartup_ServiceMain::Execute() {
  RunServiceDispatcher();
  if (CheckLastError(L"running service", false)) return true;
  return ReportCommandFailure(L"The service role runs only when the service manager starts it");
}

// "debugger" shares this Execute and differs only in needing no elevation.
bool CStartup_Console::Execute() {
  RunServiceConsole();
  return true;
}

// The add-in's registration; once it succeeded, the x64 build's version is recorded, so that a failed
// registration is queued again by the next install check. The process ends with -1 on failure.
bool CStartup_InstallOfficePlugin::Execute() {
  std::wstring failure;
  if (!InstallOfficePlugin(failure)) return ReportCommandFailure(failure, -1);
  CClientConfiguration configuration;
  if (BindStoredConfiguration(configuration)) {
    configuration.SetOfficePluginVersion(GetFileVersionString(OfficeAddinFile(true)));
    if (!configuration.Save(L"")) LogClient("XXX").Info(L"The add-in's version could not be recorded");
  }
  return true;
}

bool CStartup_UninstallOfficePlugin::Execute() { return UninstallOfficePlugin(); }

// The agent's window gets the end of the session, which ends the agent.
bool CStartup_TestCommand::Execute() {
  HWND window = FindWindowW(nullptr, L"Tarvo Desktop Agent");
  if (window && PostMessageW(window, WM_ENDSESSION, TRUE, 0)) return true;
  MessageBoxW(nullptr, L"cannot find window", ShownProductName(true).c_str(), MB_OK);
  return false;
}

// The crash-report upload of the second instance: the package is built and sent, and the instance ends
// once the worker is done.
bool CStartup_CrashUploader::Execute() {
  CCrashUploader& uploader = g_CrashUploader();
  uploader.BuildPackage();
  uploader.WaitForCompletion();
  return true;
}
