// The drives whose folders are mount points, read from /proc/self/mountinfo.
#include <algorithm>
#include <cwctype>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>

#include "MountTableInternal.h"
#include "PathsInternal.h"

namespace platform {
namespace {

// The mount points of the process's mount table (its fifth field, with the table's octal escapes undone).
std::set<std::string> MountPoints(int table) {
  std::set<std::string> points;
  std::string text;
  char buffer[8192];
  ssize_t n;
  if (lseek(table, 0, SEEK_SET) != 0) return points;
  while ((n = read(table, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    size_t field = line;
    for (int i = 0; i < 4 && field < end; ++i) field = text.find(' ', field) + 1;
    const size_t stop = std::min(text.find(' ', field), end);
    std::string point;
    for (size_t i = field; i < stop; ++i) {
      if (text[i] == '\\' && i + 3 < stop) {
        point.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8)));
        i += 3;
      } else {
        point.push_back(text[i]);
      }
    }
    if (!point.empty()) points.insert(point);
    line = end + 1;
  }
  return points;
}

// Bit n: drive "A" + n has a folder that is a mount point.
DWORD MountedDrives(int table) {
  if (table < 0) return 0;
  const std::set<std::string> points = MountPoints(table);
  DWORD mask = 0;
  for (const DriveInfo& drive : MappedDrives()) {
    const wchar_t letter = static_cast<wchar_t>(towupper(drive.letter));
    if (drive.listed && letter >= L'A' && letter <= L'Z' && points.count(drive.root)) mask |= 1u << (letter - L'A');
  }
  return mask;
}

}  // namespace

MountTableWatch::MountTableWatch()
    : m_table(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)), m_mounted(MountedDrives(m_table)) {}

MountTableWatch::~MountTableWatch() {
  if (m_table >= 0) close(m_table);
}

void MountTableWatch::Changes(DWORD& gone, DWORD& arrived) {
  const DWORD now = MountedDrives(m_table);
  gone = m_mounted & ~now;
  arrived = now & ~m_mounted;
  m_mounted = now;
}

}  // namespace platform
