/*
 * Turns the host's calls into work for the engine. A typical operation checks that core exists,
 * copies its arguments and hands core->proxy a lambda that owns the copies, so the host's memory
 * is free again when the call returns. GetPathForFileId and GetPermissionsViolationList wait for
 * the engine's answer instead, and file events go straight to the watcher. Initialize has to come
 * first because it creates core; Start then builds the configuration from the stored settings and
 * starts the threads. Host threads share settings and config under configLock, and the fetched
 * violation list under violationsLock.
 */
#include "AmbisyncMain.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "HostRecords.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

// Set by the constructor and cleared by the destructor, with no lock around it; creating and
// releasing the object therefore belong on the one host thread that drives the lifecycle.
AmbisyncMain* g_MainInterface = nullptr;

namespace {

// No exception crosses the library's boundary: what escapes an operation is logged and dropped.
template <class Work>
void Guarded(const char* operation, Work&& work) {
  // Operations with a result set the failure value before they call Guarded, so a throw leaves
  // Start returning false and GetFileId returning 0.
  try {
    work();
  } catch (const std::exception& error) {
    tarvo::sync::LogError(std::string(operation) + ": " + error.what());
  } catch (...) {
    tarvo::sync::LogError(std::string(operation) + ": unknown exception");
  }
}

// Null becomes an empty map. The copy is needed because a posted lambda may run after the host's
// map is gone.
ParameterMap CopyOf(const ParameterMap* parameters) { return parameters ? *parameters : ParameterMap(); }

}  // namespace

void Trace(const std::string& text) { tarvo::sync::NotifyAlert(true, text); }

AmbisyncMain::AmbisyncMain() {
  g_MainInterface = this;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
}

AmbisyncMain::~AmbisyncMain() {
  // Lines logged from here on, and by the core's teardown, reach nobody.
  SetLogSink(nullptr);
  // Both registrations go before the core, because LogError, GetFileInfo and their siblings reach
  // the host through core->pCallback.
  SetHostFileInfo(nullptr);
  g_MainInterface = nullptr;
  // Reset by hand because members are destroyed in reverse order of declaration: core, declared
  // first, would otherwise outlive violationsLock and configLock, and engine callbacks such as
  // OnItemStatusChanged take violationsLock.
  core.reset();
}

void AmbisyncMain::Initialize(const SAmbisyncSettings* hostSettings) {
  // Without a callback there is nobody to report to; the object then stays uninitialised.
  if (hostSettings == nullptr || hostSettings->pCallback == nullptr || core) return;
  Guarded("AmbisyncMain::Initialize", [&] {
    // Created before the two registrations below, since a log line or file query arriving through
    // them dereferences core. Once it is set, a second Initialize returns early and the first
    // settings stay.
    core = std::make_unique<SSyncCore>(hostSettings->pCallback);
    SetLogSink(this);
    SetHostFileInfo(this);
    // The qualification matters: inside the class a bare LogInfo would name the member, which
    // calls the host directly, not the library's logging function.
    tarvo::sync::LogInfo("AmbisyncMain::Initialize");
    CMutexLock hold(configLock);
    settings = *hostSettings;
  });
}

// Reads settings without locking; its callers, Start and SetProjectFolder, already hold
// configLock.
CSmartPtr<CSyncConfig> AmbisyncMain::BuildConfig() {
  SSyncConfigSettings from;
  from.configFolder = settings.configFolder;
  from.clientId = settings.clientId;
  from.userId = settings.userId;
  from.userName = settings.userName;
  from.fullName = settings.fullName;
  from.projectFolder = settings.projectFolder;
  from.cacheFolderName = settings.cacheFolderName;
  from.trashFolderName = settings.trashFolderName;
  from.projectDropFolder = settings.projectDropFolder;
  from.projectsFilter = settings.projectsFilter;
  from.deleteConfirmThreshold = settings.deleteConfirmThreshold;
  from.deleteQuietSeconds = settings.deleteQuietSeconds;
  from.roomWaitSeconds = settings.roomWaitSeconds;
  from.recoveryWaitSeconds = settings.recoveryWaitSeconds;
  return BuildSyncConfig(from);
}

// Hands out a reference taken under the lock, so the caller can go on using that configuration
// after SetProjectFolder has put another in its place.
CSmartPtr<CSyncConfig> AmbisyncMain::CurrentConfig() {
  CMutexLock hold(configLock);
  return config;
}

bool AmbisyncMain::Start() {
  if (!core) return false;
  // A second Start would start a second engine thread over the same engine.
  if (core->proxy.Engine().IsInitialised()) return true;
  bool started = false;
  Guarded("AmbisyncMain::Start", [&] {
    // The scanner starts first because the proxy is given a pointer to it below. The configuration
    // is built in a block of its own so that configLock is free again before the engine starts and
    // can call back.
    core->scanner.Start();
    CSmartPtr<CSyncConfig> current;
    {
      CMutexLock hold(configLock);
      config = BuildConfig();
      current = config;
    }
    // This one object serves as both of the engine's clients: the core client directly and the
    // item-status client through StatusClient().
    started = core->proxy.Start(&core->scanner, this, &StatusClient(), current);
  });
  return started;
}

void AmbisyncMain::Stop() {
  if (!core) return;
  Guarded("AmbisyncMain::Stop", [&] {
    // Stopping keeps core and the log route: the null checks in the other operations still pass
    // afterwards, and log lines still have a way to the host until the object is destroyed.
    core->scanner.Stop();
    core->proxy.Halt();
    core->timers.Clear();
  });
}

// The host releases a stopped object; one released while started stops its threads on the way.
void AmbisyncMain::Release() { delete this; }

void AmbisyncMain::SetConnected(bool connected) {
  if (!core) return;
  Guarded("SetConnected", [&] { core->proxy.Post([connected](CUpdateEngine& e) { e.SetConnected(connected); }); });
}

void AmbisyncMain::IncomingMessage(int32_t kind, uint32_t messageId, uint32_t, const ParameterMap* parameters) {
  if (!core) return;
  Guarded("IncomingMessage", [&] {
    ParameterMap copy = CopyOf(parameters);
    Trace("Sync IncomingMessage: " + std::to_string(kind));
    CSyncCoreProxy& proxy = core->proxy;
    if (kind == 6) {
      // Kind 6 is not posted like the others; the proxy handles it itself and gets this object as
      // the client to call.
      proxy.DownloadFileRequest(messageId, copy, *this);
    } else if (kind == 20) {
      // Kind 20 has to be tested before the range 18 to 22 below, which contains it and would send
      // it to OnServerRequest. Its parameters are not passed on.
      proxy.Post([messageId](CUpdateEngine& e) { e.OnSyncFileListRequest(messageId); });
    } else if ((kind >= 1 && kind <= 14) || (kind >= 18 && kind <= 22)) {
      // Takes 1 to 5, 7 to 14, 18, 19, 21 and 22. Kinds 15 to 17 and anything outside 1 to 22 are
      // only traced, so the engine does not hear of them.
      proxy.Post([kind, messageId, copy](CUpdateEngine& e) { e.OnServerRequest(kind, messageId, copy); });
    } else {
      Trace("unhandled response message!!!");
    }
  });
}

void AmbisyncMain::RequestInit(uint32_t messageId, uint32_t, const ParameterMap* parameters) {
  if (!core) return;
  Guarded("RequestInit", [&] {
    ParameterMap copy = CopyOf(parameters);
    Trace("Sync RequestInit");
    // Has the same effect on the engine as IncomingMessage with kind 10.
    core->proxy.Post([messageId, copy](CUpdateEngine& e) { e.OnServerRequest(10, messageId, copy); });
  });
}

void AmbisyncMain::HandleResponse(uint32_t messageType, uint64_t requestId, const char* data, uint32_t length) {
  if (!core) return;
  Guarded("HandleResponse", [&] {
    // The reply is length bytes; it need not end with a NUL, and may hold one.
    std::string body = data != nullptr && length != 0 ? std::string(data, length) : std::string();
    std::string trace = "Sync HandleResponse " + std::to_string(requestId);
    if (!body.empty()) trace += "  " + body;
    Trace(trace);
    // The engine's message ids are 32 bits wide, so only the low half is kept: 4294967301 (2 to
    // the 32nd plus 5) becomes 5.
    uint32_t messageId = static_cast<uint32_t>(requestId);
    core->proxy.Post([messageType, messageId, body](CUpdateEngine& e) {
      e.HandleResponseMessage(messageType, messageId, body);
    });
  });
}

void AmbisyncMain::SyncRequestFinished(uint64_t requestId, int32_t status, uint32_t, const char* signature) {
  if (!core) return;
  Guarded("SyncRequestFinished", [&] {
    std::string text = signature ? signature : "";
    Trace("SyncRequest finished " + std::to_string(requestId));
    // DownloadFinished ends in the same engine call with the same arguments; the two differ only
    // in their trace line. A null signature arrives as an empty string.
    core->proxy.Post([requestId, status, text](CUpdateEngine& e) { e.OnDownloadRequestFinished(requestId, status, text); });
  });
}

void AmbisyncMain::ItemCreated(const std::string& path) {
  if (!core) return;
  Guarded("ItemCreated", [&] {
    // The event is handled on the calling host thread. The local pointer keeps the watcher alive
    // until the call ends, even if EndWatch drops it meanwhile; with no watcher the event is
    // dropped. The three operations below work the same way.
    if (auto watcher = core->Watcher()) watcher->OnItemCreated(path);
  });
}

void AmbisyncMain::ItemChanged(const std::string& path) {
  if (!core) return;
  Guarded("ItemChanged", [&] {
    if (auto watcher = core->Watcher()) watcher->OnItemChanged(path);
  });
}

void AmbisyncMain::ItemDeleted(const std::string& path) {
  if (!core) return;
  Guarded("ItemDeleted", [&] {
    if (auto watcher = core->Watcher()) watcher->OnItemDeleted(path);
  });
}

void AmbisyncMain::ItemRenamed(const std::string& oldPath, const std::string& newPath) {
  if (!core) return;
  Guarded("ItemRenamed", [&] {
    if (auto watcher = core->Watcher()) watcher->OnItemRenamed(oldPath, newPath);
  });
}

void AmbisyncMain::PathChanged() {
  if (!core) return;
  Guarded("PathChanged", [&] {
    auto watcher = core->Watcher();
    if (!watcher) return;
    std::string folder;
    {
      // The folder is copied out so that configLock is not held while the watcher runs.
      CMutexLock hold(configLock);
      folder = settings.projectFolder;
    }
    watcher->OnPathChanged(folder);
  });
}

void AmbisyncMain::FileCacheCompleted(bool success, uint64_t requestId, const std::string& cachedPath,
                                      const std::string& mtime, const std::string& size, const std::string& md5,
                                      const std::string& signature) {
  if (!core) return;
  Guarded("FileCacheCompleted", [&] {
    Trace(std::string("CacheCompleted ") + (success ? "1" : "0") + " rid=" + std::to_string(requestId));
    ParameterMap result = {
        {"cached-path", cachedPath}, {"mtime", mtime}, {"size", size}, {"md5", md5}, {"signature", signature}};
    // A finished cache copy enters the engine through the same call as a finished upload. Success
    // becomes status 0 and failure 2, and the map goes along in both cases, with mtime and size
    // still as text.
    int32_t status = success ? 0 : 2;
    core->proxy.Post([requestId, status, result](CUpdateEngine& e) { e.OnUploadRequestFinished(requestId, status, result); });
  });
}

void AmbisyncMain::DownloadFinished(uint64_t requestId, int32_t status, const char* signature) {
  if (!core) return;
  Guarded("DownloadFinished", [&] {
    std::string text = signature ? signature : "";
    Trace("Download Finished  rid=" + std::to_string(requestId) + "  " + std::to_string(status));
    core->proxy.Post([requestId, status, text](CUpdateEngine& e) { e.OnDownloadRequestFinished(requestId, status, text); });
  });
}

void AmbisyncMain::UploadFinished(uint64_t requestId, int32_t status, const ParameterMap* parameters) {
  if (!core) return;
  Guarded("UploadFinished", [&] {
    ParameterMap copy = CopyOf(parameters);
    Trace("Sync upload finished " + std::to_string(requestId));
    core->proxy.Post([requestId, status, copy](CUpdateEngine& e) { e.OnUploadRequestFinished(requestId, status, copy); });
  });
}

void AmbisyncMain::UploadAborted(uint64_t requestId) {
  if (!core) return;
  Guarded("UploadAborted", [&] {
    Trace("Sync upload aborted " + std::to_string(requestId));
    core->proxy.Post([requestId](CUpdateEngine& e) { e.OnUploadRequestAborted(requestId); });
  });
}

void AmbisyncMain::OperationInterrupted(uint64_t requestId) {
  if (!core) return;
  Guarded("OperationInterrupted", [&] {
    Trace("Sync operation interrupted " + std::to_string(requestId));
    // An interrupted push reaches the engine as an upload that ended with status 13.
    core->proxy.Post([requestId](CUpdateEngine& e) { e.OnUploadRequestFinished(requestId, 13, ParameterMap()); });
  });
}

bool AmbisyncMain::IsSystemFolderPath(const std::string& path, const std::string& otherPath) {
  bool inside = false;
  Guarded("IsSystemFolderPath", [&] {
    // Answers on the calling thread from the configuration alone, so core is not checked. Without
    // a configuration the answer is false; otherwise one of the two paths lying in the cache or
    // trash folder is enough for true.
    CSmartPtr<CSyncConfig> current = CurrentConfig();
    if (!current) return;
    for (const std::string* candidate : {&path, &otherPath}) {
      if (current->IsInCacheFolder(*candidate) || current->IsInTrashFolder(*candidate)) inside = true;
    }
  });
  return inside;
}

void AmbisyncMain::RequestSyncStatus(const std::string& path) {
  if (!core) return;
  Guarded("RequestSyncStatus", [&] { core->proxy.Post([path](CUpdateEngine& e) { e.RequestSyncStatus(path); }); });
}

void AmbisyncMain::RequestProjectList(uint32_t messageId, uint32_t, const ParameterMap* parameters) {
  if (!core) return;
  Guarded("RequestProjectList", [&] {
    ParameterMap copy = CopyOf(parameters);
    // The engine serves this request in OnNewProjectNotification, whatever that name suggests.
    core->proxy.Post([messageId, copy](CUpdateEngine& e) { e.OnNewProjectNotification(messageId, copy); });
  });
}

void AmbisyncMain::SubscribeProject(const std::string& projectId, const ParameterMap* parameters) {
  if (!core) return;
  Guarded("SubscribeProject", [&] {
    ParameterMap copy = CopyOf(parameters);
    core->proxy.Post([projectId, copy](CUpdateEngine& e) { e.SubscribeProject(projectId, copy); });
  });
}

void AmbisyncMain::UnsubscribeProject(const std::string& projectPath) {
  if (!core) return;
  Guarded("UnsubscribeProject", [&] {
    core->proxy.Post([projectPath](CUpdateEngine& e) { e.UnsubscribeProject(projectPath); });
  });
}

void AmbisyncMain::UnsubscribeProjectId(const std::string& projectId) {
  if (!core) return;
  Guarded("UnsubscribeProjectId", [&] {
    core->proxy.Post([projectId](CUpdateEngine& e) { e.UnsubscribeProjectId(projectId); });
  });
}

void AmbisyncMain::RequestAllProjects(const ParameterMap* parameters) {
  if (!core) return;
  Guarded("RequestAllProjects", [&] {
    ParameterMap copy = CopyOf(parameters);
    // This and the next two requests use PostFront where the others use Post, so do not count on
    // one of them running after work that was posted earlier.
    core->proxy.PostFront([copy](CUpdateEngine& e) { e.RequestAllProjects(copy); });
  });
}

void AmbisyncMain::RequestNotSubscribedProjects(const ParameterMap* parameters) {
  if (!core) return;
  Guarded("RequestNotSubscribedProjects", [&] {
    ParameterMap copy = CopyOf(parameters);
    core->proxy.PostFront([copy](CUpdateEngine& e) { e.RequestNotSubscribedProjects(copy); });
  });
}

void AmbisyncMain::RequestSubscribedProjects(const ParameterMap* parameters) {
  if (!core) return;
  Guarded("RequestSubscribedProjects", [&] {
    ParameterMap copy = CopyOf(parameters);
    core->proxy.PostFront([copy](CUpdateEngine& e) { e.RequestSubscribedProjects(copy); });
  });
}

void AmbisyncMain::CommitKnownProjects() {
  if (!core) return;
  Guarded("CommitKnownProjects", [&] { core->proxy.Post([](CUpdateEngine& e) { e.CommitKnownProjects(); }); });
}

void AmbisyncMain::RequestItemStatus(const std::string& path, const ParameterMap* parameters) {
  if (!core) return;
  Guarded("RequestItemStatus", [&] {
    ParameterMap copy = CopyOf(parameters);
    core->proxy.Post([path, copy](CUpdateEngine& e) { e.RequestItemStatus(path, copy); });
  });
}

void AmbisyncMain::RequestSyncStatusList(const std::string& folder) {
  if (!core) return;
  Guarded("RequestSyncStatusList", [&] {
    core->proxy.Post([folder](CUpdateEngine& e) { e.RequestSyncStatusList(folder); });
  });
}

void AmbisyncMain::GetPathForFileId(const std::string& fileId, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  // Emptied before anything can fail, so a missing core, an exception or an unanswered lookup
  // leaves the host a valid empty string.
  buffer[0] = '\0';
  if (!core) return;
  Guarded("GetPathForFileId", [&] {
    std::string path;
    // Capturing locals by reference works only because this call waits: path is read right after
    // it. With Post the references could outlive this frame.
    core->proxy.PriorityCall([&fileId, &path](CUpdateEngine& e) { e.GetPathForFileId(fileId, path); });
    // A path that does not fit, with its NUL, leaves the buffer empty.
    if (path.size() < size) std::memcpy(buffer, path.c_str(), path.size() + 1);
  });
}

void AmbisyncMain::RequestLock(const std::string& path, const ParameterMap* parameters, int64_t expires) {
  if (!core) return;
  Guarded("RequestLock", [&] {
    ParameterMap copy = CopyOf(parameters);
    core->proxy.Post([path, expires, copy](CUpdateEngine& e) { e.RequestLock(path, expires, copy); });
  });
}

void AmbisyncMain::RequestUnlock(const std::string& path, const ParameterMap* parameters) {
  if (!core) return;
  Guarded("RequestUnlock", [&] {
    ParameterMap copy = CopyOf(parameters);
    core->proxy.Post([path, copy](CUpdateEngine& e) { e.RequestUnlock(path, copy); });
  });
}

void AmbisyncMain::RequestProcessItem(const std::string& path) {
  if (!core) return;
  Guarded("RequestProcessItem", [&] { core->proxy.Post([path](CUpdateEngine& e) { e.RequestProcessItem(path); }); });
}

void AmbisyncMain::SetProjectFolder(const std::string& path) {
  if (!core) return;
  Guarded("SetProjectFolder", [&] {
    CSmartPtr<CSyncConfig> current;
    {
      CMutexLock hold(configLock);
      // The new folder goes into settings as well as config, so a later Start, which rebuilds
      // config from settings, keeps it.
      settings.projectFolder = path;
      config = BuildConfig();
      current = config;
    }
    // Called after configLock is released, with the reference taken under it, so the proxy gets
    // exactly the configuration built here.
    core->proxy.Reconfigure(current);
  });
}

void AmbisyncMain::RequestLockedItems() {
  if (!core) return;
  Guarded("RequestLockedItems", [&] { core->proxy.Post([](CUpdateEngine& e) { e.RequestLockedItems(); }); });
}

void AmbisyncMain::ResponseDeleteRequest(int32_t response) {
  // 0 recovers the deleted items, 1 commits the deletes; nothing else means anything.
  if (!core || (response != 0 && response != 1)) return;
  Guarded("ResponseDeleteRequest", [&] {
    core->proxy.Post([response](CUpdateEngine& e) { e.ResponseDeleteRequest(response); });
  });
}

void AmbisyncMain::RestartEngine(bool rebuild) {
  if (!core) return;
  Guarded("RestartEngine", [&] { core->proxy.Post([rebuild](CUpdateEngine& e) { e.RestartEngine(rebuild); }); });
}

// Sends the whole stored list each time, not just what changed. Both callers,
// GetPermissionsViolationList and OnItemStatusChanged, already hold violationsLock.
void AmbisyncMain::DeliverViolations() { Callback().NotifyNewViolations(HostViolations(violations.Get())); }

void AmbisyncMain::GetPermissionsViolationList() {
  if (!core) return;
  Guarded("GetPermissionsViolationList", [&] {
    CSmartPtr<perms::CViolationList> list;
    // The engine is asked before violationsLock is taken. Were the lock held while waiting, an
    // engine thread blocked on it in OnItemStatusChanged could not answer, and both sides would
    // wait forever.
    core->proxy.Call([&list](CUpdateEngine& e) { e.GetPermissionsViolationList(false, list); });
    CMutexLock hold(violationsLock);
    // From here on OnItemStatusChanged settles its items against this list; a later fetch replaces
    // it whole.
    violations = list;
    DeliverViolations();
  });
}

void AmbisyncMain::FixPermissions(const std::vector<SyncViolationRecord>* records, const std::string& moveFolder) {
  if (!core) return;
  Guarded("FixPermissions", [&] {
    // A list of its own, separate from the stored violations, so no lock is needed. Null records
    // still post an empty list, and the lambda's reference keeps it alive until the engine has run
    // it.
    CSmartPtr<perms::CViolationList> list = new perms::CViolationList();
    if (records) {
      for (const SyncViolationRecord& record : *records) list->Append(EngineViolation(record));
    }
    core->proxy.Post([list, moveFolder](CUpdateEngine& e) { e.FixPermissions(list, moveFolder); });
  });
}

void AmbisyncMain::NotifyOutOfQuota(const std::string& projectId, const std::string& name, int32_t value1,
                                    int32_t value2) {
  // The check is needed because Callback() dereferences core, which is null until Initialize.
  if (core) Callback().NotifyOutOfQuota(projectId, name, value1, value2);
}

uint64_t AmbisyncMain::GetFileId(const std::string& path) {
  uint64_t id = 0;
  // Asks the file system directly, so it works before Initialize too.
  Guarded("GetFileId", [&] { id = os::GetFileId(path); });
  return id;
}

}  // namespace tarvo::sync

extern "C" AMBISYNC_EXPORT IAmbisync* GetMainInterface() {
  using tarvo::sync::AmbisyncMain;
  // No references are counted: repeated calls return the same object, and a single Release
  // destroys it for whoever holds the pointer. The next call then creates a new, uninitialised
  // one.
  if (tarvo::sync::g_MainInterface) return tarvo::sync::g_MainInterface;
  try {
    // The constructor stores the object in g_MainInterface itself, so nothing is assigned here.
    return new AmbisyncMain();
  } catch (...) {
    return nullptr;  // the host reports that it got no interface object
  }
}
