// The push pipeline pass: the body of the file push manager's engine thread. Every 5 s each push item
// moves one step: new requests resume or start calming, calm files are copied into the push cache (from
// a shadow copy when they never settle), ready copies go to the server one at a time, failed items are
// reported, and items no longer wanted are dropped. Steps 1 to 5 work on copies (SelectItems) and store
// them back (StoreItem), so the manager's lock is held only to select and store (and to start a copy
// with its item's new state, StartAndStoreCopy).
#include <algorithm>
#include <atomic>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/ParameterList.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "transfer/push/FilePushManager.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "protocol/Protocol.h"
#include "protocol/TarvoMessageTypes.h"
#include "scoreboard/TarvoScoreboard.h"
#include "transfer/DeltaSupport.h"
#include "win_path.h"
#include "win_sysinfo.h"

namespace {

std::atomic<DWORD> g_passIntervalMs{5000};
// A copier thread whose status is older than this is stopped by the watchdog.
constexpr int64_t kDelinquentSeconds = 60;
// How long the backup configuration's yes for an item's file holds before the housekeeping asks again:
// the time between two passes at the pipeline's own pace, so that a file the backup no longer accepts
// goes as soon as it did with a pass every 5 s, and a faster pace does not ask more often.
constexpr int64_t kAcceptedSeconds = 5;

bool TraceEnabled() { return LogLevelEnabled(5); }

bool VssEnabled() {
  CClientConfiguration* settings = g_ServiceSettings();
  return settings ? settings->GetVssEnabled() : true;
}

// The calm check of the item: true when its file is calm; otherwise the item took its next step (it
// calms again, or goes to a shadow copy).
bool ApplyCalmCheck(CPushItem& item) {
  switch (item.CalmCheck()) {
    case CPushItem::kCalm:
      return true;
    case CPushItem::kNotCalm:
      item.NotCalmRetry();
      return false;
    case CPushItem::kFatal:
    default:
      item.FatalNotCalm(VssEnabled());
      return false;
  }
}

}  // namespace

bool CFilePushManager::MyThread::ThreadMain() {
  const HRESULT hr = CoInitialize(nullptr);
  Check(hr >= 0, "!FAILED(hr)", __LINE__, "FilePushPipeline");
  while (KeepRunning() && !g_ShuttingDown) {
    if (!IdleWait(g_passIntervalMs.load())) break;
    m_manager->RunPass();
  }
  CoUninitialize();
  return true;
}

DWORD CFilePushManager::SetPassIntervalForTests(DWORD milliseconds) { return g_passIntervalMs.exchange(milliseconds); }

void CFilePushManager::RunPass() {
  PassNewItems();
  PassCalmingItems();
  PassAcquiringItems();
  PassShadowItems();
  PassSending();
  ReportErrors();
  Housekeeping();
  if (TraceEnabled()) {
    CSLockGuard guard(m_lock);
    DumpIfChanged();
  }
}

// ---------------------------------------------------------------------------------------------------
// Steps 1 to 4: the items due now, one state at a time

void CFilePushManager::PassNewItems() {
  if (g_ShuttingDown) return;
  std::vector<CPushItem> items;
  SelectItems(PUSH_NEW, TimeTool::Now(), items);
  for (CPushItem& item : items) {
    if (item.HasResumeOffset()) {
      const std::wstring cachePath = CachePathFor(item.FileRequested());
      if (VerifyResume(item, cachePath)) {
        item.Resuming(cachePath);
        StoreItem(item);
        continue;
      }
      item.ResumeDisabled();
    }
    item.StartCalming(0);
    StoreItem(item);
  }
}

bool CFilePushManager::VerifyResume(const CPushItem& item, const std::wstring& cachePath) {
  Check(item.FileOffset() != 0, "theItem.FileOffset() != 0", __LINE__, "FilePushPipeline");
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfo(info, cachePath)) {
    FilePushLog().Info(L"VerifyResume fails -- file not found in cache");
    return false;
  }
  if (item.FileSize() > 0 && item.FileSize() != static_cast<int64_t>(info.size)) {
    FilePushLog().Info(L"VerifyResume fails -- file sizes don't match cache");
    return false;
  }
  if (item.FileTimeStamp() > 0 && item.FileTimeStamp() != info.writeTime) {
    FilePushLog().Info(L"VerifyResume fails -- file timestamps don't match cache");
    return false;
  }
  // The offset is the server's: one before the start or past the end of the copy resumes nothing (it
  // would send no bytes, or the file from its start under an offset's name).
  if (item.FileOffset() < 0 || static_cast<uint64_t>(item.FileOffset()) > info.size) {
    FilePushLog().Info(L"VerifyResume fails -- offset outside the cached file");
    return false;
  }
  return true;
}

void CFilePushManager::PassCalmingItems() {
  if (g_ShuttingDown) return;
  std::vector<CPushItem> items;
  SelectItems(PUSH_CALMING, TimeTool::Now(), items);
  for (CPushItem& item : items) {
    if (ApplyCalmCheck(item)) item.FileCalmed();
    StoreItem(item);
  }
}

void CFilePushManager::PassAcquiringItems() {
  if (g_ShuttingDown) return;
  // One copy at a time: while one runs, the calm items wait in this state for their turn, untouched
  // (no history line, no check of their file), and when none runs they are taken in list order until
  // one starts a copy. So a pass costs what it moves, not what waits.
  const int64_t now = TimeTool::Now();
  uint64_t from = 0;
  CPushItem item;
  uint64_t order = 0;
  while (!g_ShuttingDown && !CopyInFlight() && SelectFirstDue(PUSH_ACQUIRING, now, from, item, order)) {
    from = order + 1;
    if (CCopierThread* thread = AcquireItem(item))
      StartAndStoreCopy(item, thread, false);
    else
      StoreItem(item);
  }
}

CCopierThread* CFilePushManager::AcquireItem(CPushItem& item) {
  if (!PathFileExistsW(item.FileRequested().c_str())) {
    item.MarkForDelete();
    return nullptr;
  }
  if (!OkToAquire(item)) {
    item.AcquireDelayed();
    return nullptr;
  }
  // A file found calm in an earlier pass, that waited for its turn, is checked again before its copy.
  if (item.CalmedBefore(TimeTool::Now()) && !ApplyCalmCheck(item)) return nullptr;
  std::wstring cachePath;
  const bool cached = PrepareCache(item.FileRequested(), cachePath);
  std::wstring pushType = L"native";
  std::wstring deltaPath;
  std::wstring md5;
  DeltaRecord record;
  if (cached && g_pDeltaSupport && g_pDeltaSupport->GetRecord(item.FileRequested(), record)) {
    pushType = record.pendingItem.type;
    md5 = record.pendingItem.md5;
    deltaPath = record.pendingItem.delta;
  }
  if (item.HasResumeOffset() && cached) {
    item.LogEvent(L"resumed file exists " + cachePath);
    item.AcquireOK(cachePath, deltaPath, pushType, md5);
    return nullptr;
  }
  return new CPushCopyThread(this, item.FileRequested(), cachePath, item);
}

bool CFilePushManager::PrepareCache(const std::wstring& requestedFile, std::wstring& cachePath) {
  cachePath = CachePathFor(requestedFile);
  const bool exists = !cachePath.empty() && PathFileExistsW(cachePath.c_str());
  if (TraceEnabled())
    LogClient("CPM").Trace(std::wstring(exists ? L"PrepareCache(exists): " : L"PrepareCache(!exists): ") +
                           requestedFile + L" --> " + cachePath);
  return exists;
}

void CFilePushManager::PassShadowItems() {
  if (g_ShuttingDown) return;
  std::vector<CPushItem> items;
  SelectItems(PUSH_ACQUIRING_SHADOW, TimeTool::Now(), items);
  for (CPushItem& item : items) {
    CCopierThread* thread = nullptr;
    switch (m_pVssManager->GetVolumeState(item.FileRequested())) {
      case 0:
        if (TraceEnabled()) FilePushLog().Trace(L"Shadow State: READY TO START");
        m_pVssManager->Acquire(item.FileRequested());
        item.VssStartingUp();
        break;
      case 1:
        if (TraceEnabled()) FilePushLog().Trace(L"Shadow State: STARTING");
        item.VssStartingUp();
        break;
      case 2:
        if (TraceEnabled()) FilePushLog().Trace(L"Shadow State: RUNNING");
        thread = StartShadowCopyThread(item);
        break;
      case 3:
        if (TraceEnabled()) FilePushLog().Trace(L"Shadow State: FAILED");
        item.VssNotSupported();
        break;
      default:
        break;
    }
    if (thread)
      StartAndStoreCopy(item, thread, true);
    else
      StoreItem(item);
  }
}

CCopierThread* CFilePushManager::StartShadowCopyThread(CPushItem& item) {
  if (!OkToAquire(item)) {
    item.AcquireDelayed();
    return nullptr;
  }
  std::wstring cachePath;
  PrepareCache(item.FileRequested(), cachePath);
  std::wstring shadowPath;
  if (!m_pVssManager->GetShadowPath(item.FileRequested(), shadowPath)) {
    item.VssNotSupported();
    return nullptr;
  }
  return new CShadowCopyThread(this, shadowPath, cachePath, item);
}

// ---------------------------------------------------------------------------------------------------
// Step 5: sending, one push in flight

void CFilePushManager::PassSending() {
  if (g_ShuttingDown) return;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings || !settings->IsOnline()) return;
  CTarvoScoreboard* scoreboard = Scoreboard();
  if (scoreboard && scoreboard->GetBackupSetting() != 0) return;
  const int64_t now = TimeTool::Now();
  {
    CSLockGuard guard(m_lock);
    for (Entry* entry : m_PushList.InState(PUSH_SENT))
      m_PushList.Update(entry, [&](CPushItem& item) {
        if (item.GiveUpPushInFlight(now, entry->sentWholeAt)) m_Changed = true;
      });
  }
  // An item waiting for the server to name its offset is not due until the word or its time comes.
  std::vector<CPushItem> items;
  SelectItems(PUSH_READY_TO_SEND, now, items);
  for (CPushItem& item : items) {
    if (g_ShuttingDown) return;
    // A push handed to the link belongs to the link's answer from then on (SendItem stored it).
    if (OkToSend() && SendItem(item)) continue;
    StoreItem(item);
  }
}

bool CFilePushManager::SendItem(CPushItem& item) {
  const std::wstring& file = item.GetDiffOrCacheAsset();
  if (!PathFileExistsW(file.c_str())) {
    item.AcquireFailed(CPushItem::GetRetryDelay());
    return false;
  }
  Check(item.FileSize() > 0, "item.FileSize() > 0", __LINE__, "FilePushPipeline");
  CParameterList parameters;
  parameters.SetString(L"filename", item.FileRequested());
  parameters.SetString(L"type", item.PushType());
  parameters.SetInt64(L"timestamp", item.FileTimeStamp());
  parameters.SetInt64(L"size", item.FileSize());
  if (item.FileOffset() > 0) parameters.SetInt64(L"offset", item.FileOffset());
  if (!item.Md5Digest().empty())
    parameters.SetString(L"md5", item.Md5Digest());
  else
    Check(item.FileOffset() > 0, "item.FileOffset() > 0", __LINE__, "FilePushPipeline");
  CTarvoMessage message;
  if (!Protocol::FormatFilePushMessage(message, parameters.ToXml(), item.FileRequested(), file,
                                       static_cast<uint64_t>(std::max<int64_t>(item.FileOffset(), 0)),
                                       item.Priority(), item.FailedBefore(), this)) {
    item.SendFailed();
    return false;
  }
  item.LogEvent(L"Transmitting to server");
  // The item is Sent before the link has the push: its answer, or the word that none will come (the
  // session ended at once), may arrive on another thread as soon as the link takes it, and must find
  // the item waiting for it. Stored after the hand-over, Sent would overwrite that word, and the item
  // would wait for good with every other push behind it.
  item.SendOK();
  StoreItem(item);
  if (!m_SendMessage(message)) {
    item.SendFailed();
    return false;
  }
  // The manager's lock is not held here, as the lock order wants.
  StorageBeginStorage(item.FileRequested(), item.FileOffset(), item.FileSize());
  return true;
}

bool CFilePushManager::CopyInFlight() {
  CSLockGuard guard(m_lock);
  return m_PushList.Bytes(PUSH_COPYING) + m_PushList.Bytes(PUSH_COPYING_SHADOW) > 0;
}

bool CFilePushManager::OkToSend() {
  CSLockGuard guard(m_lock);
  return m_PushList.Bytes(PUSH_SENT) == 0;
}

// ---------------------------------------------------------------------------------------------------
// Steps 6 and 7

void CFilePushManager::ReportErrors() {
  if (g_ShuttingDown) return;
  std::vector<std::wstring> released;
  std::vector<CTarvoMessage> reports;
  {
    CSLockGuard guard(m_lock);
    for (Entry* failed : m_PushList.InState(PUSH_ERROR)) {
      CParameterList parameters;
      parameters.SetString(L"filename", failed->item.FileRequested());
      parameters.SetString(L"error", failed->item.Error());
      reports.emplace_back();
      if (!Protocol::FormatFilePushErrorMessage(reports.back(), parameters.ToXml())) reports.pop_back();
      // Reported or not, the item goes: a failed report is not repeated.
      EraseItem(failed, released);
    }
  }
  // Sent after the lock is released: the server link's own locks are never taken under this one.
  for (CTarvoMessage& report : reports) m_SendMessage(report);
  ReleaseShadowCopies(released);
}

void CFilePushManager::Housekeeping() {
  m_pVssManager->Maintain();
  StopDelinquentThreads();
  CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration();
  std::vector<std::wstring> dropped;
  size_t items = 0;
  size_t threads = 0;
  {
    CSLockGuard guard(m_lock);
    // The items to look at: those marked for delete, those on their way through the pipeline (copied,
    // ready or sent: a handful, with one copy and one push at a time), and the waiting ones that arrived
    // or took a step since the last pass. A waiting item (calm items waiting for their copy in state
    // Acquiring among them) is looked at when it next takes a step, so that a pass costs what is due,
    // not what waits.
    std::vector<Entry*> candidates = m_PushList.Marked();
    for (PushState state : {PUSH_ACQUIRING_SHADOW, PUSH_COPYING, PUSH_COPYING_SHADOW, PUSH_READY_TO_SEND, PUSH_SENT,
                            PUSH_ERROR}) {
      std::vector<Entry*> active = m_PushList.InState(state);
      candidates.insert(candidates.end(), active.begin(), active.end());
    }
    std::vector<Entry*> touched = m_PushList.TakeTouched();
    candidates.insert(candidates.end(), touched.begin(), touched.end());
    std::sort(candidates.begin(), candidates.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // An item on its way (one copied, ready or sent) is a candidate at every pass; the configuration is
    // asked about its file again once its last yes is kAcceptedSeconds old (or stamped in the future,
    // after a clock change). Each question reads the file's attributes and several settings.
    const int64_t now = TimeTool::Now();
    for (Entry* entry : candidates) {
      bool unwanted = entry->item.IsMarkedForDelete();
      // Without a backup configuration nothing tells that a file is no longer wanted.
      if (!unwanted && configuration &&
          (entry->acceptedAt == 0 || now < entry->acceptedAt || now - entry->acceptedAt >= kAcceptedSeconds)) {
        unwanted = !configuration->IsFileAccepted(entry->item.FileRequested(), false, true);
        entry->acceptedAt = now;
      }
      if (unwanted) EraseItem(entry, dropped);
    }
    // What this pass erased or changed is not looked at again in the next pass.
    m_PushList.TakeTouched();
    items = m_PushList.size();
    threads = m_Threads.size();
  }
  ReleaseShadowCopies(dropped);
  for (const std::wstring& path : dropped) StorageReportUploadAborted(path);
  // Written when the figures differ from the last ones written: a fast pass repeats them many times.
  if ((items > 0 || threads > 0) && TraceEnabled() && (items != m_LoggedListSize || threads != m_LoggedThreads)) {
    m_LoggedListSize = items;
    m_LoggedThreads = threads;
    LogClient("XXX").Trace(L"Push List Size: " + Int64ToWString(static_cast<int64_t>(items)) +
                           L", thread table size: " + Int64ToWString(static_cast<int64_t>(threads)));
  }
}

void CFilePushManager::StopDelinquentThreads() {
  // Under the lock the delinquent threads leave the table (the manager owns them from then on) and are
  // asked to stop; their items are taken as copies. The waits for the threads' ends and the items'
  // abandonment run after the lock is released, so that no one waits up to 5 s per thread on it.
  std::vector<CCopierThread*> delinquent;
  std::vector<CPushItem> abandoned;
  {
    CSLockGuard guard(m_lock);
    for (auto it = m_Threads.begin(); it != m_Threads.end();) {
      std::wstring status;
      if ((*it)->GetStatus(status) <= kDelinquentSeconds) {
        ++it;
        continue;
      }
      (*it)->RequestStop();
      delinquent.push_back(*it);
      for (const Entry* entry : m_PushList.WithThread())
        if (entry->item.CopyThread() == *it) abandoned.push_back(entry->item);
      it = m_Threads.erase(it);
    }
  }
  for (CPushItem& item : abandoned) {
    item.LogEvent(L"terminating delinquent copy thread");
    // Waits for the thread's end and forgets it, then counts a failed acquisition.
    item.AbandonCopy();
    StoreItem(item);
  }
  StopAndFree(delinquent);
}

// ---------------------------------------------------------------------------------------------------
// Cache space

bool CFilePushManager::OkToAquire(const CPushItem& item) {
  int64_t copying = 0;
  int64_t ready = 0;
  int64_t sent = 0;
  {
    CSLockGuard guard(m_lock);
    copying = m_PushList.Bytes(PUSH_COPYING) + m_PushList.Bytes(PUSH_COPYING_SHADOW);
    ready = m_PushList.Bytes(PUSH_READY_TO_SEND);
    sent = m_PushList.Bytes(PUSH_SENT);
  }
  // One copy at a time; it is no refusal worth a history line.
  if (copying > 0) return false;
  if (ready == 0 && sent == 0) return true;
  const int64_t allowance = CacheAllowance(sent + ready + copying);
  if (item.FileSize() + sent + ready < allowance * 75 / 100) return true;
  item.LogEvent(L"OkToAquire failed");
  return false;
}

int64_t CFilePushManager::CacheAllowance(int64_t bytesInUse) {
  CClientConfiguration* settings = g_ServiceSettings();
  const std::wstring text = settings ? settings->GetPushCacheSize() : L"25%";
  const int64_t number = _wtoi64(text.c_str());
  if (!text.empty() && text.back() == L'%') {
    const int64_t freeSpace = GetFreeSpace(TarvoClientSettings::Instance()->GetConfigFolder());
    return bytesInUse + freeSpace * number / 100;
  }
  return bytesInUse + number * 1048576;
}
