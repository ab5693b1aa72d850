// The file push manager's list of master items (CPushItemList): the items in list order, indexed by
// requested file, by state and next time, with the bytes of each state as running totals, so that a
// pass touches only the items that are due and a store finds its master at once.
//
//   CPushItemList list;
//   list.Append(item);
//   if (CPushItemList::Entry* entry = list.Find(path)) list.Update(entry, [](CPushItem& i) { i.RecheckNow(); });
//   std::vector<CPushItem> due = list.Due(PUSH_CALMING, now);   // copies, in list order
//
// A master is changed only through Update, which keeps the indexes right. Entries stay where they are in
// memory until erased. No lock of its own: the manager's lock guards it.
//
// The storage report shows a row per item, once a second, for lists of thousands: the list keeps the
// rows of each run of entries (the entries of an order range, which stand together in the list) as
// one text, written again only when an entry of the run was appended, changed, moved or erased, or
// when a row of the run depends on the time (AppendReportRows).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "transfer/push/PushItem.h"

class CPushItemList {
 public:
  struct Entry {
    CPushItem item;
    std::list<Entry>::iterator self;  // its place in the list
    uint64_t order = 0;  // rises along the list
    // What the indexes hold for the item (its values when it was last indexed).
    std::multimap<int64_t, Entry*>::iterator due;
    std::map<uint64_t, Entry*>::iterator ordered;
    PushState state = PUSH_NEW;
    int64_t size = 0;
    bool marked = false;
    bool threaded = false;
    bool indexedByPath = false;
    // When the last packet of the item's push in flight went out (0: not yet); the manager's.
    int64_t sentWholeAt = 0;
    // When the backup configuration last accepted the item's file (0: not yet); the manager's.
    int64_t acceptedAt = 0;
    // The item's row of the storage report as the last report wrote it (in its run's rows, at reportAt,
    // reportLength bytes; none when 0), with the size and the status text (CPushStatusTexts' id) it
    // shows; the manager's, kept so that an unchanged row is not written again.
    mutable uint32_t reportAt = 0;
    mutable uint32_t reportLength = 0;
    mutable uint64_t reportText = 0;
    mutable int64_t reportSize = 0;
  };

  // What an entry shows in the storage report (AppendReportRows).
  enum class Row : uint8_t {
    kNone,   // no row
    kFixed,  // a row that stays right until the entry changes
    kTimed,  // a row that the time may change by the next report
  };

  CPushItemList() = default;
  CPushItemList(const CPushItemList&) = delete;
  CPushItemList& operator=(const CPushItemList&) = delete;

  void Append(const CPushItem& item);
  void Append(CPushItem&& item);
  // The first item of the path in list order; null when there is none.
  Entry* Find(const std::wstring& path);
  // The change must leave the item's path as it is (the path index holds the entry by it).
  template <typename Change>
  void Update(Entry* entry, Change&& change) {
    Unindex(entry);
    change(entry->item);
    Index(entry);
  }
  void Erase(Entry* entry);
  void MoveToEnd(Entry* entry);

  // Copies of the items in the state whose next time is 0 or not after now (now 0: all), in list order.
  std::vector<CPushItem> Due(PushState state, int64_t now) const;
  // The first entry in list order of the state that is due (as Due has it) and whose order is at least
  // fromOrder; null when there is none. It walks the state's entries without copying any.
  const Entry* FirstDue(PushState state, int64_t now, uint64_t fromOrder) const;
  // The entries in the state, marked for delete, or naming a copy thread, each in list order.
  std::vector<Entry*> InState(PushState state) const;
  std::vector<Entry*> Marked() const { return Ordered(m_marked); }
  std::vector<Entry*> WithThread() const { return Ordered(m_threaded); }
  // The entries appended or updated since the last TakeTouched, in list order.
  std::vector<Entry*> TakeTouched();
  // Every entry, in list order (for the rare walks that change many items).
  std::vector<Entry*> All();
  int64_t Bytes(PushState state) const { return m_bytes[Slot(state)]; }
  size_t Count(PushState state) const { return m_due[Slot(state)].size(); }

  // Appends the rows of every entry to out, in list order. For the entries of a run that changed since
  // the last call, that holds a timed row, or of every run when all is set, row(entry, previous, rows)
  // is called in list order: it appends the entry's row to rows (previous, the row the last call
  // wrote, when it is still right; empty when there was none) and tells what the entry shows. The
  // other runs give the rows of the last call.
  template <typename RowOf>
  void AppendReportRows(std::string& out, bool all, RowOf&& row) {
    size_t bytes = out.size();
    for (auto& [key, run] : m_runs) {
      if (all || run.changed || run.timed > 0) {
        std::string rows;
        rows.reserve(run.rows.size() + 256);
        run.timed = 0;
        auto position = run.first;
        for (uint32_t i = 0; i < run.count; ++i, ++position) {
          const Entry& entry = *position;
          const std::string_view previous =
              entry.reportLength == 0 ? std::string_view()
                                      : std::string_view(run.rows).substr(entry.reportAt, entry.reportLength);
          const size_t at = rows.size();
          if (row(entry, previous, rows) == Row::kTimed) ++run.timed;
          entry.reportAt = static_cast<uint32_t>(at);
          entry.reportLength = static_cast<uint32_t>(rows.size() - at);
        }
        run.rows.swap(rows);
        run.changed = false;
      }
      bytes += run.rows.size();
    }
    out.reserve(bytes);
    for (const auto& [key, run] : m_runs) out += run.rows;
  }

  size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }
  std::vector<CPushItem> Copies() const;
  // Read-only walk in list order: for (const CPushItemList::Entry& e : list) ... e.item ...
  std::list<Entry>::const_iterator begin() const { return m_entries.begin(); }
  std::list<Entry>::const_iterator end() const { return m_entries.end(); }

 private:
  static constexpr size_t kStates = PUSH_ERROR + 1;
  static size_t Slot(PushState state) {
    return static_cast<size_t>(state) < kStates ? static_cast<size_t>(state) : static_cast<size_t>(PUSH_ERROR);
  }
  template <typename Set>
  static std::vector<Entry*> Ordered(const Set& entries);
  void Index(Entry* entry);
  void Unindex(Entry* entry);
  // The entry joins the run of its order (at the list's end) or leaves its run (before it is erased or
  // moved); either changes the run.
  void JoinRun(Entry* entry);
  void LeaveRun(Entry* entry);
  // Puts the first entry of the path in list order into the path index (after the indexed one left).
  void ReindexPath(const std::wstring& path);

  // The path index holds the entries themselves, found by their item's path: a list of thousands of
  // files keeps one copy of each path, the item's.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::wstring_view path) const { return std::hash<std::wstring_view>()(path); }
    size_t operator()(const Entry* entry) const { return (*this)(std::wstring_view(entry->item.FileRequested())); }
  };
  struct PathEqual {
    using is_transparent = void;
    static std::wstring_view PathOf(std::wstring_view path) { return path; }
    static std::wstring_view PathOf(const Entry* entry) { return entry->item.FileRequested(); }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return PathOf(a) == PathOf(b);
    }
  };

  std::list<Entry> m_entries;
  std::unordered_set<Entry*, PathHash, PathEqual> m_byPath;
  size_t m_unindexedPaths = 0;  // entries whose path another entry holds in m_byPath
  std::multimap<int64_t, Entry*> m_due[kStates];
  std::map<uint64_t, Entry*> m_inOrder[kStates];  // the same entries by order
  int64_t m_bytes[kStates] = {};
  std::unordered_set<Entry*> m_marked;
  std::unordered_set<Entry*> m_threaded;
  std::unordered_set<Entry*> m_touched;
  uint64_t m_nextOrder = 0;

  // A run: the entries whose order divided by kRunOrders is its key, consecutive in the list.
  struct Run {
    std::list<Entry>::iterator first;
    uint32_t count = 0;
    uint32_t timed = 0;  // rows of the last writing that the time may change
    bool changed = true;
    std::string rows;
  };
  static constexpr uint64_t kRunOrders = 64;
  std::map<uint64_t, Run> m_runs;
};
