// The update engine's test world: the engine and its proxy on a real engine thread, a real sync
// database in a fresh sandbox, the recording host behind the engine's core client, and a clock the test
// moves (the timer table and the engine clock together), so that no retry or time-out is waited out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "RecordingCallback.h"
#include "Sandbox.h"
#include "db/CoreClient.h"
#include "db/DownloadRequest.h"
#include "db/RecordingStatusClient.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "engine/DirectoryScanner.h"
#include "engine/SyncCoreProxy.h"
#include "store/SyncStore.h"
#include "windows/Timers.h"

namespace tarvo::sync::test {

namespace fs = std::filesystem;

// The engine's face of the recording host: every call goes on to the host's callback of that name.
class HostCoreClient : public CAmbisyncCoreClient {
 public:
  explicit HostCoreClient(RecordingCallback& host) : host(host) {}

  void NotifySyncEngineStatus(int32_t status, const ParameterMap& parameters) override {
    host.NotifySyncEngineStatus(SSyncEngineStatus{status, parameters});
  }
  CWatcherInterface* Watch(const std::string& folder, void* context, CWatcherClient* client) override {
    host.Watch(folder);
    if (!watcher) watcher = std::make_unique<CMyWatcher>(folder, context, client);
    return watcher.get();
  }
  void EndWatch(CWatcherInterface* ended) override {
    if (ended != watcher.get()) return;
    host.EndWatch(watcher->Folder());
    watcher.reset();
  }
  void SendReply(uint32_t type, uint32_t messageId, const char* data, uint32_t length, uint32_t flags) override {
    host.SendReply(type, messageId, data, length, flags);
  }
  void SendFileReply(uint32_t type, uint32_t messageId, const std::string& path, bool temporary,
                     uint32_t flags) override {
    host.SendFileReply(type, messageId, path, temporary, flags);
  }
  uint32_t SendRequest(uint32_t type, const char* data, uint32_t length, uint32_t flags) override {
    return host.SendRequest(type, data, length, flags);
  }
  void RequestCacheFile(uint64_t requestId, const std::string& path, int64_t mtime, int64_t size) override {
    host.RequestCacheFile(requestId, path, mtime, size);
  }
  void RequestPushFile(uint64_t requestId, const std::string& path, const std::string& cachedPath, int64_t offset,
                       const std::string& body, const std::string& md5) override {
    host.RequestPushFile(requestId, path, cachedPath, offset, body, md5);
  }
  void AbortPush(uint64_t requestId, const std::string& path) override { host.AbortPush(requestId, path); }
  void RequestDownloadFile(const SDownloadRequestData& request) override {
    std::lock_guard<std::mutex> hold(lock);
    downloads.push_back(request);
  }
  std::vector<SDownloadRequestData> Downloads() {
    std::lock_guard<std::mutex> hold(lock);
    return downloads;
  }
  void NotifyTransferDone(uint32_t transferId) override { host.NotifyTransferDone(transferId); }
  void RequestDeleteConfirmation(const std::string& path, int32_t files, int32_t folders) override {
    host.RequestDeleteConfirmation(path, files, folders);
  }
  void NotifyIllegalFileDeletes(const std::string& path, int32_t files, int32_t folders) override {
    host.NotifyIllegalFileDeletes(path, files, folders);
  }
  void NotifyNewProjects() override { host.NotifyNewProjects(); }
  void NotifyProjectListChanged() override { host.NotifyProjectListChanged(); }
  void OnProjectList(int32_t result, const SProjectListResponse& response) override {
    std::string line = std::to_string(result) + " " + (response.parameters.count("cookie") ? response.parameters.at("cookie") : std::string()) + " mode " +
                       std::to_string(response.acceptMode) + ":";
    for (const SProjectListEntry& entry : response.projects) line += " " + entry.projectId;
    std::lock_guard<std::mutex> hold(lock);
    lists.push_back(line);
  }
  std::vector<std::string> Lists() {
    std::lock_guard<std::mutex> hold(lock);
    return lists;
  }
  void OnSubscribeResult(const std::string& projectId, const ParameterMap& parameters, int32_t result) override {
    host.OnSubscribeResult(projectId, parameters, result);
  }
  void NotifyQuotaWarning(const std::string& projectId, const std::string& name, bool outOfQuota) override {
    host.NotifyQuotaWarning(projectId, name, outOfQuota);
  }
  void NotifyCachingErrors(const std::vector<std::string>& paths, int32_t count) override {
    host.NotifyCachingErrors(paths, count);
  }
  void UpdateTransferProgress(const STransferProgress&) override {}
  void OnLockResult(const ParameterMap& parameters, int32_t result) override {
    host.OnLockResult(parameters, static_cast<IAmbisyncCallback::EWLockRequestResult>(result));
  }

  RecordingCallback& host;
  std::unique_ptr<CMyWatcher> watcher;  // the engine thread's
  std::mutex lock;
  std::vector<std::string> lists;  // the project lists answered: result, cookie, accept mode, ids
  std::vector<SDownloadRequestData> downloads;  // the downloads the host was asked to fetch
};

class EngineTest : public ::tarvo::test::SandboxTest {
 protected:
  static constexpr int64_t kEpoch = 1'700'000'000;

  void SetUp() override {
    SandboxTest::SetUp();
    fs::create_directories(Posix("Config"));
    SetSyncClock([this] { return kEpoch + m_Ms.load() / 1000; });
  }
  void TearDown() override {
    m_Proxy.reset();
    SetSyncClock({});
    SandboxTest::TearDown();
  }

  SSyncConfigSettings Settings(const std::string& projectFolder = "C:\\Projects") {
    SSyncConfigSettings settings;
    settings.configFolder = "C:\\Config";
    settings.clientId = "client-1";
    settings.userName = "ann@example.com";
    settings.projectFolder = projectFolder;
    settings.cacheFolderName = ".cache";
    settings.trashFolderName = ".trash";
    return settings;
  }
  // Starts the engine and waits until its first start has run.
  void Start(const SSyncConfigSettings& settings, CDirectoryScanner* scanner = nullptr) {
    Engine().SetScanRequestsForTests([this](const std::string& folder, bool recursive) {
      std::lock_guard<std::mutex> hold(m_ScanLock);
      m_Scans.push_back(folder + (recursive ? " recursive" : ""));
    });
    Engine().SetScanResultsForTests([this](const CDirectoryScannerResult& result) {
      std::lock_guard<std::mutex> hold(m_ScanLock);
      std::string line = result.path + " " + std::to_string(static_cast<int32_t>(result.status)) + ":";
      std::vector<std::string> names;
      for (const SFileEntry* entry = result.entries.First(); entry != nullptr; entry = entry->next) {
        names.push_back(entry->name);
      }
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) line += " " + name;
      m_Results.push_back(line);
      m_ResultArrived.notify_all();
    });
    ASSERT_TRUE(m_Proxy->Start(scanner, &m_Core, &m_Status, BuildSyncConfig(settings)));
    Settle();
  }
  CUpdateEngine& Engine() { return m_Proxy->Engine(); }
  // Runs the call on the engine thread and waits for it.
  template <class Call>
  void OnEngine(Call call) {
    m_Proxy->Call([&](CUpdateEngine& engine) { call(engine); });
  }
  // The parents the refusal tables of the server's requests name, in the project "p-1": a folder being
  // deleted ("d-old", "Old") and a synced file ("f-a", "a.txt").
  void AddRefusedParents() {
    OnEngine([](CUpdateEngine& engine) {
      CSmartPtr<CSyncItem> root = engine.Store()->GetItemByFileId("p-1");
      CSmartPtr<CSyncItem> gone = new CSyncItem(root->GetId(), ITEM_FOLDER, "Old", "d-old", "1", PERM_OWNER, 0);
      gone->SetName("Old");
      gone->SetStatus(PENDING_DELETE);
      engine.Store()->CreateItem(*gone);
      CSmartPtr<CSyncItem> file = new CSyncItem(root->GetId(), ITEM_FILE, "a.txt", "f-a", "1", PERM_OWNER, 0);
      file->SetName("a.txt");
      file->SetStatus(IN_SYNC);
      engine.Store()->CreateItem(*file);
    });
  }
  // Hands the engine the scan result of the folder with entries of the names (read from the disk), as
  // the directory scanner would.
  void ProcessScan(const std::string& folder, const std::vector<std::string>& names) {
    CSmartPtr<CDirectoryScannerResult> result = new CDirectoryScannerResult(nullptr, nullptr, false, folder);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      SFileEntry* entry = new SFileEntry(folder + "\\" + *name);
      entry->name = *name;
      result->entries.PushFront(entry);
    }
    OnEngine([&](CUpdateEngine& engine) { engine.HandleScanResult(result); });
  }
  // The row at the path in sync with the server's id, at the owner's level.
  void MarkSynced(const std::string& path, const std::string& fileId) {
    OnEngine([&](CUpdateEngine& engine) {
      CSmartPtr<CSyncItem> item = engine.Store()->GetItemByPath(path);
      ASSERT_TRUE(item) << path;
      item->SetStatusAndFlags(IN_SYNC, 0);
      item->SetServerName(item->GetName());
      item->SetSrvFileId(fileId);
      item->SetPermissions(PERM_OWNER);
      engine.Store()->UpdateItem(*item, 0);
    });
  }
  // Until the engine thread has run what was queued and polled its timers in between.
  void Settle() {
    for (int i = 0; i < 3; ++i) OnEngine([](CUpdateEngine&) {});
  }
  // Moves the clocks on and lets the due timers run.
  void Advance(double seconds) {
    m_Ms += static_cast<int64_t>(seconds * 1000);
    Settle();
  }
  int32_t State() {
    int32_t state = -1;
    OnEngine([&](CUpdateEngine& engine) { state = engine.State(); });
    return state;
  }
  uint32_t Outstanding() {
    uint32_t count = 0;
    OnEngine([&](CUpdateEngine& engine) { count = engine.OutstandingRequests(); });
    return count;
  }
  size_t Starts() const {
    size_t count = 0;
    for (const LogCapture::Line& line : m_Log.Lines()) count += line.text.rfind("Initializing projects (", 0) == 0;
    return count;
  }
  size_t Logged(const std::string& text) const {
    size_t count = 0;
    for (const LogCapture::Line& line : m_Log.Lines()) count += line.text == text;
    return count;
  }
  std::vector<std::string> Scans() {
    std::lock_guard<std::mutex> hold(m_ScanLock);
    return m_Scans;
  }
  // The scan results the engine thread took, once there are at least that many (10 s at most).
  std::vector<std::string> WaitForResults(size_t count) {
    std::unique_lock<std::mutex> hold(m_ScanLock);
    m_ResultArrived.wait_for(hold, std::chrono::seconds(10), [&] { return m_Results.size() >= count; });
    std::vector<std::string> results = m_Results;
    std::sort(results.begin(), results.end());
    return results;
  }
  void Reconfigure(const SSyncConfigSettings& settings) {
    m_Proxy->Reconfigure(BuildSyncConfig(settings));
    Settle();
  }

  std::atomic<int64_t> m_Ms{5'000'000};
  CTimerTable m_Timers{[this] { return m_Ms.load(); }};
  LogCapture m_Log;
  RecordingCallback m_Host;
  HostCoreClient m_Core{m_Host};
  test::RecordingStatusClient m_Status;
  std::unique_ptr<CSyncCoreProxy> m_Proxy = std::make_unique<CSyncCoreProxy>();
  std::mutex m_ScanLock;
  std::vector<std::string> m_Scans;
  std::vector<std::string> m_Results;
  std::condition_variable m_ResultArrived;
};

}  // namespace tarvo::sync::test
