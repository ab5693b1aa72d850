// The user-interface toolkit's settings store: sections of named text entries in one INI file
// ("[section]" lines, then "name=value" lines; names compared without case). The program points it at
// its file once at start-up; until then nothing is stored and nothing is found. The file is written
// whole at every change (a new copy put in place over the old, which stays as the ".backup" the
// loader falls back to), so it is never half-written; it is its owner's alone.
//
//   CToolkitSettings::Instance().SetIniFile(configFolder + L"codejock.ini");
//   CToolkitSettings::Instance().WriteProfileRect(L"MainFrame", L"Position", rect);
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Core/CSLockable.h"
#include "win_window.h"

class CToolkitSettings {
 public:
  static CToolkitSettings& Instance();

  // The file the store reads and writes; empty: none.
  void SetIniFile(const std::wstring& path);
  std::wstring GetIniFile() const;

  // False when the file, the section or the entry is missing.
  bool GetProfileString(const std::wstring& section, const std::wstring& entry, std::wstring& value) const;
  // False when no file is set or it cannot be written (the stored file is then as it was).
  bool WriteProfileString(const std::wstring& section, const std::wstring& entry, const std::wstring& value);
  // A rectangle as "left,top,right,bottom"; false when it is missing or not four whole numbers.
  bool GetProfileRect(const std::wstring& section, const std::wstring& entry, RECT& rect) const;
  bool WriteProfileRect(const std::wstring& section, const std::wstring& entry, const RECT& rect);

 private:
  using Entries = std::vector<std::pair<std::wstring, std::wstring>>;
  using Sections = std::vector<std::pair<std::wstring, Entries>>;
  Sections Load() const;

  mutable CSLockable m_lock;
  std::wstring m_path;  // under m_lock
};
