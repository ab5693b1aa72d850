/*
 * Pairs answers with the sent requests they belong to. Add files an envelope under its message id,
 * and TakeReplyTarget hands it back once and forgets it. Envelopes dropped by age or by Clear are
 * first moved into a local vector under m_lock, then reported after the lock's scope ends.
 */
#include "TarvoMessageTable.h"

#include <ctime>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "ProtocolHelper.h"

namespace {

int64_t SystemClock() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

CTarvoMessageTable::CTarvoMessageTable(Clock clock) : m_clock(clock ? clock : &SystemClock) {}

CTarvoMessageTable::~CTarvoMessageTable() = default;

bool CTarvoMessageTable::Add(const CMessageEnvelope& envelope) {
  CSLockGuard guard(m_lock);
  Check((envelope.m_Flags & MFLAG_VALIDATED) != 0, "M.CheckFlag( MFLAG_VALIDATED )", __LINE__, "TarvoMessageTable");
  if (!envelope.m_AwaitsReply) return true;
  // Only a new id raises m_count: storing id 7 twice leaves one entry, with the later envelope and
  // a fresh age.
  auto [it, added] = m_entries.insert_or_assign(envelope.m_MessageId, Entry{envelope, m_clock()});
  (void)it;
  if (added) ++m_count;
  return true;
}

void CTarvoMessageTable::AgeOut(int64_t now, std::vector<CMessageEnvelope>& dropped) {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    const int64_t age = now - it->second.stored;
    // An age of 172800 stays, 172801 goes.
    if (age <= kMaxAgeSeconds) {
      ++it;
      continue;
    }
    LogClient(L"TMT").Trace(L"deleting mtable item: " + it->second.envelope.m_Description + L" [AGE:" +
                            std::to_wstring(age));
    // Moved out only after the log line above has read the description.
    dropped.push_back(std::move(it->second.envelope));
    it = m_entries.erase(it);
    --m_count;
  }
}

bool CTarvoMessageTable::TakeReplyTarget(const CTarvoMessage& message, CMessageEnvelope& envelope) {
  std::vector<CMessageEnvelope> dropped;
  bool found = false;
  {
    CSLockGuard guard(m_lock);
    // Ageing comes before the lookup, so an answer to an expired request finds no entry and its
    // sender is told it went unanswered.
    AgeOut(m_clock(), dropped);
    if (!CProtocolHelper::IsServerRequest(message.GetType())) {
      auto it = m_entries.find(message.GetMessageId());
      if (it != m_entries.end()) {
        envelope = it->second.envelope;
        m_entries.erase(it);
        --m_count;
        found = true;
      }
    }
  }
  TellUnanswered(dropped);
  return found;
}

void CTarvoMessageTable::Clear() {
  std::vector<CMessageEnvelope> dropped;
  {
    CSLockGuard guard(m_lock);
    for (auto& [id, entry] : m_entries) dropped.push_back(std::move(entry.envelope));
    m_entries.clear();
    m_count = 0;
  }
  TellUnanswered(dropped);
}

void CTarvoMessageTable::TellUnanswered(const std::vector<CMessageEnvelope>& dropped) {
  for (const CMessageEnvelope& envelope : dropped) IMessageSendNotification::TellUnanswered(envelope);
}

int CTarvoMessageTable::GetCount() {
  CSLockGuard guard(m_lock);
  return m_count;
}
