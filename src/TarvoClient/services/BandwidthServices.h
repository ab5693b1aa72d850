// The two small families "bandwidth" and "bookmarks".
//
// CBandwidthProtocolServices turns the server's srv_resp_bandwidth_fileblock, whatever it carries, into
// the scoreboard notification "notify.bandwidth_block" (no answer goes back), and at most once per
// whole second of its timer passes has the process's bandwidth controller apply the configured limits
// again (not while the settings page has it suspended). Its timer is a locking timer: the handler and
// the timer pass run on different threads of the session.
//
// CBookmarkServices registers nothing and reacts to nothing: it only keeps the key "bookmarks" in the
// dispatcher's table.
#pragma once

#include "Core/TimeTool.h"
#include "protocol/ProtocolHandlerBase.h"

class CBandwidthProtocolServices : public CProtocolHandlerBase {
 public:
  // Starts the one-second timer.
  explicit CBandwidthProtocolServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  void RegisterHandlers() override;
  void OnTimer() override;

 private:
  class c_m_SrvRespBandwidthFileblock : public IProtocolHandler {
   public:
    explicit c_m_SrvRespBandwidthFileblock(CBandwidthProtocolServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override;

   private:
    CBandwidthProtocolServices* m_pFamily;
  };

  c_m_SrvRespBandwidthFileblock m_fileBlock{this};
  LockingTimeTool m_reapplyTimer;
};

class CBookmarkServices : public CProtocolHandlerBase {
 public:
  explicit CBookmarkServices(IProtocolDispatcherInterfaceCallback* dispatcher) : CProtocolHandlerBase(dispatcher) {}
  void RegisterHandlers() override {}
};
