// The second half of a download from the server: the host has fetched the server's new version of a
// file into the download file cache, and the command records it and places the copy at the item's
// path.
//
// The item carries the state: ServerDirty with req-update while the download is registered or awaited
// (the command waits for the host's result), PendingUpdate once the content is in the cache (each step
// tries to place it), in sync once placed. A copy that keeps missing from the cache sends the item back
// to ServerDirty with only the missing flag, which the download request command (DownloadRequestCommand.h)
// takes up to ask the server for the file again. So does a download that failed because the volume it
// was written to is full: the server is asked again once there is room.
//
// The first half, the server's download request, is the update engine's (ApplyDownloadFileRequest).
// Engine thread only.
#pragma once

#include "command/Command.h"

namespace tarvo::sync {

class CSyncItem;

class CDownloadFileRequest : public CServerCommand {
 public:
  // Seconds before a placement is tried again, and while a sibling holds the item's name.
  static constexpr double kPlaceRetryDelay = 5;
  static constexpr double kSiblingDelay = 15;
  // A copy missing from the cache is asked for again when the retry count is a multiple of this (each
  // placement step counts two retries: the step's own and the placement's).
  static constexpr int32_t kRefetchRetries = 10;
  // A download result whose recording met an I/O error of the database is queued again while the retry
  // count is below this.
  static constexpr int32_t kIoErrorRetries = 50;
  // Placements put off while the item's local file is not at its path (it moved, its watcher event on
  // the way), 5 s apart; then the copy is placed where the item says.
  static constexpr int32_t kMovedWaits = 6;

  using CServerCommand::CServerCommand;
  const char* Name() const override;
  // Takes the DOWNLOAD_RESPONSE of the item: status 0 records the version and places the copy; any
  // other status finishes the command (the item stays ServerDirty with req-update); OUT_OF_DISK_SPACE
  // also hands the item to the download request command, which asks again once there is room.
  bool OnFileResponse(CCommandContext& context, EFileResponseType type, os::EStatusCode status,
                      const ParameterMap& parameters) override;

 protected:
  void Execute(CCommandContext& context) override;

 private:
  void OnDownloadCompleted(CCommandContext& context, CSyncItem& item, const ParameterMap& parameters);
  void PlaceFile(CCommandContext& context, CSyncItem& item);
  // The placement, put off while the item's local file moved away, at most kMovedWaits times.
  int32_t Place(CCommandContext& context, CSyncItem& item);
  // The content is not here and no download of it comes: the server is asked for the file again.
  void AskForTheFileAgain(CCommandContext& context, CSyncItem& item);
  // The copy is in place: the item is in sync with the server's version.
  void CommitPlaced(CCommandContext& context, CSyncItem& item);

  int32_t m_MovedWaits = 0;
};

}  // namespace tarvo::sync
