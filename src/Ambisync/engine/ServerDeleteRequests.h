// The server's requests to delete a file ("srv_sync_delete_file", sync kind 8), a folder
// ("srv_sync_delete_folder", kind 4) or a project ("srv_sync_delete_project", kind 2). Each checks its
// parameters and the item, marks the rows PendingDelete in one transaction, answers the server and has
// the scheduler evaluate the rows, whose commands then change the disk (ServerDeleteCommands.h); the
// handlers never touch the disk themselves.
//
// A file the server deletes in another version than the agent holds ("lut" other than the row's, or
// with "exp_md5" another digest, or without it another time or size than "exp_timestamp" and
// "exp_size") is not deleted: the row stays a local change to upload (AgentDirty, notify-dirty). In a
// deleted folder, files with local changes stay so too.
//
// Answers: "INVALID_PARAMETER" for a missing parameter, "FILE_NOT_FOUND" for an unknown id,
// "SYNC_ERROR" for an item of the wrong kind; nothing is written then. An error on the way is reported
// by the engine's error handlers and answered once, as ServerRequestErrorCode classes it.
//
// Engine thread, while the engine runs.
#pragma once

#include <cstdint>

#include "base/ParameterMap.h"

namespace tarvo::sync {

class CUpdateEngine;

class CServerDeleteRequests {
 public:
  // The sync kinds of the three requests.
  static constexpr int32_t kDeleteProject = 2;
  static constexpr int32_t kDeleteFolder = 4;
  static constexpr int32_t kDeleteFile = 8;

  // Whether the kind is one of the three.
  static bool Handles(int32_t kind) { return kind == kDeleteProject || kind == kDeleteFolder || kind == kDeleteFile; }
  static void Handle(CUpdateEngine& engine, int32_t kind, uint32_t messageId, const ParameterMap& parameters);

  static void HandleDeleteFile(CUpdateEngine& engine, uint32_t messageId, const ParameterMap& parameters);
  static void HandleDeleteFolder(CUpdateEngine& engine, uint32_t messageId, const ParameterMap& parameters);
  static void HandleDeleteProject(CUpdateEngine& engine, uint32_t messageId, const ParameterMap& parameters);
};

}  // namespace tarvo::sync
