// Asks the server to send a file again that the agent knows from the server but does not hold: its
// local copy is missing, or its downloaded copy was lost from the download file cache. The server
// answers with its download request some time later; the command only sends cl_sync_req_file and then
// holds back for two hours, so that the request is not repeated while the server's answer is on its
// way. When the server's download has changed the item, the scheduler's next evaluation ends the
// command. While the file would not fit (the download that failed for want of room, or a drive too
// full for any), the command looks again every 30 s and asks once it fits. Engine thread only.
#pragma once

#include "command/Command.h"

namespace tarvo::sync {

class CDownloadRequestCommand : public CAgentItemCommand {
 public:
  static constexpr uint32_t kRequestFile = 183;  // cl_sync_req_file
  // Seconds the command holds after a commit or an "EXISTS" refusal, and waits after another refusal.
  static constexpr double kHoldSeconds = 7200;
  static constexpr double kRefusedDelay = 120;

  // The parameters of cl_sync_req_file for the server's file (no "lut" when it has none).
  static ParameterMap FileRequestParameters(const std::string& fileId, int64_t mtime, int64_t size,
                                            const std::string& lut);

  using CAgentItemCommand::CAgentItemCommand;
  const char* Name() const override;
  // A running hold is re-armed and kept; otherwise the command runs now.
  void OnConnected(CCommandContext& context) override;
  // An outstanding request is forgotten (it goes again once the link is back); a hold after the
  // server's answer is kept, so that a new connection does not repeat a request already taken.
  void OnDisconnected(CCommandContext& context) override;

 protected:
  void Execute(CCommandContext& context) override;
  void OnCommit(CCommandContext& context, const std::string& response) override;
  void OnError(CCommandContext& context, ResponseCode code, const std::string& response) override;
};

}  // namespace tarvo::sync
