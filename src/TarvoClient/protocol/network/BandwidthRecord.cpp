/*
 * Keeps byte counts per second in a sliding window and derives averages from them. Bytes gather in
 * an open second, and Advance moves them into the samples and the window total once the clock has
 * gone on. BeginSample must come before Advance, because it starts a fresh window when the old one
 * has lapsed. The total covers closed seconds only and always equals the sum of the kept samples.
 */
#include "protocol/network/BandwidthRecord.h"

#include <algorithm>

#include "win_thread.h"

namespace {
uint32_t NowSecond() { return GetTickCount() / 1000; }
}  // namespace

CBandwidthRecord::CBandwidthRecord(int32_t windowSeconds, const std::wstring& name)
    : m_windowSeconds(windowSeconds), m_name(name) {}

uint32_t CBandwidthRecord::BeginSample() {
  const uint32_t now = NowSecond();
  // The subtraction is unsigned, so when the tick count wraps to 0 the difference becomes huge and
  // a new window starts.
  if (m_windowStart == 0 || now - m_currentSecond > static_cast<uint32_t>(m_windowSeconds)) {
    m_samples.clear();
    m_windowStart = now;
    m_currentSecond = now;
    m_windowTotal = 0;
    m_bytesThisSecond = 0;
  }
  return now;
}

void CBandwidthRecord::Advance(uint32_t now) {
  if (now == m_currentSecond) return;
  m_windowTotal += m_bytesThisSecond;
  if (m_bytesThisSecond != 0) m_samples.push_back({m_currentSecond, m_bytesThisSecond});
  // The signed 64-bit comparison keeps a small now from wrapping below zero. With a window of 5
  // and now at 100, samples before second 95 go and 95 stays.
  while (!m_samples.empty() && static_cast<int64_t>(m_samples.front().second) < static_cast<int64_t>(now) - m_windowSeconds) {
    m_windowTotal -= m_samples.front().bytes;
    m_samples.erase(m_samples.begin());
  }
  m_currentSecond = now;
  m_bytesLastSecond = m_bytesThisSecond;
  m_bytesThisSecond = 0;
}

void CBandwidthRecord::AddBytes(uint32_t count) {
  const uint32_t now = BeginSample();
  // Adding comes before closing: with second 100 open, 500 bytes counted at 101 join the sample of
  // 100, and 101 opens with 0.
  m_bytesThisSecond += count;
  Advance(now);
}

double CBandwidthRecord::GetBytesPerSecond(int32_t seconds) const {
  if (m_windowStart == 0) return 0;
  if (seconds > 0) {
    const int64_t from = static_cast<int64_t>(NowSecond()) - seconds;
    uint64_t sum = 0;
    for (const Sample& sample : m_samples) {
      if (static_cast<int64_t>(sample.second) >= from) sum += sample.bytes;
    }
    return static_cast<double>(sum) / seconds;
  }
  // A window begun at second 100 and now at 103 divides by 3, so a total of 6,000 gives 2,000;
  // later the divisor stops at the window length. In the very first second it is 0, and the result
  // is 0 instead of a division by zero.
  const uint32_t elapsed = std::min<uint32_t>(static_cast<uint32_t>(m_windowSeconds), m_currentSecond - m_windowStart);
  return elapsed > 0 ? static_cast<double>(m_windowTotal) / elapsed : 0;
}
