/*
 * Tests a folder watch in rounds: each round writes a marker file and waits for the watcher to
 * report something. The detection timer starts a round; the timeout timer judges it or writes a
 * vanished marker again. A non-empty marker path means a file may still need deleting, so a second
 * EndDetection deletes nothing. Stop ends the schedule but not a running round, which is why
 * Shutdown calls both.
 */
#include "engine/WatcherDetector.h"

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "command/CommandEngine.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

const char* const CWatcherDetector::kMarkerName = ".__$$watch$$__";

CWatcherDetector::~CWatcherDetector() { Shutdown(); }

bool CWatcherDetector::Start(CWatcherDetectorClient* client, const std::string& folder) {
  m_Client = client;
  m_Folder = folder;
  if (IsTimerActive(&m_DetectionTimer)) {
    LogError("Double start of WatcherDetector");
    return false;
  }
  SetTimer(&m_DetectionTimer, 0, kDetectionPeriod);
  return true;
}

void CWatcherDetector::Stop() {
  CancelTimer(&m_DetectionTimer);
  m_Folder.clear();
  m_Client = nullptr;
}

void CWatcherDetector::EndDetection() {
  CancelTimer(&m_TimeoutTimer);
  // The marker lies directly in the folder (which Stop may have forgotten already).
  if (!m_MarkerPath.empty()) os::DeleteFileBelow(GetParentPath(m_MarkerPath), m_MarkerPath);
  m_MarkerPath.clear();
}

void CWatcherDetector::Shutdown() {
  Stop();
  EndDetection();
}

void CWatcherDetector::Finish(bool success) {
  // After Stop there is no client to tell, and a round still running then ends without a report.
  if (m_Client != nullptr) {
    if (success) {
      LogInfo("Sync watcher detection successful");
    } else {
      LogError("Sync watcher detection timeout - watcher is broken");
    }
    m_Client->OnWatcherDetected(success);
  }
  EndDetection();
}

bool CWatcherDetector::IsMarkerPath(const std::string& path) {
  const std::string marker = kMarkerName;
  if (path == marker) return true;
  // The length test above keeps this index in range. "C:\P\.__$$watch$$__" matches, while
  // "C:\P\x.__$$watch$$__" does not, because an "x" stands before the name.
  return path.size() > marker.size() && path.compare(path.size() - marker.size(), marker.size(), marker) == 0 &&
         path[path.size() - marker.size() - 1] == '\\';
}

void CWatcherDetector::StartDetection(CTarget&) {
  LogInfo("Start sync watcher detection: " + m_Folder);
  m_MarkerPath = MakeAbsolutePath(m_Folder, kMarkerName);
  m_EventCount = 0;
  // The timeout repeats, so a marker written again in OnTimeout gets another full wait; the event
  // count is not reset then.
  SetTimer(&m_TimeoutTimer, kTimeout, kTimeout);
  WriteMarkerFile();
}

void CWatcherDetector::OnTimeout(CTarget&) {
  if (os::FileExists(m_MarkerPath)) {
    Finish(m_EventCount != 0);
  } else {
    WriteMarkerFile();
  }
}

void CWatcherDetector::WriteMarkerFile() {
  // A folder that cannot take the file sends no event: the next timeout finds it missing and tries again.
  os::WriteFileInPlace(m_Folder, m_MarkerPath, std::to_string(static_cast<int64_t>(SyncNow())));
}

}  // namespace tarvo::sync
