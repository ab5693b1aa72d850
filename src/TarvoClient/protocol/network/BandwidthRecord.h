// CBandwidthRecord: a byte counter over a sliding window of whole seconds of the tick count, with
// averages. Only seconds that saw bytes are kept, and old ones are dropped at every count, so it holds at
// most one sample per second of the window. A record that counted nothing for more than its window
// starts a new one by itself.
//
//   CBandwidthRecord record(5, L"outbound-bw");
//   record.AddBytes(block.size());
//   double perSecond = record.GetBytesPerSecond(15);
//
// Not locked: its owner guards it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CBandwidthRecord {
 public:
  CBandwidthRecord(int32_t windowSeconds, const std::wstring& name);
  virtual ~CBandwidthRecord() = default;

  // The present second (tick count / 1000), after starting a new window when none is started or the
  // open second lies more than the window length back.
  uint32_t BeginSample();
  // Closes the open second when now is another one: its bytes join the window as a sample.
  void Advance(uint32_t now);
  // Counts bytes into the open second, then closes it when the present second is another one (bytes
  // counted in the first call of a new second are so booked to the second before).
  void AddBytes(uint32_t count);
  // The next count starts a new window.
  void Reset() { m_windowStart = 0; }
  // N > 0: the bytes of the samples of the last N seconds, divided by N (the open second not counted).
  // N <= 0: the window's total over the seconds it has run, at most its length. 0 when not started.
  double GetBytesPerSecond(int32_t seconds) const;

  uint32_t GetBytesThisSecond() const { return m_bytesThisSecond; }
  uint32_t GetBytesLastSecond() const { return m_bytesLastSecond; }
  const std::wstring& GetName() const { return m_name; }

 private:
  struct Sample {
    uint32_t second;
    uint32_t bytes;
  };

  uint32_t m_currentSecond = 0;
  uint32_t m_bytesThisSecond = 0;
  uint32_t m_bytesLastSecond = 0;
  uint32_t m_windowStart = 0;  // 0: not started
  std::vector<Sample> m_samples;  // oldest first
  int32_t m_windowSeconds;
  uint64_t m_windowTotal = 0;
  std::wstring m_name;
};
