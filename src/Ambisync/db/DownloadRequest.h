// The download request record: filled on the engine thread when a server request for a download is
// accepted, while the host's calling thread waits, and then handed to the host, which downloads the
// file into the engine's cache (the host receives the data without the lock and the validity flag).
#pragma once

#include <cstdint>
#include <string>

#include "windows/Mutex.h"

namespace tarvo::sync {

// What the host is told about one download.
struct SDownloadRequestData {
  uint32_t fileId = 0;     // the transfer id
  uint32_t messageId = 0;  // the server message that asked for the download
  int64_t mtime = 0;       // the item's modification time, seconds since 1970
  int64_t offset = 0;      // the byte offset the download starts at
  int64_t size = 0;
  std::string cachePath;   // the cache file to write
  std::string targetPath;  // the item's local path
  std::string metainfo;
  std::string md5;
  std::string changedByFullName;
};

struct SFileCacheDownloadRequest {
  CMutex lock;         // held by the engine while it fills the record
  bool valid = false;  // set once the download is registered: only then is the host told
  SDownloadRequestData data;
};

}  // namespace tarvo::sync
