/*
 * Meters the bytes of the server link per second and holds back sending once the present second's
 * allowance is used up. Both controls work on one record, one limit and one set of flags under the
 * object's own lock. A sender asks RequestToSend, which closes the elapsed second, waits if it
 * must and books what it grants. With the control inactive the answer is 0, and the bytes reach
 * the record through AddBytes instead. The constructors publish the controls for lookup, and the
 * destructors withdraw them.
 */
#include "protocol/network/BandwidthControl.h"

#include <algorithm>
#include <atomic>

#include "Core/StringUtil.h"
#include "Core/XmlWriter.h"
#include "win_thread.h"

namespace {

constexpr uint32_t kLowestLimit = 10240;
constexpr uint32_t kLimitForLow = 1024000;
constexpr DWORD kShortestSleepMs = 20;

std::atomic<CInboundBandwidthControl*> s_inbound{nullptr};
std::atomic<COutboundBandwidthControl*> s_outbound{nullptr};

}  // namespace

CBandwidthControlBase::CBandwidthControlBase(int32_t windowSeconds, const wchar_t* recordName, uint32_t limit,
                                             const wchar_t* element)
    : m_Record(windowSeconds, recordName), m_Limit(limit), m_element(element) {}

void CBandwidthControlBase::Deactivate() {
  CSLockGuard guard(*this);
  m_Active = false;
}

void CBandwidthControlBase::Activate() {
  CSLockGuard guard(*this);
  m_Active = true;
}

void CBandwidthControlBase::SetLimit(uint32_t bytesPerSecond) {
  CSLockGuard guard(*this);
  // The replacement also keeps the limit from being 0, on which the wait in RequestToSend relies:
  // a freshly opened second with 0 bytes must lie below the limit, or the loop would not end.
  m_Limit = bytesPerSecond < kLowestLimit ? kLimitForLow : bytesPerSecond;
}

void CBandwidthControlBase::ResetWindow() {
  CSLockGuard guard(*this);
  // This only marks the window as not started. Rates read 0 from here on, while the old samples go
  // at the next BeginSample.
  m_Record.Reset();
}

uint32_t CBandwidthControlBase::GetLimit() {
  CSLockGuard guard(*this);
  return m_Limit;
}

uint32_t CBandwidthControlBase::GetRate(int32_t seconds) {
  CSLockGuard guard(*this);
  return static_cast<uint32_t>(m_Record.GetBytesPerSecond(seconds));
}

void CBandwidthControlBase::AddBytes(uint32_t count) {
  CSLockGuard guard(*this);
  m_Record.AddBytes(count);
}

void CBandwidthControlBase::WriteDebugXml(CXmlWriter& writer) {
  CSLockGuard guard(*this);
  writer.StartElement(std::wstring(m_element), false);
  writer.WriteAttribute(std::wstring(L"actual-bw"), DoubleToWString(m_Record.GetBytesPerSecond(15)));
  writer.WriteAttribute(std::wstring(L"limit"), static_cast<int64_t>(m_Limit));
  writer.WriteAttribute(std::wstring(L"Idle"), BoolToWString(m_Idle));
  writer.WriteAttribute(std::wstring(L"active"), BoolToWString(m_Active));
  writer.CloseStartTag();
  writer.EndElement();
}

CInboundBandwidthControl::CInboundBandwidthControl() : CBandwidthControlBase(60, L"inbound-bw", 307200, L"inboundBW") {
  s_inbound = this;
}

CInboundBandwidthControl::~CInboundBandwidthControl() {
  CInboundBandwidthControl* self = this;
  // The pointer is cleared only while it still names this object, so a control created later stays
  // published when an older one goes.
  s_inbound.compare_exchange_strong(self, nullptr);
}

CInboundBandwidthControl* CInboundBandwidthControl::Inbound() { return s_inbound.load(); }


COutboundBandwidthControl::COutboundBandwidthControl() : CBandwidthControlBase(5, L"outbound-bw", 51200, L"outbound") {
  s_outbound = this;
}

COutboundBandwidthControl::~COutboundBandwidthControl() {
  COutboundBandwidthControl* self = this;
  s_outbound.compare_exchange_strong(self, nullptr);
}

COutboundBandwidthControl* COutboundBandwidthControl::Outbound() { return s_outbound.load(); }

uint32_t COutboundBandwidthControl::RequestToSend(uint32_t wanted) {
  CSLockGuard guard(*this);
  if (!m_Active || wanted == 0) return 0;
  // The open second may be long past, so it is closed before its count is compared. Otherwise
  // bytes of an earlier second would use up this one's allowance.
  m_Record.Advance(m_Record.BeginSample());
  // At or above the limit (also after the limit was lowered below this second's count): nothing more
  // goes before the next second.
  while (m_Record.GetBytesThisSecond() >= m_Limit) {
    const DWORD second = GetTickCount() / 1000;
    do {
      // Sleeps to the next whole second of the tick count: at 300 ms into a second that is 700 ms.
      // Close to the boundary the wait is still 20 ms, and the outer loop tests the second again
      // in case Sleep returned early.
      Sleep(std::max<DWORD>(1000 - GetTickCount() % 1000, kShortestSleepMs));
    } while (GetTickCount() / 1000 == second);
    m_Record.Advance(m_Record.BeginSample());
  }
  // The loop has left the count below the limit, so the subtraction cannot wrap and at least one
  // byte is granted. With a limit of 51,200, 50,000 bytes counted and 4,096 wanted, 1,200 are
  // granted; the caller must ask again for the rest.
  const uint32_t granted = std::min(m_Limit - m_Record.GetBytesThisSecond(), wanted);
  m_Record.AddBytes(granted);
  return granted;
}
