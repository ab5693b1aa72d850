// The commands of the command table, one class per command word (StartupCommandTable.h lists the
// words). Each answers its roles with constants: RunsUI (interactive agent), RunsEngine (service role)
// and NeedsElevation (full administrator rights). A command whose work is not part of this build
// prints and logs under "!!!" that it is not available, and the program then ends with exit code 1
// instead of a silent success.
#pragma once

#include <string>

#include "app/StartupCommand.h"

class CClientConfiguration;

// True once a command of this process did not do its work: it is not available in this build, or it
// refused what it was given. The program then ends with exit code 1.
bool DidCommandFail();
// Prints and logs (under "!!!") the text, marks the process for the exit code (1 unless the command
// has one of its own; the first failure's code is kept) and answers false.
bool ReportCommandFailure(const std::wstring& text, int exitCode = 1);
// The exit code of the first failure reported.
int FailedCommandExitCode();
// ReportCommandFailure with the text that the command of the word is not available in this build.
bool ReportCommandNotAvailable(const std::wstring& word);

// The URI of a "uri" command line: the text after the word "uri", without one enclosing pair of double
// quotes. False when the URI holds a double quote: a quote inside it could close the URI's quoting and
// smuggle further arguments in, so such a URI is refused.
bool ExtractUri(const std::wstring& commandLine, std::wstring& uri);

// Binds the configuration to the stored configuration (the registry, migrating the older file once);
// false without client settings.
bool BindStoredConfiguration(CClientConfiguration& configuration);

// the default command (no word)
class CStartup_DefaultCommand : public CStartupCommand {
 public:
  bool RunsUI() override { return true; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return false; }
  bool Execute() override;
};

// "service"
class CStartup_ServiceMain : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return true; }
  bool NeedsElevation() override { return false; }
  bool Execute() override;
};

// "console"
class CStartup_Console : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return true; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "debugger": the console run without the need for elevation; shares the console's Execute.
class CStartup_Debugger : public CStartup_Console {
 public:
  bool NeedsElevation() override { return false; }
};

// "serviceAdd"
class CStartup_ServiceAdd : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "serviceRemove"
class CStartup_ServiceRemove : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "serviceStart"
class CStartup_ServiceStart : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "serviceStop"
class CStartup_ServiceStop : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "fixService"
class CStartup_FixServiceCommand : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "serviceUpdate"
class CStartup_ServiceUpdater : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// The percent-encoding of the uninstall survey address's values (the web API's, installed by the
// program at start-up); without one the survey is not opened.
typedef std::string (*SurveyValueEncoder)(const std::wstring& value);
void SetUninstallSurveyEncoder(SurveyValueEncoder encoder);

// "uninstall": asks whether the user plans to re-install (Yes keeps the configuration, the registry
// keys and the projects folder; No removes them); a computer the server disabled is removed at once.
class CStartup_InstallerUninstall : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
  // The uninstall's steps; each is tried whatever the previous ones did.
  void RunUninstall(bool removeAll);
};

// "stop"
class CStartup_InstallerStop : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return false; }
  bool Execute() override;
};

// "uninstallStart": the uninstall with a Cancel button (nothing is removed), then the installer's
// removal of the product.
class CStartup_InstallerUninstallStart : public CStartup_InstallerUninstall {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "installHelper"
class CStartup_InstallHelper : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "installPlugin"
class CStartup_InstallOfficePlugin : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "uninstallPlugin"
class CStartup_UninstallOfficePlugin : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "installService"
class CStartup_InstallService : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "uninstallService"
class CStartup_UninstallService : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "copyConfig"
class CStartup_CreateServiceConfiguration : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "delConfig"
class CStartup_RemoveServiceConfiguration : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return true; }
  bool Execute() override;
};

// "uri"
class CStartup_URI : public CStartupCommand {
 public:
  bool RunsUI() override { return true; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return false; }
  bool Execute() override;
};

// "help"
class CStartup_Help : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return false; }
  bool Execute() override;
};

// "export"
class CStartup_ExportStrings : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return false; }
  bool Execute() override;
};

// "crash"
class CStartup_CrashUploader : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return false; }
  bool Execute() override;
};

// "test"
class CStartup_TestCommand : public CStartupCommand {
 public:
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return false; }
  bool Execute() override;
};
