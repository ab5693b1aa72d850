// The files project sync placed on this computer most recently, for the tray menu: at most five full
// paths, without duplicates (exact comparison, case counts), newest first, the oldest dropped first.
// Filled at start from the completed-projects rows file of the configuration folder
// ("projects_completed.xml") and by the frame each time sync places a file. Every operation holds the
// list's lock, so any thread may add.
//
//   RecentCompletedList recent;
//   recent.Load();
//   recent.Add(L"C:\\Projects\\Alpha\\plan.doc");
//   std::vector<std::wstring> menu;  recent.CopyForMenu(menu);
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "Core/CSLockable.h"

class RecentCompletedList {
 public:
  RecentCompletedList() = default;

  // Reads the rows file of the configuration folder: the projects folder + "\" + cell "2" + "\" + cell
  // "3" of each row whose cell "0" is "1" and whose cell "4" is a non-zero number, until five are held.
  // A missing or damaged file leaves the list as it was.
  void Load();
  // The same from the rows file at the path with the projects folder given.
  void Load(const std::wstring& rowsPath, const std::wstring& projectsFolder);
  void Add(const std::wstring& path);
  // Clears the vector and appends the paths, newest first.
  void CopyForMenu(std::vector<std::wstring>& paths);

  static constexpr size_t kLimit = 5;

 private:
  // Adds with the lock held.
  void AddLocked(const std::wstring& path);

  CSLockable m_lock;
  std::deque<std::wstring> m_paths;
};
