// CStorageServices: the service family "storage". It hands on what the server says about the backup
// storage: the store status of the upload (storage manager, and this computer's part of the quota), the
// account's quota and the storage per backed-up folder (backup configuration), the share-information
// filter rules (share storage) and single folders to include in or exclude from the backup. On every
// connection it asks for the quota and the folder storage, and while the session runs it lets the
// session decide, at most every 3 seconds, whether the shares are to be reported again.
//
// Handlers run on the inbound thread, the events on the connection and timer threads; the check timer
// is a locking timer and the engines it calls take their own locks.
#pragma once

#include <cstdint>

#include "Core/TimeTool.h"
#include "protocol/ProtocolHandlerBase.h"

class CStorageServices : public CProtocolHandlerBase {
 public:
  explicit CStorageServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  void RegisterHandlers() override;
  void OnConnected() override;
  void OnDisconnected() override;
  void OnTimer() override;

  // The least time between two share-information checks.
  static constexpr int64_t kShareCheckSeconds = 3;

 private:
  template <void (CStorageServices::*Method)(CTarvoMessage&)>
  class c_m_Forward : public IProtocolHandler {
   public:
    explicit c_m_Forward(CStorageServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override {
      (m_pFamily->*Method)(message);
      return true;
    }

   private:
    CStorageServices* m_pFamily;
  };

  void OnStoreStatus(CTarvoMessage& message);
  void OnQuota(CTarvoMessage& message);
  void OnFolderStorage(CTarvoMessage& message);
  void OnShareinfoFilter(CTarvoMessage& message);
  void OnBackupConfiguration(CTarvoMessage& message);

  LockingTimeTool m_checkTimer;

  c_m_Forward<&CStorageServices::OnStoreStatus> m_SrvNotifyStoreStatus{this};
  c_m_Forward<&CStorageServices::OnQuota> m_SrvRespQuota{this};
  c_m_Forward<&CStorageServices::OnFolderStorage> m_SrvRespFolderStorage{this};
  c_m_Forward<&CStorageServices::OnShareinfoFilter> m_SrvNotifyShareinfoFilter{this};
  c_m_Forward<&CStorageServices::OnBackupConfiguration> m_SrvNotifyBackupConfiguration{this};
};
