// A plain settings store for the tests, the client settings the registry binding needs, and a
// scoreboard that records what is published.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "ConfigTestSupport.h"
#include "Core/StringUtil.h"
#include "config/Settings.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/ScoreboardConfigurationReport.h"

namespace tarvo::test {

class TestStore : public Settings {
 public:
  explicit TestStore(bool escapes = false, bool usesVersion = false) : m_escapes(escapes), m_usesVersion(usesVersion) {}
  std::wstring GetTypeName() override { return L"teststore"; }
  int GetFileVersion() override { return 1; }
  bool UsesFileVersion() override { return m_usesVersion; }
  bool LogsChanges() override { return true; }
  bool EscapesValues() override { return m_escapes; }
  void UpgradeDefaults(int) override { ++upgrades; }
  void SignalChange() override { ++signals; }
  std::wstring GetDefault(const std::wstring& key) override {
    auto found = defaults.find(key);
    return found != defaults.end() ? found->second : std::wstring();
  }
  void CollectDefaultKeys(std::set<std::wstring>& keys) override {
    for (const auto& key : required) keys.insert(key);
  }
  void ApplyAutostart() override { ++autostarts; }
  void Tick() { OnMaintenanceTimer(L"teststore"); }
  std::map<std::wstring, std::wstring> Items() {
    std::map<std::wstring, std::wstring> items;
    GetAll(items);
    return items;
  }

  std::map<std::wstring, std::wstring> defaults;
  std::set<std::wstring> required;
  int upgrades = 0;
  int signals = 0;
  int autostarts = 0;

 private:
  bool m_escapes;
  bool m_usesVersion;
};

// A running scoreboard whose peer keeps the values of every "$configuration" report that reaches it.
class RecordingScoreboard : public CTarvoScoreboard {
 public:
  RecordingScoreboard() : CTarvoScoreboard("test") {
    SetRemoteScoreboard(&m_peer);
    Start();
  }
  // The thread ends before the peer it calls goes.
  ~RecordingScoreboard() override { Stop(); }
  // Waits (10 s at most) until count reports reached the peer.
  bool WaitForReports(size_t count) { return m_peer.WaitForNotificationCount(count); }
  // The values of each report, in the order they reached the peer.
  std::vector<std::map<std::wstring, std::wstring>> Reports() {
    std::vector<std::map<std::wstring, std::wstring>> reports;
    for (const CScoreboardNotification& envelope : m_peer.Notifications()) {
      CScoreboardConfigurationReport report;
      std::map<std::wstring, std::wstring> values;
      if (envelope.GetName() == CScoreboardConfigurationReport::kName && envelope.GetObject(report))
        report.GetValues(values);
      reports.push_back(values);
    }
    return reports;
  }

 private:
  PeerRecorder m_peer;
};

class SettingsTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    m_clientSettings = std::make_unique<TarvoClientSettings>(false);
    m_clientSettings->Init();
  }
  void TearDown() override {
    m_clientSettings.reset();
    ConfigTest::TearDown();
  }
  std::unique_ptr<TarvoClientSettings> m_clientSettings;
};

}  // namespace tarvo::test
