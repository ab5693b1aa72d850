// One file or folder as the engine reads it from the disk: after a watcher event, during a scan,
// before an upload and while rebuilding a project. Entries carry their own list links so that a
// folder listing can chain them without further allocation.
//
//   SFileEntry entry;
//   if (entry.Load(path) == tarvo::os::SUCCESS) ... entry.mtime ...
#pragma once

#include <cstdint>
#include <string>

#include "windows.h"
#include "windows/StatusCode.h"

namespace tarvo::sync {

struct SFileEntry {
  // Every field cleared; with a non-empty path the entry is then read from the disk (Load).
  explicit SFileEntry(const std::string& path = std::string());

  // Reads the entry for a UTF-8 path: SUCCESS, or FILE_NOT_FOUND with the entry left unchanged. The
  // name is not touched. For a plain file (neither hidden nor system) the host is asked for its own
  // modification time, which replaces the disk's when the host knows the file; a file's change time is
  // read too (the scanner takes a listing's from the listing).
  tarvo::os::EStatusCode Load(const std::string& path);
  // Fills mode, mtime, size, fileId, hiddenOrSystem and link from the search data of the entry at path, as
  // Load does after its search (the name is not touched); changeTime becomes 0.
  void Fill(const std::string& path, const WIN32_FIND_DATAW& data);

  bool IsFolder() const { return (mode & kFolderMode) != 0; }

  static constexpr uint32_t kFolderMode = 0x4000;

  SFileEntry* prev = nullptr;
  SFileEntry* next = nullptr;
  uint32_t mode = 0;       // kFolderMode for a folder, 0 for a file
  int64_t mtime = 0;       // last write, seconds since 1970 (UTC)
  uint64_t size = 0;
  std::string name;
  uint64_t fileId = 0;     // the file system's identity of a folder; 0 for files and when unreadable
  bool hiddenOrSystem = false;
  bool link = false;       // a symbolic link (or junction): never followed, never synced
  int64_t changeTime = 0;  // a file's change time (os::GetChangeTime) as Load or a scan's listing read it; 0
                           // when not read
};

}  // namespace tarvo::sync
