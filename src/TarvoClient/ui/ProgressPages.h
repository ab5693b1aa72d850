// The pages of the progress window by the rows of its feature table, over what the client engine of
// this process holds: its scoreboard, its backup configuration and its pipe message log.
//
//   CFrameProgressWindow progress(frame, MakeProgressPageFactory({g_ClientEngineScoreboard(),
//                                          g_ClientBackupConfiguration(), &g_ClientEngine()->GetMessageLog()}));
#pragma once

#include "ui/UnifiedProgressDialog.h"

class CTarvoScoreboard;
class CTarvoBackupConfiguration;
class CNamedPipeMessageLog;

// Borrowed; each outlives the progress window.
struct ProgressPageSources {
  CTarvoScoreboard* scoreboard = nullptr;
  CTarvoBackupConfiguration* backup = nullptr;
  CNamedPipeMessageLog* messageLog = nullptr;
};

// Row 1 the project sync page, 2 the backup progress, 3 the journal, 4 the pipe messages; null for
// another row.
CUnifiedProgressDialog::PageFactory MakeProgressPageFactory(const ProgressPageSources& sources);
