// The two bandwidth controls of the server link. COutboundBandwidthControl is the sending limit: every
// block the socket sends asks RequestToSend first how many bytes may go now, and waits there while this
// second's allowance is used up. CInboundBandwidthControl counts the received bytes; its limit is only
// shown, nothing delays receiving.
//
// Each control publishes itself while it lives (Inbound(), Outbound()): the socket and the packet queue
// reach them only so. A limit below 10,240 bytes per second is taken as 1,024,000. Every operation takes
// the control's lock; RequestToSend sleeps while holding it, so a reader of the outbound rate may wait
// up to about a second (only the communications thread sends).
#pragma once

#include <cstdint>

#include "Core/CSLockable.h"
#include "protocol/network/BandwidthRecord.h"

class CXmlWriter;

class IBandwidthController {
 public:
  virtual void Deactivate() = 0;
  virtual void Activate() = 0;
  // Bytes per second; below 10,240 becomes 1,024,000.
  virtual void SetLimit(uint32_t bytesPerSecond) = 0;
  virtual ~IBandwidthController() = default;
  // The next count starts a new window.
  virtual void ResetWindow() = 0;
};

// What both controls share: the record, the limit and the flags under one lock.
class CBandwidthControlBase : public IBandwidthController, public CSLockable {
 public:
  void Deactivate() override;
  void Activate() override;
  void SetLimit(uint32_t bytesPerSecond) override;
  void ResetWindow() override;
  uint32_t GetLimit();
  // The average over the last N seconds (N <= 0: the whole window), truncated toward zero.
  uint32_t GetRate(int32_t seconds);
  // Counts bytes that went (or came) without asking the limit.
  void AddBytes(uint32_t count);
  // <element actual-bw="%.5f of the last 15 s" limit=".." Idle="false" active="true"></element>
  void WriteDebugXml(CXmlWriter& writer);

 protected:
  CBandwidthControlBase(int32_t windowSeconds, const wchar_t* recordName, uint32_t limit, const wchar_t* element);

  CBandwidthRecord m_Record;  // under the lock
  uint32_t m_Limit;           // under the lock
  bool m_Idle = false;
  bool m_Active = true;  // under the lock

 private:
  const wchar_t* m_element;
};

class CInboundBandwidthControl : public CBandwidthControlBase {
 public:
  // "inbound-bw", a 60-second window, 307,200 bytes per second.
  CInboundBandwidthControl();
  ~CInboundBandwidthControl() override;
  // The live inbound control, or null.
  static CInboundBandwidthControl* Inbound();
};

class COutboundBandwidthControl : public CBandwidthControlBase {
 public:
  // "outbound-bw", a 5-second window, 51,200 bytes per second.
  COutboundBandwidthControl();
  ~COutboundBandwidthControl() override;
  // The live outbound control, or null.
  static COutboundBandwidthControl* Outbound();
  // How many of the wanted bytes may go now (counted at once): 0 when inactive (no limit: the sender
  // sends what it wanted and counts it with AddBytes) or nothing is wanted; while the bytes of this
  // second have reached the limit, sleeps into the next second first.
  uint32_t RequestToSend(uint32_t wanted);
};
