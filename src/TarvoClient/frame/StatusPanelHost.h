// What the status view gives the panels it places (the current-activity panel and the headline): the
// scoreboard and the backup configuration they read, and the windows their hyperlinks open. The view
// owns the host and outlives its panels.
//
//   CCurrentActivityStatus activity(&host);
//   activity.Attach(view.GetDlgItem(IDC_ACTIVITY));
//   activity.Configure();
//   ... on the view's timer: activity.Update();
#pragma once

#include <string>

#include "ui/MarkupStatic.h"  // ColorToMarkupText, which the panels write their colours with
#include "win_window.h"

class CTarvoScoreboard;
class CTarvoBackupConfiguration;

class IStatusPanelHost {
 public:
  virtual ~IStatusPanelHost() = default;
  // The client engine's scoreboard; null: the panels read nothing and show nothing.
  virtual CTarvoScoreboard* Scoreboard() = 0;
  // The client's backup configuration; null: no backup folder and no known quota.
  virtual CTarvoBackupConfiguration* BackupConfiguration() { return nullptr; }
  // The settings sheet on the page (its dialog id).
  virtual void ShowSettings(int /*page*/) {}
  // The account's web dashboard in the browser, logged in by a one-time ticket.
  virtual void OpenDashboard() {}
  // The locked-files dialog.
  virtual void ShowLockEditor() {}
};
