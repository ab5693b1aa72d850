// The two families that keep the server and the agent agreed on settings.
//
// CCommConfigServices ("commconfig") takes the server's communication settings (srv_notify_comm_config):
// the ping interval (to the "ping" family), the share-report interval ("stop" stops the reporting) and
// the two popup thresholds. It acknowledges the message before it reads it.
//
// CConfigurationServices ("configuration") works the other way: after every login and every batch of
// changes of the service settings it writes the settings into an XML document and sends it as
// cl_notify_configuration at the next timer pass. Credential keys, the private "$" and "@" keys and
// the never-reported keys stay out of the document (ConfigurationReportKeys.h); "dummy" goes as its
// SHA-1. The login, the watcher and the timer meet only at an atomic flag.
#pragma once

#include <atomic>
#include <string>

#include "config/Settings.h"
#include "protocol/ProtocolHandlerBase.h"

class CXmlWriter;

class CCommConfigServices : public CProtocolHandlerBase {
 public:
  explicit CCommConfigServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  void RegisterHandlers() override;

 private:
  class c_m_SrvNotifyCommConfig : public IProtocolHandler {
   public:
    explicit c_m_SrvNotifyCommConfig(CCommConfigServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override;

   private:
    CCommConfigServices* m_pFamily;
  };
  void OnCommConfig(const CTarvoMessage& message);

  c_m_SrvNotifyCommConfig m_commConfig{this};
};

class CConfigurationServices : public CProtocolHandlerBase, public SettingsChangeNotification {
 public:
  explicit CConfigurationServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  ~CConfigurationServices() override;
  void RegisterHandlers() override {}

  void OnStart() override;
  void OnStop() override;
  void OnLoggedIn(const CServerAccountInfo& account) override;
  void OnTimer() override;
  void OnSettingChanged(const std::wstring& typeName) override;

  // The settings document of the service settings; true in every case (a file that cannot be opened
  // is sent as it is).
  static bool WriteConfigurationFile(const std::wstring& path);
  static void WriteSettingElement(CXmlWriter& writer, const std::wstring& key, const std::wstring& value, bool hashed);

 private:
  std::atomic<bool> m_mustSend{false};
};
