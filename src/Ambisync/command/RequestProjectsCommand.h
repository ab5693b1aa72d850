// The request of the user's project list from the server: sends "cl_sync_req_projects" (type 171),
// reads the list the server commits, merges it into the project_info table, completes each entry from
// the store (local path of a subscribed project, known mark of the others) and hands the result and
// the list to its callback, once, on the engine thread. The project manager queues one per request.
//
//   scheduler.AddCommand(new CRequestProjectsCommand([](int32_t result, SProjectListResponse& list) {...}));
//
// The result is a project-list result: 0 succeeded, 1 not connected, 2 invalid response. A request that
// times out (420 s) calls nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "command/Command.h"
#include "db/CoreClient.h"

namespace tarvo::sync {

class CRequestProjectsCommand : public CAgentCommand {
 public:
  using Callback = std::function<void(int32_t result, SProjectListResponse& list)>;
  static constexpr int64_t kCommandId = -101;
  static constexpr uint32_t kRequestType = 171;
  static constexpr int32_t kSucceeded = 0;
  static constexpr int32_t kNotConnected = 1;
  static constexpr int32_t kInvalidResponse = 2;

  explicit CRequestProjectsCommand(Callback callback) : CAgentCommand(kCommandId), m_Callback(std::move(callback)) {}

  const char* Name() const override { return "RequestProjectsCommand"; }
  void OnCommitResponse(CCommandContext& context, const std::string& response) override;
  void OnErrorResponse(CCommandContext& context, const std::string& response) override;

  // Reads a "request" document whose "parameters" element holds "syncacceptmode" and "project"
  // elements (others are skipped) into the list; false for text that is no such document. The accept
  // mode stays -1 when the document names none; a flag is true only for the exact text "Y"; a missing
  // or unreadable number is 0; names and owners are decoded once more after the XML reader did.
  static bool ParseProjectList(SProjectListResponse& list, const std::string& text);

 protected:
  void Execute(CCommandContext& context) override;

 private:
  void Complete(int32_t result, SProjectListResponse& list);

  Callback m_Callback;
};

}  // namespace tarvo::sync
