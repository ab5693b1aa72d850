/*
 * Queues work from other threads for the share storage's worker, and applies a store state to a
 * node. Each public operation holds the one lock for its whole body, so checking for a duplicate
 * and appending, or reading the front and removing it, is a single step for other threads. Entries
 * are appended at the back and taken from the front, which keeps them in order of arrival. The
 * requested mode and the sequence are single values rather than queues, and taking the mode also
 * clears it.
 */
#include "FileSystem/ShareStorageRequests.h"

#include "FileSystem/Node.h"
#include "config/DesktopIntegrationServices.h"

void StoreStateModifier::Apply(Node* node) {
  node->SetStoreStateUp(m_mode, m_time);
  // The item's overlay shows its store state.
  RequestDesktopStatusRefresh(m_path);
}

namespace {

// Moves the oldest entry out; false when there is none.
template <class T>
bool TakeFront(std::list<T>& list, T& out) {
  if (list.empty()) return false;
  out = std::move(list.front());
  list.pop_front();
  return true;
}

// Moves the oldest state request out as its state and reason.
template <class List, class State>
bool TakeRequest(List& list, State& state, std::wstring& reason) {
  // The entry type is deduced from the list because StateRequest is private to the holder and
  // cannot be named here. The state and reason are left untouched when the list is empty.
  typename List::value_type request;
  if (!TakeFront(list, request)) return false;
  state = static_cast<State>(request.state);
  reason = std::move(request.reason);
  return true;
}

}  // namespace

void CShareStorageExternalRequests::PushUnique(std::list<StateRequest>& list, int32_t state,
                                               const std::wstring& reason) {
  // Only the state is compared, so the queued request keeps its place and its first reason:
  // pushing state 3 for "A" and then for "B" leaves one entry with reason "A". Once that entry is
  // popped, the same state can be queued again.
  for (const StateRequest& queued : list)
    if (queued.state == state) return;
  list.push_back({state, reason});
}

void CShareStorageExternalRequests::PushStateRequest(ShareSyncState state, const std::wstring& reason) {
  CSLockGuard guard(m_lock);
  PushUnique(m_stateRequests, state, reason);
}

bool CShareStorageExternalRequests::PopStateRequest(ShareSyncState& state, std::wstring& reason) {
  CSLockGuard guard(m_lock);
  return TakeRequest(m_stateRequests, state, reason);
}

void CShareStorageExternalRequests::PushDirtyRequest(ShareDirtyState state, const std::wstring& reason) {
  CSLockGuard guard(m_lock);
  PushUnique(m_dirtyRequests, state, reason);
}

bool CShareStorageExternalRequests::PopDirtyRequest(ShareDirtyState& state, std::wstring& reason) {
  CSLockGuard guard(m_lock);
  return TakeRequest(m_dirtyRequests, state, reason);
}

void CShareStorageExternalRequests::PushNodeModifier(std::unique_ptr<NodeModifier> modifier) {
  CSLockGuard guard(m_lock);
  m_modifiers.push_back(std::move(modifier));
}

std::unique_ptr<NodeModifier> CShareStorageExternalRequests::PopNodeModifier() {
  CSLockGuard guard(m_lock);
  std::unique_ptr<NodeModifier> modifier;
  // The result can be ignored: with an empty list the pointer stays null, which is the answer for
  // no modifier.
  TakeFront(m_modifiers, modifier);
  return modifier;
}

void CShareStorageExternalRequests::PushNodeIterator(std::unique_ptr<NodeIterator> iterator) {
  CSLockGuard guard(m_lock);
  m_iterators.push_back(std::move(iterator));
}

std::unique_ptr<NodeIterator> CShareStorageExternalRequests::PopNodeIterator() {
  CSLockGuard guard(m_lock);
  std::unique_ptr<NodeIterator> iterator;
  TakeFront(m_iterators, iterator);
  return iterator;
}

void CShareStorageExternalRequests::PushChange(const ShareChange& change) {
  CSLockGuard guard(m_lock);
  if (m_changesCollapsed && change.kind != ShareChange::Rescan) return;  // the queued rescan covers it
  // Only the newest entry is compared: A, A is queued once, but A, B, A stays three entries, since
  // the order of changes matters.
  if (!m_changes.empty() && m_changes.back() == change) return;
  // With 10000 entries queued, one more file change clears them all and leaves a single rescan. A
  // rescan request is appended even at the limit, because dropping it would lose changes that no
  // other entry describes.
  if (m_changes.size() < kMaxChanges || change.kind == ShareChange::Rescan) {
    m_changes.push_back(change);
    return;
  }
  // A copy of many files: one rescan in place of the list, the memory bounded.
  m_changes.clear();
  m_changes.push_back({ShareChange::Rescan, L"", L""});
  m_changesCollapsed = true;
}

bool CShareStorageExternalRequests::PopChange(ShareChange& change) {
  CSLockGuard guard(m_lock);
  if (!TakeFront(m_changes, change)) return false;
  // Only the rescan with an empty path ends the collapsed state; a rescan of one folder covers too
  // little. From here on file changes are queued again, as they may come too late for the scan
  // about to run.
  if (change.kind == ShareChange::Rescan && change.path.empty()) m_changesCollapsed = false;
  return true;
}

void CShareStorageExternalRequests::RequestMode(bool changesOnly) {
  CSLockGuard guard(m_lock);
  // A full request overrides whatever is pending, so update then init, or init then update, both
  // end as sm_Init.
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
