#include "transfer/DeltaRecordCache.h"

#include <ctime>
#include <exception>
#include <list>

#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "config/TarvoClientSettings.h"
#include "transfer/DeltaConfiguration.h"

namespace {

constexpr int64_t kCleanUpInterval = 21600;  // 6 hours

void ReadItem(const XMLElement& element, DeltaItem& item) {
  item.type = element.GetChildText(L"type");
  item.hash = element.GetChildText(L"hash");
  item.delta = element.GetChildText(L"delta");
  item.md5 = element.GetChildText(L"md5");
}

void WriteText(CXmlWriter& xml, const wchar_t* name, const std::wstring& text) {
  xml.StartElement(name, true);
  xml.WriteText(XmlEscape(text));
  xml.EndElement();
}

void WriteItem(CXmlWriter& xml, const wchar_t* name, const DeltaItem& item) {
  xml.StartElement(name, true);
  WriteText(xml, L"hash", item.hash);
  WriteText(xml, L"md5", item.md5);
  WriteText(xml, L"type", item.type);
  WriteText(xml, L"delta", item.delta);
  xml.EndElement();
}

void DeleteHashFile(const std::wstring& path) {
  if (!path.empty()) DeleteFileLong(path);
}

}  // namespace

DeltaRecordCache::DeltaRecordCache(DeltaConfiguration& configuration) : m_configuration(configuration) {}

std::wstring DeltaRecordCache::GetDeltaFolder() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return (settings ? settings->GetConfigFolder() : std::wstring()) + L"\\lfs";
}

std::wstring DeltaRecordCache::GetRecordFile() { return GetDeltaFolder() + L"\\deltaconf.xml"; }

void DeltaRecordCache::Load() {
  CSLockGuard guard(m_lock);
  m_records.clear();
  XMLElement root;
  if (XMLServices::LoadSavedFile(GetRecordFile(), root) != XMLServices::SavedCopy::kNone) {
    XMLElement records = root.FindChild(L"records");
    for (XMLElement it = records.ChildrenBegin(), end = records.ChildrenEnd(); it != end; it.Next()) {
      if (it.NodeName() != L"rec") continue;
      DeltaRecord record;
      ReadItem(it.FindChild(L"committed"), record.committedItem);
      ReadItem(it.FindChild(L"pending"), record.pendingItem);
      m_records[it.GetChildText(L"file")] = record;
    }
    XMLElement request = root.FindChild(L"request");
    if (!request.IsEmpty()) m_configuration.Parse(request);
  }
  m_dirty.Reset();
  m_loaded.Set();
}

void DeltaRecordCache::Save(bool force) {
  if (!m_loaded.IsSet()) return;
  if (!m_dirty.IsSet() && !force) return;
  CSLockGuard guard(m_lock);
  m_dirty.Reset();
  const std::wstring folder = GetDeltaFolder();
  CreateFolderTree(folder);
  try {
    CSecureUtf8Stream out(GetRecordFile());
    CXmlWriter xml(out, false, false);
    xml.StartElement(L"delta-conf", true);
    xml.StartElement(L"records", true);
    for (const auto& [path, record] : m_records) {
      xml.StartElement(L"rec", true);
      WriteText(xml, L"file", path);
      WriteItem(xml, L"committed", record.committedItem);
      WriteItem(xml, L"pending", record.pendingItem);
      xml.EndElement();
    }
    xml.EndElement();
    m_configuration.Write(xml);
    xml.EndElement();
    out.Close();
  } catch (const std::exception& e) {
    // The file on disk is still the previous one; the records stay dirty so that nothing is lost.
    LogClient("LFS").Error("unable to save " + _W2S(GetRecordFile()) + ": " + e.what());
    m_dirty.Set();
  }
}

bool DeltaRecordCache::IsUsable(const std::wstring& path, const DeltaRecord& record, int64_t now,
                                int64_t maxAge) const {
  if (!FolderBrowser::FileExists(path)) return false;
  // A record made by a fresh hash has no base until its push is acknowledged; its pending hash file
  // is then what the record stands on.
  const std::wstring& base = record.committedItem.hash.empty() ? record.pendingItem.hash : record.committedItem.hash;
  FolderBrowser::FileInfo info;
  return !base.empty() && FolderBrowser::GetFileInfoDirect(info, base) && now - info.writeTime < maxAge;
}

void DeltaRecordCache::CleanUp() {
  if (!m_loaded.IsSet()) return;
  CSLockGuard guard(m_lock);
  if (!m_cleanUpTimer.IsStarted()) {
    m_cleanUpTimer.SetTimeout(kCleanUpInterval);
  } else if (!m_cleanUpTimer.IsExpired()) {
    return;
  }
  m_cleanUpTimer.Start();
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const int64_t maxAge = m_configuration.GetMaxRecordAge();
  std::list<std::wstring> stale;
  for (const auto& [path, record] : m_records)
    if (!IsUsable(path, record, now, maxAge)) stale.push_back(path);
  for (const std::wstring& path : stale) RemoveLocked(path);

  const std::wstring folder = GetDeltaFolder();
  std::list<FolderBrowser::FileInfo> files;
  FolderBrowser::ListFiles(folder + L"\\*.hash", files);
  for (const FolderBrowser::FileInfo& file : files) {
    const std::wstring full = folder + L"\\" + file.GetName();
    bool named = false;
    for (const auto& [path, record] : m_records)
      named = named || record.committedItem.hash == full || record.pendingItem.hash == full;
    if (!named) DeleteFileLong(full);
  }
}

void DeltaRecordCache::ResetCleanUpTimer() {
  CSLockGuard guard(m_lock);
  m_cleanUpTimer.Reset();
}

bool DeltaRecordCache::Get(const std::wstring& path, DeltaRecord& record) {
  CSLockGuard guard(m_lock);
  auto found = m_records.find(path);
  if (found == m_records.end()) return false;
  record = found->second;
  return true;
}

void DeltaRecordCache::Set(const std::wstring& path, const DeltaRecord& record) {
  CSLockGuard guard(m_lock);
  m_records[path] = record;
  MarkDirty(true);
}

bool DeltaRecordCache::Commit(const std::wstring& path) {
  CSLockGuard guard(m_lock);
  LogClient log("DFD");
  auto found = m_records.find(path);
  if (found == m_records.end()) {
    log.Info(L"Committed FAILED: " + path);
    return false;
  }
  DeltaRecord& record = found->second;
  DeleteHashFile(record.committedItem.hash);
  record.committedItem = record.pendingItem;
  record.committedItem.delta.clear();
  record.pendingItem = DeltaItem();
  MarkDirty(true);
  log.Info(L"Committed delta: " + path);
  return true;
}

void DeltaRecordCache::RemoveLocked(const std::wstring& path) {
  auto found = m_records.find(path);
  DeleteHashFile(found->second.committedItem.hash);
  DeleteHashFile(found->second.pendingItem.hash);
  m_records.erase(found);
  MarkDirty(true);
}

bool DeltaRecordCache::Remove(const std::wstring& path) {
  CSLockGuard guard(m_lock);
  if (m_records.find(path) == m_records.end()) return false;
  RemoveLocked(path);
  return true;
}

void DeltaRecordCache::MarkDirty(bool dirty) {
  if (dirty) m_dirty.Set();
  else m_dirty.Reset();
}
