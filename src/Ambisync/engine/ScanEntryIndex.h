// An index over the entries of one directory-scan result, for one matching of the folder's items with
// them: by name without case (the first entry of a name wins; a later one of the same folded name is
// not found by name) and by file id (entries with an id, that is folders; the first of an id wins).
// It also keeps which entries the matching has paired. Entries added through the index join the
// result's list, so they live as long as the result.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "engine/DirectoryScanner.h"

namespace tarvo::sync {

class CScanEntryIndex {
 public:
  // Indexes every entry of the result, in list order; none is matched.
  explicit CScanEntryIndex(CDirectoryScannerResult& result);
  CScanEntryIndex(const CScanEntryIndex&) = delete;
  CScanEntryIndex& operator=(const CScanEntryIndex&) = delete;

  // A copy of the entry joins the result's list and the index; the copy.
  SFileEntry* Add(const SFileEntry& entry);
  SFileEntry* FindByName(const std::string& name) const;
  SFileEntry* FindByFileId(int64_t fileId) const;
  // By file id when the key has one and that finds an entry, else by name.
  SFileEntry* Find(const SFileEntry& key) const;

  bool IsMatched(const SFileEntry* entry) const { return m_Matched.count(entry) != 0; }
  void SetMatched(const SFileEntry* entry) { m_Matched.insert(entry); }
  void ClearMatched() { m_Matched.clear(); }
  size_t Count() const { return m_Result.entries.Count(); }

 private:
  struct SNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  void Index(SFileEntry* entry);

  CDirectoryScannerResult& m_Result;
  std::map<std::string, SFileEntry*, SNameLess> m_ByName;
  std::map<int64_t, SFileEntry*> m_ByFileId;
  std::set<const SFileEntry*> m_Matched;
};

}  // namespace tarvo::sync
