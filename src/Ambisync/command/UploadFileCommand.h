// The upload of one file the agent changed: the kind "UploadFileCommand", keyed by the item id, which
// is also the transfer id the host sees. One upload takes this road, a step at a time:
//
//   1. it takes one of the scheduler's 50 upload slots, or waits in line for one (first in, first out);
//   2. it asks the host for a stable cache copy of the file and waits for the copy's path, time, size
//      and digests (a content the server holds already commits without a push);
//   3. a large file (over 1 MiB) whose earlier upload was cut off asks the server how much it holds
//      ("cl_sync_get_partialinfo"); a rejected file, a file in a merged folder and a file whose earlier
//      push got no answer (its upload flag still set: the link dropped after the file went) then ask
//      whether a push is needed at all ("cl_sync_push_file_check"), so an upload the server took whole
//      is not sent again and one it holds in part goes on from the partial info's offset;
//   4. it hands the copy with its "cl_sync_push_file" body to the host's push queue and waits;
//   5. the upload result records the server's file id and version in the store.
//
// The states below are the values the scheduler sees through StepState. Engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "command/Command.h"

namespace tarvo::sync {

class CSyncItem;

class CUploadFileCommand : public CAgentItemCommand {
 public:
  enum EStatus : int32_t {
    STATUS_IDLE = 0,              // created, holds no upload slot
    STATUS_WAIT_SLOT = 1,         // in the scheduler's queue for an upload slot
    STATUS_STOPPED = 2,           // holds a slot; the next step requests a cache copy
    STATUS_CACHE_FILE = 3,        // cache copy requested from the host
    STATUS_CACHED = 4,            // cache copy ready
    STATUS_PARTIAL_INFO = 5,      // "cl_sync_get_partialinfo" outstanding
    STATUS_READY_TO_PUSH = 6,     // the next step pushes
    STATUS_PUSH_FILE_CHECK = 7,   // "cl_sync_push_file_check" outstanding
    STATUS_PUSH_FILE = 8,         // handed to the host's push queue
    STATUS_ABORTED = 9,           // the host was told to abort; waiting for its answer
    STATUS_NOT_PERMITTED = 10,    // permissions too low; waits, without a slot, until they allow it
  };

  // Seconds a file recorded with size 0 (or still being written) waits before its cache copy.
  static constexpr double kZeroSizeDelay = 3;
  // Files larger than this ask for the part the server holds before a resumed push.
  static constexpr int64_t kPartialInfoThreshold = 1'048'576;
  static constexpr double kOutOfQuotaDelay = 300;
  static constexpr double kNoParentIdDelay = 30;
  // The hold after the host was told to abort a push.
  static constexpr double kAbortHold = 10;
  // The hold after a push check answered "EXISTS" for a file the server knows no id of yet.
  static constexpr double kExistsWithoutIdHold = 900;
  static constexpr uint32_t kPartialInfoRequest = 167;
  static constexpr uint32_t kPushFileCheckRequest = 198;
  // The status of an upload the lost server link cut off after the host had sent the file.
  static constexpr os::EStatusCode kInterruptedStatus = static_cast<os::EStatusCode>(13);

  using CAgentItemCommand::CAgentItemCommand;

  const char* Name() const override;
  int32_t StepState() const override { return m_Status; }
  void Wake(CCommandContext& context) override;
  void Process(CCommandContext& context) override;
  void Abort(CCommandContext& context) override;
  bool OnFileResponse(CCommandContext& context, EFileResponseType type, os::EStatusCode status,
                      const ParameterMap& parameters) override;
  void OnConnected(CCommandContext& context) override;
  void OnDisconnected(CCommandContext& context) override;

 protected:
  // All work is done in Process.
  void Execute(CCommandContext&) override {}
  void OnCommit(CCommandContext& context, const std::string& response) override;
  void OnError(CCommandContext& context, ResponseCode code, const std::string& response) override;

 private:
  void Step(CCommandContext& context);
  void RequestCacheFile(CCommandContext& context);
  void ProcessCacheResponse(CCommandContext& context, const ParameterMap& parameters);
  void OnCacheFailed(CCommandContext& context, os::EStatusCode status);
  void PrepareUpload(CCommandContext& context);
  bool RequestPartialInfo(CCommandContext& context);
  bool RequestPushFileCheck(CCommandContext& context);
  void PushFile(CCommandContext& context);
  void ProcessPushResponse(CCommandContext& context, const ParameterMap& parameters);
  void OnUploadFailed(CCommandContext& context, os::EStatusCode status, const ParameterMap& parameters);
  void OnUploadAborted(CCommandContext& context);
  void AbortTransfer(CCommandContext& context);
  // Whether the pushed file is no longer the item's: it is in conflict, or its server file id is not the
  // one the push went with.
  bool IsPushedFileGone(const CSyncItem& item) const;
  // The file id a push of the item goes with: its server file id, empty for a new file.
  static std::string FileIdOf(const CSyncItem& item) { return item.HasSrvFileId() ? item.GetSrvFileId() : std::string(); }

  // The kind's own test: the item still needs an upload.
  static bool NeedsUpload(CCommandContext& context);
  // 40 to send a new version of a file the server knows, 50 to create one.
  static int32_t NeededPermission(const CSyncItem& item);
  // The item's upload flag cleared and written, in a transaction of its own.
  static void ClearUploadFlag(CCommandContext& context, CSyncItem& item);
  void AbortPush(CCommandContext& context);
  void NotifyUploadFinished(CCommandContext& context, bool failed);
  // Waits outside the time list until a wake or a transfer result.
  void Suspend() { Hold(); }

  int32_t m_Status = STATUS_IDLE;
  int64_t m_Mtime = 0;
  int64_t m_Size = 0;
  int64_t m_Offset = 0;
  // The item's change time when its copy came (0: not known).
  int64_t m_ChangeTime = 0;
  std::string m_Path;
  std::string m_CachedPath;
  std::string m_Name;
  std::string m_Metainfo;
  std::string m_Md5;
  std::string m_Signature;
  // The server file id the last push check or push went with (empty for a new file).
  std::string m_PushedFileId;
};

}  // namespace tarvo::sync
