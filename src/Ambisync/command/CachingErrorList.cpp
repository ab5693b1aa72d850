/*
 * Collects item ids in a set and reports them in batches. Add and Remove mark the list changed and
 * see that a timer runs; OnTimer turns the ids into paths for the host and clears the mark, so
 * many changes within one period give one report.
 */
#include "command/CachingErrorList.h"

#include <string>
#include <vector>

#include "command/CommandEngine.h"
#include "db/CoreClient.h"
#include "db/SyncItemStatus.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

CCachingErrorList::~CCachingErrorList() { CancelTimer(&m_Timer); }

bool CCachingErrorList::Add(int64_t itemId) {
  if (!m_Items.insert(itemId).second) return false;
  MarkChanged();
  return true;
}

bool CCachingErrorList::Remove(int64_t itemId) {
  if (m_Items.erase(itemId) == 0) return false;
  MarkChanged();
  return true;
}

void CCachingErrorList::Clear() {
  m_Items.clear();
  m_Changed = false;
  CancelTimer(&m_Timer);
}

void CCachingErrorList::MarkChanged() {
  m_Changed = true;
  // A timer already running keeps its pace, so a burst of changes does not set it anew.
  if (!IsTimerActive(&m_Timer)) SetTimer(&m_Timer, kReportPeriod, kReportPeriod);
}

void CCachingErrorList::OnTimer(CTarget&) {
  CSyncStore* store = m_Owner.Store();
  CAmbisyncCoreClient* host = m_Owner.CoreClient();
  if (!m_Changed || store == nullptr || host == nullptr) {
    CancelTimer(&m_Timer);
    return;
  }
  std::vector<std::string> paths;
  // Ids after the 30th path are not looked at but still count: 50 waiting files give 30 paths and
  // the number 50.
  for (auto it = m_Items.begin(); it != m_Items.end() && paths.size() < kMaxReportedPaths;) {
    const CSmartPtr<CSyncItem> item = store->GetItem(*it);
    if (item && item->GetStatus() == AGENT_DIRTY && item->HasFlag(FLAG_NOTIFY_DIRTY)) {
      std::string path;
      store->GetItemPath(*item, path);
      paths.push_back(path);
      ++it;
    } else {
      it = m_Items.erase(it);
    }
  }
  host->NotifyCachingErrors(paths, static_cast<int32_t>(m_Items.size()));
  m_Changed = false;
}

}  // namespace tarvo::sync
