#include "FileSystem/ShareStorageRequests.h"

#include "FileSystem/Node.h"

void StoreStateModifier::Apply(Node* node) { node->SetStoreStateUp(m_mode, m_time); }

void CShareStorageExternalRequests::PushUnique(std::list<StateRequest>& list, int32_t state,
                                               const std::wstring& reason) {
  for (const StateRequest& queued : list)
    if (queued.state == state) return;
  list.push_back({state, reason});
}

bool CShareStorageExternalRequests::PopFront(std::list<StateRequest>& list, int32_t& state, std::wstring& reason) {
  if (list.empty()) return false;
  state = list.front().state;
  reason = std::move(list.front().reason);
  list.pop_front();
  return true;
}

void CShareStorageExternalRequests::PushStateRequest(ShareSyncState state, const std::wstring& reason) {
  CSLockGuard guard(m_lock);
  PushUnique(m_stateRequests, state, reason);
}

bool CShareStorageExternalRequests::PopStateRequest(ShareSyncState& state, std::wstring& reason) {
  CSLockGuard guard(m_lock);
  int32_t value = 0;
  if (!PopFront(m_stateRequests, value, reason)) return false;
  state = static_cast<ShareSyncState>(value);
  return true;
}

void CShareStorageExternalRequests::PushDirtyRequest(ShareDirtyState state, const std::wstring& reason) {
  CSLockGuard guard(m_lock);
  PushUnique(m_dirtyRequests, state, reason);
}

bool CShareStorageExternalRequests::PopDirtyRequest(ShareDirtyState& state, std::wstring& reason) {
  CSLockGuard guard(m_lock);
  int32_t value = 0;
  if (!PopFront(m_dirtyRequests, value, reason)) return false;
  state = static_cast<ShareDirtyState>(value);
  return true;
}

void CShareStorageExternalRequests::PushNodeModifier(std::unique_ptr<NodeModifier> modifier) {
  CSLockGuard guard(m_lock);
  m_modifiers.push_back(std::move(modifier));
}

std::unique_ptr<NodeModifier> CShareStorageExternalRequests::PopNodeModifier() {
  CSLockGuard guard(m_lock);
  if (m_modifiers.empty()) return nullptr;
  std::unique_ptr<NodeModifier> modifier = std::move(m_modifiers.front());
  m_modifiers.pop_front();
  return modifier;
}

void CShareStorageExternalRequests::PushNodeIterator(std::unique_ptr<NodeIterator> iterator) {
  CSLockGuard guard(m_lock);
  m_iterators.push_back(std::move(iterator));
}

std::unique_ptr<NodeIterator> CShareStorageExternalRequests::PopNodeIterator() {
  CSLockGuard guard(m_lock);
  if (m_iterators.empty()) return nullptr;
  std::unique_ptr<NodeIterator> iterator = std::move(m_iterators.front());
  m_iterators.pop_front();
  return iterator;
}

void CShareStorageExternalRequests::PushChange(const ShareChange& change) {
  CSLockGuard guard(m_lock);
  if (!m_changes.empty() && m_changes.back() == change) return;
  m_changes.push_back(change);
}

bool CShareStorageExternalRequests::PopChange(ShareChange& change) {
  CSLockGuard guard(m_lock);
  if (m_changes.empty()) return false;
  change = std::move(m_changes.front());
  m_changes.pop_front();
  return true;
}

void CShareStorageExternalRequests::RequestMode(bool changesOnly) {
  CSLockGuard guard(m_lock);
  if (!changesOnly)
    m_requestedMode = sm_Init;
  else if (m_requestedMode == sm_Unknown)
    m_requestedMode = sm_Update;
}

ShareSyncMode CShareStorageExternalRequests::TakeRequestedMode() {
  CSLockGuard guard(m_lock);
  ShareSyncMode mode = m_requestedMode;
  m_requestedMode = sm_Unknown;
  return mode;
}

void CShareStorageExternalRequests::SetSequence(const std::wstring& sequence) {
  CSLockGuard guard(m_lock);
  if (m_sequence != sequence) m_sequence = sequence;
}

std::wstring CShareStorageExternalRequests::GetSequence() {
  CSLockGuard guard(m_lock);
  return m_sequence;
}
