// An engine object that records the calls of the sync-engine host that reach the library.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "synchost/AmbisyncEngine.h"

namespace tarvo::test {

// Records the calls of the host that reach the library.
class RecordingEngine : public IAmbisync {
 public:
  // Entries stand in call order, one string per recorded call, and tests compare whole strings, so
  // spacing and argument order are part of the expected values. Overrides with empty bodies leave
  // no entry, so a test cannot tell from this list whether they were called.
  std::vector<std::string> calls;
  // The answer IsSystemFolderPath gives for every pair of paths; a test sets it before driving the
  // host.
  bool systemFolder = false;
  // Called with the parameters of a project-list request (to answer it at once).
  std::function<void(const tarvo::sync::ParameterMap&)> onProjectRequest;
  // Shared by the three project-list requests, with kind naming the one that was made. A non-null
  // map must hold both "src" and "notification", because at() throws std::out_of_range for a
  // missing key. A null map records the kind with a trailing space.
  void Projects(const std::string& kind, const tarvo::sync::ParameterMap* p) {
    calls.push_back(kind + " " + (p ? p->at("src") + " " + p->at("notification") : std::string()));
    // Runs after the entry is stored, so calls made while answering are listed behind the request
    // that caused them. Without parameters there is nothing to answer, and the callback is
    // skipped.
    if (onProjectRequest && p) onProjectRequest(*p);
  }
  void Initialize(const SAmbisyncSettings*) override { calls.push_back("Initialize"); }
  // Reports success without an entry, and no start status follows from here; tests deliver one
  // themselves through NotifySyncEngineStatus.
  bool Start() override { return true; }
  void Stop() override {}
  // Must not delete the object: tests keep the recorder as a local variable and read its calls
  // afterwards.
  void Release() override {}
  void SetConnected(bool c) override { calls.push_back(c ? "SetConnected 1" : "SetConnected 0"); }
  // The unnamed third argument is left out of the entry. Kind 18, id 7 and the pair a, b give
  // "IncomingMessage 18 7 a=b"; a null map ends the text after the id.
  void IncomingMessage(int32_t kind, uint32_t id, uint32_t, const tarvo::sync::ParameterMap* p) override {
    std::string text = "IncomingMessage " + std::to_string(kind) + " " + std::to_string(id);
    if (p)
      for (const auto& [k, v] : *p) text += " " + k + "=" + v;
    calls.push_back(text);
  }
  void RequestInit(uint32_t, uint32_t, const tarvo::sync::ParameterMap*) override {}
  void HandleResponse(uint32_t type, uint64_t id, const char* data, uint32_t length) override {
    // The text is cut by length, not by a terminating zero, so embedded zero bytes stay in the
    // entry.
    calls.push_back("HandleResponse " + std::to_string(type) + " " + std::to_string(id) + " " +
                    std::string(data ? data : "", length));
  }
  void SyncRequestFinished(uint64_t, int32_t, uint32_t, const char*) override {}
  void ItemCreated(const std::string& p) override { calls.push_back("Created " + p); }
  void ItemChanged(const std::string& p) override { calls.push_back("Changed " + p); }
  void ItemDeleted(const std::string& p) override { calls.push_back("Deleted " + p); }
  // The second value is stored as the host passes it: for a rename within one folder that is the
  // bare new name, as in "Renamed C:\Projects\P1\a.txt b.txt".
  void ItemRenamed(const std::string& o, const std::string& n) override { calls.push_back("Renamed " + o + " " + n); }
  void PathChanged() override { calls.push_back("PathChanged"); }
  void FileCacheCompleted(bool ok, uint64_t id, const std::string& path, const std::string& time,
                          const std::string& size, const std::string& md5, const std::string& signature) override {
    // The flag is written as 1 or 0.
    calls.push_back("FileCacheCompleted " + std::to_string(ok) + " " + std::to_string(id) + " " + path + " " + time +
                    " " + size + " " + md5 + " " + signature);
  }
  // From the host's queue: recorded, then the event is set.
  void DownloadFinished(uint64_t id, int32_t status, const char* text) override {
    // A null text still leaves the separator, so id 1 with status 6 gives "DownloadFinished 1 6 "
    // with a space at the end.
    calls.push_back("DownloadFinished " + std::to_string(id) + " " + std::to_string(status) + " " + (text ? text : ""));
    // Set last, so a test thread woken by the event finds the entry already in the list.
    downloadFinished.Set();
  }
  EventObject downloadFinished{false};
  void UploadFinished(uint64_t id, int32_t status, const tarvo::sync::ParameterMap* p) override {
    std::string text = "UploadFinished " + std::to_string(id) + " " + std::to_string(status);
    if (p)
      for (const auto& [k, v] : *p) text += " " + k + "=" + v;
    calls.push_back(text);
  }
  void UploadAborted(uint64_t id) override { calls.push_back("UploadAborted " + std::to_string(id)); }
  void OperationInterrupted(uint64_t id) override { calls.push_back("OperationInterrupted " + std::to_string(id)); }
  bool IsSystemFolderPath(const std::string&, const std::string&) override { return systemFolder; }
  void RequestSyncStatus(const std::string&) override {}
  void RequestProjectList(uint32_t, uint32_t, const tarvo::sync::ParameterMap*) override {}
  void SubscribeProject(const std::string& id, const tarvo::sync::ParameterMap* p) override {
    calls.push_back("SubscribeProject " + id + " " + (p ? p->at("name") : std::string()));
  }
  void UnsubscribeProject(const std::string& path) override { calls.push_back("UnsubscribeProject " + path); }
  void UnsubscribeProjectId(const std::string& id) override { calls.push_back("UnsubscribeProjectId " + id); }
  void RequestAllProjects(const tarvo::sync::ParameterMap* p) override { Projects("RequestAllProjects", p); }
  void RequestNotSubscribedProjects(const tarvo::sync::ParameterMap* p) override {
    Projects("RequestNotSubscribedProjects", p);
  }
  void RequestSubscribedProjects(const tarvo::sync::ParameterMap* p) override {
    Projects("RequestSubscribedProjects", p);
  }
  void CommitKnownProjects() override { calls.push_back("CommitKnownProjects"); }
  void RequestItemStatus(const std::string&, const tarvo::sync::ParameterMap*) override {}
  void RequestSyncStatusList(const std::string&) override {}
  // Leaves the caller's buffer untouched.
  void GetPathForFileId(const std::string&, char*, uint32_t) override {}
  void RequestLock(const std::string&, const tarvo::sync::ParameterMap*, int64_t) override {}
  void RequestUnlock(const std::string&, const tarvo::sync::ParameterMap*) override {}
  void RequestProcessItem(const std::string& path) override { calls.push_back("RequestProcessItem " + path); }
  void SetProjectFolder(const std::string&) override {}
  void RequestLockedItems() override { calls.push_back("RequestLockedItems"); }
  void ResponseDeleteRequest(int32_t r) override { calls.push_back("ResponseDeleteRequest " + std::to_string(r)); }
  void RestartEngine(bool) override {}
  void GetPermissionsViolationList() override {
    calls.push_back("GetPermissionsViolationList");
    // Follows the entry for the same reason as in DownloadFinished.
    violationsAsked.Set();
  }
  EventObject violationsAsked{true};
  void FixPermissions(const std::vector<SyncViolationRecord>* v, const std::string& moveFolder) override {
    // A null list and an empty one give the same entry, the move folder alone.
    std::string text = "FixPermissions " + moveFolder;
    if (v)
      for (const SyncViolationRecord& r : *v) text += " " + r.path + ":" + std::to_string(r.selection);
    calls.push_back(text);
  }
};

}  // namespace tarvo::test
