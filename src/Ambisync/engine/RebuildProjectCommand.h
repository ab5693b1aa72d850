// The rebuild of one project's rows from the server's listing: the command asks for the project's
// database status ("cl_sync_req_database_status", type 191) and hands the listing in the commit to the
// database recovery. Each command raised the engine's project recovery count when it was added and
// lowers it exactly once however it ends: a commit, an error answer, an exception in its step, or a
// request that timed out. An answer "NOT_FOUND" unsubscribes the project locally (PendingDelete); any
// other refusal is a recovery error for the engine. Engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "command/Command.h"

namespace tarvo::sync {

class CUpdateEngine;

class CRebuildProjectCommand : public CAgentCommand {
 public:
  static constexpr uint32_t kRequestType = 191;
  static const char kName[];

  CRebuildProjectCommand(CUpdateEngine& engine, const std::string& projectId, const std::string& projectPath,
                         bool fullRebuild, const std::string& reason);
  const char* Name() const override { return kName; }
  const std::string& ProjectId() const { return m_ProjectId; }
  bool FullRebuild() const { return m_FullRebuild; }

  void Process(CCommandContext& context) override;
  void OnCommitResponse(CCommandContext& context, const std::string& response) override;
  void OnErrorResponse(CCommandContext& context, const std::string& response) override;

 protected:
  void Execute(CCommandContext& context) override;

 private:
  // Finishes and lowers the engine's recovery count, the first time only.
  void End();
  // Whether the store waits for a sync reset (the answer is then not used).
  bool IsResetPending();

  CUpdateEngine& m_Engine;
  std::string m_ProjectId;
  bool m_FullRebuild;
  std::string m_ProjectPath;
  std::string m_Reason;
  bool m_Ended = false;
};

}  // namespace tarvo::sync
