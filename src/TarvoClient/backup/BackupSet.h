// The backup-set catalog: the sets of file types a user can choose to back up ("photos and images",
// "documents", ...), each file type a list of wildcard masks matched against the whole path with
// PathMatchSpecW. The catalog comes from "BackupSets.xml" beside the executable or from the brand
// module; the backup configuration keeps one BackupSetCatalog (the sets as loaded, a working copy that
// carries the selected flags, and the selected ids that its file lists) and uses it under its own lock.
//
//   std::vector<BackupSet> sets;
//   BackupSetCatalog::LoadCatalog(folder + L"BackupSets.xml", sets);
//   catalog.SetCatalog(sets);
//   catalog.ResetToDefaults();
//   catalog.IsInSelectedSets(L"C:\\Pictures\\a.jpg");
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Core/StringUtil.h"

class CXmlWriter;
class XMLElement;

struct FileType {
  std::wstring name;
  std::vector<std::wstring> masks;
};

class BackupSet {
 public:
  // False with an empty include list; else whether some include mask matches the path and no exclude
  // mask does.
  bool Matches(const std::wstring& path) const;
  std::wstring GetId() const { return id; }

  std::vector<FileType> include;
  std::vector<FileType> exclude;
  std::wstring m_Name;
  std::wstring id;
  bool readonly = false;    // the user cannot change the selection; selection is shown
  bool selection = false;
  bool selected = false;    // in the working sets only
  bool isDefault = false;   // selected when no selection is known
};

class BackupSetCatalog {
 public:
  // Reads the catalog file, else the brand module's catalog resource, and appends every set of a
  // "BackupSets" root. False (logged under "BSL") when neither gave a document.
  static bool LoadCatalog(const std::wstring& path, std::vector<BackupSet>& sets);
  // Fills the set from a "BackupSet" element; false for another element. Missing names and masks are
  // reported by Check and reading goes on.
  static bool ReadBackupSet(const XMLElement& element, BackupSet& set);

  // The sets become both the catalog and the working sets, none selected.
  void SetCatalog(const std::vector<BackupSet>& sets);
  void GetBackupSets(std::vector<BackupSet>& sets) const { sets = m_WorkingSets; }
  // The sets become the working sets; the selected ids are rebuilt from their selected flags.
  void SetBackupSets(const std::vector<BackupSet>& sets);
  // The first working set with exactly that id gets the flag.
  void SetSelected(const std::wstring& id, bool selected);
  // Reads the selection from the configuration file's "BackupSets" element; an empty selection gives
  // the defaults.
  void ReadXml(const XMLElement& element);
  // One "BackupSet" element per selected id, in ordinal order.
  void WriteXml(CXmlWriter& writer) const;
  // Selects the sets the catalog marks default, or the set "all" when none is marked.
  void ResetToDefaults();
  void Clear();
  // Whether both have the same selected ids.
  bool Equals(const BackupSetCatalog& other) const { return m_SelectedIds == other.m_SelectedIds; }
  // True when no set is selected; else whether some selected set matches the path.
  bool IsInSelectedSets(const std::wstring& path) const;
  // Whether the first working set with that id matches the path, selected or not; false without one.
  bool IsFileInSet(const std::wstring& path, const std::wstring& id) const;
  const std::set<std::wstring, Utf16Less>& GetSelectedIds() const { return m_SelectedIds; }

 private:
  std::vector<BackupSet> m_CatalogSets;
  std::vector<BackupSet> m_WorkingSets;
  std::set<std::wstring, Utf16Less> m_SelectedIds;
};
