// The backup configuration's file and report, its storage figures, its scoreboard link and its
// periodic work.
#include <ctime>
#include <stdexcept>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "backup/ScoreboardBackupConfigReport.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "protocol/ServerOutlet.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace {

// Whether this process runs a service engine: only there is the server link, and only there is the
// service scoreboard registered.
bool HasServiceEngine() { return g_ServiceScoreboard() != nullptr; }

// The request carries only its type. The matching pending flag is the caller's business:
// RequestStorageInfo sets it, and SetQuota or SetFolderStorage clears it.
void SendStorageRequest(int32_t type) {
  CTarvoMessage message(type);
  message.Validate();
  SendToServer(message);
}

// Compares by folder path, not by position: {A 10, B 20} equals {B 20, A 10}. Because the counts
// are equal, looking up each held record among the fresh ones is enough as long as the paths
// within a list are distinct.
bool StorageRecordsEqual(const std::vector<FolderStorageRecord>& held, const std::vector<FolderStorageRecord>& fresh) {
  if (held.size() != fresh.size()) return false;
  for (const FolderStorageRecord& record : held) {
    const FolderStorageRecord* match = nullptr;
    for (const FolderStorageRecord& candidate : fresh) {
      if (CompareUtf16(candidate.folderPath, record.folderPath) != 0) continue;
      match = &candidate;
      break;
    }
    if (!match || match->bytesTotal != record.bytesTotal || match->bytesStored != record.bytesStored) return false;
  }
  return true;
}

}  // namespace

// The element and attribute names here are the ones ReadConfiguration looks for, so both must
// change together. An element opened with false takes attributes and needs CloseStartTag before it
// ends. No lock is taken here.
void CTarvoBackupConfiguration::WriteXml(CXmlWriter& writer) {
  writer.StartElement(std::wstring(L"configuration"), true);
  writer.StartElement(std::wstring(L"folder-config"), true);
  m_folders.WriteXml(writer);
  writer.EndElement();
  writer.StartElement(std::wstring(L"BackupSets"), true);
  m_catalog.WriteXml(writer);
  writer.EndElement();
  writer.StartElement(std::wstring(L"filters"), true);
  for (const std::wstring& mask : m_filters) {
    writer.StartElement(std::wstring(L"filter"), false);
    writer.WriteAttribute(std::wstring(L"mask"), mask);
    writer.CloseStartTag();
    writer.EndElement();
  }
  writer.EndElement();
  writer.StartElement(std::wstring(L"file-exclusions"), true);
  for (const std::wstring& path : m_excludedFiles) {
    writer.StartElement(std::wstring(L"file"), true);
    // The path is element text and may contain an ampersand, which XML text cannot hold raw, hence
    // XmlEscape.
    writer.WriteText(XmlEscape(path));
    writer.EndElement();
  }
  writer.EndElement();
  // Quota and storage records share one cache element, because ReadConfiguration decides by its
  // presence whether to replace the figures it holds.
  writer.StartElement(std::wstring(L"cache"), true);
  writer.StartElement(std::wstring(L"quota"), false);
  writer.WriteAttribute(std::wstring(L"total-quota"), m_quota.totalQuota);
  writer.WriteAttribute(std::wstring(L"total-this-computer"), m_quota.totalThisComputer);
  writer.WriteAttribute(std::wstring(L"stored-this-computer"), m_quota.storedThisComputer);
  writer.WriteAttribute(std::wstring(L"total-other-computers"), m_quota.totalOtherComputers);
  writer.WriteAttribute(std::wstring(L"stored-other-computers"), m_quota.storedOtherComputers);
  writer.CloseStartTag();
  writer.EndElement();
  writer.StartElement(std::wstring(L"storageRecords"), true);
  for (const FolderStorageRecord& record : m_storageRecords) {
    writer.StartElement(std::wstring(L"storageRecord"), false);
    writer.WriteAttribute(std::wstring(L"bytesTotal"), record.bytesTotal);
    writer.WriteAttribute(std::wstring(L"bytesStored"), record.bytesStored);
    writer.WriteAttribute(std::wstring(L"folderPath"), record.folderPath);
    writer.CloseStartTag();
    writer.EndElement();
  }
  // These three calls close storageRecords, cache and configuration, in that order.
  writer.EndElement();
  writer.EndElement();
  writer.EndElement();
}

// Expects the configuration element itself. Missing sets or folders fall back to defaults and
// raise their changed flag, so the next OnMaintenanceTimer writes the defaults out and tells the
// listeners. Filters and exclusions are replaced rather than merged, so nothing held before
// survives the read.
void CTarvoBackupConfiguration::ReadConfiguration(const XMLElement& configuration) {
  XMLElement sets = configuration.FindChild(L"BackupSets");
  if (!sets.IsEmpty()) {
    m_catalog.ReadXml(sets);
  } else {
    m_catalog.ResetToDefaults();
    m_setsChanged.Set();
  }
  XMLElement folders = configuration.FindChild(L"folder-config");
  if (!folders.IsEmpty()) {
    m_folders.ReadXml(folders);
  } else {
    m_folders.SetDefault();
    m_foldersChanged.Set();
  }
  m_filters.clear();
  XMLElement filters = configuration.FindChild(L"filters");
  for (XMLElement it = filters.ChildrenBegin(), end = filters.ChildrenEnd(); it != end; it.Next())
    if (it.NodeName() == L"filter") m_filters.push_back(it.GetAttribute(L"mask"));
  m_excludedFiles.clear();
  XMLElement exclusions = configuration.FindChild(L"file-exclusions");
  for (XMLElement it = exclusions.ChildrenBegin(), end = exclusions.ChildrenEnd(); it != end; it.Next())
    if (it.NodeName() == L"file") m_excludedFiles.insert(it.GetText());
  XMLElement cache = configuration.FindChild(L"cache");
  if (cache.IsEmpty()) return;  // the figures held stay
  // Once a cache element is present it replaces the old figures completely, even if it lists no
  // records.
  m_storageRecords.clear();
  XMLElement records = cache.FindChild(L"storageRecords");
  for (XMLElement it = records.ChildrenBegin(), end = records.ChildrenEnd(); it != end; it.Next()) {
    if (it.NodeName() != L"storageRecord") continue;
    m_storageRecords.push_back({ReadNumberAttribute(it, L"bytesTotal"), ReadNumberAttribute(it, L"bytesStored"),
                                it.GetAttribute(L"folderPath")});
  }
  XMLElement quota = cache.FindChild(L"quota");
  // Cleared first, so that a cache without a quota element leaves an empty record rather than the
  // previous figures.
  m_quota = QuotaRecord{};
  if (quota.IsEmpty()) return;
  m_quota.totalQuota = ReadNumberAttribute(quota, L"total-quota");
  m_quota.storedThisComputer = ReadNumberAttribute(quota, L"stored-this-computer");
  m_quota.totalThisComputer = ReadNumberAttribute(quota, L"total-this-computer");
  m_quota.storedOtherComputers = ReadNumberAttribute(quota, L"stored-other-computers");
  m_quota.totalOtherComputers = ReadNumberAttribute(quota, L"total-other-computers");
}

// A report wraps the configuration one level deeper than the file does, where LoadFile gets it as
// the root.
void CTarvoBackupConfiguration::ReadReport(const XMLElement& element) { ReadConfiguration(element.FindChild(L"configuration")); }

// Rewrites the whole file from the current members. An empty path returns false without logging; a
// write that throws is logged, reported through Check and also answered with false, which
// OnMaintenanceTimer uses to decide on a retry.
bool CTarvoBackupConfiguration::Save() {
  if (m_filePath.empty()) return false;
  LogClient("TBC").Trace(L"Saving backup configuration: " + m_filePath);
  try {
    CSecureUtf8Stream out(m_filePath);
    CXmlWriter writer(out, false, false);
    WriteXml(writer);
    // Closed inside the try, so that an error thrown while finishing the file counts as a failed
    // save.
    out.Close();
  } catch (const std::exception&) {
    LogClient("XXX").Info(L"write backup config failed: " + m_filePath);
    Check(false, "FALSE", __LINE__, "TarvoBackupConfiguration");
    return false;
  }
  return true;
}

// Returns true only if a saved copy was read. With reset, or when no copy can be read, sets and
// folders get their defaults, and both flags make the next maintenance tick write them to disk.
bool CTarvoBackupConfiguration::LoadFile(bool reset) {
  XMLElement root;
  XMLServices::SavedCopy copy =
      reset ? XMLServices::SavedCopy::kNone : XMLServices::LoadSavedFile(m_filePath, root, L"configuration");
  // A file that exists but does not read was set aside by the load.
  if (copy == XMLServices::SavedCopy::kNone) {
    m_catalog.ResetToDefaults();
    m_setsChanged.Set();
    m_folders.SetDefault();
    m_foldersChanged.Set();
    return false;
  }
  ReadConfiguration(root);
  // Read from the backup: the configuration goes back under its own name at once.
  if (copy == XMLServices::SavedCopy::kBackup) Save();  // a failed save is logged there
  return true;
}

// The record is copied out even when it is not known yet; the result says whether the figures mean
// anything.
bool CTarvoBackupConfiguration::GetQuota(QuotaRecord& quota) {
  CSLockGuard guard(this);
  quota = m_quota;
  return m_quota.IsKnown();
}

void CTarvoBackupConfiguration::SetQuota(const QuotaRecord& quota) {
  CSLockGuard guard(this);
  // Cleared before the comparison: an unchanged answer is still an answer, and leaving the flag
  // set would hold back the next unforced request.
  m_quotaPending.Reset();
  if (quota == m_quota) return;
  m_quota = quota;
  PublishReportLocked();
  if (m_pScoreboard) m_pScoreboard->NotifyQuotaChanged();
}

void CTarvoBackupConfiguration::GetFolderStorage(std::vector<FolderStorageRecord>& records) {
  CSLockGuard guard(this);
  records = m_storageRecords;
}

void CTarvoBackupConfiguration::SetFolderStorage(const std::vector<FolderStorageRecord>& records) {
  CSLockGuard guard(this);
  // As in SetQuota, the flag goes down even if the records turn out equal and nothing is
  // published.
  m_folderStoragePending.Reset();
  if (StorageRecordsEqual(m_storageRecords, records)) return;
  m_storageRecords = records;
  PublishReportLocked();
  if (m_pScoreboard) m_pScoreboard->NotifyStorageRecordChanged();
}

// An unforced call needs a service engine, an online client and a visible UI, and skips whatever
// is still pending. With the quota pending but the folder storage not, only the second request
// goes out. True therefore means asked for, now or earlier. A forced call needs only the service
// engine and sends both requests.
bool CTarvoBackupConfiguration::RequestStorageInfo(bool force) {
  if (!HasServiceEngine()) return false;
  if (!force) {
    TarvoClientSettings* settings = TarvoClientSettings::Instance();
    CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
    if (!settings || !settings->IsOnline() || !scoreboard || !scoreboard->IsShowingUi()) {
      // Requests left unanswered from before must not block new ones once the client is online and
      // showing its UI again.
      ClearPendingStorageRequests();
      return false;
    }
  }
  if (force || !m_quotaPending.IsSet()) {
    // Set before sending, so that a quick answer clears the flag instead of having it set again
    // afterwards.
    m_quotaPending.Set();
    SendStorageRequest(cl_req_quota);
  }
  if (!force && m_folderStoragePending.IsSet()) return true;
  m_folderStoragePending.Set();
  SendStorageRequest(cl_req_folder_storage);
  // Blocks the caller for a quarter of a second to give the answers time to arrive; they may still
  // be outstanding on return.
  if (force) Sleep(250);
  return true;
}

void CTarvoBackupConfiguration::RequestStorageInfoIfNeeded() { RequestStorageInfo(false); }

void CTarvoBackupConfiguration::ClearPendingStorageRequests() {
  m_quotaPending.Reset();
  m_folderStoragePending.Reset();
}

// Switches the refresh period between 60 and 600. Repeating the current setting returns early, so
// it neither restarts the period nor sends a request. The inner scope releases the lock before the
// request is made.
void CTarvoBackupConfiguration::SetStorageRefreshFast(bool fast) {
  {
    CSLockGuard guard(this);
    int64_t timeout = fast ? 60 : 600;
    if (m_storageRefresh.GetTimeout() == timeout) return;
    m_storageRefresh.SetTimeout(timeout);
    m_storageRefresh.Start();
  }
  RequestStorageInfo(false);
}

void CTarvoBackupConfiguration::PublishReport() {
  CSLockGuard guard(this);
  PublishReportLocked();
}

void CTarvoBackupConfiguration::PublishReportIfAttached() { PublishReport(); }

// The caller must hold the lock, since the report is built on this object's live members. Without
// an attached scoreboard nothing is posted.
void CTarvoBackupConfiguration::PublishReportLocked() {
  if (!m_pScoreboard) return;
  CScoreboardBackupConfigReport report(*this);
  m_pScoreboard->PostRemoteNotification(&report);
}

void CTarvoBackupConfiguration::OnMaintenanceTimer(const wchar_t*) {
  CSLockGuard guard(this);
  if (CTarvoScoreboard* service = g_ServiceScoreboard()) {
    // The first online tick asks at once; then once per refresh period.
    if (service->GetOnlineStatus() == CON_ONLINE) {
      if (!m_storageRefresh.IsStarted() || m_storageRefresh.IsExpired()) {
        RequestStorageInfo(false);
        m_storageRefresh.Start();
      }
    } else if (m_storageRefresh.IsStarted()) {
      // If the settings also say offline, this sends nothing and only clears the pending flags.
      // Resetting the timer then makes the next online tick ask at once.
      RequestStorageInfo(false);
      m_storageRefresh.Reset();
    }
  }
  // Both flags are taken and cleared together, so changes made since the last tick end in one save
  // and at most one call per kind to each listener.
  bool folders = m_foldersChanged.IsSet();
  bool sets = m_setsChanged.IsSet();
  m_foldersChanged.Reset();
  m_setsChanged.Reset();
  if (!folders && !sets) return;
  // With an empty path there is nowhere to write, so the flags are not raised again and the
  // listeners are still told.
  if (!Save() && !m_filePath.empty()) {
    // The change is not on disk yet: keep it pending, so the next tick writes it again.
    if (folders) m_foldersChanged.Set();
    if (sets) m_setsChanged.Set();
  }
  // Iterates over a copy, so a listener may add or remove itself during the call. Listeners run
  // with this object's lock held; 0 stands for folders and 1 for sets.
  std::vector<INotifyBackupConfigurationChange*> listeners = m_listeners;
  for (INotifyBackupConfigurationChange* listener : listeners) {
    if (folders) listener->OnBackupConfigurationChanged(0);
    if (sets) listener->OnBackupConfigurationChanged(1);
  }
}

void CTarvoBackupConfiguration::OnScoreboardNotification(const CScoreboardNotification& notification) {
  if (notification.GetName() != CScoreboardBackupConfigReport::kName) return;
  CSLockGuard guard(this);
  // The report is built around this object, so reading the notification into it updates this
  // configuration.
  CScoreboardBackupConfigReport report(*this);
  notification.GetObject(report);
  Save();
  // Leaves telling the listeners to the next maintenance tick, which also saves once more.
  m_foldersChanged.Set();
}

// Expects that no scoreboard is attached yet. The pointer is exchanged under the lock, but
// Unsubscribe and Subscribe run after its release, so the scoreboard is not called with this lock
// held.
void CTarvoBackupConfiguration::AttachScoreboard(CTarvoScoreboard* scoreboard) {
  CTarvoScoreboard* previous;
  {
    CSLockGuard guard(this);
    previous = m_pScoreboard;
    Check(previous == nullptr, "m_pScoreboard == NULL", __LINE__, "TarvoBackupConfiguration");
    m_pScoreboard = scoreboard;
  }
  if (previous) previous->Unsubscribe(this);
  if (scoreboard) scoreboard->Subscribe(this);
}

void CTarvoBackupConfiguration::DetachScoreboard() {
  CTarvoScoreboard* previous;
  {
    CSLockGuard guard(this);
    previous = m_pScoreboard;
    // Cleared before unsubscribing, so no further report is posted through the pointer; a second
    // detach finds null and does nothing.
    m_pScoreboard = nullptr;
  }
  if (previous) previous->Unsubscribe(this);
}
