// A plain settings store for the tests, the client settings the registry binding needs, and a
// scoreboard that records what is published.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "ConfigTestSupport.h"
#include "Core/StringUtil.h"
#include "config/Settings.h"
#include "config/TarvoClientSettings.h"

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

class RecordingScoreboard : public CScoreboard {
 public:
  void Subscribe(IScoreboardNotificationHandler* handler) override { subscribed = handler; }
  void Unsubscribe(IScoreboardNotificationHandler*) override { subscribed = nullptr; }
  void PostRemoteNotification(IStreamableScoreboardNotification* notification) override {
    std::unique_ptr<IStreamableScoreboardNotification> owned(notification);
    std::map<std::wstring, std::wstring> values;
    static_cast<CScoreboardConfigurationReport*>(notification)->GetValues(values);
    std::lock_guard<std::mutex> guard(m_mutex);
    reports.push_back(values);
    m_posted.notify_all();
  }
  void NotifyServerMessage(const std::wstring& text, const std::wstring&, const std::wstring&, int,
                           const std::wstring&, const std::wstring&, const std::wstring&) override {
    messages.push_back(text);
  }
  // Waits (10 s at most) until count reports were posted.
  bool WaitForReports(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_posted.wait_for(lock, std::chrono::seconds(10), [&] { return reports.size() >= count; });
  }

  IScoreboardNotificationHandler* subscribed = nullptr;
  std::vector<std::map<std::wstring, std::wstring>> reports;
  std::vector<std::wstring> messages;

 private:
  std::mutex m_mutex;
  std::condition_variable m_posted;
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
