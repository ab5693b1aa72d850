// COfficePluginHandler: the service role's side of the Office add-in. It keeps one document session per
// open document window (keyed documentId + "|" + windowId), creates sessions for documents of the
// projects folder, hands every add-in message to its session, forwards the sync host's statuses and
// lock results of a file to the sessions of that file, runs the sessions' timer steps and keeps the
// registry of the threads that deliver the agent's messages to the add-in's pipe (a delivery still
// registered after 30 s is aborted).
//
//   COfficePluginHandler office(&subscriptions, &host);   // host: the desktop-integration engine
//   bool subscribe = false; std::wstring path;
//   office.OnAddinMessage(request, subscribe, path);      // on the global request queue
//   if (subscribe) host.SubscribeFile(path, true);
//   office.OnTimer();                                     // every maintenance tick
//
// One lock serialises the add-in messages, the ticks, the statuses, the lock results and the send
// threads' registrations; a session runs under it and may subscribe a file (the subscription table's
// lock comes after this one). The host's lock and unlock requests are made under it, so a host must
// deliver their results later (from another thread or its queue), never from inside the request.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "Core/CSLockable.h"
#include "desktop/DesktopIntegrationSubscriptionHandler.h"
#include "desktop/OfficePluginMessage.h"

class CDesktopIntegrationRequest;
class COfficePluginSession;
class CXmlWriter;

// What the add-in's sessions ask of the sync host, through the desktop-integration engine.
class IOfficePluginHost {
 public:
  // Whether the path lies in the projects folder kept by the sync host.
  virtual bool IsProjectFile(const std::wstring& path) = 0;
  // Silent lock and unlock requests; their results come back through OnLockResult.
  virtual void LockFile(const std::wstring& path) = 0;
  virtual void UnlockFile(const std::wstring& path) = 0;
  // Asks the sync engine to process the file (upload it, or place a waiting version).
  virtual void ProcessItem(const std::wstring& path) = 0;
  // With subscribe set enters the path for the add-in handler in the subscription table; in either
  // case asks the sync host for the file's status.
  virtual void SubscribeFile(const std::wstring& path, bool subscribe) = 0;

 protected:
  ~IOfficePluginHost() = default;
};

class COfficePluginHandler : public IDesktopIntegrationSubscriptionHandler {
 public:
  // subscriptions and host are borrowed and outlive the handler.
  COfficePluginHandler(CDesktopIntegrationSubscriptionHandler* subscriptions, IOfficePluginHost* host);
  // Aborts the deliveries still running and waits (5 s at most) until their threads let go of it.
  ~COfficePluginHandler();
  COfficePluginHandler(const COfficePluginHandler&) = delete;
  COfficePluginHandler& operator=(const COfficePluginHandler&) = delete;

  // One add-in message (the request of a "*" message): a restore of an application's state, or an
  // event for its session, made first for a document of the projects folder. subscribe and path come
  // back set when a session was made and its file must be subscribed.
  void OnAddinMessage(const CDesktopIntegrationRequest& request, bool& subscribe, std::wstring& path);
  // Every maintenance tick: the sessions' timer steps, finished sessions removed, overdue deliveries
  // aborted.
  void OnTimer();
  // IDesktopIntegrationSubscriptionHandler: to every session of the path (exact comparison). The sync
  // host hands a lock result of a file over as OnLockResult (path, "l" or "u", result): -1 deferred,
  // 0 done, 1 to 5 failed.
  void OnItemStatus(const std::wstring& path, const ItemStatusRecord& record) override;
  void OnLockResult(const std::wstring& path, const std::wstring& operation, int result) override;

  // The send threads: registration (by the thread, when it runs) and its end.
  void AddSendThread(COfficePluginSendThread* thread);
  void RemoveSendThread(COfficePluginSendThread* thread);
  // The count of send threads made and not yet ended (SendToPlugin and the threads keep it).
  void SendThreadMade() { ++m_liveThreads; }
  void SendThreadEnded() { --m_liveThreads; }
  long LiveSendThreads() const { return m_liveThreads.load(); }
  size_t RegisteredSendThreads();

  // The state dump: element "COfficePluginHandler" with every session's.
  void WriteDebugXml(CXmlWriter& writer);

  // Called by a session under the lock its caller holds.
  // A document saved under a new name: the old name's subscription ends; a new name in the projects
  // folder is processed and subscribed (true).
  bool OnDocumentRenamed(const std::wstring& oldPath, const std::wstring& newPath);
  IOfficePluginHost& Host() { return *m_host; }

  // For tests: the session of the key, or null (under the lock; the pointer is valid until the next
  // call into the handler), and the number of sessions.
  COfficePluginSession* FindSessionForTests(const std::string& documentId, const std::string& windowId);
  size_t SessionCount();

  static std::string MakeSessionKey(const std::string& documentId, const std::string& windowId);

 private:
  COfficePluginSession* FindSession(const std::string& documentId, const std::string& windowId);
  COfficePluginSession* CreateSession(const PluginMessage& msg);
  void RestoreSession(const std::string& application, const std::wstring& fullName, const std::string& documentId,
                      bool edited, const std::string& windowId, const std::wstring& pipeName);
  void RestoreState(const std::string& text);
  void Enter(const std::string& key, std::unique_ptr<COfficePluginSession> session);

  CSLockable m_lock;
  struct SendThreadRecord {
    int64_t registered;
    COfficePluginSendThread* thread;
  };
  std::list<SendThreadRecord> m_sendThreads;                             // under m_lock
  std::map<std::string, std::unique_ptr<COfficePluginSession>> m_sessions;  // under m_lock
  CDesktopIntegrationSubscriptionHandler* const m_subscriptions;
  IOfficePluginHost* const m_host;
  std::atomic<long> m_liveThreads{0};
};
