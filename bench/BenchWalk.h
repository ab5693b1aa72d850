// The plain walk the scan is measured beside: the least a listing that fills the scan's records does.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace bench {

// The scan's two throttles each tick once per entry (50 ticks a pause): one 50 ms pause per 25 entries.
constexpr long kEntriesPerScanPause = 25;
constexpr useconds_t kScanPauseMicroseconds = 50000;

struct WalkCounts {
  long entries = 0;
  long files = 0;
  long pauses = 0;
};

// Each folder read with getdents64, and per entry one statx (type, size, times, mode: read-only) and,
// with withAttributeList, the list of its extended attributes (where the stored attribute word - hidden,
// system - and the creation time lie), on this thread. With paced, it pauses as the scan does: the
// sleeps and what a thread pays after them on this machine, beside the scan's.
inline void PlainWalk(int parent, const char* name, bool withAttributeList, bool paced, WalkCounts& counts) {
  const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  alignas(8) char buffer[32768];
  for (;;) {
    const long got = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      struct Entry {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      at += entry->length;
      const char* entryName = entry->name;
      if (entryName[0] == '.' && (entryName[1] == 0 || (entryName[1] == '.' && entryName[2] == 0))) continue;
      ++counts.entries;
      if (paced && counts.entries % kEntriesPerScanPause == 0) {
        usleep(kScanPauseMicroseconds);
        ++counts.pauses;
      }
      struct statx sx;
      if (statx(folder, entryName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        continue;
      if (withAttributeList) {
        char names[1024];
        // llistxattr relative to the folder (the list of the entry itself, not of a link's target); on a
        // kernel without it, through the folder's descriptor.
        constexpr long kListXattrAt = 465;
        if (syscall(kListXattrAt, folder, entryName, AT_SYMLINK_NOFOLLOW, names, sizeof names) < 0) {
          const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + entryName;
          llistxattr(path.c_str(), names, sizeof names);
        }
      }
      if (S_ISDIR(sx.stx_mode))
        PlainWalk(folder, entryName, withAttributeList, paced, counts);
      else if (S_ISREG(sx.stx_mode))
        ++counts.files;
    }
  }
  close(folder);
}

}  // namespace bench
