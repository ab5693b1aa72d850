// CNetworkAdapterConfiguration: the adapter list "adapters.cfg.xml", one NetworkAdapterRecord per adapter
// id, in file order. Only the adapter manager owns and changes it.
//
// The file, UTF-8, as the writer makes it: the XML declaration, then
//   <adapter-config><adapter-list><adapter description=".." unique-id=".." enabled="true"
//   reviewed="false" physical="true" allowance="0" type="0" mac=".."></adapter>LF</adapter-list>LF
//   </adapter-config>LF
// (no line break inside the first line of elements). The file is written beside its place and moved
// there (the previous one kept as its ".backup"), so a failed write never leaves half a list. Put keeps the ids unique; a file may bring
// duplicates, and the look-ups then use the first. Every change signals the modified event;
// SaveIfModified writes the file and resets it. Every operation, the file's reading and writing
// included, runs under the list's own lock.
#pragma once

#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"

struct NetworkAdapterRecord {
  std::wstring uniqueId;  // "unique-id": the adapter's id, compared exactly
  std::wstring description;
  std::wstring mac;  // may be empty
  int32_t type = 0;  // the adapter's physical medium
  bool physical = true;
  int32_t allowance = 0;  // 0: backups run without limit over the adapter; else limited
  bool enabled = true;    // kept, decides nothing
  bool reviewed = false;  // kept, decides nothing
};

class CNetworkAdapterConfiguration : public CSLockable {
 public:
  CNetworkAdapterConfiguration() : m_modified(true) {}

  // Remembers the path and reads the file; a file that is missing or not well-formed gives an empty
  // list. The modified event is not touched.
  void Load(const std::wstring& path);
  // Writes the file when the event is signalled, then resets it (also when the file could not be
  // written: the next write waits for the next change). True when it wrote.
  bool SaveIfModified();
  // Adds the record at the end, removing one with the same id first.
  void Put(const NetworkAdapterRecord& record);
  bool Contains(const std::wstring& id);
  // A record exists and its mac is not empty.
  bool HasMacAddress(const std::wstring& id);
  // True and the stored allowance when a record exists.
  bool GetAllowance(const std::wstring& id, int32_t& value);
  // Stores a different allowance (and signals); an id without record is a failed check ("FALSE").
  void SetAllowance(const std::wstring& id, int32_t value);
  std::vector<NetworkAdapterRecord> GetRecords();
  // Whether a change waits for SaveIfModified.
  bool IsModified() const { return m_modified.IsSet(); }

 private:
  NetworkAdapterRecord* Find(const std::wstring& id);
  void Write();

  std::vector<NetworkAdapterRecord> m_records;  // under the lock
  EventObject m_modified;                       // manual reset
  std::wstring m_path;                          // under the lock
};
