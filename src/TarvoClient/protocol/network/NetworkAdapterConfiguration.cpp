/*
 * Holds the saved list of network adapters in memory and writes it back as XML when it has
 * changed. Load fills the list and sets the path that later writes use, so it has to run before a
 * save can reach the disk. Put and SetAllowance change records and signal the modified event,
 * which SaveIfModified checks and resets. All of this happens under one lock, so no change can
 * slip in between writing the list and resetting the event.
 */
#include "protocol/network/NetworkAdapterConfiguration.h"

#include <exception>

#include "Core/Check.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "win_crt.h"

void CNetworkAdapterConfiguration::Load(const std::wstring& path) {
  CSLockGuard guard(*this);
  m_path = path;
  // The old records go before the file is read, so each early return below leaves an empty list,
  // not that of an earlier path.
  m_records.clear();
  XMLElement root;
  if (XMLServices::LoadSavedFile(path, root) == XMLServices::SavedCopy::kNone) return;
  XMLElement list = root.FindChild(L"adapter-list");
  if (list.IsEmpty()) return;
  for (XMLElement it = list.ChildrenBegin(), end = list.ChildrenEnd(); it != end; it.Next()) {
    // Every child node is a record, whatever its name; one that is no element reads as all empty.
    NetworkAdapterRecord record;
    record.description = it.GetAttribute(L"description");
    record.uniqueId = it.GetAttribute(L"unique-id");
    record.mac = it.GetAttribute(L"mac");
    // _wtoi gives 0 for text that does not begin with a number, so an empty allowance reads as 0,
    // which means no limit.
    record.allowance = _wtoi(it.GetAttribute(L"allowance").c_str());
    record.type = _wtoi(it.GetAttribute(L"type").c_str());
    // Only the exact text "true" counts. An empty attribute therefore gives false here, although a
    // new record starts with enabled and physical set.
    record.enabled = it.GetAttribute(L"enabled") == L"true";
    record.reviewed = it.GetAttribute(L"reviewed") == L"true";
    record.physical = it.GetAttribute(L"physical") == L"true";
    m_records.push_back(record);
  }
}

bool CNetworkAdapterConfiguration::SaveIfModified() {
  CSLockGuard guard(*this);
  if (!m_modified.IsSet()) return false;
  Write();
  m_modified.Reset();
  return true;
}

void CNetworkAdapterConfiguration::Write() {
  // Until Load has supplied a path there is no place to write to.
  if (m_path.empty()) return;
  // Written beside the file and moved into place, so that a failed write leaves the previous list.
  try {
    CSecureUtf8Stream out(m_path);
    {
      // The writer lives in an inner block so that it is destroyed before the stream it writes to
      // is closed.
      CXmlWriter writer(out, false, false);
      writer.StartElement(std::wstring(L"adapter-config"), true);
      writer.StartElement(std::wstring(L"adapter-list"), true);
      for (const NetworkAdapterRecord& record : m_records) {
        writer.StartElement(std::wstring(L"adapter"), false);
        writer.WriteAttribute(std::wstring(L"description"), record.description);
        writer.WriteAttribute(std::wstring(L"unique-id"), record.uniqueId);
        writer.WriteAttribute(std::wstring(L"enabled"), BoolToWString(record.enabled));
        writer.WriteAttribute(std::wstring(L"reviewed"), BoolToWString(record.reviewed));
        writer.WriteAttribute(std::wstring(L"physical"), BoolToWString(record.physical));
        writer.WriteAttribute(std::wstring(L"allowance"), static_cast<int64_t>(record.allowance));
        writer.WriteAttribute(std::wstring(L"type"), static_cast<int64_t>(record.type));
        writer.WriteAttribute(std::wstring(L"mac"), record.mac);
        writer.CloseStartTag();
        writer.EndElement();
      }
      writer.EndElement();
      writer.EndElement();
    }
    // An exception while the records are written skips this call, so Close is reached only with
    // the whole document handed to the stream.
    out.Close();
  } catch (const std::exception&) {
    // Nothing is reported: the next change writes again.
  }
}

// Takes no lock itself: the caller must hold it and keep it while using the result. The pointer
// leads into the vector, and adding or erasing a record can make it invalid.
NetworkAdapterRecord* CNetworkAdapterConfiguration::Find(const std::wstring& id) {
  for (NetworkAdapterRecord& record : m_records) {
    if (record.uniqueId == id) return &record;
  }
  return nullptr;
}

void CNetworkAdapterConfiguration::Put(const NetworkAdapterRecord& record) {
  CSLockGuard guard(*this);
  for (auto it = m_records.begin(); it != m_records.end(); ++it) {
    if (it->uniqueId == record.uniqueId) {
      m_records.erase(it);
      break;
    }
  }
  // A replaced record moves to the end of the list and so of the file. The event is signalled even
  // if the new record equals the old one.
  m_records.push_back(record);
  m_modified.Set();
}

bool CNetworkAdapterConfiguration::Contains(const std::wstring& id) {
  CSLockGuard guard(*this);
  return Find(id) != nullptr;
}

bool CNetworkAdapterConfiguration::HasMacAddress(const std::wstring& id) {
  CSLockGuard guard(*this);
  NetworkAdapterRecord* record = Find(id);
  return record && !record->mac.empty();
}

bool CNetworkAdapterConfiguration::GetAllowance(const std::wstring& id, int32_t& value) {
  CSLockGuard guard(*this);
  NetworkAdapterRecord* record = Find(id);
  // Without a record the caller's value stays as it was, so the return value must be tested first.
  if (record) value = record->allowance;
  return record != nullptr;
}

void CNetworkAdapterConfiguration::SetAllowance(const std::wstring& id, int32_t value) {
  CSLockGuard guard(*this);
  NetworkAdapterRecord* record = Find(id);
  Check(record != nullptr, "FALSE", __LINE__, "NetworkAdapterConfiguration");
  // An unchanged allowance leaves the event alone and so causes no rewrite of the file. The null
  // test covers the case that Check returns.
  if (!record || record->allowance == value) return;
  record->allowance = value;
  m_modified.Set();
}

std::vector<NetworkAdapterRecord> CNetworkAdapterConfiguration::GetRecords() {
  CSLockGuard guard(*this);
  // The caller gets a copy and can walk it without the lock; changing it does not change the list.
  return m_records;
}
