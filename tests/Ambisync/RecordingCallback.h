// A host callback for tests: records every call as one line (operation and arguments), answers
// SendRequest with increasing message ids and GetFileInfo with a fixed time, and accepts calls from
// several threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "db/AmbisyncInterface.h"

namespace tarvo::sync::test {

// One mutex guards all the state. Each override formats its arguments, then hands one line to Add,
// which stores it and wakes the waiters, while the readers return copies taken under the same
// lock. The mutex is not recursive, so a method must let go of m_lock before it calls Add or
// Calls.
class RecordingCallback : public IAmbisyncCallback {
 public:
  // Returns a copy made under the lock, so a test can walk the lines while other threads go on
  // recording.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
  }
  // The recorded lines that begin with the prefix, in order.
  std::vector<std::string> Calls(const std::string& prefix) {
    // Filters a snapshot, with the lock already released, so a line recorded meanwhile is missed.
    // The match is purely textual: "SendRequest 1" also finds "SendRequest 12 [...", so end the
    // prefix with a blank to pin a number. A line shorter than the prefix does not match, and an
    // empty prefix matches every line.
    std::vector<std::string> found;
    for (const std::string& call : Calls()) {
      if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
    }
    return found;
  }
  // Waits (10 s at most) until a line equal to the text is recorded.
  bool WaitFor(const std::string& line) {
    // A unique_lock, because the wait has to release the mutex for Add to get in.
    std::unique_lock<std::mutex> hold(m_lock);
    // The predicate runs before the first sleep, so a line recorded before this call counts at
    // once. For the same reason a second wait for an equal text returns immediately and cannot
    // tell a repeat from the first occurrence. On timeout the result is that of one last scan.
    return m_changed.wait_for(hold, std::chrono::seconds(10), [&] {
      for (const std::string& call : m_calls) {
        if (call == line) return true;
      }
      return false;
    });
  }
  void LogCritical(const std::string& text) override { Add("critical " + text); }
  void LogError(const std::string& text) override { Add("error " + text); }
  void LogWarning(const std::string& text) override { Add("warning " + text); }
  void LogInfo(const std::string& text) override { Add("info " + text); }
  // The fifth argument is left out of the line, so a test cannot tell replies apart by it.
  void SendReply(uint32_t messageType, uint32_t messageId, const char* data, uint32_t length, uint32_t) override {
    // Null data gives "[]" whatever the length. Otherwise exactly length bytes are copied, so zero
    // bytes inside the reply survive.
    Add("SendReply " + std::to_string(messageType) + " " + std::to_string(messageId) + " [" +
        std::string(data ? data : "", data ? length : 0) + "]");
  }
  void SendFileReply(uint32_t messageType, uint32_t messageId, const std::string& path, bool temporary,
                     uint32_t) override {
    // The suffix is there only for a temporary file. WaitFor compares whole lines, so its text has
    // to include " temporary" in that case.
    Add("SendFileReply " + std::to_string(messageType) + " " + std::to_string(messageId) + " " + path +
        (temporary ? " temporary" : ""));
  }
  uint32_t SendRequest(uint32_t messageType, const char* data, uint32_t length, uint32_t) override {
    Add("SendRequest " + std::to_string(messageType) + " [" + std::string(data, length) + "]");
    // Add has released the lock by now, so it is taken a second time for the counter. Between the
    // two, another thread may record its own request, so with parallel senders the order of lines
    // need not be the order of ids. The first id is 1.
    std::lock_guard<std::mutex> hold(m_lock);
    return ++m_lastRequestId;
  }
  // The comma operator records the call and then yields true, so the caller sees each watch
  // succeed.
  bool Watch(const std::string& folder) override { return Add("Watch " + folder), true; }
  bool EndWatch(const std::string& folder) override { return Add("EndWatch " + folder), true; }
  void RequestCacheFile(uint64_t requestId, const std::string& path, int64_t mtime, int64_t size) override {
    Add("RequestCacheFile " + std::to_string(requestId) + " " + path + " " + std::to_string(mtime) + " " +
        std::to_string(size));
  }
  void RequestPushFile(uint64_t requestId, const std::string& path, const std::string& cachedPath, int64_t offset,
                       const std::string& body, const std::string& md5) override {
    {
      // The push is stored before its line is added, so a test that has waited for the line finds
      // the entry in Pushes(). The inner block ends the lock before Add takes it again; without it
      // the thread would deadlock on itself.
      std::lock_guard<std::mutex> hold(m_lock);
      m_pushes.push_back(SPush{requestId, path, cachedPath, offset, body, md5});
    }
    Add("RequestPushFile " + std::to_string(requestId) + " " + path);
  }
  // Reads the request during the call and keeps no pointer to it. Only the file id and the target
  // path reach the line.
  void RequestDownloadFile(const SDownloadFileRequest* request) override {
    Add("RequestDownloadFile " + std::to_string(request->fileId) + " " + request->targetPath);
  }
  void NotifyTransferDone(uint32_t transferId) override { Add("NotifyTransferDone " + std::to_string(transferId)); }
  void AbortPush(uint64_t requestId, const std::string& path) override {
    Add("AbortPush " + std::to_string(requestId) + " " + path);
  }
  void Reserved14() override { Add("Reserved14"); }
  void Reserved15() override { Add("Reserved15"); }
  // The line starts with "trace" or "alert" instead of the method name, so search for those words.
  void NotifyAlert(bool logOnly, const std::string& text) override {
    Add(std::string(logOnly ? "trace " : "alert ") + text);
  }
  // Reports success and the same time for any path, without looking at the disk. The mtime pointer
  // must be valid, as it is written unconditionally.
  int32_t GetFileInfo(const std::string& path, int64_t* mtime) override {
    Add("GetFileInfo " + path);
    *mtime = 1700000000;
    return 0;
  }
  void NotifyItemStatus(const std::string& path, int32_t overallState, int32_t operation,
                        const SItemStatusInfo& info) override {
    Add("NotifyItemStatus " + path + " overall " + std::to_string(overallState) + " op " + std::to_string(operation) +
        " " + Text(info));
  }
  void UpdateTransferProgress(int64_t downloadFiles, int64_t downloadBytes, int64_t uploadFiles,
                              int64_t uploadBytes) override {
    Add("UpdateTransferProgress " + std::to_string(downloadFiles) + " " + std::to_string(downloadBytes) + " " +
        std::to_string(uploadFiles) + " " + std::to_string(uploadBytes));
  }
  void NotifyNewProjects() override { Add("NotifyNewProjects"); }
  void OnProjectList(const SWProjectList& list) override {
    Add("OnProjectList " + std::to_string(list.result) + " " + std::to_string(list.projects.size()));
  }
  void OnSubscribeResult(const std::string& projectId, const ParameterMap&, int32_t result) override {
    Add("OnSubscribeResult " + projectId + " " + std::to_string(result));
  }
  void NotifyQuotaWarning(const std::string& projectId, const std::string&, bool) override {
    Add("NotifyQuotaWarning " + projectId);
  }
  // The whole list becomes one line, its items in the container's iteration order. An item "a"
  // with the values 1, 0, 3, 0, 1 adds " a:s1 l0 p3 d0 o1".
  void OnSyncStatusList(const SWSyncStatusNotificationList& list) override {
    std::string line = "OnSyncStatusList " + list.folder;
    for (const auto& [name, info] : list.items) line += " " + name + ":" + Text(info);
    Add(line);
  }
  void OnItemStatus(const std::string& path, const ParameterMap&, const SItemStatusInfo& info) override {
    Add("OnItemStatus " + path + " " + Text(info));
  }
  void NotifyConflict(const std::string& oldName, const std::string& newName) override {
    Add("NotifyConflict " + oldName + " " + newName);
  }
  void NotifyFileNotSynced(int32_t kind, const std::string& path) override {
    Add("NotifyFileNotSynced " + std::to_string(kind) + " " + path);
  }
  void NotifyViolationError(int32_t kind, int64_t id, const std::string& file) override {
    Add("NotifyViolationError " + std::to_string(kind) + " " + std::to_string(id) + " " + file);
  }
  void NotifyOutOfQuota(const std::string& projectId, const std::string&, int32_t, int32_t) override {
    Add("NotifyOutOfQuota " + projectId);
  }
  void NotifyProjectListChanged() override { Add("NotifyProjectListChanged"); }
  void NotifySyncEngineStatus(const SSyncEngineStatus& status) override {
    Add("NotifySyncEngineStatus " + std::to_string(status.status));
  }
  // The result is written as its number, so reordering the enumerators changes the expected texts.
  void OnLockResult(const ParameterMap&, EWLockRequestResult result) override {
    Add("OnLockResult " + std::to_string(static_cast<int>(result)));
  }
  void RequestDeleteConfirmation(const std::string& path, int32_t, int32_t) override {
    Add("RequestDeleteConfirmation " + path);
  }
  void NotifyIllegalFileDeletes(const std::string& path, int32_t, int32_t) override {
    Add("NotifyIllegalFileDeletes " + path);
  }
  // Only the number of violations is recorded, not their contents.
  void NotifyNewViolations(const std::vector<SyncViolationRecord>& violations) override {
    Add("NotifyNewViolations " + std::to_string(violations.size()));
  }
  void NotifyViolationsChanged() override { Add("NotifyViolationsChanged"); }
  void NotifyCachingErrors(const std::vector<std::string>& paths, int32_t count) override {
    {
      // Same order as in RequestPushFile: the paths are stored first, in a block of their own, and
      // the line follows. The line carries only the count, so the paths have to be read through
      // CachingErrorPaths().
      std::lock_guard<std::mutex> hold(m_lock);
      m_cachingErrorPaths.push_back(paths);
    }
    Add("NotifyCachingErrors " + std::to_string(count));
  }

  // Every push handed over, with its request body, and the paths of every caching-error report.
  struct SPush {
    // RequestPushFile fills this struct by position. Keep the order of the fields in step with the
    // initialiser there, above all for the strings, which could be swapped without a compile
    // error.
    uint64_t requestId;
    std::string path;
    std::string cachedPath;
    int64_t offset;
    std::string body;
    std::string md5;
  };
  std::vector<SPush> Pushes() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pushes;
  }
  std::vector<std::vector<std::string>> CachingErrorPaths() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_cachingErrorPaths;
  }

  // status, lockStatus, permissions, permissionDenied, overallState.
  static std::string Text(const SItemStatusInfo& info) {
    // Each number has a one-letter mark, so neighbouring values cannot run together and a failed
    // comparison shows which field differs.
    return "s" + std::to_string(info.status) + " l" + std::to_string(info.lockStatus) + " p" +
           std::to_string(info.permissions) + " d" + std::to_string(info.permissionDenied) + " o" +
           std::to_string(info.overallState);
  }

 private:
  // The only way into m_calls. It notifies all waiters, not one, since several threads may be
  // waiting for different lines and a single wake-up could go to the wrong one.
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back(line);
    m_changed.notify_all();
  }

  // Guards every member below, the request counter included.
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;
  std::vector<SPush> m_pushes;
  std::vector<std::vector<std::string>> m_cachingErrorPaths;
  // Incremented before use, so 0 is not handed out until the counter wraps.
  uint32_t m_lastRequestId = 0;
};

}  // namespace tarvo::sync::test
