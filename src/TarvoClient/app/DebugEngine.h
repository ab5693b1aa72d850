// The service state document and the engines that serve it. CDebugEngine, the last sub-engine of the
// service engine, writes one XML document describing the service role: the sections its components
// contribute through IServerDebugSupport (Core/engine/ServerDebugSupport.h), every status value of the
// service scoreboard, and the settings, backup configuration and network configuration, each without
// its credentials. The user interface asks for it with the notification "remoteDebugRequest" (answered
// by "remoteDebugResponse" naming the file); the server's request for "$service" comes through the
// hub's WriteServiceReport.
//
//   <DebugOutput>
//     <DebugRequest reqName="CBandwidthController">...</DebugRequest>   one per handler, by name
//     <scoreboard>...</scoreboard><backupConfig/><configuration>...</configuration><networkConfig/>
//     <messageLog>...</messageLog>                                     developer debug mode only
//   </DebugOutput>
//
// A component registers its handler when it starts and removes it when it stops; the engine does not
// own the handlers. The lock serialises the handler map with the writing of a document, so a handler
// removed is never called afterwards; a handler's WriteDebugXml runs under the lock and must not
// register or remove handlers. The documents are temporary files that the engine never deletes.
#pragma once

#include <map>
#include <string>

#include "Core/CSLockable.h"
#include "Core/engine/EngineForServices.h"
#include "Core/engine/ServerDebugSupport.h"
#include "app/PendingRequests.h"
#include "scoreboard/Scoreboard.h"

class CXmlWriter;
class CScoreboardParameterList;

class CDebugEngine : public CTarvoEngineForServices,
                     public IScoreboardNotificationHandler,
                     public IServerDebugHandlers {
 public:
  // owner: the service engine (borrowed).
  explicit CDebugEngine(CServiceEngineBase* owner);
  ~CDebugEngine() override;

  // Subscribes to the service scoreboard.
  void Start() override;
  // Unsubscribes, then waits for the documents asked for to be written and answered.
  void OnShutdown() override;

  // A later handler under the same name replaces the earlier one.
  void AddDebugHandler(const std::wstring& name, IServerDebugSupport* handler) override;
  // Removes every entry of the handler, whatever its name; waits while a document is being written.
  void RemoveDebugHandler(IServerDebugSupport* handler) override;

  // Writes the document into a new temporary file "...$service.xml" and sets path to it. A file that
  // cannot be opened loses the document (the stream reports its write errors); the path is set anyway.
  void DebugOutput(std::wstring& path);
  // Writes the document and posts "remoteDebugResponse" with "name" and "file" on the service
  // scoreboard. The parameters do not change the document.
  void HandleDebugRequest(const CScoreboardParameterList& parameters);

  // IScoreboardNotificationHandler: "remoteDebugRequest" becomes a DebugRequest on the global queue.
  void OnScoreChanged(const CScoreboardScore&) override {}
  void OnScoreboardNotification(const CScoreboardNotification& notification) override;

  CPendingRequests& Pending() { return m_pending; }

 private:
  void WriteDocument(CXmlWriter& writer);

  CSLockable m_lock;
  std::map<std::wstring, IServerDebugSupport*> m_handlers;  // under m_lock; not owned
  CPendingRequests m_pending;
  CTarvoScoreboard* m_pSubscribed = nullptr;  // the scoreboard Start subscribed to; main thread only
};

// The client engine's counterpart: it holds nothing and does nothing.
class CDebugClient : public CTarvoEngineForClients {
 public:
  explicit CDebugClient(CServiceEngineBase* owner) : CTarvoEngineForClients(owner, L"CDebugClient") {}
  void Start() override {}
  void OnShutdown() override {}
};
