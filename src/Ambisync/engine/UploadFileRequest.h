// The server's request that the agent upload one of its files again ("srv_sync_push_file", sync kind
// 7, parameter "fileid"): the file's item is marked changed, which creates its upload command, and the
// request is committed. Answers: "INVALID_PARAMETER" without a file id, "FILE_NOT_FOUND" when no item
// has it, "SYNC_ERROR" for a folder; an error on the way is reported by the engine's error handlers
// and answered once ("FILE_EXIST" for a file-exists error, "SYNC_ERROR" for a consistency error,
// "FAILURE" for anything else).
//
// Engine thread, while the engine runs.
#pragma once

#include <cstdint>

#include "base/ParameterMap.h"

namespace tarvo::sync {

class CUpdateEngine;

class CUploadFileRequest {
 public:
  static void Handle(CUpdateEngine& engine, uint32_t messageId, const ParameterMap& parameters);
};

}  // namespace tarvo::sync
