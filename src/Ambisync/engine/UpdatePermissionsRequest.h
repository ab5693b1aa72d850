// The server's notice that the access rights on a shared folder changed ("srv_sync_update_permissions",
// sync kind 22, parameters "folderid" and "permissions"): the folder and the files directly in it take
// the new value (a text that is no number is 0), sub-folders keep their own, the items whose pending
// changes the value may allow or forbid are planned again, and the request is committed at once. An
// unchanged value writes and plans nothing. Answers: "INVALID_PARAMETER" for a missing parameter,
// "FILE_NOT_FOUND" when no item has the id, "SYNC_ERROR" for a file; an error on the way is reported
// by the engine's error handlers (an internal name clash only answered) and answered "FILE_EXIST",
// "SYNC_ERROR" or "FAILURE". Rows are written one by one: those written before an error stay.
//
// Engine thread, while the engine runs (a stopped engine does not answer this kind).
#pragma once

#include <cstdint>

#include "base/ParameterMap.h"

namespace tarvo::sync {

class CUpdateEngine;

class CUpdatePermissionsRequest {
 public:
  static void HandleRequest(CUpdateEngine& engine, uint32_t messageId, const ParameterMap& parameters);
};

}  // namespace tarvo::sync
