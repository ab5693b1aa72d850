/*
 * Sorts the nodes of a walk by record status and turns the counts into one decision. Visit runs
 * once per node and gathers the counts and m_result; Conclude reads them, so it belongs after the
 * last share has been walked.
 */
#include "FileSystem/ShareinfoFilterIterator.h"

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "FileSystem/ShareinfoFiltering.h"

void ShareinfoFilterIterator::Visit(Node* node) {
  switch (node->GetRecStatus()) {
    case REC_STORED:
      break;
    case REC_NEW:
      ++m_newNodes;
      break;
    case REC_MODIFIED:
      // Obsolete is tested before renamed, so a node that is both counts as deleted. A modified
      // folder that is neither is not counted.
      if (node->IsObselete()) {
        ++m_deletedNodes;
      } else if (node->IsRenamed()) {
        ++m_renamedNodes;
      } else if (!node->IsFolder()) {
        ++m_changedNodes;
        // Asked even when m_result is already true, because ShouldSend also marks the matching
        // rule for its timer.
        if (m_filtering.ShouldSend(node)) m_result = true;
      }
      break;
    default:
      Check(false, "FALSE", __LINE__, "ShareinfoFilterIterator");
      break;
  }
}

bool ShareinfoFilterIterator::Conclude() {
  LogClient log("FIL");
  log.Trace(L"Filtering completed: changedNodes=" + std::to_wstring(m_changedNodes) +
            L" newNodes=" + std::to_wstring(m_newNodes) + L", deletedNodes=" + std::to_wstring(m_deletedNodes) +
            L", renamed=" + std::to_wstring(m_renamedNodes));
  if (m_newNodes == 0 && m_deletedNodes == 0 && m_renamedNodes == 0) {
    log.Trace(std::wstring(L"nothing new, but filtering returns ") + (m_result ? L"true" : L"false"));
    return m_result;
  }
  log.Trace(L"Filtering completed: there are new|deleted|renamed nodes, must send shareinfo");
  return true;
}
