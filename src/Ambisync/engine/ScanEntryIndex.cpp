/*
 * Indexes the entries of a directory scan by name and by file id, so that an entry can be found
 * without walking the list. The index holds plain pointers to entries owned by the scan result, so
 * the result must outlive it. Entries added later go through Add, which keeps list and index in
 * step.
 */
#include "engine/ScanEntryIndex.h"

#include "base/Utf8NoCase.h"

namespace tarvo::sync {

bool CScanEntryIndex::SNameLess::operator()(const std::string& a, const std::string& b) const {
  return tarvo::CompareUtf8NoCase(a.size(), a.data(), b.size(), b.data()) < 0;
}

CScanEntryIndex::CScanEntryIndex(CDirectoryScannerResult& result) : m_Result(result) {
  // The result owns its entries; the index hands them out for the matching to pair and refresh.
  for (const SFileEntry* entry = result.entries.First(); entry != nullptr; entry = entry->next) {
    Index(const_cast<SFileEntry*>(entry));
  }
}

void CScanEntryIndex::Index(SFileEntry* entry) {
  m_ByName.emplace(entry->name, entry);
  // Zero means that no file id is known; such entries can be found by name only.
  if (entry->fileId != 0) m_ByFileId.emplace(static_cast<int64_t>(entry->fileId), entry);
}

SFileEntry* CScanEntryIndex::Add(const SFileEntry& entry) {
  // The list and the index refer to this copy, so the caller's entry need not live on.
  SFileEntry* copy = new SFileEntry(entry);
  m_Result.entries.PushFront(copy);
  Index(copy);
  return copy;
}

SFileEntry* CScanEntryIndex::FindByName(const std::string& name) const {
  const auto found = m_ByName.find(name);
  return found == m_ByName.end() ? nullptr : found->second;
}

SFileEntry* CScanEntryIndex::FindByFileId(int64_t fileId) const {
  const auto found = m_ByFileId.find(fileId);
  return found == m_ByFileId.end() ? nullptr : found->second;
}

SFileEntry* CScanEntryIndex::Find(const SFileEntry& key) const {
  // The id goes first because it survives a rename: a key with id 42 and name "a.txt" finds the
  // entry with id 42 even if that is now called "b.txt". The name decides when the key has no id
  // or its id is not indexed.
  if (key.fileId != 0) {
    if (SFileEntry* found = FindByFileId(static_cast<int64_t>(key.fileId))) return found;
  }
  return FindByName(key.name);
}

}  // namespace tarvo::sync
