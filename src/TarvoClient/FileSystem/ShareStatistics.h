// The counts of a share's tree as settled after a report: folders, files and stored files, with the
// sums of the files' sizes. A plain value.
#pragma once

#include <cstdint>

struct ShareStatistics {
  int32_t folders = 0;
  int32_t files = 0;
  int32_t storedFiles = 0;
  int64_t bytes = 0;
  int64_t storedBytes = 0;

  void Reset() { *this = ShareStatistics(); }
  void Add(const ShareStatistics& other) {
    folders += other.folders;
    files += other.files;
    storedFiles += other.storedFiles;
    bytes += other.bytes;
    storedBytes += other.storedBytes;
  }
  bool operator==(const ShareStatistics& other) const = default;
  void CountFolder() { ++folders; }
  void CountFile(int64_t size) {
    ++files;
    bytes += size;
  }
  void CountStoredFile(int64_t size) {
    ++storedFiles;
    storedBytes += size;
  }
};
