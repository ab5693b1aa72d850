/*
 * Runs the setup handler's add-in and upgrade steps with scripted pages and recorded install
 * steps, then checks which pages appeared, what was executed and what stayed stored. The fixture
 * registers a feature manager and the client settings, and each Run writes the feature switches
 * there before a fresh handler walks its states. A lambda answers the pages, while m_steps
 * supplies the commands and keeps the order of the calls. The client settings and m_steps outlive
 * a single Run, so a test that runs twice starts from what the first run left unless it clears it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SetupTestSupport.h"
#include "config/FeatureManager.h"

namespace {

using tarvo::test::ScriptedHandler;
using tarvo::test::SetupTest;

// Install steps that record what they are asked and queue one command each where told to.
class RecordingSteps : public ISetupInstallSteps {
 public:
  bool registered = false;
  // All true by default, so a command absent from the executed list was left out by the handler,
  // not by this recorder.
  bool shellNeeded = true, shadowNeeded = true, pluginNeeded = true;
  // The queueing methods add no entry here; a queued command shows up only in the text Execute
  // builds.
  std::vector<std::string> calls;
  bool IsOfficePluginRegistered() override { return registered; }
  void PrepareShellExtensionInstall(std::vector<SetupInstallCommand>& commands, bool) override {
    if (shellNeeded) commands.push_back({L"shell", L"", true, true});
  }
  void QueueShadowCopyServiceInstall(std::vector<SetupInstallCommand>& commands) override {
    if (shadowNeeded) commands.push_back({L"shadow", L"", true, true});
  }
  void QueueOfficePluginInstall(std::vector<SetupInstallCommand>& commands, bool) override {
    if (pluginNeeded) commands.push_back({L"plugin", L"", true, true});
  }
  void ShowShellIntegrationWarning() override { calls.push_back("warning"); }
  void Execute(const std::vector<SetupInstallCommand>& commands) override {
    std::string list = "execute";
    // Commands shell and shadow give "execute shell shadow"; copying character by character is
    // enough for these ASCII names.
    for (const SetupInstallCommand& c : commands) list += " " + std::string(c.program.begin(), c.program.end());
    calls.push_back(list);
  }
  bool RunShellRestartTool() override {
    calls.push_back("restart");
    return true;
  }
};

class PluginStepsTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    SetFeatureManager(&m_features);
    SetServiceSettings(m_client.get());
  }
  void TearDown() override {
    // Both pointers are cleared before the base class tears down, so neither stays registered once
    // its object is gone.
    SetServiceSettings(nullptr);
    SetFeatureManager(nullptr);
    SetupTest::TearDown();
  }
  // One add-in run with the feature switches; the pages it showed.
  std::vector<int> Run(const std::wstring& features, int office = 0, int pageAnswer = 51, const wchar_t* choice = L"true") {
    m_client->SetString(L"feature_cache", features);
    ScriptedHandler handler;
    handler.steps = &m_steps;
    handler.office = office;
    handler.page = [&](ScriptedHandler& h, int, int, int, BOOL*) {
      // The choice is stored whatever pageAnswer is, so a cancelled page leaves enable_plugin set
      // in the handler too.
      h.SetValue(L"enable_plugin", choice);
      return pageAnswer;
    };
    handler.RunOfficePluginSteps();
    return handler.shown;
  }
  // Three answers, because a missing key and a stored false differ: only a missing one lets the
  // offer appear.
  std::string Key() { return m_client->HasValue(L"office_plugin_enabled") ? (m_client->GetBool(L"office_plugin_enabled") ? "true" : "false") : "missing"; }
  CFeatureManager m_features{nullptr};
  RecordingSteps m_steps;
};

TEST_F(PluginStepsTest, SyncWithoutLockingSkipsTheAddInAndStillInstallsTheShellExtension) {
  // Starting from true lets the last check tell a restored value from one merely reset to false.
  m_settings->SetSetupActive(true);
  EXPECT_TRUE(Run(L"21L0B1").empty());
  EXPECT_TRUE(Logged("skipping plugin install: syncEnabled=true syncLockEnabled=false"));
  EXPECT_EQ(Key(), "false");
  EXPECT_EQ(m_steps.calls, (std::vector<std::string>{"warning", "execute shell shadow", "restart"}));
  for (const char* line : {"Run Upgrade State: 49", "Run Upgrade State: 50", "Run Upgrade State: 51",
                           "Completing Installation", "syncEnabled: true", "syncLockEnabled: false", "enablePlugin: false"})
    EXPECT_TRUE(Logged(line)) << line;
  EXPECT_TRUE(m_settings->IsSetupActive()) << "the previous value comes back";
}

TEST_F(PluginStepsTest, AnEmptyListInstallsNothingAndTheShellIsRestartedOnlyForItsOwnCommands) {
  m_steps.shellNeeded = m_steps.shadowNeeded = m_steps.pluginNeeded = false;
  Run(L"20B1");
  EXPECT_TRUE(Logged("nothing additional to install"));
  EXPECT_TRUE(m_steps.calls.empty()) << "no warning, no run";

  m_steps.shadowNeeded = true;
  Run(L"20B1");
  // No "restart" entry follows, since shell was not among the commands.
  EXPECT_EQ(m_steps.calls, (std::vector<std::string>{"warning", "execute shadow"}));
}

TEST_F(PluginStepsTest, TheOfferIsShownOnceWhileTheKeyIsMissingAndItsChoiceIsStored) {
  // Office 2013-like code 5, sync and locking on: the what's-new page; its choice queues the add-in.
  EXPECT_EQ(Run(L"21L1B0", 5), (std::vector<int>{50}));
  EXPECT_EQ(Key(), "true");
  EXPECT_EQ(m_steps.calls, (std::vector<std::string>{"warning", "execute shell plugin", "restart"}));
  // The key is there now: no page again, the installation is only checked.
  m_steps.calls.clear();
  // The new handler knows nothing of the first run; the key kept in m_client is what holds the
  // page back.
  EXPECT_TRUE(Run(L"21L1B0", 5).empty());
  EXPECT_EQ(m_steps.calls, (std::vector<std::string>{"warning", "execute shell plugin", "restart"}));
}

TEST_F(PluginStepsTest, CancellingOrGoingBackFromTheOfferInstallsNothing) {
  for (int answer : {-1, 0}) {
    SCOPED_TRACE(answer);
    m_client->Remove(L"office_plugin_enabled");
    m_steps.calls.clear();
    EXPECT_EQ(Run(L"21L1", 6, answer), (std::vector<int>{50}));
    EXPECT_TRUE(m_steps.calls.empty());
    // The page did set its choice to true, so this shows that answers -1 and 0 keep it from
    // reaching the client settings.
    EXPECT_EQ(Key(), "missing") << "the offer comes again";
  }
}

TEST_F(PluginStepsTest, WithoutAnOfferTheDecisionComesFromTheRegistrationTheBrandOrTheKey) {
  struct Case {
    bool registered;
    const char* brand;
    int office;
    std::string key;
    bool queued;
  } cases[] = {
      {true, "null", 5, "true", true},     // registered: enabled without asking
      {false, "lek", 5, "true", true},     // lek takes the add-in without the page
      {false, "null", 3, "false", false},  // an Office the add-in does not support: not offered
      {false, "null", 8, "false", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.brand) + std::to_string(c.office));
    setenv("TEST_BRAND_CODE", c.brand, 1);
    m_client->Remove(L"office_plugin_enabled");
    m_steps.registered = c.registered;
    m_steps.calls.clear();
    EXPECT_TRUE(Run(L"21L1", c.office).empty());
    EXPECT_EQ(Key(), c.key);
    // Entry 0 is the warning and entry 1 the execute text; the size check guards the index when
    // nothing ran.
    EXPECT_EQ(m_steps.calls.size() > 1 && m_steps.calls[1].find("plugin") != std::string::npos, c.queued);
  }
}

TEST_F(PluginStepsTest, TheUpgradeRunShowsAPendingAnnouncementOnce) {
  ScriptedHandler quiet;
  quiet.page = [](ScriptedHandler&, int, int next, int, BOOL*) { return next; };
  quiet.RunUpgradeSteps();
  EXPECT_TRUE(quiet.shown.empty());
  EXPECT_TRUE(Logged("Run Upgrade State: 33") && Logged("Run Upgrade State: 34"));
  // The page hook returns next, and 35 ends the run without being run as a state itself.
  EXPECT_FALSE(Logged("Run Upgrade State: 35"));

  m_settings->SetAnnouncement(L"<p>New</p>");
  ScriptedHandler handler;
  std::wstring shownText;
  handler.page = [&](ScriptedHandler& h, int, int next, int, BOOL*) {
    shownText = h.GetAnnouncement();
    return next;
  };
  handler.RunUpgradeSteps();
  EXPECT_EQ(handler.shown, (std::vector<int>{34}));
  EXPECT_EQ(shownText, L"<p>New</p>");
  std::wstring left;
  // The run has already taken the announcement, so a later upgrade run would find none to show.
  EXPECT_FALSE(m_settings->TakeAnnouncement(left));
}

}  // namespace
