#include "transfer/push/CopierThread.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/Guarded.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/Shutdown.h"
#include "Core/SplitPath.h"
#include "Core/TimeTool.h"
#include "config/DisplayFormats.h"
#include "win_file.h"
#include "win_handle.h"
#include "win_sysinfo.h"
#include "win_thread.h"

namespace {

constexpr DWORD kBlockSize = 65536;
// After a short read (the file ended before its recorded size) and between retries of other read errors.
constexpr DWORD kShortReadPauseMs = 1000;
constexpr DWORD kReadRetryPauseMs = 100;
// The pause before a push copy starts, so that the pass stores the Copying state first.
std::atomic<DWORD> g_startPauseMs{1000};

const wchar_t* const kNoDiskSpaceError = L"NO_DISK_SPACE_TO_COPY";

}  // namespace

int64_t GetFreeSpace(const std::wstring& path) {
  const std::wstring root = CSplitPath(path).GetDrive() + L"\\";
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) {
    Check(false, "FALSE", __LINE__, "CopierThread");
    return 0;
  }
  return static_cast<int64_t>(available.QuadPart);
}

// ---------------------------------------------------------------------------------------------------
// CCopierThread

CCopierThread::CCopierThread(const std::string& name, ICopierThreadCallback* callback, const std::wstring& reportedPath,
                             const std::wstring& source, const std::wstring& destination)
    : RFThread(name, nullptr),
      m_pCallback(callback),
      m_ReportedPath(reportedPath),
      m_StatusText(L"constructed"),
      m_StatusTime(TimeTool::Now()),
      m_SourceFilename(source),
      m_Destination(destination) {
  FolderBrowser::GetFileInfoDirect(m_SourceInfo, m_SourceFilename);
}

CCopierThread::~CCopierThread() = default;

bool CCopierThread::ThreadMain() {
  NotifyStarted();
  DoCopy();
  NotifyEnded();
  // The decision and Terminate meet under the lock: a thread abandoned up to here deletes itself; one
  // abandoned later has already ended its job, and Terminate waits for its end and deletes it there.
  CSLockGuard guard(m_lock);
  m_finished = true;
  if (IsAbandoned()) SetSelfDeleting();
  return true;
}

void CCopierThread::Terminate() {
  if (GetCurrentThreadId() == GetId() && IsRunning()) {
    // On the thread itself (its owner's OnThreadEnded): it deletes itself once it has returned.
    m_abandon.Set();
    return;
  }
  if (!IsRunning()) {
    delete this;
    return;
  }
  {
    CSLockGuard guard(m_lock);
    if (!m_finished) {
      LogClient(L"COP").Info(L"terminating active copier thread on: " + m_SourceFilename);
      RequestStop();
      m_abandon.Set();
      return;
    }
  }
  // Past its decision not to delete itself: it is about to end; wait for that, then free it.
  StopThread();
  delete this;
}

void CCopierThread::NotifyStarted() {
  if (IsAbandoned() || !m_pCallback) return;
  Guarded("CCopierThread::OnThreadStarted", [&] { m_pCallback->OnThreadStarted(this); });
}

void CCopierThread::NotifyEnded() {
  if (IsAbandoned() || !m_pCallback) return;
  Guarded("CCopierThread::OnThreadEnded", [&] { m_pCallback->OnThreadEnded(this); });
}

void CCopierThread::SetStatus(const std::wstring& text) {
  if (IsAbandoned()) return;
  CSLockGuard guard(m_lock);
  m_StatusText = text;
  m_StatusTime = TimeTool::Now();
}

int64_t CCopierThread::GetStatus(std::wstring& text) {
  if (IsAbandoned()) return 0;
  CSLockGuard guard(m_lock);
  text = m_StatusText;
  return TimeTool::Now() - m_StatusTime;
}

void CCopierThread::DeleteDestination() {
  ForgetKnownDigest(m_Destination);
  DeleteOwnerOnlyFile(m_Destination);
}

bool CCopierThread::FileChanged() {
  LogClient log(L"COP");
  FolderBrowser::FileInfo now;
  if (!FolderBrowser::GetFileInfoDirect(now, m_SourceFilename)) {
    log.Info(L"FileChanged -- file missing: " + m_SourceFilename);
    return true;
  }
  if (now.size != m_SourceInfo.size) {
    log.Info(L"FileChanged -- size changed: " + m_SourceFilename);
    return true;
  }
  if (now.writeTime != m_SourceInfo.writeTime) {
    log.Info(L"FileChanged -- timestamp changed: " + m_SourceFilename);
    return true;
  }
  return false;
}

int CCopierThread::DoCopyFile(std::wstring& md5) {
  LogClient log(L"COP");
  if (LogLevelEnabled(4)) log.Debug(L"DoCopyFile " + m_SourceFilename + L" .to. " + m_Destination);

  m_Md5 = CResumableMD5();
  // The chunks of the copy need the same digest: its states are kept for them.
  m_Md5.KeepSteps();
  SetLastError(0);
  if (FolderBrowser::GetFileInfoDirect(m_SourceInfo, m_SourceFilename)) {
    const int64_t size = static_cast<int64_t>(m_SourceInfo.size);
    const int64_t freeSpace = GetFreeSpace(m_Destination);
    if (freeSpace < size + kFreeSpaceReserve) {
      log.Trace(L"Free Disk Space: " + FormatFileSize(freeSpace));
      log.Trace(L"File Size: " + FormatFileSize(size));
      return kNoDiskSpace;
    }
  }

  platform::ScopedHandle input(OpenFileForRead(m_SourceFilename, 0));
  if (!input.IsValid()) {
    log.Info(L"open for read failed: " + m_SourceFilename);
    return kSourceNotOpened;
  }
  FILETIME creationTime{}, lastAccessTime{}, lastWriteTime{};
  Check(GetFileTime(input.Get(), &creationTime, &lastAccessTime, &lastWriteTime) != FALSE,
        "GetFileTime( hInputFile, &creationTime, &lastAccessTime, &lastWriteTime )", __LINE__, "CopierThread");

  // The copy lies in the push cache, the agent's own folder. A digest offered for an earlier copy goes
  // before the file is made anew.
  ForgetKnownDigest(m_Destination);
  CreateOwnerOnlyFolder(GetParentFolder(m_Destination));
  platform::ScopedHandle output(
      CreateOwnerOnlyFile(m_Destination, GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN));
  if (!output.IsValid()) {
    log.LastError(L"opening output file " + m_Destination);
    return kFailed;
  }

  const uint64_t size = m_SourceInfo.size;
  OnCopyBegins(size);
  // Not cleared: only what a read filled is looked at.
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBlockSize);
  uint64_t copied = 0;
  uint64_t lastPercent = 0;
  bool ok = false;
  for (;;) {
    if (!KeepRunning()) {
      SetStatus(L"Thread Shutdown");
      break;
    }
    if (g_ShuttingDown) {
      SetStatus(L"Global Shutdown");
      break;
    }
    if (FileChanged()) {
      SetStatus(L"FileChanged");
      break;
    }
    if (copied == size) {
      ok = true;
      break;
    }
    SetLastError(0);
    DWORD read = 0;
    // No more than the recorded size still wants: a file that grew is caught by FileChanged, and the
    // last block needs no second read to find the end.
    const DWORD wanted = static_cast<DWORD>(std::min<uint64_t>(kBlockSize, size - copied));
    if (ReadFile(input.Get(), buffer.get(), wanted, &read, nullptr)) {
      if (read == 0) {
        // The file ended before its recorded size.
        Pause(kShortReadPauseMs);
        break;
      }
      m_Md5.Update(buffer.get(), read);
      DWORD written = 0;
      if (!WriteFile(output.Get(), buffer.get(), read, &written, nullptr)) {
        SetStatus(L"WriteFile()");
        break;
      }
      if (written < read) {
        SetStatus(L"unable to write all bytes read");
        break;
      }
      OnBlockCopied(reinterpret_cast<const uint8_t*>(buffer.get()), read);
      copied += read;
      if (copied >= size) {
        md5 = m_Md5.GetHexDigest();
        ok = true;
        break;
      }
      const uint64_t percent = copied * 100 / size;
      if (percent > lastPercent) {
        if (m_pCallback && !IsAbandoned()) m_pCallback->OnCopyProgress(m_ReportedPath, static_cast<int>(percent));
        lastPercent = percent;
      }
      SetStatus(L"copy-block");
      continue;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION) {
      SetStatus(L"File Locked");
      break;
    }
    if (error == ERROR_HANDLE_EOF) {
      ok = true;
      break;
    }
    // Any other read error is tried again for as long as the thread may run (the watchdog ends it).
    Pause(kReadRetryPauseMs);
  }
  if (FileChanged()) ok = false;

  if (ok) {
    SetFileTime(output.Get(), &creationTime, &lastAccessTime, &lastWriteTime);
    // Written through the cache, the copy is made durable once before it counts as copied: its data,
    // then its name in the folder.
    if (!FlushFileBuffers(output.Get())) {
      SetStatus(L"FlushFileBuffers()");
      ok = false;
    } else if (!FlushFolderOf(m_Destination)) {
      SetStatus(L"FlushFolder");
      ok = false;
    }
  }
  if (ok) {
    m_Md5.OfferAsKnown(m_Destination);
    log.Info(L"acquired for backup: " + m_SourceFilename);
    return kCopied;
  }
  log.LastError(L"acquiring " + m_SourceFilename);
  // A failed copy leaves nothing half-written in the cache.
  output.Close();
  DeleteDestination();
  return kFailed;
}

// ---------------------------------------------------------------------------------------------------
// The push kinds

CPushCopierThread::CPushCopierThread(const std::string& name, IPushCopyOwner* owner, const std::wstring& source,
                                     const std::wstring& destination, const CPushItem& item)
    : CCopierThread(name, owner, item.FileRequested(), source, destination), m_pManager(owner), m_PushItem(item) {}

DWORD CPushCopierThread::SetStartPauseForTests(DWORD milliseconds) { return g_startPauseMs.exchange(milliseconds); }

void CPushCopierThread::OnCopyBegins(uint64_t size) {
  m_freshHash.reset();
  if (g_pDeltaSupport && !IsAbandoned())
    m_freshHash = g_pDeltaSupport->BeginFreshHash(m_deltaSource, m_PushItem.ServerMd5(), static_cast<int64_t>(size));
}

void CPushCopierThread::OnBlockCopied(const uint8_t* data, size_t length) {
  if (m_freshHash) m_freshHash->Add(data, length);
}

void CPushCopierThread::CopyAndStore(const std::wstring& deltaSource) {
  Pause(g_startPauseMs.load());
  m_deltaSource = deltaSource;
  std::wstring md5;
  const int result = DoCopyFile(md5);
  std::wstring pushType = L"native";
  std::wstring deltaPath;
  if (result == kCopied) {
    CDeltaSupport::optsIn in{deltaSource, Destination(), m_PushItem.ServerMd5(), md5, m_freshHash.get()};
    CDeltaSupport::DeltaResult delta;
    if (g_pDeltaSupport && !IsAbandoned() && g_pDeltaSupport->ProcessFile(in, delta, Callback())) {
      deltaPath = delta.DeltaFile;
      pushType = delta.PushType;
      md5 = delta.Md5;
      LogClient(L"LFS").Info(L"PushType=" + pushType + L", Delta=" + deltaPath + L", md5=" + md5);
    }
    m_PushItem.AcquireOK(Destination(), deltaPath, pushType, md5);
  } else if (result == kNoDiskSpace) {
    DeleteDestination();
    m_PushItem.PushError(kNoDiskSpaceError);
  } else {
    DeleteDestination();
    OnCopyFailed(result);
  }
  // A hash the delta support did not take goes with its file.
  m_freshHash.reset();
  if (m_pManager && !IsAbandoned()) m_pManager->StoreItem(m_PushItem);
}

void CPushCopyThread::DoCopy() {
  Check(SourceFilename() == m_PushItem.FileRequested(), "m_SourceFilename == m_PushItem.FileRequested()", __LINE__,
        "CopierThread");
  CopyAndStore(SourceFilename());
}

void CPushCopyThread::OnCopyFailed(int) { m_PushItem.AcquireFailed(CPushItem::GetRetryDelay()); }

void CShadowCopyThread::DoCopy() { CopyAndStore(m_PushItem.FileRequested()); }

void CShadowCopyThread::OnCopyFailed(int result) {
  if (result == kSourceNotOpened) {
    m_PushItem.VssNotSupported();
  } else {
    m_PushItem.VssUnableToGetShadow();
  }
}
