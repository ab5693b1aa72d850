// CTarvoMessageTable keeps the envelopes of the sent messages that await an answer (their type has the
// table flag AwaitsReply), keyed by message id, until a message with the same id comes back:
//
//   table.Add(envelope);                                  // as the envelope is handed to the send path
//   CMessageEnvelope request;
//   if (table.TakeReplyTarget(incoming, request)) ...    // srv_ok, srv_error or a reply to that request
//   table.Clear();                                        // the connection was lost
//
// Entries older than 48 hours are dropped when a later message arrives. A dropped entry (aged out or
// cleared) is told to its sender (the envelope's sent callback, OnMessageUnanswered), so that what waits
// for the answer can try again. Every operation holds the table's lock for its whole duration and calls
// nothing outside the table meanwhile (but the log): the senders are told after the lock is released.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Core/CSLockable.h"
#include "TarvoMessage.h"

class CTarvoMessageTable {
 public:
  // Seconds since 1970; the clock of the entries' ages.
  using Clock = int64_t (*)();
  // An entry older than this many seconds is dropped.
  static constexpr int64_t kMaxAgeSeconds = 172800;

  // An empty table on the system clock (a test may give its own).
  explicit CTarvoMessageTable(Clock clock = nullptr);
  ~CTarvoMessageTable();
  CTarvoMessageTable(const CTarvoMessageTable&) = delete;
  CTarvoMessageTable& operator=(const CTarvoMessageTable&) = delete;

  // Stores a copy of the envelope with the current time when it awaits a reply, replacing an entry of
  // the same id; an envelope that does not is not stored. An envelope that was never validated is
  // reported by a failed check (and stored all the same). Always true.
  bool Add(const CMessageEnvelope& envelope);
  // Ages the table out, then: false for a message whose type is a server request (never an answer);
  // else, when an entry has the message's id, copies its envelope out, removes it and returns true.
  bool TakeReplyTarget(const CTarvoMessage& message, CMessageEnvelope& envelope);
  // Empties the table (the connection was lost); the senders are told.
  void Clear();
  int GetCount();

 private:
  struct Entry {
    CMessageEnvelope envelope;
    int64_t stored;  // seconds since 1970
  };
  // Drops the entries older than kMaxAgeSeconds into dropped; one that lies in the future (the clock went
  // back) stays.
  void AgeOut(int64_t now, std::vector<CMessageEnvelope>& dropped);
  // Tells each dropped envelope's sender (no lock held).
  static void TellUnanswered(const std::vector<CMessageEnvelope>& dropped);

  CSLockable m_lock;
  std::map<int32_t, Entry> m_entries;  // under m_lock
  int m_count = 0;                     // under m_lock
  Clock m_clock;
};
