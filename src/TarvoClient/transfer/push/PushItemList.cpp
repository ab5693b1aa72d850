#include "transfer/push/PushItemList.h"

#include <algorithm>

template <typename Set>
std::vector<CPushItemList::Entry*> CPushItemList::Ordered(const Set& entries) {
  std::vector<Entry*> ordered(entries.begin(), entries.end());
  std::sort(ordered.begin(), ordered.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
  return ordered;
}

void CPushItemList::Append(const CPushItem& item) { Append(CPushItem(item)); }

void CPushItemList::Append(CPushItem&& item) {
  m_entries.emplace_back();
  auto position = std::prev(m_entries.end());
  Entry* entry = &*position;
  entry->item = std::move(item);
  entry->self = position;
  entry->order = ++m_nextOrder;
  JoinRun(entry);
  const bool inserted = m_byPath.insert(entry).second;
  entry->indexedByPath = inserted;
  if (!inserted) ++m_unindexedPaths;
  Index(entry);
}

CPushItemList::Entry* CPushItemList::Find(const std::wstring& path) {
  auto found = m_byPath.find(std::wstring_view(path));
  return found == m_byPath.end() ? nullptr : *found;
}

void CPushItemList::Erase(Entry* entry) {
  Unindex(entry);
  m_touched.erase(entry);
  const bool indexed = entry->indexedByPath;
  // Another entry of the path takes its place in the index (there is one only when some path is listed
  // twice).
  const std::wstring path = indexed && m_unindexedPaths > 0 ? entry->item.FileRequested() : std::wstring();
  if (indexed)
    m_byPath.erase(entry);
  else
    --m_unindexedPaths;
  LeaveRun(entry);
  m_entries.erase(entry->self);
  if (!path.empty()) ReindexPath(path);
}

void CPushItemList::MoveToEnd(Entry* entry) {
  LeaveRun(entry);
  m_entries.splice(m_entries.end(), m_entries, entry->self);
  auto& inOrder = m_inOrder[Slot(entry->state)];
  inOrder.erase(entry->ordered);
  entry->order = ++m_nextOrder;
  JoinRun(entry);
  entry->ordered = inOrder.emplace(entry->order, entry).first;
  if (entry->indexedByPath && m_unindexedPaths > 0) {
    // Another entry of the path now comes first.
    const std::wstring path = entry->item.FileRequested();
    m_byPath.erase(entry);
    entry->indexedByPath = false;
    ++m_unindexedPaths;
    ReindexPath(path);
  }
}

void CPushItemList::ReindexPath(const std::wstring& path) {
  if (m_unindexedPaths == 0) return;
  for (Entry& other : m_entries) {
    if (other.indexedByPath || other.item.FileRequested() != path) continue;
    other.indexedByPath = true;
    --m_unindexedPaths;
    m_byPath.insert(&other);
    return;
  }
}

std::vector<CPushItem> CPushItemList::Due(PushState state, int64_t now) const {
  const auto& due = m_due[Slot(state)];
  std::vector<const Entry*> selected;
  for (auto it = due.begin(); it != due.end() && (now == 0 || it->first == 0 || it->first <= now); ++it)
    selected.push_back(it->second);
  // Next times below 0 sort before 0 and are due as well; 0 is due whatever now is.
  if (now != 0 && now < 0)
    for (auto it = due.lower_bound(0); it != due.end() && it->first == 0; ++it) selected.push_back(it->second);
  std::sort(selected.begin(), selected.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  std::vector<CPushItem> copies;
  copies.reserve(selected.size());
  for (const Entry* entry : selected) copies.push_back(entry->item);
  return copies;
}

const CPushItemList::Entry* CPushItemList::FirstDue(PushState state, int64_t now, uint64_t fromOrder) const {
  // 0 is due whatever now is.
  auto isDue = [now](int64_t time) { return now == 0 || time == 0 || time <= now; };
  // Most items of a state are due (the waiting calm items are), so the first due one in list order
  // is near the start of the walk in order. Only when many items ahead are not due yet does the
  // walk of the due index (sorted by next time) take over.
  constexpr int kOrderWalk = 64;
  const auto& inOrder = m_inOrder[Slot(state)];
  int walked = 0;
  for (auto it = inOrder.lower_bound(fromOrder); it != inOrder.end() && walked < kOrderWalk; ++it, ++walked)
    if (isDue(it->second->due->first)) return it->second;
  if (walked < kOrderWalk) return nullptr;  // every entry from fromOrder on was looked at
  const Entry* first = nullptr;
  for (const auto& [time, entry] : m_due[Slot(state)]) {
    if (!isDue(time)) {
      if (time > 0) break;  // the index is sorted by next time: none after this one is due
      continue;
    }
    if (entry->order >= fromOrder && (!first || entry->order < first->order)) first = entry;
  }
  return first;
}

std::vector<CPushItemList::Entry*> CPushItemList::InState(PushState state) const {
  std::vector<Entry*> entries;
  entries.reserve(m_inOrder[Slot(state)].size());
  for (const auto& [order, entry] : m_inOrder[Slot(state)]) entries.push_back(entry);
  return entries;
}

std::vector<CPushItemList::Entry*> CPushItemList::TakeTouched() {
  // Clearing a set clears its whole bucket array, which keeps the size of the largest batch ever
  // touched (a push list of every waiting item): a set that holds a handful is given up instead.
  if (m_touched.empty()) return {};
  std::vector<Entry*> touched = Ordered(m_touched);
  if (m_touched.bucket_count() > 4 * m_touched.size() + 64)
    std::unordered_set<Entry*>().swap(m_touched);
  else
    m_touched.clear();
  return touched;
}

std::vector<CPushItemList::Entry*> CPushItemList::All() {
  std::vector<Entry*> entries;
  entries.reserve(m_entries.size());
  for (Entry& entry : m_entries) entries.push_back(&entry);
  return entries;
}

std::vector<CPushItem> CPushItemList::Copies() const {
  std::vector<CPushItem> copies;
  copies.reserve(m_entries.size());
  for (const Entry& entry : m_entries) copies.push_back(entry.item);
  return copies;
}

void CPushItemList::JoinRun(Entry* entry) {
  Run& run = m_runs[entry->order / kRunOrders];
  if (run.count == 0) run.first = entry->self;
  ++run.count;
  run.changed = true;
}

void CPushItemList::LeaveRun(Entry* entry) {
  auto found = m_runs.find(entry->order / kRunOrders);
  if (found == m_runs.end()) return;
  Run& run = found->second;
  // Its row stays behind in the run's rows.
  entry->reportLength = 0;
  if (--run.count == 0) {
    m_runs.erase(found);
    return;
  }
  // The run's entries stand together in the list: the next one is of the run.
  if (run.first == entry->self) run.first = std::next(entry->self);
  run.changed = true;
}

void CPushItemList::Index(Entry* entry) {
  const CPushItem& item = entry->item;
  m_runs[entry->order / kRunOrders].changed = true;
  entry->state = item.State();
  entry->size = item.FileSize();
  entry->marked = item.IsMarkedForDelete();
  entry->threaded = item.CopyThread() != nullptr;
  entry->due = m_due[Slot(entry->state)].emplace(item.NextTime(), entry);
  entry->ordered = m_inOrder[Slot(entry->state)].emplace(entry->order, entry).first;
  m_bytes[Slot(entry->state)] += entry->size;
  if (entry->marked) m_marked.insert(entry);
  if (entry->threaded) m_threaded.insert(entry);
  m_touched.insert(entry);
}

void CPushItemList::Unindex(Entry* entry) {
  m_due[Slot(entry->state)].erase(entry->due);
  m_inOrder[Slot(entry->state)].erase(entry->ordered);
  m_bytes[Slot(entry->state)] -= entry->size;
  if (entry->marked) m_marked.erase(entry);
  if (entry->threaded) m_threaded.erase(entry);
}
