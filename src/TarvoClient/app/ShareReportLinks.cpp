/*
 * Ties the session controller to the share storage and the backup configuration for as long as a
 * ShareReportLinks lives. The controller's requests go to one process-wide target, which looks the
 * storage up afresh wherever it needs one. In the other direction a configuration change marks the
 * shares touched in the controller's storage handler. The constructor sets up both ties and the
 * destructor takes them down.
 */
#include "app/ShareReportLinks.h"

#include "app/CommunicationsThread.h"
#include "FileSystem/share/ShareStorage.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerStorageHandler.h"
#include "protocol/ShareReportTarget.h"

namespace {

// The process's share storage as the session controller reaches it; nothing while there is none.
class ShareStorageReportTarget : public IShareReportTarget {
 public:
  bool RequestSendShareInfo(bool changesOnly) override {
    ShareStorage* engine = ShareStorage::Instance();
    // False also stands for no storage, so the caller cannot tell that from the storage's own
    // false.
    return engine && engine->RequestSendShareInfo(changesOnly);
  }
  void RequestSyncState(int32_t state, const std::wstring& reason) override {
    // The state arrives as a plain number and is cast unchecked, so callers must pass values of
    // ShareSyncState.
    if (ShareStorage* engine = ShareStorage::Instance()) engine->RequestSyncState(static_cast<ShareSyncState>(state), reason);
  }
  bool CompareAndSetSyncState(int32_t from, int32_t to, const std::wstring& reason) override {
    ShareStorage* engine = ShareStorage::Instance();
    return engine && engine->CompareAndSetSyncState(static_cast<ShareSyncState>(from), static_cast<ShareSyncState>(to), reason);
  }
  void EndSyncOK(const std::wstring& sequence) override {
    if (ShareStorage* engine = ShareStorage::Instance()) engine->EndSyncOK(sequence);
  }
  void EndSyncFailed() override {
    if (ShareStorage* engine = ShareStorage::Instance()) engine->EndSyncFailed();
  }
  // The three sequence calls use static functions and so need no storage instance.
  std::wstring GetShareInfoSequence() override { return ShareStorage::GetShareInfoSequence(); }
  bool HasValidShareInfoSequence() override { return CShareInfoSequence::IsValid(); }
  void ResetShareInfoSequence() override { CShareInfoSequence::Reset(); }
};

ShareStorageReportTarget g_shareStorageTarget;

}  // namespace

ShareReportLinks::ShareReportLinks(ServerCtrl& ctrl) : m_ctrl(ctrl), m_configuration(ServiceBackupConfiguration()) {
  SetShareReportTarget(&g_shareStorageTarget);
  if (m_configuration) m_configuration->AddChangeListener(this);
}

ShareReportLinks::~ShareReportLinks() {
  // Only while the configuration listened to is still the service's: a gone one has no listeners.
  if (m_configuration && ServiceBackupConfiguration() == m_configuration) m_configuration->RemoveChangeListener(this);
  ClearShareReportTarget(&g_shareStorageTarget);
}

void ShareReportLinks::OnBackupConfigurationChanged(int) { m_ctrl.GetStorageHandler().MarkSharesTouched(); }

void CCommunicationsThread::SetPendingShareInfo(int32_t messageId) {
  // With no communications thread the message id is dropped.
  if (CCommunicationsThread* comm = Instance()) comm->m_serverCtrl->GetStorageHandler().SetPendingShareInfo(messageId);
}
