// The ties between the session controller's share reporting (protocol/ServerStorageHandler.h) and the
// engines above the protocol layer, made by the communications thread for its controller: the share
// storage answers the controller's requests (IShareReportTarget) and the backup configuration's
// changes count as touched shares.
#pragma once

#include "backup/TarvoBackupConfiguration.h"

class ServerCtrl;

class ShareReportLinks : public INotifyBackupConfigurationChange {
 public:
  // Registers the share storage as the report target and listens to the service's backup
  // configuration (when there is one); ctrl is borrowed and outlives the links.
  explicit ShareReportLinks(ServerCtrl& ctrl);
  // Unregisters both.
  ~ShareReportLinks();
  ShareReportLinks(const ShareReportLinks&) = delete;
  ShareReportLinks& operator=(const ShareReportLinks&) = delete;

  void OnBackupConfigurationChanged(int kind) override;

 private:
  ServerCtrl& m_ctrl;
  CTarvoBackupConfiguration* m_configuration;  // borrowed; null: none
};
