/*
 * Takes one volume snapshot through the Windows shadow-copy service and hands the host a copy of
 * its record. Start runs the service calls in a fixed order, each passing through StepSucceeded,
 * which logs a failure, aborts the backup and tells the host, so the step code only returns false.
 * The open backup is m_pBackupComponents: the first step sets it, Stop or AbortStartup releases
 * it, and null means idle. Units and Wide convert between the host's 16-bit text and the wide text
 * used for the service and the log lines.
 */
#include "Umbrakit.h"

#include <exception>
#include <new>

#include "vsbackup.h"
#include "windows.h"

namespace {

constexpr LONG kFunctionFailed = 1627;  // ERROR_FUNCTION_FAILED

// UTF-16 units of a wide text (wchar_t holds whole code points here).
UmbrakitString Units(const wchar_t* text) {
  UmbrakitString units;
  for (; text && *text; ++text) {
    uint32_t code = static_cast<uint32_t>(*text);
    // A code above 0xFFFF takes two units. U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D
    // give 0xD83D and its lower ten bits 0x200 give 0xDC00 + 0x200 = 0xDE00.
    if (code >= 0x10000 && code <= 0x10FFFF) {
      code -= 0x10000;
      units.push_back(static_cast<unsigned short>(0xD800 + (code >> 10)));
      units.push_back(static_cast<unsigned short>(0xDC00 + (code & 0x3FF)));
    } else {
      // Values beyond 0x10FFFF become U+FFFD, while a lone surrogate value passes through
      // unchanged.
      units.push_back(static_cast<unsigned short>(code > 0xFFFF ? 0xFFFD : code));
    }
  }
  return units;
}

// The wide text of UTF-16 units; an unpaired surrogate becomes U+FFFD.
std::wstring Wide(const unsigned short* units) {
  std::wstring text;
  for (; units && *units; ++units) {
    uint32_t unit = *units;
    // Reading units[1] stays inside the text because units[0] is not the terminator; at the last
    // unit it reads the zero, which fails the range test.
    if (unit >= 0xD800 && unit <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
      // The reverse of Units: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (units[1] - 0xDC00)));
      ++units;
    } else {
      text.push_back(static_cast<wchar_t>(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit));
    }
  }
  return text;
}

// Indexed by the service's state value less one, so the order must follow the enumeration, which
// starts at 1: state 12 reads entry 11, VSS_SS_CREATED. StartSteps checks for 1 to 16, the length
// of this table; change both together.
const wchar_t* const kStatusNames[] = {
    L"VSS_SS_PREPARING",
    L"VSS_SS_PROCESSING_PREPARE",
    L"VSS_SS_PREPARED",
    L"VSS_SS_PROCESSING_PRECOMMIT",
    L"VSS_SS_PRECOMMITTED",
    L"VSS_SS_PROCESSING_COMMIT",
    L"VSS_SS_COMMITTED",
    L"VSS_SS_PROCESSING_POSTCOMMIT",
    L"VSS_SS_PROCESSING_PREFINALCOMMIT",
    L"VSS_SS_PREFINALCOMMITTED",
    L"VSS_SS_PROCESSING_POSTFINALCOMMIT",
    L"VSS_SS_CREATED",
    L"VSS_SS_ABORTED",
    L"VSS_SS_DELETED",
    L"VSS_SS_POSTCOMMITTED",
    L"VSS_SS_COUNT",
};

struct AttributeName {
  LONG bit;
  const wchar_t* name;
};
// StartSteps logs the set bits in this order; a bit without an entry here produces no line.
const AttributeName kAttributeNames[] = {
    {VSS_VOLSNAP_ATTR_PERSISTENT, L"VSS_VOLSNAP_ATTR_PERSISTENT"},
    {VSS_VOLSNAP_ATTR_CLIENT_ACCESSIBLE, L"VSS_VOLSNAP_ATTR_CLIENT_ACCESSIBLE"},
    {VSS_VOLSNAP_ATTR_NO_AUTO_RELEASE, L"VSS_VOLSNAP_ATTR_NO_AUTO_RELEASE"},
    {VSS_VOLSNAP_ATTR_NO_WRITERS, L"VSS_VOLSNAP_ATTR_NO_WRITERS"},
    {VSS_VOLSNAP_ATTR_TRANSPORTABLE, L"VSS_VOLSNAP_ATTR_TRANSPORTABLE"},
    {VSS_VOLSNAP_ATTR_NOT_SURFACED, L"VSS_VOLSNAP_ATTR_NOT_SURFACED"},
    {VSS_VOLSNAP_ATTR_HARDWARE_ASSISTED, L"VSS_VOLSNAP_ATTR_HARDWARE_ASSISTED"},
    {VSS_VOLSNAP_ATTR_DIFFERENTIAL, L"VSS_VOLSNAP_ATTR_DIFFERENTIAL"},
    {VSS_VOLSNAP_ATTR_PLEX, L"VSS_VOLSNAP_ATTR_PLEX"},
    {VSS_VOLSNAP_ATTR_IMPORTED, L"VSS_VOLSNAP_ATTR_IMPORTED"},
    {VSS_VOLSNAP_ATTR_EXPOSED_LOCALLY, L"VSS_VOLSNAP_ATTR_EXPOSED_LOCALLY"},
    {VSS_VOLSNAP_ATTR_EXPOSED_REMOTELY, L"VSS_VOLSNAP_ATTR_EXPOSED_REMOTELY"},
};

// The record handed to the host: the service's strings copied, null ones empty.
VssSnapshotInfo CopyProperties(const VSS_SNAPSHOT_PROP& properties) {
  VssSnapshotInfo info;
  info.snapshotId = properties.m_SnapshotId;
  info.snapshotSetId = properties.m_SnapshotSetId;
  info.snapshotsCount = properties.m_lSnapshotsCount;
  // Each string is copied into memory of its own, so the record outlives
  // VssFreeSnapshotProperties. These copies can throw, which is why StartSteps calls this inside
  // its try block.
  info.snapshotDeviceObject = Units(properties.m_pwszSnapshotDeviceObject);
  info.originalVolumeName = Units(properties.m_pwszOriginalVolumeName);
  info.originatingMachine = Units(properties.m_pwszOriginatingMachine);
  info.serviceMachine = Units(properties.m_pwszServiceMachine);
  info.exposedName = Units(properties.m_pwszExposedName);
  info.exposedPath = Units(properties.m_pwszExposedPath);
  info.providerId = properties.m_ProviderId;
  info.snapshotAttributes = properties.m_lSnapshotAttributes;
  info.creationTimestamp = properties.m_tsCreationTimestamp;
  info.status = properties.m_eStatus;
  return info;
}

}  // namespace

// Exceptions must not cross the C interface, so a failed construction becomes null and its text
// goes to the debugger output instead of the callback.
extern "C" VssInterface* UmbrakitInit(IUmbrakitCallback* callback) {
  try {
    return new CUmbrakit(callback);
  } catch (const std::exception& error) {
    OutputDebugStringA(error.what());
  } catch (...) {
    OutputDebugStringA("UmbrakitInit: the component could not be made");
  }
  return nullptr;
}

CUmbrakit::CUmbrakit(IUmbrakitCallback* callback)
    : m_pCallback(callback), m_pBackupComponents(nullptr), m_SnapshotSetId(GUID_NULL), m_SnapShotId(GUID_NULL) {}

CUmbrakit::~CUmbrakit() = default;

void CUmbrakit::DeleteSelf() {
  // An open backup would otherwise keep its snapshot and the service's backup alive.
  Stop();
  // No member may be touched after this, and the host's pointer is dead once the call returns.
  delete this;
}

void CUmbrakit::log(const unsigned short* text) {
  if (m_pCallback && text) m_pCallback->Log(text);
}

void CUmbrakit::logWide(const wchar_t* text) {
  // The converted text is a temporary that ends with this statement, so a host that wants to keep
  // the line must copy it. A null text is logged as an empty line.
  if (m_pCallback) m_pCallback->Log(Units(text).c_str());
}

void CUmbrakit::logA(const char* text) {
  if (m_pCallback && text) m_pCallback->LogA(text);
}

void CUmbrakit::logAttr(LONG flags, LONG bit, const unsigned short* name) {
  if ((flags & bit) != 0) log(name);
}

void CUmbrakit::logProp(const unsigned short* name, const unsigned short* value) {
  if (!m_pCallback || !name) return;
  UmbrakitString line = name;
  // Null and empty differ in the log: an empty value gives "name = " with nothing behind it, a
  // null one "name not set."
  if (value) {
    line += Units(L" = ");
    line += value;
  } else {
    line += Units(L" not set.");
  }
  m_pCallback->Log(line.c_str());
}

bool CUmbrakit::CheckHresult(HRESULT hr, const UmbrakitString& call) {
  if (hr >= 0) return true;
  static const char kDigits[] = "0123456789abcdef";
  uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(hr));
  std::wstring hex;
  // Digits come out lowest first and are put in front: 0x80042306 yields 6, then 0, 3, 2 and so
  // on, up to the leading f digits of the sign extension.
  do {
    hex.insert(hex.begin(), static_cast<wchar_t>(kDigits[value & 0xF]));
    value >>= 4;
  } while (value != 0);
  UmbrakitString line = call;
  line += Units((L" returned 0x" + hex).c_str());
  log(line.c_str());
  return false;
}

void CUmbrakit::AbortStartup(const unsigned short* step, HRESULT hr) {
  logWide(L"Aborting vss");
  if (m_pBackupComponents) {
    m_pBackupComponents->AbortBackup();
    m_pBackupComponents->Release();
    // Cleared before the host is told, so the object is idle again by then and a later Stop finds
    // nothing to close.
    m_pBackupComponents = nullptr;
  }
  if (m_pCallback) m_pCallback->OnFatalError(step, hr);
}

bool CUmbrakit::StepSucceeded(HRESULT hr, const wchar_t* call, const wchar_t* failure) {
  // Kept before anything is logged, so that an exception from the logging or from later code is
  // reported with this step's result.
  m_lastHresult = hr;
  if (CheckHresult(hr, Units(call))) return true;
  // The components are released and null after this, so a caller that gets false must return
  // without using them.
  AbortStartup(Units(failure).c_str(), hr);
  return false;
}

HRESULT CUmbrakit::WaitAndRelease(IVssAsync* operation) {
  // An operation that failed after it started says so only in its status.
  HRESULT hr = operation->Wait(INFINITE);
  HRESULT status = S_OK;
  // Wait tells only whether the waiting worked; the operation's own outcome is in the status. If
  // Wait returns S_OK but the status holds a failure code, that code is the result.
  if (hr >= 0) hr = operation->QueryStatus(&status, nullptr);
  operation->Release();
  return hr < 0 ? hr : status;
}

bool CUmbrakit::AsyncStepSucceeded(const wchar_t* progress, HRESULT (IVssBackupComponents::*begin)(IVssAsync**),
                                   const wchar_t* call, const wchar_t* operationCall, const wchar_t* failure) {
  logWide(progress);
  IVssAsync* operation = nullptr;
  // When the operation could not be started there is nothing to wait for or release, so the step
  // ends here.
  if (!StepSucceeded((m_pBackupComponents->*begin)(&operation), call, failure)) return false;
  logWide((std::wstring(progress) + L" (waiting to complete)").c_str());
  return StepSucceeded(WaitAndRelease(operation), operationCall, failure);
}

bool CUmbrakit::Start(const unsigned short* volume) {
  try {
    // A failed step has already been aborted and reported when this returns false. Only exceptions
    // go on to the abort below, so the host does not hear of the same failed step twice.
    return StartSteps(volume);
  } catch (const std::exception& error) {
    logA(error.what());
  } catch (...) {
    // Nothing but a report leaves the library.
  }
  // The HRESULT is that of the last step called and can be a success code when the exception came
  // after it. The host must take the call itself as the failure, not the code's sign.
  AbortStartup(Units(L"Exception in startup").c_str(), m_lastHresult);
  return false;
}

bool CUmbrakit::StartSteps(const unsigned short* volume) {
  // Cleared so that an exception before the first result does not report a code from an earlier
  // start.
  m_lastHresult = S_OK;
  logWide(L"starting vss");
  // Writes a new reference into m_pBackupComponents, which must be null here: the host calls Start
  // again only after Stop.
  if (!StepSucceeded(CreateVssBackupComponents(&m_pBackupComponents),
                     L"CreateVssBackupComponents( &m_pBackupComponents )", L"CreateVssBackupComponents failed"))
    return false;
  if (!StepSucceeded(m_pBackupComponents->InitializeForBackup(), L"m_pBackupComponents->InitializeForBackup()",
                     L"InitializeForBackup failed"))
    return false;

  // The service needs the writers' metadata before PrepareForBackup, and the components must be
  // initialised before either.
  if (!AsyncStepSucceeded(L"GatherWriterMetaData...", &IVssBackupComponents::GatherWriterMetadata,
                          L"m_pBackupComponents->GatherWriterMetadata(&pWriterMetadataStatus)",
                          L"pWriterMetadataStatus->QueryStatus()", L"GatherWriterMetadata failed"))
    return false;
  // Opens the set that AddToSnapshotSet adds the volume to; the set is not created until
  // DoSnapshotSet.
  if (!StepSucceeded(m_pBackupComponents->StartSnapshotSet(&m_SnapshotSetId),
                     L"m_pBackupComponents->StartSnapshotSet(&m_SnapshotSetId)", L"StartSnapshotSet failed"))
    return false;
  std::wstring volumeName = Wide(volume);
  // GUID_NULL leaves the choice of provider to the service. The id written to m_SnapShotId is what
  // GetSnapshotProperties needs later. The volume name is passed through data() because the
  // parameter is not const.
  if (!StepSucceeded(m_pBackupComponents->AddToSnapshotSet(volumeName.data(), GUID_NULL, &m_SnapShotId),
                     L"m_pBackupComponents->AddToSnapshotSet( (VSS_PWSZ)volume, GUID_NULL, &m_SnapShotId )",
                     L"AddToSnapshotSet failed"))
    return false;
  // Has to come before PrepareForBackup. The backup is declared as a full one, without component
  // selection, bootable system state or partial files.
  if (!StepSucceeded(m_pBackupComponents->SetBackupState(false, false, VSS_BT_FULL, false),
                     L"m_pBackupComponents->SetBackupState(false,false,VSS_BT_FULL)", L"SetBackupState failed"))
    return false;

  if (!AsyncStepSucceeded(L"PrepareForBackup...", &IVssBackupComponents::PrepareForBackup,
                          L"m_pBackupComponents->PrepareForBackup(&pPrepare)", L"pPrepare->QueryStatus()",
                          L"PrepareForBackup failed"))
    return false;
  if (!AsyncStepSucceeded(L"DoSnapshotSet...", &IVssBackupComponents::DoSnapshotSet,
                          L"m_pBackupComponents->DoSnapshotSet(&pDoShadowCopy)", L"pDoShadowCopy->QueryStatus()",
                          L"DoSnapshotSet failed"))
    return false;
  logWide(L"VSS STARTED!");

  VSS_SNAPSHOT_PROP snapshotProperties = {};
  if (!StepSucceeded(m_pBackupComponents->GetSnapshotProperties(m_SnapShotId, &snapshotProperties),
                     L"m_pBackupComponents->GetSnapshotProperties(m_SnapShotId,&snapshotProperties)",
                     L"GetSnapshotProperties"))
    return false;
  logWide(L"VSS READY TO OPERATE!");

  // The record's strings are the service's until freed; the copy is made before anything can throw
  // past them.
  VssSnapshotInfo info;
  try {
    const struct {
      const wchar_t* name;
      const wchar_t* value;
    } strings[] = {
        {L"snapshotProperties.m_pwszSnapshotDeviceObject", snapshotProperties.m_pwszSnapshotDeviceObject},
        {L"snapshotProperties.m_pwszOriginalVolumeName", snapshotProperties.m_pwszOriginalVolumeName},
        {L"snapshotProperties.m_pwszOriginatingMachine", snapshotProperties.m_pwszOriginatingMachine},
        {L"snapshotProperties.m_pwszServiceMachine", snapshotProperties.m_pwszServiceMachine},
        {L"snapshotProperties.m_pwszExposedName", snapshotProperties.m_pwszExposedName},
        {L"snapshotProperties.m_pwszExposedPath", snapshotProperties.m_pwszExposedPath},
    };
    // A null string stays null here instead of becoming an empty text, so that logProp writes "not
    // set."
    for (const auto& entry : strings)
      logProp(Units(entry.name).c_str(), entry.value ? Units(entry.value).c_str() : nullptr);
    LONG status = snapshotProperties.m_eStatus;
    if (status >= 1 && status <= 16) logWide((std::wstring(L"eStatus: ") + kStatusNames[status - 1]).c_str());
    for (const auto& attribute : kAttributeNames)
      logAttr(snapshotProperties.m_lSnapshotAttributes, attribute.bit, Units(attribute.name).c_str());
    info = CopyProperties(snapshotProperties);
  } catch (...) {
    VssFreeSnapshotProperties(&snapshotProperties);
    throw;
  }
  // Freed once on either path, since the handler above rethrows. The host's callback runs after
  // this and sees only the copy.
  VssFreeSnapshotProperties(&snapshotProperties);

  // The backup stays open after this call, and the snapshot with it, until Stop.
  if (m_pCallback) m_pCallback->OnSnapshotReady(info);
  return true;
}

void CUmbrakit::Stop() {
  if (!m_pBackupComponents) return;
  // The service expects the backup's outcome before BackupComplete. A failure here is logged and
  // the closing goes on.
  CheckHresult(m_pBackupComponents->SetBackupSucceeded(GUID_NULL, GUID_NULL, VSS_CT_FILEGROUP, L"", L"", true),
               Units(L"m_pBackupComponents->SetBackupSucceeded( GUID_NULL, GUID_NULL, VSS_CT_FILEGROUP, L\"\", L\"\", true )"));
  logWide(L"Closing Backup");
  IVssAsync* pAsync = nullptr;
  if (CheckHresult(m_pBackupComponents->BackupComplete(&pAsync), Units(L"m_pBackupComponents->BackupComplete(&pAsync)"))) {
    // A completion that failed is only reported: the backup is released below in every case.
    if (CheckHresult(WaitAndRelease(pAsync), Units(L"pAsync->QueryStatus()"))) logWide(L"vss shadow shutdown!");
  }
  // No context was set on the components, so the snapshot is of the default kind that the service
  // deletes when they are released. The host must have finished reading from it before Stop.
  m_pBackupComponents->Release();
  m_pBackupComponents = nullptr;
  logWide(L"vss backup closed");
}

LONG CUmbrakit::ModifyPrivilege(const unsigned short* privilege, int enable) {
  HANDLE token = nullptr;
  // Both rights are needed: one to change the privilege, the other to query the token. Each
  // failure below returns the same code, so only the LogA line tells which call failed.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    logA("OpenProcessToken failed -- ModifyPrivelege");
    return kFunctionFailed;
  }
  LUID luid;
  std::wstring name = Wide(privilege);
  if (!LookupPrivilegeValueW(nullptr, name.c_str(), &luid)) {
    CloseHandle(token);
    logA("LookuPrivilegeValue failed -- ModifyPrivelege");
    return kFunctionFailed;
  }
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = luid;
  // Zero switches the privilege off but leaves it in the token, so it can be enabled again.
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  // Succeeds even when the token does not hold the privilege; Windows shows that only through the
  // last error, which is not read here. A result of 0 therefore does not prove that the privilege
  // is on.
  BOOL adjusted = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  CloseHandle(token);
  if (!adjusted) {
    logA("AdjustTokenPrivileges failed -- ModifyPrivelege");
    return kFunctionFailed;
  }
  return 0;
}
