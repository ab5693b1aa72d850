// The local deletions the agent sends to the server.
//
// CDeleteItemCommand: a file or folder of a project vanished from the disk (its row AgentObsolete).
// After the obsolete items' quiet period (and the host's confirmation, when asked) and the permission
// and lock checks, it sends cl_sync_delete_file or cl_sync_delete_folder (a folder that holds server
// items this agent never placed is fetched again instead, see CSyncStore::KeepUnplacedServerItems); the
// server's commit, or a refusal no reject rule takes, removes the rows. An item the server never knew
// loses its row at once.
//
// CDeleteProjectCommand: a project folder vanished from the master project folder, or the project is
// being unsubscribed: cl_sync_delete_project, then the project's rows go. A project the server never
// knew goes without a request.
#pragma once

#include "command/Command.h"

namespace tarvo::sync {

class CDeleteItemCommand : public CAgentItemCommand {
 public:
  static constexpr uint32_t kDeleteFile = 159;    // cl_sync_delete_file
  static constexpr uint32_t kDeleteFolder = 160;  // cl_sync_delete_folder
  // Seconds a locked item waits before the next try.
  static constexpr double kLockedDelay = 60;

  using CAgentItemCommand::CAgentItemCommand;
  const char* Name() const override;
  // Due now, then the rest of the quiet period when the server knows the item.
  void Wake(CCommandContext& context) override;
  // An item back in sync: a folder's tree is evaluated again; then as CAgentCommand::Abort.
  void Abort(CCommandContext& context) override;

 protected:
  void Execute(CCommandContext& context) override;
  void OnCommit(CCommandContext& context, const std::string& response) override;
  void OnError(CCommandContext& context, ResponseCode code, const std::string& response) override;

 private:
  void CommitLocally(CCommandContext& context);
};

class CDeleteProjectCommand : public CAgentItemCommand {
 public:
  static constexpr uint32_t kDeleteProject = 165;  // cl_sync_delete_project

  using CAgentItemCommand::CAgentItemCommand;
  const char* Name() const override;
  void Abort(CCommandContext& context) override;

 protected:
  void Execute(CCommandContext& context) override;
  void OnCommit(CCommandContext& context, const std::string& response) override;
  void OnError(CCommandContext& context, ResponseCode code, const std::string& response) override;

 private:
  void CommitLocally(CCommandContext& context);
};

}  // namespace tarvo::sync
