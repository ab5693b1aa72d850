// Inside the Windows layer only: drives that come and go with the process's mount table. A drive whose
// folder becomes a mount point arrives, one whose folder stops being one is removed.
#pragma once

#include "win_types.h"

namespace platform {

class MountTableWatch {
 public:
  // Opens the table and notes the drives mounted now.
  MountTableWatch();
  ~MountTableWatch();
  MountTableWatch(const MountTableWatch&) = delete;
  MountTableWatch& operator=(const MountTableWatch&) = delete;

  // To poll for POLLPRI, which tells of a change; -1 without a table.
  int Fd() const { return m_table; }
  // After a change: the drives removed and the drives arrived since the last look (bit n: drive "A" + n).
  void Changes(DWORD& gone, DWORD& arrived);

 private:
  int m_table;
  DWORD m_mounted = 0;
};

}  // namespace platform
