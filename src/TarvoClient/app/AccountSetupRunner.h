// The account set-up wizard and its follow-up runs (the update announcement, the Office add-in offer),
// which belong to the user interface above the start-up: the program installs the runner, and the
// start-up and the main window reach the wizard through it. Without one (a process with no display a
// person sees) nothing runs.
//
//   SetAccountSetupRunner(&runner);   // borrowed until replaced
#pragma once

class CClientConfiguration;
class CTarvoBackupConfiguration;
class IAgentSetupReceiver;

class IAccountSetupRunner {
 public:
  virtual ~IAccountSetupRunner() = default;
  // The wizard from the account page; false when the user cancelled it. The agent (null: none) receives
  // the new identity.
  virtual bool RunSetup(CClientConfiguration& settings, CTarvoBackupConfiguration& backup,
                        IAgentSetupReceiver* agent) = 0;
  virtual void RunOfficePluginSteps() = 0;
  // Once the agent is online after an upgrade (not while a setup runs).
  virtual void RunUpgradeSteps() = 0;
};

void SetAccountSetupRunner(IAccountSetupRunner* runner);
IAccountSetupRunner* AccountSetupRunner();
