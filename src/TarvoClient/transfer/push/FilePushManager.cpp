#include "transfer/push/FilePushManager.h"

#include <algorithm>
#include <set>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/MD5.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "transfer/push/StorageManager.h"
#include "config/TarvoClientSettings.h"
#include "protocol/ServerOutlet.h"
#include "scoreboard/ScoreboardStorageReport.h"
#include "scoreboard/TarvoScoreboard.h"
#include "storage/VssServerApi.h"
#include "transfer/DeltaSupport.h"
#include "win_path.h"

CFilePushManager* CFilePushManager::m_pSingleton = nullptr;

namespace {

constexpr DWORD kEngineThreadStartWaitMs = 500;
const wchar_t* const kStateRoot = L"push-requests";

std::wstring g_shadowCopyPipe = L"Tarvo$Umbrahost";

LogClient& Cpm() {
  static LogClient log("CPM");
  return log;
}

int64_t ChildInt64(const XMLElement& element, const wchar_t* name) {
  return _wtoi64(element.GetChildText(name).c_str());
}

}  // namespace

LogClient& FilePushLog() {
  static LogClient log("FPM");
  return log;
}

CFilePushManager::CFilePushManager(CServiceEngineBase* owner)
    : CTarvoEngineForServices(owner, L"CFilePushManager"),
      m_pVssManager(std::make_unique<CVssManager>(this, g_shadowCopyPipe)),
      m_SendMessage([](CTarvoMessage& message) { return SendToServer(message); }) {
  Assert(m_pSingleton == nullptr, "m_pSingleton == NULL", __LINE__, "FilePushManager");
  m_pSingleton = this;
  ListenForUnanswered(this, true);
}

CFilePushManager::~CFilePushManager() {
  ListenForUnanswered(this, false);
  StopThreads();
  m_pVssManager->ReleaseAll();
  if (m_pSingleton == this) m_pSingleton = nullptr;
}

CFilePushManager* CFilePushManager::Instance() { return m_pSingleton; }

void CFilePushManager::StopThreads() {
  // The engine thread first, so that no pass starts a copier thread while the others are stopped.
  {
    CSLockGuard start(m_startLock);
    m_pThread.reset();
  }
  StopAndFree(TakeAllThreads());
}

void CFilePushManager::SetShadowCopyPipeForTests(const std::wstring& pipeName) { g_shadowCopyPipe = pipeName; }

void CFilePushManager::SetMessageSender(MessageSender sender) { m_SendMessage = std::move(sender); }

std::wstring CFilePushManager::StateFilePath() {
  return TarvoClientSettings::Instance()->GetConfigFolder() + L"\\push-cache.xml";
}

std::wstring CFilePushManager::CachePathFor(const std::wstring& path) const {
  return m_PushCacheFolder + MD5OfString(path);
}

void CFilePushManager::StorageBeginStorage(const std::wstring& path, int64_t offset, int64_t size) {
  if (CStorageManager* storage = CStorageManager::Instance()) storage->BeginStorage(path, offset, size);
}

void CFilePushManager::StoragePostSendComplete(const std::wstring& path) {
  if (CStorageManager* storage = CStorageManager::Instance()) storage->PostSendComplete(path);
}

void CFilePushManager::StorageReportBackupError(const std::wstring& path, const std::wstring& reason) {
  if (CStorageManager* storage = CStorageManager::Instance()) storage->ReportBackupError(path, reason);
}

void CFilePushManager::StorageReportUploadAborted(const std::wstring& path) {
  if (CStorageManager* storage = CStorageManager::Instance()) storage->ReportUploadAborted(path);
}

// ---------------------------------------------------------------------------------------------------
// Engine

void CFilePushManager::Start() {
  CSLockGuard start(m_startLock);
  m_PushCacheFolder = TarvoClientSettings::Instance()->GetConfigFolder() + L"\\push-cache\\";
  ApplyTrialPacing();
  StartVolumeShadowCopyService();
  {
    CSLockGuard guard(m_lock);
    m_Stopping = false;
    LoadState();
  }
  if (!m_pThread) m_pThread = std::make_unique<MyThread>(this);
  m_pThread->WaitStartThread(kEngineThreadStartWaitMs);
}

void CFilePushManager::ApplyTrialPacing() {
  int passMilliseconds = -1, requestDelaySeconds = -1;
  if (!TarvoClientSettings::Instance()->GetTrialPushPacing(passMilliseconds, requestDelaySeconds)) return;
  if (passMilliseconds > 0) SetPassIntervalForTests(static_cast<DWORD>(passMilliseconds));
  if (requestDelaySeconds >= 0) {
    // A new request waits that long, and an item that has to wait (a copy of another file under way)
    // at least a second rather than its calm time.
    CPushItem::SetNewItemDelay(requestDelaySeconds);
    CPushItem::SetRetryDelay(std::max(requestDelaySeconds, 1));
  }
  LogClient("FPM").Info(L"Trial push pacing: pass every " + std::to_wstring(passMilliseconds) +
                        L" ms, new requests wait " + std::to_wstring(requestDelaySeconds) + L" s");
}

void CFilePushManager::StartIfStopped() {
  {
    CSLockGuard start(m_startLock);
    // A thread still ending after a shutdown counts as stopped: the start waits for it and runs a new one.
    if (m_pThread && m_pThread->IsRunning() && m_pThread->KeepRunning()) return;
  }
  Start();
}

void CFilePushManager::OnShutdown() {
  {
    CSLockGuard start(m_startLock);
    if (m_pThread) m_pThread->RequestStop();
  }
  m_pVssManager->ReleaseAll();
  CSLockGuard guard(m_lock);
  SaveState();
}

void CFilePushManager::ShutdownShadowCopyService() { ::ShutdownShadowCopyService(); }

// ---------------------------------------------------------------------------------------------------
// The server's requests

void CFilePushManager::HandlePushList(const XMLElement& root, int32_t priority) {
  StartIfStopped();
  std::vector<std::wstring> released;
  {
    CSLockGuard guard(m_lock);
    for (Entry* entry : m_PushList.All()) m_PushList.Update(entry, [](CPushItem& item) { item.MarkForDelete(); });
    DumpList(m_PushList, L"push list prior to update", true);

    PushList newPushList;
    const XMLElement files = root.FindChild(L"files");
    if (root.NodeName() == L"request" && !files.IsEmpty()) {
      m_MessagePriority = _wtoi(files.GetAttribute(L"priority").c_str());
      m_MaxAcquireTime = _wtoi(files.GetAttribute(L"giveup_minutes").c_str());
      Cpm().Trace(L"push list contains:");
      for (XMLElement file = files.ChildrenBegin(), end = files.ChildrenEnd(); file != end; file.Next()) {
        if (file.NodeName() != L"file") continue;
        const std::wstring path = file.GetChildText(L"path");
        const int64_t filesize = ChildInt64(file, L"filesize");
        const int64_t timestamp = ChildInt64(file, L"timestamp");
        const int64_t offset = ChildInt64(file, L"offset");
        const std::wstring serverMd5 = file.GetChildText(L"server_md5");
        Cpm().Trace(L"[PUSH] " + path + L" " + Int64ToWString(filesize) + L" " + Int64ToWString(timestamp) + L" " +
                    Int64ToWString(offset) + L" " + IntToWString(priority));
        Check(_LoadPushListItem(&newPushList, path, filesize, timestamp, offset, m_MessagePriority, m_MaxAcquireTime,
                                serverMd5),
              "_LoadPushListItem( newPushList, path, filesize, timestamp, offset, m_MessagePriority, "
              "m_MaxAcquireTime, serverMd5 )",
              __LINE__, "FilePushManager");
      }
    }
    // The list before and the list after are dumped; the steps between write a line for each file
    // they take (its request, the decision to add or renew it, its addition), so that the arrival of
    // a long list writes each item once there rather than once more per step.
    std::vector<CPushItem*> toAdd;
    for (CPushItem& fresh : newPushList) {
      Entry* existing = FindItem(fresh.FileRequested());
      if (!existing) {
        toAdd.push_back(&fresh);
        Cpm().Info(L"will add: " + fresh.ToString());
      } else {
        m_PushList.Update(existing, [&](CPushItem& item) { item.RenewRequest(fresh); });
        Cpm().Info(L"update existing: " + InQuotes(existing->item.ToString()) + L" with " + InQuotes(fresh.ToString()));
      }
    }
    for (CPushItem* item : toAdd) {
      Cpm().Trace(L"added push list item: " + item->FileRequested());
      m_PushList.Append(std::move(*item));
    }

    for (Entry* marked : m_PushList.Marked()) EraseItem(marked, released);
    CleanCache();
    DumpList(m_PushList, L"push list processing completed", false);
  }
  ReleaseShadowCopies(released);
}

void CFilePushManager::RequestFilePush(const std::wstring& path, int64_t offset, int64_t fileSize, int64_t timeStamp,
                                       int32_t priority, const std::wstring& serverMd5) {
  StartIfStopped();
  CSLockGuard guard(m_lock);
  Entry* item = FindItem(path);
  if (item) {
    m_PushList.Update(item, [&](CPushItem& master) {
      master.TakeServerOffset(offset);
      master.SetPriority(priority);
    });
  } else {
    if (!_LoadPushListItem(nullptr, path, fileSize, timeStamp, offset, m_MessagePriority, m_MaxAcquireTime,
                           serverMd5)) {
      FilePushLog().Info(L"Unable to push file, it doesn't seem to exist: " + path);
      return;
    }
    item = FindItem(path);
  }
  Check(item != nullptr, "i != m_PushList.end()", __LINE__, "FilePushManager");
  if (item) item->item.LogEvent(L"RequestFilePush: " + item->item.ToString());
}

void CFilePushManager::CancelPush(const std::wstring& path) {
  std::vector<std::wstring> released;
  {
    CSLockGuard guard(m_lock);
    if (Entry* item = FindItem(path)) EraseItem(item, released);
  }
  ReleaseShadowCopies(released);
}

void CFilePushManager::OnPushOK(const CMessageEnvelope& request) {
  const std::wstring& path = request.m_Memo;
  std::vector<std::wstring> released;
  {
    CSLockGuard guard(m_lock);
    if (Entry* item = FindItem(path)) {
      item->item.LogEvent(L"PushOK");
      EraseItem(item, released);
    }
  }
  ReleaseShadowCopies(released);
  // Without the manager's lock: the storage manager's lock comes first in the lock order.
  if ((request.m_Flags & MFLAG_FILE_PUSH) != 0) StoragePostSendComplete(path);
  if (g_pDeltaSupport) g_pDeltaSupport->CommitDelta(path);
}

void CFilePushManager::OnPushFailed(const CTarvoMessage& response, const CMessageEnvelope& request) {
  const std::wstring& path = request.m_Memo;
  std::wstring reportedError;
  std::vector<std::wstring> released;
  {
    CSLockGuard guard(m_lock);
    if (Entry* item = FindItem(path)) {
      const std::wstring text = response.GetPayloadText();
      m_PushList.Update(item, [&](CPushItem& master) { master.PushFailed(text); });
      if ((request.m_Flags & MFLAG_FILE_PUSH) != 0)
        if (CTarvoScoreboard* scoreboard = Scoreboard())
          scoreboard->ShowMessageBox(L"Push Failed!\nFilename: " + path + L"\nMessage: " + text, 0);
      item->item.LogEvent(L"srv_err: " + text);
      bool exists = false;
      m_PushList.Update(item, [&](CPushItem& master) { exists = master.LoadFileAttributes(master.FileRequested()); });
      if (exists) {
        MoveToEnd(item);
      } else {
        reportedError = text;
        EraseItem(item, released);
      }
    }
  }
  ReleaseShadowCopies(released);
  if (!released.empty()) StorageReportBackupError(path, reportedError);
  if (g_pDeltaSupport) g_pDeltaSupport->RemoveRecord(path);
}

void CFilePushManager::OnMessageSent(const CMessageEnvelope& envelope) {
  const bool whole = envelope.m_MessageType == cl_post_file_chunk_end ||
                     ((envelope.m_Flags & MFLAG_FILE_PUSH) != 0 && !envelope.m_FileName.empty() && !envelope.m_Chunked);
  if (!whole) return;
  CSLockGuard guard(m_lock);
  Entry* item = FindItem(envelope.m_Memo);
  if (item && item->item.State() == PUSH_SENT) item->sentWholeAt = TimeTool::Now();
}

void CFilePushManager::OnMessageUnanswered(const CMessageEnvelope& request) {
  if ((request.m_Flags & MFLAG_FILE_PUSH) == 0) return;
  CSLockGuard guard(m_lock);
  Entry* item = FindItem(request.m_Memo);
  if (!item || item->item.State() != PUSH_SENT) return;
  FilePushLog().Info(L"push of " + request.m_Memo + L" unanswered, it is sent again");
  m_PushList.Update(item, [](CPushItem& master) { master.AnswerLost(); });
  m_Changed = true;
  if (LogLevelEnabled(5)) m_ChangedPaths.insert(item->item.FileRequested());
}

void CFilePushManager::RequestUpdate() {
  CSLockGuard guard(m_lock);
  m_Changed = true;
}

void CFilePushManager::SetRetryDelay(int64_t seconds, bool recheck) {
  CSLockGuard guard(m_lock);
  if (CPushItem::GetRetryDelay() == seconds) return;
  CPushItem::SetRetryDelay(seconds);
  if (!recheck) return;
  for (Entry* entry : m_PushList.InState(PUSH_CALMING))
    m_PushList.Update(entry, [](CPushItem& item) { item.RecheckNow(); });
}

// ---------------------------------------------------------------------------------------------------
// Other engines

bool CFilePushManager::HasPushItem(const std::wstring& path) {
  CSLockGuard guard(m_lock);
  return FindItem(path) != nullptr;
}

void CFilePushManager::AddStatusReport(CScoreboardStorageReport& report) {
  const bool debug = TarvoClientSettings::Instance() && TarvoClientSettings::Instance()->IsDebug();
  CSLockGuard guard(m_lock);
  // Runs of entries that did not change since the last report, whose texts the time does not decide,
  // give their rows as they are, unless the string table's texts changed.
  const bool textsChanged = m_StatusTexts.Begin(TimeTool::Now(), debug);
  m_PushList.AppendReportRows(report.activeFileRecords, textsChanged,
                               [&](const Entry& entry, std::string_view previous, std::string& rows) {
    const CPushItem& item = entry.item;
    if (item.State() == PUSH_SENT) return CPushItemList::Row::kNone;
    const CPushStatusTexts::Text text = m_StatusTexts.Of(item);
    if (!previous.empty() && entry.reportText == text.id && entry.reportSize == item.FileSize()) {
      rows += previous;
    } else {
      CUtf8StreamMem row;
      {
        CXmlWriter writer(row, true, false);
        WriteActiveFileRecord(writer, item.FileRequested(), 0, item.FileSize(), 0, *text.text);
      }
      rows += row.TakeText();
      entry.reportText = text.id;
      entry.reportSize = item.FileSize();
    }
    return text.timed ? CPushItemList::Row::kTimed : CPushItemList::Row::kFixed;
  });
  m_StatusTexts.End();
}

std::vector<CPushItem> CFilePushManager::Items() {
  CSLockGuard guard(m_lock);
  return m_PushList.Copies();
}

size_t CFilePushManager::ItemCount() {
  CSLockGuard guard(m_lock);
  return m_PushList.size();
}

size_t CFilePushManager::ItemCount(PushState state) {
  CSLockGuard guard(m_lock);
  return m_PushList.Count(state);
}

size_t CFilePushManager::ThreadTableSize() {
  CSLockGuard guard(m_lock);
  return m_Threads.size();
}

// ---------------------------------------------------------------------------------------------------
// Copier threads

void CFilePushManager::OnCopyProgress(const std::wstring& requestedFile, int percent) {
  // A copier never waits long on a manager busy with its list: the value is dropped instead.
  CSTryLockGuard guard(m_lock);
  if (!guard.TryLock(1000)) return;
  if (Entry* item = FindItem(requestedFile))
    m_PushList.Update(item, [&](CPushItem& master) { master.SetCopyPercent(percent); });
}

void CFilePushManager::OnDeltaProgress(const std::wstring& requestedFile, int percent) {
  CSTryLockGuard guard(m_lock);
  if (!guard.TryLock(1000)) return;
  if (Entry* item = FindItem(requestedFile))
    m_PushList.Update(item, [&](CPushItem& master) { master.SetDeltaPercent(percent); });
}

void CFilePushManager::OnThreadStarted(CCopierThread* thread) {
  CSLockGuard guard(m_lock);
  // After the shutdown took the table, a late starter stays out: the shutdown frees it.
  if (m_Stopping) return;
  m_Starting.erase(std::remove(m_Starting.begin(), m_Starting.end(), thread), m_Starting.end());
  const bool listed = std::find(m_Threads.begin(), m_Threads.end(), thread) != m_Threads.end();
  Check(!listed, "std::find(m_Threads.begin(), m_Threads.end(), thread) == m_Threads.end()", __LINE__,
        "FilePushManager");
  if (!listed) m_Threads.push_back(thread);
}

void CFilePushManager::OnThreadEnded(CCopierThread* thread) {
  CSLockGuard guard(m_lock);
  auto listed = std::find(m_Threads.begin(), m_Threads.end(), thread);
  // A thread no longer listed was taken by the watchdog or the shutdown, which free it.
  if (listed == m_Threads.end()) return;
  m_Threads.erase(listed);
  for (Entry* entry : m_PushList.WithThread())
    if (entry->item.CopyThread() == thread) m_PushList.Update(entry, [](CPushItem& item) { item.ForgetCopyThread(); });
  thread->Terminate();
}

void CFilePushManager::StoreItem(const CPushItem& copy) {
  std::vector<std::wstring> released;
  {
    CSLockGuard guard(m_lock);
    Locked_StoreItem(copy, released);
  }
  ReleaseShadowCopies(released);
}

void CFilePushManager::Locked_StoreItem(const CPushItem& copy, std::vector<std::wstring>& released) {
  Entry* master = FindItem(copy.FileRequested());
  if (!master) return;
  Check(copy.FileRequested() == master->item.FileRequested(), "item.FileRequested() == realItem.FileRequested()",
        __LINE__, "FilePushManager");
  if (master->item.State() == PUSH_COPYING_SHADOW) released.push_back(master->item.FileRequested());
  // A push that begins has sent nothing yet.
  if (copy.State() == PUSH_SENT && master->item.State() != PUSH_SENT) master->sentWholeAt = 0;
  m_PushList.Update(master, [&](CPushItem& item) {
    // A request of the server that came after the copy was taken keeps its offset and priority.
    bool changed = false;
    bool written = false;
    if (item.RequestSerial() != copy.RequestSerial()) {
      CPushItem merged = copy;
      merged.KeepRequestOf(item);
      written = item.WritesChangeLines(merged);
      item.Assign(merged, true);
      changed = true;
    } else {
      written = item.WritesChangeLines(copy);
      changed = item.Assign(copy, true);
    }
    if (!changed) return;
    m_Changed = true;
    // A change is written once: the next dump shows only the items whose change wrote no line of its own.
    if (!written && LogLevelEnabled(5)) m_ChangedPaths.insert(item.FileRequested());
  });
}

void CFilePushManager::StartAndStoreCopy(CPushItem& item, CCopierThread* thread, bool shadow) {
  // The item's Copying state reaches its master before the thread can store its own result: the thread
  // needs this lock to store. Stored later, the Copying state would overwrite the result, and the item
  // would wait for a thread that has gone, holding up every other copy.
  std::vector<std::wstring> released;
  {
    CSLockGuard guard(m_lock);
    if (shadow)
      item.StartVssCopy(thread);
    else
      item.StartStandardCopy(thread);
    m_Starting.push_back(thread);
    Locked_StoreItem(item, released);
  }
  ReleaseShadowCopies(released);
}

std::vector<CCopierThread*> CFilePushManager::TakeAllThreads() {
  CSLockGuard guard(m_lock);
  m_Stopping = true;
  std::vector<CCopierThread*> threads;
  threads.swap(m_Threads);
  for (CCopierThread* thread : m_Starting)
    if (std::find(threads.begin(), threads.end(), thread) == threads.end()) threads.push_back(thread);
  m_Starting.clear();
  // A thread started by the last pass may not have announced itself yet: its item still names it.
  for (Entry* entry : m_PushList.WithThread()) {
    CCopierThread* thread = entry->item.CopyThread();
    if (std::find(threads.begin(), threads.end(), thread) == threads.end()) threads.push_back(thread);
    m_PushList.Update(entry, [](CPushItem& item) { item.ForgetCopyThread(); });
  }
  return threads;
}

void CFilePushManager::StopAndFree(const std::vector<CCopierThread*>& threads) {
  for (CCopierThread* thread : threads) thread->RequestStop();
  for (CCopierThread* thread : threads) {
    thread->StopThread();
    // Deleted at once when it has ended; one that is still running deletes itself when it does.
    thread->Terminate();
  }
}

// ---------------------------------------------------------------------------------------------------
// List operations

CFilePushManager::Entry* CFilePushManager::FindItem(const std::wstring& path) { return m_PushList.Find(path); }

bool CFilePushManager::_LoadPushListItem(PushList* list, const std::wstring& path, int64_t fileSize,
                                         int64_t timeStamp, int64_t offset, int32_t priority, int32_t giveUpMinutes,
                                         const std::wstring& serverMd5) {
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfo(info, path)) return false;
  CPushItem item;
  item.Initialize(path, timeStamp, fileSize, offset, giveUpMinutes, serverMd5);
  item.SetPriority(priority);
  item.LogEvent(L"File Size = " + Int64ToWString(fileSize));
  item.LogEvent(L"File Time = " + Int64ToWString(timeStamp));
  item.LogEvent(L"File Offset = " + Int64ToWString(offset));
  if (list)
    list->push_back(std::move(item));
  else
    m_PushList.Append(std::move(item));
  return true;
}

void CFilePushManager::EraseItem(Entry* item, std::vector<std::wstring>& released) {
  Check(item->item.FileRequested().length() > 0, "filename.length() > 0", __LINE__, "FilePushManager");
  m_PushList.Update(item, [](CPushItem& master) { master.RemoveCacheAsset(); });
  released.push_back(item->item.FileRequested());
  m_PushList.Erase(item);
}

void CFilePushManager::ReleaseShadowCopies(const std::vector<std::wstring>& paths) {
  for (const std::wstring& path : paths) m_pVssManager->Release(path);
}

void CFilePushManager::MoveToEnd(Entry* item) { m_PushList.MoveToEnd(item); }

bool CFilePushManager::SelectFirstDue(PushState state, int64_t now, uint64_t fromOrder, CPushItem& item,
                                      uint64_t& order) {
  CSLockGuard guard(m_lock);
  const Entry* entry = m_PushList.FirstDue(state, now, fromOrder);
  if (!entry) return false;
  item = entry->item;
  order = entry->order;
  return true;
}

bool CFilePushManager::SelectItems(PushState state, int64_t now, std::vector<CPushItem>& items) {
  CSLockGuard guard(m_lock);
  std::vector<CPushItem> due = m_PushList.Due(state, now);
  if (items.empty())
    items.swap(due);
  else
    items.insert(items.end(), due.begin(), due.end());
  return !items.empty();
}

void CFilePushManager::DumpList(const PushList& list, const std::wstring& title, bool logEmpty) {
  if (!LogLevelEnabled(5)) return;
  if (list.empty()) {
    if (logEmpty) FilePushLog().Trace(L"*** PUSH LIST EMPTY (" + title + L")***");
    return;
  }
  FilePushLog().Trace(L"*** BEGIN PUSH LIST (" + title + L")***");
  for (const CPushItem& item : list) FilePushLog().Trace(item.ToString());
  FilePushLog().Trace(L"*** END PUSH LIST (" + title + L")***");
}

void CFilePushManager::DumpList(const CPushItemList& list, const std::wstring& title, bool logEmpty) {
  if (!LogLevelEnabled(5)) return;
  DumpList(list.Copies(), title, logEmpty);
}

void CFilePushManager::DumpIfChanged() {
  // Each change is dumped once: the items that changed since the last dump, in list order (the whole
  // list after every pass that changed anything would repeat every waiting item each 5 s).
  if (!m_Changed) return;
  m_Changed = false;
  std::vector<const Entry*> changed;
  for (const std::wstring& path : m_ChangedPaths)
    if (const Entry* entry = FindItem(path)) changed.push_back(entry);
  m_ChangedPaths.clear();
  std::sort(changed.begin(), changed.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
  PushList items;
  for (const Entry* entry : changed) items.push_back(entry->item);
  DumpList(items, L"changed", false);
}

void CFilePushManager::CleanCache() {
  if (m_PushCacheFolder.empty()) return;
  std::set<std::wstring> stale;
  WIN32_FIND_DATAW data;
  // Listed as reached from the drive's root without a link: a link in the cache's place would name
  // somebody else's files to delete.
  HANDLE find = FindFirstFileBelowLong(std::wstring(), m_PushCacheFolder + L"*.*", &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") stale.insert(m_PushCacheFolder + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  // Once nothing is left that might be stale, the other items' cache names are not worked out (each
  // writes its line): an empty cache costs no item anything.
  for (auto entry = m_PushList.begin(); entry != m_PushList.end() && !stale.empty(); ++entry)
    stale.erase(CachePathFor(entry->item.FileRequested()));
  for (const std::wstring& path : stale) {
    FilePushLog().Trace(L"deleting " + path + L" from cache!");
    DeleteOwnerOnlyFile(path);
  }
}

void CFilePushManager::SaveState() {
  // Written under a temporary name and moved over the old file, so that a failed or interrupted save
  // leaves the previous list (or its backup) to be read at the next start.
  const std::wstring path = StateFilePath();
  try {
    CSecureUtf8Stream stream(path);
    {
      CXmlWriter writer(stream, false, true);
      writer.StartElement(kStateRoot, true);
      for (const Entry& entry : m_PushList) entry.item.ToXml(writer);
      writer.EndElement();
    }
    stream.Close();
  } catch (const std::exception& e) {
    FilePushLog().Info(L"failed to save the push state to " + path + L": " + _S2W(e.what()));
  }
}

namespace {

// The state file's document, when the file is there, parses and has the state file's root.
bool LoadStateDocument(const std::wstring& path, XMLElement& root) {
  return PathFileExistsW(path.c_str()) && XMLServices::LoadFromFile(path, root) && root.NodeName() == kStateRoot;
}

}  // namespace

void CFilePushManager::LoadState() {
  const std::wstring path = StateFilePath();
  XMLElement root;
  bool fromBackup = false;
  if (!LoadStateDocument(path, root)) {
    // A damaged or missing file: the copy kept by the last load or save holds the pending pushes.
    const std::wstring backup = GetBackupFileName(path);
    const bool damaged = PathFileExistsW(path.c_str());
    fromBackup = LoadStateDocument(backup, root);
    // Set aside, a damaged file can never be rotated over that copy by the next save.
    if (damaged) SetDamagedFileAside(path, FilePushLog(), fromBackup ? L"its backup is used" : L"no copy of it reads");
    if (!fromBackup) return;
    FilePushLog().Info(L"push state read from " + backup + L": " + path + (damaged ? L" is damaged" : L" is missing"));
  }
  for (XMLElement element = root.ChildrenBegin(), end = root.ChildrenEnd(); element != end; element.Next()) {
    if (element.NodeName() != XML_TAG_PUSH_ITEM) continue;
    CPushItem item;
    item.FromXml(element);
    // A push cut by the stop left its cached copy, and the server holds part of the file: the item
    // waits for the server to name its offset rather than pushing the file again from its start.
    if (!item.HasResumeOffset() && PathFileExistsW(CachePathFor(item.FileRequested()).c_str())) item.AwaitServerWord();
    // A second item for one file is reported and kept: the list holds what the file said.
    Check(FindItem(item.FileRequested()) == nullptr, "i == m_PushList.end()", __LINE__, "FilePushManager");
    m_PushList.Append(item);
  }
  FilePushLog().Trace(L"push state loaded from XML");
  DumpIfChanged();
  // The loaded file becomes the backup, so that a later start finds no state file; a list read from the
  // backup leaves both files as they are (the damaged one must not replace the good copy).
  if (!fromBackup && !MakeBackupFile(path)) FilePushLog().Info(L"could not keep " + path + L" as its backup");
}
