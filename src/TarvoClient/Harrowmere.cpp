// The program entry of Harrowmere, the one executable of every agent role. WinMain picks the command of
// the command line, prepares what every role needs (registry layer, brand, client settings, sockets, log
// file, crash reports, string table), elevates when the command needs full rights, runs the command and
// tears everything down again. main hands it the Windows-style command line without the program name.
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

#include "Core/Check.h"
#include "Core/CrashHandler.h"
#include "Core/LogFile.h"
#include "Core/FileTools.h"
#include "Core/PlatformSupport.h"
#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "account/TarvoWebApi.h"
#include "app/ApplicationMutex.h"
#include "app/Commands.h"
#include "app/AccountSetupRunner.h"
#include "app/DesktopInstallSteps.h"
#include "app/MessagePrompts.h"
#include "app/MyApp.h"
#include "app/StartupCommand.h"
#include "app/StartupCommandConsole.h"
#include "app/StartupCommandTable.h"
#include "config/BrandLoader.h"
#include "config/DesktopIntegrationServices.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "desktop/DIMenuHandler.h"
#include "desktop/OfficePluginInstall.h"
#include "desktop/ShellManager.h"
#include "protocol/ServerCtrl.h"
#include "ui/setup/AccountHandler.h"
#include "shlwapi.h"
#include "win_resource.h"
#include "windows.h"
#include "winsock2.h"

// The program's string table: string 2 names the brand plug-in beside the program, the agent's own.
TARVO_RESOURCE_TABLE(TARVO_RESOURCE_STRING(2, L"tarvo.brand"))

namespace {

// The account handler's runs, each with a handler of its own.
class CAccountHandlerRunner : public IAccountSetupRunner {
 public:
  bool RunSetup(CClientConfiguration& settings, CTarvoBackupConfiguration& backup,
                IAgentSetupReceiver* agent) override {
    return CAccountHandler(agent).RunSetup(settings, backup);
  }
  void RunOfficePluginSteps() override { CAccountHandler().RunOfficePluginSteps(); }
  void RunUpgradeSteps() override { CAccountHandler().RunUpgradeSteps(); }
};


constexpr LONG kLogFileLimit = 26214400;

}  // namespace

// 0 when the command did its work; 1 when it did not (it failed, is not available in this build, refused
// its arguments, or needs full rights that it could not get), after a message on the console. A command
// relaunched elevated ends with the exit code of its elevated instance, which did the work.
int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR commandLine, int cmdShow) {
  // Holds no mutex yet, only its event; the interactive commands take it.
  CStartupMutex startupMutex;

  // The user's locale for every category but the numbers: numbers are formatted the same everywhere
  // ("%.1f" is "1.5"), because stored files and peers read them back.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");

  const std::wstring line = commandLine ? commandLine : L"";
  CStartupCommandTable table;
  CStartupCommand* pCommand = table.Select(line);
  Assert(pCommand != nullptr, "pCommand != NULL", __LINE__, __FILE__);

  // The process objects that other code reaches through their globals; they end in the order of the
  // tear-down below, not in reverse order of making.
  auto platform = std::make_unique<PlatformSupport>();
  platform->SetImplementation(new CPlatformWindowsStd);

  auto brand = std::make_unique<CBrandLoader>();
  brand->SetServiceRole(pCommand->RunsEngine());
  brand->LoadBrand();

  auto settings = std::make_unique<TarvoClientSettings>(pCommand->RunsEngine());
  settings->Init();
  // The session tells the service of a full disk through the web API, which only the program reaches.
  ServerCtrl::SetDiskSpaceNotice(&TarvoWebApi::OutOfDiskSpace);
  // The context menu's web views get their login tickets the same way.
  DI_MenuHandler::SetWebApi({&TarvoWebApi::CreateOnetimeToken, &TarvoWebApi::GenerateLoginTicketFromSecret,
                             &TarvoWebApi::UrlEncode});
  // The uninstall's survey address carries the client id and user name percent-encoded.
  SetUninstallSurveyEncoder(&TarvoWebApi::UrlEncode);
  // The sync-engine host writes the projects folder's desktop.ini through the shell manager above it.
  SetProjectsFolderIniWriter(&WriteProjectsFolderDesktopIni);
  // The settings know whether the Office add-in is registered through the desktop integration above them.
  SetOfficePluginRegisteredQuery(&IsOfficePluginRegistered);

  WSADATA wsaData;
  WSAStartup(MAKEWORD(2, 2), &wsaData);

  LogFile logFile;
  const std::wstring configFolder = settings->GetConfigFolder();
  // A service role without a configured folder has none: its log and reports would otherwise land at
  // the root of the current drive.
  if (!configFolder.empty()) {
    logFile.SetFile(configFolder + L"\\TarvoClient.log", kLogFileLimit);
    CrashHandler::SetDumpFolder(configFolder.c_str());
  }
  if (settings->IsDebug()) CrashHandler::EnableFullDumps();

  // The interface and engine roles have a second instance upload the reports of an earlier crash.
  if (pCommand->RunsUI() || pCommand->RunsEngine()) StartCrashUploader();

  __StringTable stringTable;
  LoadBuiltInStrings();
  // The interactive agent on a display shows its message boxes to the user and runs the account setup
  // there; the other roles log the boxes, and nobody could answer a setup without a display.
  static CAccountHandlerRunner accountRunner;
  // The add-in run's installation goes to the elevated install helper.
  static CDesktopInstallSteps installSteps;
  if (InstallMessagePrompt(pCommand->RunsUI())) {
    SetAccountSetupRunner(&accountRunner);
    SetSetupInstallSteps(&installSteps);
  }

  const bool runsAgent = pCommand->RunsUI() || pCommand->RunsEngine();
  // The agent's folders, said once: otherwise every save of the run fails with a line of its own.
  if (runsAgent && !configFolder.empty()) {
    for (const std::wstring& folder : {configFolder, settings->GetDataFolder()}) {
      if (CanWriteInFolder(folder)) continue;
      const std::wstring text = L"The agent cannot write to the folder " + folder + L": " +
                                FormatSystemMessage(GetLastError(), true);
      PrintMessageLine(text);
      LogClient("!!!").Info(text);
      break;
    }
  }

  int exitCode = 0;
  bool runHere = true;
  // A damaged registry database leaves the configuration unread: an agent role would run on defaults,
  // with no account, so it does not start.
  bool damageReported = RegistryDamageSeen();
  if (damageReported) {
    ReportCommandFailure(L"The registry database is damaged: the agent's configuration cannot be read");
    if (runsAgent) runHere = false;
  }
  if (runHere && pCommand->NeedsElevation() && !IsElevated()) {
    if (CStartupCommandTable::ContainsWord(L"elevated", line)) {
      std::printf("Elevation failed, attempting command anyhow\n");
      LogClient("WIN").Info(L"Elevation failed, attempting command anyhow");
    } else {
      // The elevated instance does the work; this one only waits for it.
      DWORD elevatedExit = 0;
      if (!RelaunchElevated(line + L" elevated", elevatedExit))
        ReportCommandFailure(L"The command needs administrator rights, and the elevation was declined or failed");
      exitCode = static_cast<int>(elevatedExit);
      runHere = false;
    }
  }
  if (runHere && pCommand->Run(hInstance, hPrevInstance, line, cmdShow) != 0 && !DidCommandFail()) {
    // A failure the command showed only in its error report (a box that may show nothing) or not at all.
    ReportCommandFailure(L"The command failed");
  }
  if (!damageReported && RegistryDamageSeen())
    ReportCommandFailure(L"The registry database is damaged: the agent's configuration cannot be read");
  if (DidCommandFail() && exitCode == 0) exitCode = FailedCommandExitCode();

  CMyApp::Release();
  platform::SetPrompt(nullptr);
  SetAccountSetupRunner(nullptr);
  brand.reset();
  settings.reset();
  ShutdownPlatformSupport();
  platform.reset();
  PlatformSupport::m_pSingleton = nullptr;
  WSACleanup();
  // The string table, the log file, the command table and the start-up mutex end here, in that order.
  return exitCode;
}

int main() {
  // As the C run time's start-up does on Windows, WinMain gets the command line without the program
  // name. The layer's command line is rebuilt from argv with every argument that is not a plain word
  // quoted, so quoted arguments are never searched for command words, and with the program written
  // so that PathGetArgsW finds where it ends whatever its path.
  return WinMain(GetModuleHandleW(nullptr), nullptr, PathGetArgsW(GetCommandLineW()), SW_SHOWDEFAULT);
}
