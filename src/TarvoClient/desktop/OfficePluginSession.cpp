/*
 * Follows one document open in an Office application and keeps its lock and its server updates in
 * step with the sync host. Add-in messages enter through OnMessage and wait in a queue until the
 * first status arrives in OnItemStatus; after that they are dispatched at once. Lock answers come
 * in through OnLockResult, and OnTimer carries out whatever had to wait: deferred locks, the
 * reload of an updated file and the release after closing. These entry points share the last
 * status, the lock state, the update state and a few flags. Requests go to the handler's sync
 * host, and dialogs and commands go to the add-in's pipe.
 */
#include "desktop/OfficePluginSession.h"

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "Core/XmlWriter.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/DisplayFormats.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "desktop/DI_Ambisync_FolderHandler.h"
#include "desktop/OfficePluginHandler.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {

// Handed to Check in place of __FILE__ throughout this code.
const char kSessionFile[] = "OfficePluginSession";
// A file in sync, and a newer server version waiting to be placed.
constexpr int32_t kStatInSync = 1;
constexpr int32_t kStatUpdateWaiting = 8;
// The values of a status record's locktype. A local lock is one the session may release, unless it
// was there before the session; a remote lock is held by someone else.
constexpr int32_t kLockNone = 0;
constexpr int32_t kLockLocal = 1;
constexpr int32_t kLockRemote = 2;
// The permission from which the session locks and asks on its own.
constexpr int32_t kAutoLockPermission = 40;
// The sync host is asked for the file's status again after this long without one.
constexpr int64_t kSyncWaitSeconds = 10;
// A closed window's lock waits this long for a status before it is released.
constexpr int64_t kCloseGraceSeconds = 5;

void SessionLog(const char* channel, const std::wstring& text) { LogClient(channel).Info(text); }

std::string SessionUIText(const wchar_t* key) { return _W2S(GetUIString(key, L"")); }

CClientConfiguration* SessionSettings() { return g_ServiceSettings(); }

std::wstring SessionProductName(bool shortName) {
  return shortName ? ShownShortProductName(true) : ShownProductName(true);
}

// The brand module's icon reference "name.ext,0", or empty.
std::wstring SessionBrandIcon() { return CDI_Ambisync_FolderHandler::GetIconLocation(0, true); }

std::wstring SessionDialogIcon() { return GetModuleFolder() + L"\\" + SessionBrandIcon(); }

}  // namespace

const char* COfficePluginSession::LockStateName(int state) {
  switch (state) {
    case lockstateInit: return "lockstateInit";
    case lockstateLockRequested: return "lockstateLockRequested";
    case lockstateWaitingForUpload: return "lockstateWaitingForUpload";
    case lockstateUnlockRequested: return "lockstateUnlockRequested";
    default: return "lockStateUNKNOWN";
  }
}

const char* COfficePluginSession::UpdateStateName(int state) {
  switch (state) {
    case updatestateNormal: return "updatestateNormal";
    case updatestateUpdateRequested: return "updatestateUpdateRequested";
    case updatestateClosingWindow: return "updatestateClosingWindow";
    case updatestateWaitingForPlacement: return "updatestateWaitingForPlacement";
    case updatestateReopenWindow: return "updatestateReopenWindow";
    default: return "updateStateUNKNOWN";
  }
}

// An unknown value trips the Check. OnItemStatus passes the type straight from the status record,
// so a new lock type has to be added here first.
std::wstring COfficePluginSession::LockTypeName(int32_t locktype) {
  switch (locktype) {
    case kLockNone: return L"Unlocked";
    case kLockLocal: return L"LocalLock";
    case kLockRemote: return L"RemoteLock";
    default: Check(false, "FALSE", __LINE__, kSessionFile); return L"?";
  }
}

// Reset comes first because UpdateFromMessage may already look at the lock type and the
// pre-existing flag. The pipe name has to be taken from the message before SendConfigure, which
// sends to it.
COfficePluginSession::COfficePluginSession(COfficePluginHandler& handler, const PluginMessage& msg)
    : m_Handler(&handler) {
  Reset();
  UpdateFromMessage(msg);
  SendConfigure();
  JournalNames();
  m_SyncWaitTimer.Reset();
}

// Rebuilds a session from saved values instead of a message. A refused pipe name leaves m_PipeName
// empty, and SendToPlugin then refuses each document of this session until a message brings a bare
// name.
COfficePluginSession::COfficePluginSession(COfficePluginHandler& handler, const std::string& application,
                                           const std::wstring& fullName, const std::string& documentId, bool editing,
                                           const std::string& windowId, const std::wstring& pipeName)
    : m_Handler(&handler) {
  Reset();
  m_Editing = editing;
  m_Restored = true;
  if (IsBarePluginPipeName(pipeName))
    m_PipeName = pipeName;
  else
    SessionLog("OPS", L"Office add-in pipe name refused (not a bare name): " + pipeName);
  m_Filename = fullName;
  m_DocumentId = documentId;
  m_WindowId = windowId;
  m_Application = application;
  SendConfigure();
  JournalNames();
}

void COfficePluginSession::JournalNames() {
  Journal(L"New Session");
  Journal(L"WindowID = " + _S2W(m_WindowId));
  Journal(L"DocuemtID = " + _S2W(m_DocumentId));
  Journal(L"Application = " + _S2W(m_Application));
}

// Sets the states and flags only; names, ids and the pipe name are left as they are.
void COfficePluginSession::Reset() {
  m_LockState = lockstateInit;
  m_UpdateState = updatestateNormal;
  m_SyncInfo.locktype = kLockNone;
  m_Editing = m_PreExistingLock = m_SyncReady = m_MarkedForDelete = m_ShowingMessageBox = false;
  m_FileSaved = m_Restored = m_ReloadSequence = m_FileClosed = m_StatusSinceClose = false;
  m_ClosedTime = 0;
  m_Created = TimeTool::Now();
  m_DeferredLockEvent.Reset();
}

void COfficePluginSession::Touch() { m_Updated = TimeTool::Now(); }

// The file name is added to each entry, so entries of several open documents can be told apart.
// Without a scoreboard nothing is posted.
void COfficePluginSession::Journal(const std::wstring& text) {
  if (CTarvoScoreboard* board = g_ServiceScoreboard())
    board->PostJournalItem(L"Plugin", text + L"   (" + CSplitPath(m_Filename).GetFileName(true) + L")");
}

void COfficePluginSession::UpdateFromMessage(const PluginMessage& msg) {
  // The current value serves as the default, so a field that the message lacks leaves the member
  // unchanged.
  m_Application = GetMessageField(msg, "application", m_Application);
  m_DocumentId = GetMessageField(msg, "documentId", m_DocumentId);
  m_WindowId = GetMessageField(msg, "windowId", m_WindowId);
  const std::wstring pipeName = GetMessageFieldW(msg, "pipeName", m_PipeName);
  // The add-in names its pipe; only a bare name is taken, another keeps the one the session has.
  if (pipeName != m_PipeName) {
    if (IsBarePluginPipeName(pipeName))
      m_PipeName = pipeName;
    else
      SessionLog("OPS", L"Office add-in pipe name refused (not a bare name): " + pipeName);
  }
  // The file name is taken only while the session has none. A different name later does not rename
  // the session; it only gives up the lock held under the old name. The rename itself happens in
  // OnFileSavedAs.
  const std::wstring fullName = GetMessageFieldW(msg, "documentFullName", L"");
  if (fullName.empty()) return;
  if (m_Filename.empty())
    m_Filename = fullName;
  else if (fullName != m_Filename)
    DiscardKnownLock();
}

// Ids and pipe name are taken over at once, even when the message itself has to wait for the first
// status.
void COfficePluginSession::OnMessage(const std::string& rawText, const PluginMessage& msg) {
  UpdateFromMessage(msg);
  const std::wstring head = _S2W(m_DocumentId) + L":" + _S2W(m_WindowId);
  const std::wstring type = GetMessageFieldW(msg, "type", L"");
  if (m_SyncReady) {
    SessionLog("DI ", head + L" DISPATCHING " + type);
    Dispatch(msg);
    return;
  }
  SessionLog("DI ", head + L" -QUEUEING-- " + type);
  // The raw text is stored and parsed again on replay.
  m_MessageQueue.push_back(rawText);
}

// Goes straight to Dispatch, because OnMessage already applied the message's ids and names when it
// arrived.
void COfficePluginSession::ReplayQueuedMessage(const std::string& text) {
  PluginMessage msg;
  ParsePluginMessage(text, msg);
  Dispatch(msg);
}

// Types without a case here, such as STATE_RESTORE and unknown ones, only refresh the update time
// and leave a log line.
void COfficePluginSession::Dispatch(const PluginMessage& msg) {
  Touch();
  SessionLog("PLU", L"Dispatching incoming message (" + GetMessageFieldW(msg, "type", L"") + L") " + m_Filename);
  switch (GetPluginMessageType(msg)) {
    case kPluginFileOpened: Journal(L"File Opened"); OnFileOpened(); break;
    case kPluginFileClosed: Journal(L"File Closed"); OnFileClosed(); break;
    case kPluginFileEdited: Journal(L"File Edited"); OnFileEdited(); break;
    case kPluginFileSaved: Journal(L"File Saved"); OnFileSaved(); break;
    case kPluginFileSavedAs: Journal(L"SAVE-AS"); OnFileSavedAs(msg); break;
    case kPluginFileLockRequested: Journal(L"User Requested Lock"); OnFileLockRequested(); break;
    case kPluginFileLockCanceled: Journal(L"User Cancelled Lock"); OnFileLockCanceled(); break;
    case kPluginFileLockAlways: Journal(L"User Requested Lock ALWAYS"); OnFileLockAlways(); break;
    case kPluginFileUpdateOk: Journal(L"User OK'd File Update"); OnFileUpdateOk(); break;
    // The update state stays at updatestateUpdateRequested, so a later FILEUPDATE_OK is still
    // accepted.
    case kPluginFileUpdateIgnored: Journal(L"User Ignored File Update"); break;
    case kPluginDialogClosed:
      Journal(L"Message Box Response; " + GetMessageFieldW(msg, "dialogResult", L""));
      OnDialogClosed(msg);
      break;
    default: break;
  }
}

void COfficePluginSession::OnFileOpened() { SessionLog("COP", L"File Opened: " + m_Filename); }

// Only notes the closing; the lock is released and the session ended by OnTimer. Clearing
// m_StatusSinceClose makes OnTimer tell a status from before the closing from a newer one.
void COfficePluginSession::OnFileClosed() {
  SessionLog("COP", L"File Closed: " + m_Filename);
  m_LockState = lockstateInit;
  m_FileClosed = true;
  m_ClosedTime = TimeTool::Now();
  m_StatusSinceClose = false;
}

void COfficePluginSession::OnFileEdited() {
  SessionLog("COP", L"File Edited: " + m_Filename);
  // Only the first edit gets past this line. OnFileSavedAs clears the flag, so the first edit
  // under the new name is handled again.
  if (m_Editing) return;
  m_Editing = true;
  if (!CanAutoLock()) {
    if (m_PreExistingLock) Journal(L"PRE-EXISTING LOCK!");
    return;
  }
  if (m_PreExistingLock) {
    Journal(L"PRE-EXISTING LOCK!");
    return;
  }
  if (m_LockState != lockstateInit) return;
  SessionLog("COP", L"File Edited: " + m_Filename);
  Check(m_LockState == lockstateInit, "CheckLockingState( lockstateInit )", __LINE__, kSessionFile);
  switch (m_SyncInfo.locktype) {
    case kLockNone: {
      // Set before the dialog goes out, so further requests see that a lock is already being asked
      // for. FILELOCK_CANCELED or the lock result brings the state back to lockstateInit.
      m_LockState = lockstateLockRequested;
      CClientConfiguration* settings = SessionSettings();
      if (settings && settings->GetAutoLockAlways())
        OnFileLockRequested();
      else
        SendLockDialog();
      break;
    }
    // Someone else holds the lock, so the user is told and no lock is requested. A local lock
    // needs no action and falls to the default case.
    case kLockRemote:
      m_LockState = lockstateInit;
      SendLockedAlert(m_SyncInfo.lockHolder);
      break;
    default: break;
  }
}

void COfficePluginSession::OnFileSaved() {
  SessionLog("COP", L"File Saved: " + m_Filename);
  SetFileSaved(true);
}

// Moves the session to the new name. A lock the session took on the old file is given back, while
// one the user held before is only forgotten here and stays with the sync host.
void COfficePluginSession::OnFileSavedAs(const PluginMessage& msg) {
  const std::wstring oldName = GetMessageFieldW(msg, "documentFullNameOld", L"");
  const std::wstring newName = GetMessageFieldW(msg, "documentFullNameNew", L"");
  // After this the lock type is kLockNone unless the lock was pre-existing, so the block below
  // does not unlock a second time.
  if (m_Filename != oldName) DiscardKnownLock();
  m_Filename = newName;
  m_Editing = false;
  if (m_SyncInfo.locktype == kLockLocal) {
    if (!m_PreExistingLock) m_Handler->Host().UnlockFile(oldName);
    m_SyncInfo.locktype = kLockNone;
  }
  // The handler decides whether the document goes on under its new name; if it returns false, the
  // session is treated as closed and OnTimer winds it up.
  if (m_Handler->OnDocumentRenamed(oldName, newName))
    OnFileOpened();
  else
    OnFileClosed();
}

void COfficePluginSession::OnFileLockRequested() {
  SessionLog("COP", L"File Lock Requested: " + m_Filename);
  Journal(L"Locking");
  // The lock is requested inside the argument of Check, so the call must stay. It yields false
  // only when the file is in sync and already has a lock; a deferred request counts as success.
  Check(SyncLockFile(std::wstring(), false), "SyncLockFile()", __LINE__, kSessionFile);
  m_LockState = lockstateLockRequested;
}

void COfficePluginSession::OnFileLockCanceled() {
  SessionLog("COP", L"File Lock Cancelled: " + m_Filename);
  m_LockState = lockstateInit;
}

// The setting is stored first. OnFileEdited reads it, so later first edits request the lock
// without showing the dialog.
void COfficePluginSession::OnFileLockAlways() {
  if (CClientConfiguration* settings = SessionSettings()) settings->SetAutoLockAlways(true);
  OnFileLockRequested();
}

// Starts the reload: the window is closed, FILE_CLOSED arrives, OnTimer asks the host to process
// the file, an in-sync status ends the wait for placement, and OnTimer opens the document again.
// The state test makes a repeated OK do nothing.
void COfficePluginSession::OnFileUpdateOk() {
  if (m_UpdateState != updatestateUpdateRequested) return;
  SessionLog("OPS", L"closing document window: " + m_Filename);
  SendCloseWindow();
  m_UpdateState = updatestateClosingWindow;
  m_ReloadSequence = true;
}

void COfficePluginSession::OnDialogClosed(const PluginMessage& msg) {
  SessionLog("COP", L"Dialog Closed: " + m_Filename);
  auto result = msg.find("dialogResult");
  // A result counts only while a message box is pending, that is, while SendMessageBox has left a
  // context. An answer without dialogResult leaves the context in place.
  if (m_MessageBoxContext.empty() || result == msg.end()) return;
  m_MessageBoxContext.clear();
  SessionLog("COP", L"Dialog Result: " + _S2W(result->second));
}

// Needs the setting and a permission of at least 40: with 40 the session locks on its own, with 39
// it does not. Without settings the answer is false.
bool COfficePluginSession::CanAutoLock() const {
  CClientConfiguration* settings = SessionSettings();
  return settings && settings->GetAutoLockEnabled() && m_SyncInfo.permission >= kAutoLockPermission;
}

// Locks at once when a status is known and the file is in sync. Otherwise, for instance with stat
// 8, it sets an event that OnTimer picks up. False means that a lock of either kind already
// exists.
bool COfficePluginSession::SyncLockFile(const std::wstring& name, bool reservedFlag) {
  if (m_SyncReady && m_SyncInfo.stat == kStatInSync) {
    const std::wstring path = name.empty() ? m_Filename : name;
    if (m_SyncInfo.locktype != kLockNone) return false;
    m_Handler->Host().LockFile(path);
    return true;
  }
  // OnTimer passes true and calls only when the file is ready and in sync, so a deferred request
  // is not deferred again.
  Check(!reservedFlag, "!reservedFlag", __LINE__, kSessionFile);
  SessionLog("DI ", L"Deferring lock request");
  // The event carries no name: the deferred lock is later taken on m_Filename, whatever name was
  // passed in here.
  m_DeferredLockEvent.Set();
  return true;
}

// Returns false when there is nothing for the session to release: the lock was there before, it is
// not local, or its release was already requested.
bool COfficePluginSession::SyncUnlockFile(const std::wstring& name) {
  if (m_PreExistingLock) return false;
  const std::wstring path = name.empty() ? m_Filename : name;
  if (m_SyncInfo.locktype != kLockLocal || m_LockState == lockstateUnlockRequested) return false;
  if (CanAutoLock()) {
    m_Handler->Host().UnlockFile(path);
    m_LockState = lockstateUnlockRequested;
  } else {
    // When the session may not lock on its own, the host is not asked and only the lock state is
    // reset.
    m_LockState = lockstateInit;
  }
  return true;
}

void COfficePluginSession::DiscardKnownLock() {
  // A lock the user held before the session knew the file is the user's to release.
  if (m_SyncInfo.locktype != kLockLocal || m_PreExistingLock) return;
  SessionLog("DI ", L"DISCARDING KNOWN LOCK: " + m_Filename);
  m_Handler->Host().UnlockFile(m_Filename);
  // Cleared without waiting for a status, so a second call does not unlock again.
  m_SyncInfo.locktype = kLockNone;
}

// Changes the state only from the expected one. The result lets a caller drop an answer that
// arrives after the state has moved on.
bool COfficePluginSession::TrySwitchLockingState(LockingState expectedState, LockingState newState) {
  if (m_LockState != expectedState) return false;
  m_LockState = newState;
  return true;
}

bool COfficePluginSession::TrySwitchUpdateState(UpdateState expectedState, UpdateState newState) {
  if (m_UpdateState != expectedState) return false;
  m_UpdateState = newState;
  return true;
}

void COfficePluginSession::SetFileSaved(bool value) {
  // Leaving early on an unchanged value keeps repeated saves out of the journal.
  if (value == m_FileSaved) return;
  Journal(value ? L"SAVED_SET" : L"SAVED_CLEARED");
  m_FileSaved = value;
}

// Sets a flag and destroys nothing, so a caller in OnTimer may still use the session afterwards.
// From the next tick on OnTimer returns at once.
void COfficePluginSession::MarkForDelete() {
  SessionLog("OPS", L"MarkedForDelete docId=" + _S2W(m_DocumentId));
  m_MarkedForDelete = true;
}

void COfficePluginSession::OnLockResult(const std::wstring& operation, int result) {
  Touch();
  // Operation "l" is the answer to a lock; anything else is treated as an answer to an unlock.
  if (operation != L"l") {
    if (result == -1) Journal(L"Unlock Deferred");
    Journal(L"Unlocked");
    TrySwitchLockingState(lockstateUnlockRequested, lockstateInit);
    return;
  }
  // An answer that no longer matches a pending request is dropped, for instance after the user
  // cancelled or closed the file.
  if (!TrySwitchLockingState(lockstateLockRequested, lockstateInit)) return;
  // For a lock, -1 means deferred, 1 to 5 mean failed, and another value such as 0 counts as
  // success. The state is back at lockstateInit in each case.
  if (result == -1) {
    Journal(L"Lock Deferred");
  } else if (result >= 1 && result <= 5) {
    Journal(L"Lock Failed");
    if (CanAutoLock()) SendMessageBox(L"LOCK_FAILED", L"ui.office_plugin.lock_failed");
  } else {
    Journal(L"Lock OK");
  }
}

// Works in three steps: compare the new lock type with the old one, store the record, then act on
// it. The first status only sets the session up and replays the queue; later ones drive the update
// and upload states.
void COfficePluginSession::OnItemStatus(const ItemStatusRecord& record) {
  m_SyncWaitTimer.Reset();
  Touch();
  // The first status has nothing to be compared with, so lock changes are reported only once the
  // session is ready.
  if (m_SyncReady && record.locktype != m_SyncInfo.locktype) {
    const int32_t previous = m_SyncInfo.locktype;
    const std::wstring oldName = LockTypeName(previous);
    const std::wstring newName = LockTypeName(record.locktype);
    Journal(L"Lock Type Changed: " + oldName + L" -to- " + newName);
    // The permission is still the previous status's.
    const bool autoLock = CanAutoLock();
    if (record.locktype == kLockRemote) {
      if (autoLock) SendLockedAlert(record.lockHolder);
    } else if (record.locktype == kLockNone && previous == kLockRemote && !m_ReloadSequence) {
      // During a reload the release of the remote lock is not announced. Otherwise the state
      // returns to lockstateInit, from where a lock can be asked for again.
      if (autoLock) SendMessageBox(L"REMOTE_UNLOCK", L"ui.sync_lock.unlock_message");
      m_LockState = lockstateInit;
    }
  }
  // Stored only here, because the comparison above needs the previous lock type.
  m_SyncInfo = record;
  m_StatusSinceClose = true;
  if (!m_SyncReady) {
    Journal(L"Initializing");
    Journal(L"Sync Status: " + IntToWString(record.stat));
    Journal(L"Lock Type: " + IntToWString(record.locktype));
    Journal(L"Lock Owner: " + _S2W(record.lockHolder));
    // A local lock in the very first status cannot come from this session, whose requests wait
    // until it is ready. The flag keeps SyncUnlockFile, DiscardKnownLock and OnTimer from
    // releasing it.
    if (record.locktype == kLockLocal) m_PreExistingLock = true;
    // The queued messages already see this status, but not yet the session as ready: a lock among
    // them waits for the next tick.
    std::list<std::string> queued;
    // Swapping empties the member before the replay, so the loop walks a list of its own.
    queued.swap(m_MessageQueue);
    for (const std::string& text : queued) ReplayQueuedMessage(text);
    m_SyncReady = true;
    if (m_Restored && m_Editing) OnFileEdited();
    return;
  }
  switch (record.stat) {
    case kStatUpdateWaiting:
      // The dialog's wording depends on whether the document was edited. The state is what lets
      // OnFileUpdateOk accept the user's answer.
      SendFileUpdatedDialog(record.changedBy, m_Editing);
      m_UpdateState = updatestateUpdateRequested;
      break;
    case kStatInSync:
      // OnTimer set this state when it asked for the upload of a closed file. In sync now means
      // that the upload is done, so the session's lock can go.
      if (m_LockState == lockstateWaitingForUpload) {
        if (m_PreExistingLock) {
          Check(TrySwitchLockingState(lockstateWaitingForUpload, lockstateInit),
                "TrySwitchLockingState( expectedState, newState )", __LINE__, kSessionFile);
        } else {
          Journal(L"Post Upload Unlock");
          SyncUnlockFile(std::wstring());
          // SyncUnlockFile leaves the state alone when it refuses. Moving on here keeps the next
          // in-sync status from running the upload branch again.
          if (m_LockState == lockstateWaitingForUpload) m_LockState = lockstateUnlockRequested;
        }
      }
      // The new version is in place; updatestateNormal is what OnTimer waits for before it opens
      // the document again.
      if (m_UpdateState == updatestateWaitingForPlacement)
        Check(TrySwitchUpdateState(updatestateWaitingForPlacement, updatestateNormal),
              "TrySwitchUpdateState( expectedState, newState )", __LINE__, kSessionFile);
      // In sync means that no saved change is still waiting for upload.
      SetFileSaved(false);
      break;
    default: break;
  }
}

// Each tick first deals with the sync status, running a deferred lock or waiting for data, and
// then, only for a closed document, moves the reload or the release one step on. The steps rely on
// the states left by earlier ticks and statuses, so their order matters.
void COfficePluginSession::OnTimer() {
  if (m_MarkedForDelete) return;
  if (m_SyncReady && m_SyncInfo.stat == kStatInSync) {
    if (m_DeferredLockEvent.IsSet()) {
      Journal(L"Executing deferred lock request");
      SyncLockFile(m_Filename, true);
      // Reset whatever the outcome, so a refused lock is not tried on each tick.
      m_DeferredLockEvent.Reset();
    }
  } else if (!m_SyncWaitTimer.IsStarted()) {
    // The first tick without an in-sync status starts the wait; OnItemStatus resets the timer, so
    // each status begins it anew.
    m_SyncWaitTimer.SetTimeout(kSyncWaitSeconds);
    m_SyncWaitTimer.Start();
    Journal(L"----- WAITING FOR SYNC DATA ----------");
  } else if (m_SyncWaitTimer.IsExpired()) {
    // Asks the sync host for the file's status again.
    m_Handler->Host().SubscribeFile(m_Filename, false);
    // Restarted so that the host is asked once per 10 seconds and not on each following tick.
    m_SyncWaitTimer.Start();
  } else {
    Journal(L"----- WAITING FOR SYNC DATA ----------");
  }
  // An open document needs nothing more; the rest finishes a closed one.
  if (!m_FileClosed) return;
  if (m_ReloadSequence) {
    // Reached once the add-in has reported the window closed, so the file is no longer open there
    // when the host is asked to place the new version.
    if (m_UpdateState == updatestateClosingWindow) {
      Check(m_ReloadSequence, "m_ReloadSequence", __LINE__, kSessionFile);
      Journal(L"Request Sync Processing");
      m_Handler->Host().ProcessItem(m_Filename);
      m_UpdateState = updatestateWaitingForPlacement;
    } else if (m_UpdateState == updatestateNormal) {
      // Runs on a tick after the placement was confirmed. The session's work ends with sending the
      // open command.
      SendOpenDocument();
      MarkForDelete();
    }
    return;
  }
  // There is no lock that this session would have to give back, so it can end at once.
  if (m_PreExistingLock || m_SyncInfo.locktype == kLockNone) {
    MarkForDelete();
    return;
  }
  if (!m_StatusSinceClose) {
    // Without a newer status a local lock is kept for more than 5 seconds: closed at 100, the
    // session still waits at 105 and goes on at 106. With a remote lock it waits for a status.
    if (m_SyncInfo.locktype != kLockLocal || TimeTool::Now() - m_ClosedTime <= kCloseGraceSeconds) return;
    if (m_LockState == lockstateUnlockRequested) {
      SyncUnlockFile(std::wstring());
      return;
    }
    Journal(L"Unlocking");
    // The unlock happens inside the argument of Check. The tests above have already ruled out the
    // three cases in which SyncUnlockFile returns false.
    Check(SyncUnlockFile(std::wstring()), "SyncUnlockFile()", __LINE__, kSessionFile);
    MarkForDelete();
    return;
  }
  // The newer status shows someone else's lock, which is not this session's to release.
  if (m_SyncInfo.locktype == kLockRemote) {
    MarkForDelete();
  } else if (m_FileSaved) {
    // Saved changes are uploaded before the lock is given up; OnItemStatus unlocks when it finds
    // this state and the file in sync. Clearing the saved flag keeps the same save from being
    // requested twice.
    Journal(L"Request Sync Processing");
    m_Handler->Host().ProcessItem(m_Filename);
    m_LockState = lockstateWaitingForUpload;
    SetFileSaved(false);
    m_StatusSinceClose = false;
  } else if (m_SyncInfo.locktype == kLockLocal && m_SyncInfo.stat == kStatInSync) {
    Check(!m_ReloadSequence, "!m_ReloadSequence", __LINE__, kSessionFile);
    // Nothing was saved and the file is in sync, so the lock can go without an upload. The session
    // is marked for deletion on a tick after the lock type has become kLockNone.
    SyncUnlockFile(std::wstring());
    m_LockState = lockstateInit;
  }
}

// ---- The outgoing documents

void COfficePluginSession::Send(const PluginMessage& msg, const std::string& type) {
  SendPluginMessage(*m_Handler, m_PipeName, msg, type);
}

// The fields shared by the dialog documents; each sender adds its own texts and buttons. The ids
// name the document and window that the dialog belongs to.
PluginMessage COfficePluginSession::DialogBase() const {
  PluginMessage msg;
  msg["documentId"] = m_DocumentId;
  msg["windowId"] = m_WindowId;
  msg["messageCaption"] = _W2S(SessionProductName(false));
  msg["messageCaptionIcon"] = _W2S(SessionDialogIcon());
  return msg;
}

// Both constructors send this before any other document of the session. A missing log or settings
// object gives an empty field, not an absent one.
void COfficePluginSession::SendConfigure() {
  PluginMessage msg;
  msg["brand"] = _W2S(SessionProductName(true));
  msg["internalErrorMessage"] = SessionUIText(L"ui.office_plugin.defaultError");
  LogFile* log = g_LogFile();
  msg["logFolder"] = log ? _W2S(CSplitPath(log->GetPath()).GetDirectory(true)) : std::string();
  // The icon reference goes out as the brand module gives it, unlike in DialogBase, where the
  // program folder is put in front.
  msg["messageCaptionIcon"] = _W2S(SessionBrandIcon());
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  msg["version"] = settings ? _W2S(settings->GetLocalVersion()) : std::string();
  Send(msg, "MSG_IN_CONFIGURE");
}

// OnFileEdited sets lockstateLockRequested before it calls this, so the session is already waiting
// when the answer comes.
void COfficePluginSession::SendLockDialog() {
  PluginMessage msg = DialogBase();
  msg["alwaysCheckbox"] = SessionUIText(L"ui.office_plugin.alwaysCheckbox");
  msg["cancelButton"] = SessionUIText(L"ui.office_plugin.cancelButton");
  msg["lockButton"] = SessionUIText(L"ui.office_plugin.lockButton");
  msg["messageText"] = SessionUIText(L"ui.office_plugin.lock_prmpt");
  Send(msg, "MSG_IN_DIALOG_LOCK");
}

void COfficePluginSession::SendLockedAlert(const std::string& owner) {
  // Without a known owner the text would have no name to show, so no alert is sent.
  if (owner.empty()) return;
  PluginMessage msg = DialogBase();
  const std::map<std::wstring, std::wstring> values{{L"owner", _S2W(owner)}};
  msg["closeButton"] = SessionUIText(L"ui.office_plugin.continueButton");
  msg["messageText"] = _W2S(FormatUIWString(L"ui.office_plugin.locked_msg", values) + L"\n\n" +
                            FormatUIWString(L"ui.office_plugin.locked_msg2", values));
  Send(msg, "MSG_IN_DIALOG_ALERT_LOCKED");
}

void COfficePluginSession::SendFileUpdatedDialog(const std::string& changedBy, bool editing) {
  PluginMessage msg = DialogBase();
  const std::map<std::wstring, std::wstring> values{{L"name", _S2W(changedBy)}};
  const std::wstring reload = FormatUIWString(L"ui.office_plugin.reload_msg", values);
  // An edited document gets the extra reload warning and its own button texts and message type; an
  // unmodified one gets the plain question.
  if (editing) {
    msg["continueButton"] = SessionUIText(L"ui.office_plugin.continueButton");
    msg["reloadButton"] = SessionUIText(L"ui.office_plugin.reloadButton");
    msg["messageText"] = _W2S(reload + L"\n\n" + FormatUIWString(L"ui.office_plugin.reload_warning", values));
    Send(msg, "MSG_IN_DIALOG_FILEUPDATED");
  } else {
    msg["continueButton"] = SessionUIText(L"ui.office_plugin.continueButtonU");
    msg["reloadButton"] = SessionUIText(L"ui.office_plugin.reloadButtonU");
    msg["messageText"] = _W2S(reload);
    Send(msg, "MSG_IN_DIALOG_FILEUPDATED_UNMODIFIED");
  }
}

void COfficePluginSession::SendMessageBox(const std::wstring& context, const std::wstring& textKey) {
  // Remembered so that OnDialogClosed can tell that a box is pending. A second box replaces the
  // context of the first.
  m_MessageBoxContext = context;
  PluginMessage msg = DialogBase();
  msg["messageText"] = _W2S(GetUIString(textKey, L""));
  Send(msg, "MSG_IN_MESSAGEBOX");
}

// Only sends the command; the session learns of the closing from the add-in's FILE_CLOSED message.
void COfficePluginSession::SendCloseWindow() {
  PluginMessage msg;
  msg["documentId"] = m_DocumentId;
  msg["windowId"] = m_WindowId;
  Send(msg, "MSG_IN_CLOSEWINDOW");
}

void COfficePluginSession::SendOpenDocument() {
  PluginMessage msg;
  // The document is named by its path, without a documentId, since the old window is closed by
  // now.
  msg["documentFullName"] = _W2S(m_Filename);
  msg["windowId"] = m_WindowId;
  Send(msg, "MSG_IN_OPENDOCUMENT");
}

void COfficePluginSession::WriteDebugXml(CXmlWriter& writer) {
  writer.StartElement(std::string("session"), false);
  writer.WriteAttribute(std::string("m_SyncLockType"), static_cast<int64_t>(m_SyncInfo.locktype));
  writer.WriteAttribute(std::string("m_SyncFileStatus"), static_cast<int64_t>(m_SyncInfo.stat));
  writer.WriteAttribute(std::string("m_SyncLockOwner"), m_SyncInfo.lockHolder);
  writer.WriteAttribute(std::string("m_LockState"), std::string(LockStateName(m_LockState)));
  writer.WriteAttribute(std::string("m_UpdateState"), std::string(UpdateStateName(m_UpdateState)));
  writer.WriteAttribute(std::string("m_FileSaved"), static_cast<int64_t>(m_FileSaved));
  writer.WriteAttribute(std::string("m_Editing"), static_cast<int64_t>(m_Editing));
  writer.WriteAttribute(std::string("m_ShowingMessageBox"), static_cast<int64_t>(m_ShowingMessageBox));
  // Both times are cut to 32 bits, so a value above 2147483647 would not be shown as it is.
  writer.WriteAttribute(std::string("created"), static_cast<int64_t>(static_cast<int32_t>(m_Created)));
  writer.WriteAttribute(std::string("updated"), static_cast<int64_t>(static_cast<int32_t>(m_Updated)));
  // Attributes can only be written before this point; the texts follow as child elements.
  writer.CloseStartTag();
  auto element = [&](const char* name, const std::string& value) {
    writer.StartElement(std::string(name), true);
    writer.WriteText(XmlEscape(value));
    writer.EndElement();
  };
  element("m_Filename", _W2S(m_Filename));
  element("m_DocumentId", m_DocumentId);
  element("m_WindowId", m_WindowId);
  element("m_PipeName", _W2S(m_PipeName));
  element("m_Application", m_Application);
  element("m_MessageBoxContext", _W2S(m_MessageBoxContext));
  writer.EndElement();
}
