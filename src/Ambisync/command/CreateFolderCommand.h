// The announcement of a folder the user created: inside a project "cl_sync_create_folder" (type 161),
// for a new project root directly in the master project folder "cl_sync_create_project" (type 164).
// The server's commit gives the folder its server file id, and the children that waited for their
// parent are evaluated again. A project name the server already has is sent again numbered
// ("<name> 1" ...); the project row then takes the numbered name while the folder keeps its own.
//
// Refusals: NOT_FOUND (the parent is not known to the server yet) is retried every 60 s and given up
// at the 15th; PERMISSION_NOT_ALLOWED is reported to the item-status client; OUT_OF_PROJECTS waits
// 30 minutes; the rest goes to the common reject handling.
#pragma once

#include <cstdint>
#include <string>

#include "command/Command.h"

namespace tarvo::sync {

class CCreateFolderCommand : public CAgentItemCommand {
 public:
  static constexpr uint32_t kCreateFolderRequest = 161;
  static constexpr uint32_t kCreateProjectRequest = 164;
  static constexpr int32_t kNotFoundRetries = 15;

  using CAgentItemCommand::CAgentItemCommand;

  const char* Name() const override;
  void Abort(CCommandContext& context) override;

 protected:
  void Execute(CCommandContext& context) override;
  void OnCommit(CCommandContext& context, const std::string& response) override;
  void OnError(CCommandContext& context, ResponseCode code, const std::string& response) override;

 private:
  void SendCreateProject(CCommandContext& context, const std::string& projectName);
  void SendCreateFolder(CCommandContext& context);

  // The item's name when the request went.
  std::string m_SentName;
  // The number last used to make the project name unique; 0 for the plain name.
  int32_t m_NameCounter = 0;
};

}  // namespace tarvo::sync
