/*
 * Hosts the sync library and carries traffic both ways between it and the rest of the program.
 * StartEngine loads Ambisync.dll, hands over this object as callback and sets m_Running, after
 * which file events, server messages and lock requests go in; requests for cached copies, pushes
 * and downloads, plus status and project lists, come back through the callback methods. Some
 * answers travel over request queues. The host's own lock guards deferred locks, project requests,
 * violations and watcher exceptions, while m_DIReceiversLock guards the folder handler and status
 * callbacks. A stop must end the host's queue before the library object is released.
 */
#include "synchost/AmbisyncEngine.h"

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <ctime>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/ParameterList.h"
#include "Core/Shutdown.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "FileSystem/share/ShareStorage.h"
#include "config/ClientConfiguration.h"
#include "config/DesktopIntegrationServices.h"
#include "config/DisplayFormats.h"
#include "config/FeatureManager.h"
#include "config/PathTools.h"
#include "config/ShortcutManager.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "protocol/ServerOutlet.h"
#include "protocol/TarvoMessage.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"
#include "transfer/Signatures.h"
#include "win_path.h"
#include "windows.h"

namespace {

const wchar_t kLibraryName[] = L"Ambisync.dll";
const DWORD kStartWaitMs = 5000;

// The host constructed last. Requests on the global queue keep a plain host pointer and compare it
// with this one before they use it, since they can run after their host is gone; the destructor
// clears it.
std::atomic<CAmbisyncEngine*> g_host{nullptr};
// The time of the last message box of NotifyFileNotSynced, seconds since 1970; shared by all kinds.
int64_t g_lastNotSyncedBox = 0;

void Log(const char* channel, const std::wstring& text) { LogClient(channel).Info(text); }

CTarvoScoreboard* Board() { return g_ServiceScoreboard(); }

std::wstring Setting(const wchar_t* key) {
  CClientConfiguration* settings = g_ServiceSettings();
  return settings ? settings->GetString(key) : std::wstring();
}

void PostList(CScoreboardParameterList& list) {
  if (CTarvoScoreboard* board = Board()) board->PostNotification(&list);
}

void Journal(const std::wstring& type, const std::wstring& text) {
  if (CTarvoScoreboard* board = Board()) board->PostJournalItem(type, text);
}

}  // namespace

CAmbisyncEngine* g_pAmbisyncEngine() { return g_host.load(); }

CAmbisyncEngine::CAmbisyncEngine() { g_host.store(this); }

CAmbisyncEngine::~CAmbisyncEngine() {
  CAmbisyncEngine* self = this;
  // The pointer is cleared when it still names this host; a host made later has replaced it and
  // stays registered. The two registrations below are tested in the same way for the same reason.
  g_host.compare_exchange_strong(self, nullptr);
  if (SyncTransferOwners() == &m_TransferOwners) SetSyncTransferOwners(nullptr);
  if (ProjectFileEvents() == this) SetProjectFileEvents(nullptr);
  // The cache's thread reports to the host: it ends before anything of the host goes.
  if (m_Cache) m_Cache->Stop();
  if (m_QueueStarted) m_RequestQueue.Stop();
}

void CAmbisyncEngine::EnsureRequestQueue() {
  if (m_QueueStarted) return;
  m_RequestQueue.Start();
  m_QueueStarted = true;
}

CSmartFileCache* CAmbisyncEngine::UseCacheForTests(const std::wstring& cacheFolder, const std::wstring& configFolder) {
  m_Cache = std::make_unique<CSmartFileCache>(this, cacheFolder, configFolder);
  m_Cache->SetSourceFolder(m_ProjectsFolder);
  EnsureRequestQueue();
  return m_Cache.get();
}

// ---- Loading and lifecycle

void CAmbisyncEngine::UseProjectsFolder(const std::wstring& projectsFolder) {
  m_ProjectsFolder = projectsFolder;
  m_TrashFolder = projectsFolder + L"\\.trash";
  m_CacheFolder = projectsFolder + L"\\.cache";
  // Uploads are copied from below the projects folder only, never through a link planted there.
  if (m_Cache) m_Cache->SetSourceFolder(projectsFolder);
}

// The program's folder ends with its separator.
std::wstring CAmbisyncEngine::LibraryPath() { return GetModuleFolder() + kLibraryName; }

bool CAmbisyncEngine::IsSyncEnabled() {
  CFeatureManager* features = g_FeatureManager();
  return features != nullptr && features->IsEnabled(L'2');
}

bool CAmbisyncEngine::WaitForStartStatus(DWORD milliseconds) { return m_StartEvent.Wait(milliseconds); }

int64_t CAmbisyncEngine::NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Loads the library and fetches its interface object, or does nothing when both are already held.
// Handle and object are set or null together: a step that fails after the load frees the library
// and nulls the handle, so a later attempt begins from the state the two checks demand.
bool CAmbisyncEngine::AttachEngine() {
  Log("CAE", L"ATTACH ENGINE");
  if (m_hSyncEngine != nullptr && m_pEngine != nullptr) {
    Log("CAE", L"ATTACH ENGINE -- already got one!");
    return true;
  }
  Check(m_hSyncEngine == nullptr, "m_hSyncEngine == 0", __LINE__, __FILE__);
  Check(m_pEngine == nullptr, "m_pEngine == NULL", __LINE__, __FILE__);
  // An absolute path: the library is never looked up along a search path.
  const std::wstring path = LibraryPath();
  m_hSyncEngine = LoadLibraryW(path.c_str());
  if (m_hSyncEngine == nullptr) {
    if (CTarvoScoreboard* board = Board()) board->ShowSyncLoadError();
    Log("CAE", L"Engine Load(Ambisync.dll) Failed");
    return false;
  }
  using GetMainInterfaceFn = IAmbisync* (*)();
  FARPROC entry = GetProcAddress(m_hSyncEngine, "GetMainInterface");
  if (entry == nullptr) {
    if (CTarvoScoreboard* board = Board()) board->ShowMessageBox(L"Failed to find sync engine adapter", 1);
    Log("CAE", L"Engine Load(Ambisync.dll) Failed -- unable to find interface");
    FreeLibrary(m_hSyncEngine);
    m_hSyncEngine = nullptr;
    return false;
  }
  m_pEngine = reinterpret_cast<GetMainInterfaceFn>(entry)();
  if (m_pEngine == nullptr) {
    if (CTarvoScoreboard* board = Board()) board->ShowMessageBox(L"Failed to create sync engine adapter", 1);
    Log("CAE", L"Engine Load(Ambisync.dll) Failed -- unable to create interface");
    FreeLibrary(m_hSyncEngine);
    m_hSyncEngine = nullptr;
    return false;
  }
  Log("CAE", L"Ambisync Engine Created.");
  return true;
}

bool CAmbisyncEngine::DetachEngine() {
  // Release runs code inside the DLL, so the object goes first and the library is unloaded after
  // it. The two halves are tested separately, so a second call, or one with nothing attached, does
  // nothing.
  if (m_pEngine != nullptr) {
    Log("CAE", L"Detaching engine");
    m_pEngine->Release();
    m_pEngine = nullptr;
  }
  if (m_hSyncEngine != nullptr) {
    FreeLibrary(m_hSyncEngine);
    m_hSyncEngine = nullptr;
  }
  return true;
}

void CAmbisyncEngine::StartEngine(const std::wstring& projectsFolder) {
  if (!IsSyncEnabled() || !AttachEngine()) return;
  // The status and its event are reset before the library can report, because the wait in
  // OnCommConnected must end on a report of this start. A reset after Start could wipe out a
  // report that came quickly and leave the waiter to run into its timeout.
  m_StartStatus = -1;
  m_StartEvent.Reset();
  TarvoClientSettings* client = TarvoClientSettings::Instance();
  m_ConfigFolder = client ? client->GetConfigFolder() : std::wstring();
  // StopEngine leaves the cache object in place, so a restart reuses it and just calls its Start
  // again. Without a config folder there is nowhere to keep it and no cache is made here, which is
  // why code that uses m_Cache tests it first.
  if (!m_Cache && !m_ConfigFolder.empty())
    m_Cache = std::make_unique<CSmartFileCache>(this, m_ConfigFolder + L"\\sync", m_ConfigFolder);
  if (m_Cache) m_Cache->Start();
  EnsureRequestQueue();
  m_bConnected = true;
  UseProjectsFolder(projectsFolder);
  if (!m_ConfigFolder.empty()) CreateFolderForFile(m_ConfigFolder + L"\\.");
  // Reads the file below m_ConfigFolder, so that member has to be set by now. Requests deferred
  // before the last exit join the map here and go out when OnCommConnected calls
  // SendDeferredLocks.
  LoadDeferredLocks();

  SAmbisyncSettings settings;
  settings.pCallback = this;
  settings.configFolder = _W2S(m_ConfigFolder);
  settings.clientId = client ? _W2S(client->ClientID()) : std::string();
  const std::wstring fullName = Setting(L"full_name");
  settings.userName = _W2S(fullName.empty() ? Setting(L"email") : fullName);
  settings.projectFolder = _W2S(m_ProjectsFolder);
  settings.cacheFolderName = ".cache";
  settings.trashFolderName = ".trash";
  settings.projectDropFolder = _W2S(Setting(L"project_drop_folder"));
  settings.projectsFilter = _W2S(Setting(L"projects_filter"));
  // Empty (unset) leaves the library's default of 100 files; "0" turns the question off.
  settings.deleteConfirmThreshold = _W2S(Setting(L"sync_delete_confirm_threshold"));
  if (client) settings.deleteQuietSeconds = client->GetTrialDeleteQuietSeconds();
  if (client) settings.roomWaitSeconds = client->GetTrialRoomWaitSeconds();
  if (client) settings.recoveryWaitSeconds = client->GetTrialRecoveryWaitSeconds();
  settings.fullName = _W2S(fullName);
  settings.userId = static_cast<int64_t>(std::wcstoll(Setting(L"username").c_str(), nullptr, 10));
  m_pEngine->Initialize(&settings);
  m_pEngine->Start();
  // Set after Initialize and Start have returned, since the file events and ForwardIncomingMessage
  // take this event as the sign that the library accepts input. Set earlier, they would hand it
  // items and messages it cannot process yet.
  m_Running.Set();
  SetSyncTransferOwners(&m_TransferOwners);
  SetProjectFileEvents(this);
  // The projects folder's overlays come from the library from now on.
  RequestDesktopFolderLoad(m_ProjectsFolder);
  NotifyShellFolderChanged(m_ProjectsFolder, true);
}

// Shuts the library down step by step: services are withdrawn first so that a late download
// request finds none, then the library stops, waiting project lists are failed, the host's queue
// ends, and the object is released after that. With no library object attached, the call ends
// after its log line.
void CAmbisyncEngine::StopEngine() {
  Log("CAE", L"STOP! -- Detaching engine");
  if (m_pEngine == nullptr) return;
  m_bConnected = false;
  m_pServices.store(nullptr);
  m_pEngine->Stop();
  // The stopped library answers none of the project lists still asked of it: each waiting caller hears
  // the failure now, not at the end of its own wait (a stop would otherwise wait for those callers).
  FailPendingProjectRequests();
  if (SyncTransferOwners() == &m_TransferOwners) SetSyncTransferOwners(nullptr);
  if (ProjectFileEvents() == this) SetProjectFileEvents(nullptr);
  // The host's queue holds requests that call the library object (download answers): it stops before
  // the object is released.
  if (m_QueueStarted) {
    m_RequestQueue.Stop();
    m_QueueStarted = false;
  }
  DetachEngine();
  m_Running.Reset();
}

// Brings the library online once the server link is up, starting it first when it does not run.
// The wait gives it up to 5 s to report; a status of 0 sets m_bCommConnected and asks for the
// locked items, whereas another value leaves that flag alone, and RequestAllProjects is refused
// while it is false. On a reconnect without a new start nothing here resets m_StartStatus, so the
// last report decides.
void CAmbisyncEngine::OnCommConnected() {
  Log("PSS", L"OnCommConnected ");
  if (!IsSyncEnabled()) {
    Log("amb", L"Sync engine not enabled");
    return;
  }
  if (!m_Running.IsSet()) {
    Log("PSS", L"Starting engine -- m_Running not set");
    StartEngine(Setting(L"projects_folderpath"));
  }
  if (m_pEngine == nullptr) {
    Log("PSS", L"No sync engine -- aborting startup");
    return;
  }
  Log("PSS", L"NotifyConnected to sync engine....");
  m_pEngine->SetConnected(true);
  Log("PSS", L"OnCommConnected to File Data tracker....");
  m_Progress.Reset();
  Log("PSS", L"OnCommConnected to File Cache....");
  Log("PSS", L"OnCommConnected to Push Engine....");
  m_Pushes.LinkUpEvent().Set();
  m_Pushes.OnLinkUp();
  Log("PSS", L"Waiting for init to complete");
  WaitForStartStatus(kStartWaitMs);
  if (m_StartStatus == 0) {
    if (CTarvoScoreboard* board = Board()) board->NotifySyncNewMpf();
    m_bCommConnected = true;
    RequestLockedItems();
  }
  // The deferred locks go out in every case; the library answers them through OnLockResult.
  Log("PSS", L"Sending deferred locks");
  SendDeferredLocks(true);
}

void CAmbisyncEngine::OnCommDisconnected() {
  TimeLimit limit(L"CAmbisyncEngine::OnCommDisconnected", 100);
  // The library stays loaded and m_Running stays set: file events still reach it while offline,
  // and just the link state, the progress and the push manager are told. RequestAllProjects fails
  // through m_bCommConnected until the next successful link-up.
  if (m_pEngine != nullptr) {
    m_pEngine->SetConnected(false);
    m_Progress.Reset();
    m_Pushes.LinkUpEvent().Reset();
    m_Pushes.OnLinkDown();
  }
  m_bCommConnected = false;
}

void CAmbisyncEngine::OnPeerConnected(bool /*connected*/) { m_LockReport.Republish(); }

// Moves a running library to another projects folder. The old status is forgotten before
// SetProjectFolder, so the wait ends on the report for the new folder and not on an earlier one.
// The result is true even when no library is attached or the wait runs out.
bool CAmbisyncEngine::ConfigureNewMpf(const std::wstring& projectsFolder) {
  Log("amb", L"Begin configure new mpf: " + projectsFolder);
  m_StartStatus = -1;
  m_StartEvent.Reset();
  UseProjectsFolder(projectsFolder);
  if (m_pEngine != nullptr) {
    m_pEngine->SetProjectFolder(_W2S(projectsFolder));
    WaitForStartStatus(kStartWaitMs);
  }
  if (CTarvoScoreboard* board = Board()) board->NotifySyncNewMpf();
  Log("amb", L"End configure new mpf: " + projectsFolder);
  return true;
}

bool CAmbisyncEngine::IsRunningAndConnected() {
  const bool running = m_Running.IsSet();
  Log("amb", std::wstring(L"Running: ") + (running ? L"true" : L"false"));
  Log("amb", std::wstring(L"CommConnected: ") + (m_bCommConnected.load() ? L"true" : L"false"));
  return running && m_bCommConnected;
}

void CAmbisyncEngine::RestartEngine(bool rebuild) {
  Check(m_pEngine != nullptr, "m_pEngine != NULL", __LINE__, __FILE__);
  if (m_pEngine != nullptr) m_pEngine->RestartEngine(rebuild);
}

void CAmbisyncEngine::OnConfirmDeleteResponse(int response, bool hold) {
  if (response == 0) Log("amb", L"Delete Response: RECOVER_DELETED_ITEMS");
  if (response == 1) Log("amb", L"Delete Response: COMMIT_DELETED_ITEMS");
  Log("amb", hold ? L"Delete Hold Set" : L"Delete Hold CLEARED");
  if (m_pEngine != nullptr) m_pEngine->ResponseDeleteRequest(response);
}

// Puts a ready library object in place without loading the DLL, initializing the object or
// starting the cache. Null takes back the running event and the transfer registration, so that the
// host behaves as if stopped.
void CAmbisyncEngine::UseEngineForTests(IAmbisync* engine, const std::wstring& projectsFolder) {
  m_pEngine = engine;
  UseProjectsFolder(projectsFolder);
  if (engine != nullptr) {
    TarvoClientSettings* client = TarvoClientSettings::Instance();
    m_ConfigFolder = client ? client->GetConfigFolder() : std::wstring();
    LoadDeferredLocks();
    m_Running.Set();
    SetSyncTransferOwners(&m_TransferOwners);
  } else {
    m_Running.Reset();
    if (SyncTransferOwners() == &m_TransferOwners) SetSyncTransferOwners(nullptr);
  }
}

void CAmbisyncEngine::OperationInterrupted(int64_t requestId) {
  if (m_pEngine != nullptr) m_pEngine->OperationInterrupted(static_cast<uint64_t>(requestId));
}

// A null argument is ignored, so clearing the pointer is left to DetachServices and StopEngine.
// Readers load the atomic pointer once into a local and test that, because it may turn null
// between two loads.
void CAmbisyncEngine::AttachServices(IAmbisyncServices* services) {
  if (services != nullptr) m_pServices.store(services);
}

void CAmbisyncEngine::DetachServices() {
  m_pServices.store(nullptr);
  m_bConnected = false;
}

// ---- Forwarding

void CAmbisyncEngine::OnSyncPushReply(uint64_t context, const std::wstring& path, bool failed,
                                      const std::string& answer) {
  tarvo::sync::ParameterMap map;
  // The answer is either a list of pairs such as id:5,rev:7 or a code and a text split by a
  // semicolon. For E5;disk full the pair parser finds no colon and fails, and the map then gets
  // error = E5 and error-message = disk full.
  if (!ParseSyncResponse(answer, map)) {
    std::string code, message;
    if (SplitAtFirst(answer, ";", code, message)) {
      map["error"] = code;
      map["error-message"] = message;
    }
  }
  // What is still queued of the file's chunked send goes; the next pushes then wait on the hold.
  if (CancelFileTransfer(path)) EnablePushHold();
  if (m_pEngine != nullptr) m_pEngine->UploadFinished(context, failed ? -1 : 0, &map);
  m_Pushes.OnPushAccepted(_W2S(path));
}

bool CAmbisyncEngine::ForwardIncomingMessage(int32_t kind, uint32_t messageId, uint32_t unused,
                                             const tarvo::sync::ParameterMap& parameters) {
  // Between the attach and the library's start the library drops what it is given, unanswered: the
  // server is told to ask again instead of waiting for an answer that never comes. The running event is
  // read first: set once the library is attached and started, it is what makes the pointer safe to read
  // on this thread (the server link's) while the attach writes it on another.
  if (!m_Running.IsSet()) return false;
  Check(m_pEngine != nullptr, "m_pEngine != NULL", __LINE__, __FILE__);
  if (m_pEngine == nullptr) return false;
  m_pEngine->IncomingMessage(kind, messageId, unused, &parameters);
  return true;
}

void CAmbisyncEngine::ForwardResponse(uint32_t messageType, uint64_t messageId, const char* data, uint32_t length) {
  Check(m_pEngine != nullptr, "m_pEngine != NULL", __LINE__, __FILE__);
  if (m_pEngine != nullptr) m_pEngine->HandleResponse(messageType, messageId, data, length);
}

bool CAmbisyncEngine::IsProjectFile(const std::wstring& path) {
  using platform::Containment;
  using platform::ContainmentOf;
  // The projects folder itself counts as a project file, and so does what lies below it, apart
  // from the cache, the trash and the watcher exceptions. With the projects folder C:\P,
  // C:\P\Plans\a.doc passes, C:\P\.cache\a.doc is inside but fails the later test, and D:\a.doc
  // fails at once. The item events rely on this filter to keep the host's own copies away from the
  // library.
  const Containment place = ContainmentOf(path, m_ProjectsFolder);
  if (place == Containment::Same) return true;
  // The engine keys its items by the path's text, which it takes in the form the watcher gives: one with
  // a "." or ".." step names the same file under another key.
  if (place != Containment::Inside || HasDotStep(path)) return false;
  if (ContainmentOf(path, m_CacheFolder) != Containment::Outside ||
      ContainmentOf(path, m_TrashFolder) != Containment::Outside)
    return false;
  return !IsWatcherException(path);
}

void CAmbisyncEngine::AddWatcherException(const std::wstring& path) {
  {
    CSLockGuard guard(*this);
    m_WatcherExceptions.insert(path);
  }
  Log("amb", L"watcher exception added: " + path);
}

bool CAmbisyncEngine::IsWatcherException(const std::wstring& path) {
  CSLockGuard guard(*this);
  return m_WatcherExceptions.count(path) != 0;
}

// Expands 8.3 short names so that one file does not reach the library under two texts. The first
// call returns the size with the terminator, the second the length without it: C:\PROGRA~1 needs
// 17 and writes 16 for C:\Program Files. A written count not below needed means that the path grew
// in between, and the input is returned, as it is for a path that does not exist. A result of
// equal length is dropped too, so a mere difference in case leaves the caller's text as it was.
std::wstring CAmbisyncEngine::LongForm(const std::wstring& path) {
  const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return path;
  std::wstring longPath(needed, L'\0');
  const DWORD written = GetLongPathNameW(path.c_str(), longPath.data(), needed);
  if (written == 0 || written >= needed) return path;
  longPath.resize(written);
  return longPath.size() != path.size() ? longPath : path;
}

bool CAmbisyncEngine::OnItemCreated(const std::wstring& path) {
  if (!m_Running.IsSet() || m_pEngine == nullptr || !IsProjectFile(path)) return false;
  m_pEngine->ItemCreated(_W2S(LongForm(path)));
  return true;
}

bool CAmbisyncEngine::OnItemChanged(const std::wstring& path) {
  if (!m_Running.IsSet() || m_pEngine == nullptr || !IsProjectFile(path)) return false;
  m_pEngine->ItemChanged(_W2S(LongForm(path)));
  return true;
}

bool CAmbisyncEngine::OnItemDeleted(const std::wstring& path) {
  if (!m_Running.IsSet() || m_pEngine == nullptr || !IsProjectFile(path)) return false;
  // GetLongPathNameW fails for a path that is gone, so LongForm would return a deleted item's path
  // unchanged; it goes through GetTrueCasePath instead.
  m_pEngine->ItemDeleted(_W2S(GetTrueCasePath(path)));
  return true;
}

// Turns a rename into what it means for the projects folder. A move in from outside is a creation,
// a move out a deletion, and one between two outside places is not reported. Inside, a.doc to
// b.doc in one folder is a true rename, while a.tmp to a.doc or a move to another folder becomes a
// deletion followed by a creation.
bool CAmbisyncEngine::OnItemRenamed(const std::wstring& oldPathIn, const std::wstring& newPathIn) {
  if (!m_Running.IsSet() || m_pEngine == nullptr) return false;
  const std::wstring oldPath = LongForm(oldPathIn);
  const std::wstring newPath = LongForm(newPathIn);
  const bool oldIn = IsProjectFile(oldPath);
  const bool newIn = IsProjectFile(newPath);
  if (!oldIn && !newIn) return false;
  if (!oldIn) {
    m_pEngine->ItemCreated(_W2S(newPath));
    return true;
  }
  if (!newIn) {
    m_pEngine->ItemDeleted(_W2S(oldPath));
    return true;
  }
  if (m_pEngine->IsSystemFolderPath(_W2S(oldPath), _W2S(newPath))) return true;
  const CSplitPath oldParts(oldPath), newParts(newPath);
  if (oldParts.GetDirectory(true) == newParts.GetDirectory(true) &&
      oldParts.GetExtension() == newParts.GetExtension()) {
    // ItemRenamed takes the full old path but a bare new file name, which suffices because the
    // directories were just found equal.
    m_pEngine->ItemRenamed(_W2S(oldPath), _W2S(newParts.GetFileName(true)));
    return true;
  }
  m_pEngine->ItemDeleted(_W2S(oldPath));
  m_pEngine->ItemCreated(_W2S(newPath));
  return true;
}

// Reads key:value pairs split by commas into the map. For a:1,b:2 the first round finds the colon
// at 1 and the comma at 3, stores a = 1 and restarts at 4; the second finds no comma and takes the
// rest. Values may hold colons but no commas, so t:12:30 gives 12:30. Searching from start + 1
// demands a key of at least one character. Empty text is valid and adds nothing; on failure the
// pairs read so far stay in the map.
bool CAmbisyncEngine::ParseSyncResponse(const std::string& text, tarvo::sync::ParameterMap& out) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t colon = text.find(':', start + 1);
    if (colon == std::string::npos) {
      Log("Amb", L"Invalid sync response: " + _S2W(text));
      return false;
    }
    const std::string key = text.substr(start, colon - start);
    const size_t comma = text.find(',', colon + 1);
    if (comma == std::string::npos) {
      out[key] = text.substr(colon + 1);
      return true;
    }
    out[key] = text.substr(colon + 1, comma - colon - 1);
    start = comma + 1;
  }
  return true;
}

// ---- IAmbisyncCallback

void CAmbisyncEngine::LogCritical(const std::string& text) { Log("amb", _S2W(text)); }
void CAmbisyncEngine::LogError(const std::string& text) { Log("amb", _S2W(text)); }
void CAmbisyncEngine::LogWarning(const std::string& text) { Log("amb", _S2W(text)); }
void CAmbisyncEngine::LogInfo(const std::string& text) { Log("amb", _S2W(text)); }

void CAmbisyncEngine::SendReply(uint32_t messageType, uint32_t messageId, const char* data, uint32_t length,
                                uint32_t priority) {
  CTarvoMessage message(static_cast<int32_t>(messageType));
  message.SetPriority(static_cast<int32_t>(priority));
  message.SetPayload(data, length, true);
  // The id of the server's request lets the server match the reply. It is set before Validate, the
  // call from which a message of SendRequest gets its fresh id.
  message.SetMessageId(static_cast<int32_t>(messageId));
  message.Validate();
  SendToServer(message);
}

void CAmbisyncEngine::SendFileReply(uint32_t messageType, uint32_t messageId, const std::string& path,
                                    bool temporary, uint32_t priority) {
  CTarvoMessage message(static_cast<int32_t>(messageType));
  message.SetPriority(static_cast<int32_t>(priority));
  if (temporary)
    message.AssociateTemporaryFile(_S2W(path));
  else
    message.AssociatePersistentFile(_S2W(path), 0);
  message.SetMessageId(static_cast<int32_t>(messageId));
  message.Validate();
  SendToServer(message);
}

// Gives the library the id of the message sent, by which it can tell the answer when
// ForwardResponse brings one. The id exists after Validate, so it is read from the finished
// message; 0 means that the program is shutting down and nothing was sent.
uint32_t CAmbisyncEngine::SendRequest(uint32_t messageType, const char* data, uint32_t length, uint32_t priority) {
  if (g_ShuttingDown) return 0;
  CTarvoMessage message(static_cast<int32_t>(messageType));
  message.SetPriority(static_cast<int32_t>(priority));
  message.SetPayload(data, length, true);
  message.Validate();  // assigns a fresh id
  SendToServer(message);
  return static_cast<uint32_t>(message.GetMessageId());
}

namespace {

// Ends the share storage's watch of a folder, on the host's queue.
class EndWatchRequest : public IRequest {
 public:
  explicit EndWatchRequest(const std::wstring& folder) : m_folder(folder) {}
  void Execute(HANDLE) override {
    if (ShareStorage* storage = ShareStorage::Instance()) storage->Unwatch(m_folder);
  }
  const char* GetName() override { return "EndWatchRequest"; }

 private:
  std::wstring m_folder;
};

}  // namespace

bool CAmbisyncEngine::Watch(const std::string& folder) {
  TimeLimit limit(L"CAmbisyncEngine::Watch", 1000);
  const std::wstring wide = _S2W(folder);
  std::wstring icon, ini;
  GetProjectsFolderIniPaths(wide, icon, ini);
  // Both names become exceptions before the watch begins, so later events for the icon and the ini
  // file are turned away by IsProjectFile and do not reach the library as changes of the user's
  // files. The pause below holds the calling thread for half a second.
  AddWatcherException(icon);
  AddWatcherException(ini);
  // The library has just written the folder's desktop files: their events pass before the watch starts.
  Sleep(500);
  if (ShareStorage* storage = ShareStorage::Instance()) storage->Watch(wide);
  return true;
}

bool CAmbisyncEngine::EndWatch(const std::string& folder) {
  EnsureRequestQueue();
  m_RequestQueue.Post(new EndWatchRequest(_S2W(folder)));
  return true;
}

namespace {

// Hands a cache request to the smart file cache on the host's request queue, in posting order.
class RequestCacheFileRequest : public IRequest {
 public:
  RequestCacheFileRequest(CSmartFileCache* cache, uint64_t requestId, const std::wstring& path, int64_t fileTime,
                          int64_t fileSize)
      : m_cache(cache), m_requestId(requestId), m_path(path), m_fileTime(fileTime), m_fileSize(fileSize) {}
  void Execute(HANDLE) override {
    Log("amb", L"Caching requested for: " + m_path);
    m_cache->RequestAcquire(m_path, m_fileTime, m_fileSize, static_cast<int64_t>(m_requestId));
  }
  const char* GetName() override { return "RequestCacheFileRequest"; }

 private:
  CSmartFileCache* m_cache;  // the host's; the host stops this queue before the cache goes
  uint64_t m_requestId;
  std::wstring m_path;
  int64_t m_fileTime;
  int64_t m_fileSize;
};

}  // namespace

void CAmbisyncEngine::RequestCacheFile(uint64_t requestId, const std::string& path, int64_t fileTime,
                                       int64_t fileSize) {
  Check(IsProjectFile(_S2W(path)), "IsProjectFile(_S2W(filepath))", __LINE__, __FILE__);
  if (m_Cache) {
    // The copy is made in the background. Its outcome returns through NotifyFileCacheAcquisitionOK
    // or NotifyFileCacheAcquisitionFailed, which give the library the same requestId, so it can
    // tell which request was answered.
    EnsureRequestQueue();
    m_RequestQueue.Post(new RequestCacheFileRequest(m_Cache.get(), requestId, _S2W(path), fileTime, fileSize));
  }
  m_Progress.OnCacheRequested();
}

void CAmbisyncEngine::RequestPushFile(uint64_t requestId, const std::string& path, const std::string& cachedPath,
                                      int64_t offset, const std::string& body, const std::string& /*md5*/) {
  LogClient("amb").Trace(L"RequestPushFile( " + std::to_wstring(requestId) + L"/" + _S2W(path));
  m_Pushes.RequestPushFile(static_cast<int64_t>(requestId), path, cachedPath, offset, body);
}

void CAmbisyncEngine::NotifyFileCacheAcquisitionOK(const SmartFileCacheItem& item) {
  m_Progress.OnCacheEnded();
  Log("CAE", L"NotifyFileCacheAcquisitionOK: src= " + item.SourceFilename);
  Log("CAE", L"NotifyFileCacheAcquisitionOK: asset=" + item.AssetFilename);
  Check(m_pEngine != nullptr, "m_pEngine != NULL", __LINE__, __FILE__);
  if (m_pEngine == nullptr) return;
  Check(FolderBrowser::FileExists(item.AssetFilename), "FileExists(item.AssetFilename)", __LINE__, __FILE__);
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfoDirect(info, item.AssetFilename)) {
    NotifyFileCacheAcquisitionFailed(item);
    return;
  }
  tarvo::signatures::SignatureResults results;
  // The signature is computed from the cached copy, with the source path passed along. When that
  // fails, the MD5 digest of the item stands in, so the library still gets a non-empty signature
  // as long as the digest is set.
  if (!tarvo::signatures::GenerateSignature(_W2S(item.SourceFilename), _W2S(item.AssetFilename), results))
    results.fileSignature = _W2S(item.MD5Digest);
  Check(results.fileSignature.length() > 0, "results.fileSignature.length() > 0", __LINE__, __FILE__);
  // Time and size are those of the cached copy as read just above, because the source may have
  // changed since it was copied. The failure path reports the time and size of the item instead,
  // as there may be no copy to ask.
  m_pEngine->FileCacheCompleted(true, static_cast<uint64_t>(item.requestId), _W2S(item.AssetFilename),
                                std::to_string(info.writeTime), std::to_string(info.size), _W2S(item.MD5Digest),
                                results.fileSignature);
  Journal(L"Cache", L"Acquired: " + item.SourceFilename);
  LogClient("SFC").Info(item.AssetFilename + L">>>" + item.SourceFilename);
}

void CAmbisyncEngine::NotifyFileCacheAcquisitionFailed(const SmartFileCacheItem& item) {
  LogClient("ASE").Info(L"Cache acquision failed: " + item.SourceFilename);
  m_Progress.OnCacheEnded();
  Check(m_pEngine != nullptr, "m_pEngine != NULL", __LINE__, __FILE__);
  if (m_pEngine == nullptr) return;
  m_pEngine->FileCacheCompleted(false, static_cast<uint64_t>(item.requestId), _W2S(item.AssetFilename),
                                std::to_string(item.FileTime), std::to_string(item.FileSize), _W2S(item.MD5Digest),
                                std::string());
}

void CAmbisyncEngine::OnPushQueued(const std::wstring& path) { m_Progress.OnPushQueued(path, 0, 0); }

void CAmbisyncEngine::OnPushProgress(const std::wstring& path, uint32_t bytes) {
  if (bytes == 0) {
    OnPushDone(path, 0);
    return;
  }
  m_Progress.OnPushProgress(path, bytes);
}

void CAmbisyncEngine::OnPushDone(const std::wstring& path, int32_t result) {
  // Three holders let go of the finished push: the progress display, the push manager, which takes
  // the path in UTF-8, and the cache, whose entry for the file is no longer needed.
  // NotifyFileError goes through the same three for a push that failed.
  m_Progress.OnPushDone(path);
  m_Pushes.OnPushDone(_W2S(path), result);
  if (m_Cache) m_Cache->Items().Remove(path);
}

void CAmbisyncEngine::AbortUpload(int64_t requestId) {
  if (m_pEngine != nullptr) m_pEngine->UploadAborted(static_cast<uint64_t>(requestId));
}

void CAmbisyncEngine::NotifyFileError(const std::wstring& path, const std::wstring& error) {
  Log("amb", L"NotifyFileError " + error + L" " + path);
  m_Progress.OnPushFailed(path, error);
  m_Pushes.OnPushFailed(_W2S(path), _W2S(error));
  if (m_Cache) m_Cache->Items().Remove(path);
}

void CAmbisyncEngine::WriteDebugXml(CXmlWriter& writer) {
  writer.StartElement(L"Folders", false);
  writer.WriteAttribute(L"TrashFolder", m_TrashFolder);
  writer.WriteAttribute(L"CacheFolder", m_CacheFolder);
  writer.WriteAttribute(L"ConfigFolder", m_ConfigFolder);
  writer.WriteAttribute(L"ProjectFolder", m_ProjectsFolder);
  writer.WriteAttribute(L"Connected", m_bConnected.load() ? L"true" : L"false");
  writer.WriteAttribute(L"CommConnected", m_bCommConnected.load() ? L"true" : L"false");
  writer.CloseStartTag();
  writer.EndElement();
  writer.StartElement(L"CSmartFileCache", true);
  if (m_Cache) m_Cache->WriteDebugXml(writer);
  writer.EndElement();
  writer.StartElement(L"CSyncPushManager", true);
  m_Pushes.WriteDebugXml(writer);
  writer.EndElement();
}

namespace {

// The library's answer to a download, on the host's queue. It reaches the library object the host holds
// when it runs (the queue is stopped before that object is released).
class DownloadRequestFinished : public IRequest {
 public:
  DownloadRequestFinished(CAmbisyncEngine* host, uint64_t requestId, int32_t status, const std::string& text)
      : m_host(host), m_requestId(requestId), m_status(status), m_text(text) {}
  void Execute(HANDLE) override { m_host->FinishDownload(m_requestId, m_status, m_text); }
  const char* GetName() override { return "DownloadRequestFinished"; }

 private:
  CAmbisyncEngine* m_host;
  uint64_t m_requestId;
  int32_t m_status;
  std::string m_text;
};

}  // namespace

void CAmbisyncEngine::FinishDownload(uint64_t requestId, int32_t status, const std::string& text) {
  if (m_pEngine != nullptr) m_pEngine->DownloadFinished(requestId, status, text.c_str());
}

// The answer to a download is queued even when it is known at once, as when RequestDownloadFile
// fails to begin, so the library is not called back from inside its own call.
void CAmbisyncEngine::PostDownloadFinished(uint64_t requestId, int32_t status, const std::string& text) {
  EnsureRequestQueue();
  m_RequestQueue.Post(new DownloadRequestFinished(this, requestId, status, text));
}

void CAmbisyncEngine::RequestDownloadFile(const SDownloadFileRequest* request) {
  if (request == nullptr) return;
  LogClient("amb").Trace(L"RequestDownloadFile( " + std::to_wstring(request->fileId) + L"/" +
                         std::to_wstring(request->messageId) + L"/" + _S2W(request->targetPath));
  IAmbisyncServices* services = m_pServices.load();
  Check(services != nullptr, "m_pServices != NULL", __LINE__, __FILE__);
  if (services == nullptr) return;
  FileInboxRequest inbox;
  inbox.fileId = static_cast<int64_t>(request->fileId);
  inbox.contextId = static_cast<int64_t>(request->messageId);
  // The bytes are written to the library's cache path, and the item's final path travels as
  // historyKey. With cache path C:\P\.cache\7 and target C:\P\a.doc, OnFileTransferComplete signs
  // the file at the first and passes the second along. contextId carries the server's message id,
  // which the acknowledgement and the progress entry use as their key.
  inbox.targetPath = _S2W(request->cachePath);
  inbox.historyKey = _S2W(request->targetPath);
  inbox.timestamp = request->mtime;
  inbox.startOffset = request->offset;
  inbox.expectedSize = request->size;
  inbox.expectedMd5 = _S2W(request->md5);
  inbox.ownerText = _S2W(request->changedByFullName);
  inbox.pNotification = this;
  inbox.pStatusNotification = this;
  if (services->BeginDownload(inbox)) {
    m_Progress.OnDownloadStarted(inbox.contextId, _S2W(request->targetPath), request->size, request->offset,
                                 _S2W(request->changedByFullName));
    return;
  }
  Log("amb", L"RequestDownloadFile FAILED, fileId=" + std::to_wstring(request->fileId));
  PostDownloadFinished(request->fileId, 2, std::string());
}

// Signs the downloaded file, falling back to the expected MD5 when no signature can be made,
// acknowledges the message to the server under its original id, and queues the success for the
// library. Without a library object it returns early: the server gets no acknowledgement and
// keepFile is left as it came.
void CAmbisyncEngine::OnFileTransferComplete(CFileInboxTransfer& transfer, bool* keepFile) {
  const FileInboxRequest& request = transfer.m_Request;
  m_Progress.OnDownloadComplete(request.contextId);
  tarvo::signatures::SignatureResults results;
  if (!tarvo::signatures::GenerateSignature(_W2S(request.historyKey), _W2S(request.targetPath), results))
    results.fileSignature = _W2S(request.expectedMd5);
  if (m_pEngine == nullptr) return;
  CTarvoMessage ok(cl_ok);
  ok.SetMessageId(static_cast<int32_t>(request.contextId));
  ok.Validate();
  SendToServer(ok);
  // The engine moves the written file into place itself.
  if (keepFile != nullptr) *keepFile = true;
  PostDownloadFinished(static_cast<uint64_t>(request.fileId), 0, results.fileSignature);
}

void CAmbisyncEngine::OnFileTransferFailed(CFileInboxTransfer& transfer, uint64_t, bool* keepFile) {
  const FileInboxRequest& request = transfer.m_Request;
  if (keepFile != nullptr) *keepFile = true;
  // A full volume is told as such, to the server and to the library: the library asks for the file
  // again once there is room, where a wrong checksum is sent again by the server as it was.
  const bool diskFull = transfer.m_WriteError == ERROR_DISK_FULL;
  if (IAmbisyncServices* services = m_pServices.load())
    services->SendTransferError(diskFull ? L"OUT_OF_DISK_SPACE" : L"MD5_FAILED", static_cast<int32_t>(request.contextId));
  m_Progress.OnDownloadFailed(request.contextId);
  PostDownloadFinished(static_cast<uint64_t>(request.fileId), diskFull ? IAmbisync::kDownloadOutOfDiskSpace : -1,
                       std::string());
}

void CAmbisyncEngine::OnFileTransferProgress(CFileInboxTransfer& transfer, uint32_t bytesWritten) {
  m_Progress.OnDownloadProgress(transfer.m_Request.contextId, bytesWritten);
}

void CAmbisyncEngine::NotifyTransferDone(uint32_t transferId) {
  m_Progress.OnDownloadComplete(transferId);
  if (IAmbisyncServices* services = m_pServices.load()) services->OnTransferDone(transferId, 0);
}

void CAmbisyncEngine::AbortPush(uint64_t requestId, const std::string& path) {
  // A push still waiting in the queue is in hand too: the library hears that it was aborted, as of a
  // send the link cancelled, and does not wait for an answer that cannot come.
  const bool dequeued = m_Pushes.AbortPush(path);
  const std::wstring wide = _S2W(path);
  const bool cancelled = CancelFileTransfer(wide);
  // The cache is asked in every case: the link's "cancelled" is also its answer while it is down, and a
  // request left in the cache would be copied for nobody.
  const bool aborted = m_Cache && m_Cache->AbortAcquire(wide);
  // The push may sit in the push queue, on the server link or in the cache. The three were asked
  // one after the other, without short-circuiting, and UploadAborted is sent once however many of
  // them had it.
  const bool found = dequeued || cancelled || aborted;
  if (found && m_pEngine != nullptr) m_pEngine->UploadAborted(requestId);
}

void CAmbisyncEngine::NotifyAlert(bool ok, const std::string& path) {
  // Read before the other calls, since they may overwrite the thread's last Windows error.
  const std::wstring code = std::to_wstring(GetLastError());
  if (!ok) Journal(L"Sync", _S2W(path) + L" (" + code + L")");
  Log("amb", L"Alert: " + _S2W(path) + L" (" + code + L")");
}

// Returns 0 and the last write time, or -1 with mtime untouched when the file cannot be read. The
// time has the same scale as the one NotifyFileCacheAcquisitionOK sends, so the library can
// compare the two.
int32_t CAmbisyncEngine::GetFileInfo(const std::string& path, int64_t* mtime) {
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfoDirect(info, _S2W(path))) return -1;
  if (mtime != nullptr) *mtime = info.writeTime;
  return 0;
}

namespace {

// Translates the library's status fields into the record of the desktop side, where some names
// differ: lockStatus becomes locktype, status becomes stat, overallState becomes statusCode, and
// the item id goes into reserved.
ItemStatusRecord ToItemStatusRecord(const SItemStatusInfo& info) {
  ItemStatusRecord record;
  record.reserved = info.syncItemId;
  record.stat = info.status;
  record.lockHolder = info.lockOwner;
  record.lockTime = info.lockTime;
  record.changedBy = info.changedBy;
  record.locktype = info.lockStatus;
  record.id = info.fileid;
  record.permission = info.permissions;
  record.permError = info.permissionDenied;
  record.statusCode = info.overallState;
  return record;
}

// A folder's statuses on their way to the folder handler registered when the request runs.
class HandleNotifyStatusListRequest : public IRequest {
 public:
  HandleNotifyStatusListRequest(CAmbisyncEngine* host, SDIStatusList list) : m_host(host), m_list(std::move(list)) {}
  void Execute(HANDLE) override {
    // The global queue is not stopped with the host, so the request may run after the host has
    // gone or been replaced; comparing pointers first avoids touching a dead object.
    if (g_pAmbisyncEngine() == m_host) m_host->DeliverFolderStatus(m_list);
  }
  const char* GetName() override { return "HandleStatusList"; }

 private:
  CAmbisyncEngine* const m_host;
  const SDIStatusList m_list;
};

}  // namespace

void CAmbisyncEngine::SetFolderHandler(IAmbisyncFolderHandler* handler) {
  // Exclusive, while the calls into the handler hold the lock shared. Changing the handler thus
  // waits for calls in progress, and after RemoveFolderHandler returns the handler can be
  // destroyed. A handler must not set or remove itself from inside one of its own calls, as
  // std::shared_mutex cannot be upgraded and the thread would block itself.
  std::unique_lock<std::shared_mutex> guard(m_DIReceiversLock);
  m_pFolderHandler = handler;
}

void CAmbisyncEngine::RemoveFolderHandler(IAmbisyncFolderHandler* handler) {
  std::unique_lock<std::shared_mutex> guard(m_DIReceiversLock);
  if (m_pFolderHandler == handler) m_pFolderHandler = nullptr;
}

void CAmbisyncEngine::DeliverFolderStatus(const SDIStatusList& list) {
  std::shared_lock<std::shared_mutex> guard(m_DIReceiversLock);
  if (m_pFolderHandler != nullptr) m_pFolderHandler->OnFolderStatus(list);
}

bool CAmbisyncEngine::RequestFileStatus(const std::wstring& path) {
  if (!m_Running.IsSet() || m_pEngine == nullptr) return false;
  if (path == m_ProjectsFolder || !IsProjectFile(path)) return false;
  m_pEngine->RequestSyncStatus(_W2S(path));
  return true;
}

bool CAmbisyncEngine::ProcessItem(const std::wstring& path) {
  if (m_pEngine == nullptr) return false;
  m_pEngine->RequestProcessItem(_W2S(path));
  return true;
}

bool CAmbisyncEngine::RequestItemStatus(const std::wstring& path, const CParameterList& parameters,
                                        IRequestSyncInfoCallback* callback) {
  if (m_pEngine == nullptr || callback == nullptr) return false;
  tarvo::sync::ParameterMap map;
  for (const auto& entry : parameters.GetParameters()) map[_W2S(entry.first)] = _W2S(entry.second);
  // CALLBACK is the host's own key in this map. A caller's value under it could send the answer to
  // another callback, so the request is refused and not overwritten in silence.
  if (map.count("CALLBACK") != 0) {
    Log("amb", L"Item status request refused, it names CALLBACK: " + path);
    return false;
  }
  {
    std::unique_lock<std::shared_mutex> guard(m_DIReceiversLock);
    // One token per callback, kept until CancelItemStatus.
    uint64_t token = 0;
    // The library gets a number and not a pointer, and OnItemStatus looks it up when the answer
    // returns. If the counter stands at 4, a new callback gets 5, and a second request from it
    // carries 5 again; 0 stands for no token.
    for (const auto& entry : m_SyncInfoCallbacks)
      if (entry.second == callback) token = entry.first;
    if (token == 0) {
      token = ++m_SyncInfoToken;
      m_SyncInfoCallbacks[token] = callback;
    }
    map["CALLBACK"] = std::to_string(token);
  }
  // Called with the lock released: the answer comes through OnItemStatus, which takes the same
  // lock, and could arrive from inside this call.
  m_pEngine->RequestItemStatus(_W2S(path), &map);
  return true;
}

// After this returns, an answer still under way finds no token and is dropped, so the callback may
// be destroyed. It must not be called from within OnSyncInfo, which runs while OnItemStatus holds
// the same lock shared.
void CAmbisyncEngine::CancelItemStatus(IRequestSyncInfoCallback* callback) {
  std::unique_lock<std::shared_mutex> guard(m_DIReceiversLock);
  for (auto it = m_SyncInfoCallbacks.begin(); it != m_SyncInfoCallbacks.end();)
    it = it->second == callback ? m_SyncInfoCallbacks.erase(it) : std::next(it);
}

std::wstring CAmbisyncEngine::GetPathForFileId(const std::wstring& fileId) {
  if (m_pEngine == nullptr) return L"-2";
  // Room for the longest Windows path in UTF-8 (32,767 units of up to 3 bytes): the library leaves
  // the buffer empty rather than cut a path that does not fit.
  std::vector<char> buffer(32767 * 3 + 1, '\0');
  m_pEngine->GetPathForFileId(_W2S(fileId), buffer.data(), static_cast<uint32_t>(buffer.size()));
  buffer.back() = '\0';
  return _S2W(std::string(buffer.data()));
}

bool CAmbisyncEngine::RequestProcessItem(const std::wstring& path) {
  if (m_pEngine == nullptr) return false;
  m_pEngine->RequestProcessItem(_W2S(path));
  return true;
}

void CAmbisyncEngine::RequestSyncStatusList(const std::wstring& folder) {
  if (m_pEngine != nullptr) m_pEngine->RequestSyncStatusList(_W2S(folder));
}

namespace {

tarvo::sync::ParameterMap LockParameters(const std::wstring& path, const char* op, bool silent) {
  // The map goes out with the request and returns in OnLockResult, which reads the file, the
  // operation (l or u) and the silent flag from it, so the host needs no list of open requests.
  return {{"filename", _W2S(path)}, {"op", op}, {"silent", silent ? "true" : "false"}};
}

// A lock result the host made itself (a deferred request), answered on the queue as the library
// answers.
class DeferredNotificationRequest : public IRequest {
 public:
  DeferredNotificationRequest(CAmbisyncEngine* host, tarvo::sync::ParameterMap parameters, int32_t result)
      : m_host(host), m_parameters(std::move(parameters)), m_result(result) {}
  void Execute(HANDLE) override {
    if (g_pAmbisyncEngine() == m_host) m_host->OnLockResult(m_parameters, static_cast<IAmbisyncCallback::EWLockRequestResult>(m_result));
  }
  const char* GetName() override { return "_deferredNotificationRequest"; }

 private:
  CAmbisyncEngine* const m_host;
  const tarvo::sync::ParameterMap m_parameters;
  const int32_t m_result;
};

void LockOrUnlock(IAmbisync* engine, const std::wstring& path, bool lock, const tarvo::sync::ParameterMap& parameters) {
  if (lock)
    engine->RequestLock(_W2S(path), &parameters, 0);
  else
    engine->RequestUnlock(_W2S(path), &parameters);
}

}  // namespace

// Goes to the library when one is attached and the board reports the client online; otherwise the
// request is kept by Defer. The caller learns the outcome through OnLockResult in both cases,
// since Defer queues an answer of its own. UnlockFile works the same way with operation u.
void CAmbisyncEngine::LockFile(const std::wstring& path, bool silent) {
  const tarvo::sync::ParameterMap parameters = LockParameters(path, "l", silent);
  CTarvoScoreboard* board = Board();
  if (m_pEngine != nullptr && board != nullptr && board->IsOnline())
    LockOrUnlock(m_pEngine, path, true, parameters);
  else
    Defer(path, true, parameters);
}

void CAmbisyncEngine::UnlockFile(const std::wstring& path, bool silent) {
  const tarvo::sync::ParameterMap parameters = LockParameters(path, "u", silent);
  CTarvoScoreboard* board = Board();
  if (m_pEngine != nullptr && board != nullptr && board->IsOnline())
    LockOrUnlock(m_pEngine, path, false, parameters);
  else
    Defer(path, false, parameters);
}

// Keeps at most one pending request per path. Offline, a lock of a.doc is stored and gives -1;
// repeating it changes nothing and gives -1 again; an unlock then erases it and gives 0, and one
// more unlock is stored as new with -1. The file is saved under the lock so that it matches the
// map, and the answer is queued after the lock is released.
int32_t CAmbisyncEngine::Defer(const std::wstring& path, bool lock, const tarvo::sync::ParameterMap& parameters) {
  int32_t result = -1;
  {
    CSLockGuard guard(*this);
    auto it = m_DeferredLocks.find(path);
    if (it == m_DeferredLocks.end()) {
      m_DeferredLocks[path] = DeferredLock{lock, parameters};
    } else if (it->second.lock != lock) {
      // The opposite request cancels the pending one: the item keeps the state it has.
      m_DeferredLocks.erase(it);
      result = 0;
    }
    SaveDeferredLocks();
  }
  Log("amb", std::wstring(lock ? L"Lock" : L"Unlock") + L" request deferred (offline): " + path);
  PostGlobalRequest(new DeferredNotificationRequest(this, parameters, result));
  return result;
}

std::map<std::wstring, bool> CAmbisyncEngine::DeferredLocks() {
  CSLockGuard guard(*this);
  std::map<std::wstring, bool> out;
  for (const auto& [path, entry] : m_DeferredLocks) out[path] = entry.lock;
  return out;
}

std::wstring CAmbisyncEngine::DeferredLocksPath() const {
  return m_ConfigFolder.empty() ? std::wstring() : m_ConfigFolder + L"\\deferred_locks.xml";
}

// The caller holds the host's lock, as Defer and SendDeferredLocks do, since the map is walked
// without taking it here. The whole file is written anew; an empty map leaves an empty records
// element, which keeps requests already sent from coming back at the next start. A failed write is
// logged, and the requests stay in memory.
void CAmbisyncEngine::SaveDeferredLocks() {
  const std::wstring path = DeferredLocksPath();
  if (path.empty()) return;
  try {
    CSecureUtf8Stream out(path);
    CXmlWriter xml(out, false, false);
    xml.StartElement(L"records", true);
    for (const auto& [file, entry] : m_DeferredLocks) {
      xml.StartElement(L"record", false);
      xml.WriteAttribute(L"lock", entry.lock ? L"true" : L"false");
      xml.CloseStartTag();
      xml.StartElement(L"filename", true);
      xml.WriteText(XmlEscape(file));
      xml.EndElement();
      xml.StartElement(L"ctx", true);
      for (const auto& [key, value] : entry.parameters) {
        xml.StartElement(key, true);
        xml.WriteText(XmlEscape(value));
        xml.EndElement();
      }
      xml.EndElement();
      xml.EndElement();
    }
    xml.EndElement();
    out.Close();
  } catch (const std::exception& e) {
    Log("amb", L"deferred_locks.xml not saved: " + _S2W(e.what()));
  }
}

void CAmbisyncEngine::LoadDeferredLocks() {
  const std::wstring path = DeferredLocksPath();
  XMLElement root;
  if (path.empty() || XMLServices::LoadSavedFile(path, root, L"records") == XMLServices::SavedCopy::kNone) return;
  CSLockGuard guard(*this);
  for (XMLElement record = root.ChildrenBegin(), end = root.ChildrenEnd(); record != end; record.Next()) {
    if (record.IsEmpty() || record.NodeName() != L"record") continue;
    DeferredLock entry;
    entry.lock = record.GetAttribute(L"lock") == L"true";
    const XMLElement ctx = record.FindChild(L"ctx");
    if (!ctx.IsEmpty())
      for (XMLElement item = ctx.ChildrenBegin(), last = ctx.ChildrenEnd(); item != last; item.Next())
        if (!item.IsEmpty()) entry.parameters[_W2S(item.NodeName())] = _W2S(item.GetText());
    m_DeferredLocks[record.GetChildText(L"filename")] = std::move(entry);
  }
}

void CAmbisyncEngine::SendDeferredLocks(bool connected) {
  if (!connected) return;
  CSLockGuard guard(*this);
  if (m_DeferredLocks.empty()) return;
  if (m_pEngine == nullptr) return;  // kept for the next link-up
  // The requests leave under the lock, so a Defer on another thread comes either before the
  // sending or after the clearing and is not lost in between. They are dropped once handed over,
  // without waiting for the answers, and the save that follows empties the file.
  for (const auto& [path, entry] : m_DeferredLocks) LockOrUnlock(m_pEngine, path, entry.lock, entry.parameters);
  m_DeferredLocks.clear();
  SaveDeferredLocks();
}

void CAmbisyncEngine::NotifyItemStatus(const std::string& path, int32_t overallState, int32_t operation,
                                       const SItemStatusInfo& info) {
  {
    std::shared_lock<std::shared_mutex> guard(m_DIReceiversLock);
    if (m_pFolderHandler != nullptr) m_pFolderHandler->NotifyFileStatus(path, overallState, ToItemStatusRecord(info));
  }
  if (operation == 22) {
    if (CTarvoScoreboard* board = Board()) board->NotifySyncFilePlaced(_S2W(path));
  } else if (operation != 0 && operation != 21) {  // 0: no operation; 21: the agent's own upload
    // What happened to the item goes into the next progress report.
    m_Progress.AddItemNotification(operation, _S2W(path), _S2W(info.lockOwner));
  }
  // Every status change carries the item's lock state.
  m_LockReport.OnItemLockChanged(path, info);
}

void CAmbisyncEngine::UpdateTransferProgress(int64_t downloadFiles, int64_t downloadBytes, int64_t uploadFiles,
                                             int64_t uploadBytes) {
  m_Progress.SetEngineCounters(downloadFiles, downloadBytes, uploadFiles, uploadBytes);
  CTarvoScoreboard* board = Board();
  if (board == nullptr) return;
  // The callback gives downloads first, the board takes uploads first, so the pairs change places
  // here. The last argument says whether files remain in either direction.
  board->SetSyncTransfer(uploadFiles, uploadBytes, downloadFiles, downloadBytes, downloadFiles > 0 || uploadFiles > 0);
  board->NotifySyncCompleted(downloadBytes + uploadBytes);
}

void CAmbisyncEngine::NotifyNewProjects() {}
void CAmbisyncEngine::OnSyncStatusList(const SWSyncStatusNotificationList& list) {
  {
    std::shared_lock<std::shared_mutex> guard(m_DIReceiversLock);
    if (m_pFolderHandler == nullptr) return;  // nobody to tell: the list is dropped
  }
  // The check above merely saves the work; the handler is looked up again in DeliverFolderStatus,
  // as it may have changed by then. The list is copied because the library's object may not
  // outlive this call, while the queue delivers later.
  SDIStatusList copy;
  copy.folder = list.folder;
  for (const auto& entry : list.items) copy.items.emplace(entry.first, ToItemStatusRecord(entry.second));
  PostGlobalRequest(new HandleNotifyStatusListRequest(this, std::move(copy)));
}

void CAmbisyncEngine::OnItemStatus(const std::string&, const tarvo::sync::ParameterMap& parameters,
                                   const SItemStatusInfo& info) {
  if (g_ShuttingDown) return;
  auto found = parameters.find("CALLBACK");
  const uint64_t address = found == parameters.end() ? 0 : std::strtoull(found->second.c_str(), nullptr, 10);
  if (address == 0) {
    Check(false, "FALSE", __LINE__, __FILE__);
    return;
  }
  CParameterList list;
  for (const auto& entry : parameters) list.SetString(_S2W(entry.first), _S2W(entry.second));
  list.SetString(L"fileid", _S2W(info.fileid));
  list.SetInt(L"status", info.status);
  list.SetInt(L"lockStatus", info.lockStatus);
  list.SetString(L"lockOwner", _S2W(info.lockOwner));
  list.SetInt64(L"lockTime", info.lockTime);
  list.SetString(L"changedBy", _S2W(info.changedBy));
  // The token came back through the library: only a callback still registered is called. The lock is
  // held shared during the call, so CancelItemStatus waits for it.
  std::shared_lock<std::shared_mutex> guard(m_DIReceiversLock);
  auto it = m_SyncInfoCallbacks.find(address);
  if (it != m_SyncInfoCallbacks.end()) it->second->OnSyncInfo(list);
}

void CAmbisyncEngine::NotifyConflict(const std::string& oldName, const std::string& newName) {
  if (CTarvoScoreboard* board = Board()) board->NotifySyncConflict(_S2W(oldName), _S2W(newName));
}

void CAmbisyncEngine::NotifyFileNotSynced(int32_t kind, const std::string& pathUtf8) {
  const std::wstring path = _S2W(pathUtf8);
  if (IsWatcherException(path)) {
    Log("amb", L"dropped/watcher exception encoutered on: " + path);
    return;
  }
  CTarvoScoreboard* board = Board();
  if (kind == 1) {
    if (board) board->NotifyMpfSave(path);
    return;
  }
  std::wstring text = path + L"\n \n";
  if (kind == 2)
    text += GetUIString(L"ui.sync.file_not_synced", L"") + L"  " + GetUIString(L"ui.sync.not_auto_synced", L"");
  const int64_t now = NowSeconds();
  // Message boxes are held to one per 30 s, whatever the file. After a box at second 100, a report
  // at 130 goes to the journal, since 30 is not greater than 30, and one at 131 shows a box again.
  // Journal entries do not move the time, so a steady stream of reports still gives a box every 31
  // s or so.
  if (now - g_lastNotSyncedBox > 30) {
    g_lastNotSyncedBox = now;
    if (board) board->ShowMessageBox(text, 1);
  } else {
    Journal(L"sync", text);
  }
}


void CAmbisyncEngine::NotifyProjectListChanged() {
  if (CTarvoScoreboard* board = Board()) board->NotifySyncProjectListChange();
  Journal(L"Sync", L"Project List Change Notification");
}

void CAmbisyncEngine::NotifySyncEngineStatus(const SSyncEngineStatus& report) {
  const int32_t status = report.status;
  Log("amb", L"NotifySyncEngineStatus: " + std::to_wstring(status));
  const int32_t last = m_LastStatus.exchange(status);
  // A last value of -1 means that no status came before, so the first report is no change.
  // Starting from -1, the reports 0, 0, 3 yield false for both zeros and true for 3.
  const bool stateChange = last != -1 && last != status;
  // The value is stored before the event is set: a thread woken in WaitForStartStatus reads
  // m_StartStatus next and must find this report. The work below comes after it and does not count
  // against that thread's 5 s.
  m_StartStatus = status;
  m_StartEvent.Set();
  if (status == 0) {
    // The projects folder is in use: its shortcuts, icon and desktop.ini follow it.
    CClientConfiguration* settings = g_ServiceSettings();
    const std::wstring folder = settings ? settings->GetProjectsFolderPath() : std::wstring();
    if (!folder.empty()) {
      CreateProjectsShortcuts(*settings, folder);
      WriteProjectsFolderIni(RemoveTrailingBackslash(folder),
                             RemoveTrailingBackslash(GetModuleFolder()) + L"\\res\\ProjectFolderXP.ico");
    }
    ReloadSyncViolations();
  }
  if (CTarvoScoreboard* board = Board()) board->NotifySyncErrorState(status, stateChange);
}

void CAmbisyncEngine::OnLockResult(const tarvo::sync::ParameterMap& parameters, EWLockRequestResult result) {
  // A key that is missing reads as empty text, so an answer without silent counts as not silent.
  // Besides the library, DeferredNotificationRequest calls this for requests made offline, with
  // the -1 or 0 that Defer worked out.
  auto text = [&](const char* key) {
    auto it = parameters.find(key);
    return it == parameters.end() ? std::string() : it->second;
  };
  const std::wstring file = _S2W(text("filename"));
  const std::wstring op = _S2W(text("op"));
  if (CTarvoScoreboard* board = Board())
    board->NotifySyncLockMessage(file, op, static_cast<int>(result), text("silent") == "true");
  // The desktop integration updates the item and tells the Office add-in session of the file.
  std::shared_lock<std::shared_mutex> guard(m_DIReceiversLock);
  if (m_pFolderHandler != nullptr) m_pFolderHandler->OnLockResult(file, op, static_cast<int>(result));
}

void CAmbisyncEngine::RequestDeleteConfirmation(const std::string& path, int32_t files, int32_t folders) {
  // Nothing is deleted on the server before the user answers: the interactive agent asks and answers
  // through OnConfirmDeleteResponse. Without an interactive agent the deletions wait.
  CScoreboardParameterList request;
  request.SetString(L"name", L"sync_confirm_delete_request");
  request.SetString(L"path", _S2W(path));
  request.SetInt64(L"fileCount", files);
  request.SetInt64(L"folderCount", folders);
  PostList(request);
}

void CAmbisyncEngine::NotifyIllegalFileDeletes(const std::string& path, int32_t files, int32_t folders) {
  if (files <= 0 && folders <= 0) return;
  if (CTarvoScoreboard* board = Board()) board->NotifySyncIllegalFileDeletes(_S2W(path), files, folders);
}


void CAmbisyncEngine::NotifyCachingErrors(const std::vector<std::string>& paths, int32_t count) {
  if (CTarvoScoreboard* board = Board()) board->NotifySyncCachingError(paths, count);
}

// ---- Own operations

void CAmbisyncEngine::RequestLockedItems() {
  if (m_pEngine != nullptr) m_pEngine->RequestLockedItems();
}

void CAmbisyncEngine::ResponseDeleteRequest(int32_t response) {
  if (m_pEngine != nullptr) m_pEngine->ResponseDeleteRequest(response);
}

// ---- Project requests, subscriptions and violations

namespace {

// A user message with the project's name put into the text of the key.
void ProjectMessage(const wchar_t* key, const std::wstring& name) {
  const std::wstring text = FormatUIWString(key, {{L"project", name}});
  if (CTarvoScoreboard* board = Board()) board->NotifyServerMessage(text, L"", L"", 10, L"", L"", L"");
}

// The project's name: its folder path below the projects folder; a path elsewhere is named whole.
std::wstring ProjectNameOf(const std::wstring& path) {
  std::wstring name;
  return platform::ContainmentOf(path, Setting(L"projects_folderpath"), &name) == platform::Containment::Inside ? name
                                                                                                              : path;
}

// Asks the library for its permission violations on a worker of the global request queue.
class InitRequestViolations : public IRequest {
 public:
  explicit InitRequestViolations(IAmbisync* engine) : m_engine(engine) {}
  void Execute(HANDLE) override {
    if (m_engine != nullptr) m_engine->GetPermissionsViolationList();
  }
  const char* GetName() override { return "InitRequestViolations"; }

 private:
  IAmbisync* m_engine;
};

}  // namespace

tarvo::sync::ParameterMap CAmbisyncEngine::RegisterProjectRequest(IProjectFetchNotification* notification,
                                                                  const std::wstring& label) {
  int64_t id = 0;
  {
    CSLockGuard guard(*this);
    // A notification is used up when it is answered; one registered under two ids would be called
    // again after its end.
    for (const auto& entry : m_ProjectRequests)
      Check(entry.second.second != notification, "item.pNotification != pN", __LINE__, __FILE__);
    // The id travels through the library as text in the notification parameter, and OnProjectList
    // finds the entry by it. The pointer itself stays in the host, so a late answer cannot reach a
    // notification that was withdrawn in the meantime.
    id = ++m_ProjectRequestCounter;
    m_ProjectRequests[id] = {label, notification};
  }
  tarvo::sync::ParameterMap parameters;
  parameters["notification"] = std::to_string(id);
  parameters["src"] = _W2S(label);
  return parameters;
}

void CAmbisyncEngine::RequestAllProjects(IProjectFetchNotification* notification, const std::wstring& reason) {
  if (notification == nullptr) return;
  // This request also wants the link to be up; the two requests below do without that test. A
  // refusal calls the notification from inside this method, so callers must be ready for the
  // answer before the call returns.
  if (!m_Running.IsSet() || m_pEngine == nullptr || !m_bCommConnected) {
    Log("amb", L"Request all projects fails....");
    notification->NotifyAndDelete(false, SyncProjectRecords());
    return;
  }
  const tarvo::sync::ParameterMap parameters = RegisterProjectRequest(notification, L"RequestAllProjects/" + reason);
  m_pEngine->RequestAllProjects(&parameters);
}

void CAmbisyncEngine::RequestSubscribedProjects(IProjectFetchNotification* notification, const std::wstring& reason) {
  if (notification == nullptr) return;
  if (!m_Running.IsSet() || m_pEngine == nullptr) {
    notification->NotifyAndDelete(false, SyncProjectRecords());
    return;
  }
  const tarvo::sync::ParameterMap parameters =
      RegisterProjectRequest(notification, L"RequestSubscribedProjects/" + reason);
  m_pEngine->RequestSubscribedProjects(&parameters);
}

void CAmbisyncEngine::RequestNotSubscribedProjects(IProjectFetchNotification* notification,
                                                   const std::wstring& reason) {
  if (notification == nullptr) return;
  if (!m_Running.IsSet() || m_pEngine == nullptr) {
    notification->NotifyAndDelete(false, SyncProjectRecords());
    return;
  }
  const tarvo::sync::ParameterMap parameters =
      RegisterProjectRequest(notification, L"RequestNotSubscribedProjects/" + reason);
  m_pEngine->RequestNotSubscribedProjects(&parameters);
}

// Takes the notification back without deleting it, so the caller owns it again when the result is
// true. False means that no entry is left, as after OnProjectList or a stop took it out to answer
// it; the caller must then leave it alone.
bool CAmbisyncEngine::CancelProjectRequest(IProjectFetchNotification* notification) {
  CSLockGuard guard(*this);
  bool found = false;
  for (auto at = m_ProjectRequests.begin(); at != m_ProjectRequests.end();) {
    if (at->second.second == notification) {
      at = m_ProjectRequests.erase(at);
      found = true;
    } else {
      ++at;
    }
  }
  return found;
}

void CAmbisyncEngine::ForgetProjectList(CSyncProjectList* list) {
  CSLockGuard guard(*this);
  for (auto at = m_ProjectRequests.begin(); at != m_ProjectRequests.end();) {
    // Entries made for the list are deleted unanswered, because the list they would report to is
    // going away. A reply that still comes finds no id and is dropped by OnProjectList.
    if (at->second.second->IsForList(list)) {
      delete at->second.second;
      at = m_ProjectRequests.erase(at);
    } else {
      ++at;
    }
  }
}

// Collects the open requests under the lock and empties the map, so no late answer can take the
// same entry a second time. They are called after the lock is released, as their receivers may
// come back into the host.
void CAmbisyncEngine::FailPendingProjectRequests() {
  std::vector<IProjectFetchNotification*> pending;
  {
    CSLockGuard guard(*this);
    for (const auto& entry : m_ProjectRequests) pending.push_back(entry.second.second);
    m_ProjectRequests.clear();
  }
  if (!pending.empty()) Log("amb", L"Project list requests failed at the stop: " + std::to_wstring(pending.size()));
  for (IProjectFetchNotification* notification : pending) notification->NotifyAndDelete(false, SyncProjectRecords());
}

size_t CAmbisyncEngine::PendingProjectRequests() {
  CSLockGuard guard(*this);
  return m_ProjectRequests.size();
}

void CAmbisyncEngine::OnProjectList(const SWProjectList& list) {
  if (g_ShuttingDown) return;
  IProjectFetchNotification* notification = nullptr;
  {
    CSLockGuard guard(*this);
    auto text = list.parameters.find("notification");
    const int64_t id = text == list.parameters.end() ? 0 : std::strtoll(text->second.c_str(), nullptr, 10);
    Check(id != 0, "id != 0", __LINE__, __FILE__);
    auto found = m_ProjectRequests.find(id);
    if (found == m_ProjectRequests.end()) return;  // cancelled, or its list is gone
    notification = found->second.second;
    // Taken out under the lock, which settles the race with cancel, forget and stop: whoever
    // removes the entry decides its fate, and the others no longer find it.
    m_ProjectRequests.erase(found);
  }
  SyncProjectRecords records;
  for (const SWProjectEntry& entry : list.projects) {
    SyncProjectRecord record;
    record.id = _S2W(entry.projectId);
    record.name = _S2W(entry.name);
    record.owner = _S2W(entry.owner);
    record.path = _S2W(entry.localPath);
    // The record carries magnitudes: -500 becomes 500. The two counts are widened to 64 bits
    // before abs, because the lowest 32-bit value has no positive counterpart in 32 bits.
    record.totalSize = entry.totalSize < 0 ? -entry.totalSize : entry.totalSize;
    record.totalFiles = std::abs(static_cast<int64_t>(entry.totalFiles));
    record.totalFolders = std::abs(static_cast<int64_t>(entry.totalFolders));
    record.readOnly = entry.readOnly;
    record.subscribed = entry.subscribed;
    record.known = entry.known;
    record.outOfQuota = entry.outOfQuota;
    records.push_back(record);
  }
  notification->NotifyAndDelete(list.result == 0, records);
}

void CAmbisyncEngine::CommitKnownProjects() {
  if (m_pEngine != nullptr) m_pEngine->CommitKnownProjects();
}

void CAmbisyncEngine::ConfigureDrop() {
  if (!IsSyncEnabled()) return;
  CClientConfiguration* settings = g_ServiceSettings();
  // The drop folder is set up once per configuration. The flag is set whether or not a matching
  // project was found, so a user who later unsubscribes from it is not subscribed again;
  // committing the known projects happens on each call while sync is enabled.
  if (settings != nullptr && !settings->GetBool(L"project_drop_configured")) {
    CServiceSyncProjectList list;
    list.RequestAllProjects(true, L"ConfigureDrop");
    // The brand's drop-folder name (the setting's default).
    const std::wstring dropName = settings->GetDefault(L"project_drop_folder");
    SyncProjectRecord record;
    if (list.GetCount() > 0 && !dropName.empty() && list.FindProjectByName(dropName, record) && !record.subscribed) {
      SubscribeProject(record.id, record.name);
      Log("amb", L"drop folder configured: " + record.name);
    }
    settings->SetString(L"project_drop_folder", L"");
    settings->SetString(L"project_drop_folder", dropName);
    settings->SetBool(L"project_drop_configured", true);
    settings->Commit();
  }
  CommitKnownProjects();
}

void CAmbisyncEngine::SubscribeProject(const std::wstring& id, const std::wstring& name) {
  if (m_pEngine == nullptr) return;
  Journal(L"Sync", L"Adding Project: " + name + L" (" + id + L")");
  Log("amb", L"Subscribing to: " + name + L" " + id);
  tarvo::sync::ParameterMap parameters;
  // The name is sent along so that OnSubscribeResult, which looks for it in its parameters, can
  // show it to the user.
  parameters["name"] = _W2S(name);
  m_pEngine->SubscribeProject(_W2S(id), &parameters);
}

void CAmbisyncEngine::OnSubscribeResult(const std::string&, const tarvo::sync::ParameterMap& parameters,
                                        int32_t result) {
  auto found = parameters.find("name");
  if (found == parameters.end() || found->second.empty()) return;
  // The result is the index into this table: 2 picks failed_dup. The range test before the use
  // keeps values outside 0 to 3 from reading past it, and such a result is passed over without a
  // message.
  static const wchar_t* const kKeys[] = {L"ui.main.subscription.ok", L"ui.main.subscription.failed",
                                         L"ui.main.subscription.failed_dup", L"ui.main.subscription.failed_noexist"};
  if (result < 0 || result > 3) return;
  ProjectMessage(kKeys[result], _S2W(found->second));
  if (CTarvoScoreboard* board = Board()) board->NotifySyncProjectListChange();
}

void CAmbisyncEngine::UnsubscribeProject(const std::wstring& projectPath) {
  if (m_pEngine == nullptr) return;
  m_pEngine->UnsubscribeProject(_W2S(projectPath));
  ProjectMessage(L"ui.sync.unsynced_project", ProjectNameOf(projectPath));
}

void CAmbisyncEngine::UnsubscribeProjectId(const SyncProjectRecord& record, const std::string& id) {
  if (m_pEngine == nullptr) return;
  m_pEngine->UnsubscribeProjectId(id);
  if (!record.path.empty()) ProjectMessage(L"ui.sync.unsynced_project", ProjectNameOf(record.path));
}

void CAmbisyncEngine::UpdateSubscriptions(const std::map<std::wstring, std::wstring>& subscribe,
                                          const std::set<std::wstring>& unsubscribe) {
  CServiceSyncProjectList list;
  // The current list is fetched before the changes are made: ids to unsubscribe are looked up in
  // it, and an id it does not hold is skipped. When the fetch fails nothing changes, not even the
  // subscriptions to add.
  if (!list.RequestSubscribedProjects(true, L"UpdateSubscriptions")) {
    Check(false, "FALSE", __LINE__, __FILE__);
    return;
  }
  for (const auto& [id, name] : subscribe) SubscribeProject(id, name);
  for (const std::wstring& id : unsubscribe) {
    SyncProjectRecord record;
    if (list.FindProject(id, record)) UnsubscribeProjectId(record, _W2S(record.id));
  }
  if (m_pEngine != nullptr) m_pEngine->PathChanged();
}

void CAmbisyncEngine::NotifyQuotaWarning(const std::string&, const std::string& name, bool outOfQuota) {
  ProjectMessage(outOfQuota ? L"ui.sync.quota_warning" : L"ui.sync.sync_resumed", _S2W(name));
}

void CAmbisyncEngine::NotifyOutOfQuota(const std::string&, const std::string& name, int32_t, int32_t) {
  const std::wstring text = FormatUIWString(L"ui.sync.out_of_quota", {{L"project", _S2W(name)}});
  if (CTarvoScoreboard* board = Board()) board->ShowMessageBox(text, 3);
}

void CAmbisyncEngine::ReloadSyncViolations() {
  // Asking is asynchronous and yields nothing here; m_Violations changes when NotifyNewViolations
  // delivers a list, and until then readers get the former one.
  if (m_pEngine != nullptr) PostGlobalRequest(new InitRequestViolations(m_pEngine));
}

void CAmbisyncEngine::NotifyNewViolations(const std::vector<SyncViolationRecord>& violations) {
  {
    // The new list replaces the old one whole. The lock ends before the board is told, so a reader
    // that reacts at once through GetPermissionsViolationList does not block on it.
    CSLockGuard guard(*this);
    m_Violations = violations;
  }
  if (CTarvoScoreboard* board = Board()) board->NotifySyncNewViolations();
}

void CAmbisyncEngine::NotifyViolationsChanged() { ReloadSyncViolations(); }

void CAmbisyncEngine::NotifyViolationError(int32_t reason, int64_t id, const std::string& file) {
  CScoreboardParameterList error;
  error.SetString(L"name", L"sync_violation_error");
  error.SetInt64(L"reason", reason);
  error.SetInt64(L"id", id);
  error.SetString(L"file", _S2W(file));
  PostList(error);
  ReloadSyncViolations();
}

void CAmbisyncEngine::GetPermissionsViolationList(std::vector<SyncViolationRecord>& out) {
  CSLockGuard guard(*this);
  out = m_Violations;
}

int32_t CAmbisyncEngine::FixPermissions(const std::vector<SyncViolationRecord>& violations,
                                        const std::wstring& moveFolder) {
  Log("amb", L"Fix Sync Violations -- moveFolder = " + moveFolder +
                 L", numViolationsToFix=" + std::to_wstring(violations.size()));
  for (const SyncViolationRecord& violation : violations)
    Log("amb", _S2W(violation.path) + L", action=" + std::to_wstring(violation.selection));
  // The selection in a record holds the action chosen for it, and moveFolder goes to the library
  // as given. 0 means that the library was handed the list, not that the permissions are fixed;
  // trouble is reported through NotifyViolationError.
  if (m_pEngine == nullptr) return -1;
  m_pEngine->FixPermissions(&violations, _W2S(moveFolder));
  return 0;
}
