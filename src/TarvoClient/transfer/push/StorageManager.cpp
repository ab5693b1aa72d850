/*
 * Keeps the running account of the backup upload: the files in transit, the last store status with
 * the completions counted since, and a session measured from what was already stored when it
 * began. Upload code reports begins, bytes, completions and errors by path, while each store
 * status replaces the counts and decides whether a session begins or ends. The maintenance timer
 * advances the upload rate, derives percentages and time left, and posts the report to the
 * scoreboard. m_lock guards the transfers, the report and the session start, and the private
 * helpers that work on them rely on their caller holding it.
 */
#include "transfer/push/StorageManager.h"

#include <algorithm>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/ParameterList.h"
#include "Core/engine/RequestQueue.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "FileSystem/share/ShareStorage.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"
#include "config/DisplayFormats.h"
#include "config/FeatureManager.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"
#include "config/WebServices.h"
#include "scoreboard/TarvoScoreboard.h"

CStorageManager* CStorageManager::m_pSingleton = nullptr;

namespace {

// Used when there are no service settings to read the popup thresholds from.
constexpr int kDefaultPopupMegabytes = 100;
constexpr int kDefaultPopupFiles = 50;

// A count of the server's as an unsigned figure: a negative one counts as 0.
uint64_t Unsigned(int64_t value) { return value < 0 ? 0 : static_cast<uint64_t>(value); }

std::wstring U64(uint64_t value) { return UInt64ToWString(value); }

// The completion the server's request queue worker counts.
class SendCompleteRequest : public IRequest {
 public:
  // Takes the path by value, since the request runs later on the worker, when the caller's string
  // may be gone.
  SendCompleteRequest(CStorageManager* manager, std::wstring path) : m_manager(manager), m_path(std::move(path)) {}
  void Execute(HANDLE) override { m_manager->SendComplete(m_path); }
  const char* GetName() override { return "SendCompleteRequest"; }

 private:
  // Not owned: the manager must outlive the requests it has posted.
  CStorageManager* m_manager;
  std::wstring m_path;
};

}  // namespace

CStorageManager::CStorageManager(CServiceEngineBase* owner) : CTarvoEngineForServices(owner, L"CStorageManager") {
  Assert(m_pSingleton == nullptr, "m_pSingleton == NULL", __LINE__, "StorageManager");
  m_pSingleton = this;
}

CStorageManager::~CStorageManager() {
  // Withdraws the owners object only while it is the registered one: it is a member of this
  // manager, so a pointer left registered would dangle, and another object's registration must
  // stay.
  if (ChunkedTransferOwners() == &m_transferOwners) SetChunkedTransferOwners(nullptr);
  if (m_pSingleton == this) m_pSingleton = nullptr;
}

CStorageManager* CStorageManager::Instance() { return m_pSingleton; }

void CStorageManager::Start() {
  // An owners object that is already registered is kept, which is why the shutdown and the
  // destructor compare before they clear.
  if (!ChunkedTransferOwners()) SetChunkedTransferOwners(&m_transferOwners);
  if (CTarvoScoreboard* scoreboard = Scoreboard()) {
    scoreboard->Subscribe(&m_scoreHandler);
    // Remembers that the handler was really subscribed: with no scoreboard at start, OnShutdown
    // has nothing to undo.
    m_subscribed = true;
  }
}

void CStorageManager::OnShutdown() {
  if (ChunkedTransferOwners() == &m_transferOwners) SetChunkedTransferOwners(nullptr);
  if (!m_subscribed) return;
  if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->Unsubscribe(&m_scoreHandler);
  // Makes a second shutdown return before it unsubscribes again.
  m_subscribed = false;
}

void CStorageManager::OnBroadcast(bool flag) {
  if (flag) {
    m_transfersAccepted.Set();
    return;
  }
  // Reset before the lock is taken, so that once the list is cleared, bytes and completions still
  // on their way find transfers refused and change no count.
  m_transfersAccepted.Reset();
  if (g_ShuttingDown) return;
  CSLockGuard guard(m_lock);
  m_activeTransfers.clear();
}

void CStorageManager::OnMaintenanceTimer() {
  CSLockGuard guard(m_lock);
  Tick();
}

void CStorageManager::MyScoreboardNotification::OnScoreChanged(const CScoreboardScore& score) {
  // Follows this one score: 2 marks the store dirty, 0 and 1 clear the mark, and other values
  // leave it as it is.
  if (score.GetKey() != L"enum.storage.dirty") return;
  const int64_t value = score.GetIntValue();
  if (value == 2) {
    m_manager->m_dirty.Set();
  } else if (value == 0 || value == 1) {
    m_manager->m_dirty.Reset();
  }
}

// ---------------------------------------------------------------------------------------------------
// Active transfers

std::vector<CStorageManager::ActiveTransfer>::iterator CStorageManager::FindTransfer(const std::wstring& path) {
  // Compares paths exactly, letter case included. The iterator holds only until the list changes,
  // so it must be used under the same hold of m_lock.
  return std::find_if(m_activeTransfers.begin(), m_activeTransfers.end(),
                      [&](const ActiveTransfer& transfer) { return transfer.filename == path; });
}

bool CStorageManager::RemoveActiveTransfer(const std::wstring& path) {
  auto found = FindTransfer(path);
  if (found == m_activeTransfers.end()) return false;
  LogClient(L"CSM").Trace(L"Removing active transfer: " + path);
  m_activeTransfers.erase(found);
  return true;
}

void CStorageManager::AddTransfer(const std::wstring& path, int32_t messageId, int64_t size, int64_t offset) {
  // A path has at most one entry: an upload that starts again replaces its old one, so its size
  // and offset are those of the new start.
  RemoveActiveTransfer(path);
  // A file that no longer exists gets no entry, and its later bytes and completion are then
  // ignored because FindTransfer does not find it.
  if (FolderBrowser::FileExists(path)) m_activeTransfers.push_back(ActiveTransfer{path, messageId, size, offset});
  LogClient(L"CSM").Trace(L"BeginStorage: " + path + L", size=" + Int64ToWString(size) + L", offset=" +
                          Int64ToWString(offset));
}

void CStorageManager::TellShareStorage(const std::wstring& path, bool stored) {
  if (ShareStorage* storage = ShareStorage::Instance()) storage->QueueNodeUpdate(path, stored);
}

void CStorageManager::BeginStorage(const std::wstring& path, int64_t offset, int64_t size) {
  {
    CSLockGuard guard(m_lock);
    AddTransfer(path, 0, size, offset);
  }
  // Called after the guard's block has ended, so the share storage does its work without m_lock
  // held.
  TellShareStorage(path, false);
}

void CStorageManager::BeginStorage(int32_t messageId, const CParameterList& parameters) {
  const std::wstring path = parameters.GetString(L"filename");
  const int64_t offset = parameters.GetInt64(L"start-offset", 0);
  FolderBrowser::FileInfo info;
  // The message brings only the name and the offset, so the size is read from disk; it is 0 when
  // the file's information cannot be had.
  const int64_t size = FolderBrowser::GetFileInfo(info, path) ? static_cast<int64_t>(info.size) : 0;
  {
    CSLockGuard guard(m_lock);
    AddTransfer(path, messageId, size, offset);
  }
  TellShareStorage(path, false);
}

void CStorageManager::AddTransferredBytes(const std::wstring& path, uint32_t bytes) {
  if (path.empty()) return;
  CSLockGuard guard(m_lock);
  if (!TransfersAccepted()) return;
  auto found = FindTransfer(path);
  if (found == m_activeTransfers.end()) return;
  // Only bytes of a listed transfer count, both for its own progress and for the rate, so
  // SecondsLeft does not rest on uploads that BytesCompleted leaves out.
  found->bytesCopied += bytes;
  m_uploadRate.AddBytes(bytes);
}

void CStorageManager::PostSendComplete(const std::wstring& path) { PostRequest(new SendCompleteRequest(this, path)); }

void CStorageManager::SendComplete(const std::wstring& path) {
  if (path.empty()) return;
  {
    CSLockGuard guard(m_lock);
    if (!TransfersAccepted()) return;
    auto found = FindTransfer(path);
    if (found == m_activeTransfers.end()) return;
    // Copied before the erase, which would leave a reference into the list invalid.
    const ActiveTransfer done = *found;
    m_activeTransfers.erase(found);
    CStorageParams& status = m_StatusReport.storageParams;
    // Counts the file at once instead of waiting for the next store status, and never past the
    // totals. With 600 of a file's 1000 bytes copied, BytesCompleted goes from stored + 600 to
    // stored + 1000: the entry's bytes leave the sum as the whole size enters it.
    status.filesStored = std::min(status.filesStored + 1, status.filesTotal);
    status.bytesStored = std::min(status.bytesStored + done.fileSize, status.bytesTotal);
    Check(m_StatusReport.AddCompletedFile(done.filename, done.fileSize),
          "m_StatusReport.AddCompletedFile( r.filename, r.fileSize )", __LINE__, "StorageManager");
    LogClient(L"CSM").Trace(L"SendComplete: " + path);
    DumpCounters();
  }
  TellShareStorage(path, true);
}

void CStorageManager::ReportBackupError(const std::wstring& path, const std::wstring& reason) {
  CSLockGuard guard(m_lock);
  // A path that is not in transit is left alone and not logged, so a second error for the same
  // upload does nothing.
  if (!RemoveActiveTransfer(path)) return;
  LogClient(L"CSM").Info(L"Backup error \"" + reason + L"\" on file: " + path);
}

void CStorageManager::ReportUploadAborted(const std::wstring& path) {
  ReportBackupError(path, L"upload aborted");
  // Told even when the path had no entry, and after ReportBackupError has released m_lock.
  if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->NotifyAbortFileTransfer(path);
}

// ---------------------------------------------------------------------------------------------------
// Store statuses and sessions

void CStorageManager::OnStoreStatus(const CStorageParams& status) {
  m_dirty.Reset();
  CSLockGuard guard(m_lock);
  ProcessStoreStatus(status);
}

CStorageManager::Analysis CStorageManager::AnalyzeStoreStatus(const CStorageParams& p) {
  LogClient log(L"CSM");
  CClientConfiguration* settings = g_ServiceSettings();
  // The megabytes widened before they are multiplied: a threshold of 2048 MB or more must not overflow.
  const int64_t megabytes = settings ? settings->GetPopupSizeThreshold() : kDefaultPopupMegabytes;
  const int64_t mb = megabytes * 1048576;
  const int64_t files = settings ? settings->GetPopupFileThreshold() : kDefaultPopupFiles;
  const CStorageParams& last = m_StatusReport.storageParams;
  const int64_t startBytes = static_cast<int64_t>(m_StartBytes);
  const int64_t startFiles = static_cast<int64_t>(m_StartFiles);

  Analysis result;
  // Both totals 0 means that no status, or only an empty one, has been taken so far; the new one
  // then sets the session start.
  result.init = last.bytesTotal == 0 && last.filesTotal == 0;
  result.complete = p.bytesTotal == p.bytesStored && p.filesTotal == p.filesStored;
  if (result.complete) {
    // A complete store is judged by what the session added, an unfinished one by what remains.
    // With the default of 100 MB, a session from 200 MB to 320 MB added 120 MB and is large. With
    // the default of 50 files, 50 files left are not yet large but 51 are, because this side
    // reaches its threshold and the other must exceed it.
    result.largeStore = p.bytesTotal - startBytes >= mb || p.filesTotal - startFiles >= files;
  } else {
    result.largeStore = p.filesTotal - p.filesStored > files || p.bytesTotal - p.bytesStored > mb;
  }
  log.Trace(std::wstring(result.complete ? L"analysis -- complete, largetStore=" : L"analysis -- !complete, largetStore=") +
            BoolToWString(result.largeStore));
  if (result.init) {
    result.storageReset = true;
    log.Trace(L"analysis -- init");
  } else {
    // A stored count below the last one means that the store went backwards, for example from 800
    // files to 600.
    result.storageReset = p.bytesStored < last.bytesStored || p.filesStored < last.filesStored;
    log.Trace(L"analysis -- storageReset=" + BoolToWString(result.storageReset));
  }
  return result;
}

void CStorageManager::ProcessStoreStatus(const CStorageParams& p) {
  LogClient log(L"CSM");
  CTarvoScoreboard* scoreboard = Scoreboard();
  CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration();
  // Must come before the report takes p, since the analysis compares p with the status held there.
  const Analysis analysis = AnalyzeStoreStatus(p);
  if (analysis.init) {
    m_StatusReport.storageParams = p;
    // What is already stored is not the session's work: with 400 of 1000 files stored at the first
    // status, the session covers the other 600.
    m_StartBytes = Unsigned(p.bytesStored);
    m_StartFiles = Unsigned(p.filesStored);
  }
  const int64_t startBytes = static_cast<int64_t>(m_StartBytes);
  const int64_t startFiles = static_cast<int64_t>(m_StartFiles);
  if (analysis.complete) {
    // Set only by an earlier unfinished status, so the end of a session is handled once, however
    // many complete statuses follow.
    if (m_storing) {
      if (configuration) configuration->SetStorageRefreshFast(false);
      if (analysis.largeStore && p.filesStored - startFiles > 0 && p.bytesStored - startBytes > 0 && scoreboard)
        scoreboard->NotifyLargeStoreEnd(p.filesStored - startFiles, p.bytesStored - startBytes);
      m_storing = false;
      // The share storage offers no walk that reads every node's store state again; its nodes follow
      // the uploads one by one (TellShareStorage).
      log.Trace(L"storage complete");
    }
    if (scoreboard) scoreboard->ClearStorageActive();
    // Moves the start up to the totals, so the next session counts from here: after 12 of 12
    // files, a status with 15 in total shows 3 to do.
    if (m_StartFiles != Unsigned(p.filesTotal) || m_StartBytes != Unsigned(p.bytesTotal)) {
      m_StartFiles = Unsigned(p.filesTotal);
      m_StartBytes = Unsigned(p.bytesTotal);
      log.Trace(L"Reset Start Position(complete): Files=" + U64(m_StartFiles) + L" , Bytes=" + U64(m_StartBytes));
    }
  } else {
    // The start moves down only when a count falls below it, which keeps the session's differences
    // from going negative. With a start of 500 files, a fall from 800 to 600 leaves it alone,
    // while a fall to 300 makes 300 the new start.
    if (analysis.storageReset && (p.bytesStored < startBytes || p.filesStored < startFiles)) {
      m_StartBytes = Unsigned(p.bytesStored);
      m_StartFiles = Unsigned(p.filesStored);
      log.Trace(L"New Start Position: Files=" + U64(m_StartFiles) + L" , Bytes=" + U64(m_StartBytes));
    }
    if (!m_storing) {
      // The notice goes out only on the step from idle to storing. A local source suppresses the
      // notice but not the faster refresh below.
      if (analysis.largeStore && !p.localSource) {
        const int64_t files = p.filesTotal - p.filesStored;
        const int64_t bytes = p.bytesTotal - p.bytesStored;
        if (scoreboard) scoreboard->NotifyLargeStoreBegin(files, bytes);
        log.Trace(L"Large Store Beginning: Files=" + Int64ToWString(files) + L" , Bytes=" + Int64ToWString(bytes));
      }
      if (configuration) configuration->SetStorageRefreshFast(true);
    }
    m_storing = true;
  }
  // Compared with the address in the report, so a status that repeats it does not raise it again.
  if (!p.infoUrl.empty() && p.infoUrl != m_StatusReport.storageParams.infoUrl && scoreboard) {
    // The user interface opens the address it is told of: only one on the service's own hosts.
    if (IsServiceWebAddress(*TarvoClientSettings::Instance(), g_ServiceSettings(), p.infoUrl)) {
      scoreboard->NotifyStorageError(p.infoUrl);
    } else {
      log.Info(L"storage info address not shown (not https on the service's hosts): " + p.infoUrl);
    }
  }
  if (scoreboard) {
    scoreboard->SetStorageInfo(p.infoUrl, static_cast<int>(p.secsToNextUpload));
    scoreboard->SetStorageTotalBytes(p.bytesStored);
    scoreboard->SetStorageWarning(p.warningUrl, p.warningMessage);
  }
  // Replaces the counts that SendComplete advanced in the meantime, so the status has the last
  // word over the local estimate.
  m_StatusReport.storageParams = p;
  DumpCounters();
}

// ---------------------------------------------------------------------------------------------------
// Derived counts (under m_lock)

uint64_t CStorageManager::BytesCompleted() const {
  const CStorageParams& status = m_StatusReport.storageParams;
  uint64_t copied = 0;
  for (const ActiveTransfer& transfer : m_activeTransfers) copied += Unsigned(transfer.bytesCopied);
  // The cap matters when a status already includes part of a running upload: 900 stored and 150
  // copied of 1000 in total gives 1000, not 1050.
  return std::min(Unsigned(status.bytesStored) + copied, Unsigned(status.bytesTotal));
}

uint64_t CStorageManager::BytesLeft() const {
  const CStorageParams& status = m_StatusReport.storageParams;
  const uint64_t total = Unsigned(status.bytesTotal);
  Check(status.bytesTotal >= status.bytesStored, "total_bytes >= stored_bytes", __LINE__, "StorageManager");
  // The subtraction is unsigned, so the smaller value is taken first; otherwise it could wrap to a
  // huge number.
  return total - std::min(BytesCompleted(), total);
}

uint64_t CStorageManager::SecondsLeft() const {
  const double rate = m_uploadRate.GetBytesPerSecond(-1);
  const int64_t bps = static_cast<int64_t>(rate);
  if (bps < 0) {
    Check(false, "BPS >= 0", __LINE__, "StorageManager");
    return 0;
  }
  // A rate below one byte per second has been cut to 0 and would divide by zero. The answer 0
  // therefore means either no measurable rate or nothing left; 5000 bytes at 1500 per second give
  // 3.
  if (bps == 0) return 0;
  return BytesLeft() / static_cast<uint64_t>(bps);
}

uint64_t CStorageManager::FilesLeft() const {
  const CStorageParams& status = m_StatusReport.storageParams;
  const uint64_t total = Unsigned(status.filesTotal);
  return total - std::min(Unsigned(status.filesStored), total);
}

int CStorageManager::_CalculatePercentage(uint64_t done, uint64_t total) {
  // Nothing to do counts as done, so a file of 0 bytes shows 100.
  if (total == 0) return 100;
  const double percent = static_cast<double>(done) * 100.0 / static_cast<double>(total);
  // An unfinished transfer must not read as 100: 999 of 1000 is 99.9 and gives 99. A done count
  // above the total gives more than 100, so callers that need a limit cap it first.
  if (percent > 99.0 && percent < 100.0) return 99;
  return static_cast<int>(percent);
}

// ---------------------------------------------------------------------------------------------------
// The tick and the report (under m_lock)

void CStorageManager::Tick() {
  // Comes first, so that the time left and the report of this tick use the new rate.
  m_uploadRate.Advance(m_uploadRate.BeginSample());
  const CStorageParams& status = m_StatusReport.storageParams;
  const bool complete = status.bytesTotal == status.bytesStored && status.filesTotal == status.filesStored;
  if (CTarvoScoreboard* scoreboard = Scoreboard()) {
    // When local completions have reached the totals but no status has ended the session yet,
    // neither branch runs and the scoreboard keeps its last figures.
    if (m_storing && !complete) {
      const uint64_t completed = BytesCompleted();
      scoreboard->SetStorageStatus(_CalculatePercentage(completed, Unsigned(status.bytesTotal)),
                                   static_cast<int64_t>(completed), status.bytesTotal,
                                   static_cast<int64_t>(SecondsLeft()), static_cast<int64_t>(BytesLeft()));
    } else if (!m_storing) {
      scoreboard->ClearStorageActive();
    }
  }
  PostReport();
}

void CStorageManager::PostReport() {
  UpdateReport();
  // Runs between the update and the post, so the push rows go out with this report's counts. It is
  // called with m_lock held, so a lock the source takes comes second. An engine without this
  // interface gives null and adds no rows.
  if (auto* pushes = dynamic_cast<IPushStatusSource*>(FindEngine(L"CFilePushManager")))
    pushes->AddStatusReport(m_StatusReport);
  if (CTarvoScoreboard* scoreboard = Scoreboard()) m_StatusReport.PostTo(scoreboard);
}

void CStorageManager::UpdateReport() {
  const CStorageParams& status = m_StatusReport.storageParams;
  CScoreboardStorageReport& report = m_StatusReport;
  // The session view is unsigned; a start beyond a count shows as 0 (after the failed check).
  uint64_t bytesTotal = Unsigned(status.bytesTotal);
  uint64_t bytesCompleted = BytesCompleted();
  uint64_t filesTotal = Unsigned(status.filesTotal);
  uint64_t filesCompleted = Unsigned(status.filesStored);
  // Taken from the full counts, not the session's: the start drops out of a difference. With a
  // start of 400, 700 completed and 1000 in total, the session shows 300 of 600, 50 percent, and
  // 300 left either way.
  report.bytesLeft = static_cast<int64_t>(BytesLeft());
  report.secondsLeft = static_cast<int64_t>(SecondsLeft());
  report.filesLeft = static_cast<int64_t>(FilesLeft());

  int files = 0;
  int folders = 0;
  CTarvoScoreboard* scoreboard = Scoreboard();
  report.syncRequired = scoreboard && scoreboard->GetSharingStatus(files, folders) && m_dirty.IsSet();
  report.bytesPerSecond = static_cast<int32_t>(m_uploadRate.GetBytesPerSecond(-1));

  // The active files are rebuilt on each update, so a transfer that ended since the last one
  // leaves no row behind.
  report.ClearActiveFiles();
  for (const ActiveTransfer& transfer : m_activeTransfers) {
    Check(report.AddActiveFile(transfer.filename, transfer.bytesCopied, transfer.fileSize,
                               _CalculatePercentage(Unsigned(transfer.bytesCopied), Unsigned(transfer.fileSize)), L""),
          "m_StatusReport.AddActiveFile", 339, "StorageManager");
  }
  // Capped before the start is taken off, so that completed does not exceed total in the session
  // view and the percentage stays within 100.
  filesCompleted = std::min(filesCompleted, filesTotal);
  bytesCompleted = std::min(bytesCompleted, bytesTotal);

  auto sessionView = [](uint64_t& value, uint64_t start, const char* check) {
    Check(value >= start, check, __LINE__, "StorageManager");
    value = value >= start ? value - start : 0;
  };
  sessionView(bytesCompleted, m_StartBytes, "m_StatusReport.bytesCompleted >= m_StartBytes");
  sessionView(bytesTotal, m_StartBytes, "m_StatusReport.bytesTotal >= m_StartBytes");
  sessionView(filesTotal, m_StartFiles, "m_StatusReport.filesTotal >= m_StartFiles");
  sessionView(filesCompleted, m_StartFiles, "m_StatusReport.filesCompleted >= m_StartFiles");
  report.bytesTotal = static_cast<int64_t>(bytesTotal);
  report.bytesCompleted = static_cast<int64_t>(bytesCompleted);
  report.filesTotal = static_cast<int64_t>(filesTotal);
  report.filesCompleted = static_cast<int64_t>(filesCompleted);
  report.percent = _CalculatePercentage(bytesCompleted, bytesTotal);
}

void CStorageManager::DumpCounters() {
  // Leaves before any text is formatted, as this runs on every completion and store status.
  if (!LogLevelEnabled(5)) return;
  LogClient log(L"CSM");
  const CStorageParams& status = m_StatusReport.storageParams;
  log.Trace(L"completed= " + Int64ToWString(status.filesStored) + L" files, " + FormatFileSize(status.bytesStored));
  log.Trace(L"    total= " + Int64ToWString(status.filesTotal) + L" files, " + FormatFileSize(status.bytesTotal));
  log.Trace(L"    start= " + U64(m_StartFiles) + L" files, " + FormatFileSize(static_cast<int64_t>(m_StartBytes)));
  log.Trace(L"     left= " + U64(FilesLeft()) + L" files, " + FormatFileSize(static_cast<int64_t>(BytesLeft())));
}

// ---------------------------------------------------------------------------------------------------
// The storage progress dialog

std::wstring CStorageManager::GetStoreErrorAddress() {
  std::wstring address;
  {
    CSLockGuard guard(m_lock);
    // Only the copy needs the lock; the host check and the log line work on the local string.
    address = m_StatusReport.storageParams.GetWarningUrl();
  }
  if (address.empty()) return address;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // Without client settings the address cannot be checked, so it is refused as well; callers see
  // an empty string in both cases.
  if (!settings || !IsServiceWebAddress(*settings, g_ServiceSettings(), address)) {
    LogClient(L"CSM").Info(L"storage error address not shown (not https on the service's hosts): " + address);
    return L"";
  }
  return address;
}

void CStorageManager::ShowStoreError() {
  CFeatureManager* features = g_FeatureManager();
  // With this feature on, no page is opened and the address is not even looked up.
  if (features && features->IsEnabled(L'2')) return;
  const std::wstring address = GetStoreErrorAddress();
  if (!address.empty()) ShellOpen(address);
}

// ---------------------------------------------------------------------------------------------------
// Reads

CScoreboardStorageReport CStorageManager::GetReport() {
  CSLockGuard guard(m_lock);
  // Returned as a copy made under the lock, so the caller can read it while ticks and statuses go
  // on changing the original.
  return m_StatusReport;
}

std::vector<CStorageManager::ActiveTransfer> CStorageManager::GetActiveTransfers() {
  CSLockGuard guard(m_lock);
  return m_activeTransfers;
}

bool CStorageManager::IsStoring() {
  CSLockGuard guard(m_lock);
  return m_storing;
}

uint64_t CStorageManager::GetStartBytes() {
  // ProcessStoreStatus moves the two start values under one hold of the lock, but a caller of both
  // getters takes it twice and may see a status handled in between.
  CSLockGuard guard(m_lock);
  return m_StartBytes;
}

uint64_t CStorageManager::GetStartFiles() {
  CSLockGuard guard(m_lock);
  return m_StartFiles;
}
