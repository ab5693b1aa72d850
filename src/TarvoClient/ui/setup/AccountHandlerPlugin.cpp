// The short runs of the account handler beside the setup wizard: the update announcement after an
// upgrade, and the Office add-in offer with the completion of the installation.
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/FeatureManager.h"
#include "config/TarvoClientSettings.h"
#include "ui/setup/AccountHandler.h"
#include "ui/setup/SetupInstallSteps.h"

namespace {

// Borrowed, not owned: whoever sets it must keep the object alive or set null again. Null means
// there are no install steps, and the code below tests for that.
ISetupInstallSteps* g_installSteps = nullptr;

bool Feature(wchar_t letter) {
  CFeatureManager* features = g_FeatureManager();
  // Without a feature manager the static check is asked about an empty feature text, so callers
  // get an answer and need no null test of their own.
  return features ? features->IsEnabled(letter) : CFeatureManager::IsEnabledIn(std::wstring(), letter);
}

void CommitClientSettings() {
  if (CClientConfiguration* client = g_ClientSettings()) client->Commit();
}

}  // namespace

void SetSetupInstallSteps(ISetupInstallSteps* steps) { g_installSteps = steps; }
ISetupInstallSteps* GetSetupInstallSteps() { return g_installSteps; }

ISetupInstallSteps* CAccountHandler::InstallSteps() { return GetSetupInstallSteps(); }
int CAccountHandler::OfficeVersionCode() { return GetOfficeVersionCode(); }

// ---- the update announcement

void CAccountHandler::RunUpgradeSteps() {
  m_finished = FALSE;
  SetState(STATE_UPDATE_START);
  while (m_State != STATE_CANCELLED) {
    SetState(ExecuteUpgradeState(m_State));
    if (m_State == STATE_FINISHED) m_finished = TRUE;
    if (m_finished) break;
  }
}

int CAccountHandler::ExecuteUpgradeState(int state) {
  LogClient(L"XXX").Info(L"Run Upgrade State: " + std::to_wstring(state));
  switch (state) {
    case STATE_UPDATE_START: return STATE_UPDATE_ANNOUNCEMENT;
    case STATE_UPDATE_ANNOUNCEMENT: {
      int next = STATE_UPDATE_DONE;
      TarvoClientSettings* settings = TarvoClientSettings::Instance();
      m_announcement.clear();
      if (settings && settings->TakeAnnouncement(m_announcement))
        next = RunPage(STATE_UPDATE_ANNOUNCEMENT, STATE_UPDATE_DONE, STATE_ACCOUNT, &m_finished);
      // Ends the loop in RunUpgradeSteps whatever the page returned, so m_State stays at that
      // value and a Back to STATE_ACCOUNT is not executed.
      m_finished = TRUE;  // one page at most
      return next;
    }
    default: return STATE_FINISHED;
  }
}

// ---- the Office add-in

void CAccountHandler::RunOfficePluginSteps() {
  CClientConfiguration* client = g_ClientSettings();
  // Starts from the stored choice; the offer state may still change it before CompleteInstallation
  // reads it.
  SetValue(L"enable_plugin", client && client->GetBool(L"office_plugin_enabled") ? L"true" : L"false");
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  bool previous = settings ? settings->SetSetupActive(false) : false;
  m_finished = FALSE;
  m_State = 0;
  SetState(STATE_PLUGIN_START);
  while (m_State != STATE_CANCELLED) {
    SetState(ExecuteOfficePluginState(m_State));
    if (m_State == STATE_FINISHED) m_finished = TRUE;
    if (m_finished) break;
  }
  if (settings) settings->SetSetupActive(previous);
}

// Decides whether to offer the add-in, then runs the installation. The known states share the
// commit at the end, so a choice recorded in one is saved before the next begins; the default case
// returns without it.
int CAccountHandler::ExecuteOfficePluginState(int state) {
  LogClient(L"XXX").Info(L"Run Upgrade State: " + std::to_wstring(state));
  CClientConfiguration* client = g_ClientSettings();
  int next;
  switch (state) {
    case STATE_PLUGIN_START: next = STATE_PLUGIN_OFFER; break;
    case STATE_PLUGIN_OFFER: {
      ISetupInstallSteps* steps = InstallSteps();
      // An add-in that is already registered counts as chosen. This is recorded before the test
      // for a stored value, so that test sees the updated settings.
      if (steps && steps->IsOfficePluginRegistered()) {
        if (client) client->SetOfficePluginEnabled(true);
        SetValue(L"enable_plugin", L"true");
      }
      bool sync = Feature(L'2'), lock = Feature(L'L');
      if (client && client->HasValue(L"office_plugin_enabled")) {
        next = STATE_PLUGIN_INSTALL;
      } else if (sync && lock) {
        int office = OfficeVersionCode();
        // Codes 4 to 7 may go on to the offer; 3 or 8, for example, skips the page and goes
        // straight to the remaining installation.
        if (office < 4 || office > 7) {
          next = STATE_PLUGIN_INSTALL;
        } else if (IsLekBrand()) {
          // This brand is not asked: the add-in counts as accepted and the page is skipped.
          SetValue(L"enable_plugin", L"true");
          next = STATE_PLUGIN_INSTALL;
        } else {
          // Only Next leads to the installation. Cancel ends the loop and Back gives
          // STATE_ACCOUNT, which the default case turns into finished, so in both cases
          // CompleteInstallation does not run.
          next = RunPage(STATE_WHATS_NEW, STATE_PLUGIN_INSTALL, STATE_ACCOUNT, &m_finished);
        }
      } else {
        LogClient(L"INS").Info(L"skipping plugin install: syncEnabled=" + BoolToWString(sync) +
                               L" syncLockEnabled=" + BoolToWString(lock));
        if (client) client->SetOfficePluginEnabled(false);
        next = STATE_PLUGIN_INSTALL;
      }
      break;
    }
    case STATE_PLUGIN_INSTALL:
      CompleteInstallation();
      next = STATE_FINISHED;
      break;
    default: return STATE_FINISHED;
  }
  CommitClientSettings();
  return next;
}

// Collects all commands first and runs them in one go, so that the warning and the elevated run
// come once for the whole set.
void CAccountHandler::CompleteInstallation() {
  bool sync = Feature(L'2'), lock = Feature(L'L'), backup = Feature(L'B');
  bool plugin = GetValue(L"enable_plugin") == L"true";
  LogClient log(L"INS");
  log.Info(L"Completing Installation");
  log.Info(L"installing plugin?" + BoolToWString(plugin));
  log.Info(L"syncEnabled: " + BoolToWString(sync));
  log.Info(L"syncLockEnabled: " + BoolToWString(lock));
  log.Info(L"enablePlugin: " + BoolToWString(plugin));

  std::vector<SetupInstallCommand> commands;
  size_t shellCommands = 0;
  if (ISetupInstallSteps* steps = InstallSteps()) {
    steps->PrepareShellExtensionInstall(commands, false);
    // Counted before the other steps add theirs, because only shell extension commands call for
    // the restart tool. With 2 of them and 1 for the shadow copy service it runs; with 0 and 1 it
    // does not.
    shellCommands = commands.size();
    if (backup) steps->QueueShadowCopyServiceInstall(commands);
    if (sync && lock && plugin) steps->QueueOfficePluginInstall(commands, false);
    // With nothing queued the user sees neither the warning nor an elevated run.
    if (!commands.empty()) {
      steps->ShowShellIntegrationWarning();
      steps->Execute(commands);
      if (shellCommands > 0) steps->RunShellRestartTool();
    }
  }
  if (commands.empty()) log.Info(L"nothing additional to install");
  if (CClientConfiguration* client = g_ClientSettings()) client->SetOfficePluginEnabled(lock && plugin);
}
