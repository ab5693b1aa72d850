// The settings sheet as the interactive agent opens it: the program's pages over the client engine's
// configuration objects, with the main frame as parent. While it runs the frame knows it (and ends it
// when the agent exits). The program's page objects are made for one opening of the sheet; each page of
// the program joins CProgramSettingsPages with one line.
//
//   if (RunSettingsSheet(frame, 325, false)) ...   // OK changed a connection setting
//
// UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "ui/SettingsSheet.h"

class CMainFrame;

class CProgramSettingsPages {
 public:
  CProgramSettingsPages();
  ~CProgramSettingsPages();
  CProgramSettingsPages(const CProgramSettingsPages&) = delete;
  CProgramSettingsPages& operator=(const CProgramSettingsPages&) = delete;

  SettingsPageList List() const;

 private:
  std::vector<std::unique_ptr<CSettingsPage>> m_pages;
};

// The client engine's objects the sheet edits (null where the process has none).
SSettingsTargets ClientSettingsTargets();

// Runs the sheet on the page (its template id); true when it ended with OK and a setting the server
// connection depends on changed.
bool RunSettingsSheet(CMainFrame* frame, int page, bool topmost);
