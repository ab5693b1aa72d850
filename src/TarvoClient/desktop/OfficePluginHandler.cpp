/*
 * Routes add-in events, sync statuses and lock results to document sessions, and watches the
 * threads that deliver messages back to the add-in. An event finds its session by document and
 * window id, while statuses and lock results carry only a path and are matched against every
 * session. The session map and the thread list share m_lock; the private helpers do not take it
 * and rely on their caller holding it. A session marked for deletion stays in the map until a
 * timer step removes it.
 */
#include "desktop/OfficePluginHandler.h"

#include <exception>
#include <vector>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "config/PathTools.h"
#include "desktop/DesktopIntegrationRequest.h"
#include "desktop/OfficePluginSession.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace {

const char kHandlerFile[] = "OfficePluginHandler";
// A delivery registered longer than this is aborted.
constexpr int64_t kSendThreadLimitSeconds = 30;
// How long the handler's end waits for the deliveries it aborted.
constexpr DWORD kThreadEndWaitMs = 5000;

}  // namespace

COfficePluginHandler::COfficePluginHandler(CDesktopIntegrationSubscriptionHandler* subscriptions,
                                           IOfficePluginHost* host)
    : m_subscriptions(subscriptions), m_host(host) {}

// Stops the deliveries before the sessions are destroyed. The wait depends on m_liveThreads rather
// than on the list, because a thread that has been made but does not run yet is counted without
// being registered.
COfficePluginHandler::~COfficePluginHandler() {
  {
    CSLockGuard guard(m_lock);
    for (SendThreadRecord& record : m_sendThreads) record.thread->RequestStop();
    m_sendThreads.clear();
  }
  // A thread registers itself when it runs: one that starts now finds its stop asked by the pool or
  // ends its attempts; the count tells when none touches the handler any more.
  const DWORD begin = GetTickCount();
  // The unsigned subtraction gives the right elapsed time even when GetTickCount wraps around to 0
  // during the wait.
  while (m_liveThreads.load() > 0 && GetTickCount() - begin < kThreadEndWaitMs) {
    {
      // The lock is taken anew in each round and released before the Sleep: ending threads need it
      // in RemoveSendThread, and late ones in AddSendThread. Holding it throughout would keep them
      // from finishing.
      CSLockGuard guard(m_lock);
      for (SendThreadRecord& record : m_sendThreads) record.thread->RequestStop();
      m_sendThreads.clear();
    }
    Sleep(10);
  }
  m_sessions.clear();
}

std::string COfficePluginHandler::MakeSessionKey(const std::string& documentId, const std::string& windowId) {
  // Document "7" in window "2" gives "7|2", so the same document in two windows has two sessions.
  return documentId + "|" + windowId;
}

COfficePluginSession* COfficePluginHandler::FindSession(const std::string& documentId, const std::string& windowId) {
  auto it = m_sessions.find(MakeSessionKey(documentId, windowId));
  return it == m_sessions.end() ? nullptr : it->second.get();
}

void COfficePluginHandler::Enter(const std::string& key, std::unique_ptr<COfficePluginSession> session) {
  // A session already under the key is destroyed by this assignment, and pointers to it become
  // invalid. That is why both callers check first that the key is free.
  m_sessions[key] = std::move(session);
}

COfficePluginSession* COfficePluginHandler::CreateSession(const PluginMessage& msg) {
  std::string documentId, windowId;
  std::wstring fullName;
  GetPluginMessageIds(msg, documentId, windowId, fullName);
  Check(FindSession(documentId, windowId) == nullptr, "Locked_FindSession(documentId,windowId) == NULL", __LINE__,
        kHandlerFile);
  auto session = std::make_unique<COfficePluginSession>(*this, msg);
  // Taken before the move, which hands over ownership but leaves the object where it is, so the
  // pointer stays valid while the map keeps the session.
  COfficePluginSession* made = session.get();
  Enter(MakeSessionKey(documentId, windowId), std::move(session));
  return made;
}

void COfficePluginHandler::RestoreSession(const std::string& application, const std::wstring& fullName,
                                          const std::string& documentId, bool edited, const std::string& windowId,
                                          const std::wstring& pipeName) {
  Check(FindSession(documentId, windowId) == nullptr, "Locked_FindSession(documentId,windowId) == NULL", __LINE__,
        kHandlerFile);
  Enter(MakeSessionKey(documentId, windowId),
        std::make_unique<COfficePluginSession>(*this, application, fullName, documentId, edited, windowId, pipeName));
}

// subscribe is only ever set to true here, so the caller must pass it in as false. path is filled
// for every event, even when no session exists; a state restore leaves both untouched.
void COfficePluginHandler::OnAddinMessage(const CDesktopIntegrationRequest& request, bool& subscribe,
                                          std::wstring& path) {
  CSLockGuard guard(m_lock);
  // A copy, because the request is const and a save into the projects folder changes fields below.
  PluginMessage msg(request.Properties().Values().begin(), request.Properties().Values().end());
  const std::string type = GetMessageField(msg, "type", "");
  if (type == "STATE_RESTORE") {
    RestoreState(request.GetRawText());
    return;
  }
  // Read without the empty-id line, which the creation of a session writes.
  const std::string documentId = GetMessageField(msg, "documentId", "");
  const std::string windowId = GetMessageField(msg, "windowId", "");
  const std::wstring fullName = GetMessageFieldW(msg, "documentFullName", L"");
  path = fullName;
  COfficePluginSession* session = FindSession(documentId, windowId);
  bool rewritten = false;
  if (!session) {
    if (m_host->IsProjectFile(fullName)) {
      // A close for an unknown document has nothing left to follow, so it makes no session.
      if (type != "FILE_CLOSED") {
        session = CreateSession(msg);
        subscribe = true;
      }
    } else if (type == "FILE_SAVED_AS") {
      const std::wstring newName = GetMessageFieldW(msg, "documentFullNameNew", L"");
      const std::wstring oldName = GetMessageFieldW(msg, "documentFullNameOld", L"");
      // A document saved into the projects folder starts its session as if just opened there.
      if (m_host->IsProjectFile(newName) && !m_host->IsProjectFile(oldName)) {
        // The fields must be changed before CreateSession, which builds the session from msg. The
        // ids stay the same, so later messages with these ids find the session under the same key.
        SetMessageFieldW(msg, "documentFullName", newName);
        SetMessageField(msg, "type", "FILE_OPENED");
        path = newName;
        rewritten = true;
        session = CreateSession(msg);
        subscribe = true;
      }
    }
  }
  if (LogLevelEnabled(3))
    LogClient("DI ").Info(_S2W(type) + L" " + _S2W(documentId) + L":" + _S2W(windowId) + L" " + fullName);
  // A session made from a rewritten message queues it as rewritten, so that its replay is the same.
  if (session) session->OnMessage(rewritten ? WritePluginMessage(msg, "FILE_OPENED") : request.GetRawText(), msg);
}

// Replaces the sessions of one application by those listed in its state document. Runs under the
// lock taken by OnAddinMessage.
void COfficePluginHandler::RestoreState(const std::string& text) {
  // The add-in's state is kept as it came, for a look at it later.
  try {
    CSecureUtf8Stream out(MakeTempFileName(L"restore_state", L"xml"));
    out << text;
    out.Close();
  } catch (const std::exception& e) {
    // A failed copy is only logged; the restore itself works from the text in memory and goes on.
    LogClient("OPS").Error(L"Office add-in restore state not saved: " + _S2W(e.what()));
  }
  XMLElement root;
  // Returns before any session is erased, so unreadable text leaves the present sessions as they
  // are.
  if (!XMLServices::LoadFromString(_S2W(text), root) || root.IsEmpty()) return;
  const std::string application = _W2S(root.GetAttribute(L"application"));
  // Only sessions of the sending application go; those of other applications stay. This must
  // precede the loop below, whose new sessions carry the same application name and would be erased
  // too.
  for (auto it = m_sessions.begin(); it != m_sessions.end();)
    it = it->second->Application() == application ? m_sessions.erase(it) : std::next(it);
  // Read once from the root: all restored documents of the application share this pipe.
  const std::wstring pipeName = root.GetChildText(L"pipeName");
  for (XMLElement it = root.ChildrenBegin(), end = root.ChildrenEnd(); it != end; it.Next()) {
    if (it.IsEmpty() || it.NodeName() != L"document") continue;
    // Any other status text, or none, restores the document as not edited.
    const bool edited = it.GetChildText(L"documentStatus") == L"STATUS_EDITED";
    const std::wstring fullName = it.GetChildText(L"documentFullName");
    if (!m_host->IsProjectFile(fullName)) continue;
    RestoreSession(application, fullName, _W2S(it.GetChildText(L"documentId")), edited,
                   _W2S(it.GetChildText(L"windowId")), pipeName);
  }
}

void COfficePluginHandler::OnTimer() {
  CSLockGuard guard(m_lock);
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    it->second->OnTimer();
    if (!it->second->IsMarkedForDelete()) {
      ++it;
      continue;
    }
    // The journal entry uses the key, so it must be written before the erase destroys it.
    if (CTarvoScoreboard* board = g_ServiceScoreboard())
      board->PostJournalItem(L"Plugin", L"Removing plugin session for: " + _S2W(it->first));
    it = m_sessions.erase(it);
  }
  const int64_t now = TimeTool::Now();
  for (auto it = m_sendThreads.begin(); it != m_sendThreads.end();) {
    // The comparison is strict: a delivery registered at 100 is kept at 130 and aborted at 131.
    if (now - it->registered > kSendThreadLimitSeconds) {
      it->thread->Abort(now);
      // Dropped at once so that the next tick does not abort it again. The thread still counts in
      // m_liveThreads until it reports its end.
      it = m_sendThreads.erase(it);
    } else {
      ++it;
    }
  }
}

void COfficePluginHandler::OnItemStatus(const std::wstring& path, const ItemStatusRecord& record) {
  CSLockGuard guard(m_lock);
  // The receivers are settled before the first call, so nothing a session does in its call alters
  // the choice or disturbs the walk over the map. The pointers are borrowed: no session may be
  // erased until the second loop ends.
  std::vector<COfficePluginSession*> matching;
  for (auto& [key, session] : m_sessions)
    if (session->MatchesPath(path)) matching.push_back(session.get());
  for (COfficePluginSession* session : matching) session->OnItemStatus(record);
}

void COfficePluginHandler::OnLockResult(const std::wstring& path, const std::wstring& operation, int result) {
  CSLockGuard guard(m_lock);
  // Collected first for the same reason as in OnItemStatus; several windows showing the same file
  // each get the result.
  std::vector<COfficePluginSession*> matching;
  for (auto& [key, session] : m_sessions)
    if (session->MatchesPath(path)) matching.push_back(session.get());
  for (COfficePluginSession* session : matching) session->OnLockResult(operation, result);
}

bool COfficePluginHandler::OnDocumentRenamed(const std::wstring& oldPath, const std::wstring& newPath) {
  // Happens wherever the new name lies, since the document no longer stands for the old file. The
  // removal is only queued, so old-path deliveries may still arrive for a while.
  if (m_subscriptions) m_subscriptions->PostRemoveSubscription(oldPath);
  if (!m_host->IsProjectFile(newPath)) return false;
  m_host->ProcessItem(newPath);
  m_host->SubscribeFile(newPath, true);
  return true;
}

void COfficePluginHandler::AddSendThread(COfficePluginSendThread* thread) {
  CSLockGuard guard(m_lock);
  // The time limit that OnTimer applies counts from this moment, not from the creation of the
  // thread.
  m_sendThreads.push_back({TimeTool::Now(), thread});
}

void COfficePluginHandler::RemoveSendThread(COfficePluginSendThread* thread) {
  CSLockGuard guard(m_lock);
  // Finds nothing when OnTimer or the destructor has already dropped the record, which does no
  // harm. The list holds plain pointers, so a registered thread must be removed before it is
  // destroyed.
  m_sendThreads.remove_if([thread](const SendThreadRecord& record) { return record.thread == thread; });
}

size_t COfficePluginHandler::RegisteredSendThreads() {
  CSLockGuard guard(m_lock);
  return m_sendThreads.size();
}

COfficePluginSession* COfficePluginHandler::FindSessionForTests(const std::string& documentId,
                                                                const std::string& windowId) {
  CSLockGuard guard(m_lock);
  return FindSession(documentId, windowId);
}

size_t COfficePluginHandler::SessionCount() {
  CSLockGuard guard(m_lock);
  return m_sessions.size();
}

void COfficePluginHandler::WriteDebugXml(CXmlWriter& writer) {
  CSLockGuard guard(m_lock);
  writer.StartElement(std::string("COfficePluginHandler"), true);
  // Sessions appear in the order of their key text, as the map sorts them.
  for (auto& [key, session] : m_sessions) session->WriteDebugXml(writer);
  writer.EndElement();
}
