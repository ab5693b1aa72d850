// The files whose stable copy the host refused (PERMISSION_NOT_ALLOWED): the upload command adds an
// item when its cache request is refused and removes it when a later copy succeeds or the command is
// aborted. Every 3 s after a change the host hears the local paths of the files still waiting (at most
// 30) and how many there are; the first tick without a change stops the report timer. The list is
// never saved: after a restart of the engine the upload commands fill it again.
//
//   list.Add(item->GetId());      // reported 3 s later: NotifyCachingErrors(paths, count)
//
// Engine thread only (the timer runs on the engine's timer table); no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

#include "windows/Timers.h"

namespace tarvo::sync {

class ICommandEngine;

class CCachingErrorList {
 public:
  static constexpr double kReportPeriod = 3;
  static constexpr size_t kMaxReportedPaths = 30;

  explicit CCachingErrorList(ICommandEngine& owner) : m_Owner(owner) {}
  // Takes the report timer out of the table.
  ~CCachingErrorList();
  CCachingErrorList(const CCachingErrorList&) = delete;
  CCachingErrorList& operator=(const CCachingErrorList&) = delete;

  // True when the id was new: the list changed and the report timer runs.
  bool Add(int64_t itemId);
  // True when the id was on the list: the list changed and the report timer runs.
  bool Remove(int64_t itemId);
  // Forgets every id and stops the timer without a report (the engine stops).
  void Clear();
  size_t Size() const { return m_Items.size(); }
  bool Contains(int64_t itemId) const { return m_Items.count(itemId) != 0; }

 private:
  void MarkChanged();
  // Reports the files still waiting: an id whose item is gone or no longer AgentDirty with a content
  // change to send leaves the list.
  void OnTimer(CTarget&);

  ICommandEngine& m_Owner;
  std::set<int64_t> m_Items;
  bool m_Changed = false;
  CTarget m_Timer{this, &CCachingErrorList::OnTimer};
};

}  // namespace tarvo::sync
