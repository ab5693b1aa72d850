// Stands in for the Volume Shadow Copy backup API (vss.h, vsbackup.h): the backup-components object is
// the layer's own, a fake that tests script (platform::test below). Its snapshot of a volume is a copy of
// the drive's folder taken at DoSnapshotSet and removed when the backup components are released (the
// default backup context); the snapshot's device object "\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN"
// opens like a drive root through the path mapping. Writers are not simulated.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win_types.h"

typedef GUID VSS_ID;
typedef WCHAR* VSS_PWSZ;
typedef LONGLONG VSS_TIMESTAMP;
typedef WCHAR* BSTR;

constexpr HRESULT VSS_S_ASYNC_PENDING = 0x00042309;
constexpr HRESULT VSS_S_ASYNC_FINISHED = 0x0004230A;
constexpr HRESULT VSS_S_ASYNC_CANCELLED = 0x0004230B;
constexpr HRESULT VSS_E_BAD_STATE = static_cast<HRESULT>(0x80042301);
constexpr HRESULT VSS_E_PROVIDER_VETO = static_cast<HRESULT>(0x80042306);
constexpr HRESULT VSS_E_OBJECT_NOT_FOUND = static_cast<HRESULT>(0x80042308);
constexpr HRESULT VSS_E_OBJECT_ALREADY_EXISTS = static_cast<HRESULT>(0x8004230D);
constexpr HRESULT VSS_E_VOLUME_NOT_SUPPORTED = static_cast<HRESULT>(0x8004230C);
constexpr HRESULT VSS_E_INSUFFICIENT_STORAGE = static_cast<HRESULT>(0x8004231F);
constexpr HRESULT VSS_E_UNEXPECTED = static_cast<HRESULT>(0x80042302);

enum VSS_SNAPSHOT_STATE {
  VSS_SS_UNKNOWN = 0,
  VSS_SS_PREPARING,
  VSS_SS_PROCESSING_PREPARE,
  VSS_SS_PREPARED,
  VSS_SS_PROCESSING_PRECOMMIT,
  VSS_SS_PRECOMMITTED,
  VSS_SS_PROCESSING_COMMIT,
  VSS_SS_COMMITTED,
  VSS_SS_PROCESSING_POSTCOMMIT,
  VSS_SS_PROCESSING_PREFINALCOMMIT,
  VSS_SS_PREFINALCOMMITTED,
  VSS_SS_PROCESSING_POSTFINALCOMMIT,
  VSS_SS_CREATED,
  VSS_SS_ABORTED,
  VSS_SS_DELETED,
  VSS_SS_POSTCOMMITTED,
  VSS_SS_COUNT,
};

enum VSS_VOLUME_SNAPSHOT_ATTRIBUTES {
  VSS_VOLSNAP_ATTR_PERSISTENT = 0x00000001,
  VSS_VOLSNAP_ATTR_NO_AUTORECOVERY = 0x00000002,
  VSS_VOLSNAP_ATTR_CLIENT_ACCESSIBLE = 0x00000004,
  VSS_VOLSNAP_ATTR_NO_AUTO_RELEASE = 0x00000008,
  VSS_VOLSNAP_ATTR_NO_WRITERS = 0x00000010,
  VSS_VOLSNAP_ATTR_TRANSPORTABLE = 0x00000020,
  VSS_VOLSNAP_ATTR_NOT_SURFACED = 0x00000040,
  VSS_VOLSNAP_ATTR_HARDWARE_ASSISTED = 0x00010000,
  VSS_VOLSNAP_ATTR_DIFFERENTIAL = 0x00020000,
  VSS_VOLSNAP_ATTR_PLEX = 0x00040000,
  VSS_VOLSNAP_ATTR_IMPORTED = 0x00080000,
  VSS_VOLSNAP_ATTR_EXPOSED_LOCALLY = 0x00100000,
  VSS_VOLSNAP_ATTR_EXPOSED_REMOTELY = 0x00200000,
};

enum VSS_BACKUP_TYPE { VSS_BT_UNDEFINED = 0, VSS_BT_FULL, VSS_BT_INCREMENTAL, VSS_BT_DIFFERENTIAL, VSS_BT_LOG, VSS_BT_COPY };
enum VSS_COMPONENT_TYPE { VSS_CT_UNDEFINED = 0, VSS_CT_DATABASE, VSS_CT_FILEGROUP };

struct VSS_SNAPSHOT_PROP {
  VSS_ID m_SnapshotId;
  VSS_ID m_SnapshotSetId;
  LONG m_lSnapshotsCount;
  VSS_PWSZ m_pwszSnapshotDeviceObject;
  VSS_PWSZ m_pwszOriginalVolumeName;
  VSS_PWSZ m_pwszOriginatingMachine;
  VSS_PWSZ m_pwszServiceMachine;
  VSS_PWSZ m_pwszExposedName;
  VSS_PWSZ m_pwszExposedPath;
  VSS_ID m_ProviderId;
  LONG m_lSnapshotAttributes;
  VSS_TIMESTAMP m_tsCreationTimestamp;
  VSS_SNAPSHOT_STATE m_eStatus;
};

// An asynchronous operation. The fake's operations have finished when they are handed out.
class IVssAsync {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // S_OK once the operation ended (at once here).
  virtual HRESULT Wait(DWORD milliseconds = INFINITE) = 0;
  // The operation's outcome in *status: VSS_S_ASYNC_FINISHED, or its failure HRESULT.
  virtual HRESULT QueryStatus(HRESULT* status, INT* reserved) = 0;
  virtual HRESULT Cancel() = 0;

 protected:
  ~IVssAsync() = default;
};

// The backup-components object of one backup, as far as a requester taking one snapshot set calls it.
// Calls out of order give VSS_E_BAD_STATE.
class IVssBackupComponents {
 public:
  virtual ULONG AddRef() = 0;
  // The last release ends the backup and deletes its snapshots.
  virtual ULONG Release() = 0;
  virtual HRESULT InitializeForBackup(BSTR xml = nullptr) = 0;
  virtual HRESULT GatherWriterMetadata(IVssAsync** async) = 0;
  virtual HRESULT StartSnapshotSet(VSS_ID* snapshotSetId) = 0;
  // A volume root ("C:\"); an unmapped drive gives VSS_E_OBJECT_NOT_FOUND, a volume already in the
  // set VSS_E_OBJECT_ALREADY_EXISTS, anything else VSS_E_VOLUME_NOT_SUPPORTED.
  virtual HRESULT AddToSnapshotSet(VSS_PWSZ volumeName, VSS_ID providerId, VSS_ID* snapshotId) = 0;
  virtual HRESULT SetBackupState(bool selectComponents, bool backupBootableSystemState, VSS_BACKUP_TYPE backupType,
                                 bool partialFileSupport = false) = 0;
  virtual HRESULT PrepareForBackup(IVssAsync** async) = 0;
  // Takes the snapshots; a copy that fails shows as the operation's status.
  virtual HRESULT DoSnapshotSet(IVssAsync** async) = 0;
  // The caller frees the record's strings with VssFreeSnapshotProperties.
  virtual HRESULT GetSnapshotProperties(VSS_ID snapshotId, VSS_SNAPSHOT_PROP* properties) = 0;
  virtual HRESULT SetBackupSucceeded(VSS_ID instanceId, VSS_ID writerId, VSS_COMPONENT_TYPE componentType,
                                     LPCWSTR logicalPath, LPCWSTR componentName, bool succeeded) = 0;
  virtual HRESULT BackupComplete(IVssAsync** async) = 0;
  // Ends the backup and deletes its snapshots.
  virtual HRESULT AbortBackup() = 0;

 protected:
  ~IVssBackupComponents() = default;
};

// A new backup-components object, one reference owned by the caller.
HRESULT CreateVssBackupComponentsInternal(IVssBackupComponents** backupComponents);
// Frees the strings of a record that GetSnapshotProperties filled.
void VssFreeSnapshotPropertiesInternal(VSS_SNAPSHOT_PROP* properties);

inline HRESULT CreateVssBackupComponents(IVssBackupComponents** backupComponents) {
  return CreateVssBackupComponentsInternal(backupComponents);
}
inline void VssFreeSnapshotProperties(VSS_SNAPSHOT_PROP* properties) {
  VssFreeSnapshotPropertiesInternal(properties);
}

namespace platform::test {

// What the fake's snapshot properties say instead of the snapshot's own (a missing string is null).
struct VssScriptedProperties {
  std::optional<std::wstring> deviceObject;
  std::optional<std::wstring> originalVolumeName;
  std::optional<std::wstring> originatingMachine;
  std::optional<std::wstring> serviceMachine;
  std::optional<std::wstring> exposedName;
  std::optional<std::wstring> exposedPath;
  LONG attributes = 0;
  VSS_SNAPSHOT_STATE status = VSS_SS_CREATED;
};

// How the fake answers, for every backup-components object made after SetVssScript.
struct VssScript {
  // The HRESULT a call returns instead of doing its work, by the call's name ("InitializeForBackup",
  // "AddToSnapshotSet", ...; "Create" for CreateVssBackupComponents).
  std::map<std::string, HRESULT> results;
  // The status of the asynchronous operation a call hands out ("GatherWriterMetadata",
  // "PrepareForBackup", "DoSnapshotSet", "BackupComplete"), instead of VSS_S_ASYNC_FINISHED.
  std::map<std::string, HRESULT> asyncStatus;
  // When set, GetSnapshotProperties answers these (ids and time stamp stay the snapshot's).
  std::optional<VssScriptedProperties> properties;
};
void SetVssScript(const VssScript& script);
// Back to the default: every call does its work.
void ClearVssScript();

// The calls the fake's objects received since the last ClearVssRecord, by name in order
// ("AbortBackup", "Release" for a last release ...), and how many objects (backup components and
// asynchronous operations) are alive.
struct VssRecord {
  std::vector<std::string> calls;
  int liveObjects = 0;
  int liveSnapshots = 0;
};
VssRecord GetVssRecord();
void ClearVssRecord();

}  // namespace platform::test
