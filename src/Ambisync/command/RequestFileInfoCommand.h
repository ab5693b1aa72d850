// Asks the server for a file by its parent folder and name ("cl_sync_req_file_info") when the file was
// removed locally while an upload had been started for it and the agent never learnt its server file
// id: without the id the deletion could not be sent. A commit with "fileid", "lut", "timestamp" and
// "filesize" gives the row the server's id and version, so that the deletion goes ahead; "NOT_FOUND"
// (the server has no such file) drops the locally removed row. Either way the upload flag is cleared
// (unless the file was changed again) and the item is planned again. Engine thread only.
#pragma once

#include "command/Command.h"

namespace tarvo::sync {

class CRequestFileInfoCommand : public CAgentItemCommand {
 public:
  static constexpr uint32_t kRequestFileInfo = 189;  // cl_sync_req_file_info
  // Seconds before a refused request is tried again.
  static constexpr double kRetryDelay = 5;

  using CAgentItemCommand::CAgentItemCommand;
  const char* Name() const override;

 protected:
  void Execute(CCommandContext& context) override;
  void OnCommit(CCommandContext& context, const std::string& response) override;
  void OnError(CCommandContext& context, ResponseCode code, const std::string& response) override;
};

}  // namespace tarvo::sync
