// Project lists: the agent's copy of the user's sync projects as the sync engine last answered. A list
// asks (all, subscribed or not subscribed projects); the answer arrives through an
// IProjectFetchNotification, either straight into the list (the caller may wait for it, 10 s at most)
// or as the window message 1690 to a dialog, whose handler passes it on with OnProjectListMessage.
//
//   CServiceSyncProjectList list;
//   if (list.RequestSubscribedProjects(true, L"UpdateSubscriptions")) {
//     SyncProjectRecord record;
//     if (list.FindProject(L"pr-1", record)) ...
//   }
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "Core/CSMultiLockable.h"
#include "Core/RFThread.h"
#include "win_message.h"
#include "win_types.h"

struct SyncProjectRecord {
  std::wstring id;     // "prid"
  std::wstring name;   // "name"
  std::wstring owner;  // "ownr"
  std::wstring path;   // the project folder's local path, else empty
  int64_t totalSize = 0;     // "tsiz"
  int64_t totalFiles = 0;    // "tfil"
  int64_t totalFolders = 0;  // "tfld"
  bool readOnly = false;     // "ro"
  bool subscribed = false;   // "sub"
  bool known = false;        // "know"
  bool outOfQuota = false;   // "qerr"
};

using SyncProjectRecords = std::list<SyncProjectRecord>;

class CSyncProjectList;

// One answer to one request. Whoever answers calls NotifyAndDelete exactly once.
class IProjectFetchNotification {
 public:
  virtual void Notify(bool result, const SyncProjectRecords& records) = 0;
  virtual ~IProjectFetchNotification() = default;
  virtual bool IsForList(const CSyncProjectList* /*list*/) const { return false; }
  void NotifyAndDelete(bool result, const SyncProjectRecords& records) {
    Notify(result, records);
    delete this;
  }
};

// Answers into the list that asked.
class CDirectNotification : public IProjectFetchNotification {
 public:
  explicit CDirectNotification(CSyncProjectList* list) : m_pList(list) {}
  void Notify(bool result, const SyncProjectRecords& records) override;
  bool IsForList(const CSyncProjectList* list) const override { return list == m_pList; }

 private:
  CSyncProjectList* m_pList;
};

// Answers with the window message 1690: wParam 1 for a good result, else 0; lParam a SyncProjectRecords
// on the heap that the window's handler owns from then on.
class CWindowsNotification : public IProjectFetchNotification {
 public:
  static constexpr UINT kMessage = 1690;  // WM_USER + 666
  explicit CWindowsNotification(HWND window) : m_hWnd(window) {}
  void Notify(bool result, const SyncProjectRecords& records) override;

 private:
  HWND m_hWnd;
};

class CSyncProjectList : public CSMultiLockable {
 public:
  CSyncProjectList();
  virtual ~CSyncProjectList();
  CSyncProjectList(const CSyncProjectList&) = delete;
  CSyncProjectList& operator=(const CSyncProjectList&) = delete;

  virtual bool RequestAllProjects(bool wait, const std::wstring& reason) = 0;
  virtual bool RequestSubscribedProjects(bool wait, const std::wstring& reason) = 0;
  virtual bool RequestNotSubscribedProjects(bool wait, const std::wstring& reason) = 0;
  // An answer: replaces the records and the result, tells OnProjectListChanged, sets the arrived event.
  virtual void OnProjectListReceived(bool result, const SyncProjectRecords& records);
  virtual void OnProjectListChanged(bool /*result*/) {}

  // The handler of message 1690: takes over the list in lParam.
  void OnProjectListMessage(WPARAM wParam, LPARAM lParam);
  // The next request without waiting is answered by message 1690 to the window.
  void SetNotifyWindow(HWND window);
  IProjectFetchNotification* GetNotification(bool wait);
  // Waits up to 10 x 1 s for an answer; after the last time-out the notification (when given) is
  // withdrawn at the host. True when an answer came.
  bool WaitForList(IProjectFetchNotification* notification);

  size_t GetCount();
  bool GetProject(size_t index, SyncProjectRecord& out);
  bool FindProject(const std::wstring& id, SyncProjectRecord& out);
  bool FindProjectByName(const std::wstring& name, SyncProjectRecord& out);
  bool HasQuotaError();
  int64_t GetTotalSize();
  int64_t GetTotalFiles();
  int64_t GetTotalFolders();
  int64_t GetSizeOf(const std::set<std::wstring>& ids);
  int64_t GetSizeDelta(const std::set<std::wstring>& added, const std::set<std::wstring>& removed);
  void GetIdToNameMap(std::map<std::wstring, std::wstring>& out, const std::wstring& name);
  // The id and name of each listed project among the ids (an id the list lacks is left out).
  std::map<std::wstring, std::wstring> GetNamesOf(const std::set<std::wstring>& ids);
  void CopyProjects(SyncProjectRecords& out);
  void SetSubscribed(const std::wstring& id);
  void SetUnsubscribed(const std::wstring& id);
  void MarkSubscriptions(const std::map<std::wstring, std::wstring>& subscribe, const std::set<std::wstring>& unsubscribe);
  bool GetResult();

  // For tests: the length of one of the ten waits of WaitForList; returns the previous value.
  static DWORD SetWaitStepForTests(DWORD milliseconds);

 private:
  IProjectFetchNotification* m_pNotification = nullptr;
  EventObject m_ListArrived{false};
  bool m_Result = false;
  SyncProjectRecords m_Projects;
};

// The service process's list: it asks the sync-engine host.
class CServiceSyncProjectList : public CSyncProjectList {
 public:
  ~CServiceSyncProjectList() override;
  bool RequestAllProjects(bool wait, const std::wstring& reason) override;
  bool RequestSubscribedProjects(bool wait, const std::wstring& reason) override;
  bool RequestNotSubscribedProjects(bool wait, const std::wstring& reason) override;
};

// What answers the interactive process's project lists: the project-sync client, from the last report
// the service sent. Each request is answered (NotifyAndDelete) before it returns.
class IClientProjectSource {
 public:
  virtual void RequestAllProjects(IProjectFetchNotification* notification) = 0;
  virtual void RequestSubscribedProjects(IProjectFetchNotification* notification) = 0;
  virtual void RequestNotSubscribedProjects(IProjectFetchNotification* notification) = 0;

 protected:
  ~IClientProjectSource() = default;
};

// Registers the process's source (borrowed; null: none) and returns the previous one.
IClientProjectSource* SetClientProjectSource(IClientProjectSource* source);

// The interactive process's list: it asks the project-sync client, which answers at once. Without a
// client the answer is false with no projects.
class CClientSyncProjectList : public CSyncProjectList {
 public:
  bool RequestAllProjects(bool wait, const std::wstring& reason) override;
  bool RequestSubscribedProjects(bool wait, const std::wstring& reason) override;
  bool RequestNotSubscribedProjects(bool wait, const std::wstring& reason) override;

 private:
  bool Ask(bool wait, void (IClientProjectSource::*request)(IProjectFetchNotification*));
};
