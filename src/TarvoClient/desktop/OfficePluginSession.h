// COfficePluginSession: one Office document window the add-in reported, for a document of the projects
// folder. It locks the file on the server while the user edits it (after asking, or at once with
// "auto_lock_always"), releases the lock after the window closed (for a saved file once the upload is
// through), and, when a newer server version waits, asks the user to reload, has the add-in close the
// window, the sync host place the version and the add-in open the document again.
//
// Messages that arrive before the sync host's first status of the file are queued and replayed when it
// comes; a lock asked for before the file is ready and in sync waits for the next timer tick that finds
// it so. A lock this user held before the session's first status is never released by the session.
// Everything runs under the handler's lock (COfficePluginHandler); the session has none of its own.
// Times are the seconds of TimeTool::Now (the test clock while one is set).
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "Core/RFThread.h"
#include "Core/TimeTool.h"
#include "desktop/OfficePluginMessage.h"
#include "synchost/ItemStatusRecord.h"

class COfficePluginHandler;
class CXmlWriter;

class COfficePluginSession {
 public:
  enum LockingState {
    lockstateInit = 0,
    lockstateLockRequested = 1,
    lockstateWaitingForUpload = 2,
    lockstateUnlockRequested = 3,
  };
  enum UpdateState {
    updatestateNormal = 0,
    updatestateUpdateRequested = 1,
    updatestateClosingWindow = 2,
    updatestateWaitingForPlacement = 3,
    updatestateReopenWindow = 4,
  };

  // From the add-in's first message about the window: names from the message, the configuration sent.
  COfficePluginSession(COfficePluginHandler& handler, const PluginMessage& msg);
  // From the add-in's restore state.
  COfficePluginSession(COfficePluginHandler& handler, const std::string& application, const std::wstring& fullName,
                       const std::string& documentId, bool editing, const std::string& windowId,
                       const std::wstring& pipeName);
  COfficePluginSession(const COfficePluginSession&) = delete;
  COfficePluginSession& operator=(const COfficePluginSession&) = delete;

  // An add-in message (rawText: the XML after "*"): dispatched when ready, else queued.
  void OnMessage(const std::string& rawText, const PluginMessage& msg);
  void OnTimer();
  bool IsMarkedForDelete() const { return m_MarkedForDelete; }
  void OnItemStatus(const ItemStatusRecord& record);
  // operation "l" a lock, anything else an unlock.
  void OnLockResult(const std::wstring& operation, int result);
  // Exact, case-sensitive comparison with the session's file.
  bool MatchesPath(const std::wstring& path) const { return path == m_Filename; }
  void WriteDebugXml(CXmlWriter& writer);

  const std::string& Application() const { return m_Application; }
  // For tests and the dump.
  const std::wstring& Filename() const { return m_Filename; }
  const std::wstring& PipeName() const { return m_PipeName; }
  LockingState GetLockState() const { return m_LockState; }
  UpdateState GetUpdateState() const { return m_UpdateState; }
  bool IsEditing() const { return m_Editing; }
  bool IsRestored() const { return m_Restored; }
  bool IsSyncReady() const { return m_SyncReady; }
  size_t QueuedMessages() const { return m_MessageQueue.size(); }

  static const char* LockStateName(int state);
  static const char* UpdateStateName(int state);

 private:
  void Reset();
  void UpdateFromMessage(const PluginMessage& msg);
  void Dispatch(const PluginMessage& msg);
  void ReplayQueuedMessage(const std::string& text);
  void OnFileOpened();
  void OnFileClosed();
  void OnFileEdited();
  void OnFileSaved();
  void OnFileSavedAs(const PluginMessage& msg);
  void OnFileLockRequested();
  void OnFileLockCanceled();
  void OnFileLockAlways();
  void OnFileUpdateOk();
  void OnDialogClosed(const PluginMessage& msg);
  bool SyncLockFile(const std::wstring& name, bool reservedFlag);
  bool SyncUnlockFile(const std::wstring& name);
  void DiscardKnownLock();
  bool CanAutoLock() const;
  void MarkForDelete();
  void SetFileSaved(bool value);
  bool TrySwitchLockingState(LockingState expectedState, LockingState newState);
  bool TrySwitchUpdateState(UpdateState expectedState, UpdateState newState);
  void Touch();
  void Journal(const std::wstring& text);
  void JournalNames();
  static std::wstring LockTypeName(int32_t locktype);

  // The outgoing documents.
  void Send(const PluginMessage& msg, const std::string& type);
  void SendConfigure();
  void SendLockDialog();
  void SendLockedAlert(const std::string& owner);
  void SendFileUpdatedDialog(const std::string& changedBy, bool editing);
  void SendMessageBox(const std::wstring& context, const std::wstring& textKey);
  void SendCloseWindow();
  void SendOpenDocument();
  PluginMessage DialogBase() const;

  COfficePluginHandler* m_Handler;
  std::list<std::string> m_MessageQueue;
  ItemStatusRecord m_SyncInfo;
  std::string m_DocumentId;
  std::string m_WindowId;
  std::wstring m_PipeName;
  std::string m_Application;
  std::wstring m_Filename;
  std::wstring m_MessageBoxContext;
  LockingState m_LockState = lockstateInit;
  UpdateState m_UpdateState = updatestateNormal;
  bool m_Editing = false;
  bool m_PreExistingLock = false;
  bool m_SyncReady = false;
  bool m_MarkedForDelete = false;
  bool m_ShowingMessageBox = false;
  bool m_FileSaved = false;
  bool m_Restored = false;
  bool m_ReloadSequence = false;
  bool m_FileClosed = false;
  bool m_StatusSinceClose = false;
  int64_t m_Created = 0;
  int64_t m_Updated = 0;
  int64_t m_ClosedTime = 0;
  EventObject m_DeferredLockEvent{true};
  TimeTool m_SyncWaitTimer;
};
