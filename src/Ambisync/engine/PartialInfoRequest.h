// The server's question how much of a file version the agent already holds ("srv_sync_get_partialinfo",
// sync kind 11, parameters "fileid", "lut" and "size", all required though the size is not used). The
// answer is the ok reply (type 32) with the text "offset=<n>": the size of the download cache's file
// of that item and version, -1 when that version is already in place, else 0. Refusals:
// "INVALID_PARAMETER" for a missing parameter, "FILE_NOT_FOUND" for an unknown id or a file going away,
// "SYNC_ERROR" for a folder; an error after the lookup is reported by the engine's error handlers (an
// internal name clash only answered) and answered "FILE_EXIST", "SYNC_ERROR" or "FAILURE". Nothing is
// written.
//
// Engine thread, while the engine runs.
#pragma once

#include <cstdint>
#include <string>

#include "base/ParameterMap.h"

namespace tarvo::sync {

class CUpdateEngine;

class CPartialInfoRequest {
 public:
  static constexpr uint32_t kReplyType = 32;  // cl_ok

  static void Handle(CUpdateEngine& engine, uint32_t messageId, const ParameterMap& parameters);
  // The ok reply carrying the text's bytes (no terminator), priority 0.
  static void SendReplyText(CUpdateEngine& engine, uint32_t messageId, const std::string& text);
};

}  // namespace tarvo::sync
