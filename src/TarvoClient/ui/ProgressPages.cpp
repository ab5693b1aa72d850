/*
 * Turns a row number of the progress window into a newly made page that the caller owns. The
 * returned function keeps its own copy of the source pointers, so the struct passed in may go
 * while the objects may not.
 */
#include "ui/ProgressPages.h"

#include <memory>

#include "ui/JournalProgressDialog.h"
#include "ui/PipeMessageDialog.h"
#include "ui/ProjectStatusPanel.h"
#include "ui/StorageProgressDialog.h"

CUnifiedProgressDialog::PageFactory MakeProgressPageFactory(const ProgressPageSources& sources) {
  return [sources](int row) -> std::unique_ptr<CUnifiedProgressPage> {
    switch (row) {
      case 1:
        return std::make_unique<CProjectStatusPanel>(sources.scoreboard);
      case 2:
        return std::make_unique<CStorageProgressDialog>(sources.scoreboard, sources.backup);
      case 3:
        return std::make_unique<CJournalProgressDialog>(sources.scoreboard);
      case 4:
        return std::make_unique<CPipeMessageDialog>(sources.messageLog);
      default:
        return nullptr;
    }
  };
}
