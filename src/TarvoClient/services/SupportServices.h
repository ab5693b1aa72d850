// CSupportServices: the service family "support". It lets the service's support staff steer an agent
// (set a configuration value, or one of the commands "$restart", "$reconnect", "$disconnect",
// "$resetlog", "$restartsync", "$restartsyncdb"), rename the computer as the service shows it, and
// fetch diagnostic files: the tail of the log, the share information, the backup configuration, the
// configuration values, the agent status, a listing or an archive of the configuration folder, the
// service's debug report, the Office add-in's temporary files, or a named file of the configuration
// folder.
//
// What the server may not reach this way: the consent and security settings ("remote_access_enable",
// "print_enable", "disable_encryption") are never changed remotely; credential values never leave the
// agent (the configuration dump masks them, and the older key=value settings file with its ".backup",
// which may still hold them in plain text, is neither archived nor served by name); a named file must
// lie inside the configuration folder once links are resolved. The family keeps no state and reacts
// to no session event; its handlers run on the inbound processing thread and do their file work there.
#pragma once

#include <string>

#include "protocol/ProtocolHandlerBase.h"

// Writes the service's debug report into a new file and sets path to it; leaves path as it is when
// the process has no service engine. The program installs it (null: none, "$service" finds no file).
using ServiceReportWriter = void (*)(std::wstring& path);
void SetServiceReportWriter(ServiceReportWriter writer);

class CSupportServices : public CProtocolHandlerBase {
 public:
  explicit CSupportServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  void RegisterHandlers() override;

  bool NotifyConfiguration(const CTarvoMessage& message);
  bool NotifyConfiguration2(const CTarvoMessage& message);
  bool RequestSystemFile(const CTarvoMessage& message);

  // The bytes of the log's tail that "$log" sends.
  static constexpr int64_t kLogTailBytes = 256000;

 private:
  // The file of the system-file name and whether it is a temporary file to delete once sent; an empty
  // path when the name names no file.
  std::wstring SystemFilePath(const std::wstring& name, bool& temporary);
  static std::wstring WriteLogTail();
  static std::wstring WriteConfiguration();
  static std::wstring WriteFileListing(const std::wstring& folder);
  static std::wstring WriteConfigurationArchive(const std::wstring& folder);
  static std::wstring WritePluginArchive();
  static std::wstring ConfigurationFile(const std::wstring& folder, const std::wstring& name);

  class c_m_SrvNotifyConfiguration : public IProtocolHandler {
   public:
    explicit c_m_SrvNotifyConfiguration(CSupportServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override { return m_pFamily->NotifyConfiguration(message); }

   private:
    CSupportServices* m_pFamily;
  };
  class c_m_SrvRequestSystemFile : public IProtocolHandler {
   public:
    explicit c_m_SrvRequestSystemFile(CSupportServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override { return m_pFamily->RequestSystemFile(message); }

   private:
    CSupportServices* m_pFamily;
  };
  class c_m_SrvNotifyConfiguration2 : public IProtocolHandler {
   public:
    explicit c_m_SrvNotifyConfiguration2(CSupportServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override { return m_pFamily->NotifyConfiguration2(message); }

   private:
    CSupportServices* m_pFamily;
  };

  c_m_SrvNotifyConfiguration m_configuration{this};
  c_m_SrvRequestSystemFile m_systemFile{this};
  c_m_SrvNotifyConfiguration2 m_configuration2{this};
};
