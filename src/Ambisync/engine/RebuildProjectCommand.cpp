/*
 * Asks the server for one project's database status and passes the listing in the reply to
 * CSyncDbRecovery. Process either lets a running wait continue or sends the request through
 * Execute; the reply then arrives in OnCommitResponse or OnErrorResponse. All these paths finish
 * through End, which keeps the engine's recovery count balanced. The constructor does not raise
 * that count, so whoever adds the command must do so.
 */
#include "engine/RebuildProjectCommand.h"

#include "base/SyncLog.h"
#include "command/CommandContext.h"
#include "command/RequestCodec.h"
#include "engine/UpdateEngine.h"
#include "store/SyncDbRecovery.h"
#include "store/SyncStore.h"
#include "windows/XmlDocument.h"

namespace tarvo::sync {

namespace {

// The "project" element of the listing: the root itself or the first one below it, depth first.
CXmlElement FindProject(const CXmlElement& element) {
  // An empty element is returned as it is and tests false, so callers need only one check for "not
  // found".
  if (!element || element.GetTagName() == "project") return element;
  for (CXmlElement child = element.GetFirstChildElement(); child; child.MoveToNextElement()) {
    CXmlElement found = FindProject(child);
    if (found) return found;
  }
  return CXmlElement();
}

}  // namespace

const char CRebuildProjectCommand::kName[] = "RebuildProjectCommand";

CRebuildProjectCommand::CRebuildProjectCommand(CUpdateEngine& engine, const std::string& projectId,
                                               const std::string& projectPath, bool fullRebuild,
                                               const std::string& reason)
    : CAgentCommand(0),
      m_Engine(engine),
      m_ProjectId(projectId),
      m_FullRebuild(fullRebuild),
      m_ProjectPath(projectPath),
      m_Reason(reason) {}

void CRebuildProjectCommand::End() {
  Finish();
  // An answer handler can throw after it has ended the command, so a further End must not lower
  // the count a second time.
  if (m_Ended) return;
  m_Ended = true;
  m_Engine.DecreaseProjectRecoveryCount();
}

bool CRebuildProjectCommand::IsResetPending() {
  CSyncStore* store = m_Engine.Store();
  // An empty store is the sign that a sync reset is due; rows recovered for a single project are
  // not wanted then.
  if (store == nullptr || !store->IsEmpty()) return false;
  LogCritical("Ingore sync db status response, need sync reset");
  return true;
}

void CRebuildProjectCommand::Process(CCommandContext& context) {
  try {
    if (ProcessWaiting(context)) {
      // A request that timed out ended the command: the rebuild is over for the count too.
      if (IsFinished()) End();
      return;
    }
    Execute(context);
  } catch (...) {
    // The exception stops here: it is logged and the command ends, and the caller of Process does
    // not see it.
    LogError("Request db status for " + m_ProjectId + " [" + m_ProjectPath + "] failed: exception");
    End();
  }
}

void CRebuildProjectCommand::Execute(CCommandContext& context) {
  ParameterMap parameters{{"projectid", m_ProjectId}};
  // The reason is optional and is left out of the request when empty.
  if (!m_Reason.empty()) parameters["reason"] = m_Reason;
  SendRequest(context, kRequestType, "cl_sync_req_database_status", parameters);
}

void CRebuildProjectCommand::OnCommitResponse(CCommandContext&, const std::string& response) {
  m_MessageId = 0;
  m_WaitUntil = 0;
  // Ended before the recovery starts, so the count is lowered even if the recovery throws or the
  // answer is ignored.
  End();
  if (IsResetPending()) return;
  CSyncDbRecovery recovery(m_Engine, m_ProjectPath, m_ProjectId, m_FullRebuild);
  try {
    recovery.RecoverProject(FindProject(CXmlDocument::Load(response).DocumentElement()));
  } catch (const CSyncDbRecoveryError& error) {
    LogError("Error occurred rebuilding project " + m_ProjectId + " [" + m_ProjectPath + "]: " + error.message);
    // Logged here because the project's id and path are at hand, then passed on for the caller to
    // handle.
    throw;
  }
}

void CRebuildProjectCommand::OnErrorResponse(CCommandContext&, const std::string& response) {
  LogError("Request db status for " + m_ProjectId + " [" + m_ProjectPath + "] failed: " + response);
  m_MessageId = 0;
  m_WaitUntil = 0;
  End();
  const ResponseCode code = ParseErrorResponse(response);
  if (IsResetPending()) return;
  if (code == codes::NOT_FOUND) {
    LogCritical("Server does not subscribe project ID " + m_ProjectId + ", unsubscribe");
    try {
      // A failure to mark the project is only logged, so a NOT_FOUND answer does not turn into a
      // recovery error.
      m_Engine.SetProjectPendingDelete(m_ProjectId);
    } catch (const std::exception& e) {
      LogError("Project ID " + m_ProjectId + " not marked for unsubscribe: " + e.what());
    } catch (...) {
      LogError("Project ID " + m_ProjectId + " not marked for unsubscribe");
    }
    return;
  }
  throw CSyncDbRecoveryError("Invalid request database status response: " + response);
}

}  // namespace tarvo::sync
