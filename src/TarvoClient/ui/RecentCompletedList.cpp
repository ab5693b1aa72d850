/*
 * Keeps a short list of file paths, filled in bulk from the rows of a saved XML file or one path
 * at a time. Both ways end in AddLocked, which applies the rules on duplicates and length and
 * relies on its caller holding the lock. Readers get a copy, so they use it without the lock.
 */
#include "ui/RecentCompletedList.h"

#include <algorithm>
#include <map>

#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "win_crt.h"


void RecentCompletedList::Load() {
  CClientConfiguration* configuration = g_ClientSettings();
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!configuration || !settings) return;
  Load(settings->GetConfigFolder() + L"\\projects_completed.xml", configuration->GetProjectsFolderPath());
}

void RecentCompletedList::Load(const std::wstring& rowsPath, const std::wstring& projectsFolder) {
  XMLElement root;
  // The report writes the file whole and keeps the previous one as its backup.
  if (XMLServices::LoadSavedFile(rowsPath, root) == XMLServices::SavedCopy::kNone) return;
  // Taken only after the file is read, so disk access does not hold up other threads.
  CSLockGuard guard(m_lock);
  for (XMLElement row = root.ChildrenBegin(), end = root.ChildrenEnd(); row != end; row.Next()) {
    if (row.IsEmpty()) continue;
    // A cell the row lacks reads as empty text, so a row without "4" counts as 0 and is skipped.
    std::map<std::wstring, std::wstring> cells;
    for (XMLElement cell = row.ChildrenBegin(), last = row.ChildrenEnd(); cell != last; cell.Next()) {
      if (!cell.IsEmpty()) cells[cell.GetAttribute(L"i")] = cell.GetText();
    }
    // "stat" is read as the run time reads a number: its leading digits ("1.00000" is 1, "x" is 0).
    if (cells[L"0"] == L"1" && _wtoi64(cells[L"4"].c_str()) != 0) {
      // Rows A, B, C read into an empty list come out as C, B, A.
      AddLocked(projectsFolder + L"\\" + cells[L"2"] + L"\\" + cells[L"3"]);
    }
    if (m_paths.size() >= kLimit) break;
  }
}

void RecentCompletedList::Add(const std::wstring& path) {
  CSLockGuard guard(m_lock);
  AddLocked(path);
}

void RecentCompletedList::AddLocked(const std::wstring& path) {
  // A path already held keeps its place; it does not move to the front.
  if (std::find(m_paths.begin(), m_paths.end(), path) != m_paths.end()) return;
  m_paths.push_front(path);
  while (m_paths.size() > kLimit) m_paths.pop_back();
}

void RecentCompletedList::CopyForMenu(std::vector<std::wstring>& paths) {
  CSLockGuard guard(m_lock);
  paths.clear();
  for (size_t i = 0; i < m_paths.size() && i < kLimit; ++i) paths.push_back(m_paths[i]);
}
