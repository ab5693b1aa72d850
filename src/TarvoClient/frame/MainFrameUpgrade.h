// The agent's upgrade from the main frame: a check that finds an update queues the download of the
// installer (step 1, on the global request queue's worker); once the installer is in the agent's "MSI"
// folder the frame offers it (message 1231, CUpdateDialog), and an accepted offer queues the install
// (step 2), which hands the installer's command to the installer runner and asks the agent to exit.
// Whatever goes wrong (no https address, a failed, short or mismatching download, no installer at
// install time) opens the download address in the browser and ends the agent instead; a file that did
// not arrive whole is never run.
//
//   SetInstallerRunner(&runner);   // the program's; nothing is run without one
//   frame.CheckForUpdate(&required);
#pragma once

#include <string>
#include <vector>

#include "frame/UpdateCheck.h"
#include "windows.h"

class CTarvoScoreboard;

// How an installer is started: as the command the agent runs when it has exited (chained), or now,
// hidden, with the shell's "open". The arguments reach the program one by one, as given.
struct CInstallerCommand {
  bool chained = true;
  bool elevated = false;
  std::wstring program;
  std::vector<std::wstring> arguments;
};

class IInstallerRunner {
 public:
  virtual ~IInstallerRunner() = default;
  virtual void Run(const CInstallerCommand& command) = 0;
};

// The process's runner (borrowed; null: none, and an install is only logged).
void SetInstallerRunner(IInstallerRunner* runner);

// What an upgrade step works with, copied into its request: the frame's window (1231 is posted to it),
// the client's scoreboard, whether this process runs the service engine, and the update found.
struct CUpgradeContext {
  HWND frame = nullptr;
  CTarvoScoreboard* scoreboard = nullptr;
  bool isService = false;
  CUpdateInformation info;
};

// The agent's installer folder: "MSI" in the configuration folder; empty without settings.
std::wstring InstallerFolder();
// Where the update's installer goes: the folder, then the version, "-" and the last part of the
// download address after its last "/", with every character but A-Z, a-z, 0-9, ".", "_" and "-"
// made "_".
std::wstring InstallerPathFor(const CUpdateInformation& info);
// Step 1: downloads the installer unless it is there, then posts 1231.
void ExecuteUpgradeStep1(const CUpgradeContext& context);
// Step 2: starts the downloaded installer (checked again first) and asks the agent to exit.
void ExecuteUpgradeStep2(const CUpgradeContext& context);
// The pause after asking the browser or the service (1,000 ms); tests shorten it.
void SetUpgradePauseForTests(DWORD milliseconds);
