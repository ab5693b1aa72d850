#include "FileSystem/DirectoryChangeWatcher.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/RFThread.h"
#include "Core/StringUtil.h"
#include "FileSystem/DelayedDirectoryChangeHandler.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace {
constexpr DWORD kBufferSize = 32768;
// File and folder names, attributes, size, last write and creation; not last access nor security.
constexpr DWORD kChangeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;
constexpr DWORD kWatchStartSliceMs = 10000;
constexpr DWORD kWatchStopSliceMs = 5000;

// Backup and restore let the folder open read past permissions; change notify lets the watch see
// changes in folders the process could not traverse. One that cannot be had is done without.
void EnablePrivileges() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const wchar_t* name : {L"SeBackupPrivilege", L"SeRestorePrivilege", L"SeChangeNotifyPrivilege"}) {
      HANDLE token = nullptr;
      if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) continue;
      TOKEN_PRIVILEGES privileges{};
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
      CloseHandle(token);
    }
  });
}

void LogInfo(const std::wstring& text) { LogClient(L"DIR").Info(text); }
}  // namespace

// One watched folder: its handle, its read buffer and its state between the thread that starts or stops
// it and the completion thread. Owned by the watcher's list; Destroy frees it.
class CDirWatchInfo {
 public:
  enum State { kNew, kStartRequested, kStopRequested, kStopping, kWatching };

  CDirWatchInfo(HANDLE directory, const std::wstring& folder, CDirectoryChangeHandler* realHandler)
      : m_hDir(directory), m_strDirName(folder), m_pChangeHandler(new CDelayedDirectoryChangeHandler(realHandler)) {
    realHandler->AddReference();
  }
  CDirWatchInfo(const CDirWatchInfo&) = delete;
  CDirWatchInfo& operator=(const CDirWatchInfo&) = delete;

  CDelayedDirectoryChangeHandler* GetChangeHandler() const { return m_pChangeHandler; }
  CDirectoryChangeHandler* GetRealChangeHandler() const { return m_pChangeHandler->GetRealChangeHandler(); }

  // Frees the record once its records are delivered; with a watcher, detaches the owner's handler from it.
  void Destroy(CDirectoryChangeWatcher* watcher) {
    m_pChangeHandler->WaitDelivered();
    CDirectoryChangeHandler* real = m_pChangeHandler->DetachRealChangeHandler();
    if (real) {
      if (watcher) real->DetachWatcher(watcher);
      real->ReleaseReference();
    }
    CloseDirectory();
    delete m_pChangeHandler;
    delete this;
  }

  // Asks the completion thread for the first read and waits for its answer: 0 or the read's error.
  DWORD RequestStart(HANDLE port) {
    {
      CSLockGuard guard(m_cs);
      m_RunningState = kStartRequested;
      PostQueuedCompletionStatus(port, 0, reinterpret_cast<ULONG_PTR>(this), nullptr);
    }
    while (!m_StartStopEvent.Wait(kWatchStartSliceMs)) {
    }
    m_StartStopEvent.Reset();
    return m_dwStartError;
  }

  bool RequestStop(HANDLE port) {
    CSLockGuard guard(m_cs);
    m_RunningState = kStopRequested;
    m_bStopPacketPending = PostQueuedCompletionStatus(port, 0, reinterpret_cast<ULONG_PTR>(this), nullptr) != FALSE;
    return m_bStopPacketPending;
  }

  bool WaitStopped() {
    while (!m_StartStopEvent.Wait(kWatchStopSliceMs)) {
    }
    m_StartStopEvent.Reset();
    return true;
  }

  bool StopAndWait(HANDLE port) { return RequestStop(port) && WaitStopped(); }

  State GetState() {
    CSLockGuard guard(m_cs);
    return m_RunningState;
  }
  void SetState(State state) {
    CSLockGuard guard(m_cs);
    m_RunningState = state;
  }
  // A request packet taken: a stop asked for no longer waits in the port.
  void RequestTaken() {
    CSLockGuard guard(m_cs);
    m_bStopPacketPending = false;
  }
  bool StopPacketPending() {
    CSLockGuard guard(m_cs);
    return m_bStopPacketPending;
  }

  bool IsDirectoryClosed() const { return m_hDir == INVALID_HANDLE_VALUE; }
  void CloseDirectory() {
    if (m_hDir != INVALID_HANDLE_VALUE) CloseHandle(m_hDir);
    m_hDir = INVALID_HANDLE_VALUE;
  }

  // Issues the next read into the buffer behind the first offset bytes; false with the last error.
  bool IssueRead(DWORD offset) {
    m_dwReadOffset = offset;
    m_bReadOutstanding = ReadDirectoryChangesW(m_hDir, m_Buffer + offset, kBufferSize - offset, TRUE, kChangeFilter,
                                               &m_dwBufLength, &m_Overlapped, nullptr) != FALSE;
    return m_bReadOutstanding;
  }

  // The stop handshake is over when the folder is closed and neither a read nor a stop request is
  // still to come back through the port: then nothing refers to the record any more.
  void SetStoppedWhenDone() {
    if (GetState() == kStopping && IsDirectoryClosed() && !m_bReadOutstanding && !StopPacketPending())
      m_StartStopEvent.Set();
  }

  // Written by the completion thread, read by the waiter after the event.
  HANDLE m_hDir;
  const std::wstring m_strDirName;
  alignas(DWORD) BYTE m_Buffer[kBufferSize];
  DWORD m_dwBufLength = 0;  // handed to each read, not read afterwards
  OVERLAPPED m_Overlapped{};
  DWORD m_dwError = 0;       // completion thread only
  DWORD m_dwStartError = 0;  // the first read's result, written before the start event is set
  DWORD m_dwReadOffset = 0;        // where the outstanding read's records begin
  bool m_bReadOutstanding = false;  // completion thread only
  EventObject m_StartStopEvent{true};

 private:
  ~CDirWatchInfo() = default;

  CDelayedDirectoryChangeHandler* m_pChangeHandler;  // owned
  CSLockable m_cs;                                  // guards the two below
  State m_RunningState = kNew;
  bool m_bStopPacketPending = false;
};

CDirectoryChangeWatcher::CDirectoryChangeWatcher() = default;

CDirectoryChangeWatcher::~CDirectoryChangeWatcher() {
  StopWatchingAll();
  CSLockGuard guard(m_lock);
  if (m_hCompPort) CloseHandle(m_hCompPort);
  m_hCompPort = nullptr;
}

DWORD CDirectoryChangeWatcher::WatchDirectory(const std::wstring& folder, CDirectoryChangeHandler* handler) {
  auto fail = [](DWORD error) {
    SetLastError(error);
    return error;
  };
  if (folder.empty() || !handler) {
    LogInfo(L"WatchDirectory failed -- invalid paramers");
    return fail(ERROR_INVALID_PARAMETER);
  }
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    LogInfo(L"WatchDirectory failed -- not a directory");
    return fail(ERROR_BAD_PATHNAME);
  }
  if (IsWatchingFolder(folder)) StopWatchingFolder(folder);
  EnablePrivileges();

  HANDLE directory = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    LogClient(L"DIR").LastError(L"WatchDirectory");
    return fail(error);
  }
  auto* info = new CDirWatchInfo(directory, folder, handler);
  DWORD error = AssociateWithPort(directory, info);
  if (error != 0) {
    info->Destroy(nullptr);
    return fail(error);
  }
  HANDLE port;
  {
    CSLockGuard guard(m_lock);
    port = m_hCompPort;
  }
  // Not under the list lock: the completion thread may need it to drop another watch meanwhile.
  error = info->RequestStart(port);
  if (error != 0) {
    LogInfo(L"unable to watch directory Error:" + std::to_wstring(error));
    info->Destroy(nullptr);  // after the handler has had its On_WatchStarted with the error
    return fail(error);
  }
  handler->AttachWatcher(this);
  AddWatchRecord(info);
  return fail(0);
}

DWORD CDirectoryChangeWatcher::AssociateWithPort(HANDLE directory, CDirWatchInfo* info) {
  CSLockGuard guard(m_lock);
  HANDLE port = CreateIoCompletionPort(directory, m_hCompPort, reinterpret_cast<ULONG_PTR>(info), 0);
  if (!port) {
    DWORD error = GetLastError();
    LogClient(L"DIR").LastError(L"WatchDirectory/creating IO Completion");
    return error;
  }
  m_hCompPort = port;
  if (m_hThread) return 0;
  unsigned id = 0;
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CompletionThreadProc, this, 0, &id));
  if (!thread) {
    DWORD error = GetLastError();
    LogClient(L"DIR").LastError(L"WatchDirectory/AfxBeginThread");
    return error ? error : ERROR_MAX_THRDS_REACHED;
  }
  m_hThread = thread;
  m_dwThreadID = id;
  return 0;
}

void CDirectoryChangeWatcher::AddWatchRecord(CDirWatchInfo* info) {
  CSLockGuard guard(m_lock);
  for (auto& slot : m_DirectoriesToWatch) {
    if (!slot) {
      slot = info;
      return;
    }
  }
  m_DirectoriesToWatch.push_back(info);
}

bool CDirectoryChangeWatcher::IsWatchingFolder(const std::wstring& folder) {
  CSLockGuard guard(m_lock);
  for (CDirWatchInfo* info : m_DirectoriesToWatch)
    if (info && EqualsNoCase(info->m_strDirName, folder)) return true;
  return false;
}

std::vector<CDirWatchInfo*> CDirectoryChangeWatcher::TakeRecords(const std::wstring* folder,
                                                                 CDirectoryChangeHandler* handler) {
  std::vector<CDirWatchInfo*> taken;
  CSLockGuard guard(m_lock);
  for (auto& slot : m_DirectoriesToWatch) {
    if (!slot) continue;
    if ((folder && !EqualsNoCase(slot->m_strDirName, *folder)) || (handler && slot->GetRealChangeHandler() != handler))
      continue;
    taken.push_back(slot);
    slot = nullptr;
  }
  return taken;
}

// Outside the list lock: each stop waits for the completion thread, which may need the lock to drop
// another watch after an error.
void CDirectoryChangeWatcher::StopAndDestroy(const std::vector<CDirWatchInfo*>& records) {
  HANDLE port;
  {
    CSLockGuard guard(m_lock);
    port = m_hCompPort;
  }
  for (CDirWatchInfo* info : records) {
    info->StopAndWait(port);
    info->Destroy(this);
  }
}

bool CDirectoryChangeWatcher::StopWatchingFolder(const std::wstring& folder) {
  {
    CSLockGuard guard(m_lock);
    if (!m_hCompPort) return false;
  }
  std::vector<CDirWatchInfo*> records = TakeRecords(&folder, nullptr);
  StopAndDestroy(records);
  return !records.empty();
}

bool CDirectoryChangeWatcher::StopWatchingHandler(CDirectoryChangeHandler* handler) {
  std::vector<CDirWatchInfo*> records = TakeRecords(nullptr, handler);
  StopAndDestroy(records);
  return !records.empty();
}

bool CDirectoryChangeWatcher::StopWatchingAll() {
  HANDLE thread;
  HANDLE port;
  {
    CSLockGuard guard(m_lock);
    if (!m_hThread) return false;
    thread = m_hThread;
    port = m_hCompPort;
  }
  StopAndDestroy(TakeRecords(nullptr, nullptr));
  PostQueuedCompletionStatus(port, 0, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CSLockGuard guard(m_lock);
  m_hThread = nullptr;
  m_dwThreadID = 0;
  if (m_hCompPort) CloseHandle(m_hCompPort);
  m_hCompPort = nullptr;
  return true;
}

unsigned WINAPI CDirectoryChangeWatcher::CompletionThreadProc(void* watcher) {
  static_cast<CDirectoryChangeWatcher*>(watcher)->CompletionThread();
  return 0;
}

void CDirectoryChangeWatcher::CompletionThread() {
  OnWatcherThreadStart();
  HANDLE port;
  {
    CSLockGuard guard(m_lock);
    port = m_hCompPort;
  }
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE);
    auto* info = reinterpret_cast<CDirWatchInfo*>(key);
    // A packet without an overlapped is a start or stop request; one with it ends the folder's read.
    const bool readEnded = overlapped != nullptr;
    DWORD status = 0;
    if (info && readEnded) info->m_bReadOutstanding = false;
    if (!ok) {
      if (!(info && info->IsDirectoryClosed())) {  // else: the expected end of a cancelled read
        status = GetLastError();
        LogClient(L"DCW").LastError(L"watcher completion thread");
        if (!info) break;
        if (info->GetState() == CDirWatchInfo::kWatching) {
          LogClient(L"***").Info(L"Watcher error on : " + info->m_strDirName);
          if (info->m_dwError != ERROR_ACCESS_DENIED) {
            if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
              scoreboard->NotifyWatcherError(ERROR_ACCESS_DENIED, info->m_strDirName);
          }
          info->m_dwError = ERROR_ACCESS_DENIED;
          status = ERROR_ACCESS_DENIED;
        }
      }
    }
    if (!info) break;
    if (!readEnded) info->RequestTaken();
    CDelayedDirectoryChangeHandler* handler = info->GetChangeHandler();
    switch (info->GetState()) {
      case CDirWatchInfo::kStartRequested:
        if (info->IssueRead(0)) {
          info->SetState(CDirWatchInfo::kWatching);
          info->m_dwError = 0;
        } else {
          info->m_dwError = GetLastError();
        }
        info->m_dwStartError = info->m_dwError;
        handler->On_WatchStarted(info->m_dwStartError, info->m_strDirName);
        info->m_StartStopEvent.Set();
        break;
      case CDirWatchInfo::kStopRequested:
        // Changes read before the stop was asked for are handed on before the stop report.
        if (readEnded && ok && !info->IsDirectoryClosed()) ProcessChangeNotifications(info, bytes);
        if (!info->IsDirectoryClosed()) {
          info->CloseDirectory();
          info->SetState(CDirWatchInfo::kStopping);
          handler->On_WatchStopped(info->m_strDirName);  // returns once the owner has run
        }
        info->SetStoppedWhenDone();
        break;
      case CDirWatchInfo::kStopping:
        info->CloseDirectory();
        info->SetStoppedWhenDone();
        break;
      case CDirWatchInfo::kWatching:
        if (!readEnded) break;
        if (status == 0) {
          DWORD offset = ProcessChangeNotifications(info, bytes);
          if (info->IssueRead(offset)) {
            info->m_dwError = 0;
          } else {
            info->m_dwError = GetLastError();
            handler->On_WatchError(info->m_dwError, info->m_strDirName);
            DropWatchAfterError(info);
          }
        } else {
          DropWatchAfterError(info);
        }
        break;
      case CDirWatchInfo::kNew:
        break;
    }
  }
  OnWatcherThreadEnd();
}

DWORD CDirectoryChangeWatcher::ProcessChangeNotifications(CDirWatchInfo* info, DWORD bytes) {
  CDelayedDirectoryChangeHandler* handler = info->GetChangeHandler();
  const std::wstring& folder = info->m_strDirName;
  CNotifyBufferReader reader(info->m_Buffer, info->m_dwReadOffset + bytes);
  if (bytes == 0) {
    // The system's queue overflowed and its changes are lost: the buffer holds nothing of them (only
    // a rename's first half kept from the read before, which now has no second half).
    if (info->m_dwReadOffset > 0) handler->On_FileRemoved(reader.GetFullPath(folder));
    handler->On_RescanNeeded(folder);
    return 0;
  }
  bool more = true;
  while (more) {
    switch (reader.GetAction()) {
      case FILE_ACTION_ADDED: handler->On_FileAdded(reader.GetFullPath(folder)); break;
      case FILE_ACTION_REMOVED: handler->On_FileRemoved(reader.GetFullPath(folder)); break;
      case FILE_ACTION_MODIFIED: handler->On_FileModified(reader.GetFullPath(folder)); break;
      case FILE_ACTION_RENAMED_OLD_NAME: {
        std::wstring oldPath = reader.GetFullPath(folder);
        if (!reader.NextRecord()) return reader.KeepRecordAtStart();  // the new name comes with the next read
        if (reader.GetAction() == FILE_ACTION_RENAMED_NEW_NAME) {
          handler->On_FileNameChanged(oldPath, reader.GetFullPath(folder));
          break;
        }
        // The old name alone: it left. The record after it is one of its own.
        Check(false, "FILE_ACTION_RENAMED_NEW_NAME", __LINE__, __FILE__);
        handler->On_FileRemoved(oldPath);
        continue;
      }
      case FILE_ACTION_RENAMED_NEW_NAME:
        Check(false, "FILE_ACTION_RENAMED_OLD_NAME", __LINE__, __FILE__);
        break;
      default: break;
    }
    more = reader.NextRecord();
  }
  return 0;
}

void CDirectoryChangeWatcher::DropWatchAfterError(CDirWatchInfo* info) {
  bool found = false;
  {
    CSLockGuard guard(m_lock);
    for (auto& slot : m_DirectoriesToWatch) {
      if (slot == info) {
        slot = nullptr;
        found = true;
      }
    }
  }
  // A record not in the list is being stopped by another thread, which frees it.
  if (found) info->Destroy(this);
}

DWORD CNotifyBufferReader::GetAction() const {
  return reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(m_pCurrent)->Action;
}

std::wstring CNotifyBufferReader::GetFileName() const {
  const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(m_pCurrent);
  // A length past the buffer's valid bytes is cut there.
  size_t room = (m_dwSize - static_cast<size_t>(m_pCurrent - m_pBuffer) - offsetof(FILE_NOTIFY_INFORMATION, FileName));
  size_t bytes = std::min<size_t>(info->FileNameLength, room);
  return std::wstring(info->FileName, bytes / sizeof(WCHAR));
}

std::wstring CNotifyBufferReader::GetFullPath(const std::wstring& folder) const {
  std::wstring path = folder;
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path + GetFileName();
}

bool CNotifyBufferReader::NextRecord() {
  DWORD next = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(m_pCurrent)->NextEntryOffset;
  if (next == 0) return false;
  size_t at = static_cast<size_t>(m_pCurrent - m_pBuffer) + next;
  if (at + offsetof(FILE_NOTIFY_INFORMATION, FileName) > m_dwSize) return false;
  m_pCurrent = m_pBuffer + at;
  return true;
}

DWORD CNotifyBufferReader::KeepRecordAtStart() {
  auto* info = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(m_pCurrent);
  const DWORD used = static_cast<DWORD>(offsetof(FILE_NOTIFY_INFORMATION, FileName) + info->FileNameLength);
  // The record with room for one more character, rounded to the 4 bytes a read's buffer must start on.
  const DWORD size = (used + sizeof(WCHAR) + 3) & ~3u;
  if (m_pCurrent != m_pBuffer) std::memmove(m_pBuffer, m_pCurrent, used);
  reinterpret_cast<FILE_NOTIFY_INFORMATION*>(m_pBuffer)->NextEntryOffset = size;
  m_pCurrent = m_pBuffer;
  return size;
}
